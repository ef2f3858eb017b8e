// Floating-point add, subtract, compare and absolute value: the adder's rules, the two-stage
// doubles and the cycle at which each result and flag becomes visible.
#include "dsp_fp_check.h"
#include "test_dsp_decode_util.h"

#include <gtest/gtest.h>

using namespace fptest;

namespace {

// The equality rows below pass these in the last field, each matching its handler's precision. The
// greater-than and less-than rows leave that field at 0.
constexpr inst_type_t CMPEQDP = 366, CMPEQSP = 367;

// One row of a table: operands, rounding mode and the expected outcome. inst_type comes last and
// has a default, so that rows which do not need it can stop at flags.
struct fp_case {
    const char *what;
    sem_func_t handler;
    // Singles sit in the low 32 bits; doubles use all 64.
    u64 src1, src2;
    // 0 rounds to nearest even, 1 toward zero, 2 up and 3 down.
    u32 mode;
    u64 result;
    // The register that receives the flags, then each flag with the cycle at which it becomes
    // visible. "FADCR inexact@6" belongs to a double add, where the issue cycle counts as 1.
    const char *flags;
    inst_type_t inst_type = 0;
};

// After the rows come whether the result is a double and the cycles at which its low and high
// words appear; -1 stands for a high word that is not written. A double compare therefore passes
// false, because its result is one word.
constexpr checker<fp_case> check_table{};

constexpr u64 D_FIVE = 0x4014000000000000ull;
constexpr u64 D_THREE = 0x4008000000000000ull;
// Puts the biased exponent above a zero fraction, so it holds only for e from -1022 to 1023.
// d_pow2(-64) has the exponent field 959.
constexpr u64 d_pow2(int e) { return u64(1023 + e) << 52; }

} // namespace

TEST(DspFpAdd, DoubleRules) {
    // An exact zero from unlike signs is +0, except when rounding down, where it is -0. A denormal
    // operand counts as zero and raises inexact. In the carry row 0x3FFFFFFFFFFFFFFF is 2 - 2^-52,
    // so adding 2^-52 gives exactly 2 and no flag. The reversed code computes src2 - src1 on .S
    // only: operands 5 and 2 give 3 on .L and -3 on .S.
    check_table(
        {
            {"1 + -1 to nearest", sem_func_adddp_L, D_ONE, D_ONE | D_NEG, 0, 0, ""},
            {"1 + -1 toward zero", sem_func_adddp_L, D_ONE, D_ONE | D_NEG, 1, 0, ""},
            {"1 + -1 up", sem_func_adddp_S, D_ONE, D_ONE | D_NEG, 2, 0, ""},
            {"1 + -1 down", sem_func_adddp_L, D_ONE, D_ONE | D_NEG, 3, D_NEG, ""},
            {"-0 + -0", sem_func_adddp_L, D_NEG, D_NEG, 0, D_NEG, ""},
            {"equal difference", sem_func_subdp_L, D_FIVE, D_FIVE, 0, 0, ""},
            {"equal difference down", sem_func_subdp_S, D_FIVE, D_FIVE, 3, D_NEG, ""},
            {"denormal + 1", sem_func_adddp_L, 1, D_ONE, 0, D_ONE, "FADCR inexact@6 s1denorm@6"},
            {"inf - inf", sem_func_subdp_L, D_INF, D_INF, 0, fp::DP_NAN, "FADCR invalid@6"},
            {"inf + 5", sem_func_adddp_L, D_INF, D_FIVE, 0, D_INF, "FADCR inf@6"},
            {"max + max to nearest", sem_func_adddp_L, D_MAX, D_MAX, 0, D_INF,
             "FADCR inexact@6 overflow@6 inf@6"},
            {"max + max toward zero", sem_func_adddp_L, D_MAX, D_MAX, 1, D_MAX, "FADCR inexact@6 overflow@6"},
            {"signalling + negative quiet", sem_func_adddp_L, D_SNAN, D_QNAN | D_NEG, 0, fp::DP_NAN,
             "FADCR invalid@6 s1nan@6 s2nan@6"},
            {"quiet + denormal", sem_func_adddp_L, D_QNAN, 1, 0, fp::DP_NAN, "FADCR s2denorm@6 s1nan@6"},
            {"5 - 2 reversed on .L is the plain code", sem_func_subdp_r_L, D_FIVE, D_TWO, 0, D_THREE, ""},
            {"2 - 5 reversed on .S", sem_func_subdp_r_S, D_FIVE, D_TWO, 0, D_THREE | D_NEG, ""},
            {"carry into the next exponent", sem_func_adddp_L, 0x3FFFFFFFFFFFFFFFull, d_pow2(-52), 0, D_TWO,
             ""},
            // alignment beyond 63 places leaves only a sticky bit; by 64 and 65 it must not wrap
            {"1 + 2^-64 up", sem_func_adddp_L, D_ONE, d_pow2(-64), 2, D_ONE + 1, "FADCR inexact@6"},
            {"1 + 2^-65 up", sem_func_adddp_L, D_ONE, d_pow2(-65), 2, D_ONE + 1, "FADCR inexact@6"},
            {"1 - 2^-64 toward zero", sem_func_subdp_L, D_ONE, d_pow2(-64), 1, 0x3FEFFFFFFFFFFFFFull,
             "FADCR inexact@6"},
            {"1 - 2^-65 to nearest", sem_func_subdp_L, D_ONE, d_pow2(-65), 0, D_ONE, "FADCR inexact@6"},
        },
        true, 6, 7);
}

TEST(DspFpAdd, SingleRules) {
    // 0x33800000 is 2^-24, half an ulp of 1, so nearest stays at the even 1 and rounding up moves
    // to the next single. In the cancellation row the exact sum is -2^-149; results below the
    // normal range are flushed, which leaves -0 with underflow and inexact.
    check_table(
        {
            {"0 + -0", sem_func_addsp_L, 0, S_NEG, 0, 0, ""},
            {"0 + -0 down", sem_func_addsp_S, 0, S_NEG, 3, S_NEG, ""},
            {"1 - inf reversed on .S", sem_func_subsp_r_S, S_INF, S_ONE, 0, 0xFF800000, "FADCR inf@4"},
            {"inf - 1 reversed on .S", sem_func_subsp_r_S, S_ONE, S_INF, 0, S_INF, "FADCR inf@4"},
            {"cancellation below the normal range", sem_func_addsp_L, 0x00800000, 0x80800001, 0, S_NEG,
             "FADCR underflow@4 inexact@4"},
            {"tie to even", sem_func_addsp_L, S_ONE, 0x33800000, 0, S_ONE, "FADCR inexact@4"},
            {"tie up", sem_func_addsp_L, S_ONE, 0x33800000, 2, S_ONE + 1, "FADCR inexact@4"},
            {"1 - 2^-40 toward zero", sem_func_subsp_L, S_ONE, 0x2B800000, 1, 0x3F7FFFFF, "FADCR inexact@4"},
            {"3 - 1", sem_func_subsp_r_L, 0x40400000, S_ONE, 0, 0x40000000, ""},
            {"signalling", sem_func_subsp_S, S_ONE, S_SNAN | S_NEG, 0, fp::SP_NAN, "FADCR invalid@4 s2nan@4"},
            {"overflow down", sem_func_addsp_L, 0x7F7FFFFF, 0x7F7FFFFF, 3, 0x7F7FFFFF,
             "FADCR inexact@4 overflow@4"},
        },
        false, 4, -1);
}

TEST(DspFpAdd, Compares) {
    // Compares report in FAUCR, not FADCR. Signs of zero are ignored and a denormal equals zero.
    // The negative rows guard against comparing raw bits: -2 is 0xC0000000 and -1 is 0xBF800000,
    // so the larger pattern is the smaller number.
    check_table(
        {
            {"+0 == -0", sem_func_cmpeqsp_S, 0, S_NEG, 0, 1, "", CMPEQSP},
            {"+0 > -0", sem_func_cmpgtsp_S, 0, S_NEG, 0, 0, ""},
            {"+0 < -0", sem_func_cmpltsp_S, 0, S_NEG, 0, 0, ""},
            {"denormal == 0", sem_func_cmpeqsp_S, 1, 0, 0, 1, "FAUCR s1denorm@1", CMPEQSP},
            {"-2 < -1", sem_func_cmpltsp_S, 0xC0000000, 0xBF800000, 0, 1, ""},
            {"-2 > -1", sem_func_cmpgtsp_S, 0xC0000000, 0xBF800000, 0, 0, ""},
            {"-0 > -1", sem_func_cmpgtsp_S, S_NEG, 0xBF800000, 0, 1, ""},
            {"inf == inf", sem_func_cmpeqsp_S, S_INF, S_INF, 0, 1, "", CMPEQSP},
            {"NaN == NaN", sem_func_cmpeqsp_S, S_QNAN, S_QNAN, 0, 0, "FAUCR unordered@1 s1nan@1 s2nan@1",
             CMPEQSP},
        },
        false, 1, -1);
    // An ordered compare raises invalid even for a quiet NaN, while equality leaves it clear even
    // for a signalling one. D_ONE + 1 and D_ONE share their high word, so those rows fail if the
    // low words are left out or if their order is not turned round for negatives.
    check_table(
        {
            {"quiet NaN <", sem_func_cmpltdp_S, D_QNAN, D_ONE, 0, 0, "FAUCR unordered@2 invalid@2 s1nan@2"},
            {"signalling NaN ==", sem_func_cmpeqdp_S, D_ONE, D_SNAN, 0, 0, "FAUCR unordered@2 s2nan@2",
             CMPEQDP},
            {"+0 > -1", sem_func_cmpgtdp_S, 0, D_ONE | D_NEG, 0, 1, ""},
            {"-0 > denormal", sem_func_cmpgtdp_S, D_NEG, 1, 0, 0, "FAUCR s2denorm@2"},
            {"low words decide", sem_func_cmpgtdp_S, D_ONE + 1, D_ONE, 0, 1, ""},
            {"low words decide, negative", sem_func_cmpltdp_S, (D_ONE + 1) | D_NEG, D_ONE | D_NEG, 0, 1, ""},
            {"equal up to the low word", sem_func_cmpeqdp_S, D_ONE + 1, D_ONE, 0, 0, "", CMPEQDP},
        },
        false, 2, -1);
}

TEST(DspFpAdd, AbsoluteValues) {
    // The operand is source 2, so its flags are s2nan and s2denorm. Only the sign bit changes for
    // ordinary values: the 7 in the low bits of the -3 row must survive. A denormal becomes +0 and
    // a NaN is replaced by the default one.
    check_table(
        {
            {"-0", sem_func_absdp_S, 0, D_NEG, 0, 0, ""},
            {"negative denormal", sem_func_absdp_S, 0, D_NEG | 5, 0, 0, "FAUCR inexact@1 s2denorm@1"},
            {"-inf", sem_func_absdp_S, 0, D_INF | D_NEG, 0, D_INF, "FAUCR inf@1"},
            {"-3", sem_func_absdp_S, 0, D_THREE | D_NEG | 7, 0, D_THREE | 7, ""},
            {"negative signalling", sem_func_absdp_S, 0, D_SNAN | D_NEG, 0, fp::DP_NAN,
             "FAUCR invalid@1 s2nan@1"},
        },
        true, 1, 2);
    check_table(
        {
            {"-1.5", sem_func_abssp_S, 0, 0xBFC00000, 0, 0x3FC00000, ""},
            {"quiet", sem_func_abssp_S, 0, S_QNAN | S_NEG, 0, fp::SP_NAN, "FAUCR s2nan@1"},
        },
        false, 1, -1);
}

// The flags go to the instruction's side only.
TEST(DspFpAdd, FlagsAndModeOfTheSide) {
    // Round up, on side B. The same mode must then show in both additions below.
    setup b{2, 1};
    // 1 + 2^-24 is a tie, so a handler that took nearest mode instead would return S_ONE.
    outcome o = run(sem_func_addsp_S, S_ONE, 0x33800000, b);
    EXPECT_EQ(o.lo, S_ONE + 1);
    EXPECT_EQ(o.flags, "FADCR inexact@4");
    o = run(sem_func_adddp_S, D_MAX, D_MAX, b);
    EXPECT_EQ(o.dp(), D_INF);
    EXPECT_EQ(o.flags, "FADCR inexact@6 overflow@6 inf@6");
}

namespace {

// Writes landing at the end of the issue cycle, issued in the same packet as the add.
u32 write_cell, write_value;
// Handlers take no arguments, so the extra write gets its target and value from the two variables
// above, which must be set before each run.
void add_and_write() {
    sem_func_adddp_L();
    // The write is only queued here. The add has already taken its low words, and its second stage
    // runs after the write has landed.
    enter_word(&global.regs[write_cell], write_value, 1);
}

// adddp .L1 A4, A6, A8 as the decoder builds it.
action_t decoded_adddp() {
    dtest::image im = dtest::setup(DZV_F);
    // Destination 8 goes to bit 23, source 2 (6) to bit 18 and source 1 (4) to bit 13. The checks
    // below make sure that the decoded pointers are the cells that run() fills and watches.
    action_t a = dtest::decode_word(im, 8u << 23 | 6u << 18 | 4u << 13 | 0x318);
    EXPECT_EQ(a.sem_func, sem_func_adddp_L);
    EXPECT_EQ(dtest::cell_of(a.src1), SRC1);
    EXPECT_EQ(dtest::cell_of(a.src2), SRC2);
    EXPECT_EQ(dtest::cell_of(a.dst), DST);
    return a;
}

} // namespace

TEST(DspFpAdd, SecondStageReadsHighWordsLate) {
    action_t a = decoded_adddp();
    // Only the handler is swapped; the operand pointers from the decoder stay.
    a.sem_func = add_and_write;
    // With a high word of 0x40000000 and a low word of 0, source 1 reads as 2, so the sum is 3.
    // Reading the high word at issue would give 2.
    write_cell = SRC1 + 1; // 1.0 becomes 2.0 before the high word is read
    write_value = 0x40000000;
    outcome o = run(a, D_ONE, D_ONE);
    EXPECT_EQ(o.dp(), D_THREE);
    write_cell = SRC2; // the low word was held at issue
    write_value = 1;
    o = run(a, D_ONE, D_ONE);
    EXPECT_EQ(o.dp(), D_TWO);
    // A late read of the low word would add 1 and 1 + 2^-52, a tie that also rounds to 2 but
    // raises inexact. The flags therefore tell the two cases apart, not the sum.
    EXPECT_EQ(o.flags, "");
    // Proves that the write did land, without which the run would show nothing.
    EXPECT_EQ(global.regs[SRC2], 1u);
}

// One add per unit and cycle: the next one's issue does not disturb the held words in use.
TEST(DspFpAdd, BackToBackAddsOnOneUnit) {
    prepare({});
    action_t first = action(sem_func_adddp_L), second = action(sem_func_subdp_L);
    // Separate registers keep the two adds from touching each other's operands and results, which
    // leaves the unit's held words as the only thing they share.
    second.src1 = &global.regs[10];
    second.src2 = &global.regs[12];
    second.dst = &global.regs[14];
    global.regs[4] = 0, global.regs[5] = 0x3FF00000;   // 1
    global.regs[6] = 1, global.regs[7] = 0x3FF00000;   // 1 + ulp
    global.regs[10] = 0, global.regs[11] = 0x40140000; // 5
    global.regs[12] = 0, global.regs[13] = 0x40000000; // 2
    dstep::stepper st(CONFIG_DZVF);
    st.cycle({&first});
    st.cycle({&second});
    // With its issue cycle this gives the second add seven cycles, the point at which the high
    // word of a double sum appears.
    for (int i = 0; i < 6; ++i) st.cycle();
    EXPECT_EQ(fp::read_dp(&global.regs[8]), D_TWO);
    EXPECT_EQ(fp::read_dp(&global.regs[14]), D_THREE);
}

namespace {
// As a predicate, a result of 0 annuls the instruction.
u32 never() { return 0; }
} // namespace

// An annulled instruction holds nothing, schedules nothing and writes neither result nor flag,
// even with operands that would set flags.
TEST(DspFpAdd, AnnulledInstructionsLeaveNoTrace) {
    const sem_func_t handlers[] = {sem_func_adddp_L,    sem_func_subdp_r_S,  sem_func_cmpltdp_S,
                                   sem_func_addsp_S,    sem_func_cmpgtsp_S,  sem_func_absdp_S,
                                   sem_func_dpint_L,    sem_func_intdp_L,    sem_func_spdp_S,
                                   sem_func_mpydp_e1_M, sem_func_mpyi_e1_M,  sem_func_mpyid_i_e1_M,
                                   sem_func_mpyspdp_M,  sem_func_mpysp2dp_M, sem_func_mpysp_M,
                                   sem_func_rcpdp_S,    sem_func_rsqrsp_S};
    for (sem_func_t h : handlers) {
        action_t a = action(h);
        a.pred = never;
        prepare({});
        global.regs[SRC1] = global.regs[SRC2] = 1;
        // As a double each operand is a signalling NaN. A single handler sees only the low word 1,
        // a denormal, so it too would have a flag to raise.
        global.regs[SRC1 + 1] = global.regs[SRC2 + 1] = 0x7FF00000; // signalling NaNs
        // The handler is called directly and finds its operands through cur_action, so this must
        // be set first.
        global.cur_action = &a;
        h();
        // Counts delayed stages and register writes over all slots, since a handler may schedule
        // either kind at several distances.
        u32 scheduled = 0;
        for (u32 n : global.fn_ring_count) scheduled += n;
        for (u32 n : global.wb_ring_count) scheduled += n;
        EXPECT_EQ(scheduled, 0u);
        outcome o = observe(nullptr, {}, 12);
        EXPECT_EQ(o.lo_at, -1);
        EXPECT_EQ(o.hi_at, -1);
        EXPECT_EQ(o.flags, "");
        // The OR is zero only if all four held words of the entry are zero.
        for (u32 i = 0; i < 6; ++i)
            EXPECT_EQ(global.held_src1_lo[i] | global.held_src2_lo[i] | global.held_src1_hi[i] |
                          global.held_src2_hi[i],
                      0u);
    }
}
