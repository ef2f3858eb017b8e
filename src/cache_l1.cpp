// L1 program and data cache access: SRAM ranges, set lookup, LRU replacement, the conflict
// shadow, profile and trace events, and the question to the L2 after a primary miss. The
// caches decide hits and costs only; the memory system moves the data.
#include "cache_lines.h"
#include "kestrel_mem.h"
#include "sim_decode_store.h"
#include "varzo_mem.h"

#include <cstdio>

using namespace cache_detail;

u32 dmc_victim = 0;
u32 dmc_victim_address[2];

// Extra cycles of a busy program SRAM, kept within the result's 24 bits of cycles.
static u32 sram_cycles(double extra) {
    return extra < double(0x00FFFFFF) ? static_cast<u32>(extra) : 0x00FFFFFF;
}

// The program SRAM is busy for latency + 1 cycles after each fetch; a fetch while it is busy
// waits for it.
static u32 program_sram(sram_range *r) {
    const u32 latency = r->latency;
    if (latency == 0) return 2;
    const double now = global.cycle_count;
    double extra;
    if (r->busy_until > now) {
        extra = latency + (r->busy_until - now);
        r->busy_until += latency + 1.0;
    } else {
        extra = latency;
        r->busy_until = now + latency + 1.0;
    }
    return sram_cycles(extra) << 8 | 2;
}

// Lookup of a fetch that missed no SRAM range: hit handling, or the miss counted and filled.
// Returns the hit line or null; r receives the shadow's answer.
[[gnu::noinline]] static cache_line *program_lookup(u32 address, cache_st *c, u32 &r,
                                                    u32 (*self)(u32, cache_st *), bool count_uncached) {
    const u32 tag = address >> c->block_shift;
    cache_line *line = find_line(c, tag);
    if (line) {
        if (c->primary) {
            tip(global.tip_inst, address, 1);
            tip(global.tip_cross, address, 16);
        }
        if (c->shadow) self(address, c->shadow);
        touch(line);
        c->refs++;
        return line;
    }
    r = c->shadow ? self(address, c->shadow) : 0;
    c->refs++;
    c->misses++;
    if (uncacheable(address)) {
        if (count_uncached) c->uncached_misses++;
    } else if (cache_line *v = choose_victim(c, tag)) {
        if (v->valid) count_replacement(c, v);
        fill(v, tag, 0);
        note_fetch_inputs();
    }
    return nullptr;
}

// Events and profile count of a primary program miss.
static void program_miss_events(u32 address, cache_st *c, u32 r) {
    if (c->shadow) {
        c->conflict_misses += r;
        tip(global.tip_inst, address, r ? 4 : 1);
    } else {
        tip(global.tip_inst, address, 4);
    }
    tip(global.tip_cross, address, 16);
    if (global.prof_counting && !c->shadow && global.profile_table)
        get_profile_ptr(address, 0)->icache_misses++;
}

static void miss_trace(const char *format, u32 address) {
    if (global.miss_trace_on && global.prof_counting) std::printf(format, address, global.run_cycle_count);
}

[[gnu::noinline]] static u32 i_cache_read_full(u32 address, cache_st *c) {
    if (sram_range *s = find_sram(c, address)) {
        c->sram_refs++;
        tip(global.tip_inst, address, 1);
        tip(global.tip_cross, address, 16);
        return program_sram(s);
    }
    u32 r = 0;
    if (program_lookup(address, c, r, i_cache_read, true)) return 1;
    if (!c->primary) return 0;
    program_miss_events(address, c, r);
    if (uncacheable(address))
        l2_result = 1;
    else
        l2_result = global.l2_cache ? l2p_read(address, global.l2_cache) : 0;
    miss_trace("i miss = %08x %10.0f\n", address);
    return 0;
}

u32 i_cache_read(u32 address, cache_st *c) {
    return plain_program_hit(address, c) ? 1 : i_cache_read_full(address, c);
}

u32 i_cache_read_dzvfng(u32 address, cache_st *c) {
    if (plain_program_hit(address, c)) return 1;
    if (find_sram(c, address)) {
        c->sram_refs++;
        tip(global.tip_inst, address, 1);
        tip(global.tip_cross, address, 16);
        return 2;
    }
    u32 r = 0;
    if (program_lookup(address, c, r, i_cache_read_dzvfng, false)) return 1;
    if (!c->primary) return 0;
    program_miss_events(address, c, r);
    if (global.pmc_dmc_on && global.l1d_cache && find_sram(global.l1d_cache, address)) return 3;
    miss_trace("i miss = %08x %10.0f\n", address);
    l2_result = global.l2_cache ? l2p_read(address, global.l2_cache) : 0;
    return 0;
}

// Data events go to the data profile at the address and to the cross profile at the
// current instruction.
static inline void data_event(u32 address, u32 bits) {
    if (!global.time_prof_on) return;
    tip(global.tip_data, address, bits);
    tip(global.tip_cross, cur_addr(), bits);
}

// A data miss outside the window: replace (writing a dirty victim back) and fill.
static void data_fill(cache_st *c, u32 tag, u32 dirty) {
    cache_line *v = choose_victim(c, tag);
    if (!v) return;
    if (v->valid) {
        count_replacement(c, v);
        if (v->dirty) {
            c->dirty_replacements++;
            const u32 victim_address = v->tag << c->block_shift;
            if (global.dmc_mode) {
                umc_wake();         // the unified controller's idle run ends with a victim waiting
                if (dmc_victim < 2) // the controller holds two; never write past them
                    dmc_victim_address[dmc_victim] = victim_address;
                dmc_victim = dmc_victim == 0 ? 1 : 2;
                dmc.stall_memo = 0;
            } else if (global.l2_cache) {
                l2_mark_dirty(victim_address, global.l2_cache);
            }
        }
    }
    fill(v, tag, dirty);
}

static void data_profile(u32 address, void (*add_miss)(u32)) {
    if (global.mem_miss_prof) add_miss(address);
    if (global.prof_counting)
        if (profile_rec_t *p = cur_prof()) p->dcache_misses++;
}

static u32 data_l2(u32 address, cache_hook_t l2_hook) {
    if (uncacheable(address)) return 1;
    return global.l2_cache ? l2_hook(address, global.l2_cache) : 0;
}

// The line a data access hits when it has no SRAM range, shadow or time-profile event to
// serve, else null: such a hit is the line's use and the counters alone. A data cache keeps
// the line of its last such hit where a program cache keeps its last fetch: still valid with
// the tag, it is the line the lookup finds.
[[gnu::always_inline]] static inline cache_line *plain_data_hit(u32 address, cache_st *c) {
    if (c->sram_count || c->shadow || global.time_prof_on) return nullptr;
    const u32 tag = address >> c->block_shift;
    cache_line *l = c->last_fetch;
    if (l && l->tag == tag && l->valid) return l;
    l = find_line(c, tag);
    if (l) c->last_fetch = l;
    return l;
}

[[gnu::noinline]] static u32 d_cache_read_full(u32 address, cache_st *c) {
    if (sram_range *s = find_sram(c, address)) {
        c->sram_refs++;
        data_event(address, 1);
        return s->latency << 8 | 2;
    }
    const u32 r = c->shadow ? d_cache_read(address, c->shadow) : 0;
    c->refs++;
    const u32 tag = address >> c->block_shift;
    if (cache_line *line = find_line(c, tag)) {
        touch(line);
        if (c->primary) data_event(address, 1);
        return 1;
    }
    c->misses++;
    if (uncacheable(address))
        c->uncached_misses++;
    else
        data_fill(c, tag, 0);
    if (!c->primary) return 0;
    if (c->shadow) {
        if (r) c->conflict_misses++;
        data_event(address, r ? 4 : 1);
    } else {
        data_event(address, 4);
    }
    data_profile(address, add_read_miss);
    l2_result = data_l2(address, l2d_read);
    miss_trace("d r miss = %08x %10.0f\n", address);
    return 0;
}

u32 d_cache_read(u32 address, cache_st *c) {
    if (cache_line *line = plain_data_hit(address, c)) {
        d_cache_plain_hit(line, 0, c);
        return 1;
    }
    return d_cache_read_full(address, c);
}

[[gnu::noinline]] static u32 d_cache_write_full(u32 address, cache_st *c) {
    if (find_sram(c, address)) {
        c->sram_refs++;
        c->sram_writes++;
        data_event(address, 2);
        return 2;
    }
    const u32 r = c->shadow ? d_cache_write(address, c->shadow) : 0;
    c->refs++;
    c->writes++;
    const u32 tag = address >> c->block_shift;
    if (cache_line *line = find_line(c, tag)) {
        c->write_hits++;
        touch(line);
        line->dirty = 1;
        if (c->primary) data_event(address, 2);
        return 1;
    }
    c->write_misses++;
    if (uncacheable(address))
        c->uncached_write_misses++;
    else if (c->write_allocate)
        data_fill(c, tag, 1);
    if (!c->primary) return 0;
    if (c->shadow) {
        if (r) {
            c->conflict_misses++;
            c->conflict_write_misses++;
        }
        data_event(address, r ? 8 : 2);
    } else {
        data_event(address, 8);
    }
    data_profile(address, add_write_miss);
    l2_result = data_l2(address, l2d_write);
    miss_trace("d w miss = %08x %10.0f\n", address);
    return 0;
}

u32 d_cache_write(u32 address, cache_st *c) {
    if (cache_line *line = plain_data_hit(address, c)) {
        d_cache_plain_hit(line, 1, c);
        return 1;
    }
    return d_cache_write_full(address, c);
}

cache_line *d_cache_plain_line(u32 address, cache_st *c) { return plain_data_hit(address, c); }

// The Lumen L1D has SRAM only: every other access misses and nothing is allocated.
u32 d_cache_read_dzvfng(u32 address, cache_st *c) {
    if (find_sram(c, address)) {
        c->sram_refs++;
        data_event(address, 1);
        return 2;
    }
    c->refs++;
    c->misses++;
    miss_trace("d r miss = %08x %10.0f\n", address);
    data_event(address, 4);
    data_profile(address, add_read_miss);
    l2_result = global.l2_cache ? l2d_read(address, global.l2_cache) : 0;
    return 0;
}

u32 d_cache_write_dzvfng(u32 address, cache_st *c) {
    if (find_sram(c, address)) {
        c->sram_refs++;
        c->sram_writes++;
        data_event(address, 2);
        return 2;
    }
    c->refs++;
    c->writes++;
    c->write_misses++;
    miss_trace("d w miss = %08x %10.0f\n", address);
    data_event(address, 8);
    data_profile(address, add_write_miss);
    l2_result = global.l2_cache ? l2d_write(address, global.l2_cache) : 0;
    return 0;
}

u32 snoop_read_null(u32, cache_st *) { return 0; }
u32 snoop_write_null(u32, cache_st *) { return 0; }
u32 snoop_read_varzo(u32, cache_st *) { return 0; }
u32 snoop_write_varzo(u32, cache_st *) { return 0; }

// A DMA access to the L2's SRAM finds the L1D copy: it is written back (and, for a write,
// dropped).
static u32 snoop_birch(u32 address, bool drop) {
    const cache_st *l2 = global.l2_cache;
    if (!l2) return 0;
    for (u32 i = 0; i < l2->sram_count; ++i) {
        const sram_range &s = l2->sram_ranges[i];
        if (address < s.lo || address > s.hi || !global.l1d_cache) continue;
        const cache_st *l1 = global.l1d_cache;
        if (cache_line *line = find_line(l1, address >> l1->block_shift)) {
            line->dirty = 0;
            if (drop) line->valid = 0;
            return 1;
        }
    }
    return 0;
}

u32 snoop_read_birch(u32 address, cache_st *) { return snoop_birch(address, false); }
u32 snoop_write_birch(u32 address, cache_st *) { return snoop_birch(address, true); }
