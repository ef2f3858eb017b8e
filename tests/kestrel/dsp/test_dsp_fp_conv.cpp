// Floating-point conversions between integers, singles and doubles.
#include "dsp_fp_check.h"

#include <gtest/gtest.h>

using namespace fptest;

namespace {

// One row with a single operand, which the handlers take as source 2; hence the flags s2nan and
// s2denorm.
struct conv_case {
    const char *what;
    sem_func_t handler;
    // Integers and singles occupy the low 32 bits.
    u64 src;
    u32 mode;
    u64 result;
    const char *flags;
};

// The arguments after the rows are whether the result is a double, then the cycles of its low and
// high words, with -1 for no high word. One call below adds the side as a last argument.
constexpr checker<conv_case> check{};

// 0x400 is the exponent of 2 and the fraction adds a quarter, giving 2.5. The exponent 0x3FE with
// a zero fraction is 0.5.
constexpr u64 D_2_5 = 0x4004000000000000ull, D_0_5 = 0x3FE0000000000000ull;

} // namespace

TEST(DspFpConv, ToInteger) {
    // Shared by the rows that round but stay within range.
    const char *inx = "FADCR inexact@4";
    // Range is judged after rounding. 2^31 - 0.5 goes to 2^31 in nearest mode and saturates with
    // overflow, but toward zero it becomes 2^31 - 1 and is merely inexact. Likewise -2^31 - 0.5
    // fits in nearest mode, as the tie goes to the even -2^31, and overflows when rounded down.
    // Infinity saturates with overflow, not with the inf flag. A NaN saturates by its sign and
    // raises invalid even when quiet. Truncation does not follow the mode: single -2.75 gives -2
    // in nearest mode.
    check(
        {
            {"2.5 nearest", sem_func_dpint_L, D_2_5, 0, 2, inx},
            {"2.5 toward zero", sem_func_dpint_L, D_2_5, 1, 2, inx},
            {"2.5 up", sem_func_dpint_L, D_2_5, 2, 3, inx},
            {"2.5 down", sem_func_dpint_L, D_2_5, 3, 2, inx},
            {"-2.5 down", sem_func_dpint_L, D_2_5 | D_NEG, 3, 0xFFFFFFFD, inx},
            {"-0.5 down", sem_func_dpint_L, D_0_5 | D_NEG, 3, 0xFFFFFFFF, inx},
            {"0.5 nearest", sem_func_dpint_L, D_0_5, 0, 0, inx},
            {"0.25 up", sem_func_dpint_L, 0x3FD0000000000000ull, 2, 1, inx},
            {"2^20 + 0.5 nearest", sem_func_dpint_L, 0x4130000080000000ull, 0, 1048576, inx},
            {"-2^31", sem_func_dpint_L, 0xC1E0000000000000ull, 0, 0x80000000, ""},
            {"-2^31 - 0.5 nearest", sem_func_dpint_L, 0xC1E0000000100000ull, 0, 0x80000000, inx},
            {"-2^31 - 0.5 down", sem_func_dpint_L, 0xC1E0000000100000ull, 3, 0x80000000,
             "FADCR inexact@4 overflow@4"},
            {"2^31 - 0.5 nearest", sem_func_dpint_L, 0x41DFFFFFFFE00000ull, 0, 0x7FFFFFFF,
             "FADCR inexact@4 overflow@4"},
            {"2^31 - 0.5 toward zero", sem_func_dpint_L, 0x41DFFFFFFFE00000ull, 1, 0x7FFFFFFF, inx},
            {"-(2^31 + 2^27)", sem_func_dpint_L, 0xC1E1000000000000ull, 0, 0x80000000,
             "FADCR inexact@4 overflow@4"},
            {"+2^31", sem_func_dpint_L, 0x41E0000000000000ull, 0, 0x7FFFFFFF, "FADCR inexact@4 overflow@4"},
            {"+inf", sem_func_dpint_L, D_INF, 0, 0x7FFFFFFF, "FADCR inexact@4 overflow@4"},
            {"negative quiet NaN", sem_func_dpint_L, D_QNAN | D_NEG, 0, 0x80000000,
             "FADCR invalid@4 s2nan@4"},
            {"denormal", sem_func_dpint_L, D_NEG | 1, 0, 0, "FADCR inexact@4 s2denorm@4"},
            {"-0", sem_func_dpint_L, D_NEG, 0, 0, ""},
            {"2^40 truncated", sem_func_dptrunc_L, 0x4270000000000000ull, 0, 0x7FFFFFFF,
             "FADCR inexact@4 overflow@4"},
            {"-2.75 truncated", sem_func_dptrunc_L, 0xC006000000000000ull, 2, 0xFFFFFFFE, inx},
            {"123 truncated", sem_func_dptrunc_L, 0x405EC00000000000ull, 0, 123, ""},
            {"0.75", sem_func_spint_L, 0x3F400000, 0, 1, inx},
            {"0.5", sem_func_spint_L, 0x3F000000, 0, 0, inx},
            {"1.5", sem_func_spint_L, 0x3FC00000, 0, 2, inx},
            {"single -2^31", sem_func_spint_L, 0xCF000000, 0, 0x80000000, ""},
            {"single 2^31", sem_func_spint_L, 0x4F000000, 0, 0x7FFFFFFF, "FADCR inexact@4 overflow@4"},
            {"single 2^24 + 2", sem_func_spint_L, 0x4B800001, 0, 0x1000002, ""},
            {"single signalling NaN", sem_func_spint_L, S_SNAN, 0, 0x7FFFFFFF, "FADCR invalid@4 s2nan@4"},
            {"single -2.75 truncated", sem_func_sptrunc_L, 0xC0300000, 0, 0xFFFFFFFE, inx},
        },
        false, 4, -1);
}

TEST(DspFpConv, DoubleToSingle) {
    // The exponent fields are 0x36A, 874 - 1023 = -149, and 0x47F, 1151 - 1023 = 128. One lies
    // below the normal singles and the other just above the largest.
    const u64 tiny = 0x36A0000000000000ull, big = 0x47F0000000000000ull; // 2^-149, 2^128
    // Results below the normal range never become denormal singles: rounding away from zero gives
    // the smallest normal, 0x00800000 with the sign, and the other modes give a signed zero. Past
    // the top, the mode picks infinity or the largest finite single, and the inf flag appears only
    // with infinity. In the exponent carry row the value is 2 - 2^-24, halfway between the last
    // single below 2 and 2 itself, so it rounds to 0x40000000.
    check(
        {
            {"2^-149 nearest", sem_func_dpsp_L, tiny, 0, 0, "FADCR underflow@4 inexact@4"},
            {"2^-149 toward zero", sem_func_dpsp_L, tiny, 1, 0, "FADCR underflow@4 inexact@4"},
            {"2^-149 up", sem_func_dpsp_L, tiny, 2, 0x00800000, "FADCR underflow@4 inexact@4"},
            {"2^-149 down", sem_func_dpsp_L, tiny, 3, 0, "FADCR underflow@4 inexact@4"},
            {"-2^-149 down", sem_func_dpsp_L, tiny | D_NEG, 3, 0x80800000, "FADCR underflow@4 inexact@4"},
            {"-2^-149 up", sem_func_dpsp_L, tiny | D_NEG, 2, 0x80000000, "FADCR underflow@4 inexact@4"},
            {"2^128 nearest", sem_func_dpsp_L, big, 0, S_INF, "FADCR inexact@4 overflow@4 inf@4"},
            {"2^128 toward zero", sem_func_dpsp_L, big, 1, 0x7F7FFFFF, "FADCR inexact@4 overflow@4"},
            {"-2^128 up", sem_func_dpsp_L, big | D_NEG, 2, 0xFF7FFFFF, "FADCR inexact@4 overflow@4"},
            {"-2^128 down", sem_func_dpsp_L, big | D_NEG, 3, 0xFF800000, "FADCR inexact@4 overflow@4 inf@4"},
            {"rounding carries out of the largest single", sem_func_dpsp_L, 0x47EFFFFFF0000000ull, 0, S_INF,
             "FADCR inexact@4 overflow@4 inf@4"},
            {"rounding carries into the exponent", sem_func_dpsp_L, 0x3FFFFFFFF0000000ull, 0, 0x40000000,
             "FADCR inexact@4"},
            {"tie to even", sem_func_dpsp_L, 0x3FF0000010000000ull, 0, S_ONE, "FADCR inexact@4"},
            {"1.5 exact", sem_func_dpsp_L, 0x3FF8000000000000ull, 0, 0x3FC00000, ""},
            {"negative signalling NaN", sem_func_dpsp_L, D_SNAN | D_NEG, 0, fp::SP_NAN,
             "FADCR invalid@4 s2nan@4"},
            {"quiet NaN", sem_func_dpsp_L, D_QNAN, 0, fp::SP_NAN, "FADCR s2nan@4"},
            {"-inf", sem_func_dpsp_L, D_INF | D_NEG, 0, 0xFF800000, "FADCR inf@4"},
            {"denormal", sem_func_dpsp_L, D_NEG | 3, 0, S_NEG, "FADCR inexact@4 s2denorm@4"},
        },
        false, 4, -1);
}

TEST(DspFpConv, FromInteger) {
    // A single holds 24 significant bits, so 2^24 + 1 and 2^24 + 3 are ties: the first goes down
    // to 2^24 and the second up to 2^24 + 4, each to the even neighbour. Just below 2^31 singles
    // are 128 apart, so 0x7FFFFFFF becomes 2^31 to nearest and 2^31 - 128 toward zero. The signed
    // and unsigned handlers differ once bit 31 is set.
    check(
        {
            {"0x7fffffff", sem_func_intsp_L, 0x7FFFFFFF, 0, 0x4F000000, "FADCR inexact@4"},
            {"0x7fffffff toward zero", sem_func_intsp_L, 0x7FFFFFFF, 1, 0x4EFFFFFF, "FADCR inexact@4"},
            {"-2^31", sem_func_intsp_L, 0x80000000, 0, 0xCF000000, ""},
            {"0x1000001 tie", sem_func_intsp_L, 0x1000001, 0, 0x4B800000, "FADCR inexact@4"},
            {"0x1000003 tie", sem_func_intsp_L, 0x1000003, 0, 0x4B800002, "FADCR inexact@4"},
            {"-3 exact", sem_func_intsp_L, 0xFFFFFFFD, 0, 0xC0400000, ""},
            {"0", sem_func_intsp_L, 0, 0, 0, ""},
            {"unsigned all ones", sem_func_intspu_L, 0xFFFFFFFF, 0, 0x4F800000, "FADCR inexact@4"},
            {"unsigned all ones toward zero", sem_func_intspu_L, 0xFFFFFFFF, 1, 0x4F7FFFFF,
             "FADCR inexact@4"},
        },
        false, 4, -1);
    // A double holds 53 significant bits, so a 32-bit integer converts exactly and no row expects
    // a flag. The pattern 0x80000000 gives -2^31 or +2^31 depending on the handler. Zero has no
    // leading bit to normalise and must still come out as +0.
    check(
        {
            {"-2^31", sem_func_intdp_L, 0x80000000, 0, 0xC1E0000000000000ull, ""},
            {"unsigned 2^31", sem_func_intdpu_L, 0x80000000, 0, 0x41E0000000000000ull, ""},
            {"unsigned all ones", sem_func_intdpu_L, 0xFFFFFFFF, 0, 0x41EFFFFFFFE00000ull, ""},
            {"-1", sem_func_intdp_L, 0xFFFFFFFF, 0, 0xBFF0000000000000ull, ""},
            {"0", sem_func_intdp_L, 0, 0, 0, ""},
        },
        true, 4, 5);
}

TEST(DspFpConv, SingleToDouble) {
    // Widening is exact for normal values. The fraction moves up 29 places, so the last bit of
    // 0x3FC00001 becomes 0x20000000 in the low word. The exponent field grows by 1023 - 127 = 896,
    // which turns the smallest normal's field of 1 into 897, or 0x381. Flags go to FAUCR at cycle
    // 1, unlike those of the other conversions here.
    check(
        {
            {"1.5", sem_func_spdp_S, 0x3FC00001, 0, 0x3FF8000020000000ull, ""},
            {"-inf", sem_func_spdp_S, 0xFF800000, 0, 0xFFF0000000000000ull, "FAUCR inf@1"},
            {"signalling", sem_func_spdp_S, S_SNAN | S_NEG, 0, fp::DP_NAN, "FAUCR invalid@1 s2nan@1"},
            {"-0", sem_func_spdp_S, S_NEG, 0, D_NEG, ""},
            {"smallest normal", sem_func_spdp_S, 0x00800000, 0, 0x3810000000000000ull, ""},
        },
        true, 1, 2);
    // a denormal on side B sets side B's flags: bits 23 and 19 of FAUCR
    check({{"denormal", sem_func_spdp_S, 0x00000001, 0, 0, "FAUCR inexact@1 s2denorm@1"}}, true, 1, 2, 1);
    // Must come before the look at global.faucr. The comparison covers the whole word, so a stray
    // flag on side A fails it as well.
    read_FAUCR();
    EXPECT_EQ(global.faucr, 1u << 23 | 1u << 19);
}
