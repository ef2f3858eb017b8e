// Subtracts (plain, 40-bit, unsigned, packed, saturating, conditional, address), the
// saturating shifts and the byte and half-word lane operations.
#include "semantics_int.h"

using namespace sem_int;

namespace {

u32 sub32(u32 a, u32 b) { return a - b; }
u32 rsub32(u32 a, u32 b) { return b - a; }
// Only the low word of b counts. Both words are sign-extended, so the 33-bit difference always
// fits: 0x80000000 - 1 gives 0xFF7FFFFFFF.
u64 sub_l(u32 a, u64 b) { return static_cast<u64>(sext32(a) - sext32(static_cast<u32>(b))) & MASK40; }
// Here b is a full 40-bit value and the difference wraps modulo 2^40: 5 - 7 gives 0xFFFFFFFFFE.
u64 sub_ill(u32 a, u64 b) { return (sext40(a) - b) & MASK40; }
// The first operand is zero-extended, so a borrow shows in the upper eight bits: 0 - 1 gives
// 0xFFFFFFFFFF.
u64 subu_l(u32 a, u64 b) { return (u64{a} - b) & MASK40; }

// Sets sat on overflow and never clears it, so the caller must initialise it.
u32 clamp32(i64 v, bool &sat) {
    // The constant is widened before the negation; negated as a 32-bit unsigned value it would
    // stay positive.
    if (v > 0x7FFFFFFF || v < -i64{0x80000000}) {
        sat = true;
        return v < 0 ? 0x80000000u : 0x7FFFFFFFu;
    }
    return static_cast<u32>(v);
}
u32 ssub(u32 a, u32 b, bool &sat) { return clamp32(sext32(a) - sext32(b), sat); }

// The low lane may take the whole a - b, since its low 16 bits depend only on the low halves. No
// borrow crosses: 0x00010000 less 1 gives 0x0001FFFF.
u32 sub2(u32 a, u32 b) { return halves(hi16(a) - hi16(b), a - b); }
u32 sub4(u32 a, u32 b) {
    u32 r = 0;
    // The mask keeps a borrow out of the higher lanes: 0x00 - 0x01 leaves 0xFF in its own byte.
    for (u32 k = 0; k < 4; ++k) r |= ((byte_of(a, k) - byte_of(b, k)) & 0xFFu) << (8 * k);
    return r;
}
u32 subabs4(u32 a, u32 b) {
    u32 r = 0;
    for (u32 k = 0; k < 4; ++k) {
        u32 x = byte_of(a, k), y = byte_of(b, k);
        // Subtracting the smaller byte from the larger keeps the result in 0..255, so no mask is
        // needed.
        r |= (x > y ? x - y : y - x) << (8 * k);
    }
    return r;
}
// One step of an unsigned shift-and-subtract division, the quotient bit entering at bit 0: a = 7,
// b = 4 gives 7, while a = 3, b = 4 gives 6.
u32 subc(u32 a, u32 b) { return a >= b ? ((a - b) << 1) | 1u : a << 1; }

// Only six bits of a register count are used, so 64 shifts by 0, while 32 to 63 still reach
// sat_shl.
u32 sshl(u32 n, u32 x, bool &sat) { return sat_shl(x, n & 63, sat); }
u32 sshl_cst(u32 n, u32 x, bool &sat) { return sat_shl(x, n, sat); }

// A signed amount, 0x80000000 included, limited to -31..31; LEFT_POSITIVE tells the direction
// of a positive amount.
template <bool LEFT_POSITIVE> u32 sshv(u32 amount, u32 x, bool &sat) {
    i32 n = static_cast<i32>(amount);
    // Limiting comes before the negation below, which would overflow for 0x80000000.
    if (n < -31) n = -31;
    if (n > 31) n = 31;
    if (!LEFT_POSITIVE) n = -n;
    if (n > 0) return sat_shl(x, static_cast<u32>(n), sat);
    // n is 0 or negative here, so the arithmetic shift is by 0..31 and cannot saturate. With
    // LEFT_POSITIVE false, an amount of 4 becomes n = -4 and shifts right by 4.
    return static_cast<u32>(static_cast<i32>(x) >> -n);
}

// Exchanges the bytes within each half: 0x11223344 becomes 0x22114433.
u32 swap4(u32 x) { return ((x & 0x00FF00FFu) << 8) | ((x >> 8) & 0x00FF00FFu); }
// Zero-extends the two upper bytes into halves: 0x11223344 gives 0x00110022, and unpklu4 gives
// 0x00330044.
u32 unpkhu4(u32 x) { return (x >> 24) << 16 | byte_of(x, 2); }
u32 unpklu4(u32 x) { return byte_of(x, 1) << 16 | byte_of(x, 0); }
u32 xor32(u32 a, u32 b) { return a ^ b; }
u32 xpnd2(u32 x) { return ((x & 2) ? 0xFFFF0000u : 0) | ((x & 1) ? 0xFFFFu : 0); }
// Bits 0 to 3 each fill one byte, higher bits are ignored: 5 gives 0x00FF00FF.
u32 xpnd4(u32 x) {
    u32 r = 0;
    for (u32 k = 0; k < 4; ++k)
        if (x & (1u << k)) r |= 0xFFu << (8 * k);
    return r;
}

} // namespace

void sem_func_sub_L() { op2<sub32>(); }
void sem_func_sub_x_L() { op2<sub32>(); }
void sem_func_sub_S() { op2<sub32>(); }
void sem_func_sub_r_D() { op2<sub32>(); }
void sem_func_sub_D() { op2<rsub32>(); }
void sem_func_sub_r_S() { op2<rsub32>(); }
void sem_func_sub_i_L() { op2<sub32, IMM>(); }
void sem_func_sub_i_S() { op2<sub32, IMM>(); }
// The constant is subtracted from src2 here, whereas the L and S immediate forms subtract src2
// from the constant.
void sem_func_sub_i_D() { op2<rsub32, CST>(); }
void sem_func_sub_l_L() { op_long<sub_l, R1, false>(); }
void sem_func_sub_xl_L() { op_long<sub_l, R1, false>(); }
void sem_func_sub_ill_L() { op_long<sub_ill, IMM, true>(); }
void sem_func_subu_l_L() { op_long<subu_l, R1, false>(); }
void sem_func_subu_xl_L() { op_long<subu_l, R1, false>(); }

void sem_func_ssub_L() { op2_sat<ssub, ROW_L>(); }
void sem_func_ssub_x_L() { op2_sat<ssub, ROW_L>(); }
void sem_func_ssub_i_L() { op2_sat<ssub, ROW_L, IMM>(); }

// The exact 40-bit difference, clamped to the 40-bit range.
void sem_func_ssub_ill_L() {
    // A false condition must leave before the saturation report as well as before the result.
    if (!sem::holds(act())) return;
    action_t *a = act();
    i64 v = i64{a->imm} - signed40(long2());
    constexpr i64 hi = 0x7FFFFFFFFFll, lo = -0x8000000000ll;
    // For a constant of 0 and a long of -2^39 the difference is 2^39, one above hi, so it becomes
    // 0x7FFFFFFFFF.
    if (v > hi || v < lo) {
        saturated(ROW_L, 1);
        v = v > hi ? hi : lo;
    }
    enter_long(a->dst, static_cast<u64>(v) & MASK40, 1);
}

void sem_func_sub2_S() { op2<sub2>(); }
void sem_func_sub2_L() { op2<sub2>(); }
void sem_func_sub2_D() { op2<sub2>(); }
void sem_func_sub4_L() { op2<sub4>(); }
void sem_func_subabs4_L() { op2<subabs4>(); }
void sem_func_subc_L() { op2<subc>(); }

void sem_func_subab_D() { circ_reg<true, 0>(); }
void sem_func_subah_D() { circ_reg<true, 1>(); }
void sem_func_subaw_D() { circ_reg<true, 2>(); }
void sem_func_subab_i_D() { circ_cst<true>(); }
void sem_func_subah_i_D() { circ_cst<true>(); }
void sem_func_subaw_i_D() { circ_cst<true>(); }

void sem_func_sshl_S() { op2_sat<sshl, ROW_S>(); }
void sem_func_sshl_i_S() { op2_sat<sshl_cst, ROW_S, CST>(); }
void sem_func_sshvl_M() { op2_sat<sshv<true>, ROW_M, R1, 2>(); }
void sem_func_sshvr_M() { op2_sat<sshv<false>, ROW_M, R1, 2>(); }

void sem_func_swap4_L() { op1<swap4>(); }
void sem_func_unpkhu4_L() { op1<unpkhu4>(); }
void sem_func_unpkhu4_S() { op1<unpkhu4>(); }
void sem_func_unpklu4_L() { op1<unpklu4>(); }
void sem_func_unpklu4_S() { op1<unpklu4>(); }
void sem_func_xor_L() { op2<xor32>(); }
void sem_func_xor_S() { op2<xor32>(); }
void sem_func_xor_D() { op2<xor32>(); }
void sem_func_xor_i_L() { op2<xor32, IMM>(); }
void sem_func_xor_i_S() { op2<xor32, IMM>(); }
void sem_func_xor_i_D() { op2<xor32, IMM>(); }
void sem_func_xpnd2_M() { op1<xpnd2, 2>(); }
void sem_func_xpnd4_M() { op1<xpnd4, 2>(); }
