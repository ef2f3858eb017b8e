// Write-back rings and the store queue as the loops apply them.
#include "kestrel_test_util.h"
#include "semantics.h"

#include <gtest/gtest.h>

#include <cstring>

using ktest::run_child;

TEST(DspCoreRings, DelayedWritesLandAtTheEndOfTheCycle) {
    ktest::reset_state();
    reg_t &a1 = global.regs[1], &b3 = global.regs[32 + 3];
    a1 = 10;
    global.wb_slot = 15;
    enter_word(&a1, 11, 1); // cycle t
    enter_word(&b3, 1, 2);
    EXPECT_EQ(a1, 10u); // the packet of t still reads the old value
    apply_wb_slot();    // end of t
    EXPECT_EQ(global.wb_slot, 0u);
    EXPECT_EQ(a1, 11u); // seen by t + 1
    EXPECT_EQ(b3, 0u);
    // cycle t + 1: a delay-1 write lands in the same slot as the delay-2 write of t, after it
    enter_word(&b3, 2, 1);
    apply_wb_slot();
    EXPECT_EQ(b3, 2u);
    EXPECT_EQ(global.wb_ring_count[1], 0u);
    apply_wb_slot(); // an empty slot changes nothing
    EXPECT_EQ(b3, 2u);
}

TEST(DspCoreRings, PairSlotsAndControlRequests) {
    ktest::reset_state();
    u32 *lo = enter_dword_slot(&global.regs[4], 3);
    lo[0] = 0x1111;
    *enter_word_slot(&global.regs[6], 3) = 0x3333;
    global.wb_ring[3][1].value = 0x2222;
    enter_word(&global.ctl_req, 0x21, 3);
    for (int i = 0; i < 3; ++i) apply_wb_slot();
    EXPECT_EQ(global.regs[4], 0x1111u);
    EXPECT_EQ(global.regs[5], 0x2222u);
    EXPECT_EQ(global.regs[6], 0x3333u);
    EXPECT_EQ(global.ctl_dirty, 0x21u);
    EXPECT_EQ(global.ctl_req, 0u);
}

// Forms that write a pair at an odd destination spill past A31 into B0 and past B31 into C0:
// the cells of all four files hold them, and nothing beyond the next cell changes.
TEST(DspCoreRings, PairWritesPastTheLastRegisterStayInTheCells) {
    ktest::reset_state();
    static_assert(sizeof global.regs / sizeof(reg_t) == REG_CELLS && REG_CELLS == 128);
    u32 *a31 = enter_dword_slot(&global.regs[31], 1);
    a31[0] = 0x31;
    global.wb_ring[1][1].value = 0xB0;
    enter_long(&global.regs[63], 0x1234500000063ull, 1); // a 40-bit pair at B31
    apply_wb_slot();
    EXPECT_EQ(global.regs[31], 0x31u);
    EXPECT_EQ(global.regs[32], 0xB0u);
    EXPECT_EQ(global.regs[63], 0x00000063u);
    EXPECT_EQ(global.regs[64], 0x45u);
    EXPECT_EQ(global.regs[33] | global.regs[65], 0u);
}

static int stage_runs;
static action_t *seen[3];
static void stage_b() { seen[stage_runs++] = global.cur_action; }
static void stage_a() {
    seen[stage_runs++] = global.cur_action;
    enter_func(stage_b, 0); // same slot: runs in this pass
}

TEST(DspCoreRings, StagedFunctionsRunWithTheirAction) {
    ktest::reset_state();
    action_t issuing{}, other{};
    global.cur_action = &issuing;
    enter_func(stage_a, 1);
    global.cur_action = &other;
    stage_runs = 0;
    apply_wb_slot();
    run_fn_ring();
    EXPECT_EQ(stage_runs, 2);
    EXPECT_EQ(seen[0], &issuing);
    EXPECT_EQ(seen[1], &issuing); // scheduled while the issuing action was current
    EXPECT_EQ(global.cur_action, &other);
    EXPECT_EQ(global.fn_ring_count[1], 0u);
}

TEST(DspCoreRings, SixtyFifthEntryIsARunTimeError) {
    for (int ring = 0; ring < 2; ++ring) {
        ktest::child_result r = run_child([&] {
            ktest::reset_state();
            global.pc = 0x1000;
            for (u32 i = 0; i < WB_SLOT_ENTRIES; ++i)
                ring ? enter_func(stage_b, 2) : enter_word(&global.regs[0], i, 2);
            std::fputs("64 fit\n", stdout);
            ring ? enter_func(stage_b, 2) : enter_word(&global.regs[0], 64, 2);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "64 fit\n");
        EXPECT_EQ(r.err, ring ? "Error [PC = 00001000]: Function ring slot overflow\n\n"
                              : "Error [PC = 00001000]: Write-back ring slot overflow\n\n");
    }
}

static void store_as(u32 unit, u32 value, u32 addr) {
    static action_t a;
    a.unit_bit = unit;
    global.cur_action = &a;
    enter_store(&value, 4, 1, addr);
}

TEST(DspCoreRings, StoresCommitByUnitAndTheD2StoreWins) {
    ktest::configure(false);
    u8 *m = ktest::add_data(0x100, 0x1FF);
    store_as(64, 0xD2D2D2D2, 0x100); // .D2 first in the packet
    store_as(4, 0xD1D1D1D1, 0x100);
    ASSERT_EQ(global.store_count, 2u);
    EXPECT_EQ(global.store_queue[0].order, 4u);
    commit_store_queue();
    EXPECT_EQ(global.store_count, 0u);
    u32 w;
    std::memcpy(&w, m, 4);
    EXPECT_EQ(w, 0xD2D2D2D2u);

    // Two parts of one split store keep their order beside the other unit's store.
    store_as(64, 1, 0x104);
    store_as(64, 2, 0x108);
    store_as(4, 3, 0x10C);
    store_as(4, 4, 0x110);
    u32 order[4];
    for (u32 i = 0; i < 4; ++i) std::memcpy(&order[i], global.store_queue[i].data, 4);
    EXPECT_EQ(std::vector<u32>(order, order + 4), (std::vector<u32>{3, 4, 1, 2}));
    u8 none = 0;
    enter_store(&none, 1, 0, 0x100); // a count of 0 queues nothing
    EXPECT_EQ(global.store_count, 4u);

    ktest::child_result r = run_child([] { store_as(4, 5, 0x114); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error [PC = 00000000]: Store queue overflow: too many stores in one execute packet\n\n");
}
