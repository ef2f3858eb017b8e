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

// S4 without the cross-path test; returns the packet's unit-conflict mask.
u32 execute_packet() {
    u32 conflict = 0;
    const bool profiling = global.prof_counting != 0;
    for (;;) {
        action_t *a = &global.decode_store[(global.pc >> global.decode_shift) & global.decode_mask];
        global.cur_action = a;
        if (a->addr != global.pc) decode(global.pc, 1);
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
        action_t *a = &global.decode_store[(global.pc >> global.decode_shift) & global.decode_mask];
        global.cur_action = a;
        if (a->addr != global.pc) decode(global.pc, 1);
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

// S14 of DZV-A: program-fetch cycle hook and the stall-free count.
void fetch_hook_step() {
    if (global.l1p_cache && global.pcache_access) global.pcache_access();
    global.stats.cycles_by_stall[0] += 1;
}

// S15
void cycle_end_step() {
    do_cycle_boundary(1);
    global.cycle_count += 1.0;
    global.stats.cycles += 1.0;
}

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
        }
        cycle_end_step();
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
