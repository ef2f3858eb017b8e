// Program-fetch model of Varzo and Lumen: the dispatch side of the program memory
// controller, with the dispatch tables chosen by -max_prefetch.
#include "kestrel_callbacks.h"
#include "semantics.h"
#include "sim_decode.h"
#include "sim_run.h"
#include "varzo_mem.h"
#include "varzo_pmc_memo.h"
#include "varzo_pmc_step.h"

#include <cstdlib>
#include <cstring>

varzo_dispatch_t varzo_ds;

const dispatch_pair varzo_table_ns[2][8] = {{{1, 1}, {1, 0}, {0, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 1}, {1, 1}},
                                            {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 1}, {1, 1}, {0, 1}, {1, 1}}};
const dispatch_pair varzo_table_s[2][4] = {{{1, 0}, {1, 1}, {1, 0}, {1, 1}},
                                           {{1, 0}, {0, 0}, {1, 0}, {1, 1}}};

namespace {

// Priming cycles that never see a ready packet would hang the start; this many is plenty.
constexpr u32 PRIME_LIMIT = 1000000;

[[noreturn]] void priming_failed() {
    sim_runtime_error("program fetch never became ready", global.pc);
    std::exit(1);
}

// One dispatch round of the start: repeats the dispatch step until one leaves no stall,
// clearing the stall between tries.
void prime_dispatch() {
    for (u32 k = 0;; ++k) {
        if (k == PRIME_LIMIT) priming_failed();
        if (k) global.stall_flags = 0;
        new_varzo_icache();
        const bool done = global.stall_flags == 0;
        if (done) advance_PMC_pipe();
        do_cycle_boundary(1);
        if (done) return;
    }
}

} // namespace

void init_varzo_icache() {
    pmcmemo::enable(false);
    init_pmc();
    init_dmc();
    init_umc();
    process_PMC_pipe();
    enter_inst_read(global.pc, global.l1p_cache);
    advance_PMC_pipe();
    do_cycle_boundary(1);
    for (int k = 0; k < 2; ++k) {
        global.stall_flags = 0;
        process_PMC_pipe();
        advance_PMC_pipe();
        do_cycle_boundary(1);
    }
    global.stall_flags = 0;
    for (u32 k = 0; !is_pr_valid(); ++k) {
        if (k == PRIME_LIMIT) priming_failed();
        process_PMC_pipe();
        do_cycle_boundary(1);
        global.stall_flags = 0;
    }
    advance_PMC_pipe();
    do_cycle_boundary(1);
    global.pf_dispatch_pc = global.pc;
    global.DS_branch_target = 1;
    prime_dispatch();
    prime_dispatch();
}

namespace {

// A branch's entries when its slot has no room for all four: the demand fetch entered first,
// then the words one by one, as the entry does.
[[gnu::noinline]] void branch_words_one_by_one(u32 target) {
    if (pmcmemo::memo.enabled)
        pmcmemo::branch(target);
    else
        pmcstep::enter_read(target);
    enter_word(&global.pf_dispatch_pc, target, 4);
    enter_word(&varzo_ds.mcnop, 0, 4);
    enter_word(&global.DS_dispatch_stall, 0, 4);
    enter_word(&global.DS_branch_target, 1, 4);
}

// The four words, by the order they are stored in their slot (the target filled in).
const wb_entry_t branch_entries[4] = {{&global.pf_dispatch_pc, 0},
                                      {&varzo_ds.mcnop, 0},
                                      {&global.DS_dispatch_stall, 0},
                                      {&global.DS_branch_target, 1}};

} // namespace

void varzo_icache_branch(u32 target) {
    global.branch_history |= 1;
    // The four words go to one slot; with room for all they are stored at once. The ring only
    // lands them cycles later, and the demand fetch reads none of them, so the fetch enters
    // after them: the usual path then ends in the memo's step and calls nothing on the way.
    const u32 slot = (global.wb_slot + 4) & (WB_SLOTS - 1);
    u32 &count = global.wb_ring_count[slot];
    if (count + 4 > WB_SLOT_ENTRIES) [[unlikely]] {
        branch_words_one_by_one(target);
        return;
    }
    wb_entry_t *const e = &global.wb_ring[slot][count];
    std::memcpy(e, branch_entries, sizeof branch_entries);
    e[0].value = target;
    count += 4;
    if (pmcmemo::memo.enabled)
        pmcmemo::branch(target);
    else
        pmcstep::enter_read(target);
}

// The full walk, decoding the entries that hold another address. It leaves cur_action as it
// found it: only a decode needs it moved.
packet_walk walk_decoding(u32 a) {
    action_t *const saved = global.cur_action;
    action_t *const store = global.decode_store;
    const u32 shift = global.decode_shift, mask = global.decode_mask;
    u32 l = a, n = 0;
    for (u32 k = 0; k < 256; ++k) {
        action_t *e = &store[(a >> shift) & mask];
        if (e->addr != a) {
            global.cur_action = e;
            decode(a, 0);
        }
        if (e->nop_cycles > n) n = e->nop_cycles;
        l = a;
        a += e->size ? e->size : 4;
        if (!e->p_bit) break;
    }
    global.cur_action = saved;
    return {a, l, n};
}

void new_varzo_icache() {
    pmcmemo::sync();
    const pmcstep::run_consts k = pmcstep::consts();
    pmcstep::decide(k);
    pmcstep::process_pipe(k);
}
