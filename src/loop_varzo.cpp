// The Varzo and Lumen loops, the loop-restart packet, the hold-off test around SPLOOP and the
// pieces of the Varzo cycle that the loop-buffer cycle shares.
#include "kestrel_callbacks.h"
#include "loop_steps.h"
#include "semantics_spl.h"
#include "sim_pred.h"
#include "varzo_mem.h"
#include "varzo_pmc_memo.h"
#include "varzo_pmc_step.h"

#include <type_traits>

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

// Every step that charges the profile takes the loop's counts (profile_counts); the loop
// buffer's steps take the full form, which charges global.cur_action's record.
using full_counts = profile_counts<true, false>;

// used: the cycle's units so far (units_used, or a loop's local copy of it).
template <typename Counts>
[[gnu::always_inline]] inline void issue(action_t *a, bool from_buffer, u32 &conflict, u32 &used,
                                         Counts &&counts) {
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
    counts.executed_tested(a, stall);
    add_units(a->unit_bit, used, conflict);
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
// quiet: the cycle's data side was quiet (umcstep::data_side_quiet) at the ring's step, with no
// plug-in or serial port at work; then its stall test and the controller's step have nothing
// to do but the count the ring's step made. The statistics' count is left unsettled; Core: a
// core cycle, which cycles_by_stall[0] counts too (in the same unsettled word).
template <bool Core = false, typename Counts>
[[gnu::always_inline]] inline void cycle_close(Counts &&counts, bool dcache, bool umc, bool umc_inline,
                                               bool quiet = false) {
    if (quiet) {
        timers_step();
    } else {
        if (dcache) check_dmc_stall();
        // cycle_boundary_1, with the unified controller's own step inline when it is the one in
        // force. That step starts no plug-in or serial port, so the test made before it holds
        // after it. A plug-in may write a register outside the ring, so the snapshots are
        // settled before.
        if (global.efi_in_use || global.sp_active) {
            spl::settle_snapshots();
            do_cycle_boundary(1);
        } else {
            if (umc_inline)
                umcstep::advance();
            else if (umc)
                umc_boundary_step();
            timers_step();
        }
    }
    global.cycle_count += 1.0;
    (Core ? global.stats.core_cycles_unsettled : global.stats.cycles_unsettled) += 1;
    counts.cycle_charge(1);
    signal_step();
}

// bank_check: opts.bank_check, fixed for a run.
template <typename Counts> [[gnu::always_inline]] inline void packet_end(bool bank_check, Counts &&counts) {
    if (global.bank_count == 2 && bank_check) {
        const u32 c = bank_conflict_words();
        counts.bank_stalls(c);
        global.stall_flags |= c << 4;
    }
    clear_accesses_and_commit();
    global.stats.execute_packets += 1;
}

// An interrupt taken at pc in a plain cycle, its move of the IFR word noted for the snapshots
// (cycle: the core cycle of the cycle's write-back).
[[gnu::always_inline]] inline void take_interrupt_noted(double cycle) {
    const u32 before = spl::ifr_word();
    take_interrupt(global.pc, 0);
    if (spl::ifr_word() != before) spl::note_ifr_word(before, cycle);
}

// The Varzo interrupt step, after the core cycle was counted; `taken` follows an interrupt
// taken.
template <typename Taken> [[gnu::always_inline]] inline void interrupt_step(Taken taken) {
    if (!interrupt_due()) return;
    const u32 wait = interrupt_test_for_sploop(global.pc);
    if (wait) {
        global.intr_holdoff = wait;
        note_staging();
    } else {
        take_interrupt_noted(global.exec_cycles - 1.0);
        taken();
    }
}

// The execute packet's handlers run, in packet order, with the cross-path test into
// stall_flags; returns the packet's unit conflicts. The packet's units join `units` (as in
// execute_packet).
template <typename Counts>
[[gnu::always_inline]] inline u32 execute_packet_varzo(u32 &units, const decode_index &index,
                                                       Counts &counts) {
    u32 conflict = 0, used = units;
    for (;;) {
        action_t *a = current_action(index);
        a->sem_func();
        issue(a, false, conflict, used, counts);
        global.pc += a->size;
        if (!a->p_bit) {
            units = used;
            return conflict;
        }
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
template <typename Counts>
[[gnu::always_inline]] inline void bank_step_lumen(bool bank_check, Counts &counts) {
    if (global.bank_count != 2 || !bank_check) return;
    u32 c = bank_conflict_geometry();
    if (const cache_st *d = global.l1d_cache) {
        const u32 a0 = global.bank_addr[0], a1 = global.bank_addr[1];
        for (u32 k = 0; k < d->sram_count && d->sram_ranges; ++k) {
            const sram_range &r = d->sram_ranges[k];
            if (r.lo <= a0 && a0 <= r.hi && !(r.lo <= a1 && a1 <= r.hi)) c = 0;
        }
    }
    counts.bank_stalls(c);
    if (c && (global.efi_in_use || global.sp_active)) spl::settle_snapshots(); // as in cycle_close
    immediate_stall(c, 0x10);
}

// The program-fetch model: the cache pipe runs on in a stall, else a new fetch starts. With
// the memo (a run with caches alone and the standard L1P hook) a step seen before is replayed.
// Only a cycle's ring slot lands a branch's words, and the slot's step takes the landing in
// (as the loop-buffer cycles do before they leave); a stalled cycle runs no slot. So no
// landing waits at a cycle's start.
[[gnu::always_inline]] inline void fetch_step(bool icache, bool memo, const pmcstep::run_consts &k) {
    if (memo)
        pmcmemo::fetch<true>(k);
    else if (icache)
        pmcstep::fetch_cycle(k);
}

[[gnu::always_inline]] inline void advance_step(bool icache, bool memo) {
    if (memo)
        pmcmemo::advance<true>();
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
    note_staging();
    clear_cross_path_row();
    apply_wb_slot_step();
    serve_side_effects_late(fp_regs);
    stage_ssr_step();
    stage_sat_step();
}

// IFR staging with a request staged (the caller tests), its move of the IFR word noted for the
// snapshots. The IFR it moves is among the words staging_pending stands for.
[[gnu::always_inline]] inline void stage_ifr_noted(double cycle) {
    const u32 before = spl::ifr_word();
    stage_ifr();
    note_staging();
    if (spl::ifr_word() != before) spl::note_ifr_word(before, cycle);
}

// The ring slot's stores (apply_wb_slot_step's), each cell and its old value journaled for
// the snapshots. A slot marked by enter_staging_word, or control requests it brought, wakes
// the words staging_pending stands for (ctl_dirty is nonzero after the requests, and before
// them only with staging_pending set, so a slot without either leaves them as they are).
// ctl_req is 0 before the slot (only a slot's stores write it, and a slot that did clears it
// after them), so the requests its stores gather are the values of its entries for ctl_req:
// those are looked for only in a marked slot or one that left ctl_req set (every request is
// entered by enter_staging_word, which marks the slot; the entries are still in the slot).
[[gnu::always_inline]] inline void store_slot_journaled(u32 slot, u32 count) {
    global.wb_slot = slot;
    const wb_entry_t *const ring = global.wb_ring[slot];
    wb_entry_t *const old = spl::journal_old[slot];
    for (u32 k = 0; k < count; ++k) {
        reg_t *const cell = ring[k].cell;
        old[k] = {cell, *cell};
        *cell = ring[k].value;
    }
    global.wb_ring_count[slot] = 0;
    if (((wb_wake_slots >> slot) & 1) | global.ctl_req) [[unlikely]] {
        u32 requested = 0;
        for (u32 k = 0; k < count; ++k)
            if (ring[k].cell == &global.ctl_req) requested |= ring[k].value;
        if (requested) take_ctl_requests(requested);
        global.ctl_req = 0;
        wb_wake_slots &= ~(1u << slot);
        note_staging();
    }
}

// The ring slot of a branch's fetch words alone, with the fetch memo on: the slot's step as
// apply_wb_slot_step takes it, but the words go straight to the memo. The slot makes no
// journal note: none of its words is one that a snapshot holds, and the note an empty slot
// leaves stands for a cycle with no stores.
[[gnu::always_inline]] inline void land_branch_slot(u32 slot) {
    global.wb_slot = slot;
    global.wb_ring_count[slot] = 0;
    if (const u32 requested = global.ctl_req) {
        take_ctl_requests(requested);
        global.ctl_req = 0;
        note_staging();
    }
    pmcmemo::land_branch_words(global.wb_ring[slot][0].value);
}

// write_back_late's first steps but IFR staging, each one test when it has nothing to do: the
// cross-path row and the ring slot. Returns the slot now current. IFR staging comes after the
// slot (tail_quiet): no ring store writes a word it reads or writes. memo: the fetch memo is on;
// a branch's words that the slot lands are taken in at once (only the slot lands them, and
// nothing else writes them), so that the cycle's advance need not look for them. L: the Lumen
// cycle, whose packets make no cross-path test: nothing there writes or reads the rows.
template <bool L> [[gnu::always_inline]] inline u32 write_back_slot(bool memo) {
    if (!L) clear_cross_path_row();
    // Each ring store's cell and old value go into the snapshots' journal. An empty slot
    // leaves its note as it was: that note is of a cycle at least a ring's turn earlier, which
    // the reader takes for a cycle with no stores (as after a run of NOP cycles).
    const u32 slot = (global.wb_slot + 1) & (WB_SLOTS - 1);
    if (const u32 count = global.wb_ring_count[slot]) {
        if (memo && count == 4 && pmcmemo::branch_words(global.wb_ring[slot])) {
            land_branch_slot(slot);
            return slot;
        }
        spl::journal_slot[slot] = {global.exec_cycles, count};
        store_slot_journaled(slot, count);
        if (memo) pmcmemo::take_landing();
    } else {
        // Only a slot's stores write ctl_req, and every slot clears it after them: it is 0.
        global.wb_slot = slot;
    }
    return slot;
}

// And the rest, then a pending exception taken: clear side-effect words need no serving, and
// when the SSR, SAT and exception requests are all clear (one test of the four adjacent
// words) the last three steps are idle.
[[gnu::always_inline]] inline void write_back_rest(bool fp_regs) {
    if (word_pair(global.ctl_dirty)) serve_side_effects_late(fp_regs);
    if (!(word_pair(global.ssr_req) | word_pair(global.sat_req))) return;
    stage_ssr_step();
    stage_sat_step();
    if (global.exc_req) exception_step();
}

// After the ring slot's stores, IFR staging (the IFR requests tested with the words below),
// then whether the rest of the cycle has nothing to do but the
// snapshot, the buffer's state and the counts: no side effect to serve, nothing staged, no
// exception, no interrupt that can be due, no plug-in, serial port or running timer at the
// boundary, no caught host signal (its mark in the boundary's word) and (L: the Lumen cycle)
// no staged function in the slot. A signal is caught asynchronously, so one that comes after
// this test is taken for one that came in the next cycle. T: the snapshots are left to the
// journal too, so that the quiet cycle writes none (where that keeps the loop's words in
// registers: the plain Varzo loop's case). The dirty registers, the hold-off and the due
// interrupts are read only while staging_pending is set (it sits beside the boundary's word);
// found all zero with the IFR requests, it is cleared, as the fixed-point loops clear it.
static_assert(offsetof(global_t, staging_pending) == offsetof(global_t, boundary_devices) + 4);
// lazy: spl::snap_lazy, as the caller knows it (read only with T).
template <bool L, bool T> [[gnu::always_inline]] inline bool tail_quiet(u32 slot, bool lazy = false) {
    const u64 ifr_req = word_pair(global.isr_req) | word_pair(global.icr_req);
    const u32 w = L ? global.fn_ring_count[slot] : 0;
    const u64 rest = word_pair(global.ssr_req) | word_pair(global.sat_req) | w;
    if ((word_pair(global.boundary_devices) | rest | ifr_req) == 0) return !T || lazy;
    if (ifr_req) stage_ifr_noted(global.exec_cycles);
    if (global.staging_pending) {
        if (word_pair(global.ctl_dirty) | global.intr_holdoff | (global.ifr & global.ier_eff)) return false;
        if ((word_pair(global.isr_req) | word_pair(global.icr_req)) == 0) global.staging_pending = 0;
    }
    return (rest | global.boundary_devices) == 0 && (!T || lazy);
}

// A cycle on both counts, the cycle and the core cycle, as one pair (one: {1, 1}, a loop's
// local copy of one_cycle).
[[gnu::always_inline]] inline void count_cycles_pair(const count_pair &one) {
    static_assert(offsetof(global_t, exec_cycles) == offsetof(global_t, cycle_count) + sizeof(double));
    count_pair v;
    std::memcpy(&v, &global.cycle_count, sizeof v);
    v += one;
    std::memcpy(&global.cycle_count, &v, sizeof v);
}

// The rest of a cycle that tail_quiet found quiet, after its snapshot and buffer state: the
// fetch model's advance and cycle_close without its plug-in and timer steps, with the core
// cycle counted. Neither the advance nor the controllers' steps read the core-cycle count (the
// cycle count they may read moves after them), so both counts move at the end as one pair.
template <typename Counts>
[[gnu::always_inline]] inline void quiet_tail(Counts &counts, bool icache, bool memo, bool dcache, bool umc,
                                              bool umc_inline, bool quiet, const count_pair &one) {
    advance_step(icache, memo);
    if (!quiet) {
        if (dcache) check_dmc_stall();
        if (umc_inline)
            umcstep::advance();
        else if (umc)
            umc_boundary_step();
    }
    count_cycles_pair(one);
    global.stats.core_cycles_unsettled += 1;
    counts.cycle_charge(1);
}

// The data ring's step of a cycle that did not stall; S: as choices(), F: what the loop knows
// of pmc_dmc_on. Returns whether the cycle's data side is quiet, which the cycle's close then
// relies on. No plug-in or serial port is at work when the boundary's word is clear (it holds
// both), so the two are read only when it is not.
template <bool S, umcstep::fwd_known F> [[gnu::always_inline]] inline bool data_ring_step(bool dcache) {
    if constexpr (S) {
        const bool devices = global.boundary_devices && (global.efi_in_use | global.sp_active);
        if (!devices && umcstep::data_side_quiet<F>()) {
            umcstep::quiet_ring_step();
            return true;
        }
    }
    if (dcache) advance_dmc_stage();
    return false;
}

// The unit-mask histogram counts the cycle's units. The loops keep the units of their cycles
// in a local (units_used stays 0 meanwhile: only the conflict report reads it, and the loop
// buffer's cycles, which get the local's value).
[[gnu::always_inline]] inline void unit_stats_local(u32 &units) {
    global.stats.unit_mask_histogram[units & 2047] += 1;
    units = 0;
}

// The unit conflicts among the instructions issued since the last check, with those of a packet
// just run.
[[gnu::always_inline]] inline void unit_check(u32 packet = 0) {
    const u32 c = issued_conflict | packet;
    issued_conflict = 0;
    unit_conflict_step(c);
}

} // namespace

bool varzo_nop_runs = true;
bool varzo_lazy_snapshots = true;

void varzo_settle_snapshots() { spl::settle_snapshots(); }

void varzo_issue(action_t *a, bool from_buffer) {
    issue(a, from_buffer, issued_conflict, global.units_used, full_counts{});
}

void varzo_unit_check() { unit_check(); }

bool varzo_stall_step() { return stall_step(); }

void varzo_unit_stats() { unit_stats_step<true>(false); }

void varzo_packet_end() { packet_end(opts.bank_check, full_counts{}); }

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

void varzo_interrupt_step() {
    interrupt_step([] {});
}

void varzo_cycle_close() {
    cycle_close(full_counts{}, global.l1d_cache != nullptr, umc_in_boundary(), false);
}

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

// The loop-buffer snapshot words into w, as snapshot_step writes them; cd: the run keeps the
// C and D files (fixed for a run).
[[gnu::always_inline]] inline void snapshot_words(u32 *w, bool cd) {
    const reg_t *r = global.regs;
    std::memcpy(w, r, 4 * sizeof(u32));
    std::memcpy(w + 3, r + 32, 4 * sizeof(u32));
    std::memcpy(w + 6, &global.ilc, 2 * sizeof(u32));
    w[8] = global.spl_ifr_hold ? 0 : global.ifr;
    if (cd) {
        std::memcpy(w + 9, r + 64, 3 * sizeof(u32));
        std::memcpy(w + 12, r + 96, 3 * sizeof(u32));
    }
}

// A run of NOP cycles taken at once, in a run without caches, time profile or -tansy, when
// nothing can happen in it: no write-back entry or staged function lands in its slots, and no
// staging, side effect, exception, interrupt, timer step, plug-in, serial port or host signal
// is pending, and the loop buffer stays idle. Nothing issues in such cycles, so these stay as
// they are through the run and every cycle of it does the same: the counts move by the run's
// length, the slot advances over rows it clears and every snapshot of the run holds the same
// words (a host signal caught meanwhile is taken for one caught after the run); the Varzo
// cycles' buffer state stays idle (they begin with spl_next_state idle, see loop_varzo). Returns
// false, having done nothing, when the run does not qualify (L: the Lumen cycle, with its
// staged functions and without the loop buffer). Runs are looked for from three NOP cycles
// left on, so that a branch landing in the last of them leaves two to take at once; shorter
// ones cost more in their tests than they save.
constexpr u32 NOP_RUN_MIN = 3;
template <bool L, typename Counts>
[[gnu::always_inline]] inline bool nop_run(u32 lag, bool cd, u32 &units, Counts &counts) {
    const u32 left = global.nop_left;
    if (left < NOP_RUN_MIN || !varzo_nop_runs) return false;
    if (word_pair(global.isr_req) | word_pair(global.icr_req) | word_pair(global.ctl_dirty) |
        word_pair(global.ssr_req) | word_pair(global.sat_req))
        return false;
    if (global.intr_holdoff || (global.ifr & global.ier_eff)) return false;
    if (global.boundary_devices) return false; // a caught signal too (BOUNDARY_SIGNAL)
    const u32 wb = global.wb_slot;
    u32 k = 0;
    while (k < left && k < WB_SLOTS - 1) {
        const u32 slot = (wb + k + 1) & (WB_SLOTS - 1);
        if (global.wb_ring_count[slot] || (L && global.fn_ring_count[slot])) break;
        ++k;
    }
    if (k < NOP_RUN_MIN - 1) return false;
    const double n = k;
    global.staging_pending = 0; // every word it stands for was found zero
    global.nop_left = left - k;
    if (Counts::Full) global.branch_seen = 0;
    global.stats.unit_mask_histogram[units & 2047] += 1;
    global.stats.unit_mask_histogram[0] += k - 1;
    units = 0;
    for (u32 j = 0; j < k && !L; ++j)
        global.cross_path_table[(wb + j) & 15][0] = global.cross_path_table[(wb + j) & 15][1] = 0;
    global.wb_slot = (wb + k) & (WB_SLOTS - 1);
    global.ctl_req = 0;
    global.exec_cycles += n;
    if (!spl::snap_lazy)
        for (u32 j = 1; j <= k && j <= 8; ++j) snapshot_words(global.spl_snap[(wb + j + lag) & 7], cd);
    if (L) global.spl_state = global.spl_next_state;
    global.cycle_count += n;
    global.stats.core_cycles_unsettled += k;
    counts.cycle_charge(k);
    return true;
}

// The plain cycles from the coming one on leave their snapshots to the journal, unless a
// plug-in or serial port is at work (or a test keeps every snapshot written).
inline void lazy_snapshots() {
    if (varzo_lazy_snapshots && !global.efi_in_use && !global.sp_active) spl::start_lazy_snapshots();
}

// Nothing reads prev_pc, branch_history or the previous-branch copies (prev_branch_taken,
// prev_branch_target), so the Varzo and Lumen loops do not keep them; the branch flag is read
// only by the path profile, so a loop that cannot profile (P false), or that profiles in the
// lean form, leaves it as it is.

// S: as choices(), taken only in a run that forwards no fetches (Varzo's own). Lean: the lean
// profile form (profile_counts), for a run without extras.
template <bool P, int X, bool S = false, bool Lean = false> void loop_varzo() {
    static_assert(!Lean || (X == NO_EXTRAS && !S));
    if constexpr (P && !Lean && X == NO_EXTRAS)
        if (lean_profile()) return loop_varzo<true, NO_EXTRAS, false, true>();
    constexpr bool Full = profile_counts<P, Lean>::Full;
    // Plain locals, whose values the compiler keeps as they are through the calls (the
    // fetch consts are passed by address).
    const loop_choice ch = choices<X, S>();
    const bool icache = ch.icache, dcache = ch.dcache, umc = ch.umc, umc_inline = ch.umc_inline,
               memo = ch.memo;
    const pmcstep::run_consts fetch_consts = ch.fetch_consts;
    if constexpr (X == CACHE_EXTRAS && !S) {
        if (memo && dcache && umc && umc_inline && !global.pmc_dmc_on) return loop_varzo<P, X, true>();
    }
    const u32 lag = global.spl_lag;
    const bool cd = global.isa_flags & 0x2000;
    const bool bank_check = opts.bank_check;
    const decode_index index;
    const count_pair one = one_cycle;
    lazy_snapshots();
    profile_counts<P, Lean> counts;
    u32 units = global.units_used;
    global.units_used = 0;
    for (;;) {
        // spl_state, which only the buffer cycles and this loop's cycle ends set.
        if (!(global.spl_state & 1)) {
            spl::settle_snapshots();
            global.units_used = units;
            if (spl_buffer_cycle()) {
                pmcmemo::enable(false);
                return;
            }
            units = global.units_used;
            global.units_used = 0;
            note_staging(); // the buffer's own write-back may have moved any of the words
            if (global.spl_state & 1) {
                spl_leave_buffer();
                lazy_snapshots();
                if (memo) pmcmemo::take_landing(); // the buffer cycles' slots may have landed some
            }
            counts.refresh(); // the buffer's cycles and an interrupt taken move cur_action
            continue;
        }
        // The plain cycles. Each begins with spl_next_state equal to spl_state, idle (the buffer
        // cycles leave the two equal, and so does each plain cycle's end). In a plain cycle
        // only a loop start's handler moves spl_next_state, and it also raises the hold-off
        // and notes the staging words: that cycle's end is never quiet. So a quiet end leaves
        // both words as they are, and only the other ends test the state again. They return
        // when the coming cycle is not a plain one. Lazy: spl::snap_lazy (T: the loop's quiet
        // ends read it), which only a loop start's handler and the boundary with a plug-in or
        // serial port (cycle_close) clear here, in a cycle whose end is not quiet: such ends
        // return when they find it cleared, for the loop to go on in the other copy. Restart:
        // the loop-restart test is made (tsr_sploop and int_return both set); without it the
        // copy leaves the test out. Here int_return is set only by a slot that brings a control
        // request (the returns from interrupt), and tsr_sploop only by a TSR side effect or
        // the boundary with a plug-in (cycle_close), so the test can turn true only in a cycle
        // whose end is not quiet or a stall: those ends return when they find it so.
        const auto plain_cycles = [&](auto lazy_snapshots_on, auto restart_test)
            __attribute__((always_inline)) {
            constexpr bool lazy = decltype(lazy_snapshots_on)::value;
            constexpr bool restart = decltype(restart_test)::value;
            for (;;) {
                fetch_step(icache, memo, fetch_consts);
                // A stall or a NOP cycle, one test for both.
                if (global.stall_flags | global.nop_left) {
                    if (stall_step()) {
                        cycle_close(counts, dcache, umc, umc_inline);
                        if (!S && lazy && !spl::snap_lazy) return;
                        if (!restart && global.tsr_sploop && global.int_return) return;
                        continue;
                    }
                    if constexpr (X == NO_EXTRAS) {
                        if (nop_run<false>(lag, cd, units, counts)) continue;
                    }
                    global.nop_left -= 1;
                } else {
                    global.target_fetch = 0;
                    tip_fetch_event<X>();
                    u32 conflict = 0;
                    if (restart && global.tsr_sploop && global.int_return) {
                        restart_packet<P>();
                        counts.refresh();
                    } else
                        conflict = execute_packet_varzo(units, index, counts);
                    // The loop-buffer cycles end with their own check, so no conflicts of
                    // theirs are left here.
                    unit_conflict_step(conflict);
                    packet_end(bank_check, counts);
                }
                // The rest of the cycle, in one copy for each answer of the data ring's step
                // (so that the answer is not kept and tested again); false when the loop must
                // leave these cycles. GCC inlines a lambda only by this spelling.
                const auto rest = [&units, &one, &counts, icache, dcache, umc, umc_inline, memo, lag,
                                   cd ](auto quiet_data) __attribute__((always_inline)) {
                    constexpr bool quiet = decltype(quiet_data)::value;
                    if (Full) global.branch_seen = 0; // prev_pc, unread, is not kept (see the loops' start)
                    tip_step<X>();
                    invalidate_step<X>();
                    unit_stats_local(units);
                    if (tail_quiet<false, !S>(write_back_slot<false>(memo), lazy)) {
                        if (S && !spl::snap_lazy)
                            snapshot_words(global.spl_snap[(global.wb_slot + lag) & 7], cd);
                        quiet_tail(counts, icache, memo, dcache, umc, umc_inline, quiet, one);
                        return true;
                    }
                    write_back_rest(false);
                    global.exec_cycles += 1.0;
                    interrupt_step([&counts] { counts.refresh(); });
                    if (!spl::snap_lazy) snapshot_words(global.spl_snap[(global.wb_slot + lag) & 7], cd);
                    if (global.target_fetch) global.spl_next_state = 1;
                    const u32 state = global.spl_state = global.spl_next_state;
                    advance_step(icache, memo);
                    cycle_close<true>(counts, dcache, umc, umc_inline, quiet);
                    return (state & 1) != 0 && (S || !lazy || spl::snap_lazy) &&
                           (restart || !(global.tsr_sploop && global.int_return));
                };
                const bool go_on = data_ring_step<S, umcstep::FWD_OFF>(dcache) ? rest(std::true_type{})
                                                                               : rest(std::false_type{});
                if (!go_on) return;
            }
        };
        if (!S && !spl::snap_lazy)
            plain_cycles(std::false_type{}, std::true_type{});
        else if (global.tsr_sploop && global.int_return)
            plain_cycles(std::true_type{}, std::true_type{});
        else
            plain_cycles(std::true_type{}, std::false_type{});
    }
}

// S: as choices(), taken only in a run that forwards fetches (Lumen's own). Each copy is a
// function of its own (the run's choice of S calls it), as the loops' table has them. Lean: as
// in loop_varzo.
template <bool P, int X, bool S = false, bool Lean = false> [[gnu::noinline]] void loop_lumen() {
    static_assert(!Lean || (X == NO_EXTRAS && !S));
    if constexpr (P && !Lean && X == NO_EXTRAS)
        if (lean_profile()) return loop_lumen<true, NO_EXTRAS, false, true>();
    constexpr bool Full = profile_counts<P, Lean>::Full;
    const loop_choice ch = choices<X, S>(); // as plain locals, as in loop_varzo
    const bool icache = ch.icache, dcache = ch.dcache, umc = ch.umc, umc_inline = ch.umc_inline,
               memo = ch.memo;
    const pmcstep::run_consts fetch_consts = ch.fetch_consts;
    if constexpr (X == CACHE_EXTRAS && !S) {
        if (memo && dcache && umc && umc_inline && global.pmc_dmc_on) return loop_lumen<P, X, true>();
    }
    const u32 lag = global.spl_lag;
    const bool cd = global.isa_flags & 0x2000;
    const bool bank_check = opts.bank_check;
    const decode_index index;
    const count_pair one = one_cycle;
    lazy_snapshots();
    profile_counts<P, Lean> counts;
    u32 units = global.units_used;
    global.units_used = 0;
    for (;;) {
        fetch_step(icache, memo, fetch_consts);
        // A stall or a NOP cycle, one test for both.
        if (global.stall_flags | global.nop_left) {
            if (stall_step()) {
                cycle_close(counts, dcache, umc, umc_inline);
                continue;
            }
            if constexpr (X == NO_EXTRAS) {
                if (nop_run<true>(lag, cd, units, counts)) continue;
            }
            global.nop_left -= 1;
        } else {
            global.target_fetch = 0;
            tip_fetch_event<X>();
            const u32 conflict = execute_packet_profiled(
                units, [&index] { return current_action(index); },
                [&counts](action_t *a) { counts.executed(a); });
            unit_conflict_step(conflict);
            bank_step_lumen(bank_check, counts);
            clear_accesses_and_commit();
            global.stats.execute_packets += 1;
        }
        const bool quiet = data_ring_step<S, umcstep::FWD_ON>(dcache);
        if (Full) global.branch_seen = 0; // prev_pc, unread, is not kept (see the loops' start)
        tip_step<X>();
        invalidate_step<X>();
        unit_stats_local(units);
        const u32 slot = write_back_slot<true>(memo);
        if (tail_quiet<true, false>(slot)) {
            if (!spl::snap_lazy) snapshot_words(global.spl_snap[(global.wb_slot + lag) & 7], cd);
            global.spl_state = global.spl_next_state;
            quiet_tail(counts, icache, memo, dcache, umc, umc_inline, quiet, one);
            continue;
        }
        write_back_rest(true);
        if (interrupt_due()) {
            take_interrupt_noted(global.exec_cycles);
            counts.refresh();
        }
        if (global.fn_ring_count[slot]) { // fn_ring_step
            run_fn_ring();
            counts.refresh();
        }
        if (!spl::snap_lazy) snapshot_words(global.spl_snap[(global.wb_slot + lag) & 7], cd);
        global.spl_state = global.spl_next_state;
        global.exec_cycles += 1.0;
        advance_step(icache, memo);
        cycle_close<true>(counts, dcache, umc, umc_inline, quiet);
    }
}

template <void (*const L[2][3])()> void start_loop() {
    tip_next = global.time_prof_interval;
    note_staging(); // whatever the start-up left, the first cycles read the words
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
