// Branches and calls: a branch never touches the fetch path; it schedules the new program
// counter six cycles ahead through the write-back ring, and the loop fetches from it.
#include "cload.h"
#include "semantics_vocab.h"
#include "semantics.h"
#include "hooks.h"
#include "layout.h"
#include "sim_decode.h"

namespace {

enum class target_kind { disp, reg, irp, nrp, arp };
// How a taken branch tells the function profiler about its target.
enum class profiling { disp, reg, none };

struct branch_kind {
    target_kind target;
    profiling prof;
    bool implied_nops; // BNOP and CALLP idle for nop_cycles, taken or not
};

u32 fetch_packet(const action_t *a) { return a->addr & ~31u; }

u32 branch_target(const action_t *a, target_kind k) {
    switch (k) {
    case target_kind::disp: return fetch_packet(a) + static_cast<u32>(a->imm);
    case target_kind::reg: return *a->src2 & a->cst2;
    case target_kind::irp: return global.irp & a->cst2;
    case target_kind::nrp: return global.nrp & a->cst2;
    case target_kind::arp: return global.arp & a->cst2;
    }
    return 0;
}

void profile_target(const action_t *a, profiling p, u32 target) {
    if (!global.func_profiling) return;
    if (p == profiling::disp) {
        if (a->func_entry == 1) set_active_function(target);
    } else if (p == profiling::reg) {
        exec_file_t *exec = global.exec_file; // without a program only the decoder's marks count
        if ((a->func_entry != 2 && exec && is_function_entry(exec, target)) || a->func_entry == 1)
            set_active_function(target);
        else if (a->func_entry == 2 || (exec && is_function_return(exec, a->addr, target)))
            set_active_function(target);
    }
}

// The landing six cycles on, the new pc, the fetch flag and the end of NOP cycles in that
// order, entered in one slot with one test for room.
[[gnu::always_inline]] inline void store_landing(u32 target, u32 slot) {
    u32 &count = global.wb_ring_count[slot];
    wb_entry_t *e = &global.wb_ring[slot][count];
    count += 3;
    e[0] = {&global.pc, target};
    e[1] = {&global.target_fetch, 1};
    e[2] = {&global.nop_left, 0};
}
// A nearly full slot takes a call that needs nothing kept across it.
[[gnu::noinline]] void store_landing_near_full(u32 target, u32 slot) {
    check_slot_room(slot, 3);
    store_landing(target, slot);
}
void enter_landing(u32 target) {
    const u32 slot = (global.wb_slot + 6) & (WB_SLOTS - 1);
    if (global.wb_ring_count[slot] + 3 > WB_SLOT_ENTRIES - WB_HELD_MAX) [[unlikely]]
        store_landing_near_full(target, slot);
    else
        store_landing(target, slot);
}

// Steps of every taken branch: counters, trace, cache report and the delay-6 landing; in line
// in each branch's handler.
template <bool cached, const branch_kind &k>
[[gnu::always_inline]] inline void take_branch(const action_t *a) {
    global.stats.taken_branches += 1;
    if (k.target != target_kind::disp) global.stats.indirect_branches += 1;
    u32 target = branch_target(a, k.target);
    if (global.pc_trace_on) write_pc_trace(a->addr, target);
    if (cached && global.icache_branch_hook) global.icache_branch_hook(target);
    enter_landing(target);
    global.branch_seen = 1;
    global.branch_target = target;
    profile_target(a, k.prof, target);
}

void implied_nops(const action_t *a) {
    if (a->nop_cycles && (global.spl_state & 1)) global.nop_left = a->nop_cycles;
}

template <bool cached, const branch_kind &k> void branch() {
    action_t *a = sem::act();
    global.last_branch_cycle = global.exec_cycles;
    if (a->pred()) take_branch<cached, k>(a);
    if (k.implied_nops) implied_nops(a);
}

constexpr branch_kind b_disp{target_kind::disp, profiling::disp, false};
constexpr branch_kind b_reg{target_kind::reg, profiling::reg, false};
constexpr branch_kind b_irp{target_kind::irp, profiling::none, false};
constexpr branch_kind b_nrp{target_kind::nrp, profiling::reg, false};
constexpr branch_kind b_nrp_cached{target_kind::nrp, profiling::none, false};
constexpr branch_kind b_arp{target_kind::arp, profiling::none, false};
constexpr branch_kind bnop_disp{target_kind::disp, profiling::disp, true};
constexpr branch_kind bnop_reg{target_kind::reg, profiling::reg, true};

template <bool cached> void branch_irp() {
    action_t *a = sem::act();
    global.last_branch_cycle = global.exec_cycles;
    if (!a->pred()) return;
    take_branch<cached, b_irp>(a);
    enter_word(&global.tsr, global.itsr, 6);
    enter_staging_word(&global.ctl_req, 0x21, 6);
    enter_word(&global.csr_int_enable, global.csr_prev_int_enable, 1);
    enter_word(&global.int_enable_eff, global.csr_prev_int_enable, 2);
    enter_word(&global.tsr_in_interrupt, 0, 6);
    enter_word(&global.int_return, 1, 6);
    if (global.irp & 1) enter_word(&global.halt_req, 4, 6);
}

template <bool cached> void branch_nrp() {
    action_t *a = sem::act();
    global.last_branch_cycle = global.exec_cycles;
    if (!a->pred()) return;
    take_branch<cached, cached ? b_nrp_cached : b_nrp>(a);
    enter_word(&global.tsr, global.ntsr, 6);
    enter_staging_word(&global.ctl_req, 0x21, 6);
    enter_word(&global.ier, global.ier | 2, 1);
    enter_staging_word(&global.ier_eff, global.ier | 2, 2);
    if (global.tsr_global_exc_enable)
        enter_word(&global.tsr_in_exception, 0, 6);
    else
        enter_word(&global.tsr_in_interrupt, 0, 6);
    enter_word(&global.int_return, 1, 6);
}

template <bool cached> void branch_arp() {
    action_t *a = sem::act();
    global.last_branch_cycle = global.exec_cycles;
    if (!a->pred()) return;
    take_branch<cached, b_arp>(a);
    enter_word(&global.tsr_in_interrupt, 0, 6);
}

// BDEC counts its register down when it branches; a negative counter stops the loop and is
// written back unchanged. BPOS only tests.
template <bool cached, bool decrements> void branch_counted() {
    action_t *a = sem::act();
    global.last_branch_cycle = global.exec_cycles;
    if (!a->pred()) return;
    i32 counter = static_cast<i32>(*a->dst);
    if (counter >= 0) take_branch<cached, b_disp>(a);
    if (decrements)
        enter_word(a->dst, counter >= 0 ? static_cast<u32>(counter) - 1 : static_cast<u32>(counter), 1);
}

action_t *entry_at(u32 address, u32 fatal) {
    action_t *e = &global.decode_store[(address >> global.decode_shift) & global.decode_mask];
    if (e->addr != address) {
        decode(address, fatal);
        e = sem::act();
    }
    return e;
}

// The return address is the first instruction after the CALLP's execute packet, past a
// fetch-packet header word.
u32 callp_return(action_t *a) {
    u32 r = a->addr + a->size;
    if (global.decode_store) {
        const action_t *e = a;
        while (e->p_bit) {
            e = entry_at(e->addr + e->size, 1);
            r = e->addr + e->size;
        }
        const action_t *next = entry_at(r, 0);
        if (next->inst_type == INST_COMPACT_HEADER) r += next->size;
    }
    sem::set_act(a);
    return r;
}

template <bool cached> void callp() {
    action_t *a = sem::act();
    global.last_branch_cycle = global.exec_cycles;
    take_branch<cached, b_disp>(a);
    implied_nops(a);
    enter_word(a->dst, callp_return(a), 2);
}

} // namespace

void sem_func_b_S() { branch<false, b_disp>(); }
void sem_func_b_cache_S() { branch<true, b_disp>(); }
void sem_func_b_r_S() { branch<false, b_reg>(); }
void sem_func_b_r_cache_S() { branch<true, b_reg>(); }
void sem_func_b_irp_S() { branch_irp<false>(); }
void sem_func_b_irp_cache_S() { branch_irp<true>(); }
void sem_func_b_nrp_S() { branch_nrp<false>(); }
void sem_func_b_nrp_cache_S() { branch_nrp<true>(); }
void sem_func_b_arp_S() { branch_arp<false>(); }
void sem_func_b_arp_cache_S() { branch_arp<true>(); }
void sem_func_bdec_S() { branch_counted<false, true>(); }
void sem_func_bdec_cache_S() { branch_counted<true, true>(); }
void sem_func_bpos_S() { branch_counted<false, false>(); }
void sem_func_bpos_cache_S() { branch_counted<true, false>(); }
void sem_func_bnop_c_S() { branch<false, bnop_disp>(); }
void sem_func_bnop_c_cache_S() { branch<true, bnop_disp>(); }
void sem_func_bnop_r_S() { branch<false, bnop_reg>(); }
void sem_func_bnop_r_cache_S() { branch<true, bnop_reg>(); }
void sem_func_callp_S() { callp<false>(); }
void sem_func_callp_cache_S() { callp<true>(); }
