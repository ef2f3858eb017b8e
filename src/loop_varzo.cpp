// The Varzo and Lumen loops, the loop-restart packet, the hold-off test around SPLOOP and the
// pieces of the Varzo cycle that the loop-buffer cycle shares.
#include "kestrel_callbacks.h"
#include "loop_steps.h"
#include "sim_pred.h"
#include "varzo_mem.h"
#include "varzo_pmc_memo.h"
#include "varzo_pmc_step.h"

using namespace loopstep;

// The ring's idle step is a handful of words: inlined into the loops rather than called.
[[gnu::always_inline]] inline void advance_dmc_stage();

namespace {

u32 issued_conflict = 0; // unit conflicts among the instructions issued since the last check
u32 stall_streak = 0;    // consecutive stall cycles
u32 stall_seen = 0;      // stall causes met in that streak
// The core-cycle count of the streak's cycles: every cycle that does not stall advances the
// count, so a stall at another count starts a new streak (no test in the cycles that run).
double streak_core_cycle = -1.0;

// A run whose stall never ends would otherwise hang without a word.
constexpr u32 STALL_LIMIT = 10000000;

void count_stall_streak(u32 flags) {
    if (global.exec_cycles != streak_core_cycle) {
        stall_streak = stall_seen = 0;
        streak_core_cycle = global.exec_cycles;
    }
    stall_seen |= flags;
    if (++stall_streak < STALL_LIMIT) return;
    char text[96];
    std::snprintf(text, sizeof text, "stalled for %u consecutive cycles (stall flags %02x)", STALL_LIMIT,
                  stall_seen & 0xFF);
    sim_runtime_error(text, global.pc);
}

template <bool P = true>
[[gnu::always_inline]] inline void issue(action_t *a, bool from_buffer, u32 &conflict) {
    global.stats.instructions += 1;
    if (from_buffer) global.stats.loop_buffer_instructions += 1;
    global.last_pc = global.pc;
    const bool stall = cross_path_test(a);
    if (stall) {
        if (from_buffer)
            global.ierr |= 0x80;
        else
            global.stall_flags |= 0x08;
    }
    if (P && global.prof_counting && a->prof) a->prof->cross_path_stalls += stall;
    profile_step<P>(a);
    conflict |= a->unit_bit & global.units_used;
    global.units_used |= a->unit_bit;
}

[[gnu::always_inline]] inline bool stall_step() {
    if (!global.stall_flags) return false;
    count_stall_streak(global.stall_flags);
    global.stats.cycles_by_stall[global.stall_flags & 0xFF] += 1;
    global.stats.stall_cycles += 1;
    global.stall_flags = 0;
    return true;
}

// The cycle's end in the Varzo and Lumen loops, for a loop that knows its caches: the data
// cache's stall test, the boundary, the counts and the cycle charged to the profile.
template <bool P = true>
[[gnu::always_inline]] inline void cycle_close(bool dcache, bool umc, bool umc_inline) {
    if (dcache) check_dmc_stall();
    // cycle_boundary_1, with the unified controller's own step inline when it is the one in force.
    // That step starts no plug-in or serial port, so the test made before it holds after it.
    if (umc_inline && !(global.efi_in_use || global.sp_active)) {
        umcstep::advance();
        timers_step();
    } else {
        cycle_boundary_1(umc);
    }
    global.cycle_count += 1.0;
    global.stats.cycles += 1.0;
    if (P && global.prof_counting && global.cur_action && global.cur_action->prof)
        global.cur_action->prof->cycles += 1;
    signal_step();
}

template <bool P = true> [[gnu::always_inline]] inline void packet_end() {
    if (opts.bank_check && global.bank_count == 2) {
        const u32 c = bank_conflict_words();
        count_bank_stall<P>(c);
        global.stall_flags |= c << 4;
    }
    clear_accesses_and_commit();
    global.stats.execute_packets += 1;
}

[[gnu::always_inline]] inline void interrupt_step() {
    if (!interrupt_due()) return;
    const u32 wait = interrupt_test_for_sploop(global.pc);
    if (wait)
        global.intr_holdoff = wait;
    else
        take_interrupt(global.pc, 0);
}

// The execute packet's handlers run, in packet order, with the cross-path test into
// stall_flags; returns the packet's unit conflicts.
template <bool P> [[gnu::always_inline]] inline u32 execute_packet_varzo() {
    u32 conflict = 0;
    for (;;) {
        action_t *a = current_action();
        a->sem_func();
        issue<P>(a, false, conflict);
        global.pc += a->size;
        if (!a->p_bit) return conflict;
    }
}

// The loop-restart packet: of the packet at the return address of an interrupt that hit a
// loop-buffer loop only the SPLOOP-type instruction runs; the rest is stepped over.
template <bool P> void restart_packet() {
    global.int_return = 0;
    bool ran = false;
    for (;;) {
        action_t *a = current_action();
        if (!ran) {
            if (is_sploop(a->inst_type)) {
                a->sem_func();
                ran = true;
            }
            global.stats.instructions += 1;
            global.last_pc = global.pc;
            profile_step<P>(a);
        }
        global.pc += a->size;
        if (!a->p_bit) return;
    }
}

// The memory-bank conflict by the Lumen rule: the geometry rule, except that a first access inside an on-chip
// range of the data cache and a second outside it never conflict.
template <bool P> [[gnu::always_inline]] inline void bank_step_lumen() {
    if (!opts.bank_check || global.bank_count != 2) return;
    u32 c = bank_conflict_geometry();
    if (const cache_st *d = global.l1d_cache) {
        const u32 a0 = global.bank_addr[0], a1 = global.bank_addr[1];
        for (u32 k = 0; k < d->sram_count && d->sram_ranges; ++k) {
            const sram_range &r = d->sram_ranges[k];
            if (r.lo <= a0 && a0 <= r.hi && !(r.lo <= a1 && a1 <= r.hi)) c = 0;
        }
    }
    count_bank_stall<P>(c);
    immediate_stall(c, 0x10);
}

// The program-fetch model: the cache pipe runs on in a stall, else a new fetch starts. With
// the memo (a run with caches alone and the standard L1P hook) a step seen before is replayed.
[[gnu::always_inline]] inline void fetch_step(bool icache, bool memo, const pmcstep::run_consts &k) {
    if (memo)
        pmcmemo::fetch(k);
    else if (icache)
        pmcstep::fetch_cycle(k);
}

[[gnu::always_inline]] inline void advance_step(bool icache, bool memo) {
    if (memo)
        pmcmemo::advance();
    else if (icache)
        pmcstep::advance_pipe();
}

// Whether a loop's fetch steps go through the memo: only with caches and no time profile or
// -tansy, with the standard L1P hook.
template <int X> bool fetch_memo(bool icache, const pmcstep::run_consts &k) {
    if constexpr (X != CACHE_EXTRAS) {
        return false; // every loop starts with the memo off
    } else {
        const bool on = icache && k.plain_hook;
        pmcmemo::enable(on);
        return on;
    }
}

// The write-back of the Varzo and Lumen cycles: IFR staging, the cross-path row, the ring
// slot, control-register side effects, SSR and SAT.
[[gnu::always_inline]] inline void write_back_late(bool fp_regs) {
    stage_ifr_step();
    clear_cross_path_row();
    apply_wb_slot_step();
    serve_side_effects_late(fp_regs);
    stage_ssr_step();
    stage_sat_step();
}

// write_back_late and then a pending exception taken; when the SSR, SAT and exception requests
// are all clear after the side effects (one test of the four adjacent words) the last three
// steps have nothing to do.
[[gnu::always_inline]] inline void write_back_and_exception(bool fp_regs) {
    stage_ifr_step();
    clear_cross_path_row();
    apply_wb_slot_step();
    serve_side_effects_late(fp_regs);
    if (!(word_pair(global.ssr_req) | word_pair(global.sat_req))) return;
    stage_ssr_step();
    stage_sat_step();
    if (global.exc_req) exception_step();
}

// The branch history and the previous-branch copies.
[[gnu::always_inline]] inline void branch_history_step() {
    global.branch_history <<= 1;
    global.prev_branch_taken = global.branch_seen;
    global.prev_branch_target = global.branch_target;
    global.branch_seen = 0;
}

// The unit conflicts among the instructions issued since the last check, with those of a packet
// just run.
[[gnu::always_inline]] inline void unit_check(u32 packet = 0) {
    const u32 c = issued_conflict | packet;
    issued_conflict = 0;
    unit_conflict_step(c);
}

} // namespace

void varzo_issue(action_t *a, bool from_buffer) { issue(a, from_buffer, issued_conflict); }

void varzo_unit_check() { unit_check(); }

bool varzo_stall_step() { return stall_step(); }

void varzo_unit_stats() { unit_stats_step<true>(false); }

void varzo_packet_end() { packet_end(); }

void varzo_write_back(bool buffer_order) {
    if (!buffer_order) {
        write_back_late(false);
        return;
    }
    stage_ifr();
    clear_cross_path_row();
    apply_wb_slot();
    unpack_ctl_dirty(0, 1); // CSR, AMR, TSR
    stage_ssr();
    stage_sat();
}

void varzo_interrupt_step() { interrupt_step(); }

void varzo_cycle_close() { cycle_close(global.l1d_cache != nullptr, umc_in_boundary(), false); }

u32 interrupt_test_for_sploop(u32 address) {
    u32 n = global.nop_left;
    if (n >= 2) return 0;
    const u32 saved_pc = global.pc;
    action_t *const saved_action = global.cur_action;
    global.pc = address;
    u32 result = 0;
    // Walks at most the two cycles ahead; a packet is cut after 64 instructions so that code
    // whose p-bits never end cannot hold the walk.
    while (n < 2) {
        for (u32 k = 0; k < 64; ++k) {
            action_t *a = &global.decode_store[(global.pc >> global.decode_shift) & global.decode_mask];
            global.cur_action = a;
            if (a->addr != global.pc) decode(global.pc, 0);
            global.pc += a->size ? a->size : 4;
            if (is_sploop(a->inst_type)) result = n + 1;
            n += a->nop_cycles;
            if (!a->p_bit) break;
        }
        n += 1;
    }
    global.pc = saved_pc;
    global.cur_action = saved_action;
    return result;
}

namespace {

// What a loop's run uses, fixed for the run. S: the usual run with caches (both L1s, the memo
// and the unified controller's own step), its choices fixed at compile time.
struct loop_choice {
    bool icache, dcache, umc, umc_inline, memo;
    pmcstep::run_consts fetch_consts;
};
template <int X, bool S> [[gnu::always_inline]] inline loop_choice choices() {
    const bool icache = S || (has_caches(X) && global.l1p_cache);
    const bool dcache = S || (has_caches(X) && global.l1d_cache);
    const bool umc = S || umc_in_boundary<X>();
    const pmcstep::run_consts fetch_consts = pmcstep::consts();
    const bool umc_inline = S || (umc && umc_boundary_step == advance_umc);
    const bool memo = fetch_memo<X>(icache, fetch_consts) || S;
    return {icache, dcache, umc, umc_inline, memo, fetch_consts};
}

// S: as choices().
template <bool P, int X, bool S = false> void loop_varzo() {
    const auto [icache, dcache, umc, umc_inline, memo, fetch_consts] = choices<X, S>();
    if constexpr (X == CACHE_EXTRAS && !S) {
        if (memo && dcache && umc && umc_inline) return loop_varzo<P, X, true>();
    }
    for (;;) {
        if (!(global.spl_state & 1)) {
            if (spl_buffer_cycle()) {
                pmcmemo::enable(false);
                return;
            }
            if (global.spl_state & 1) spl_leave_buffer();
            continue;
        }
        fetch_step(icache, memo, fetch_consts);
        if (!stall_step()) {
            if (!nop_step(false)) {
                global.target_fetch = 0;
                tip_fetch_event<X>();
                u32 conflict = 0;
                if (global.tsr_sploop && global.int_return)
                    restart_packet<P>();
                else
                    conflict = execute_packet_varzo<P>();
                unit_check(conflict);
                packet_end<P>();
            }
            if (dcache) advance_dmc_stage();
            prev_pc_step();
            tip_step<X>();
            invalidate_step<X>();
            unit_stats_step<P>(false);
            write_back_and_exception(false);
            global.exec_cycles += 1.0;
            interrupt_step();
            snapshot_step();
            if (global.target_fetch) global.spl_next_state = 1;
            global.spl_state = global.spl_next_state;
            branch_history_step();
            global.stats.cycles_by_stall[0] += 1;
            advance_step(icache, memo);
        }
        cycle_close<P>(dcache, umc, umc_inline);
    }
}

// S: as choices().
template <bool P, int X, bool S = false> void loop_lumen() {
    const auto [icache, dcache, umc, umc_inline, memo, fetch_consts] = choices<X, S>();
    if constexpr (X == CACHE_EXTRAS && !S) {
        if (memo && dcache && umc && umc_inline) return loop_lumen<P, X, true>();
    }
    for (;;) {
        fetch_step(icache, memo, fetch_consts);
        if (!stall_step()) {
            if (!nop_step(false)) {
                global.target_fetch = 0;
                tip_fetch_event<X>();
                const u32 conflict = execute_packet<P>();
                unit_conflict_step(conflict);
                bank_step_lumen<P>();
                clear_accesses_and_commit();
                global.stats.execute_packets += 1;
            }
            if (dcache) advance_dmc_stage();
            prev_pc_step();
            tip_step<X>();
            invalidate_step<X>();
            unit_stats_step<P>(false);
            write_back_and_exception(true);
            if (interrupt_due()) take_interrupt(global.pc, 0);
            fn_ring_step();
            snapshot_step();
            global.spl_state = global.spl_next_state;
            global.exec_cycles += 1.0;
            branch_history_step();
            global.stats.cycles_by_stall[0] += 1;
            advance_step(icache, memo);
        }
        cycle_close<P>(dcache, umc, umc_inline);
    }
}

template <void (*const L[2][3])()> void start_loop() {
    tip_next = global.time_prof_interval;
    global.pf_fetch_needed = 1;
    run_built_loop(L);
}

constexpr void (*const varzo_loops[2][3])() = {
    {loop_varzo<false, NO_EXTRAS>, loop_varzo<false, CACHE_EXTRAS>, loop_varzo<false, ALL_EXTRAS>},
    {loop_varzo<true, NO_EXTRAS>, loop_varzo<true, CACHE_EXTRAS>, loop_varzo<true, ALL_EXTRAS>}};
constexpr void (*const lumen_loops[2][3])() = {
    {loop_lumen<false, NO_EXTRAS>, loop_lumen<false, CACHE_EXTRAS>, loop_lumen<false, ALL_EXTRAS>},
    {loop_lumen<true, NO_EXTRAS>, loop_lumen<true, CACHE_EXTRAS>, loop_lumen<true, ALL_EXTRAS>}};

} // namespace

void target_loop_varzo(int, int) { start_loop<varzo_loops>(); }
void target_loop_lumen(int, int) { start_loop<lumen_loops>(); }
