// The DZV-A program-fetch model's cycle step (also DZV-F's), in line for the fixed-point loops:
// a cycle whose due fetch is a plain hit and whose packet walk is known is answered here, any
// other takes the model's full step (fetch_dzv.cpp).
#pragma once

#include "cache_lines.h"
#include "kestrel_mem.h"
#include "sim_decode_store.h"
#include "sim_run.h"

#include <cstddef>
#include <cstring>

namespace dzva_fetch {

// Walks already made, by start address: a walk reads only code words and the segment table,
// so the table stands until a store into code or a new segment, and is emptied then.
struct walk_memo {
    u32 start = 0xFFFFFFFF;
    u32 next = 0;
};
// The table with the code generation and segment counts it stands for, side by side.
struct walk_table {
    u32 code_gen = 0;
    u64 segments = 0;
    walk_memo walks[256];
};
inline walk_table walk_memos;

// The L1P whose plain hits the model answers itself, chosen at the model's start (the hook,
// the cache's ranges and shadow and the time profile are fixed by then): the ordinary access
// hook, the primary cache with lines, no SRAM range, no shadow, no time profile.
inline const cache_st *plain_l1p = nullptr;

// Both segment counts as one word.
[[gnu::always_inline]] inline u64 segment_counts() {
    static_assert(offsetof(mem_t, num_isegs) == offsetof(mem_t, num_dsegs) + 4);
    u64 v;
    std::memcpy(&v, &mem.num_dsegs, sizeof v);
    return v;
}

void walk_dispatch_pc(); // the walk, remembered
void full_step();        // the whole model's step

// The model steps over a packet by the raw words' p-bits.
[[gnu::always_inline]] inline void step_dispatch_pc() {
    const u32 pc = global.pf_dispatch_pc;
    const walk_table &t = walk_memos;
    const walk_memo &m = t.walks[(pc >> 2) & 255];
    if (m.start == pc && t.code_gen == code_generation && t.segments == segment_counts())
        global.pf_dispatch_pc = m.next;
    else
        walk_dispatch_pc();
}

// A fetch of the plain L1P c that hits: the line's use and the reference count, as
// i_cache_read would leave them. Direct mapped, the set's one way is the only line that can
// hold the tag.
[[gnu::always_inline]] inline bool plain_hit_of(cache_st *c, u32 address) {
    const u32 tag = address >> c->block_shift;
    cache_line *l;
    if (c->assoc == 1) {
        l = c->lines + (tag & c->set_mask);
        if (l->tag != tag || !l->valid) return false;
    } else {
        l = cache_detail::find_line(c, tag);
        if (!l) return false;
    }
    cache_detail::touch(l);
    c->refs++;
    return true;
}

// The cycle step with the plain L1P c: a fetch step whose fetch, if one is due, hits is
// answered here; a miss or a cycle without the fetch step takes the full step.
[[gnu::always_inline]] inline void step(cache_st *c) {
    const u32 in_flight = global.pf_in_flight - global.pf_branch_end + global.pf_branch_start;
    const bool fetch = global.pf_request | in_flight;
    if (!global.pf_fetch_needed || (fetch && !plain_hit_of(c, global.pf_fetch_addr))) {
        full_step();
        return;
    }
    global.pf_in_flight = in_flight;
    global.pf_request = 0;
    step_dispatch_pc();
    if (in_flight || global.pf_dispatch_pc % 32 == 0) {
        global.pf_fetch_addr += 32;
        global.pf_request = 1;
    }
    global.pf_fetch_needed = global.pf_branch_start = global.pf_branch_end = 0;
}

// The step of a loop that runs the fetch step in every cycle that issues, so that the fetch
// step is always due when it runs: the model's own flag of it stays set, and the full step's
// clearing is undone at once. The branch words are one test while they are clear.
[[gnu::always_inline]] inline void every_cycle_step(cache_st *c) {
    u32 in_flight = global.pf_in_flight;
    if (global.pf_branch_start | global.pf_branch_end) {
        in_flight = in_flight - global.pf_branch_end + global.pf_branch_start;
        global.pf_in_flight = in_flight;
        global.pf_branch_start = global.pf_branch_end = 0;
    }
    if (global.pf_request | in_flight) {
        if (!plain_hit_of(c, global.pf_fetch_addr)) {
            full_step();
            global.pf_fetch_needed = 1;
            return;
        }
        global.pf_request = 0;
    }
    step_dispatch_pc();
    if (in_flight || global.pf_dispatch_pc % 32 == 0) {
        global.pf_fetch_addr += 32;
        global.pf_request = 1;
    }
}

// The plain L1P when the run's fetch hook is this model and its hits can be answered in
// line, else null; fixed for a run once the model has started.
inline cache_st *inline_cache(void (*hook)()) {
    cache_st *c = global.l1p_cache;
    return hook == dzva_icache && c && c == plain_l1p ? c : nullptr;
}

} // namespace dzva_fetch
