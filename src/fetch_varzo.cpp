// Program-fetch model of Varzo and Lumen: the dispatch side of the program memory
// controller, with the dispatch tables chosen by -max_prefetch.
#include "kestrel_callbacks.h"
#include "semantics.h"
#include "sim_decode.h"
#include "sim_run.h"
#include "varzo_mem.h"

#include <cstdlib>

namespace {

u32 ds_mcnop = 0;         // multi-cycle NOP cycles left at the dispatch side
u32 stall_run_length = 0; // consecutive dispatch stalls

// {dispatch needs a valid fetch packet, elastic buffer valid afterwards}
struct dispatch_pair {
    u8 need, elastic;
};
constexpr dispatch_pair varzo_cache_table_ns_4[8] = {{1, 1}, {1, 0}, {0, 1}, {1, 1},
                                                     {1, 1}, {1, 1}, {0, 1}, {1, 1}};
constexpr dispatch_pair varzo_cache_table_ns_3[8] = {{0, 0}, {1, 0}, {0, 1}, {0, 0},
                                                     {1, 1}, {1, 1}, {0, 1}, {1, 1}};
constexpr dispatch_pair varzo_cache_table_s_4[4] = {{1, 0}, {1, 1}, {1, 0}, {1, 1}};
constexpr dispatch_pair varzo_cache_table_s_3[4] = {{1, 0}, {0, 0}, {1, 0}, {1, 1}};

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

void varzo_icache_branch(u32 target) {
    enter_inst_read(target, global.l1p_cache);
    global.branch_history |= 1;
    enter_word(&global.pf_dispatch_pc, target, 4);
    enter_word(&ds_mcnop, 0, 4);
    enter_word(&global.DS_dispatch_stall, 0, 4);
    enter_word(&global.DS_branch_target, 1, 4);
}

namespace {

// The walk of the packet at a over the decode store: its end, its last instruction and its
// largest NOP count. This one stops, answering false, at an entry that needs a decode: until
// then a walk only reads, so the full walk may start again from a.
struct packet_walk {
    u32 end, last, nop;
};

[[gnu::always_inline]] inline bool walk_decoded(u32 a, packet_walk &w) {
    const action_t *const store = global.decode_store;
    const u32 shift = global.decode_shift, mask = global.decode_mask;
    u32 l = a, n = 0;
    for (u32 k = 0; k < 256; ++k) {
        const action_t *e = &store[(a >> shift) & mask];
        if (e->addr != a) return false;
        if (e->nop_cycles > n) n = e->nop_cycles;
        l = a;
        a += e->size ? e->size : 4;
        if (!e->p_bit) break;
    }
    w = {a, l, n};
    return true;
}

// The full walk, decoding the entries that hold another address. It leaves cur_action as it
// found it: only a decode needs it moved.
[[gnu::noinline]] packet_walk walk_decoding(u32 a) {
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

} // namespace

void new_varzo_icache() {
    const u32 v = is_pr_valid(), bt = is_pr_branch_target(), sp = is_pr_spanning();
    // The packet at the dispatch position: its end, its last instruction and largest NOP count.
    packet_walk pw;
    if (!walk_decoded(global.pf_dispatch_pc, pw)) pw = walk_decoding(global.pf_dispatch_pc);
    const u32 end = pw.end, last = pw.last, n = pw.nop;
    const bool three = global.max_prefetch == 3;
    dispatch_pair pair{1, 0};
    if (!bt) {
        if (((global.pf_dispatch_pc ^ last) & 0x60) == 0) {
            const u32 i = sp * 4 + global.DS_elastic_valid * 2 + (((last ^ end) & 0x60) != 0);
            global.stats.dispatch_ns[i & 7] += 1;
            pair = (three ? varzo_cache_table_ns_3 : varzo_cache_table_ns_4)[i & 7];
        } else {
            const u32 i = sp * 2 + global.DS_elastic_valid;
            global.stats.dispatch_s[i & 3] += 1;
            pair = (three ? varzo_cache_table_s_3 : varzo_cache_table_s_4)[i & 3];
        }
    }
    global.DS_branch_target = 0;
    if (!v && pair.need) {
        global.DS_dispatch_stall = 1;
        global.stall_flags |= 1;
        process_PMC_pipe();
        if (ds_mcnop > stall_run_length) global.stats.nop_hidden_stalls += 1;
        stall_run_length += 1;
        return;
    }
    stall_run_length = 0;
    if (ds_mcnop == 0) {
        global.DS_dispatch_stall = pair.need ? 0 : 1;
        global.pf_dispatch_pc = end;
        global.DS_elastic_valid = pair.elastic;
        ds_mcnop = n;
    } else {
        global.DS_dispatch_stall = 1;
        ds_mcnop -= 1;
    }
    process_PMC_pipe();
}
