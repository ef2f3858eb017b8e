// Instruction conditions: the standard tests, the profiling family (counts annulled
// executions), the supervisor family (refused in user mode) and the loop-buffer family (reads
// the register snapshots).
#include "sim_pred.h"

#include "kestrel_callbacks.h"
#include "utils.h"

#include <cstdio>

// Decides whether a conditional instruction takes effect. The tests take no arguments and return
// zero or non-zero, so they can sit in tables indexed by condition slot, and changing the table
// changes the behaviour without touching the decoded slot number. Slots 1 to 13 stand for the same
// condition in each family, which lets the families replace one another. Most tests read the live
// registers; the loop-buffer tests read a ring of snapshots that write_spl_snapshot must have
// filled some cycles earlier.
static u32 action_pc() { return global.cur_action ? global.cur_action->addr : global.pc; }

// The answer is the same with or without counting. A failed test is counted only while counting is
// on and the current action has a profile record.
static u32 prof_result(bool holds) {
    if (holds) return 1;
    if (global.prof_counting && global.cur_action && global.cur_action->prof)
        global.cur_action->prof->false_pred_executions += 1;
    return 0;
}

// Runs ahead of the condition itself, so the mode is checked whatever the register holds.
static void super_check() {
    if (global.tsr_exec_mode != 0) sim_runtime_error("Invalid exception code\n", action_pc());
}

// Picks the row for the current slot, one of eight, and then the cell within it.
static u32 snap(u32 k) { return global.spl_snap[global.wb_slot & 7][k]; }

u32 uncond() { return 1; }
u32 none() { return 1; }
u32 always_false() { return 0; }

static u32 breakpoint(const char *text) { not_implemented("%s not implemented\n", text); }

// Unlike the other two breakpoint tests, this one puts the address in its text.
u32 swbp() {
    char text[48];
    std::snprintf(text, sizeof text, "sw breakpoint 1 (addr %08x)", action_pc());
    return breakpoint(text);
}
u32 super_swbp() { return breakpoint("sw breakpoint 4"); }
u32 spl_swbp() { return breakpoint("sw breakpoint 3"); }

u32 is_prolog() { return (global.spl_state & 4) != 0; }
// The masked value is 4 or 0, and the conversion to bool makes the result 1 or 0.
u32 prof_is_prolog() { return prof_result(global.spl_state & 4); }
u32 super_is_prolog() {
    super_check();
    return is_prolog();
}
u32 super_uncond() {
    super_check();
    return 1;
}
u32 super_none() { return super_uncond(); }
// The loop-buffer tests treat a non-zero spl_ilc as true, and spl_uncond gives the same answer.
u32 spl_is_ilc_1() { return global.spl_ilc != 0; }
u32 spl_uncond() { return spl_is_ilc_1(); }

// Makes eight tests for one register, a true and a false form in each of the four families. The
// second argument is the index in the live register array and the third is the cell in a snapshot
// row; the two number the registers differently, so b0 is register 32 but cell 3.
#define REG_TESTS(name, cell, k)                                                                             \
    u32 is_##name##_1() { return global.regs[cell] != 0; }                                                   \
    u32 is_##name##_0() { return global.regs[cell] == 0; }                                                   \
    u32 prof_is_##name##_1() { return prof_result(global.regs[cell] != 0); }                                 \
    u32 prof_is_##name##_0() { return prof_result(global.regs[cell] == 0); }                                 \
    u32 super_is_##name##_1() {                                                                              \
        super_check();                                                                                       \
        return global.regs[cell] != 0;                                                                       \
    }                                                                                                        \
    u32 super_is_##name##_0() {                                                                              \
        super_check();                                                                                       \
        return global.regs[cell] == 0;                                                                       \
    }                                                                                                        \
    u32 spl_is_##name##_1() { return snap(k) != 0; }                                                         \
    u32 spl_is_##name##_0() { return snap(k) == 0; }

// The third numbers must match the order in which write_spl_snapshot fills a row. They jump from 5
// to 9 because cells 6 to 8 hold values that are not condition registers.
REG_TESTS(a0, 0, 0)
REG_TESTS(a1, 1, 1)
REG_TESTS(a2, 2, 2)
REG_TESTS(b0, 32, 3)
REG_TESTS(b1, 33, 4)
REG_TESTS(b2, 34, 5)
REG_TESTS(c0, 64, 9)
REG_TESTS(c1, 65, 10)
REG_TESTS(c2, 66, 11)
REG_TESTS(d0, 96, 12)
REG_TESTS(d1, 97, 13)
REG_TESTS(d2, 98, 14)

pred_func_t standard_pred_func[PRED_SLOTS] = {uncond,  swbp,    is_b0_1, is_b0_0, is_b1_1,
                                              is_b1_0, is_b2_1, is_b2_0, is_a1_1, is_a1_0,
                                              is_a2_1, is_a2_0, is_a0_1, is_a0_0, is_prolog};
// The same slots with D in place of B and C in place of A: slot 2 tests b0 in the table above and
// d0 here.
pred_func_t standard_cd_pred_func[PRED_SLOTS] = {uncond,  swbp,    is_d0_1, is_d0_0, is_d1_1,
                                                 is_d1_0, is_d2_1, is_d2_0, is_c1_1, is_c1_0,
                                                 is_c2_1, is_c2_0, is_c0_1, is_c0_0, is_prolog};
// Slots 0 and 1 are shared with the standard table: they have no register test that could fail, so
// there is no annulled execution to count.
pred_func_t profile_pred_func[PRED_SLOTS] = {uncond,       swbp,         prof_is_b0_1,  prof_is_b0_0,
                                             prof_is_b1_1, prof_is_b1_0, prof_is_b2_1,  prof_is_b2_0,
                                             prof_is_a1_1, prof_is_a1_0, prof_is_a2_1,  prof_is_a2_0,
                                             prof_is_a0_1, prof_is_a0_0, prof_is_prolog};
pred_func_t profile_cd_pred_func[PRED_SLOTS] = {uncond,       swbp,         prof_is_d0_1,  prof_is_d0_0,
                                                prof_is_d1_1, prof_is_d1_0, prof_is_d2_1,  prof_is_d2_0,
                                                prof_is_c1_1, prof_is_c1_0, prof_is_c2_1,  prof_is_c2_0,
                                                prof_is_c0_1, prof_is_c0_0, prof_is_prolog};
// Even the unconditional slot goes through the mode check, so an instruction without a condition
// is refused too.
pred_func_t supervisor_pred_func[PRED_SLOTS] = {super_uncond,  super_swbp,    super_is_b0_1,  super_is_b0_0,
                                                super_is_b1_1, super_is_b1_0, super_is_b2_1,  super_is_b2_0,
                                                super_is_a1_1, super_is_a1_0, super_is_a2_1,  super_is_a2_0,
                                                super_is_a0_1, super_is_a0_0, super_is_prolog};
pred_func_t supervisor_cd_pred_func[PRED_SLOTS] = {
    super_uncond,  super_swbp,    super_is_d0_1, super_is_d0_0, super_is_d1_1,
    super_is_d1_0, super_is_d2_1, super_is_d2_0, super_is_c1_1, super_is_c1_0,
    super_is_c2_1, super_is_c2_0, super_is_c0_1, super_is_c0_0, super_is_prolog};
// Slot 0 is false here, where the other families have it true, and the list ends without a prolog
// test.
pred_func_t spl_pred_func[SPL_PRED_SLOTS] = {always_false, spl_swbp,    spl_is_b0_1, spl_is_b0_0, spl_is_b1_1,
                                             spl_is_b1_0,  spl_is_b2_1, spl_is_b2_0, spl_is_a1_1, spl_is_a1_0,
                                             spl_is_a2_1,  spl_is_a2_0, spl_is_a0_1, spl_is_a0_0};
pred_func_t spl_cd_pred_func[SPL_PRED_SLOTS] = {
    always_false, spl_swbp,    spl_is_d0_1, spl_is_d0_0, spl_is_d1_1, spl_is_d1_0, spl_is_d2_1,
    spl_is_d2_0,  spl_is_c1_1, spl_is_c1_0, spl_is_c2_1, spl_is_c2_0, spl_is_c0_1, spl_is_c0_0};

// The loop-buffer conditions of a cycle see the registers spl_lag cycles back: the boundary
// writes snapshot (wb_slot + spl_lag) mod 8 after the slot has advanced and been applied.
void write_spl_snapshot() {
    // The row is read once wb_slot has caught up with it. With slot 6 and a lag of 3 the values go
    // to row 1, since 9 & 7 is 1, and snap reads them three slots later. The mask limits the
    // useful lag to 7; a lag of 8 would land on the current row.
    u32 *w = global.spl_snap[(global.wb_slot + global.spl_lag) & 7];
    const reg_t *r = global.regs;
    // This order is a contract with REG_TESTS: A0 to A2 in cells 0 to 2, B0 to B2 in cells 3 to 5,
    // then the three control values. While spl_ifr_hold is set, cell 8 records zero instead of
    // ifr.
    const u32 words[9] = {
        r[0], r[1], r[2], r[32], r[33], r[34], global.ilc, global.rilc, global.spl_ifr_hold ? 0 : global.ifr};
    for (u32 i = 0; i < 9; ++i) w[i] = words[i];
    // The C and D registers go to cells 9 to 14 under flag 0x2000. Without it those cells keep
    // what they held, so the C and D loop-buffer tests mean something only when the flag is set.
    if (global.isa_flags & 0x2000) {
        const u32 cd[6] = {r[64], r[65], r[66], r[96], r[97], r[98]};
        for (u32 i = 0; i < 6; ++i) w[9 + i] = cd[i];
    }
}
