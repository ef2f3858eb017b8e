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

// A line's tag and valid word, read as one: a line whose word is as a step saw it still holds
// the tag, valid.
static_assert(offsetof(cache_line, tag) == 0 && offsetof(cache_line, valid) == 4);
[[gnu::always_inline]] inline u64 line_word(const cache_line *l) {
    u64 v;
    std::memcpy(&v, l, sizeof v);
    return v;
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

// The model's words, in the order global_t keeps them.
struct pf_words {
    u32 fetch_addr, request, dispatch_pc, fetch_needed, branch_start, branch_end, in_flight;
};
static_assert(offsetof(global_t, pf_in_flight) == offsetof(global_t, pf_fetch_addr) + 6 * sizeof(u32));
inline pf_words live_words() {
    pf_words w;
    std::memcpy(&w, &global.pf_fetch_addr, sizeof w);
    return w;
}
inline void set_live_words(const pf_words &w) { std::memcpy(&global.pf_fetch_addr, &w, sizeof w); }

// The fetch steps that follow a branch, recorded once and then replayed. Between branches the
// steps depend only on the words at the branch, its target, the code walked, the lines hit
// and on the branch's ring entries landing as they do after a branch of an execute packet
// (the first before the second step). A run is kept only when every walk in it ended on a
// mapped word: a segment added later maps only addresses that were not, so it cannot change
// them. A replay starts only when the code and every line of the run are as recorded, and
// goes on while global.fetch_epoch stays as it was when they were found so (the epoch each
// step holds): every store into code, decode and change of an L1P line's tag or valid bit
// moves it. A replay touches the lines and counts the references as the steps would and
// leaves the words alone (the ring entries still land in them); the words the steps would have
// left are written when the replay ends or a step cannot be replayed (the epoch has moved),
// before any step runs on them. A branch that comes during a replay finds its words in the
// replay and may go on to its own replay without writing them. Only the in-line loops replay
// (runs.on): no one else reads the words meanwhile.

// An odd value, never a fetch epoch (the epoch moves by two from zero).
constexpr u32 NO_EPOCH = 1;
struct run_step {
    u32 epoch;        // the run's lines_epoch; NO_EPOCH for the step that ends a run
    cache_line *line; // the line hit, null for a step without a fetch
    u64 word;         // its line_word then
};
// The step the tracker points at while there is no replay: it is never replayed.
inline const run_step idle_step{NO_EPOCH, nullptr, 0};
constexpr u32 RUN_STEPS = 16;
// A branch's ring entries have all landed this many steps after it (one more for a branch
// that comes after the cycle's write-back); a run is kept only when it is at least this long,
// so that none are to come when it ends.
constexpr u32 RUN_SETTLED = 6;
struct run_key {
    pf_words words; // the words at the branch
    u32 target;
};
struct fetch_run {
    run_key key{};
    u32 len = 0;   // steps recorded, 0 for none
    u32 stamp = 0; // changes whenever the run is recorded again
    u32 code_gen = 0;
    // The fetch epoch at which the run's code and lines were last found as recorded, which its
    // steps hold then; NO_EPOCH until then and whenever the run is recorded again.
    u32 lines_epoch = NO_EPOCH;
    // The run that came after this one's last step the last time, at a branch to then_target;
    // no_run when none has (null only before the loop starts the runs).
    fetch_run *then = nullptr;
    u32 then_target = 0;
    u32 then_stamp = 0;
    run_step step[RUN_STEPS + 1]; // ended by a step that is never replayed
    pf_words pre[RUN_STEPS];      // the words before each step, its ring entries landed
    pf_words post[RUN_STEPS];     // the words after it
};
// SETTLED: no branch's ring entries are still to land.
enum run_mode : u32 { SETTLED, COUNTING, RECORDING, REPLAYING };
// The run that is none: its lines are never found as recorded, so no branch goes on to it.
inline fetch_run no_run;
struct run_tracker {
    run_mode mode = COUNTING;
    // The replay's next step; idle_step while there is no replay, so that it is the end of a
    // run only while that run is replayed.
    const run_step *next = &idle_step;
    // The fetch epoch the replay started at, which its steps hold.
    u64 replay_gen = NO_EPOCH;
    u32 k = 0;                       // steps since the last branch (not kept while REPLAYING)
    u32 hook_slot = 0;               // the write-back slot at that branch
    u32 settle_at = RUN_SETTLED + 1; // the steps after it by which its entries have landed
    u32 stamps = 0;
    fetch_run *run = &no_run;
    bool on = false;
    // A branch that went on to its successor's replay enters no entries: the replay holds the
    // words they would land in. Until they would all have landed (RUN_SETTLED steps) their
    // room stays held in the slots, and a replay left earlier, or a branch that comes
    // meanwhile, enters those still to land (enter_held_branch), as the branch would have.
    // The branch's slot is hook_slot, its target the replayed run's.
    bool held = false;
    fetch_run runs[32];
};
inline run_tracker runs;

// No replay from here on.
inline void end_replay() { runs.next = &idle_step; }

void enter_held_branch();     // the held branch's entries still to land, entered
void start_runs();            // the in-line loop's start
void note_branch(u32 target); // a branch of the model, its ring entries entered
void leave_replay();          // the step cannot be replayed: the words as the step finds them
void tracked_step(cache_st *c);
bool lines_hold(fetch_run &r); // the run's code and lines as recorded (its epochs then set)

// The run's code and lines as recorded, one test while the epoch has not moved.
[[gnu::always_inline]] inline bool run_holds(fetch_run &r) {
    return r.lines_epoch == global.fetch_epoch || lines_hold(r);
}

// A branch that comes when a replay has made its last step, to the target the run's
// successor was found at last time: that run, when it still stands (its code and lines are
// still to be found as recorded), else null. Only a replay's next step is its run's end, and
// a run's successor is no_run until one has come.
[[gnu::always_inline]] inline fetch_run *successor(u32 target) {
    const fetch_run &p = *runs.run;
    fetch_run *n = p.then;
    if (runs.next != p.step + p.len || p.then_target != target || n->stamp != p.then_stamp) return nullptr;
    if (global.nop_left == 6 && global.pc == target) return nullptr; // see note_branch
    return n;
}

// The replay of the successor n, for a branch that goes on to it.
[[gnu::always_inline]] inline void go_on(fetch_run *n) {
    runs.run = n;
    runs.next = n->step;
    runs.replay_gen = n->lines_epoch;
    runs.hook_slot = global.wb_slot;
}

// The branch goes on to its successor's replay, when it still stands.
inline bool chain_branch(u32 target) {
    fetch_run *n = successor(target);
    if (!n || !run_holds(*n)) return false;
    go_on(n);
    return true;
}

// The step of a loop that runs the fetch step in every cycle that issues, as every_cycle_step
// below, without runs.
[[gnu::always_inline]] inline void plain_every_cycle_step(cache_st *c) {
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

// The step of a replay, when one is on and the step can be replayed (the epoch has not moved
// and the run has not ended).
[[gnu::always_inline]] inline bool replayed_step(cache_st *c) {
    const run_step *s = runs.next;
    if (s->epoch != global.fetch_epoch) return false;
    if (cache_line *l = s->line) {
        cache_detail::touch(l);
        c->refs++;
    }
    runs.next = s + 1;
    return true;
}

// The step that no replay answers (replayed_step has been tried).
[[gnu::always_inline]] inline void unreplayed_step(cache_st *c) {
    if (runs.mode != SETTLED) {
        tracked_step(c);
        return;
    }
    plain_every_cycle_step(c);
}

// The step of a loop that runs the fetch step in every cycle that issues, so that the fetch
// step is always due when it runs: the model's own flag of it stays set, and the full step's
// clearing is undone at once. The branch words are one test while they are clear.
[[gnu::always_inline]] inline void every_cycle_step(cache_st *c) {
    if (!replayed_step(c)) unreplayed_step(c);
}

// The plain L1P when the run's fetch hook is this model and its hits can be answered in
// line, else null; fixed for a run once the model has started.
inline cache_st *inline_cache(void (*hook)()) {
    cache_st *c = global.l1p_cache;
    return hook == dzva_icache && c && c == plain_l1p ? c : nullptr;
}

} // namespace dzva_fetch
