// The Varzo fixed-point additions as the execution core runs them: each row gives the
// operands, the result (one register or the pair), its delay, and whether the saturation
// flags rise (the unit's SSR bit at once, CSR.SAT one cycle after the result).
#include "dsp_stepper.h"
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_pred.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dstep::stepper;

namespace {

// Side B uses the same numbers 32 registers higher, so its destination pair is registers 41:40.
constexpr u32 D = 8, S1 = 3, S2 = 6; // dst pair 9:8, src1 pair 4:3, src2 6 (per side)
constexpr u32 SENTINEL = 0xDEADBEEF;
constexpr u32 ONE_REG = SENTINEL; // single-register result: the odd cell keeps its value
constexpr u32 L1 = 0x01, M1 = 0x02, S1U = 0x08;

struct Row {
    const char *what;
    sem_func_t h;
    // For side B the bit is shifted up by 4, so M1 0x02 becomes 0x20.
    u32 unit;       // unit bit on side A (the SSR bit follows from it and the side)
    u32 r1, r1_odd; // src1 and the odd register of its pair
    u32 r2;
    u32 delay, want, want_odd;
    bool sat;
    // The two trailing fields default to side A and a polynomial of 0, so that rows which need
    // neither can stop at sat.
    u32 side = 0;
    u32 gply = 0;
};

void fresh() {
    ktest::reset_state();
    reset_control_regs(CONFIG_VARZO);
    global.isa_flags = 0x0031;
    // State 1 is the loop buffer's idle state; the handlers here run outside any loop.
    global.spl_state = 1;
}

// An action over the fixed registers of the row's side, with the given condition.
action_t action_of(const Row &c, pred_func_t pred = uncond) {
    // The operand pointers refer to global.regs and not to the row, so the returned copy stays
    // usable after the row is gone. Only src1 and dst name the even register of a pair; the odd
    // one is the next cell.
    action_t a = dstep::make(c.h, c.unit << (4 * c.side));
    reg_t *r = global.regs + 32 * c.side;
    a.src1 = r + S1;
    a.src2 = r + S2;
    a.dst = r + D;
    a.side = static_cast<u8>(c.side);
    a.pred = pred;
    return a;
}

// Must follow fresh(), which resets the state. Both destination cells get the sentinel, so an
// early write, a missing write and a stray write to the odd register all show. The polynomial goes
// only to the row's own side.
void load(const Row &c) {
    reg_t *r = global.regs + 32 * c.side;
    r[D] = r[D + 1] = SENTINEL;
    r[S1] = c.r1;
    r[S1 + 1] = c.r1_odd;
    r[S2] = c.r2;
    global.gply[c.side] = c.gply;
}

// Each unit has two neighbouring bits, side A below side B, in the order L, S, M. L on side A
// gives 1, S on side A gives 4, and M on side B gives 1 << 5 = 0x20. A unit that is neither L1 nor
// S1U counts as M.
u32 ssr_bit(const Row &c) {
    const u32 row = c.unit == L1 ? 0 : c.unit == S1U ? 1 : 2;
    return 1u << (2 * row + c.side);
}

// The handler is called directly, and the cycle boundaries are then stepped by hand. With a delay
// of 4 the register must still hold the sentinel after three boundaries and the result after the
// fourth, and CSR.SAT may rise only with the fifth.
void run_rows(const std::vector<Row> &rows) {
    for (const Row &c : rows) {
        SCOPED_TRACE(c.what);
        fresh();
        load(c);
        action_t a = action_of(c);
        const reg_t *r = global.regs + 32 * c.side;
        stepper st(CONFIG_VARZO);
        global.cur_action = &a;
        a.sem_func();
        // Read before any boundary, because the unit's request is raised by the handler itself and
        // not with the result.
        EXPECT_EQ(global.ssr_req, c.sat ? ssr_bit(c) : 0u);
        // Starts at 1 to stop one boundary short of the result; with a delay of 1 the loop does
        // not run at all.
        for (u32 k = 1; k < c.delay; ++k) st.boundary();
        EXPECT_EQ(r[D], SENTINEL) << "result seen before its delay";
        st.boundary();
        EXPECT_EQ(r[D], c.want);
        EXPECT_EQ(r[D + 1], c.want_odd);
        EXPECT_EQ(global.csr_sat, 0u) << "CSR saturation before the result's delay plus one";
        st.boundary();
        EXPECT_EQ(global.csr_sat, c.sat ? 1u : 0u);
    }
}

constexpr bool SAT = true, NO = false;

} // namespace

// In each row want is the even register and want_odd the odd one. cmpy of 2:3 and 4:5 puts 2*5 +
// 3*4 = 22 in the even register and 2*4 - 3*5 = -7 in the odd one. With all halves at -32768 the
// sum is 2^31, one above the largest value, so it clamps and raises the flag. smpy32 doubles the
// product and keeps the upper word, so min x min clamps while min x max gives exactly 0x80000001.
TEST(DspVarzo, MultipliesComplexAndDotProducts) {
    // The ddot forms slide over the src1 halves 4, 5, 2, 3 against 6, 7: 2*6 + 3*7 = 33, 5*6 + 2*7
    // = 44 and 4*6 + 5*7 = 59. ddotpl2 returns the first two, ddotph2 the last two. ddotp4 pairs 2
    // and 3 with signed bytes: 2*1 + 3*-128 = -382 and 2*-1 + 3*127 = 379. xormpy adds without
    // carry, so 0x80000001 by 3 leaves 0x80000003 once the top bit is shifted out; gmpy folds that
    // bit back in as the polynomial, and 0x03 ^ 0x1D gives 0x1E.
    run_rows({
        {"mpy32 low word", sem_func_mpy32_M, M1, 0x10000, 0, 0x10001, 4, 0x00010000, ONE_REG, NO},
        {"mpy32 signed", sem_func_mpy32_M, M1, 0xFFFFFFFD, 0, 5, 4, 0xFFFFFFF1, ONE_REG, NO},
        {"mpy32_l -1 x -1", sem_func_mpy32_l_M, M1, 0xFFFFFFFF, 0, 0xFFFFFFFF, 4, 1, 0, NO},
        {"mpy32u_l max x max", sem_func_mpy32u_l_M, M1, 0xFFFFFFFF, 0, 0xFFFFFFFF, 4, 1, 0xFFFFFFFE, NO},
        {"mpy32su_l -1 x 4294967295", sem_func_mpy32su_l_M, M1, 0xFFFFFFFF, 0, 0xFFFFFFFF, 4, 1, 0xFFFFFFFF,
         NO},
        {"mpy32us_l 4294967295 x 2", sem_func_mpy32us_l_M, M1, 0xFFFFFFFF, 0, 2, 4, 0xFFFFFFFE, 1, NO},
        {"smpy32 min x min", sem_func_smpy32_M, M1, 0x80000000, 0, 0x80000000, 4, 0x7FFFFFFF, ONE_REG, SAT},
        {"smpy32 min x min, side B", sem_func_smpy32_M, M1, 0x80000000, 0, 0x80000000, 4, 0x7FFFFFFF, ONE_REG,
         SAT, 1},
        {"smpy32 min x max", sem_func_smpy32_M, M1, 0x80000000, 0, 0x7FFFFFFF, 4, 0x80000001, ONE_REG, NO},
        {"cmpy", sem_func_cmpy_M, M1, 0x00020003, 0, 0x00040005, 4, 22, 0xFFFFFFF9, NO},
        {"cmpy of the corner", sem_func_cmpy_M, M1, 0x80008000, 0, 0x80008000, 4, 0x7FFFFFFF, 0, SAT},
        {"cmpyr", sem_func_cmpyr_M, M1, 0x40000000, 0, 0x40000000, 4, 0x10000000, ONE_REG, NO},
        {"cmpyr clamps im", sem_func_cmpyr_M, M1, 0x80008000, 0, 0x80008000, 4, 0x00007FFF, ONE_REG, SAT},
        {"cmpyr1", sem_func_cmpyr1_M, M1, 0x40000000, 0, 0x40000000, 4, 0x20000000, ONE_REG, NO},
        {"cmpyr1 clamps im", sem_func_cmpyr1_M, M1, 0x80008000, 0, 0x80008000, 4, 0x00007FFF, ONE_REG, SAT},
        {"mpy2ir rounds", sem_func_mpy2ir_M, M1, 0x00020003, 0, 0x00010000, 4, 6, 4, NO},
        {"mpy2ir saturates the high half", sem_func_mpy2ir_M, M1, 0x80000001, 0, 0x80000000, 4, 0xFFFF0000,
         0x7FFFFFFF, SAT},
        {"ddotpl2", sem_func_ddotpl2_M, M1, 0x00020003, 0x00040005, 0x00060007, 4, 33, 44, NO},
        {"ddotph2", sem_func_ddotph2_M, M1, 0x00020003, 0x00040005, 0x00060007, 4, 44, 59, NO},
        {"ddotpl2 all -32768", sem_func_ddotpl2_M, M1, 0x80008000, 0x80008000, 0x80008000, 4, 0x7FFFFFFF,
         0x7FFFFFFF, SAT},
        {"ddotpl2r", sem_func_ddotpl2r_M, M1, 0x40004000, 0x40004000, 0x40004000, 4, 0x20002000, ONE_REG, NO},
        {"ddotph2r picks the odd register", sem_func_ddotph2r_M, M1, 0x00000000, 0x40004000, 0x40004000, 4,
         0x20001000, ONE_REG, NO},
        {"ddotpl2r all -32768", sem_func_ddotpl2r_M, M1, 0x80008000, 0x80008000, 0x80008000, 4, 0x7FFF7FFF,
         ONE_REG, SAT},
        {"ddotp4", sem_func_ddotp4_M, M1, 0x00020003, 0, 0xFF7F0180, 4, 0xFFFFFE82, 0x0000017B, NO},
        {"xormpy", sem_func_xormpy_M, M1, 0x80000001, 0, 3, 4, 0x80000003, ONE_REG, NO},
        {"xormpy ignores bits above 8", sem_func_xormpy_M, M1, 0x1234, 0, 0x201, 4, 0x1234, ONE_REG, NO},
        {"gmpy folds the polynomial", sem_func_gmpy_M, M1, 0x80000001, 0, 3, 4, 0x8000001E, ONE_REG, NO, 0,
         0x1D},
        {"gmpy takes GPLYB on side B", sem_func_gmpy_M, M1, 0x80000001, 0, 3, 4, 0x80000022, ONE_REG, NO, 1,
         0x21},
    });
}

// The add-and-subtract forms leave the difference in the even register and the sum in the odd one:
// 5 and 7 give -2 and 12. The halfword forms clamp without raising a flag, unlike saddsub.
TEST(DspVarzo, AddSubtractPacksAndMoves) {
    // shfl3 spreads its bits three apart: bit i of the low half of src2 goes to bit 3i, and bit i
    // of the high half of src1 to bit 3i + 2, so 48 bits of the pair are used. rpack2 doubles each
    // word and keeps the upper half. 0x40000000 doubled no longer fits and clamps to 0x7FFF with
    // the flag, whereas 0xC0000000 doubled is exactly the minimum and raises none.
    run_rows({
        {"addsub", sem_func_addsub_L, L1, 5, 0, 7, 1, 0xFFFFFFFE, 12, NO},
        {"saddsub saturates the difference", sem_func_saddsub_L, L1, 0x7FFFFFFF, 0, 0xFFFFFFFF, 1, 0x7FFFFFFF,
         0x7FFFFFFE, SAT},
        {"saddsub saturates the sum low", sem_func_saddsub_L, L1, 0x80000000, 0, 0xFFFFFFFF, 1, 0x80000001,
         0x80000000, SAT, 1},
        {"addsub2 wraps lanes", sem_func_addsub2_L, L1, 0x7FFF0001, 0, 0x00010002, 1, 0x7FFEFFFF, 0x80000003,
         NO},
        {"saddsub2 clamps lanes, no flag", sem_func_saddsub2_L, L1, 0x7FFF0001, 0, 0x00010002, 1, 0x7FFEFFFF,
         0x7FFF0003, NO},
        {"ssub2 clamps lanes, no flag", sem_func_ssub2_L, L1, 0x80000005, 0, 0x00010007, 1, 0x8000FFFE,
         ONE_REG, NO},
        {"max2 on .S", sem_func_max2_S, S1U, 0xFFFF0005, 0, 0x00010003, 1, 0x00010005, ONE_REG, NO},
        {"min2 on .S", sem_func_min2_S, S1U, 0xFFFF0005, 0, 0x00010003, 1, 0xFFFF0003, ONE_REG, NO},
        {"shfl3 of src2", sem_func_shfl3_L, L1, 0, 0, 0xFFFF, 1, 0x49249249, 0x00002492, NO},
        {"shfl3 of src1 high", sem_func_shfl3_L, L1, 0xFFFF0000, 0, 0, 1, 0x24924924, 0x00009249, NO},
        {"rpack2 saturates", sem_func_rpack2_S, S1U, 0x40000000, 0, 0xBFFFFFFF, 1, 0x7FFF8000, ONE_REG, SAT},
        {"rpack2 in range", sem_func_rpack2_S, S1U, 0x3FFF8000, 0, 0xC0000000, 1, 0x7FFF8000, ONE_REG, NO},
        {"dpack2", sem_func_dpack2_L, L1, 0x11112222, 0, 0x33334444, 1, 0x22224444, 0x11113333, NO},
        {"dpackx2", sem_func_dpackx2_L, L1, 0x11112222, 0, 0x33334444, 1, 0x22223333, 0x44441111, NO},
        {"dmv", sem_func_dmv_S, S1U, 0x11111111, 0, 0x22222222, 1, 0x22222222, 0x11111111, NO},
    });
}

TEST(DspVarzo, TestAdditions) {
    struct T {
        sem_func_t h;
        // SENTINEL as a result means that the move does not take place and the destination keeps
        // its old value.
        u32 zero, nonzero; // results for src1 = 0 and src1 = 3, src2 = 7
    };
    // clang-format off
    const T rows[] = {
        {sem_func_test_cmv_L, SENTINEL, 7},  {sem_func_test_cmvn_L, 7, SENTINEL}, {sem_func_test_cmvz_L, 0, 7},
        {sem_func_test_cmv1_L, 1, 7},        {sem_func_test_cmvnz_L, 7, 0},       {sem_func_test_cmvn1_L, 7, 1},
        {sem_func_test_landpp_L, 0, 1},      {sem_func_test_landnp_L, 1, 0},
    };
    // clang-format on
    for (const T &t : rows)
        for (u32 s1 : {0u, 3u}) {
            // The table is walked by reference, so the pointer difference gives the row number.
            SCOPED_TRACE(testing::Message() << "row " << (&t - rows) << ", src1 " << s1);
            const u32 want = s1 ? t.nonzero : t.zero;
            // src2 stays 7 here, which makes the second operand of the logical forms true
            // throughout; the rows after the loop cover a zero src2.
            run_rows({{"test addition", t.h, L1, s1, 0, 7, 1, want, ONE_REG, NO}});
        }
    // The src2 test of the logical-and forms.
    run_rows({{"landpn", sem_func_test_landpn_L, L1, 3, 0, 0, 1, 1, ONE_REG, NO},
              {"landpn src2 set", sem_func_test_landpn_L, L1, 3, 0, 7, 1, 0, ONE_REG, NO},
              {"landnn", sem_func_test_landnn_L, L1, 0, 0, 0, 1, 1, ONE_REG, NO},
              {"landnn src2 set", sem_func_test_landnn_L, L1, 0, 0, 7, 1, 0, ONE_REG, NO}});
}

// The forms that never call their condition write under a false one; the conditional forms
// write nothing.
TEST(DspVarzo, OnlyTheConditionalFormsHonourAFalseCondition) {
    // clang-format off
    const sem_func_t unconditional[] = {
        sem_func_smpy32_M,   sem_func_cmpy_M,     sem_func_cmpyr_M,    sem_func_cmpyr1_M,  sem_func_mpy2ir_M,
        sem_func_ddotpl2_M,  sem_func_ddotph2_M,  sem_func_ddotpl2r_M, sem_func_ddotph2r_M, sem_func_ddotp4_M,
        sem_func_xormpy_M,   sem_func_gmpy_M,     sem_func_addsub_L,   sem_func_saddsub_L, sem_func_addsub2_L,
        sem_func_saddsub2_L, sem_func_shfl3_L,    sem_func_rpack2_S,   sem_func_dpack2_L,  sem_func_dpackx2_L,
    };
    // clang-format on
    const sem_func_t conditional[] = {
        sem_func_mpy32_M,       sem_func_mpy32_l_M,     sem_func_mpy32u_l_M,    sem_func_mpy32su_l_M,
        sem_func_mpy32us_l_M,   sem_func_ssub2_L,       sem_func_max2_S,        sem_func_min2_S,
        sem_func_dmv_S,         sem_func_test_landpp_L, sem_func_test_landnp_L, sem_func_test_landpn_L,
        sem_func_test_landnn_L, sem_func_test_cmv_L,    sem_func_test_cmvn_L,   sem_func_test_cmvz_L,
        sem_func_test_cmv1_L,   sem_func_test_cmvnz_L,  sem_func_test_cmvn1_L,
    };
    // Reports whether a handler changes either destination cell although its condition is false.
    // Five boundaries outlast the longest delay of 4 used in this file, so a late result is still
    // seen. Only registers are compared, so the same operands and the M1 unit bit serve for
    // handlers of every unit, and the row's expected values are not used.
    auto writes = [](sem_func_t h) {
        fresh();
        Row c{"", h, M1, 0x00030001, 0x00020001, 0x00050001, 4, 0, 0, NO};
        load(c);
        action_t a = action_of(c, always_false);
        stepper st(CONFIG_VARZO);
        global.cur_action = &a;
        a.sem_func();
        for (u32 k = 0; k < 5; ++k) st.boundary();
        return global.regs[D] != SENTINEL || global.regs[D + 1] != SENTINEL;
    };
    // A handler carries no name at run time, so a failure prints its address.
    for (sem_func_t h : unconditional)
        EXPECT_TRUE(writes(h)) << "unconditional handler " << reinterpret_cast<void *>(h);
    for (sem_func_t h : conditional)
        EXPECT_FALSE(writes(h)) << "conditional handler " << reinterpret_cast<void *>(h);
}
