// Stand-in for the Varzo loop's shared cycle pieces until that loop lands: the minimum the
// loop-buffer cycle needs to run in the tests (no profiles, bank rule or program cache).
#include "spl_loop_standin.h"

namespace {
// Unit bits claimed again since the last check; varzo_issue gathers them, and varzo_unit_check
// takes and clears them.
u32 issued_conflict = 0;
}

void varzo_issue(action_t *a, bool from_buffer) {
    global.stats.instructions += 1;
    if (from_buffer) global.stats.loop_buffer_instructions += 1;
    global.last_pc = global.pc;
    const u32 side = a->side & 1;
    // Results are booked in the slot where they will land, modulo 16: with wb_slot 14 and a
    // latency of 3 the mask goes to slot 1. The test below reads the current slot of the other
    // side.
    global.cross_path_table[(global.wb_slot + a->write_latency) & 15][side] |= a->write_mask;
    if (global.cross_path_table[global.wb_slot & 15][side ^ 1] & a->xpath_mask) {
        if (from_buffer)
            global.ierr |= 0x80;
        else
            global.stall_flags |= 0x08;
    }
    // The overlap is taken before the bit is merged in the next line; the other way round, an
    // instruction would clash with itself.
    issued_conflict |= a->unit_bit & global.units_used;
    global.units_used |= a->unit_bit;
}

void varzo_unit_check() {
    const u32 c = issued_conflict;
    issued_conflict = 0;
    if (c && !global.noerror) {
        global.units_used = c;
        signal_fu_error();
    }
}

bool varzo_stall_step() {
    if (!global.stall_flags) return false;
    global.stats.cycles_by_stall[global.stall_flags & 0xFF] += 1;
    global.stats.stall_cycles += 1;
    // Clearing all flags at once makes overlapping causes cost one cycle, counted under their
    // combined index.
    global.stall_flags = 0;
    return true;
}

void varzo_packet_end() {
    global.bank_count = global.bank_reads = 0;
    commit_store_queue();
    global.stats.execute_packets += 1;
}

void varzo_write_back(bool) {
    stage_ifr();
    global.cross_path_table[global.wb_slot & 15][0] = global.cross_path_table[global.wb_slot & 15][1] = 0;
    apply_wb_slot();
    unpack_ctl_dirty(0, 1);
    stage_ssr();
    stage_sat();
}

void varzo_cycle_close() {
    do_cycle_boundary(1);
    global.cycle_count += 1.0;
    global.stats.cycles += 1.0;
}

void new_varzo_icache() {}

u32 interrupt_test_for_sploop(u32) { return 0; }
