// The fixed-point handlers run as decoded words: each row names its form by handler, gives
// the register and constant fields of the word, the register values and the result, which
// must appear exactly at the form's delay (and not a cycle before), with the saturation
// flags where the form saturates.
#include "dsp_stepper.h"
#include "test_dsp_decode_util.h"

#include <gtest/gtest.h>

using namespace dtest;
using dstep::stepper;

namespace {

// Builds instruction words for the fixed-point forms, decodes them, calls the decoded handler
// directly and steps cycle boundaries until the results and flags land. Tables of rows go through
// run_rows, which starts each row from a fresh state, loads the registers and finds the encoding
// by handler. Separate tests cover circular addressing, saturation status, false conditions, and
// store and control effects. Everything passes through one global state, so the order matters:
// reset, registers, decode, cur_action, handler, boundaries.
constexpr u32 D = 8, S1 = 3, S2 = 6; // A8 (pair A9:A8), A3, A6 (pair A7:A6)
// Fills the destination before a run, so a result that comes early or not at all shows up. A row
// that wanted this very value could not show its timing.
constexpr u32 SENTINEL = 0xDEADBEEF;
constexpr u32 NONE = SENTINEL; // single-word result: the odd cell keeps its value

// One instruction with its operands and expected outcome, filled in by position. delay counts the
// boundaries from the handler call until the result is visible. want_hi is compared with the whole
// odd register, so a 40-bit result must also show what lies above its 8 guard bits.
struct Row {
    const char *what;
    sem_func_t h;
    u32 f1;     // src1 field: register A<f1>, or the constant of a constant form
    bool k1;    // the src1 field is a constant
    u32 extra;  // further word bits (second bit-field position, 16-bit constants)
    u32 r1, r2; // values of A<f1> (register forms) and A6
    u32 g2;     // low byte of A7, the guard bits of a long src2 (upper bits get junk)
    u32 delay, want, want_hi;
    // Expects the unit's status bit at once and the CSR bit one boundary after the result. Forms
    // that clamp without a flag carry false here.
    bool sat;
    u32 isa = DZV_B;
};

dsp_config_t config_of(u32 isa) { return (isa & ISA_VARZO) ? CONFIG_VARZO : CONFIG_DZVB; }

// The control registers are reset for the same configuration that the stepper will run, and the
// returned image is the one decode_word works on.
image fresh(u32 isa) {
    image im = setup(isa);
    global.cpu_id_option = 0xFFFFFFFF;
    reset_control_regs(config_of(isa));
    global.spl_state = 1;
    global.pc = CODE;
    return im;
}

// The first form row of the configuration that installs the handler.
const form_row_t *row_of(sem_func_t h, u32 isa) {
    for (u32 i = 0; i < form_row_count; ++i) {
        const form_row_t &r = form_rows[i];
        // The form table covers several instruction sets, so rows outside the wanted set are
        // passed over, as are entries that are not forms.
        if (r.type != FT_FORM || !(isa & r.set)) continue;
        // A row can list several handlers, so a match gives the encoding but does not prove that
        // the finished word decodes to h. run_rows therefore compares sem_func after decoding.
        for (sem_func_t f : r.h)
            if (f == h) return &r;
    }
    return nullptr;
}

// The word of the row's form with destination A8, src2 A6 and the given src1 field.
u32 word_of(const Row &c, u32 cond = 0) {
    const form_row_t *r = row_of(c.h, c.isa);
    if (!r) {
        // A non-fatal failure, since gtest's fatal assertions cannot be used in a function that
        // returns a value.
        ADD_FAILURE() << c.what << ": no form";
        return 0;
    }
    // a 16-bit constant fills the source fields
    u32 fields = D << 23 | (r->k == K_IMM_S227 ? 0 : S2 << 18 | (c.f1 & 31) << 13) | c.extra;
    // Without this, a misplaced bit in a row would be dropped by the mask below and the row would
    // test something else than it says.
    EXPECT_EQ(fields & r->mask, 0u) << c.what << ": fields overlap the form's fixed bits";
    // Destination 8, src2 6 and src1 3 come to 0x04000000, 0x00180000 and 0x6000. Bits under the
    // mask come from the form's value alone, and cond lands in the top four bits, where 0 is
    // unconditional.
    return cond << 28 | r->value | (fields & ~r->mask);
}

void load_regs(const Row &c) {
    global.regs[D] = global.regs[D + 1] = SENTINEL;
    // In a constant form f1 is a number, not a register. The row that clears 8..4 has f1 = 8, and
    // writing r1 there would wipe the sentinel in A8.
    if (!c.k1) global.regs[c.f1] = c.r1;
    global.regs[S2] = c.r2;
    // A guard byte of 0x80 is stored as 0x5A5A5A80, so a handler that used more than the low 8
    // bits would give a wrong long.
    global.regs[S2 + 1] = 0x5A5A5A00u | (c.g2 & 0xFFu);
}

// Looks at each row at four moments: after the call, just before the delay, at the delay and one
// boundary later. A failed fatal assertion leaves the function, so the rows after it do not run.
void run_rows(const std::vector<Row> &rows) {
    for (const Row &c : rows) {
        SCOPED_TRACE(c.what);
        image im = fresh(c.isa);
        load_regs(c);
        action_t &a = decode_word(im, word_of(c));
        ASSERT_EQ(a.sem_func, c.h);
        stepper st(config_of(c.isa));
        // The handler takes no arguments and finds its decoded fields through this pointer, so it
        // must be set before the call.
        global.cur_action = &a;
        a.sem_func();
        // Each kind of unit has two neighbouring status bits, one for each side. These words
        // select the first side, so the expected bit is 1, 4 or 0x10.
        EXPECT_EQ(global.ssr_req, c.sat ? 0x1u << (2 * ((a.unit_bit & 1)   ? 0
                                                        : (a.unit_bit & 8) ? 1
                                                                           : 2))
                                        : 0u);
        // Runs delay - 1 boundaries, none for a delay of 1, so the next check falls on the last
        // cycle in which the result must still be absent.
        for (u32 k = 1; k < c.delay; ++k) st.boundary();
        EXPECT_EQ(global.regs[D], SENTINEL) << "result seen before its delay";
        st.boundary();
        EXPECT_EQ(global.regs[D], c.want);
        EXPECT_EQ(global.regs[D + 1], c.want_hi);
        // The CSR lags the register by one boundary: a saturating smpy with delay 2 writes its
        // result at the second and sets csr_sat at the third.
        EXPECT_EQ(global.csr_sat, 0u) << "CSR saturation before the result's delay plus one";
        st.boundary();
        EXPECT_EQ(global.csr_sat, c.sat ? 1u : 0u);
    }
}

constexpr bool REG = false, K = true, SAT = true, NO = false;

} // namespace

// Long values are 40 bits, a low word and a guard byte. -1 + -1 wants 0xFF in the odd register
// with the upper 24 bits clear, while dotp2_l fills a 64-bit pair and wants 0xFFFFFFFF there. The
// most negative inputs clamp without a saturation flag: abs_l of -2^39 gives 7F:FFFFFFFF.
TEST(DspInt, ArithmeticLogicalCompareAndBitFields) {
    // dotprsu2 adds 0x8000 to 2 * 0x7FFF * 0xFFFF and shifts right by 16. The sum is 0xFFFD8002,
    // which as a signed 32-bit value gives 0xFFFFFFFD; the Varzo form keeps the carry and gives
    // 0xFFFD. Lane compares return one bit per lane, lowest lane in bit 0: cmpgt2 finds 1 > -1 but
    // not -32768 > 32767, so 2. A bit field runs from its first number up to its second, so 8..4
    // is empty.
    run_rows({
        {"abs of 0x80000000", sem_func_abs_L, 0, K, 0, 0, 0x80000000, 0, 1, 0x7FFFFFFF, NONE, NO},
        {"abs of -5", sem_func_abs_L, 0, K, 0, 0, 0xFFFFFFFB, 0, 1, 5, NONE, NO},
        {"abs2", sem_func_abs2_L, 0, K, 0, 0, 0x80008000, 0, 1, 0x7FFF7FFF, NONE, NO},
        {"abs2 of -5 and 5", sem_func_abs2_L, 0, K, 0, 0, 0xFFFB0005, 0, 1, 0x00050005, NONE, NO},
        {"abs_l of -2^39", sem_func_abs_l_L, 0, K, 0, 0, 0, 0x80, 1, 0xFFFFFFFF, 0x7F, NO},
        {"abs_l of -1", sem_func_abs_l_L, 0, K, 0, 0, 0xFFFFFFFF, 0xFF, 1, 1, 0, NO},
        {"add", sem_func_add_L, S1, REG, 0, 0xFFFFFFFF, 2, 0, 1, 1, NONE, NO},
        {"add_l -1 + 1", sem_func_add_l_L, S1, REG, 0, 0xFFFFFFFF, 1, 0, 1, 0, 0, NO},
        {"add_l 0x7FFFFFFF + 1", sem_func_add_l_L, S1, REG, 0, 0x7FFFFFFF, 1, 0, 1, 0x80000000, 0, NO},
        {"add_l -1 + -1", sem_func_add_l_L, S1, REG, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 0xFFFFFFFE, 0xFF, NO},
        {"addu_l carry", sem_func_addu_l_L, S1, REG, 0, 0xFFFFFFFF, 1, 0, 1, 0, 1, NO},
        {"add_ll carry into guard", sem_func_add_ll_L, S1, REG, 0, 1, 0xFFFFFFFF, 0, 1, 0, 1, NO},
        {"add_ll negative s1", sem_func_add_ll_L, S1, REG, 0, 0xFFFFFFFF, 0, 0, 1, 0xFFFFFFFF, 0xFF, NO},
        {"add_ill -1 + 1:0", sem_func_add_ill_L, 0x1F, K, 0, 0, 0, 1, 1, 0xFFFFFFFF, 0, NO},
        {"add2 no carry between halves", sem_func_add2_S, S1, REG, 0, 0x0001FFFF, 0x00010001, 0, 1,
         0x00020000, NONE, NO},
        {"add4", sem_func_add4_L, S1, REG, 0, 0x01FF80FF, 0x01018001, 0, 1, 0x02000000, NONE, NO},
        {"andn", sem_func_andn_L, S1, REG, 0, 0xFF00FF00, 0x0F0F0F0F, 0, 1, 0xF000F000, NONE, NO},
        {"cmpgt_l 5 > -1", sem_func_cmpgt_l_L, S1, REG, 0, 5, 0xFFFFFFFF, 0xFF, 1, 1, NONE, NO},
        {"cmpgt_l 5 > 0:80000000", sem_func_cmpgt_l_L, S1, REG, 0, 5, 0x80000000, 0, 1, 0, NONE, NO},
        {"cmpltu_l guard 1", sem_func_cmpltu_l_L, S1, REG, 0, 0xFFFFFFFF, 0, 1, 1, 1, NONE, NO},
        {"cmpltu_il guard 1", sem_func_cmpltu_il_L, 31, K, 0, 0, 0, 1, 1, 1, NONE, NO},
        {"cmpltu_il equal", sem_func_cmpltu_il_L, 5, K, 0, 0, 5, 0, 1, 0, NONE, NO},
        {"cmpgt signed", sem_func_cmpgt_L, S1, REG, 0, 1, 0xFFFFFFFF, 0, 1, 1, NONE, NO},
        {"cmpgtu unsigned", sem_func_cmpgtu_L, S1, REG, 0, 1, 0xFFFFFFFF, 0, 1, 0, NONE, NO},
        {"cmpgt2", sem_func_cmpgt2_S, S1, REG, 0, 0x00018000, 0xFFFF7FFF, 0, 1, 2, NONE, NO},
        {"cmpgtu4", sem_func_cmpgtu4_S, S1, REG, 0, 0x80017F00, 0x7F020000, 0, 1, 0xA, NONE, NO},
        {"clr 4..7", sem_func_clr_i_S, 4, K, 7 << 8, 0, 0xFFFFFFFF, 0, 1, 0xFFFFFF0F, NONE, NO},
        {"clr 8..4 clears nothing", sem_func_clr_i_S, 8, K, 4 << 8, 0, 0xFFFFFFFF, 0, 1, 0xFFFFFFFF, NONE,
         NO},
        {"clr by register", sem_func_clr_S, S1, REG, 0, 4 << 5 | 7, 0xFFFFFFFF, 0, 1, 0xFFFFFF0F, NONE, NO},
        {"ext 16,16", sem_func_ext_i_S, 16, K, 16 << 8, 0, 0x00008001, 0, 1, 0xFFFF8001, NONE, NO},
        {"extu 16,16", sem_func_extu_i_S, 16, K, 16 << 8, 0, 0x00008001, 0, 1, 0x00008001, NONE, NO},
        {"ext by register", sem_func_ext_S, S1, REG, 0, 16 << 5 | 16, 0x00008001, 0, 1, 0xFFFF8001, NONE, NO},
        {"bitr", sem_func_bitr_M, 0, K, 0, 0, 0x00000003, 0, 2, 0xC0000000, NONE, NO},
        {"bitc4", sem_func_bitc4_M, 0, K, 0, 0, 0xFF0F0100, 0, 2, 0x08040100, NONE, NO},
        {"deal", sem_func_deal_M, 0, K, 0, 0, 0x00000006, 0, 2, 0x00010002, NONE, NO},
        {"avg2 signed halves", sem_func_avg2_M, S1, REG, 0, 0xFFFF7FFF, 0xFFFC7FFF, 0, 2, 0xFFFE7FFF, NONE,
         NO},
        {"avgu4", sem_func_avgu4_M, S1, REG, 0, 0xFF000102, 0xFF000001, 0, 2, 0xFF000102, NONE, NO},
        {"dotp2", sem_func_dotp2_M, S1, REG, 0, 0x00020003, 0xFFFF0004, 0, 4, 10, NONE, NO},
        {"dotp2_l of 0x80008000 squared", sem_func_dotp2_l_M, S1, REG, 0, 0x80008000, 0x80008000, 0, 4,
         0x80000000, 0, NO},
        {"dotp2_l negative", sem_func_dotp2_l_M, S1, REG, 0, 0xFFFF0000, 0x00050000, 0, 4, 0xFFFFFFFB,
         0xFFFFFFFF, NO},
        {"dotprsu2 loses the carry", sem_func_dotprsu2_M, S1, REG, 0, 0x7FFF7FFF, 0xFFFFFFFF, 0, 4,
         0xFFFFFFFD, NONE, NO},
        {"dotprsu2 keeps it on Varzo", sem_func_dotprsu2_V_M, S1, REG, 0, 0x7FFF7FFF, 0xFFFFFFFF, 0, 4,
         0xFFFD, NONE, NO, VARZO},
        {"dotpsu4", sem_func_dotpsu4_M, S1, REG, 0, 0xFF010280, 0x02030405, 0, 4,
         static_cast<u32>(-2 + 3 + 8 - 640), NONE, NO},
        {"gmpy4 0x02 x 0x80", sem_func_gmpy4_M, S1, REG, 0, 0x00020002, 0x00800080, 0, 4, 0x001D001D, NONE,
         NO},
    });
}

// The unused halves must not count: 0x8000 squared is 2^30 whatever the 0x1234 above it says. The
// same 0xFFFF operands show the signedness of a form: 1 when both are signed, 0xFFFE0001 when both
// are unsigned, and -65535, which is 0xFFFF0001, when mixed.
TEST(DspInt, MultipliesMinMaxAndLeftmostBit) {
    // The rounding forms add 0x4000 before shifting right by 15, so 1 * 0x4000 becomes 1 instead
    // of 0. lmbd takes the wanted bit from bit 0 of src1 and counts down from the top: bit 16 is
    // found after 15 places, and 32 means not found.
    run_rows({
        {"mpy 0x8000 squared", sem_func_mpy_M, S1, REG, 0, 0x12348000, 0x56788000, 0, 2, 0x40000000, NONE,
         NO},
        {"mpyu 0xFFFF squared", sem_func_mpyu_M, S1, REG, 0, 0xFFFF, 0xFFFF, 0, 2, 0xFFFE0001, NONE, NO},
        {"mpyh signed", sem_func_mpyh_M, S1, REG, 0, 0xFFFF0000, 0xFFFF0000, 0, 2, 1, NONE, NO},
        {"mpyhu unsigned", sem_func_mpyhu_M, S1, REG, 0, 0xFFFF0000, 0xFFFF0000, 0, 2, 0xFFFE0001, NONE, NO},
        {"mpyhslu", sem_func_mpyhslu_M, S1, REG, 0, 0xFFFF0000, 0x0000FFFF, 0, 2, 0xFFFF0001, NONE, NO},
        {"mpy_i -1 x 3", sem_func_mpy_i_M, 0x1F, K, 0, 0, 3, 0, 2, 0xFFFFFFFD, NONE, NO},
        {"mpysu_i -1 x 0xFFFF", sem_func_mpysu_i_M, 0x1F, K, 0, 0, 0xFFFF, 0, 2, 0xFFFF0001, NONE, NO},
        {"mpy2", sem_func_mpy2_M, S1, REG, 0, 0xFFFF0003, 0x00020004, 0, 4, 12, 0xFFFFFFFE, NO},
        {"mpyhi", sem_func_mpyhi_M, S1, REG, 0, 0xFFFF0000, 0x80000000, 0, 4, 0x80000000, 0, NO},
        {"mpyli", sem_func_mpyli_M, S1, REG, 0, 0x00008000, 0x80000000, 0, 4, 0, 0x4000, NO},
        {"mpyhir", sem_func_mpyhir_M, S1, REG, 0, 0x40000000, 0x00010000, 0, 4, 0x8000, NONE, NO},
        {"mpylir rounds", sem_func_mpylir_M, S1, REG, 0, 0x00000001, 0x00004000, 0, 4, 1, NONE, NO},
        {"mpysu4", sem_func_mpysu4_M, S1, REG, 0, 0x80FF7F01, 0xFF02FF03, 0, 4, 0x7E810003, 0x8080FFFE, NO},
        {"mpyu4", sem_func_mpyu4_M, S1, REG, 0, 0x80FF7F01, 0xFF02FF03, 0, 4, 0x7E810003, 0x7F8001FE, NO},
        {"lmbd 1 in 0x00010000", sem_func_lmbd_L, S1, REG, 0, 1, 0x00010000, 0, 1, 15, NONE, NO},
        {"lmbd 1 in 0", sem_func_lmbd_L, S1, REG, 0, 1, 0, 0, 1, 32, NONE, NO},
        {"lmbd 0 in all ones", sem_func_lmbd_L, S1, REG, 0, 0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 32, NONE, NO},
        {"lmbd_i 1", sem_func_lmbd_i_L, 1, K, 0, 0, 0x00010000, 0, 1, 15, NONE, NO},
        {"lmbd_i 0", sem_func_lmbd_i_L, 0, K, 0, 0, 0xFFFF0000, 0, 1, 16, NONE, NO},
        {"max2", sem_func_max2_L, S1, REG, 0, 0x7FFF8000, 0x80007FFF, 0, 1, 0x7FFF7FFF, NONE, NO},
        {"min2", sem_func_min2_L, S1, REG, 0, 0x7FFF8000, 0x80007FFF, 0, 1, 0x80008000, NONE, NO},
        {"maxu4", sem_func_maxu4_L, S1, REG, 0, 0x01FF807F, 0xFF017F80, 0, 1, 0xFFFF8080, NONE, NO},
        {"minu4", sem_func_minu4_L, S1, REG, 0, 0x01FF807F, 0xFF017F80, 0, 1, 0x01017F7F, NONE, NO},
    });
}

// sub_D takes src1 from src2, so 5 and 3 give -2. subc compares first: 5 >= 3 gives (5 - 3) * 2 +
// 1 = 5, while 3 < 5 gives 3 * 2 = 6. Long saturation stops at the 40-bit bounds, so 1 - (-2^39)
// gives 7F:FFFFFFFF.
TEST(DspInt, SubtractsSaturatingShiftsAndLanes) {
    // sshl takes six count bits, so 0x41 shifts by 1; 1 by 32 saturates while 0 by 40 stays 0. For
    // sshvl and sshvr the count is signed and a negative one shifts the other way, so sshvl by -40
    // leaves copies of the sign. A left shift that keeps the value in range raises no flag, as
    // with 0xC0000000 by 1.
    run_rows({
        {"sub_L 5 - 3", sem_func_sub_L, S1, REG, 0, 5, 3, 0, 1, 2, NONE, NO},
        {"sub_D reversed", sem_func_sub_D, S1, REG, 0, 5, 3, 0, 1, 0xFFFFFFFE, NONE, NO},
        {"sub_l 0x80000000 - 1", sem_func_sub_l_L, S1, REG, 0, 0x80000000, 1, 0, 1, 0x7FFFFFFF, 0xFF, NO},
        {"subu_l 0 - 1", sem_func_subu_l_L, S1, REG, 0, 0, 1, 0, 1, 0xFFFFFFFF, 0xFF, NO},
        {"sub_ill 1 - 1:0", sem_func_sub_ill_L, 1, K, 0, 0, 0, 1, 1, 1, 0xFF, NO},
        {"ssub low bound", sem_func_ssub_L, S1, REG, 0, 0x80000000, 1, 0, 1, 0x80000000, NONE, SAT},
        {"ssub high bound", sem_func_ssub_L, S1, REG, 0, 0x7FFFFFFF, 0xFFFFFFFF, 0, 1, 0x7FFFFFFF, NONE, SAT},
        {"ssub in range", sem_func_ssub_L, S1, REG, 0, 0x80000000, 0xFFFFFFFF, 0, 1, 0x80000001, NONE, NO},
        {"ssub_ill 1 - 0x80:0", sem_func_ssub_ill_L, 1, K, 0, 0, 0, 0x80, 1, 0xFFFFFFFF, 0x7F, SAT},
        {"ssub_ill in range", sem_func_ssub_ill_L, 1, K, 0, 0, 2, 0, 1, 0xFFFFFFFF, 0xFF, NO},
        {"sshl overflow", sem_func_sshl_S, S1, REG, 0, 1, 0x40000000, 0, 1, 0x7FFFFFFF, NONE, SAT},
        {"sshl negative fits", sem_func_sshl_S, S1, REG, 0, 1, 0xC0000000, 0, 1, 0x80000000, NONE, NO},
        {"sshl 0 by 40", sem_func_sshl_S, S1, REG, 0, 40, 0, 0, 1, 0, NONE, NO},
        {"sshl 1 by 32", sem_func_sshl_S, S1, REG, 0, 32, 1, 0, 1, 0x7FFFFFFF, NONE, SAT},
        {"sshl counts bits 5..0", sem_func_sshl_S, S1, REG, 0, 0x41, 1, 0, 1, 2, NONE, NO},
        {"sshl_i 1 by 31", sem_func_sshl_i_S, 31, K, 0, 0, 1, 0, 1, 0x7FFFFFFF, NONE, SAT},
        {"sshl_i negative by 31", sem_func_sshl_i_S, 31, K, 0, 0, 0xFFFFFFFF, 0, 1, 0x80000000, NONE, NO},
        {"sshvl -40", sem_func_sshvl_M, S1, REG, 0, static_cast<u32>(-40), 0x80000000, 0, 2, 0xFFFFFFFF, NONE,
         NO},
        {"sshvl 0x80000000", sem_func_sshvl_M, S1, REG, 0, 0x80000000, 0x40000000, 0, 2, 0, NONE, NO},
        {"sshvl saturates", sem_func_sshvl_M, S1, REG, 0, 1, 0x40000000, 0, 2, 0x7FFFFFFF, NONE, SAT},
        {"sshvr right", sem_func_sshvr_M, S1, REG, 0, 2, 0xFFFFFF00, 0, 2, 0xFFFFFFC0, NONE, NO},
        {"sshvr left saturates", sem_func_sshvr_M, S1, REG, 0, 0xFFFFFFFF, 0xA0000000, 0, 2, 0x80000000, NONE,
         SAT},
        {"subc 5, 3", sem_func_subc_L, S1, REG, 0, 5, 3, 0, 1, 5, NONE, NO},
        {"subc 3, 5", sem_func_subc_L, S1, REG, 0, 3, 5, 0, 1, 6, NONE, NO},
        {"sub2", sem_func_sub2_L, S1, REG, 0, 0x00000000, 0x00010001, 0, 1, 0xFFFFFFFF, NONE, NO},
        {"sub4", sem_func_sub4_L, S1, REG, 0, 0x00010203, 0x01010101, 0, 1, 0xFF000102, NONE, NO},
        {"subabs4", sem_func_subabs4_L, S1, REG, 0, 0x00FF10F0, 0xFF0020F8, 0, 1, 0xFFFF1008, NONE, NO},
        {"swap4", sem_func_swap4_L, 0, K, 0, 0, 0x11223344, 0, 1, 0x22114433, NONE, NO},
        {"unpkhu4", sem_func_unpkhu4_L, 0, K, 0, 0, 0x8182F3F4, 0, 1, 0x00810082, NONE, NO},
        {"unpklu4", sem_func_unpklu4_S, 0, K, 0, 0, 0x8182F3F4, 0, 1, 0x00F300F4, NONE, NO},
        {"xor_i", sem_func_xor_i_S, 0x1F, K, 0, 0, 0x0000FFFF, 0, 1, 0xFFFF0000, NONE, NO},
        {"xpnd4", sem_func_xpnd4_M, 0, K, 0, 0, 0x5, 0, 2, 0x00FF00FF, NONE, NO},
        {"xpnd2", sem_func_xpnd2_M, 0, K, 0, 0, 0x2, 0, 2, 0xFFFF0000, NONE, NO},
    });
}

// smpy doubles the product: 0x8000 squared is 2^30, doubled 2^31, one past the top, so it clamps.
// smpy2 raises the flag when just one half clamps, but sadd2, saddus2, spack2 and spacku4 clamp
// without one. sat narrows a long: FF:7FFFFFFF is -2^31 - 1, so it becomes 0x80000000.
TEST(DspInt, MovesShiftsPackingAndSaturation) {
    // Shifts take six count bits: 0x44 means 4, and 32 or 40 leaves zeros or copies of the sign.
    // For longs, 90:00000000 by 36 is 9 unsigned but FF:FFFFFFF9 signed. norm counts the spare
    // sign bits, 31 for 0 and 30 for 1, or 39 and 38 on a long. mvklh wants BEEF in its low half
    // because the sentinel was there before.
    run_rows({
        {"sadd overflow", sem_func_sadd_L, S1, REG, 0, 0x7FFFFFFF, 1, 0, 1, 0x7FFFFFFF, NONE, SAT},
        {"sadd underflow", sem_func_sadd_S, S1, REG, 0, 0x80000000, 0xFFFFFFFF, 0, 1, 0x80000000, NONE, SAT},
        {"sadd in range", sem_func_sadd_L, S1, REG, 0, 0x7FFFFFFF, 0xFFFFFFFF, 0, 1, 0x7FFFFFFE, NONE, NO},
        {"sadd_ll high bound", sem_func_sadd_ll_L, S1, REG, 0, 1, 0xFFFFFFFF, 0x7F, 1, 0xFFFFFFFF, 0x7F, SAT},
        {"sadd_ill low bound", sem_func_sadd_ill_L, 0x1F, K, 0, 0, 0, 0x80, 1, 0, 0x80, SAT},
        {"smpy 0x8000 squared", sem_func_smpy_M, S1, REG, 0, 0x8000, 0x8000, 0, 2, 0x7FFFFFFF, NONE, SAT},
        {"smpy 0x8000 x 0x7FFF", sem_func_smpy_M, S1, REG, 0, 0x8000, 0x7FFF, 0, 2, 0x80010000, NONE, NO},
        {"smpyh", sem_func_smpyh_M, S1, REG, 0, 0x80000000, 0x80000000, 0, 2, 0x7FFFFFFF, NONE, SAT},
        {"smpy2 high half saturates", sem_func_smpy2_M, S1, REG, 0, 0x80000002, 0x80000003, 0, 4, 12,
         0x7FFFFFFF, SAT},
        {"sat guard 1", sem_func_sat_L, 0, K, 0, 0, 0, 0x01, 1, 0x7FFFFFFF, NONE, SAT},
        {"sat in range", sem_func_sat_L, 0, K, 0, 0, 0x7FFFFFFF, 0, 1, 0x7FFFFFFF, NONE, NO},
        {"sat guard 0xFF negative", sem_func_sat_L, 0, K, 0, 0, 0x80000000, 0xFF, 1, 0x80000000, NONE, NO},
        {"sat guard 0xFF positive low", sem_func_sat_L, 0, K, 0, 0, 0x7FFFFFFF, 0xFF, 1, 0x80000000, NONE,
         SAT},
        {"norm 0", sem_func_norm_L, 0, K, 0, 0, 0, 0, 1, 31, NONE, NO},
        {"norm -1", sem_func_norm_L, 0, K, 0, 0, 0xFFFFFFFF, 0, 1, 31, NONE, NO},
        {"norm 1", sem_func_norm_L, 0, K, 0, 0, 1, 0, 1, 30, NONE, NO},
        {"norm_l 0", sem_func_norm_l_L, 0, K, 0, 0, 0, 0, 1, 39, NONE, NO},
        {"norm_l guard 1", sem_func_norm_l_L, 0, K, 0, 0, 0, 1, 1, 6, NONE, NO},
        {"norm_l small", sem_func_norm_l_L, 0, K, 0, 0, 1, 0, 1, 38, NONE, NO},
        {"shl by 32", sem_func_shl_S, S1, REG, 0, 32, 0xFFFFFFFF, 0, 1, 0, NONE, NO},
        {"shl counts bits 5..0", sem_func_shl_S, S1, REG, 0, 0x44, 1, 0, 1, 0x10, NONE, NO},
        {"shr by 40", sem_func_shr_S, S1, REG, 0, 40, 0x80000000, 0, 1, 0xFFFFFFFF, NONE, NO},
        {"shru by 32", sem_func_shru_S, S1, REG, 0, 32, 0x80000000, 0, 1, 0, NONE, NO},
        {"shr2 by 20", sem_func_shr2_S, S1, REG, 0, 20, 0x80007FFF, 0, 1, 0xFFFF0000, NONE, NO},
        {"shr2_i by 20", sem_func_shr2_i_S, 20, K, 0, 0, 0x80007FFF, 0, 1, 0xFFFF0000, NONE, NO},
        {"shru2 by 16", sem_func_shru2_S, S1, REG, 0, 16, 0x80007FFF, 0, 1, 0, NONE, NO},
        {"shl_l into the guard", sem_func_shl_l_S, S1, REG, 0, 36, 0x0000001F, 0, 1, 0, 0xF0, NO},
        {"shl_ll by 40", sem_func_shl_ll_S, S1, REG, 0, 40, 0xFFFFFFFF, 0x7F, 1, 0, 0, NO},
        {"shr_ll by 40", sem_func_shr_ll_S, S1, REG, 0, 40, 0, 0x80, 1, 0xFFFFFFFF, 0xFF, NO},
        {"shr_ll by 36", sem_func_shr_ll_S, S1, REG, 0, 36, 0, 0x90, 1, 0xFFFFFFF9, 0xFF, NO},
        {"shru_ll by 36", sem_func_shru_ll_S, S1, REG, 0, 36, 0, 0x90, 1, 0x9, 0, NO},
        {"set 4..7", sem_func_set_i_S, 4, K, 7 << 8, 0, 0, 0, 1, 0xF0, NONE, NO},
        {"set 8..4 sets nothing", sem_func_set_i_S, 8, K, 4 << 8, 0, 0x12345678, 0, 1, 0x12345678, NONE, NO},
        {"set by register", sem_func_set_S, S1, REG, 0, 4 << 5 | 7, 0, 0, 1, 0xF0, NONE, NO},
        {"spack2 of -40000", sem_func_spack2_S, S1, REG, 0, static_cast<u32>(-40000), 5, 0, 1, 0x80000005,
         NONE, NO},
        {"spacku4", sem_func_spacku4_S, S1, REG, 0, 0xFFFF0100, 0x00800050, 0, 1, 0x00FF8050, NONE, NO},
        {"sadd2", sem_func_sadd2_S, S1, REG, 0, 0x7FFF8000, 0x0001FFFF, 0, 1, 0x7FFF8000, NONE, NO},
        {"saddus2", sem_func_saddus2_S, S1, REG, 0, 0xFFFF0001, 0x0001FFFE, 0, 1, 0xFFFF0000, NONE, NO},
        {"packh4", sem_func_packh4_L, S1, REG, 0, 0x11223344, 0x55667788, 0, 1, 0x11335577, NONE, NO},
        {"packl4", sem_func_packl4_L, S1, REG, 0, 0x11223344, 0x55667788, 0, 1, 0x22446688, NONE, NO},
        {"shlmb", sem_func_shlmb_S, S1, REG, 0, 0x11223344, 0x55667788, 0, 1, 0x66778811, NONE, NO},
        {"rotl", sem_func_rotl_M, S1, REG, 0, 36, 0x80000001, 0, 2, 0x18, NONE, NO},
        {"shfl", sem_func_shfl_M, 0, K, 0, 0, 0x00010001, 0, 2, 3, NONE, NO},
        {"mvk sign-extends", sem_func_mvk_S, 0, K, 0x8000u << 7, 0, 0, 0, 1, 0xFFFF8000, NONE, NO},
        {"mvklh keeps the low half", sem_func_mvklh_S, 0, K, 0x8234u << 7, 0, 0, 0, 1, 0x8234BEEF, NONE, NO},
        {"mvd", sem_func_mvd_M, 0, K, 0, 0, 0x12345678, 0, 4, 0x12345678, NONE, NO},
    });
}

// Address arithmetic within the circular block of A5 (16 bytes), linear elsewhere, and the
// stall one cycle after an AMR write for the circular-capable base.
TEST(DspInt, AddressArithmeticInCircularBlocks) {
    struct Case {
        const char *what;
        sem_func_t h;
        u32 base_reg, base, f1, r1, want;
    };
    // Within a 16-byte block only the low four address bits move: 0x100C + 4 comes back to 0x1000,
    // and 0x1000 - 1 to 0x100F. addaw scales its count by 4 and addad by 8.
    const Case cases[] = {
        {"addaw wraps", sem_func_addaw_D, 5, 0x100C, S1, 1, 0x1000},
        {"subaw wraps", sem_func_subaw_D, 5, 0x1004, S1, 2, 0x100C},
        {"addaw_i wraps", sem_func_addaw_i_D, 5, 0x100C, 1, 0, 0x1000},
        {"subab_i wraps", sem_func_subab_i_D, 5, 0x1000, 1, 0, 0x100F},
        {"addad", sem_func_addad_D, 5, 0x1000, S1, 1, 0x1008},
        {"addaw linear on A2", sem_func_addaw_D, 2, 0x100C, S1, 1, 0x1010},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        image im = fresh(DZV_B);
        global.amr = 1u << 2 | 3u << 16; // A5 circular with block-size field 0 = 3
        write_AMR();
        global.regs[c.base_reg] = c.base;
        global.regs[S1] = c.r1;
        // Marks the AMR as just written, which is the condition for the stall checked below.
        global.amr_written = 1;
        const form_row_t *r = row_of(c.h, DZV_B);
        ASSERT_NE(r, nullptr);
        // Put together here because word_of has A6 fixed in the src2 field, where these cases need
        // their base register.
        action_t &a = decode_word(im, r->value | D << 23 | c.base_reg << 18 | c.f1 << 13);
        ASSERT_EQ(a.sem_func, c.h);
        global.cur_action = &a;
        a.sem_func();
        // The stall follows the base register, not the wrapping: addad stays inside the block and
        // still stalls, while A2 does not.
        EXPECT_EQ(global.stall_flags, c.base_reg == 5 ? 0x80u : 0u);
        stepper(CONFIG_DZVB).boundary();
        EXPECT_EQ(global.regs[D], c.want);
    }
}

// SADD on .L1 and .L2: the unit's status bit at once, CSR two boundaries later.
TEST(DspInt, SaturationReachesStatusAtOnceAndCsrTwoBoundariesLater) {
    for (u32 side : {0u, 1u}) {
        image im = fresh(DZV_B);
        reg_t *r = global.regs + 32 * side;
        r[S1] = 0x7FFFFFFF;
        r[S2] = 1;
        const form_row_t *row = row_of(sem_func_sadd_L, DZV_B);
        ASSERT_NE(row, nullptr);
        // Bit 1 of the word selects the side, and with it the registers: side 1 uses B3, B6 and
        // B8, which lie 32 cells after their A counterparts.
        u32 w = row->value | D << 23 | S2 << 18 | S1 << 13 | side << 1;
        action_t &a = decode_word(im, w);
        global.cur_action = &a;
        a.sem_func();
        EXPECT_EQ(global.ssr_req, 1u << side);
        stepper st(CONFIG_DZVB);
        st.boundary();
        EXPECT_EQ(r[D], 0x7FFFFFFFu);
        EXPECT_EQ(global.csr_sat, 0u);
        st.boundary();
        EXPECT_EQ(global.csr_sat, 1u);
        read_CSR();
        EXPECT_EQ(global.csr & 0x200u, 0x200u);
    }
}

// Under a false condition nothing is written, no flag raised; ADDKPC still idles the fetch.
TEST(DspInt, AnnulledInstructionsWriteNothing) {
    const std::vector<Row> rows = {
        {"add", sem_func_add_L, S1, REG, 0, 1, 2, 0, 1, 3, NONE, NO},
        {"sadd", sem_func_sadd_L, S1, REG, 0, 0x7FFFFFFF, 1, 0, 1, 0x7FFFFFFF, NONE, SAT},
        {"mpysu4", sem_func_mpysu4_M, S1, REG, 0, 0x80FF7F01, 0xFF02FF03, 0, 4, 0x7E810003, 0x8080FFFE, NO},
        {"add_l", sem_func_add_l_L, S1, REG, 0, 0xFFFFFFFF, 1, 0, 1, 0, 0, NO},
        {"smpy", sem_func_smpy_M, S1, REG, 0, 0x8000, 0x8000, 0, 2, 0x7FFFFFFF, NONE, SAT},
    };
    // The taken pass uses the same words with A1 = 1, so a sentinel left by the annulled pass
    // comes from the condition and not from a word that does nothing.
    for (u32 a1 : {0u, 1u})
        for (const Row &c : rows) {
            SCOPED_TRACE(std::string(c.what) + (a1 ? " taken" : " annulled"));
            image im = fresh(DZV_B);
            load_regs(c);
            global.regs[1] = a1;
            action_t &a = decode_word(im, word_of(c, 8)); // [A1]
            stepper st(CONFIG_DZVB);
            global.cur_action = &a;
            a.sem_func();
            // One boundary more than the delay, so that the CSR bit has had time to arrive.
            for (u32 k = 0; k <= c.delay; ++k) st.boundary();
            EXPECT_EQ(global.regs[D], a1 ? c.want : SENTINEL);
            EXPECT_EQ(global.regs[D + 1], a1 ? c.want_hi : SENTINEL);
            EXPECT_EQ(global.csr_sat, a1 && c.sat ? 1u : 0u);
        }

    image im = fresh(DZV_B);
    global.regs[1] = 0;
    const form_row_t *r = row_of(sem_func_addkpc_S, DZV_B);
    ASSERT_NE(r, nullptr);
    action_t &a = decode_word(im, 8u << 28 | r->value | D << 23 | 3u << 13 | 2u << 16, 0x1008);
    ASSERT_EQ(a.sem_func, sem_func_addkpc_S);
    // With a count of 0 the check of nop_left below could pass without the idling having happened.
    ASSERT_NE(a.nop_cycles, 0);
    global.cur_action = &a;
    a.sem_func();
    EXPECT_EQ(global.nop_left, a.nop_cycles);
    global.regs[1] = 1;
    // Clears the idle count left by the annulled call. The same decoded action then runs as taken,
    // so the condition is read at each call and not fixed by decoding.
    global.nop_left = 0;
    a.sem_func();
    stepper(CONFIG_DZVB).boundary();
    EXPECT_EQ(global.regs[32 + D], 0x1000u + 8); // the form is on .S2
}

// SL queues a word store at the word address, counted and recorded like a word store; NOINTR,
// SWE and SWENR reach their control words at their delays.
TEST(DspInt, StoreLinkedAndControlEffects) {
    image im = fresh(VARZO);
    u8 *data = ktest::add_data(0x8000, 0x80FF);
    const form_row_t *r = row_of(sem_func_sl_D, VARZO);
    ASSERT_NE(r, nullptr);
    global.regs[5] = 0x11223344;
    // The low two bits are dropped, so the store goes to 0x8010, offset 0x10 in the data block.
    global.regs[4] = 0x8013;
    // For this store the field at bit 23 names the source, A5, and the field at bit 18 the address
    // register, A4.
    action_t &sl = decode_word(im, r->value | 5u << 23 | 4u << 18);
    ASSERT_EQ(sl.sem_func, sem_func_sl_D);
    global.cur_action = &sl;
    sl.sem_func();
    u32 word = 0;
    std::memcpy(&word, data + 0x10, 4);
    EXPECT_EQ(word, 0u) << "memory changes only when the queue is committed";
    // The counter and the bank record are filled by the handler itself, before the commit. The
    // mask 0xF marks the four bytes of the word.
    EXPECT_EQ(global.stats.store_count[2], 1u);
    EXPECT_EQ(global.bank_count, 1u);
    EXPECT_EQ(global.bank_addr[0], 0x8010u);
    EXPECT_EQ(global.bank_bytes[0], 0xFu);
    commit_store_queue();
    std::memcpy(&word, data + 0x10, 4);
    EXPECT_EQ(word, 0x11223344u);

    stepper st(CONFIG_VARZO);
    const form_row_t *n = row_of(sem_func_nointr_S, VARZO);
    ASSERT_NE(n, nullptr);
    action_t &nointr = decode_word(im, n->value | 3u << 18);
    ASSERT_EQ(nointr.sem_func, sem_func_nointr_S);
    global.cur_action = &nointr;
    nointr.sem_func();
    // No boundary has passed since NOINTR ran, so both instructions count their delays from the
    // same cycle.
    action_t &swenr = decode_word(im, row_of(sem_func_swenr_S, VARZO)->value);
    global.cur_action = &swenr;
    swenr.sem_func();
    // The exception request is there at once, while the flag is up for one cycle only, from the
    // first boundary to the second.
    EXPECT_EQ(global.exc_req & 1u, 1u);
    EXPECT_EQ(global.swenr_flag, 0u);
    st.boundary();
    EXPECT_EQ(global.swenr_flag, 1u);
    EXPECT_EQ(global.intr_holdoff, 0u);
    st.boundary();
    EXPECT_EQ(global.swenr_flag, 0u);
    EXPECT_EQ(global.intr_holdoff, 4u); // cst + 2, and this boundary already counts one
}
