// Arithmetic, saturation, lane and shift helpers.
#include <climits>

#include "fixture.h"
#include "sim_test_util.h"

namespace {

// The expected count is the number of zero bits above the highest set one: 0x00010000 has bit 16
// set, so 31 - 16 = 15. Zero has no set bit and must give the full 32, an input for which a
// compiler's clz builtin is undefined.
TEST(Helpers, CountLeadingZeros) {
    for (auto [x, n] : std::initializer_list<std::pair<uint32_t, uint32_t>>{
             {0, 32}, {1, 31}, {0x40000000, 1}, {0x80000000, 0}, {0xFFFFFFFF, 0}, {0x00010000, 15}})
        EXPECT_EQ(calc_clz(x), n) << x;
}

// The second argument means different things in the two families. The signed helpers clamp to
// [-2^n, 2^n - 1], so 15 gives the 16-bit range, while the unsigned ones clamp to [0, 2^n - 1], so
// 8 gives 0 to 255.
TEST(Helpers, Saturation) {
    EXPECT_EQ(signed_sat(40000, 15), 32767);
    EXPECT_EQ(signed_sat(-40000, 15), -32768);
    EXPECT_EQ(signed_sat(-128, 7), -128);
    EXPECT_EQ(signed_does_sat(-129, 7), 1);
    // With n = 31 the range is the whole of int, so even INT_MIN fits and must not be reported as
    // saturated.
    EXPECT_EQ(signed_does_sat(INT_MIN, 31), 0);
    EXPECT_EQ(signed_sat(INT_MIN, 31), INT_MIN);
    // The narrowest signed range, n = 0, is [-1, 0], hence -1 and not 0.
    EXPECT_EQ(signed_sat(INT_MIN, 0), -1);
    EXPECT_EQ(unsigned_sat(300, 8), 255);
    EXPECT_EQ(unsigned_sat(-1, 8), 0);
    EXPECT_EQ(unsigned_sat(INT_MAX, 31), INT_MAX);
    EXPECT_EQ(unsigned_sat(INT_MIN, 16), 0);
    // A negative value is below any unsigned range, so it saturates at every width. The loop runs
    // on to 39 because widths of 32 and more must not depend on an oversized shift.
    for (uint32_t n = 0; n < 40; ++n) EXPECT_EQ(unsigned_does_sat(-1, n), 1) << n;
    EXPECT_EQ(unsigned_does_sat(65535, 16), 0);
    EXPECT_EQ(unsigned_does_sat(65536, 16), 1);
}

// One row of the parallel add and subtract table: op1 picks the arithmetic family, op2 the lane
// layout and operation, and n and m are the packed operands.
struct LaneCase {
    const char *what;
    uint32_t op1, op2, n, m, result;
    int ge; // -1: GE unchanged (all stay at 1 from the preset below), else GE[3..0] as bits
};

class Lanes : public SimState, public ::testing::WithParamInterface<LaneCase> {};

TEST_P(Lanes, ParallelAddSubtract) {
    const LaneCase &c = GetParam();
    // Presetting all four flags to 1 makes a form that wrongly clears GE visible in the rows
    // marked -1, which then expect 0xF.
    for (auto &g : global.shadow_cpsr.flag_ge) g = 1;
    // The two helpers work as a pair: the op2 result is computed first and handed to the op1
    // helper, which also gets both selectors again and returns the packed register value.
    uint32_t res = do_op1_computation(c.op1, c.op2, do_op2_computation(c.op1, c.op2, c.n, c.m));
    EXPECT_EQ(res, c.result) << c.what;
    uint32_t ge = 0;
    for (int i = 0; i < 4; ++i) ge |= global.shadow_cpsr.flag_ge[i] << i;
    EXPECT_EQ(static_cast<int>(ge), c.ge < 0 ? 0xF : c.ge) << c.what;
}

// GE reflects each lane's unwrapped result. For uadd16, 0xFFFF + 1 carries out of the high half
// and sets GE[3..2], while 1 + 1 does not, giving 0xC. For usub16, 1 - 2 borrows and clears the
// high pair, while 5 - 3 sets the low pair, giving 0x3. For sadd16 the high sum is +32768 before
// wrapping, so it counts as non-negative although the stored half is 0x8000.
INSTANTIATE_TEST_SUITE_P(Table, Lanes,
                         ::testing::Values(LaneCase{"uadd16", 5, 0, 0xFFFF0001, 0x00010001, 0x00000002, 0xC},
                                           LaneCase{"uasx", 5, 1, 0x00008000, 0x7FFF0000, 0x00000001, 0x3},
                                           LaneCase{"usub16", 5, 3, 0x00010005, 0x00020003, 0xFFFF0002, 0x3},
                                           LaneCase{"uqadd8", 6, 4, 0x000000C8, 0x00000064, 0x000000FF, -1},
                                           LaneCase{"uqsub16", 6, 3, 0x00000001, 0x00000002, 0x00000000, -1},
                                           LaneCase{"qadd16", 2, 0, 0x00007FFF, 0x00000001, 0x00007FFF, -1},
                                           LaneCase{"qsub8", 2, 7, 0x00000080, 0x00000001, 0x00000080, -1},
                                           LaneCase{"shadd8", 3, 4, 0x00000080, 0x00000080, 0x00000080, -1},
                                           LaneCase{"uhadd8", 7, 4, 0x000000FF, 0x00000001, 0x00000080, -1},
                                           LaneCase{"sadd16", 1, 0, 0x7FFFFFFF, 0x00010001, 0x80000000, 0xF},
                                           LaneCase{"ssub8", 1, 7, 0x01020304, 0x02020202, 0xFF000102, 0x7},
                                           LaneCase{"uadd8", 5, 4, 0x80FF0180, 0x80010180, 0x00000200, 0xD},
                                           LaneCase{"usax", 5, 2, 0x00050001, 0x0001FFFF, 0x00060002, 0x0},
                                           LaneCase{"op2 5", 5, 5, 0x12345678, 0x12345678, 0, -1},
                                           LaneCase{"op2 6", 1, 6, 0x12345678, 0x12345678, 0, -1}));

// The arguments are the source, the number of the register to add, and a right rotation in bytes
// applied before the field is taken. With register number 15 the result is the extended value
// alone. For example, 0x8000FFFF rotated by two bytes has 0x8000 in its low half, which
// sign-extends to -0x8000 before 10 is added.
TEST_F(SimState, Extends) {
    r(3) = 0x0001FFFF;
    EXPECT_EQ(do_U8TO16(0x00010001, 3, 0), 0x00020000u); // low half wraps, no carry into high
    EXPECT_EQ(do_S8TO16(0x00800080, 15, 0), 0xFF80FF80u);
    EXPECT_EQ(do_S8TO32(0x0000FF00, 15, 1), 0xFFFFFFFFu);
    r(4) = 10;
    EXPECT_EQ(do_S16TO32(0x8000FFFF, 4, 2), 10u - 0x8000u);
    EXPECT_EQ(do_U8TO32(0xAB000000, 4, 3), 10u + 0xAB);
    EXPECT_EQ(do_U16TO32(0x1234ABCD, 15, 2), 0x1234u);
}

// In the last argument of do_SML, bit 0 swaps the halves of the second operand and bit 1 subtracts
// the high product from the low one. The third argument is the accumulator register, with 15
// adding nothing here.
TEST_F(SimState, DualMultiplies) {
    global.shadow_cpsr.flag_q = 0;
    // Both products are (-32768)^2 = 2^30, so their sum 2^31 does not fit a signed word: the
    // result wraps to 0x80000000 and Q is set.
    EXPECT_EQ(do_SML(0x80008000, 0x80008000, 15, 0), 0x80000000u);
    EXPECT_EQ(global.shadow_cpsr.flag_q, 1u);
    EXPECT_EQ(do_SML(0x00020003, 0x00050007, 15, 0), 31u);
    EXPECT_EQ(global.shadow_cpsr.flag_q, 1u); // sticky
    // Q has to be cleared by hand, because the helper only sets it; the check after the next three
    // calls then proves that none of them overflowed.
    global.shadow_cpsr.flag_q = 0;
    EXPECT_EQ(do_SML(0x00020003, 0x00050007, 15, 1), 3u * 5 + 2u * 7); // swapped halves
    EXPECT_EQ(do_SML(0x00020003, 0x00050007, 15, 2), uint32_t(21 - 10));
    r(5) = 100;
    EXPECT_EQ(do_SML(0x00020003, 0x00050007, 5, 3), uint32_t(100 + 15 - 14));
    EXPECT_EQ(global.shadow_cpsr.flag_q, 0u);
    // The pair is one 64-bit accumulator with the low word in the first register. Adding 1 to a
    // low word of 0x80000000 must leave the high word at 0, so the low word may not be
    // sign-extended on the way in.
    r(1) = 0x80000000, r(2) = 0;
    do_SMLL(0x00000001, 0x00000001, 1, 2, 0);
    EXPECT_EQ(r(1), 0x80000001u);
    EXPECT_EQ(r(2), 0u);
    r(1) = 0, r(2) = 0;
    do_SMLL(0x00010000, 0x00010000, 1, 2, 2); // 0 - 1
    EXPECT_EQ(r(1), 0xFFFFFFFFu);
    EXPECT_EQ(r(2), 0xFFFFFFFFu);
    // do_SMM keeps the top word of the 64-bit product: 2^30 * 4 = 2^32 gives 1. Bit 0 of the last
    // argument adds 2^31 first, which lifts 2^30 * 2 = 2^31 to 2^32 and so from 0 to 1.
    EXPECT_EQ(do_SMM(0x40000000, 0x00000004, 15, 0), 1u);
    EXPECT_EQ(do_SMM(0x40000000, 0x00000002, 15, 1), 1u); // rounded
    EXPECT_EQ(do_SMM(0x40000000, 0x00000002, 15, 0), 0u);
    r(5) = 3;
    // The accumulator enters as the high word: (3 << 32) + 2^32 has top word 4, and the
    // subtracting form, selector 6, leaves 2.
    EXPECT_EQ(do_SMM(0x40000000, 0x00000004, 5, 0), 4u);
    EXPECT_EQ(do_SMM(0x40000000, 0x00000004, 5, 6), 2u);
    EXPECT_EQ(do_SMM(0x80000000, 0x80000000, 15, 7), 0xC0000000u); // 0 - 2^62 + round
}

// Values below 0x400 place the low byte in one of four repeating patterns. From 0x400 up, bits
// 11..7 are a right rotation and the byte is bits 6..0 with bit 7 forced to 1: 0x400 is 0x80
// rotated by 8, and 0xFFF is 0xFF rotated by 31, which gives 0x1FE.
TEST(Helpers, ModifiedImmediate) {
    for (auto [imm, v] : std::initializer_list<std::pair<uint32_t, uint32_t>>{{0x0FF, 0x000000FF},
                                                                              {0x1AB, 0x00AB00AB},
                                                                              {0x2AB, 0xAB00AB00},
                                                                              {0x3AB, 0xABABABAB},
                                                                              {0x400, 0x80000000},
                                                                              {0xFFF, 0x000001FE},
                                                                              {0x47F, 0xFF000000}})
        EXPECT_EQ(modify_constant(imm), v) << std::hex << imm;
}

// The shift functions return nothing; they leave the value and carry-out in global.shifter. Here c
// is the carry flag going in and carry the one expected out.
struct ShiftCase {
    void (*fn)(uint32_t, uint32_t);
    uint32_t val, samt, c, out, carry;
};

class Shifts : public SimState, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(Shifts, OutAndCarry) {
    const ShiftCase &k = GetParam();
    // The carry flag must be set before the call: a shift by zero passes it through, and a rotate
    // by zero shifts it into bit 31.
    carry(k.c);
    k.fn(k.val, k.samt);
    EXPECT_EQ(global.shifter.out.u, k.out) << std::hex << k.val << " by " << std::dec << k.samt;
    EXPECT_EQ(global.shifter.carry, k.carry) << std::hex << k.val << " by " << std::dec << k.samt;
}

// Rows sit on the edges of the amount. Only its low byte counts, so 256 acts as 0 and keeps value
// and carry. A left shift by 32 still delivers bit 0 as carry, but 33 delivers 0. An arithmetic
// shift past 31 fills with the sign, which is also the carry. Rotating by 36 equals rotating by 4,
// and a nonzero multiple of 32 keeps the value but takes the carry from bit 31.
INSTANTIATE_TEST_SUITE_P(Table, Shifts,
                         ::testing::Values(ShiftCase{do_left_shift, 0x3, 0, 1, 0x3, 1},
                                           ShiftCase{do_left_shift, 0x3, 256, 0, 0x3, 0},
                                           ShiftCase{do_left_shift, 0x80000001, 1, 0, 0x2, 1},
                                           ShiftCase{do_left_shift, 0x1, 31, 0, 0x80000000, 0},
                                           ShiftCase{do_left_shift, 0x1, 32, 0, 0, 1},
                                           ShiftCase{do_left_shift, 0xFFFFFFFF, 33, 1, 0, 0},
                                           ShiftCase{do_logical_right_shift, 0x80000000, 32, 0, 0, 1},
                                           ShiftCase{do_logical_right_shift, 0x80000000, 31, 0, 1, 0},
                                           ShiftCase{do_logical_right_shift, 0xFFFFFFFF, 255, 1, 0, 0},
                                           ShiftCase{do_arith_right_shift, 0x80000000, 31, 0, 0xFFFFFFFF, 0},
                                           ShiftCase{do_arith_right_shift, 0x80000000, 100, 0, 0xFFFFFFFF, 1},
                                           ShiftCase{do_arith_right_shift, 0x40000000, 32, 1, 0, 0},
                                           ShiftCase{do_rotate_right, 0x2, 0, 1, 0x80000001, 0},
                                           ShiftCase{do_rotate_right, 0x80000001, 32, 0, 0x80000001, 1},
                                           ShiftCase{do_rotate_right, 0x1F, 36, 0, 0xF0000001, 1},
                                           ShiftCase{do_rotate_right, 0x1, 1, 0, 0x80000000, 1},
                                           ShiftCase{do_rotate_right, 0x1, 64, 0, 0x1, 0}));

// The arguments of do_mem_op are register, sign-extend, load, size as a power of two, and address.
TEST(Helpers, SizedTransfer) {
    in_child([] {
        init_target("arm7");
        map_data(0x100, 16);
        global.reg[3].u = 0x1234FF80;
        do_mem_op(3, 0, 0, 2, 0x101); // unaligned word store
        do_mem_op(4, 0, 1, 0, 0x101);
        EXPECT_EQ(global.reg[4].u, 0x80u);
        do_mem_op(4, 1, 1, 0, 0x101);
        EXPECT_EQ(global.reg[4].u, 0xFFFFFF80u);
        do_mem_op(3, 0, 0, 1, 0x108);
        do_mem_op(5, 1, 1, 1, 0x108);
        EXPECT_EQ(global.reg[5].u, 0xFFFFFF80u);
        do_mem_op(5, 0, 1, 1, 0x108);
        EXPECT_EQ(global.reg[5].u, 0xFF80u);
        // The word stored at 0x101 left 80 FF 34 at 0x101 to 0x103, and 0x100 is still zero, so
        // the little-endian load gives 0x34FF8000.
        do_mem_op(6, 0, 1, 2, 0x100);
        EXPECT_EQ(global.reg[6].u, 0x34FF8000u);
        global.reg[7].u = 7;
        // Size 3 is no valid transfer here, and the register must keep its old value.
        do_mem_op(7, 0, 1, 3, 0x100);
        EXPECT_EQ(global.reg[7].u, 7u);
    });
}

} // namespace
