// Shared floating-point routines: rounding with range checks, integer rounding, compare
// operand checks, the 64-bit helpers and the seed tables.
#include "dsp_fp_run.h"

#include <gtest/gtest.h>

using namespace fptest;

namespace {

// Calls a routine as the handler of a side-`side` instruction would and reports its flags.
template <class F> outcome call(const setup &s, F &&routine, u64 *result) {
    prepare(s);
    action_t a = action(sem_func_nop_1_S, s);
    // Must be in place before the routine runs, as the side and instruction type given in the
    // setup reach it this way. The action is a local, so cur_action must not be used after call
    // returns.
    global.cur_action = &a;
    *result = routine();
    return observe(nullptr, s, 8);
}

// exp is the biased exponent and man the significand with its leading one, bit 52 for a double and
// bit 23 for a single. round is the first bit dropped below man, and sticky tells whether a lower
// one was set. Modes 0 to 3 are nearest, toward zero, up and down.
struct round_case {
    const char *what;
    u32 sign;
    i32 exp;
    u64 man;
    u32 round, sticky, mode;
    u64 result;
    const char *flags;
};

} // namespace

TEST(DspFpRound, DoubleRoundingAndRange) {
    // The range is judged after rounding: exponent 0 with an all-ones significand carries into
    // exponent 1 and raises inexact alone. Outside the range the mode decides: toward zero stops
    // at the largest finite value, and up turns a tiny positive into the smallest normal but a
    // tiny negative into -0. A tie goes to the even significand, so one ending in 1 moves to 2.
    const round_case cases[] = {
        {"carry from exponent 0 into the smallest normal", 0, 0, 0x001FFFFFFFFFFFFFull, 1, 0, 0,
         0x0010000000000000ull, "FADCR inexact@5"},
        {"overflow toward zero", 0, 2047, 0x0010000000000000ull, 0, 0, 1, 0x7FEFFFFFFFFFFFFFull,
         "FADCR inexact@5 overflow@5"},
        {"overflow to nearest", 0, 2047, 0x0010000000000000ull, 0, 0, 0, 0x7FF0000000000000ull,
         "FADCR inexact@5 overflow@5 inf@5"},
        {"underflow up, positive", 0, -5, 0x0010000000000000ull, 0, 0, 2, 0x0010000000000000ull,
         "FADCR underflow@5 inexact@5"},
        {"underflow up, negative", 1, -5, 0x0010000000000000ull, 0, 0, 2, 0x8000000000000000ull,
         "FADCR underflow@5 inexact@5"},
        {"underflow down, positive", 0, -5, 0x0010000000000000ull, 0, 0, 3, 0, "FADCR underflow@5 inexact@5"},
        {"underflow down, negative", 1, -5, 0x0010000000000000ull, 0, 0, 3, 0x8010000000000000ull,
         "FADCR underflow@5 inexact@5"},
        {"tie to even stays", 0, 1023, 0x0010000000000000ull, 1, 0, 0, 0x3FF0000000000000ull,
         "FADCR inexact@5"},
        {"tie to even rounds up", 0, 1023, 0x0010000000000001ull, 1, 0, 0, 0x3FF0000000000002ull,
         "FADCR inexact@5"},
        {"exact", 1, 1023, 0x0010000000000001ull, 0, 0, 2, 0xBFF0000000000001ull, ""},
        {"increment carrying out of the significand", 0, 1023, 0x001FFFFFFFFFFFFFull, 0, 1, 2,
         0x4000000000000000ull, "FADCR inexact@5"},
    };
    for (const round_case &c : cases) {
        u64 r = 0;
        outcome o = call(
            {c.mode}, [&] { return fp::round_ofuf_chk_dp(c.sign, c.exp, c.man, c.round, c.sticky, 1); }, &r);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(o.flags, c.flags) << c.what;
    }
    // The multiplier's flavour takes FMCR's mode and flags.
    u64 r = 0;
    setup s{0, 1};
    outcome o = call(
        s,
        [] {
            // Set inside the routine because prepare has already run by then. If this mode were
            // taken, toward zero would give 0x7FEFFFFFFFFFFFFF instead of infinity.
            global.fadcr_round_mode[1] = 1;
            return fp::round_ofuf_chk_dp(0, 2047, 0x0010000000000000ull, 0, 0, 0);
        },
        &r);
    EXPECT_EQ(r, 0x7FF0000000000000ull);
    EXPECT_EQ(o.flags, "FMCR inexact@5 overflow@5 inf@5");
}

TEST(DspFpRound, SingleRoundingAndRange) {
    // Rounding down clips a positive overflow to the largest finite value but sends a negative one
    // to minus infinity. Exponent 254 with 0xFFFFFF overflows only through the carry out of
    // rounding.
    const round_case cases[] = {
        {"overflow down, positive", 0, 255, 0x800000, 0, 0, 3, 0x7F7FFFFF, "FADCR inexact@4 overflow@4"},
        {"overflow down, negative", 1, 255, 0x800000, 0, 0, 3, 0xFF800000,
         "FADCR inexact@4 overflow@4 inf@4"},
        {"underflow to nearest", 1, 0, 0xFFFFFF, 0, 0, 0, 0x80000000, "FADCR underflow@4 inexact@4"},
        {"carry into exponent 255", 0, 254, 0xFFFFFF, 1, 1, 0, 0x7F800000,
         "FADCR inexact@4 overflow@4 inf@4"},
        {"toward plus infinity", 0, 127, 0x800000, 0, 1, 2, 0x3F800001, "FADCR inexact@4"},
    };
    for (const round_case &c : cases) {
        u64 r = 0;
        outcome o = call(
            {c.mode},
            [&] {
                return u64{
                    fp::round_ofuf_chk_sp(c.sign, c.exp, static_cast<u32>(c.man), c.round, c.sticky, 1)};
            },
            &r);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(o.flags, c.flags) << c.what;
    }
}

TEST(DspFpRound, IntegerRounding) {
    // mag is the magnitude before the sign is applied. 0x7FFFFFFF and a half rounds to 2^31, which
    // overflows as a positive but fits as the negative 0x80000000. Mode 2 moves toward plus
    // infinity, so a value a little below -5 gives -5, 0xFFFFFFFB.
    struct {
        u32 mag, negative, round, sticky, mode, result;
        const char *flags;
    } const cases[] = {
        {2, 0, 1, 0, 0, 2, "FADCR inexact@4"},
        {3, 0, 1, 0, 0, 4, "FADCR inexact@4"},
        {0x7FFFFFFF, 0, 1, 0, 0, 0x7FFFFFFF, "FADCR inexact@4 overflow@4"},
        {0x7FFFFFFF, 1, 1, 0, 0, 0x80000000, "FADCR inexact@4"},
        {0x80000000, 1, 1, 1, 3, 0x80000000, "FADCR inexact@4 overflow@4"},
        {5, 1, 1, 1, 2, 0xFFFFFFFB, "FADCR inexact@4"},
        {5, 0, 0, 0, 2, 5, ""},
    };
    for (const auto &c : cases) {
        u64 r = 0;
        outcome o = call(
            {c.mode}, [&] { return u64{fp::round_int(c.mag, c.negative, c.round, c.sticky)}; }, &r);
        EXPECT_EQ(r, c.result) << c.mag << " mode " << c.mode;
        EXPECT_EQ(o.flags, c.flags) << c.mag << " mode " << c.mode;
    }
}

TEST(DspFpRound, CompareOperandChecks) {
    // A third argument of 1 makes a quiet NaN invalid as well as unordered. A return of 1 means
    // the compare's result is forced to 0.
    u64 r = 0;
    outcome o = call(
        {}, [] { return u64(fp::excp_chk_cmp_sp(S_QNAN, S_ONE, 1)); }, &r);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(o.flags, "FAUCR unordered@1 invalid@1 s1nan@1");
    o = call(
        {}, [] { return u64(fp::excp_chk_cmp_sp(S_QNAN, S_ONE, 0)); }, &r);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(o.flags, "FAUCR unordered@1 s1nan@1");
    // a denormal against a zero forces 0 for the ordered compares only
    setup gt{};
    o = call(
        gt, [] { return u64(fp::excp_chk_cmp_dp(1, D_NEG, 0)); }, &r);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(o.flags, "FAUCR s1denorm@1");
    setup eq{};
    eq.inst_type = 366;
    o = call(
        eq, [] { return u64(fp::excp_chk_cmp_dp(1, D_NEG, 0)); }, &r);
    EXPECT_EQ(r, 0u);
}

// Carries must cross from the low word to the high one: negating 2^32 leaves a low word of 0 and a
// high word of ones. Shift counts wrap at 64, so 64 changes nothing and 65 shifts by one. A third
// argument of 1 makes add_man_dp subtract.
TEST(DspFpRound, WordHelpers) {
    EXPECT_EQ(fp::negate_dp(0x0000000100000000ull), 0xFFFFFFFF00000000ull);
    EXPECT_EQ(fp::negate_dp(0x0000000000000001ull), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(fp::increment_dp(~u64{0}), 0u);
    EXPECT_EQ(fp::rshift_dp(0x1234567890ABCDEFull, 32), 0x12345678ull);
    EXPECT_EQ(fp::rshift_dp(0x1234567890ABCDEFull, 64), 0x1234567890ABCDEFull);
    EXPECT_EQ(fp::rshift_dp(0x1234567890ABCDEFull, 65), 0x091A2B3C4855E6F7ull);
    EXPECT_EQ(fp::add_man_dp(0x00000000FFFFFFFFull, 1, 0), 0x0000000100000000ull);
    EXPECT_EQ(fp::add_man_dp(0, 1, 1), ~u64{0});
    EXPECT_EQ(fp::mpyid(0x80000000u, 0x80000000u), 0x4000000000000000ull);
    EXPECT_EQ(fp::mpyid(0xFFFFFFFFu, 1), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(fp::mpyid(0x7FFFFFFFu, 0x80000000u), 0xC000000080000000ull);
}

// The tables are built from their formulas; these rows are independent checks.
TEST(DspFpRound, SeedTablesMatchTheListedRows) {
    // An entry is the 8-bit fraction of the normalised reciprocal, to nearest. Row 128 stands for
    // 1.5: 1/1.5 = 1.3333 / 2, and 0.3333 * 256 = 85.3 gives 85.
    const std::pair<int, u32> rcp[] = {{0, 0},   {1, 254},  {2, 252},  {8, 240},
                                       {9, 239}, {64, 154}, {128, 85}, {255, 1}};
    for (auto [i, v] : rcp) EXPECT_EQ(fp::rcp_table[i], v) << "rcp row " << i;
    // Rows below 256 stand for twice their significand: row 128 is 1/sqrt(3) = 1.1547 / 2, and
    // 0.1547 * 256 = 39.6 gives 40. Row 384 is 1/sqrt(1.5) = 1.633 / 2, which gives 162.
    const std::pair<int, u32> rsq[] = {{0, 106},   {128, 40},  {255, 0},  {256, 0},
                                       {257, 255}, {384, 162}, {511, 106}};
    for (auto [i, v] : rsq) EXPECT_EQ(fp::rcpsq_table[i], v) << "rsqrt row " << i;
    // An entry of 256 would not fit the 8-bit fraction.
    for (u32 v : fp::rcp_table) EXPECT_LT(v, 256u);
    for (u32 v : fp::rcpsq_table) EXPECT_LT(v, 256u);
}
