// Instruction conditions: register tests, the C/D tables, breakpoints, the supervisor and
// profiling families and the loop-buffer snapshots.
#include "kestrel_test_util.h"
#include "sim_decode_store.h"
#include "sim_pred.h"

#include <gtest/gtest.h>

using ktest::run_child;

// Each table is indexed by the condition field with its negate bit lowest: 12 tests A0 for
// non-zero and 13 tests it for zero. Slot 0 is unconditional.
TEST(DspCorePred, RegisterTestsBySlot) {
    struct Case {
        pred_func_t *table;
        u32 slot, cell, value, holds;
    };
    // clang-format off
    const Case cases[] = {
        {standard_pred_func, 12, 0, 0, 0},     // [A0] with A0 = 0: annulled
        {standard_pred_func, 13, 0, 0, 1},     // [!A0] with A0 = 0: executes
        {standard_pred_func, 12, 0, 7, 1},
        {standard_pred_func, 2, 32, 1, 1},     // field 0010: B0
        {standard_cd_pred_func, 2, 32, 1, 0},  // in the C/D tables field 0010 tests D0
        {standard_cd_pred_func, 2, 96, 1, 1},
        {profile_cd_pred_func, 2, 96, 1, 1},
        {standard_cd_pred_func, 13, 64, 0, 1}, // [!C0]
        {standard_pred_func, 9, 1, 5, 0},      // [!A1]
        {standard_pred_func, 0, 0, 0, 1},
    };
    // clang-format on
    for (const Case &c : cases) {
        // The reset clears the other registers, so a test of the wrong cell shows up: with B0 = 1,
        // slot 2 of the C/D table still yields 0 because it reads D0, cell 96.
        ktest::reset_state();
        global.regs[c.cell] = c.value;
        EXPECT_EQ(c.table[c.slot](), c.holds) << "slot " << c.slot << " cell " << c.cell;
    }
    ktest::reset_state();
    // Slot 14 depends on the loop-buffer state instead of a register: 0 after reset, 1 in state 4.
    EXPECT_EQ(standard_pred_func[14](), 0u);
    global.spl_state = 4;
    EXPECT_EQ(standard_pred_func[14](), 1u);
    EXPECT_EQ(always_false(), 0u);
}

TEST(DspCorePred, BreakpointAndSupervisorStops) {
    struct Case {
        pred_func_t pred;
        u32 user;
        const char *err;
    };
    // Slot 1 is a breakpoint in all three families, each with its own message. The last two rows
    // set user mode, where the supervisor tables stop before any register result is returned, even
    // for the unconditional slot 0.
    const Case cases[] = {
        {standard_pred_func[1], 0, "sw breakpoint 1 (addr 00001000) not implemented\n"},
        {supervisor_pred_func[1], 0, "sw breakpoint 4 not implemented\n"},
        {spl_pred_func[1], 0, "sw breakpoint 3 not implemented\n"},
        {supervisor_pred_func[0], 1, "Error [PC = 00001000]: Invalid exception code\n\n"},
        {supervisor_cd_pred_func[12], 1, "Error [PC = 00001000]: Invalid exception code\n\n"},
    };
    for (const Case &c : cases) {
        ktest::child_result r = run_child([&] {
            ktest::reset_state();
            static action_t a;
            a.addr = 0x1000;
            global.cur_action = &a;
            global.tsr_exec_mode = c.user;
            c.pred();
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // These calls return normally, so they can run in the test process itself.
    ktest::reset_state();
    global.regs[0] = 1;
    EXPECT_EQ(supervisor_pred_func[12](), 1u); // supervisor mode: the standard test
    EXPECT_EQ(supervisor_pred_func[13](), 0u);
}

// Of the three calls, the first is annulled while counting, the second executes and the third is
// annulled with counting off, so the record ends at 1. The result of the condition is the same
// either way.
TEST(DspCorePred, ProfilingCountsAnnulledExecutionsWhileCounting) {
    ktest::reset_state();
    profile_rec_t rec{};
    action_t a{};
    a.prof = &rec;
    global.cur_action = &a;
    global.prof_counting = 1;
    EXPECT_EQ(profile_pred_func[12](), 0u); // A0 = 0: annulled
    global.regs[0] = 1;
    EXPECT_EQ(profile_pred_func[12](), 1u);
    global.prof_counting = 0;
    global.regs[0] = 0;
    EXPECT_EQ(profile_pred_func[12](), 0u);
    EXPECT_EQ(rec.false_pred_executions, 1u);
}

TEST(DspCorePred, StoreSetUpChoosesTheTables) {
    for (u32 prof : {0u, 1u}) {
        ktest::reset_state();
        global.prof_enabled = prof;
        // The request and the profiling switch are both inputs to setup_inst_store and must be set
        // before it runs.
        global.decode_request = 64;
        setup_inst_store();
        EXPECT_EQ(global.pred_func, prof ? profile_pred_func : standard_pred_func);
        EXPECT_EQ(global.cd_pred_func, prof ? profile_cd_pred_func : standard_cd_pred_func);
        // Each round sets up its own buffers, so they are released before the next one.
        std::free(global.decode_store);
        std::free(global.profile_table);
    }
}

TEST(DspCorePred, SnapshotHidesIfrWhileHeldAndKeepsCD) {
    ktest::reset_state();
    // The lag selects which snapshot is written, here spl_snap[4].
    global.spl_lag = 4;
    global.ifr = 0x40;
    global.ilc = 3;
    global.regs[96] = 5;
    global.isa_flags = 0x2031;
    global.spl_ifr_hold = 1;
    write_spl_snapshot();
    // This points into the live snapshot, so the second write is visible through it without
    // fetching it again.
    const u32 *w = global.spl_snap[4];
    EXPECT_EQ(w[6], 3u);
    // While the hold is set, the IFR word is stored as 0 although global.ifr is 0x40; clearing the
    // hold lets the next write store the real value.
    EXPECT_EQ(w[8], 0u);
    EXPECT_EQ(w[12], 5u);
    global.spl_ifr_hold = 0;
    write_spl_snapshot();
    EXPECT_EQ(w[8], 0x40u);
}
