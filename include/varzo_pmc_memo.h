// A memo of the Varzo and Lumen program-fetch model's steps. In a loop the pipe's records,
// the words the dispatch decision reads and the cache lines it hits repeat pass after pass; a
// step from a state seen before is replayed from what the full step did then (its successor
// state, statistics, line touch, stall and spanning reads), after testing every input that is
// not part of the state. Anything else runs the full step, which is recorded. A state holds
// where in the ring PR stands, so that a replay writes to records it knows, with nothing to
// work out from a moving base. The states that differ in that alone are twins: a step one of
// them made is the others' too, moved by the distance between them, so that a loop whose pass
// moves PR on is learnt in one pass as well.
//
// While replaying, the four live records, the stage indices and pg_next_address are held by
// the memo, and so are the first eight words of the records that left the pipe (by the edge
// that holds what each left: the last to leave a position is what it holds; the words after
// them are written as the records leave) and the dispatch words once the memo knows the
// state; sync() writes them back, and every reader or writer of the pipe or the words outside
// these steps calls it first. A branch's ring entries, which write the words when they land,
// are taken in by the next step.
#pragma once

#include "sim_decode_store.h"
#include "varzo_pmc_step.h"

namespace pmcmemo {

// The fields of a pipe record the steps read and decide by, in the record's order; pq_l2_code
// (which a replayed look-up writes in place) and pq_dropped (only read with a count, which no
// replayed step changes) are left out.
struct fields {
    u32 address, valid, data, dropped_count, sram, wait, l2, demand;
    u32 spanning, dist, forward;
};
static_assert(offsetof(pmc_rec_t, pq_demand) == 7 * sizeof(u32) &&
              offsetof(pmc_rec_t, pq_spanning) == 9 * sizeof(u32) &&
              offsetof(pmc_rec_t, pq_forward) == 11 * sizeof(u32) &&
              offsetof(fields, forward) == offsetof(fields, dist) + sizeof(u32));

// A record's fields as the model would have written them. The last three are written only
// where they were set: pq_dist and pq_forward by a branch (pq_demand), pq_spanning by a
// branch or the move into PR; elsewhere they are what the record's earlier use left, which
// nothing reads before it is set again, and the memo neither holds nor writes them.
[[gnu::always_inline]] inline void put_head(pmc_rec_t &r, const fields &f) {
    std::memcpy(&r.pq_address, &f.address, 8 * sizeof(u32));
}
[[gnu::always_inline]] inline void put_tail(pmc_rec_t &r, const fields &f, bool at_pr) {
    if (f.demand)
        std::memcpy(&r.pq_spanning, &f.spanning, 3 * sizeof(u32));
    else if (at_pr)
        r.pq_spanning = f.spanning;
}
[[gnu::always_inline]] inline void put(pmc_rec_t &r, const fields &f, bool at_pr) {
    put_head(r, f);
    put_tail(r, f, at_pr);
}

// The dispatch side's words, which only the fetch model and a branch's ring entries write.
struct words {
    u32 pc;               // pf_dispatch_pc
    u32 dss, elastic, bt; // DS_dispatch_stall, DS_elastic_valid, DS_branch_target
    u32 mcnop, stall_run; // varzo_ds
};

// The state of the fetch model: the records at PR, PW, PS and PG, PR's position and the other
// stages' distance from it, and the dispatch words. The record at PG holds what its earlier
// use left until the pipe step sets it up (g_fresh); until then it is neither held nor written.
struct state {
    fields rec[4];
    u32 dw, ds, dg;
    u32 next; // pg_next_address
    u32 g_fresh;
    words w;
    u32 pr; // last: the twins' states are the same up to it
};

// DS_branch_target while the memo holds the dispatch words: a branch's ring entries that land
// meanwhile overwrite it with 1, with pf_dispatch_pc, mcnop and DS_dispatch_stall.
constexpr u32 HELD = ~0u;

constexpr u32 WALK_MAX = 8;

struct node;

// The dispatch decision and pipe step of a cycle from a node (a cycle without a stall), or
// the pipe step alone (a cycle that stalls).
struct fetch_edge {
    node *to;
    u32 stamp; // decode_stamp() when the walk was last found to hold
    // global.fetch_epoch when the walk and the line were last found to hold; odd (never the
    // epoch) on an edge that stalls, counts a hidden stall, is not made or is not on the list
    // of edges to settle.
    u32 epoch;
    u32 stall_or, hidden;
    u32 *dispatch; // the dispatch statistic counted, or dispatch_none
    // The look-up's hit, null without a look-up; never_line on an edge not made.
    cache_line *line;
    u64 line_key; // its tag and valid word
    // The line and key the usual replay tests: the hit's, or any_line's without a look-up, but
    // never_line's on an edge that stalls or counts a hidden stall (or is not made), which the
    // longer way replays.
    const cache_line *probe;
    u64 probe_key;
    u32 *ref;
    // The looked-up record's pq_l2_code, which the look-up writes; l2_sink without a look-up.
    u32 *l2_code;
    // The replays the loops' steps made since the counts were last settled (on_list: the edge
    // is among those to settle), each one the dispatch statistic, the line's use and the L1P's
    // and the record's reference count; last: the cycle of the latest one, the line's last_use.
    u32 pending, on_list;
    double last;
    u32 walk_n;
    // The walk's entries by their address words.
    const u32 *walk_at[WALK_MAX];
    u32 walk_a[WALK_MAX];
};

// A branch entering its demand fetch.
struct branch_edge {
    node *to;
    u32 target, pc; // the branch's target and the address of the packet that branches
};

// The words after the first eight that a record leaving the pipe writes as it leaves, as
// put_tail writes them: none, pq_spanning (the record at PR) or all three (a branch's).
enum : u32 { TAIL_NONE, TAIL_SPANNING, TAIL_ALL };

// A record that leaves the pipe, as it leaves.
struct left_rec {
    fields f;
    u32 tail;
};

// The advance at a cycle's end.
struct advance_edge {
    node *to;
    const u32 *span_at; // the spanning word read, or span_none (span_word 0) without a read
    u32 span_word;
    // The word the usual replay tests: the spanning word, but span_none with 1 on an edge that
    // stalls (or is not made), which the longer way replays.
    const u32 *test_at;
    u32 test_word;
    u32 stall_or;
    u32 n_dep;
    u32 dep_at[3]; // their positions
    // Where each one's tail words go: its record's pq_spanning and pq_dist (with pq_forward),
    // or tail_sink for the words it leaves as they are, so that a replay stores all three.
    u32 *span_dst[3];
    u32 *dist_dst[3];
    left_rec dep[3];
};

// A branch's ring entries landing: the words they wrote.
struct land_edge {
    node *to;
    u32 pc, mcnop, dss, bt;
    u32 not_branch; // nonzero unless mcnop and DS_dispatch_stall are 0 and DS_branch_target 1
};

struct node {
    state s;
    u32 hash; // of the state up to pr, so that twins share a chain
    node *chain;
    node *twin;          // the first of its twins, which every twin's steps are taught to
    fetch_edge go, held; // the fetch step without and with a stall
    branch_edge branch;
    advance_edge advance;
    land_edge land;
};

// The memo's own words (memo_t, in global so that the loops reach them from the one base).
static_assert(MEMO_RECORDS == PMC_RECORDS);
inline memo_t &memo = global.fetch_memo;

// The position of a model whose state is not known: a node with no edges, so that a replay
// needs no test for it. A node's fetch step without a stall, advance and branch are never
// missing but fail their tests until made (a walk that does not hold, a spanning word that
// differs, a target no branch has), so that a replay tests for none of them either.
extern node no_state;

// Stand-ins that let a replay count and compare without testing whether the step did so.
extern u32 dispatch_none;
extern const u32 span_none;
extern const u32 walk_pad;        // 0, the address word a blank edge's walk finds
extern cache_line never_line;     // a line whose tag and valid word no edge's key matches
extern const cache_line any_line; // 0 for its tag and valid word, which a probe key 0 matches
extern u32 tail_sink[3];          // where the tail words a leaving record keeps are stored
extern u32 l2_sink;               // the pq_l2_code an edge without a look-up writes

// The counts and line use that replays left pending, written to their words: every reader or
// writer of the L1P's lines or counts and of the fetch statistics calls it first.
[[gnu::noinline]] void settle_edges();
[[gnu::always_inline]] inline void settle() {
    if (memo.listed) [[unlikely]]
        settle_edges();
}

void reset();
void enable(bool on);
void sync();
[[gnu::noinline]] void fetch_full(const pmcstep::run_consts &k);
[[gnu::noinline]] void fetch_other(const pmcstep::run_consts &k);
[[gnu::noinline]] void advance_full();
[[gnu::noinline]] void advance_other();
[[gnu::noinline]] void branch_full(u32 target);
[[gnu::noinline]] void land_full();
// The walk's entries still hold their addresses under the same code (the store itself is
// made once, before any run); the edge is stamped when they do.
[[gnu::noinline]] bool walk_holds(fetch_edge &e);

// A store entry changes only by a decode or with code_generation, so a walk found to hold
// holds while their sum is unchanged.
[[gnu::always_inline]] inline u32 decode_stamp() { return code_generation + decode_count; }

// plain_program_hit's answer: the line still holds the tag (a tag sits in one way of its set
// only). The L1P's lines, SRAM ranges, shadow and the time profile are set up once, before
// the run. An edge not made yet fails here.
[[gnu::always_inline]] inline bool line_holds(const fetch_edge &e) {
    static_assert(offsetof(cache_line, valid) == offsetof(cache_line, tag) + 4);
    return !e.line || pmcstep::rec_pair(e.line->tag) == e.line_key;
}
// Zero when the probe line holds the edge's key.
[[gnu::always_inline]] inline u64 probe_diff(const fetch_edge &e) {
    return pmcstep::rec_pair(e.probe->tag) ^ e.probe_key;
}
[[gnu::always_inline]] inline bool probe_holds(const fetch_edge &e) { return probe_diff(e) == 0; }

// The hit's line use and counts. The cache's last_fetch is left as it is: it is a hint that
// every reader tests against the tag and valid word first, and a look-up that does not find
// its line there finds it by its set.
[[gnu::always_inline]] inline void line_hit(const fetch_edge &e) {
    if (cache_line *const l = e.line) {
        cache_st *const c = global.l1p_cache;
        *e.l2_code = l2_result;
        cache_detail::touch(l);
        c->refs++;
        *e.ref += 1;
    }
}

// The node's landing edge taken when it was made with the words written now; else false.
[[gnu::always_inline]] inline bool land_known() {
    const land_edge &e = memo.cur->land;
    if (!e.to || ((global.pf_dispatch_pc ^ e.pc) | (varzo_ds.mcnop ^ e.mcnop) |
                  (global.DS_dispatch_stall ^ e.dss) | (global.DS_branch_target ^ e.bt)) != 0)
        return false;
    memo.cur = e.to;
    global.DS_branch_target = HELD;
    return true;
}
// A fetch step replayed from its edge: the hit's line use and counts, and the state it leads to.
[[gnu::always_inline]] inline void take_fetch(const fetch_edge &e) {
    line_hit(e);
    memo.cur = e.to;
    memo.stale = 1;
}

// Ring entries that landed while the words were held: the node with the words they wrote. With
// the state unknown the words are the model's own (no_state has no landing edge). Out of line:
// it comes once a branch, and the loops that inline the steps stay the smaller for it.
[[gnu::noinline]] inline void land() {
    if (!land_known()) land_full();
}

// A landing not taken in yet, taken in.
[[gnu::always_inline]] inline void take_landing() {
    if (global.DS_branch_target != HELD) [[unlikely]]
        land();
}

// A ring slot that holds a branch's four fetch words alone (varzo_icache_branch's: the target,
// then mcnop, DS_dispatch_stall and DS_branch_target cleared or set as a landing does).
[[gnu::always_inline]] inline bool branch_words(const wb_entry_t *e) {
    return e[0].cell == &global.pf_dispatch_pc && e[1].cell == &varzo_ds.mcnop &&
           e[2].cell == &global.DS_dispatch_stall && e[3].cell == &global.DS_branch_target &&
           (e[1].value | e[2].value | (e[3].value ^ 1)) == 0;
}

// Those words stored and taken in. With the words held, the node's landing edge tests them as
// land() would after the stores, which it then needs no more: the memo writes the words back
// from the node it lands in.
[[gnu::always_inline]] inline void land_branch_words(u32 target) {
    if (global.DS_branch_target == HELD) {
        const land_edge &e = memo.cur->land;
        if (((target ^ e.pc) | e.not_branch) == 0) {
            memo.cur = e.to;
            return;
        }
    }
    global.pf_dispatch_pc = target;
    varzo_ds.mcnop = 0;
    global.DS_dispatch_stall = 0;
    global.DS_branch_target = 1;
    land();
}

// fetch_cycle, replayed when the node has made this step before with the same inputs. taken:
// the caller knows that no landing waits (the loops, whose every cycle that lands ring
// entries ends in the advance, which takes them in) and changes the decode store and the
// L1P's lines only through the decode and cache routines, which move the fetch epoch on:
// then an edge whose epoch holds needs no other test.
template <bool taken = false> [[gnu::always_inline]] inline void fetch(const pmcstep::run_consts &k) {
    if (!taken) take_landing();
    node *const n = memo.cur;
    if constexpr (taken) {
        // An edge whose epoch holds is on the list to settle: its counts wait there.
        fetch_edge &e = global.stall_flags ? n->held : n->go;
        if (e.epoch == global.fetch_epoch) [[likely]] {
            e.pending += 1;
            e.last = global.cycle_count;
            *e.l2_code = l2_result;
            memo.cur = e.to;
            return;
        }
        fetch_other(k);
        return;
    }
    if (!global.stall_flags) {
        // The decision needs the walk's entries under the same code: the usual replay takes
        // the stamp that says so (tested with the probe line in one compare), fetch_other the
        // rest.
        const fetch_edge &e = n->go;
        if (((e.stamp ^ decode_stamp()) | probe_diff(e)) == 0) [[likely]] {
            *e.dispatch += 1;
            take_fetch(e);
            return;
        }
        fetch_other(k);
        return;
    }
    const fetch_edge &e = n->held;
    if (probe_holds(e)) [[likely]] {
        take_fetch(e);
        return;
    }
    fetch_other(k);
}

// The records an advance leaves, as they leave.
[[gnu::always_inline]] inline void leave(const advance_edge &e) {
    for (u32 i = 0; i < e.n_dep; ++i) {
        const left_rec &d = e.dep[i];
        memo.left[e.dep_at[i]] = &d;
        *e.span_dst[i] = d.f.spanning;
        std::memcpy(e.dist_dst[i], &d.f.dist, 2 * sizeof(u32));
    }
}

// taken: the caller took in any landing since the fetch step (the loops, right after the ring
// slot that lands them).
template <bool taken = false> [[gnu::always_inline]] inline void advance() {
    if (!taken) take_landing();
    node *const n = memo.cur;
    const advance_edge &e = n->advance;
    if (*e.test_at == e.test_word) [[likely]] {
        leave(e);
        memo.cur = e.to;
        return;
    }
    advance_other();
}

// enter_read of a branch: what it writes follows from the target and the branching packet's
// address alone. The test needs the landing taken in first, so a state still waiting for it
// goes the longer way.
// The node's branch edge taken when it was made from this packet to target; else false.
[[gnu::always_inline]] inline bool branch_known(u32 target) {
    const branch_edge &e = memo.cur->branch;
    if (((target ^ e.target) | ((global.cur_action ? global.cur_action->addr : global.pc) ^ e.pc)) != 0)
        return false;
    memo.cur = e.to;
    return true;
}
[[gnu::noinline]] void branch_landing(u32 target);
[[gnu::always_inline]] inline void branch(u32 target) {
    if (global.DS_branch_target == HELD && branch_known(target)) return;
    branch_landing(target);
}

} // namespace pmcmemo
