// The unified L2: inclusion by invalidating the L1 copies of every replaced line, LRU or
// four-way pseudo-LRU victims, dirty victims queued for the unified memory controller, the
// routines that reproduce the replacement of the chip revision with two L2 defects, and the
// power-down table.
#include "cache_lines.h"
#include "kestrel_mem.h"
#include "utils.h"

#include <cstdlib>

using namespace cache_detail;

u32 umc_victim_table[33];
u32 umc_victim_indx = 0;
l2_pd_t l2_pd;

namespace {

enum class l2_kind { inst, read, write };

// One reference of the kind and its miss.
void count_reference_and_miss(cache_st *c, l2_kind kind) {
    if (kind == l2_kind::inst) {
        c->inst_refs++;
        c->inst_misses++;
    } else {
        c->refs++;
        if (kind == l2_kind::write) {
            c->writes++;
            c->write_misses++;
        } else {
            c->misses++;
        }
    }
}

// Pseudo-LRU over two pairs of ways: each pair offers its older way, and the pair whose newer
// time is older (compared as truncated 32-bit cycles) gives the victim.
cache_line *pseudo_lru_victim(cache_line *set) {
    for (u32 w = 0; w < 4; ++w)
        if (!set[w].valid) return &set[w];
    double newest01, newest23;
    u32 cand01, cand23;
    if (set[0].last_use < set[1].last_use) {
        newest01 = set[1].last_use;
        cand01 = 0;
    } else {
        newest01 = set[0].last_use;
        cand01 = 1;
    }
    if (set[2].last_use < set[3].last_use) {
        newest23 = set[3].last_use;
        cand23 = 2;
    } else {
        newest23 = set[2].last_use;
        cand23 = 3;
    }
    const auto cycles32 = [](double t) { return static_cast<u32>(static_cast<u64>(t)); };
    return &set[cycles32(newest01) < cycles32(newest23) ? cand01 : cand23];
}

// The L1 copies of a replaced L2 block go, in every L1 that is switched on.
void back_invalidate(const cache_st *l2, u32 victim_address) {
    const u32 words = l2->block_size / 4;
    if (global.l1p_cache && global.l1p_cache->mode)
        cache_inv_block_l1(global.l1p_cache, victim_address, words);
    if (global.l1d_cache && global.l1d_cache->mode)
        cache_inv_block_l1(global.l1d_cache, victim_address, words);
}

u32 queue_victim(u32 victim_address) {
    umc_victim_indx = (umc_victim_indx + 1) & 31;
    umc_victim_table[umc_victim_indx + 1] = victim_address;
    return umc_victim_indx + 1;
}

void count_l2_miss(u32 address) {
    if (global.mem_miss_prof) add_l2_miss(address);
    if (global.prof_counting)
        if (profile_rec_t *p = cur_prof()) p->l2_misses++;
}

// One access of the ordinary L2, in the order of the program-side read; the kind selects the
// counters, the dirty fill and the conflict counts.
u32 l2_access(u32 address, cache_st *c, l2_kind kind) {
    if (find_sram(c, address)) {
        c->sram_refs++;
        if (kind == l2_kind::inst) c->sram_inst_refs++;
        if (kind == l2_kind::write) c->sram_writes++;
        return 2;
    }
    if (c->size == 0) {
        count_reference_and_miss(c, kind);
        return 0;
    }
    // The shadow is always read with the program-side routine.
    const u32 r = c->shadow ? l2_cache_inst_read(address, c->shadow) : 0;
    if (kind == l2_kind::inst) {
        c->inst_refs++;
    } else {
        c->refs++;
        if (kind == l2_kind::write) c->writes++;
    }
    const u32 tag = address >> c->block_shift;
    if (cache_line *line = find_line(c, tag)) {
        touch(line);
        if (kind == l2_kind::inst)
            c->inst_hits++;
        else if (kind == l2_kind::write)
            c->write_hits++; // the line's dirty bit stays as it was
        return 1;
    }
    if (kind == l2_kind::inst)
        c->inst_misses++;
    else if (kind == l2_kind::write)
        c->write_misses++;
    else
        c->misses++;
    // A data miss is counted once in the per-address profile, at the end as for the
    // program side.
    if (uncacheable(address)) return 1;
    u32 result = 0;
    cache_line *v = nullptr;
    if (c->lines)
        v = global.l2_pseudo_lru && c->assoc == 4 ? pseudo_lru_victim(set_of(c, tag)) : choose_victim(c, tag);
    if (v) {
        if (v->valid) {
            const u32 victim_address = v->tag << c->block_shift;
            back_invalidate(c, victim_address);
            count_replacement(c, v);
            c->dirty_replacements += v->dirty;
            if (v->dirty && !c->shadow) result = queue_victim(victim_address) << 16;
        }
        fill(v, tag, kind == l2_kind::write);
    }
    if (!c->primary) return result;
    if (c->shadow && r) {
        c->conflict_misses++;
        if (kind == l2_kind::inst) c->conflict_inst_misses++;
        if (kind == l2_kind::write) c->conflict_write_misses++;
    }
    count_l2_miss(address);
    return result;
}

constexpr u32 lru_indx[8] = {0, 2, 1, 2, 0, 3, 1, 3};

// The defective revision keeps a 3-bit LRU state per set in way 0's last_use.
u32 birch_state(const cache_line *set) {
    const double v = set[0].last_use;
    return v >= 0.0 && v < 8.0 ? static_cast<u32>(v) : 0;
}

// The new state goes to the own set, or with the LRU defect to the other three sets of the
// aligned group of four, the own set keeping its state.
void birch_store(cache_st *c, u32 set, u32 state) {
    if (!global.birch_lru_bug) {
        c->lines[static_cast<std::size_t>(set) << c->way_shift].last_use = state;
        return;
    }
    for (u32 k = 0; k < 4; ++k) {
        const u32 other = (set & ~3u) | k;
        if (other != set && other <= c->set_mask)
            c->lines[static_cast<std::size_t>(other) << c->way_shift].last_use = state;
    }
}

u32 birch_access(u32 address, cache_st *c, l2_kind kind) {
    const u32 tag = address >> c->block_shift;
    const u32 set_index = tag & c->set_mask;
    cache_line *set = set_of(c, tag);
    u32 w = 0;
    bool hit = false;
    for (u32 i = 0; i < 4; ++i)
        if (!hit && set[i].valid && set[i].tag == tag) {
            w = i;
            hit = true;
        }
    const bool in_sram = find_sram(c, address) != nullptr;
    if (in_sram) {
        c->sram_refs++;
        if (kind == l2_kind::inst) c->sram_inst_refs++;
        if (kind == l2_kind::write) c->sram_writes++;
        hit = false;
    }
    if (hit || (global.birch_sram_bug && in_sram)) birch_store(c, set_index, new_lru(birch_state(set), w));
    if (hit) {
        set[w].uses++;
        if (kind == l2_kind::inst) {
            c->inst_hits++;
            c->inst_refs++;
        } else {
            c->refs++;
            if (kind == l2_kind::write) {
                c->write_hits++;
                c->writes++;
            }
        }
        return 1;
    }
    if (in_sram) return 2;
    count_reference_and_miss(c, kind);
    if (uncacheable(address)) return 1;
    cache_line *v = nullptr;
    for (u32 i = 0; i < 4 && !v; ++i)
        if (!set[i].valid) v = &set[i];
    if (!v) {
        const u32 state = birch_state(set);
        const u32 way = lru_indx[state];
        v = &set[way];
        birch_store(c, set_index, new_lru(state, way));
    }
    if (v->valid) {
        back_invalidate(c, v->tag << c->block_shift);
        c->replacements++;
        c->uses_sum += v->uses;
        c->dirty_replacements += v->dirty;
    }
    v->tag = tag;
    v->valid = 1;
    v->dirty = kind == l2_kind::write;
    v->uses = 1;
    return 0;
}

// The defect routines model a four-way L2 with lines; any other L2 is served by the ordinary
// routines.
bool birch_geometry(const cache_st *c) { return c->assoc == 4 && c->lines; }

} // namespace

u32 l2_cache_inst_read(u32 address, cache_st *c) { return l2_access(address, c, l2_kind::inst); }
u32 l2_cache_data_read(u32 address, cache_st *c) { return l2_access(address, c, l2_kind::read); }
u32 l2_cache_data_write(u32 address, cache_st *c) { return l2_access(address, c, l2_kind::write); }

u32 birch_bug_l2_cache_inst_read(u32 address, cache_st *c) {
    return birch_geometry(c) ? birch_access(address, c, l2_kind::inst) : l2_cache_inst_read(address, c);
}
u32 birch_bug_l2_cache_data_read(u32 address, cache_st *c) {
    return birch_geometry(c) ? birch_access(address, c, l2_kind::read) : l2_cache_data_read(address, c);
}
u32 birch_bug_l2_cache_data_write(u32 address, cache_st *c) {
    return birch_geometry(c) ? birch_access(address, c, l2_kind::write) : l2_cache_data_write(address, c);
}

u32 new_lru(u32 state, u32 way) {
    switch (way) {
    case 0: return (state & 4) | 3;
    case 1: return (state & 4) | 1;
    case 2: return (state & 2) | 4;
    case 3: return state & 2;
    default: return state;
    }
}

void l2_mark_dirty(u32 address, cache_st *c) {
    if (find_sram(c, address)) {
        c->sram_refs++;
        c->sram_writes++;
        return;
    }
    if (!c->lines) return;
    const u32 tag = address >> c->block_shift;
    cache_line *set = set_of(c, tag);
    for (u32 w = 0; w < c->assoc; ++w)
        if (set[w].valid && set[w].tag == tag) set[w].dirty = 1;
}

void l2_pd_new(u32 count, u32 block_size, u32 hold, u32 penalty) {
    std::free(l2_pd.pd_entries);
    l2_pd.pd_count = count;
    l2_pd.pd_block = block_size;
    l2_pd.pd_hold = hold;
    l2_pd.pd_penalty = penalty;
    l2_pd.pd_entries = static_cast<l2_pd_entry *>(std::calloc(count ? count : 1, sizeof(l2_pd_entry)));
    if (!l2_pd.pd_entries) other_error("Internal memory allocation error - L2 power-down table\n");
}

u32 l2_pd_ref(u32 address) {
    const u32 tag = address & ~(l2_pd.pd_block - 1);
    const double now = global.cycle_count;
    bool miss = true;
    double best = now;
    u32 victim = 0;
    for (u32 i = 0; i < l2_pd.pd_count; ++i) {
        l2_pd_entry &e = l2_pd.pd_entries[i];
        if (!e.pd_valid) {
            best = 0.0;
            victim = i;
        } else if (e.pd_tag == tag) {
            if (l2_pd.pd_hold == 0 || e.pd_time + l2_pd.pd_hold >= now) {
                e.pd_time = now;
                miss = false;
                global.l2_pd_hits++;
            } // else the block has powered down: it stays, and is no victim
        } else if (e.pd_time < best) {
            best = e.pd_time;
            victim = i;
        }
    }
    if (miss && l2_pd.pd_count > 0) {
        global.l2_pd_misses++;
        l2_pd.pd_entries[victim] = {tag, 1, now};
    }
    return miss ? l2_pd.pd_penalty : 0;
}
