// The simulation loops of the fixed-point sets (DZV-A, DZV-B, DZV-F) and the fast loop, each
// as the explicit sequence of its steps (loop_steps.h).
#include "fetch_dzvb.h"
#include "loop_steps.h"

using namespace loopstep;

namespace {

// A stall cycle counts by its causes and does nothing else.
[[gnu::always_inline]] inline bool stall_step() {
    if (!global.stall_flags) return false;
    global.stats.cycles_by_stall[global.stall_flags & 0xFF] += 1;
    global.stall_flags = 0;
    return true;
}

// The execute packet's handlers run, in packet order, for the fast loop: no profile, count
// or unit check.
void execute_packet_fast() {
    for (;;) {
        action_t *a = current_action();
        a->sem_func();
        global.pc += a->size;
        if (!a->p_bit) return;
    }
}

// The execute packet's handlers run with the cross-path test (DZV-B); returns the conflict mask, *stalled
// whether any instruction read a register the other side is still writing.
template <bool P> [[gnu::always_inline]] inline u32 execute_packet_xpath(bool *stalled) {
    u32 conflict = 0;
    *stalled = false;
    for (;;) {
        action_t *a = current_action();
        a->sem_func();
        global.stats.instructions += 1;
        global.last_pc = global.pc;
        const bool stall = cross_path_test(a);
        *stalled |= stall;
        if (P && global.prof_counting && a->prof) a->prof->cross_path_stalls += stall;
        profile_step<P>(a);
        conflict |= a->unit_bit & global.units_used;
        global.units_used |= a->unit_bit;
        global.pc += a->size;
        if (!a->p_bit) return conflict;
    }
}

// The memory-bank conflict by the DZV-A rule: the stall comes in the next cycle. Only a packet with two
// recorded accesses is compared.
template <bool P> [[gnu::always_inline]] inline void bank_step_dzva() {
    if (!opts.bank_check || global.bank_count != 2) return;
    const u32 c = bank_hit(1, 3);
    count_bank_stall<P>(c);
    global.stall_flags |= c << 4;
}

// The memory-bank conflict by the DZV-B rule, charged at once.
template <bool P> [[gnu::always_inline]] inline void bank_step_dzvb() {
    if (!opts.bank_check || global.bank_count != 2) return;
    const u32 c = bank_conflict_words();
    count_bank_stall<P>(c);
    immediate_stall(c, 0x10);
}

// The memory-bank conflict by the DZV-F rule (configurable geometry), charged at once.
template <bool P> [[gnu::always_inline]] inline void bank_step_dzvf() {
    if (!opts.bank_check || global.bank_count != 2) return;
    const u32 c = bank_conflict_geometry();
    count_bank_stall<P>(c);
    immediate_stall(c, 0x10);
}

// The write-back of the fixed-point sets: IFR staging, the ring slot, CSR/AMR side effects, SAT.
[[gnu::always_inline]] inline void write_back_step() {
    stage_ifr_step();
    apply_wb_slot_step();
    unpack_ctl_step(0, 0);
    stage_sat_step();
}

// A due interrupt is taken at the current pc.
[[gnu::always_inline]] inline void interrupt_step() {
    if (interrupt_due()) take_interrupt(global.pc, 0);
}

// The extras of a run with caches whose program fetch is its configuration's model, taken in
// line, and whose memory controllers do not step at the boundary (loop.cpp's own kind; a run
// with caches switches to it at its start).
constexpr int INLINE_FETCH = 3;

// The cycle's program-fetch step; c is the L1P of the in-line model (INLINE_FETCH).
template <int X> [[gnu::always_inline]] inline void fetch_step(cache_st *c, void (*hook)()) {
    if constexpr (X == INLINE_FETCH)
        dzva_fetch::every_cycle_step(c);
    else
        fetch_hook_step(hook);
}

// The program-fetch model runs its fetch step in the coming cycle (the in-line model's flag
// stays set).
template <int X> [[gnu::always_inline]] inline void fetch_needed_step(bool icache) {
    if (X != INLINE_FETCH && icache) global.pf_fetch_needed = 1;
}

template <bool P, int X> void loop_dzva() {
    const bool umc = X != INLINE_FETCH && umc_in_boundary<X>(), icache = has_caches(X) && global.l1p_cache;
    void (*const hook)() = fetch_hook<X>();
    cache_st *const inline_l1p = dzva_fetch::inline_cache(hook);
    if constexpr (X == CACHE_EXTRAS)
        if (inline_l1p && !umc) return loop_dzva<P, INLINE_FETCH>();
    if constexpr (X == INLINE_FETCH) dzva_fetch::start_runs();
    for (;;) {
        if (!stall_step()) {
            if (!nop_step(true)) {
                global.units_used = 0;
                global.target_fetch = 0;
                tip_fetch_event<X>();
                const u32 conflict = execute_packet<P>();
                unit_conflict_step(conflict);
                bank_step_dzva<P>();
                clear_accesses_and_commit();
                global.stats.execute_packets += 1;
                global.branch_seen = 0;
            }
            tip_step<X>();
            global.exec_cycles += 1.0;
            unit_stats_step<P>(true);
            write_back_step();
            interrupt_step();
            fetch_step<X>(inline_l1p, hook);
            fetch_needed_step<X>(icache);
            global.stats.cycles_by_stall[0] += 1;
        }
        cycle_end_step(umc);
    }
}

template <bool P, int X> void loop_dzvb() {
    const bool umc = X != INLINE_FETCH && umc_in_boundary<X>(), icache = has_caches(X) && global.l1p_cache;
    void (*const hook)() = fetch_hook<X>();
    // The DZV-B model's step in line: it reads no fetch flag, so the flag is left alone.
    cache_st *const plain_l1p = dzvb_fetch::plain_cache();
    if constexpr (X == CACHE_EXTRAS)
        if (hook == z_dzvb_icache && !umc) return loop_dzvb<P, INLINE_FETCH>();
    for (;;) {
        global.units_used = 0;
        global.target_fetch = 0;
        tip_fetch_event<X>();
        if (!nop_step(false)) {
            bool stalled = false;
            const u32 conflict = execute_packet_xpath<P>(&stalled);
            unit_conflict_step(conflict);
            if (stalled) {
                immediate_stall(1, 0x08);
                if (P && global.prof_counting && global.cur_action->prof)
                    global.cur_action->prof->cycles += 1;
            }
            bank_step_dzvb<P>();
            clear_accesses_and_commit();
            global.stats.execute_packets += 1;
        }
        prev_pc_step();
        tip_step<X>();
        global.exec_cycles += 1.0;
        cycle_end_step(umc);
        unit_stats_step<P>(true);
        stage_ifr_step();
        clear_cross_path_row();
        apply_wb_slot_step();
        unpack_ctl_step(0, 0);
        stage_sat_step();
        if constexpr (X == INLINE_FETCH)
            dzvb_fetch::step(plain_l1p);
        else
            fetch_hook_step(hook);
        interrupt_step();
        fetch_needed_step<X>(icache);
    }
}

template <bool P, int X> void loop_dzvf() {
    const bool umc = X != INLINE_FETCH && umc_in_boundary<X>(), icache = has_caches(X) && global.l1p_cache;
    void (*const hook)() = fetch_hook<X>();
    cache_st *const inline_l1p = dzva_fetch::inline_cache(hook);
    if constexpr (X == CACHE_EXTRAS)
        if (inline_l1p && !umc) return loop_dzvf<P, INLINE_FETCH>();
    if constexpr (X == INLINE_FETCH) dzva_fetch::start_runs();
    for (;;) {
        global.units_used = 0;
        tip_fetch_event<X>();
        if (!nop_step(false)) {
            const u32 conflict = execute_packet<P>();
            unit_conflict_step(conflict);
            bank_step_dzvf<P>();
            clear_accesses_and_commit();
            global.stats.execute_packets += 1;
        }
        prev_pc_step();
        tip_step<X>();
        global.exec_cycles += 1.0;
        invalidate_step<X>();
        cycle_end_step(umc);
        unit_stats_step<P>(true);
        stage_ifr_step();
        apply_wb_slot_step();
        unpack_ctl_step(1, 0);
        stage_sat_step();
        interrupt_step();
        fetch_step<X>(inline_l1p, hook);
        fn_ring_step();
        fetch_needed_step<X>(icache);
        global.target_fetch = 0;
    }
}

// The entry points: the start of a run, then the loop built for its profile and options.
template <void (*const L[2][3])()> void start_loop() {
    tip_next = global.time_prof_interval;
    global.pf_fetch_needed = 1;
    run_built_loop(L);
}

constexpr void (*const dzva_loops[2][3])() = {
    {loop_dzva<false, NO_EXTRAS>, loop_dzva<false, CACHE_EXTRAS>, loop_dzva<false, ALL_EXTRAS>},
    {loop_dzva<true, NO_EXTRAS>, loop_dzva<true, CACHE_EXTRAS>, loop_dzva<true, ALL_EXTRAS>}};
constexpr void (*const dzvb_loops[2][3])() = {
    {loop_dzvb<false, NO_EXTRAS>, loop_dzvb<false, CACHE_EXTRAS>, loop_dzvb<false, ALL_EXTRAS>},
    {loop_dzvb<true, NO_EXTRAS>, loop_dzvb<true, CACHE_EXTRAS>, loop_dzvb<true, ALL_EXTRAS>}};
constexpr void (*const dzvf_loops[2][3])() = {
    {loop_dzvf<false, NO_EXTRAS>, loop_dzvf<false, CACHE_EXTRAS>, loop_dzvf<false, ALL_EXTRAS>},
    {loop_dzvf<true, NO_EXTRAS>, loop_dzvf<true, CACHE_EXTRAS>, loop_dzvf<true, ALL_EXTRAS>}};

} // namespace

void target_loop_dzva(int, int) { start_loop<dzva_loops>(); }
void target_loop_dzvb(int, int) { start_loop<dzvb_loops>(); }
void target_loop_dzvf(int, int) { start_loop<dzvf_loops>(); }

void target_loop_fast(int, int) {
    const bool umc = umc_in_boundary();
    for (;;) {
        if (!nop_step(false)) {
            execute_packet_fast();
            clear_accesses_and_commit();
        }
        global.exec_cycles += 1.0;
        invalidate_step();
        cycle_end_step(umc);
        write_back_step();
        interrupt_step();
    }
}
