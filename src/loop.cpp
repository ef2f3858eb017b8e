// The simulation loops: the steps of a cycle as small functions, and each loop as the explicit
// sequence of its steps.
#include "options.h"
#include "sim_run.h"
#include "tip.h"

namespace {

double tip_next = 0.0; // next time-interval boundary

// S2: a stall cycle counts by its causes and does nothing else.
bool stall_step() {
    if (!global.stall_flags) return false;
    global.stats.cycles_by_stall[global.stall_flags & 0xFF] += 1;
    global.stall_flags = 0;
    return true;
}

// S3 (DZV-A form): a NOP cycle keeps the previous PC and drops the branch flag.
bool nop_step_dzva() {
    if (!global.nop_left) return false;
    global.nop_left -= 1;
    global.prev_pc = global.pc;
    global.branch_seen = 0;
    return true;
}

void tip_fetch_event() {
    if (global.time_prof_on && !global.pcache_access) {
        tip_event(global.tip_inst, global.pc & ~31u, 1);
        tip_event(global.tip_cross, global.pc & ~31u, 16);
    }
}

// S4.1: the decode-store entry of pc, decoded on a miss.
inline action_t *current_action() {
    action_t *a = &global.decode_store[(global.pc >> global.decode_shift) & global.decode_mask];
    global.cur_action = a;
    if (a->addr != global.pc) decode(global.pc, 1);
    return a;
}

// S4 without the cross-path test; returns the packet's unit-conflict mask.
u32 execute_packet() {
    u32 conflict = 0;
    const bool profiling = global.prof_counting != 0;
    for (;;) {
        action_t *a = current_action();
        a->sem_func();
        global.stats.instructions += 1;
        global.last_pc = global.pc;
        if (profiling && a->prof) a->prof->executions += 1;
        conflict |= a->unit_bit & global.units_used;
        global.units_used |= a->unit_bit;
        global.pc += a->size;
        if (!a->p_bit) return conflict;
    }
}

// S4 of the fast loop: no profile, count or unit check.
void execute_packet_fast() {
    for (;;) {
        action_t *a = current_action();
        a->sem_func();
        global.pc += a->size;
        if (!a->p_bit) return;
    }
}

// S5.1
void unit_conflict_step(u32 conflict) {
    if (conflict && !global.noerror) {
        global.units_used = conflict;
        signal_fu_error();
    }
}

// S5.3 with the DZV-A bank rule: the stall comes in the next cycle. Only a packet with two
// recorded accesses is compared.
void bank_step_dzva() {
    if (!opts.bank_check || global.bank_count != 2) return;
    const u32 b0 = (global.bank_addr[0] >> 1) & 3, b1 = (global.bank_addr[1] >> 1) & 3;
    const u32 c = ((global.bank_mask[0] << b0) & (global.bank_mask[1] << b1)) != 0;
    if (global.prof_counting && global.cur_action->prof) global.cur_action->prof->bank_stalls += c;
    global.stall_flags |= c << 4;
}

// S5.4 and S5.5
void clear_accesses_and_commit() {
    global.bank_count = global.bank_reads = 0;
    commit_store_queue();
}

// S7
void tip_step() {
    if (!global.time_prof_on || global.cycle_count < tip_next) return;
    if (global.dma_viewer) tip_interval(global.tip_dma);
    tip_interval(global.tip_data);
    tip_interval(global.tip_inst);
    tip_interval(global.tip_cross);
    tip_next += global.time_prof_interval;
}

// S9
void unit_stats_step() {
    global.stats.unit_mask_histogram[global.units_used & 2047] += 1;
    global.units_used = 0;
    if (global.prof_counting && global.cur_action && global.cur_action->prof)
        global.cur_action->prof->cycles += 1;
}

// S11 of the fixed-point sets: IFR staging, the ring slot, CSR/AMR side effects, SAT.
void write_back_step() {
    stage_ifr();
    apply_wb_slot();
    unpack_ctl_dirty(0, 0);
    stage_sat();
}

// S13, inline form
void interrupt_step() {
    if (interrupt_test()) take_interrupt(global.pc, 0);
}

// S14: program-fetch cycle hook.
void fetch_hook_step() {
    if (global.l1p_cache && global.pcache_access) global.pcache_access();
}

// S15
void cycle_end_step() {
    do_cycle_boundary(1);
    global.cycle_count += 1.0;
    global.stats.cycles += 1.0;
}

// Immediate stall: n cycles spent at once, nothing else advances.
void immediate_stall(u32 n, u32 cause) {
    if (!n) return;
    global.stats.cycles_by_stall[cause] += n;
    do_cycle_boundary(n);
    global.cycle_count += n;
    global.stats.cycles += n;
}

// S4 with the cross-path test (DZV-B); returns the conflict mask, *stalled whether any
// instruction read a register the other side is still writing.
u32 execute_packet_xpath(bool *stalled) {
    u32 conflict = 0;
    *stalled = false;
    const bool profiling = global.prof_counting != 0;
    for (;;) {
        action_t *a = current_action();
        a->sem_func();
        global.stats.instructions += 1;
        global.last_pc = global.pc;
        const u32 side = a->side & 1;
        global.cross_path_table[(global.wb_slot + a->write_latency) & 15][side] |= a->write_mask;
        const bool stall = (global.cross_path_table[global.wb_slot & 15][side ^ 1] & a->xpath_mask) != 0;
        *stalled |= stall;
        if (profiling && a->prof) {
            a->prof->executions += 1;
            a->prof->cross_path_stalls += stall;
        }
        conflict |= a->unit_bit & global.units_used;
        global.units_used |= a->unit_bit;
        global.pc += a->size;
        if (!a->p_bit) return conflict;
    }
}

u32 bank_hit(u32 shift, u32 mask) {
    const u32 b0 = (global.bank_addr[0] >> shift) & mask, b1 = (global.bank_addr[1] >> shift) & mask;
    return ((global.bank_mask[0] << b0) & (global.bank_mask[1] << b1)) != 0;
}

void count_bank_stall(u32 c) {
    if (global.prof_counting && global.cur_action->prof) global.cur_action->prof->bank_stalls += c;
}

// S5.3, DZV-B rule, charged at once.
void bank_step_dzvb() {
    if (!opts.bank_check || global.bank_count != 2) return;
    const u32 a0 = global.bank_addr[0], a1 = global.bank_addr[1];
    u32 c = bank_hit(2, 7);
    if (global.bank_reads == 2 && (a0 >> 2) == (a1 >> 2)) c = 0;
    if (global.bank_reads == 0 && (a0 >> 3) == (a1 >> 3))
        c = ((u64(global.bank_bytes[0]) << (a0 & 7)) & (u64(global.bank_bytes[1]) << (a1 & 7))) != 0;
    count_bank_stall(c);
    immediate_stall(c, 0x10);
}

// S5.3, DZV-F rule (configurable geometry), charged at once.
void bank_step_dzvf() {
    if (!opts.bank_check || global.bank_count != 2) return;
    u32 mask = global.bank_index_mask, shift = global.bank_width_log2;
    if (mask == 0) mask = 7, shift = 1;
    const u32 c = bank_hit(shift, mask);
    count_bank_stall(c);
    immediate_stall(c, 0x10);
}

// S6
void prev_pc_step() {
    if (!global.nop_left) global.prev_pc = global.pc;
    global.branch_seen = 0;
}

// S14: staged functions of the slot just applied.
void fn_ring_step() { run_fn_ring(); }

// S10 (-tansy)
void invalidate_step() {
    if (global.tansy_on) test_invalidate();
}

} // namespace

void target_loop_dzva(int, int) {
    tip_next = global.time_prof_interval;
    for (;;) {
        if (!stall_step()) {
            if (!nop_step_dzva()) {
                global.units_used = 0;
                global.target_fetch = 0;
                tip_fetch_event();
                const u32 conflict = execute_packet();
                unit_conflict_step(conflict);
                bank_step_dzva();
                clear_accesses_and_commit();
                global.stats.execute_packets += 1;
                global.branch_seen = 0;
            }
            tip_step();
            global.exec_cycles += 1.0;
            unit_stats_step();
            write_back_step();
            interrupt_step();
            fetch_hook_step();
            global.stats.cycles_by_stall[0] += 1;
        }
        cycle_end_step();
    }
}

void target_loop_dzvb(int, int) {
    tip_next = global.time_prof_interval;
    for (;;) {
        global.units_used = 0;
        global.target_fetch = 0;
        tip_fetch_event();
        if (global.nop_left) {
            global.nop_left -= 1;
        } else {
            bool stalled = false;
            const u32 conflict = execute_packet_xpath(&stalled);
            unit_conflict_step(conflict);
            if (stalled) {
                immediate_stall(1, 0x08);
                if (global.prof_counting && global.cur_action->prof) global.cur_action->prof->cycles += 1;
            }
            bank_step_dzvb();
            clear_accesses_and_commit();
            global.stats.execute_packets += 1;
        }
        prev_pc_step();
        tip_step();
        global.exec_cycles += 1.0;
        cycle_end_step();
        unit_stats_step();
        stage_ifr();
        global.cross_path_table[global.wb_slot & 15][0] = global.cross_path_table[global.wb_slot & 15][1] = 0;
        apply_wb_slot();
        unpack_ctl_dirty(0, 0);
        stage_sat();
        fetch_hook_step();
        interrupt_step();
    }
}

void target_loop_dzvf(int, int) {
    tip_next = global.time_prof_interval;
    for (;;) {
        global.units_used = 0;
        tip_fetch_event();
        if (global.nop_left) {
            global.nop_left -= 1;
        } else {
            const u32 conflict = execute_packet();
            unit_conflict_step(conflict);
            bank_step_dzvf();
            clear_accesses_and_commit();
            global.stats.execute_packets += 1;
        }
        prev_pc_step();
        tip_step();
        global.exec_cycles += 1.0;
        invalidate_step();
        cycle_end_step();
        unit_stats_step();
        stage_ifr();
        apply_wb_slot();
        unpack_ctl_dirty(1, 0);
        stage_sat();
        interrupt_step();
        fetch_hook_step();
        fn_ring_step();
        global.target_fetch = 0;
    }
}

void target_loop_fast(int, int) {
    for (;;) {
        if (global.nop_left) {
            global.nop_left -= 1;
        } else {
            execute_packet_fast();
            clear_accesses_and_commit();
        }
        global.exec_cycles += 1.0;
        invalidate_step();
        cycle_end_step();
        write_back_step();
        interrupt_step();
    }
}
