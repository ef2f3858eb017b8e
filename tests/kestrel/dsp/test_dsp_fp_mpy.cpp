// Staged multiplies: the special operands, the exact products, the stages' timing and the
// source-changed stops.
#include "dsp_fp_check.h"

#include <gtest/gtest.h>

using namespace fptest;

namespace {

// Runs the staged multiply handlers against worked bit patterns. Tables of special, exact and
// rounded operands go through a shared checker, which compares the result, the flags with their
// cycles, and the cycles in which the result words land. Later tests issue a register write beside
// a multiply, or a second multiply one cycle after the first, to show when a source is read or
// checked. Handlers take no arguments, so those writes are described in namespace-scope variables,
// and runs expected to stop use a child process.
struct mpy_case {
    const char *what;
    sem_func_t handler;
    u64 src1, src2;
    u32 mode;
    u64 result;
    const char *flags;
    i32 imm = 0;
};

constexpr checker<mpy_case> check{};

constexpr u64 D_1_5 = 0x3FF8000000000000ull, D_2_5 = 0x4004000000000000ull;

} // namespace

TEST(DspFpMpy, DoubleMultiply) {
    // Special operands report at 7 and rounding at 8, ahead of the result words at 9 and 10. A
    // denormal counts as zero: times infinity it is invalid, times -2 it gives -0 with inexact. A
    // NaN result takes the sign of the product, so signalling times -1 is all ones. 2^-1022 * 0.5
    // falls below the normal range and gives 0, not a denormal.
    check(
        {
            {"1.5 * 2.5", sem_func_mpydp_e1_M, D_1_5, D_2_5, 0, 0x400E000000000000ull, ""},
            {"signalling * 1", sem_func_mpydp_e1_M, D_SNAN, D_ONE, 0, fp::DP_NAN, "FMCR invalid@7 s1nan@7"},
            {"signalling * -1", sem_func_mpydp_e1_M, D_SNAN, D_ONE | D_NEG, 0, ~u64{0},
             "FMCR invalid@7 s1nan@7"},
            {"quiet * signalling", sem_func_mpydp_e1_M, D_QNAN, D_SNAN, 0, fp::DP_NAN,
             "FMCR invalid@7 s1nan@7 s2nan@7"},
            {"inf * 0", sem_func_mpydp_e1_M, D_INF, 0, 0, fp::DP_NAN, "FMCR invalid@7"},
            {"denormal * inf", sem_func_mpydp_e1_M, 1, D_INF | D_NEG, 0, ~u64{0},
             "FMCR invalid@7 s1denorm@7"},
            {"denormal * -2", sem_func_mpydp_e1_M, 1, D_TWO | D_NEG, 0, D_NEG, "FMCR inexact@7 s1denorm@7"},
            {"0 * denormal", sem_func_mpydp_e1_M, 0, 1, 0, 0, "FMCR s2denorm@7"},
            {"inf * -2", sem_func_mpydp_e1_M, D_INF, D_TWO | D_NEG, 0, D_INF | D_NEG, "FMCR inf@7"},
            // (1 + 2^-52)^2 = 1 + 2^-51 + 2^-104: only the sticky bits of the exact product
            {"sticky product to nearest", sem_func_mpydp_e1_M, D_ONE + 1, D_ONE + 1, 0, D_ONE + 2,
             "FMCR inexact@8"},
            {"sticky product up", sem_func_mpydp_e1_M, D_ONE + 1, D_ONE + 1, 2, D_ONE + 3, "FMCR inexact@8"},
            {"max * 2 toward zero", sem_func_mpydp_e1_M, D_MAX, D_TWO, 1, D_MAX, "FMCR inexact@8 overflow@8"},
            {"underflow", sem_func_mpydp_e1_M, 0x0010000000000000ull, 0x3FE0000000000000ull, 0, 0,
             "FMCR underflow@8 inexact@8"},
        },
        true, 9, 10);
}

TEST(DspFpMpy, MixedAndSingleMultiplies) {
    check(
        {
            {"denormal single * 1", sem_func_mpyspdp_M, 1, D_ONE, 0, 0, "FMCR inexact@5 s1denorm@5"},
            {"1.5 * 2.5", sem_func_mpyspdp_M, 0x3FC00000, D_2_5, 0, 0x400E000000000000ull, ""},
            {"signalling single * 1", sem_func_mpyspdp_M, S_SNAN, D_ONE, 0, fp::DP_NAN,
             "FMCR invalid@5 s1nan@5"},
        },
        true, 6, 7);
    // Two 24-bit significands make at most 48 bits, which a double's 53 can hold, so max * max is
    // exact and raises no flag. For infinity times zero, inf appears at 1 and invalid only at 4.
    check(
        {
            {"inf * 0", sem_func_mpysp2dp_M, S_INF, 0, 0, fp::DP_NAN, "FMCR inf@1 invalid@4"},
            {"max * max", sem_func_mpysp2dp_M, 0x7F7FFFFF, 0x7F7FFFFF, 0, 0x4FEFFFFFC0000020ull, ""},
            {"-1.5 * 1.5", sem_func_mpysp2dp_M, 0xBFC00000, 0x3FC00000, 0, 0xC002000000000000ull, ""},
        },
        true, 4, 5);
    // 2^200 is past the single range, so rounding to nearest gives infinity. (1 + ulp)^2 is a
    // trace above 1 + 2 ulp, which mode 2 lifts to 1 + 3 ulp. The -1 stands for the second word
    // that a single result lacks.
    check(
        {
            {"2^100 * 2^100", sem_func_mpysp_M, 0x71800000, 0x71800000, 0, S_INF,
             "FMCR inexact@4 overflow@4 inf@4"},
            {"1.5 * 1.5", sem_func_mpysp_M, 0x3FC00000, 0x3FC00000, 0, 0x40100000, ""},
            {"(1 + ulp)^2 up", sem_func_mpysp_M, S_ONE + 1, S_ONE + 1, 2, S_ONE + 3, "FMCR inexact@4"},
            {"quiet * -1", sem_func_mpysp_M, S_QNAN, 0xBF800000, 0, 0xFFFFFFFF, "FMCR s1nan@4"},
        },
        false, 4, -1);
}

TEST(DspFpMpy, IntegerMultiplies) {
    // Only the low 32 bits are kept: 0x10000000 * -16 = -2^32 leaves 0, and 7 * -3 = -21 is
    // 0xFFFFFFEB. Constant forms take the row's last field in place of src1.
    check(
        {
            {"mpyi wraps", sem_func_mpyi_e1_M, 0x80000000, 0xFFFFFFFF, 0, 0x80000000, ""},
            {"mpyi constant", sem_func_mpyi_i_e1_M, 0, 0x10000000, 0, 0, "", -16},
            {"mpyi constant -3", sem_func_mpyi_i_e1_M, 0, 7, 0, 0xFFFFFFEB, "", -3},
        },
        false, 9, -1);
    check(
        {
            {"mpyid", sem_func_mpyid_e1_M, 0x80000000, 0x80000000, 0, 0x4000000000000000ull, ""},
            {"mpyid negative", sem_func_mpyid_e1_M, 0xFFFFFFFF, 1, 0, ~u64{0}, ""},
            {"mpyid constant", sem_func_mpyid_i_e1_M, 0, 5, 0, 0xFFFFFFFFFFFFFFFBull, "", -1},
        },
        true, 9, 10);
}

namespace {

// A write from the issue packet landing `delay` cycles later, beside the multiply.
u32 write_cell, write_value, write_delay;
sem_func_t multiply_handler;
// Takes the handler's place in the action, so the multiply and the queued write belong to the same
// issue cycle.
void multiply_and_write() {
    multiply_handler();
    enter_word(&global.regs[write_cell], write_value, write_delay);
}

// The variables must be set before run, because multiply_and_write reads them only when it is
// called.
outcome run_with_write(sem_func_t h, u32 cell, u32 value, u32 delay, u64 src1, u64 src2) {
    multiply_handler = h;
    write_cell = cell, write_value = value, write_delay = delay;
    action_t a = action(multiply_and_write);
    return run(a, src1, src2);
}

const std::string mpydp_stop = "Error [PC = 00001000]: mpydp source changed during read cycles\n\n";

} // namespace

TEST(DspFpMpy, SourceChangedDuringReadCyclesStops) {
    // A write with delay 1 is already in the register when E2 looks at it. The constant forms
    // report the plain name, mpyi or mpyid.
    struct {
        const char *what;
        sem_func_t handler;
        u32 cell, delay;
        const char *message;
    } const stops[] = {
        {"src1 low before E2", sem_func_mpydp_e1_M, SRC1, 1, "mpydp"},
        {"src2 low before E3", sem_func_mpydp_e1_M, SRC2, 2, "mpydp"},
        {"src1 high before E4", sem_func_mpydp_e1_M, SRC1 + 1, 3, "mpydp"},
        {"src2 high before E4", sem_func_mpydp_e1_M, SRC2 + 1, 2, "mpydp"},
        {"mpyi src1 before E4", sem_func_mpyi_e1_M, SRC1, 3, "mpyi"},
        {"mpyi constant src2 before E2", sem_func_mpyi_i_e1_M, SRC2, 1, "mpyi"},
        {"mpyid src2 before E3", sem_func_mpyid_e1_M, SRC2, 2, "mpyid"},
        {"mpyid constant src2 before E4", sem_func_mpyid_i_e1_M, SRC2, 3, "mpyid"},
    };
    for (const auto &c : stops) {
        SCOPED_TRACE(c.what);
        // The stop ends the process with status 1, so each case needs its own child. 0x12345678
        // matches no word of 1.0 or 2.0, so the write is a real change.
        ktest::child_result r =
            ktest::run_child([&] { run_with_write(c.handler, c.cell, 0x12345678, c.delay, D_ONE, D_TWO); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Error [PC = 00001000]: ") + c.message +
                             " source changed during read cycles\n\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(DspFpMpy, ChangesOutsideTheReadCyclesAreHarmless) {
    // src1 low after E2's check: the word held at E1 is used
    outcome o = run_with_write(sem_func_mpydp_e1_M, SRC1, 0xFFFFFFFF, 2, D_1_5, D_2_5);
    EXPECT_EQ(o.dp(), 0x400E000000000000ull);
    // src1 high before E3 reads it: the new word is used (1.5 becomes 3.0)
    o = run_with_write(sem_func_mpydp_e1_M, SRC1 + 1, 0x40080000, 2, D_1_5, D_2_5);
    // 3.0 * 2.5 = 7.5, where the old word would have given 3.75.
    EXPECT_EQ(o.dp(), 0x401E000000000000ull);
    // the same word written again is no change; a constant form does not check src1
    o = run_with_write(sem_func_mpyi_e1_M, SRC2, 2, 3, 3, 2);
    EXPECT_EQ(o.lo, 6u);
    o = run_with_write(sem_func_mpyid_i_e1_M, SRC1, 9, 2, 3, 2);
    EXPECT_EQ(o.lo_at, 9);
}

// A second multiply on the same unit replaces the held words the first one still checks;
// on the other unit it does not.
TEST(DspFpMpy, SecondMultiplyOnTheSameUnit) {
    // Both multiplies use registers of the first file whatever second_side is, so only the unit
    // differs between the two runs. Each source word of the second differs from the first's, so a
    // replaced word cannot go unnoticed.
    auto two_multiplies = [](u32 second_side) {
        prepare({});
        action_t first = action(sem_func_mpydp_e1_M), second = action(sem_func_mpydp_e1_M);
        second.side = static_cast<u8>(second_side);
        second.src1 = &global.regs[10];
        second.src2 = &global.regs[12];
        second.dst = &global.regs[14];
        global.regs[4] = 0, global.regs[5] = 0x3FF80000;   // 1.5
        global.regs[6] = 0, global.regs[7] = 0x40040000;   // 2.5
        global.regs[10] = 1, global.regs[11] = 0x3FF00000; // 1 + ulp
        global.regs[12] = 3, global.regs[13] = 0x40000000; // 2 + 3 ulp
        dstep::stepper st(CONFIG_DZVF);
        st.cycle({&first});
        st.cycle({&second});
        // The second multiply's high word is due at 10, so the run must go on that long after its
        // issue.
        for (int i = 0; i < 10; ++i) st.cycle();
        return std::pair{fp::read_dp(&global.regs[8]), fp::read_dp(&global.regs[14])};
    };
    // On one unit, the first multiply's later checks compare its registers with the second's words
    // and stop.
    ktest::child_result r = ktest::run_child([&] { two_multiplies(0); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, mpydp_stop);
    auto [p1, p2] = two_multiplies(1);
    EXPECT_EQ(p1, 0x400E000000000000ull);
    EXPECT_EQ(p2, 0x4000000000000004ull); // (1 + u)(2 + 3u) = 2 + 5u + 3u^2: 2 + 4 ulp of 2 to nearest
}
