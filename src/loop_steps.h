// The steps of a cycle that several loops share, as small inline functions; each loop is the
// explicit sequence of its steps (loop.cpp, loop_varzo.cpp).
#pragma once

#include "kestrel_mem.h"
#include "options.h"
#include "semantics.h"
#include "sim_decode.h"
#include "sim_run.h"
#include "tip.h"

#include <cstddef>
#include <cstring>

namespace loopstep {

inline double tip_next = 0.0; // next time-interval boundary
// Whether the fixed-point loops may count quiet NOP cycles at once (tests clear it to compare).
inline bool nop_runs = true;
// Two counts that move together (cycle_count and exec_cycles) as one vector. one_cycle is
// {1, 1}: a loop copies it into a local at its start, which it then reads as one operand
// (a constant pair is built anew in two instructions every time).
using count_pair = double __attribute__((vector_size(2 * sizeof(double))));
extern count_pair one_cycle;

inline bool is_sploop(inst_type_t t) {
    return t == INST_SPLOOP || t == INST_SPLOOPD || t == INST_SPLOOPW || t == INST_C_SPLOOP ||
           t == INST_C_SPLOOPD;
}

// Whether a run can need the profile's counting, and which of the per-cycle extras it can need:
// none, the caches alone, or any of the caches, the time profile and -tansy. Both are fixed for
// a run, and each loop is built for every pair of answers so that a plain run tests for none
// of them and a run with caches does not test for the time profile or -tansy (X: the extras).
// Counting needs a profile record, which the decoder hangs only under -prof and its kin; a run
// that starts counting is also taken to profile.
enum extras : int { NO_EXTRAS = 0, CACHE_EXTRAS = 1, ALL_EXTRAS = 2 };
constexpr bool has_caches(int x) { return x != NO_EXTRAS; }
constexpr bool has_tip_or_tansy(int x) { return x == ALL_EXTRAS; }

inline bool run_profiles() { return global.prof_enabled || global.prof_counting || global.path_prof_depth; }
inline int run_extras() {
    if (global.time_prof_on || global.tansy_on) return ALL_EXTRAS;
    return global.l1p_cache || global.l1d_cache ? CACHE_EXTRAS : NO_EXTRAS;
}

// Runs the loop built for this run's answers; v[profiles][extras].
inline void run_built_loop(void (*const v[2][3])()) { v[run_profiles()][run_extras()](); }

template <int X = ALL_EXTRAS> [[gnu::always_inline]] inline void tip_fetch_event() {
    if (!has_tip_or_tansy(X)) return;
    if (global.time_prof_on && !global.pcache_access) {
        tip_event(global.tip_inst, global.pc & ~31u, 1);
        tip_event(global.tip_cross, global.pc & ~31u, 16);
    }
}

// The decode-store entry of pc, decoded on a miss.
[[gnu::always_inline]] inline action_t *current_action() {
    action_t *a = &global.decode_store[(global.pc >> global.decode_shift) & global.decode_mask];
    global.cur_action = a;
    if (a->addr != global.pc) decode(global.pc, 1);
    return a;
}

// The decode-store index of an address as one mask and one multiply, for a loop to take at
// its start (the shift and the mask are fixed before the first cycle): the entry of pc is
// (pc & (mask << shift)) * (entry size >> shift) bytes in, which is entry
// (pc >> shift) & mask. The shift is 1 or 2, which divides the entry size.
static_assert(sizeof(action_t) % 4 == 0);
struct decode_index {
    u32 mask = global.decode_mask << global.decode_shift;
    u64 scale = sizeof(action_t) >> global.decode_shift;
};
[[gnu::always_inline]] inline action_t *current_action(const decode_index &d) {
    const u32 pc = global.pc;
    action_t *a =
        reinterpret_cast<action_t *>(reinterpret_cast<char *>(global.decode_store) + (pc & d.mask) * d.scale);
    global.cur_action = a;
    if (a->addr != pc) decode(pc, 1);
    return a;
}

// Profile counters of an instruction that ran, with the path step of a path point run
// in the core cycle of the last branch.
template <bool P = true> [[gnu::always_inline]] inline void profile_step(action_t *a) {
    if (!P) return;
    if (!global.prof_counting || !a->prof) return;
    a->prof->executions += 1;
    if (global.path_prof_depth && a->cond_branch && global.last_branch_cycle == global.exec_cycles)
        do_path_profile();
}

// An instruction's units join the packet's; those it shares with an earlier one join the
// conflict mask. A conflict is rare, so it takes a branch of its own and the common case is
// one test (the empty asm keeps the compiler from folding the branch back into the
// instructions it saves, or from keeping the test's result for it).
[[gnu::always_inline]] inline void add_units(u32 unit_bit, u32 &used, u32 &conflict) {
    if (unit_bit & used) [[unlikely]] {
        u32 shared = used;
        asm("" : "+r"(shared));
        conflict |= unit_bit & shared;
    }
    used |= unit_bit;
}

// The execute packet's handlers run, in packet order, without the cross-path test; returns
// the packet's unit-conflict mask. The packet's units join `units`, which is written once at
// the packet's end: nothing reads the units between a cycle's start and its unit statistics
// but the conflict report, so a loop may keep them in a local. `profile` is each
// instruction's profile step, after its handler.
template <typename Lookup, typename Profile>
[[gnu::always_inline]] inline u32 execute_packet_profiled(u32 &units, Lookup lookup, Profile profile) {
    u32 conflict = 0, used = units;
    for (;;) {
        action_t *a = lookup();
        a->sem_func();
        global.stats.instructions += 1;
        global.last_pc = global.pc;
        profile(a);
        add_units(a->unit_bit, used, conflict);
        global.pc += a->size;
        if (!a->p_bit) {
            units = used;
            return conflict;
        }
    }
}
template <bool P, typename Lookup>
[[gnu::always_inline]] inline u32 execute_packet_by(u32 &units, Lookup lookup) {
    return execute_packet_profiled(units, lookup, [](action_t *a) { profile_step<P>(a); });
}
template <bool P> [[gnu::always_inline]] inline u32 execute_packet(u32 &units, const decode_index &d) {
    return execute_packet_by<P>(units, [&d] { return current_action(d); });
}
template <bool P> [[gnu::always_inline]] inline u32 execute_packet(u32 &units) {
    return execute_packet_by<P>(units, [] { return current_action(); });
}
template <bool P> [[gnu::always_inline]] inline u32 execute_packet() {
    return execute_packet<P>(global.units_used);
}

// The cross-path test of one instruction; true when it reads a register the other side
// is writing in this cycle.
[[gnu::always_inline]] inline bool cross_path_test(const action_t *a) {
    const u32 side = a->side & 1;
    if (a->write_mask)
        global.cross_path_table[(global.wb_slot + a->write_latency) & 15][side] |= a->write_mask;
    return a->xpath_mask && (global.cross_path_table[global.wb_slot & 15][side ^ 1] & a->xpath_mask) != 0;
}

// Two instructions of the packet on one functional unit are a unit-conflict error.
[[gnu::always_inline]] inline void unit_conflict_step(u32 conflict) {
    if (conflict && !global.noerror) {
        global.units_used = conflict;
        signal_fu_error();
    }
}

[[gnu::always_inline]] inline u32 bank_hit(u32 shift, u32 mask) {
    const u32 b0 = (global.bank_addr[0] >> shift) & mask, b1 = (global.bank_addr[1] >> shift) & mask;
    return ((global.bank_mask[0] << b0) & (global.bank_mask[1] << b1)) != 0;
}

template <bool P> [[gnu::always_inline]] inline void count_bank_stall(u32 c) {
    if (P && global.prof_counting && global.cur_action && global.cur_action->prof)
        global.cur_action->prof->bank_stalls += c;
}

// The profile of a run whose counting stays on (no start or stop hook can turn it off) and that
// has no path profile, in a lean form (a loop built with Lean): the record a cycle is charged to
// is kept in a local, the last instruction's, taken once after its handler, or a sink that
// nothing reads while there is none. Without a fetch step, nothing between a packet's last
// handler and the next packet decodes an entry or moves cur_action but the steps after which a
// loop refreshes the local (the staged functions, the loop buffer's cycles, the loop-restart
// packet, an interrupt taken), so the local stays what global.cur_action->prof would give. The
// path profile's branch flag, which nothing else reads, is left alone.
inline profile_rec_t prof_sink;

inline bool lean_profile() {
    return global.prof_counting && !global.path_prof_depth && !global.start_prof_hooks.count &&
           !global.stop_prof_hooks.count;
}

// The record the cycles of the current instruction go to, with counting on.
inline profile_rec_t *charged_record() {
    const action_t *a = global.cur_action;
    return a && a->prof ? a->prof : &prof_sink;
}

// The profile's counts of a loop: with Lean through the local record, else as the steps count
// them when P (Full).
template <bool P, bool Lean> struct profile_counts {
    static_assert(!Lean || P);
    static constexpr bool Full = P && !Lean;
    profile_rec_t *rec = Lean ? charged_record() : nullptr;

    // An instruction that ran, after its handler; stall: its cross-path stall (DZV-B).
    [[gnu::always_inline]] void executed(action_t *a, bool stall = false) {
        if constexpr (Lean) {
            profile_rec_t *const p = a->prof;
            if (!p) [[unlikely]] {
                rec = &prof_sink;
                return;
            }
            p->cross_path_stalls += stall;
            p->executions += 1;
            rec = p;
        } else {
            if (Full && global.prof_counting && a->prof) a->prof->cross_path_stalls += stall;
            profile_step<Full>(a);
        }
    }
    // executed, for a loop that tests the stall anyway (a stall is rare): the lean form adds to
    // the stall count only when there is one.
    [[gnu::always_inline]] void executed_tested(action_t *a, bool stall) {
        if constexpr (Lean) {
            profile_rec_t *const p = a->prof;
            if (!p) [[unlikely]] {
                rec = &prof_sink;
                return;
            }
            if (stall) [[unlikely]]
                p->cross_path_stalls += 1;
            p->executions += 1;
            rec = p;
        } else {
            executed(a, stall);
        }
    }
    // Cycles of the last instruction that the full form's steps would charge.
    [[gnu::always_inline]] void cycles(u32 n) {
        if (Lean) rec->cycles += n;
    }
    // Cycles of the current instruction in either form: the full one charges
    // global.cur_action's record while counting.
    [[gnu::always_inline]] void cycle_charge(u32 n) {
        if (Lean)
            rec->cycles += n;
        else if (Full && global.prof_counting && global.cur_action && global.cur_action->prof)
            global.cur_action->prof->cycles += n;
    }
    [[gnu::always_inline]] void bank_stalls(u32 c) {
        if (Lean)
            rec->bank_stalls += c;
        else
            count_bank_stall<Full>(c);
    }
    // After a step that may have moved cur_action.
    [[gnu::always_inline]] void refresh() {
        if (Lean) rec = charged_record();
    }
};

// The memory-bank conflict by the word-bank rule of DZV-B and Varzo: loads of one word never conflict, stores
// in one double word only when their bytes overlap.
[[gnu::always_inline]] inline u32 bank_conflict_words() {
    const u32 a0 = global.bank_addr[0], a1 = global.bank_addr[1];
    u32 c = bank_hit(2, 7);
    if (global.bank_reads == 2 && (a0 >> 2) == (a1 >> 2)) c = 0;
    if (global.bank_reads == 0 && (a0 >> 3) == (a1 >> 3))
        c = ((u64(global.bank_bytes[0]) << (a0 & 7)) & (u64(global.bank_bytes[1]) << (a1 & 7))) != 0;
    return c;
}

// The memory-bank conflict by the configurable geometry of DZV-F and Lumen (a zero mask means 8 half-word
// banks).
[[gnu::always_inline]] inline u32 bank_conflict_geometry() {
    u32 mask = global.bank_index_mask, shift = global.bank_width_log2;
    if (mask == 0) mask = 7, shift = 1;
    return bank_hit(shift, mask);
}

// The packet's recorded accesses are cleared and its queued stores committed; a lone store
// that the plain family takes without its full path is committed in line.
[[gnu::always_inline]] inline void commit_step();
[[gnu::always_inline]] inline void clear_accesses_and_commit() {
    global.bank_count = global.bank_reads = 0;
    commit_step();
}
// clear_accesses_and_commit's commit.
[[gnu::always_inline]] inline void commit_step() {
    if (!global.store_count) return;
    const mem_access_t kind = store_lone_kind;
    if (kind != MA_READ_B && plain_access(global.store_queue[0].data, kind, global.store_queue[0].addr)) {
        global.store_count = 0;
        return;
    }
    commit_store_queue();
}

// A cycle spent on one of the remaining NOP cycles of a multi-cycle NOP; false when none
// remain and the cycle issues a packet. The DZV-A cycle also keeps the previous PC and drops
// the branch flag here; the other loops leave both to prev_pc_step. The branch flag is read
// only by the path profile, so a loop that never runs it (branch_flag false) leaves the flag.
[[gnu::always_inline]] inline bool nop_step(bool keep_prev_pc, bool branch_flag = true) {
    if (!global.nop_left) return false;
    global.nop_left -= 1;
    if (keep_prev_pc) {
        global.prev_pc = global.pc;
        if (branch_flag) global.branch_seen = 0;
    }
    return true;
}

// The previous PC follows pc unless NOP cycles remain; the branch flag is dropped (as in
// nop_step).
[[gnu::always_inline]] inline void prev_pc_step(bool branch_flag = true) {
    if (!global.nop_left) global.prev_pc = global.pc;
    if (branch_flag) global.branch_seen = 0;
}

// At a time-interval boundary the time profile closes its intervals.
template <int X> [[gnu::always_inline]] inline void tip_step() {
    if (!has_tip_or_tansy(X) || !global.time_prof_on || global.cycle_count < tip_next) return;
    if (global.dma_viewer) tip_interval(global.tip_dma);
    tip_interval(global.tip_data);
    tip_interval(global.tip_inst);
    tip_interval(global.tip_cross);
    tip_next += global.time_prof_interval;
}

// The unit-mask histogram counts the cycle's units; the fixed-point loops also charge the cycle to the last
// instruction's profile here.
template <bool P> [[gnu::always_inline]] inline void unit_stats_step(bool profile_cycle) {
    global.stats.unit_mask_histogram[global.units_used & 2047] += 1;
    global.units_used = 0;
    if (P && profile_cycle && global.prof_counting && global.cur_action && global.cur_action->prof)
        global.cur_action->prof->cycles += 1;
}

// With -tansy the decode store is tested for invalidation every cycle.
template <int X = ALL_EXTRAS> [[gnu::always_inline]] inline void invalidate_step() {
    if (has_tip_or_tansy(X) && global.tansy_on) test_invalidate();
}

// The cross-path row of the slot that is about to be left.
[[gnu::always_inline]] inline void clear_cross_path_row() {
    global.cross_path_table[global.wb_slot & 15][0] = global.cross_path_table[global.wb_slot & 15][1] = 0;
}

// Control-register side effects in the order of the Varzo and Lumen cycles: AMR, CSR, TSR, then (Lumen) the
// floating-point configuration registers. A CSR refresh that came only through the ring
// packs CSR from its fields first, as the fixed-point loops' unpack does.
[[gnu::always_inline]] inline void serve_side_effects_late(bool fp_regs) {
    const u32 d = global.ctl_dirty;
    if (d) {
        if (d & 2) write_AMR();
        if (d & 1) {
            if (global.ctl_refresh & 1) read_CSR();
            write_CSR();
        }
        if (d & 0x20) write_TSR();
        if (fp_regs) {
            if (d & 4) write_FADCR();
            if (d & 8) write_FAUCR();
            if (d & 0x10) write_FMCR();
        }
    }
    global.ctl_dirty = 0;
    global.ctl_refresh = 0;
}

// The program-fetch model's cycle hook, fixed for a run (none without a program cache): a loop
// reads it once at its start.
template <int X> inline void (*fetch_hook())() {
    return has_caches(X) && global.l1p_cache ? global.pcache_access : nullptr;
}
[[gnu::always_inline]] inline void fetch_hook_step(void (*hook)()) {
    if (hook) hook();
}

// Once per cycle of every loop: a caught interrupt signal is reported here.
[[gnu::always_inline]] inline void signal_step() {
    if (signal_pending) report_signal();
}

// Two adjacent words of the state as one, for a test that both are zero.
[[gnu::always_inline]] inline u64 word_pair(const u32 &first) {
    u64 v;
    std::memcpy(&v, &first, sizeof v);
    return v;
}
static_assert(offsetof(global_t, isr_req_d) == offsetof(global_t, isr_req) + 4);
static_assert(offsetof(global_t, icr_req_d) == offsetof(global_t, icr_req) + 4);
static_assert(offsetof(global_t, ctl_refresh) == offsetof(global_t, ctl_dirty) + 4);
static_assert(offsetof(global_t, ssr_req_d) == offsetof(global_t, ssr_req) + 4);
static_assert(offsetof(global_t, sat_req) == offsetof(global_t, ssr_req) + 8);
static_assert(offsetof(global_t, exc_req) == offsetof(global_t, ssr_req) + 12);

// The staging steps of the write-back, each one test when it has nothing to move (the full step would
// leave every word as it is).
[[gnu::always_inline]] inline void stage_ifr_step() {
    if (word_pair(global.isr_req) | word_pair(global.icr_req)) stage_ifr();
}

// apply_wb_slot in place: the slot advances, its entries are stored in entry order (a later
// one for a cell wins) and the control-register requests they bring are gathered. `before`
// sees each entry before its store (the Varzo and Lumen loops journal the old values). With
// Wake (the fixed-point loops, which read staging_pending), only a slot marked by
// enter_staging_word can bring a request, so the others just store; its landing sets
// staging_pending. The Varzo and Lumen loops gather requests from every slot.
struct no_entry_hook {
    void operator()(const wb_entry_t &) const {}
};
template <bool Wake = false, typename Hook = no_entry_hook>
[[gnu::always_inline]] inline void apply_wb_slot_step(Hook before = {}) {
    const u32 slot = (global.wb_slot + 1) & (WB_SLOTS - 1);
    global.wb_slot = slot;
    // With Wake only a marked slot can have written ctl_req, and it clears the word.
    if (global.wb_ring_count[slot] == 0) {
        if (!Wake) global.ctl_req = 0;
        return;
    }
    // No entry's cell is a ring count, so the count is read once.
    const wb_entry_t *e = global.wb_ring[slot], *const end = e + global.wb_ring_count[slot];
    if (Wake && !(wb_wake_slots & (1u << slot))) {
        for (; e != end; ++e) {
            before(*e);
            *e->cell = e->value;
        }
        global.wb_ring_count[slot] = 0;
        return;
    }
    if (Wake) wb_wake_slots &= ~(1u << slot);
    u32 requested = 0;
    for (; e != end; ++e) {
        before(*e);
        *e->cell = e->value;
        requested |= global.ctl_req;
    }
    if (requested) take_ctl_requests(requested);
    if (Wake) note_staging();
    global.wb_ring_count[slot] = 0;
    global.ctl_req = 0;
}

[[gnu::always_inline]] inline void unpack_ctl_step(u32 fp_regs, u32 tsr) {
    if (word_pair(global.ctl_dirty)) unpack_ctl_dirty(fp_regs, tsr);
}

[[gnu::always_inline]] inline void stage_sat_step() {
    if (global.sat_req) stage_sat();
}

// Nothing staged, no control register dirty and no interrupt can be due: the words the staging
// steps, the unpack and the interrupt test read, as one test.
[[gnu::always_inline]] inline bool staging_quiet() {
    return (word_pair(global.isr_req) | word_pair(global.icr_req) | word_pair(global.ctl_dirty) |
            (global.sat_req | global.intr_holdoff | (global.ifr & global.ier_eff))) == 0;
}

[[gnu::always_inline]] inline void stage_ssr_step() {
    if (word_pair(global.ssr_req)) stage_ssr();
}

// The interrupt test: without a hold-off or a flagged enabled interrupt nothing is due.
[[gnu::always_inline]] inline bool interrupt_due() {
    return (global.intr_holdoff || (global.ifr & global.ier_eff)) && interrupt_test();
}

// Whether the memory controllers step at the cycle boundary; fixed for a run.
template <int X = ALL_EXTRAS> inline bool umc_in_boundary() {
    return has_caches(X) && (global.l1p_cache || global.l1d_cache) && (global.isa_flags & 0x60) &&
           umc_boundary_step;
}

// The timers' part of the cycle boundary: a timer that steps, at a divided clock's edge.
[[gnu::always_inline]] inline void timers_step() {
    if (!(global.timers[0].step | global.timers[1].step | global.timers[2].step)) return;
    const u32 m = global.timer_divider_mask;
    if ((((static_cast<u32>(global.cycle_count) & m) + 1) & ~m) != 0) timer_boundary(1);
}

// do_cycle_boundary(1) for a loop that knows whether its memory controllers step: with no
// plug-in or serial port, the controller step and then only a timer step in a divider
// period's last cycle with a timer running can do anything.
[[gnu::always_inline]] inline void cycle_boundary_1(bool umc) {
    if (global.efi_in_use || global.sp_active) {
        do_cycle_boundary(1);
        return;
    }
    if (umc) umc_boundary_step();
    timers_step();
}

// The loop-buffer snapshot of the cycle, written in place: the words write_spl_snapshot
// writes.
[[gnu::always_inline]] inline void snapshot_step() {
    static_assert(offsetof(global_t, rilc) == offsetof(global_t, ilc) + 4);
    const reg_t *r = global.regs;
    u32 *w = global.spl_snap[(global.wb_slot + global.spl_lag) & 7];
    // Runs of adjacent words copied as blocks of four: A0-A3 and B0-B3, the fourth word of each
    // overwritten by the next block, then ILC and RILC.
    static_assert(sizeof global.spl_snap[0] >= 16 * sizeof(u32) && sizeof global.regs >= 36 * sizeof(reg_t));
    std::memcpy(w, r, 4 * sizeof(u32));
    std::memcpy(w + 3, r + 32, 4 * sizeof(u32));
    std::memcpy(w + 6, &global.ilc, 2 * sizeof(u32));
    w[8] = global.spl_ifr_hold ? 0 : global.ifr;
    if (global.isa_flags & 0x2000) {
        std::memcpy(w + 9, r + 64, 3 * sizeof(u32));
        std::memcpy(w + 12, r + 96, 3 * sizeof(u32));
    }
}

// The staged functions of the slot, one test when there are none; `after` follows when they ran.
template <typename After> [[gnu::always_inline]] inline void fn_ring_step(After after) {
    if (global.fn_ring_count[global.wb_slot]) {
        run_fn_ring();
        after();
    }
}
[[gnu::always_inline]] inline void fn_ring_step() {
    fn_ring_step([] {});
}

// The cycle's end in the fixed-point loops: the boundary runs (only the controllers' step
// when no plug-in, serial port or timer has work), the cycle is counted and a caught signal
// reported.
[[gnu::always_inline]] inline void cycle_end_step(bool umc) {
    if (global.boundary_devices)
        cycle_boundary_1(umc);
    else if (umc)
        umc_boundary_step();
    global.cycle_count += 1.0;
    global.stats.cycles_unsettled += 1;
    signal_step();
}

// Immediate stall: n cycles spent at once, nothing else advances.
[[gnu::always_inline]] inline void immediate_stall(u32 n, u32 cause) {
    if (!n) return;
    global.stats.cycles_by_stall[cause] += n;
    do_cycle_boundary(n);
    global.cycle_count += n;
    global.stats.cycles_unsettled += n;
}

} // namespace loopstep
