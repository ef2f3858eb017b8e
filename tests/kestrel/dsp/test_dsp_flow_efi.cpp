// Extension-unit instructions through a gasket whose plug-in records what it is clocked
// with, the side check, and the interrupt-enable and debug control instructions.
#include "dsp_stepper.h"
#include "kestrel_test_util.h"
#include "memio_efi.h"
#include "semantics.h"
#include "sim_pred.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using dstep::make;

namespace {

using record = std::array<unsigned, 5>;
std::vector<record> seen;

void recorder(unsigned *r, unsigned) {
    if (r[0] & 7) seen.push_back({r[0] & 7, r[1], r[2], r[3], r[4]});
    r[0] = (r[0] & 7) ? 8 : 0; // hand back the credit
}

reg_t &A1 = global.regs[1];
reg_t &A2 = global.regs[2];

void fresh_side_a() {
    ktest::reset_state();
    seen.clear();
    global.efi_slots[0].defined = 1;
    global.efi_slots[0].gasket = new_gasket(1, 4, 2, recorder);
}

action_t efi(sem_func_t handler, u8 side, u32 cst) {
    action_t a = make(handler, 0, 0x2040);
    a.side = side;
    a.cst = cst;
    a.src1 = &A1;
    a.src2 = &A2;
    a.dst = &A1;
    return a;
}

void run(action_t &a) {
    global.cur_action = &a;
    a.sem_func();
}

} // namespace

TEST(DspFlowEfi, SendsReachThePlugInOfTheirSide) {
    fresh_side_a();
    A1 = 0x1111;
    A2 = 0x2222;
    action_t cmd = efi(sem_func_efcmd_S, 0, 0x123);
    action_t sw = efi(sem_func_efsw_L, 0, 7);
    action_t sdw = efi(sem_func_efsdw_L, 0, 9);
    action_t annulled = efi(sem_func_efsw_L, 0, 3);
    annulled.pred = always_false;
    for (action_t *a : {&cmd, &annulled, &sw, &sdw}) {
        run(*a);
        if (a == &cmd) continue; // the annulled EFSW would share the command's record
        for (int i = 0; i < 2; ++i) efi_cycle(global.efi_slots[0].gasket);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0][1], 0x123u);
    EXPECT_EQ(seen[0][2], 0u); // no tag: the annulled EFSW sent nothing
    EXPECT_EQ((std::vector<unsigned>{seen[1][2], seen[1][3]}), (std::vector<unsigned>{7, 0x2222}));
    // EFSDW: src2 first, then src1.
    EXPECT_EQ((std::vector<unsigned>{seen[2][2], seen[2][3], seen[2][4]}),
              (std::vector<unsigned>{9, 0x2222, 0x1111}));
}

// Side B has no plug-in: every EFI instruction warns and does nothing, except an annulled
// EFSW, which does not even warn.
TEST(DspFlowEfi, SideWithoutPlugInWarns) {
    ktest::child_result r = ktest::run_child([] {
        fresh_side_a();
        A1 = 5;
        action_t annulled = efi(sem_func_efsw_L, 1, 3);
        annulled.pred = always_false;
        run(annulled);
        for (sem_func_t h : {sem_func_efcmd_M, sem_func_efrw_S}) {
            action_t a = efi(h, 1, 1);
            run(a);
        }
        efi_cycle(global.efi_slots[0].gasket);
        dstep::stepper s(CONFIG_VARZO);
        s.cycle();
        std::printf("%zu %u", seen.size(), A1);
    });
    const std::string warning = "Warning [PC = 00002040]: No EFI defined for side 2 - treated as NOP\n\n";
    EXPECT_EQ(r.err, warning + warning);
    EXPECT_EQ(r.out, "0 5");
    EXPECT_EQ(r.status, 0);
}

TEST(DspFlowEfi, DintAndRintPairs) {
    struct Case {
        u32 gie;
        std::vector<sem_func_t> sequence;
        u32 saved, gie_after;
    };
    const Case cases[] = {
        {1, {sem_func_dint}, 1, 0},
        {1, {sem_func_dint, sem_func_rint}, 1, 1},
        {0, {sem_func_dint, sem_func_rint}, 0, 0},
        {1, {sem_func_dint, sem_func_dint, sem_func_rint}, 0, 0}, // the second DINT saves 0
    };
    for (const Case &c : cases) {
        ktest::reset_state();
        global.csr_int_enable = global.int_enable_eff = c.gie;
        dstep::stepper s(CONFIG_VARZO);
        for (sem_func_t h : c.sequence) {
            action_t a = make(h);
            EXPECT_TRUE(s.cycle({&a}));
            EXPECT_EQ(global.int_enable_eff, global.csr_int_enable);
        }
        EXPECT_EQ(global.tsr_saved_int_enable, c.saved);
        EXPECT_EQ(global.csr_int_enable, c.gie_after);
    }

    // DINT blocks a pending interrupt at the boundary of its own cycle.
    ktest::reset_state();
    global.istp = 0x8000;
    global.ier = global.ier_eff = 1u << 14 | 3;
    global.csr_int_enable = global.int_enable_eff = 1;
    global.ifr = 1u << 14;
    global.exec_cycles = 100;
    dstep::stepper s(CONFIG_VARZO);
    action_t dint = make(sem_func_dint);
    s.cycle({&dint});
    EXPECT_EQ(s.interrupts, 0u);
    action_t rint = make(sem_func_rint);
    s.cycle({&rint});
    EXPECT_EQ(s.interrupts, 1u);
}

TEST(DspFlowEfi, DebugMaskShowsInTsr) {
    ktest::reset_state();
    global.exec_cycles = 100; // no branch shadow
    sem_func_ddbg();
    read_TSR();
    EXPECT_EQ(global.tsr, 1u << 4);
    sem_func_edbg();
    read_TSR();
    EXPECT_EQ(global.tsr, 0u);
}
