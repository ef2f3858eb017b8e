// Set lookup shared by the cache routines: one set scanned per access, nothing allocated.
#pragma once

#include "cache.h"
#include "tip.h"

namespace cache_detail {

inline bool uncacheable(u32 address) { return address >= UNCACHED_LO && address <= UNCACHED_HI; }

// First SRAM range holding the address, in the order the ranges were added.
inline sram_range *find_sram(const cache_st *c, u32 address) {
    for (u32 i = 0; i < c->sram_count; ++i)
        if (c->sram_ranges[i].lo <= address && address <= c->sram_ranges[i].hi) return &c->sram_ranges[i];
    return nullptr;
}

// The set's first line; with no ways (size 0 or a geometry without sets) nothing is read.
inline cache_line *set_of(const cache_st *c, u32 tag) {
    return c->lines + (static_cast<std::size_t>(tag & c->set_mask) << c->way_shift);
}

inline cache_line *find_line(const cache_st *c, u32 tag) {
    if (!c->lines) return nullptr;
    cache_line *set = set_of(c, tag);
    for (u32 w = 0; w < c->assoc; ++w)
        if (set[w].valid && set[w].tag == tag) return &set[w];
    return nullptr;
}

// First invalid way, else the smallest last_use (lowest way on ties); null without ways.
inline cache_line *lru_victim(cache_line *set, u32 assoc) {
    cache_line *victim = nullptr;
    for (u32 w = 0; w < assoc; ++w) {
        if (!set[w].valid) return &set[w];
        if (!victim || set[w].last_use < victim->last_use) victim = &set[w];
    }
    return victim;
}

inline cache_line *choose_victim(const cache_st *c, u32 tag) {
    return c->lines ? lru_victim(set_of(c, tag), c->assoc) : nullptr;
}

inline void touch(cache_line *l) {
    l->last_use = global.cycle_count;
    l->uses++;
}

inline void fill(cache_line *l, u32 tag, u32 dirty) {
    l->tag = tag;
    l->valid = 1;
    l->dirty = dirty;
    l->last_use = global.cycle_count;
    l->uses = 1;
}

// Replacement statistics of a valid victim (the L1s and the ordinary L2).
inline void count_replacement(cache_st *c, const cache_line *v) {
    c->replacements++;
    c->residence_sum += global.cycle_count - v->last_use;
    c->uses_sum += v->uses;
}

// A program fetch that hits with no SRAM range, shadow or profile event to serve is the
// line's use and the reference count alone: true when the fetch was such a hit.
[[gnu::always_inline]] inline bool plain_program_hit(u32 address, cache_st *c) {
    if (c->sram_count || c->shadow || global.time_prof_on || !c->primary) return false;
    // The line of the last such hit, still valid with the tag, is the line the lookup finds.
    const u32 tag = address >> c->block_shift;
    cache_line *l = c->last_fetch;
    if (!l || l->tag != tag || !l->valid) {
        // Direct mapped, the set's one way is the only line that can hold the tag.
        if (c->assoc == 1 && c->lines) {
            l = set_of(c, tag);
            if (!l->valid || l->tag != tag) return false;
        } else {
            l = find_line(c, tag);
            if (!l) return false;
        }
        c->last_fetch = l;
    }
    touch(l);
    c->refs++;
    return true;
}

inline void tip(time_prof_t *tp, u32 address, u32 bits) {
    if (global.time_prof_on && tp) tip_event(tp, address, bits);
}

inline u32 cur_addr() { return global.cur_action ? global.cur_action->addr : 0; }

inline profile_rec_t *cur_prof() { return global.cur_action ? global.cur_action->prof : nullptr; }

} // namespace cache_detail
