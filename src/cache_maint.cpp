// Cache maintenance: write-back and invalidation of whole caches and of address ranges, and
// the timed invalidation of blocks on a (pseudo-random) schedule. No data moves: writing a
// line back clears its dirty state and, from an L1, marks the L2 copy dirty.
#include "cache_lines.h"
#include "kestrel_callbacks.h"
#include "varzo_pmc_memo.h"

#include <cstdio>
#include <cstdlib>

using namespace cache_detail;

namespace {

void write_back_to_l2(const cache_st *c, const cache_line &l) {
    if (global.l2_cache) l2_mark_dirty(l.tag << c->block_shift, global.l2_cache);
}

// A line of c made invalid; the L1P's lines are among the fetch memo's inputs, whose
// replays may have left their use pending.
void drop(const cache_st *c, cache_line &l) {
    if (c == global.l1p_cache) {
        pmcmemo::settle();
        note_fetch_inputs();
    }
    l.valid = 0;
}

// Invalidation keeps the dirty bit: it stays until the line is filled again.
void invalidate(cache_st *c, cache_line &l) {
    if (l.dirty) {
        c->dirty_invalidates++;
        c->dirty_write_backs++;
    }
    drop(c, l);
    c->invalidates++;
}

// Calls f(line) for every valid line of the blocks start, start + block_size, ... below
// start + 4 * words whose tag matches the block.
template <class F> void for_range(cache_st *c, u32 start, u32 words, F f) {
    if (!c->lines || c->block_size == 0) return;
    const u64 end = u64(start) + u64(words) * 4;
    for (u64 a = start; a < end && a <= 0xFFFFFFFFu; a += c->block_size) {
        const u32 tag = static_cast<u32>(a) >> c->block_shift;
        cache_line *set = set_of(c, tag);
        for (u32 w = 0; w < c->assoc; ++w)
            if (set[w].valid && set[w].tag == tag && !f(set[w])) break;
    }
}

} // namespace

void cache_wb(cache_st *c) {
    for (u32 i = 0; i < c->line_count; ++i) {
        cache_line &l = c->lines[i];
        if (l.valid && l.dirty) {
            c->dirty_write_backs++;
            l.dirty = 0;
        }
    }
}

void cache_wb_l1(cache_st *c) {
    for (u32 i = 0; i < c->line_count; ++i) {
        cache_line &l = c->lines[i];
        if (l.valid && l.dirty) {
            c->dirty_write_backs++;
            l.dirty = 0;
            drop(c, l);
            write_back_to_l2(c, l);
        }
    }
}

void cache_wb_block(cache_st *c, u32 start, u32 words) {
    if (c->shadow) cache_wb_block(c->shadow, start, words);
    for_range(c, start, words, [c](cache_line &l) {
        if (l.dirty) {
            c->dirty_write_backs++;
            l.dirty = 0;
        }
        return true;
    });
}

void cache_wb_block_l1(cache_st *c, u32 start, u32 words) {
    if (c->shadow) cache_wb_block(c->shadow, start, words);
    for_range(c, start, words, [c](cache_line &l) {
        if (l.dirty) {
            c->dirty_write_backs++;
            l.dirty = 0;
            drop(c, l);
            write_back_to_l2(c, l);
        }
        return true;
    });
}

void cache_inv(cache_st *c) {
    for (u32 i = 0; i < c->line_count; ++i)
        if (c->lines[i].valid) invalidate(c, c->lines[i]);
    if (c->primary && c->shadow) cache_inv(c->shadow);
}

void cache_inv_l1(cache_st *c) {
    for (u32 i = 0; i < c->line_count; ++i) {
        cache_line &l = c->lines[i];
        if (!l.valid) continue;
        if (l.dirty) write_back_to_l2(c, l);
        invalidate(c, l);
    }
    if (c->primary && c->shadow) cache_inv(c->shadow);
}

void cache_inv_block(cache_st *c, u32 start, u32 words) {
    if (c->shadow) cache_inv_block(c->shadow, start, words);
    for_range(c, start, words, [c](cache_line &l) {
        invalidate(c, l);
        return true;
    });
}

void cache_inv_block_l1(cache_st *c, u32 start, u32 words) {
    if (c->shadow) cache_inv_block(c->shadow, start, words);
    for_range(c, start, words, [c](cache_line &l) {
        if (l.dirty) write_back_to_l2(c, l);
        invalidate(c, l);
        return false; // the first matching line of each block only
    });
}

void cache_clr_block(cache_st *c, u32 start, u32 end) {
    if (c->shadow) cache_clr_block(c->shadow, start, end);
    if (!c->lines || c->block_size == 0 || c->assoc == 0) return;
    if (c == global.l1p_cache) pmcmemo::settle(); // the victims go by last_use
    for (u64 a = start; a < end; a += c->block_size) {
        cache_line *set = set_of(c, static_cast<u32>(a) >> c->block_shift);
        cache_line *lru = &set[0];
        bool full = true;
        for (u32 w = 0; w < c->assoc && full; ++w) {
            full = set[w].valid != 0;
            if (set[w].last_use < lru->last_use) lru = &set[w];
        }
        if (!full) // a free way: nothing to clear
            continue;
        if (lru->dirty) c->dirty_invalidates++;
        drop(c, *lru);
        c->invalidates++;
    }
}

namespace {

// mrand48 reduced by the signed remainder modulo the bound; no draw for a bound of 0.
i32 random_part(u32 bound) {
    if (bound == 0) return 0;
    return static_cast<i32>(mrand48() % static_cast<long>(bound));
}

} // namespace

void cache_invalidate(cache_st *c, double *next) {
    std::printf("Invalidation at cycle %10.0f\n", global.exec_cycles);
    const u32 blocks = c->inv_blocks + static_cast<u32>(random_part(c->inv_blocks_range));
    std::printf("  blocks %8u \n", blocks);
    const u32 align = ~(c->block_size - 1);
    u32 base = (c->inv_base + static_cast<u32>(random_part(c->inv_base_range))) & align;
    std::printf("  base   %8x\n", base);
    u32 remaining = blocks;
    // Runs of length 0 clear nothing; a schedule that only draws those would never finish.
    const u64 max_runs = u64(blocks) + 1000;
    u64 runs = 0;
    do {
        if (++runs > max_runs) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "Timed invalidation makes no progress: %u blocks left after %llu runs", remaining,
                          static_cast<unsigned long long>(runs - 1));
            sim_runtime_error(text, global.pc);
        }
        u32 run = c->inv_run + static_cast<u32>(random_part(c->inv_run_range));
        if (c->inv_run == 0 && c->inv_run_range == 0) run = blocks;
        if (run > remaining) run = remaining;
        const u32 end = base + run * c->block_size;
        std::printf("    inv %08x - %08x\n", base, end - 1);
        cache_clr_block(c, base, end);
        const long draw = mrand48();
        base = static_cast<u32>(c->size ? draw % static_cast<long>(c->size) : 0) & align;
        remaining -= run;
    } while (remaining != 0);
    *next = global.exec_cycles + c->inv_period + random_part(c->inv_period_range);
}
