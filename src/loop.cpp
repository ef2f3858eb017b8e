// The simulation loops of the fixed-point sets (DZV-A, DZV-B, DZV-F) and the fast loop, each
// as the explicit sequence of its steps (loop_steps.h). None of them reads target_fetch, the
// flag a branch's landing sets (the Varzo and Lumen loops do), so they leave it as it lands.
#include "fetch_dzvb.h"
#include "loop_steps.h"

using namespace loopstep;

count_pair loopstep::one_cycle = {1.0, 1.0};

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
// whether any instruction read a register the other side is still writing. The units are
// gathered in `units` as execute_packet gathers them.
template <typename Counts>
[[gnu::always_inline]] inline u32 execute_packet_xpath(bool *stalled, u32 &units, const decode_index &index,
                                                       Counts &counts) {
    u32 conflict = 0, used = units;
    *stalled = false;
    for (;;) {
        action_t *a = current_action(index);
        a->sem_func();
        global.stats.instructions += 1;
        global.last_pc = global.pc;
        const bool stall = cross_path_test(a);
        *stalled |= stall;
        counts.executed(a, stall);
        add_units(a->unit_bit, used, conflict);
        global.pc += a->size;
        if (!a->p_bit) {
            units = used;
            return conflict;
        }
    }
}

// The memory-bank conflict by the DZV-A rule: the stall comes in the next cycle. Only a packet with two
// recorded accesses is compared; `count` takes the profile's count of it.
template <typename Count> [[gnu::always_inline]] inline void bank_step_dzva(Count count) {
    if (!opts.bank_check || global.bank_count != 2) return;
    const u32 c = bank_hit(1, 3);
    count(c);
    global.stall_flags |= c << 4;
}

// The memory-bank conflict by the DZV-B rule, charged at once.
template <typename Count> [[gnu::always_inline]] inline void bank_step_dzvb(Count count) {
    if (global.bank_count != 2) return;
    const u32 c = bank_conflict_words();
    count(c);
    immediate_stall(c, 0x10);
}

// The memory-bank conflict by the DZV-F rule (configurable geometry), charged at once.
template <typename Count> [[gnu::always_inline]] inline void bank_step_dzvf(Count count) {
    if (!opts.bank_check || global.bank_count != 2) return;
    const u32 c = bank_conflict_geometry();
    count(c);
    immediate_stall(c, 0x10);
}

// The packet's bank step and clear_accesses_and_commit, one test when the packet recorded no
// access (each bank step compares only a packet with two).
static_assert(offsetof(global_t, bank_reads) == offsetof(global_t, bank_count) + 4);
template <typename Bank> [[gnu::always_inline]] inline void bank_and_clear_step(Bank bank) {
    if (word_pair(global.bank_count)) {
        bank();
        global.bank_count = global.bank_reads = 0;
    }
    commit_step();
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

// Non-zero when a control register is dirty, a saturation staged or an interrupt may be due:
// else, after the ring slot, the unpack, the staging step and the interrupt test would each do
// nothing.
[[gnu::always_inline]] inline u64 write_back_pending() {
    return word_pair(global.ctl_dirty) |
           (global.sat_req | global.intr_holdoff | (global.ifr & global.ier_eff));
}

// The words staging_pending stands for are read only while it is set; found all zero, it is
// cleared (every write that can make one nonzero sets it again).
[[gnu::always_inline]] inline bool write_back_quiet() {
    if (!global.staging_pending) return true;
    if (write_back_pending()) return false;
    if ((word_pair(global.isr_req) | word_pair(global.icr_req)) == 0) global.staging_pending = 0;
    return true;
}
[[gnu::always_inline]] inline bool staging_settled() {
    if (!global.staging_pending) return true;
    if (!staging_quiet()) return false;
    global.staging_pending = 0;
    return true;
}
// stage_ifr_step, which has nothing to move while staging_pending is clear.
[[gnu::always_inline]] inline void stage_ifr_pending_step() {
    if (global.staging_pending) stage_ifr_step();
}

// Non-zero when the boundary has something to step but the controllers (a plug-in, serial
// port or running timer), a signal was caught (both in boundary_devices) or, when the caller
// passes it, a stall flag is set.
[[gnu::always_inline]] inline u32 boundary_pending(u32 stall) { return global.boundary_devices | stall; }

// write_back_quiet and quiet_cycle_end's test as one: after the ring slot, nothing staged,
// dirty or due, nothing for the boundary to step, no caught signal and no stall flag. The
// common case is one test of the boundary's word and staging_pending, side by side.
static_assert(offsetof(global_t, staging_pending) == offsetof(global_t, boundary_devices) + 4);
[[gnu::always_inline]] inline bool quiet_cycle_after_slot(u32 stall) {
    if ((word_pair(global.boundary_devices) | stall) == 0) return true;
    return boundary_pending(stall) == 0 && write_back_quiet();
}

// The write-back's steps after the ring slot, with the interrupt test.
[[gnu::always_inline]] inline void write_back_rest(u32 fp_regs) {
    unpack_ctl_step(fp_regs, 0);
    stage_sat_step();
    interrupt_step();
}

// The write-back of the DZV-A and DZV-F loops with their interrupt test, one test after the
// ring slot when it is quiet.
[[gnu::always_inline]] inline void write_back_interrupt_step(u32 fp_regs) {
    stage_ifr_pending_step();
    apply_wb_slot_step<true>();
    if (!write_back_quiet()) write_back_rest(fp_regs);
}

// n cycles on all three counts: cycle_count and exec_cycles, adjacent, as one pair, and the
// statistics' cycles (left unsettled; with Core, core cycles that cycles_by_stall[0] counts
// too).
template <bool Core = false> [[gnu::always_inline]] inline void count_cycles(count_pair d, u32 n) {
    static_assert(offsetof(global_t, exec_cycles) == offsetof(global_t, cycle_count) + sizeof(double));
    (Core ? global.stats.core_cycles_unsettled : global.stats.cycles_unsettled) += n;
    count_pair v;
    std::memcpy(&v, &global.cycle_count, sizeof v);
    v += d;
    std::memcpy(&global.cycle_count, &v, sizeof v);
}
template <bool Core = false> [[gnu::always_inline]] inline void count_cycles(u32 n) {
    count_cycles<Core>(count_pair{double(n), double(n)}, n);
}

// Nothing for the boundary to step but the controllers, no caught signal and, when the caller
// passes it, no stall flag.
[[gnu::always_inline]] inline bool quiet_boundary_words(u32 stall) { return boundary_pending(stall) == 0; }

// The core cycle's count and the cycle's end, one after the other: when the boundary has
// nothing to step, nothing between them reads a count and the cycle is counted at once (a
// caught signal takes the full end, which reports it after the counts).
[[gnu::always_inline]] inline void core_cycle_end_step(bool umc, const count_pair &one) {
    if (umc || !quiet_boundary_words(0)) {
        global.exec_cycles += 1.0;
        cycle_end_step(umc);
        return;
    }
    count_cycles(one, 1);
}

// The cycle's end when the boundary has nothing to step and no signal waits: only the counts.
// stall_flags is tested with them for the DZV-A loop, whose next cycle would test it.
[[gnu::always_inline]] inline bool quiet_cycle_end(bool umc, u32 stall) {
    if (umc || !quiet_boundary_words(stall)) return false;
    global.cycle_count += 1.0;
    global.stats.cycles_unsettled += 1;
    return true;
}

// NOP cycles in which only counts can move, counted at once (where nop_runs lets the loop) before a NOP cycle
// that runs in full: nothing staged, dirty or due, no entry or staged function landing in their ring slots,
// no stall flag, nothing for the boundary to step and no caught signal (the loop runs no program-fetch step
// either; stall is the stall flags for a loop that reads them). They end before the first cycle whose slot
// holds an entry, at most one before the NOP count runs out. Returns how many; with Core they also count in
// cycles_by_stall[0], as the DZV-A loop's core cycles do. units_used is 0 at a cycle's start, so the
// histogram's first cell takes them.
template <bool P, bool Core = false>
[[gnu::always_inline]] inline u32 quiet_nop_cycles(bool fn_ring, u32 stall) {
    const u32 n = global.nop_left;
    if (n < 2 || !staging_settled() || !quiet_boundary_words(stall)) return 0;
    const u32 s = global.wb_slot + 1;
    u32 k = 0;
    while (k + 1 < n && global.wb_ring_count[(s + k) & (WB_SLOTS - 1)] == 0 &&
           (!fn_ring || global.fn_ring_count[(s + k) & (WB_SLOTS - 1)] == 0))
        ++k;
    if (k == 0) return 0;
    global.nop_left = n - k;
    count_cycles<Core>(k);
    global.stats.unit_mask_histogram[0] += k;
    if (P && global.prof_counting && global.cur_action && global.cur_action->prof)
        global.cur_action->prof->cycles += k;
    global.wb_slot = (s + k - 1) & (WB_SLOTS - 1);
    global.ctl_req = 0;
    return k;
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

// The unit-mask histogram of the fixed-point loops with the cycle's units in a local
// (units_used stays 0 in these loops); the cycle is also charged to the last instruction's profile.
template <bool P> [[gnu::always_inline]] inline void unit_stats_local(u32 units) {
    global.stats.unit_mask_histogram[units & 2047] += 1;
    if (P && global.prof_counting && global.cur_action && global.cur_action->prof)
        global.cur_action->prof->cycles += 1;
}

// Unit conflicts of the local form: the report reads the conflicting units from units_used.
[[gnu::always_inline]] inline void unit_conflict_local(u32 conflict) {
    if (conflict) unit_conflict_step(conflict);
}

template <bool P, int X, bool Lean = false> void loop_dzva() {
    static_assert(!Lean || X == NO_EXTRAS);
    if constexpr (P && !Lean && X == NO_EXTRAS)
        if (lean_profile()) return loop_dzva<true, NO_EXTRAS, true>();
    constexpr bool Full = profile_counts<P, Lean>::Full;
    const bool umc = X != INLINE_FETCH && umc_in_boundary<X>(), icache = has_caches(X) && global.l1p_cache;
    void (*const hook)() = fetch_hook<X>();
    cache_st *const inline_l1p = dzva_fetch::inline_cache(hook);
    if constexpr (X == CACHE_EXTRAS)
        if (inline_l1p && !umc) return loop_dzva<P, INLINE_FETCH>();
    if constexpr (X == INLINE_FETCH) dzva_fetch::start_runs();
    // Quiet NOP cycles are counted at once when no fetch, controller or time-profile step runs.
    const bool quiet_runs = X != INLINE_FETCH && !has_tip_or_tansy(X) && !hook && !umc && nop_runs;
    // Without a fetch step or controllers nothing between the ring slot and the cycle's end
    // reads a count, so a quiet cycle is counted in one step after its slot.
    const bool counts_at_once = X != INLINE_FETCH && !hook && !icache && !umc;
    const bool bank_check = opts.bank_check;
    const decode_index index;
    const count_pair one = one_cycle;
    profile_counts<P, Lean> counts;
    global.units_used = 0;
    for (;;) {
        // A stall cycle counts by its causes and does nothing else.
        while (stall_step()) cycle_end_step(umc);
        for (;;) {
            u32 units = 0;
            if (global.nop_left) {
                if (quiet_runs) counts.cycles(quiet_nop_cycles<Full, true>(false, global.stall_flags));
                nop_step(true, Full);
            } else {
                tip_fetch_event<X>();
                const u32 conflict = execute_packet_profiled(
                    units, [&index] { return current_action(index); },
                    [&counts](action_t *a) { counts.executed(a); });
                unit_conflict_local(conflict);
                bank_and_clear_step([bank_check, &counts] {
                    if (bank_check) bank_step_dzva([&counts](u32 c) { counts.bank_stalls(c); });
                });
                global.stats.execute_packets += 1;
                if (Full) global.branch_seen = 0;
            }
            tip_step<X>();
            counts.cycles(1);
            if (counts_at_once) {
                unit_stats_local<Full>(units);
                stage_ifr_pending_step();
                apply_wb_slot_step<true>();
                if (quiet_cycle_after_slot(global.stall_flags)) {
                    count_cycles<true>(one, 1);
                    continue;
                }
                global.stats.cycles_by_stall[0] += 1;
                global.exec_cycles += 1.0;
                if (!write_back_quiet()) write_back_rest(0);
            } else if constexpr (X == INLINE_FETCH) {
                unit_stats_local<Full>(units);
                stage_ifr_pending_step();
                apply_wb_slot_step<true>();
                // A quiet cycle whose fetch step a replay answers is counted in one step after
                // it: the replay reads the cycle count only, before it moves, and nothing else
                // between the ring slot and the cycle's end reads a count.
                const bool quiet = quiet_cycle_after_slot(global.stall_flags);
                if (quiet && dzva_fetch::replayed_step(inline_l1p)) {
                    count_cycles<true>(one, 1);
                    continue;
                }
                global.exec_cycles += 1.0;
                if (quiet)
                    dzva_fetch::unreplayed_step(inline_l1p);
                else {
                    if (!write_back_quiet()) write_back_rest(0);
                    dzva_fetch::every_cycle_step(inline_l1p);
                }
                global.stats.cycles_by_stall[0] += 1;
            } else {
                global.exec_cycles += 1.0;
                unit_stats_local<Full>(units);
                write_back_interrupt_step(0);
                fetch_step<X>(inline_l1p, hook);
                fetch_needed_step<X>(icache);
                global.stats.cycles_by_stall[0] += 1;
            }
            if (!quiet_cycle_end(umc, global.stall_flags)) break;
        }
        cycle_end_step(umc);
    }
}

// quiet_nop_cycles for the DZV-B loop, at the top of its cycle: the cross-path rows of the
// slots left are cleared, as each cycle's clear_cross_path_row would.
template <bool P> [[gnu::always_inline]] inline u32 quiet_nop_cycles_dzvb() {
    const u32 first = global.wb_slot;
    const u32 k = quiet_nop_cycles<P>(false, 0);
    if (k == 0) return 0;
    for (u32 i = 0; i < k; ++i)
        global.cross_path_table[(first + i) & (WB_SLOTS - 1)][0] =
            global.cross_path_table[(first + i) & (WB_SLOTS - 1)][1] = 0;
    if (P) global.branch_seen = 0;
    return k;
}

template <bool P, int X, bool Lean = false> void loop_dzvb() {
    static_assert(!Lean || X == NO_EXTRAS);
    if constexpr (P && !Lean && X == NO_EXTRAS)
        if (lean_profile()) return loop_dzvb<true, NO_EXTRAS, true>();
    constexpr bool Full = profile_counts<P, Lean>::Full;
    const bool umc = X != INLINE_FETCH && umc_in_boundary<X>(), icache = has_caches(X) && global.l1p_cache;
    void (*const hook)() = fetch_hook<X>();
    // The DZV-B model's step in line: it reads no fetch flag, so the flag is left alone.
    cache_st *const plain_l1p = dzvb_fetch::plain_cache();
    if constexpr (X == CACHE_EXTRAS)
        if (hook == z_dzvb_icache && !umc) return loop_dzvb<P, INLINE_FETCH>();
    if constexpr (X == INLINE_FETCH)
        if (plain_l1p) dzvb_fetch::start_runs();
    const bool quiet_runs = X != INLINE_FETCH && !has_tip_or_tansy(X) && !hook && !umc;
    const bool bank_check = opts.bank_check;
    const decode_index index;
    const count_pair one = one_cycle;
    profile_counts<P, Lean> counts;
    global.units_used = 0;
    for (;;) {
        u32 units = 0;
        if (quiet_runs && global.nop_left > 2 && nop_runs) counts.cycles(quiet_nop_cycles_dzvb<Full>());
        tip_fetch_event<X>();
        if (!nop_step(false)) {
            bool stalled = false;
            const u32 conflict = execute_packet_xpath(&stalled, units, index, counts);
            unit_conflict_local(conflict);
            if (stalled) {
                immediate_stall(1, 0x08);
                if (Full && global.prof_counting && global.cur_action->prof)
                    global.cur_action->prof->cycles += 1;
                counts.cycles(1);
            }
            bank_and_clear_step([bank_check, &counts] {
                if (bank_check) bank_step_dzvb([&counts](u32 c) { counts.bank_stalls(c); });
            });
            global.stats.execute_packets += 1;
        }
        prev_pc_step(Full);
        tip_step<X>();
        core_cycle_end_step(umc, one);
        unit_stats_local<Full>(units);
        counts.cycles(1);
        stage_ifr_pending_step();
        clear_cross_path_row();
        apply_wb_slot_step<true>();
        // The fetch step touches no interrupt word: a quiet write-back stays quiet past it.
        const bool quiet = write_back_quiet();
        if (!quiet) {
            unpack_ctl_step(0, 0);
            stage_sat_step();
        }
        if constexpr (X == INLINE_FETCH) {
            if (plain_l1p)
                dzvb_fetch::run_step_of(plain_l1p);
            else
                dzvb_fetch::step(nullptr);
        } else
            fetch_hook_step(hook);
        if (!quiet) interrupt_step();
        fetch_needed_step<X>(icache);
    }
}

template <bool P, int X, bool Lean = false> void loop_dzvf() {
    static_assert(!Lean || X == NO_EXTRAS);
    if constexpr (P && !Lean && X == NO_EXTRAS)
        if (lean_profile()) return loop_dzvf<true, NO_EXTRAS, true>();
    constexpr bool Full = profile_counts<P, Lean>::Full;
    const bool umc = X != INLINE_FETCH && umc_in_boundary<X>(), icache = has_caches(X) && global.l1p_cache;
    void (*const hook)() = fetch_hook<X>();
    cache_st *const inline_l1p = dzva_fetch::inline_cache(hook);
    if constexpr (X == CACHE_EXTRAS)
        if (inline_l1p && !umc) return loop_dzvf<P, INLINE_FETCH>();
    if constexpr (X == INLINE_FETCH) dzva_fetch::start_runs();
    const bool quiet_runs = X != INLINE_FETCH && !has_tip_or_tansy(X) && !hook && !umc && nop_runs;
    const bool bank_check = opts.bank_check;
    const decode_index index;
    const count_pair one = one_cycle;
    profile_counts<P, Lean> counts;
    global.units_used = 0;
    for (;;) {
        tip_fetch_event<X>();
        u32 units = 0;
        if (global.nop_left) {
            if (quiet_runs) counts.cycles(quiet_nop_cycles<Full>(true, 0));
            nop_step(false);
        } else {
            const u32 conflict = execute_packet_profiled(
                units, [&index] { return current_action(index); },
                [&counts](action_t *a) { counts.executed(a); });
            unit_conflict_local(conflict);
            bank_and_clear_step([bank_check, &counts] {
                if (bank_check) bank_step_dzvf([&counts](u32 c) { counts.bank_stalls(c); });
            });
            global.stats.execute_packets += 1;
        }
        prev_pc_step(Full);
        tip_step<X>();
        if (!has_tip_or_tansy(X) && !umc && quiet_boundary_words(0)) {
            count_cycles(one, 1);
        } else {
            global.exec_cycles += 1.0;
            invalidate_step<X>();
            if (!quiet_cycle_end(umc, 0)) cycle_end_step(umc);
        }
        unit_stats_local<Full>(units);
        counts.cycles(1);
        write_back_interrupt_step(1);
        fetch_step<X>(inline_l1p, hook);
        fn_ring_step([&counts] { counts.refresh(); });
        fetch_needed_step<X>(icache);
    }
}

// The entry points: the start of a run, then the loop built for its profile and options.
template <void (*const L[2][3])()> void start_loop() {
    tip_next = global.time_prof_interval;
    note_staging(); // whatever the start-up left, the first cycles read the words
    bank_records = opts.bank_check;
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
