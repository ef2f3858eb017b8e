// Floating-point add, subtract, compare and absolute value. The double forms hold their low
// source words at issue and read the high words one cycle later in their second stage.
#include "semantics.h"
#include "semantics_vocab.h"
#include "semantics_fp.h"

using namespace fp;

namespace {

// The adder's view of a precision: alignment cap and flag delay.
struct adder_format {
    format f;
    // `align_cap` is the largest exponent difference that is really shifted. It must stay below
    // 64, because the sticky mask in add_normal shifts a 64-bit one by that amount.
    u32 align_cap, flag_delay;
};
constexpr adder_format ADD_DP{DP, 63, 5}, ADD_SP{SP, 31, 4};
// The 64-bit case is separate because shifting a 64-bit value by 64 is undefined.
u64 width_mask(const format &f) { return f.width == 64 ? ~u64{0} : (u64{1} << f.width) - 1; }
// The zero of an exact cancellation: +0, or -0 when rounding toward minus infinity.
u64 cancel_zero(const format &f) { return sign_bit(f, (fadcr.round_mode[side()] & 3) == 3); }

// The core of the adder on two normal terms.
u64 add_normal(const adder_format &af, const operand &a, const operand &b) {
    const format &f = af.f;
    const u64 mask = width_mask(f);
    // Three spare low bits leave room for guard, round and sticky, putting the hidden bit at
    // frac_bits + 3: bit 26 for singles, bit 55 for doubles.
    u64 ma = (a.frac | u64{1} << f.frac_bits) << 3;
    u64 mb = (b.frac | u64{1} << f.frac_bits) << 3;
    const bool same = a.sign == b.sign;
    u32 sign;
    i32 exp;
    u64 s;
    if (a.exp != b.exp) {
        // the larger exponent's term stays, the other is aligned to it with a sticky bit
        const bool a_big = a.exp > b.exp;
        u64 big = a_big ? ma : mb, small = a_big ? mb : ma;
        u32 d = a_big ? a.exp - b.exp : b.exp - a.exp;
        if (d > af.align_cap) {
            // Too far away to reach the kept bits, but still nonzero, so it survives as a bare
            // sticky bit that makes the result inexact and steers the directed modes.
            small = 1;
        } else {
            // Bits about to be shifted out are folded into bit 0. With small = 0x4000008 and d = 4
            // the lost 0x8 sets sticky, giving 0x400000 | 1 = 0x400001.
            u64 sticky = (small & ((u64{1} << d) - 1)) != 0;
            small = rshift_dp(small, d) | sticky;
        }
        // The difference cannot go negative: big has its hidden bit set, while small has moved
        // down by at least one place.
        s = (same ? big + small : big - small) & mask;
        sign = a_big ? a.sign : b.sign;
        exp = static_cast<i32>(a_big ? a.exp : b.exp);
    } else {
        // Exact cancellation must leave here, since the normalising loop below needs a nonzero s
        // to find a leading bit.
        if (ma == mb && !same) return cancel_zero(f);
        s = (same ? ma + mb : ma - mb) & mask;
        sign = a.sign;
        exp = static_cast<i32>(a.exp);
        // With equal exponents ma - mb may wrap when b is the larger. A sum of two significands
        // never reaches the top bit of the width, so that bit means a negative difference: negate
        // it and take b's sign.
        if (s >> (f.width - 1)) {
            s = (0 - s) & mask;
            sign = b.sign;
        }
    }
    u32 round, sticky;
    const u32 hidden = f.frac_bits + 3;
    // The sum carried into the next binade, so four low bits go instead of three. For 1.0 + 1.0 in
    // single precision s = 0x8000000, which becomes 0x800000 with exponent 128, that is 2.0.
    if (s >> (hidden + 1) & 1) {
        round = s >> 3 & 1;
        sticky = (s & 7) != 0;
        s >>= 4;
        exp += 1;
    } else {
        // Moves the leading bit back up after a subtraction. For 1.5 - 1.25 in single precision s
        // = 0x1000000 needs two shifts, taking the exponent from 127 to 125, that is 0.25. The
        // exponent may fall below 1; the rounding helper turns that into underflow.
        for (u32 n = 0; n < f.width && !(s >> hidden & 1); ++n) {
            s <<= 1;
            exp -= 1;
        }
        round = s >> 2 & 1;
        sticky = (s & 3) != 0;
        s >>= 3;
    }
    if (f.width == 64) return round_ofuf_chk_dp(sign, exp, s, round, sticky, 1);
    return round_ofuf_chk_sp(sign, exp, static_cast<u32>(s), round, sticky, 1);
}

// The adder: terms a and b are the operands with any sign inversion already applied.
u64 adder(const adder_format &af, u64 a_bits, u64 b_bits) {
    const format &f = af.f;
    const operand a = parse(f, a_bits), b = parse(f, b_bits);
    const u32 dl = af.flag_delay;
    // The order of these tests is the priority: signalling NaN in src1, then in src2, quiet NaNs,
    // infinities, and finally denormals and zeros. Each early return also raises the flags of the
    // other operand, which would otherwise be lost.
    if (a.snan) {
        set_flag(fadcr.invalid, dl);
        set_flag(fadcr.src1_nan, dl);
        if (b.nan()) set_flag(fadcr.src2_nan, dl);
        if (b.denorm) set_flag(fadcr.src2_denorm, dl);
        return nan_of(f);
    }
    if (b.snan) {
        set_flag(fadcr.invalid, dl);
        if (a.qnan) set_flag(fadcr.src1_nan, dl);
        set_flag(fadcr.src2_nan, dl);
        if (a.denorm) set_flag(fadcr.src1_denorm, dl);
        return nan_of(f);
    }
    if (a.qnan) {
        set_flag(fadcr.src1_nan, dl);
        if (b.qnan) set_flag(fadcr.src2_nan, dl);
        if (b.denorm) set_flag(fadcr.src2_denorm, dl);
        return nan_of(f);
    }
    if (b.qnan) {
        set_flag(fadcr.src2_nan, dl);
        if (a.denorm) set_flag(fadcr.src1_denorm, dl);
        return nan_of(f);
    }
    if (a.inf) {
        // Infinities of opposite effective sign have no defined sum. For a subtraction the sign is
        // already inverted, so inf - inf arrives here as inf + -inf.
        if (b.inf && b.sign != a.sign) {
            set_flag(fadcr.invalid, dl);
            return nan_of(f);
        }
        set_flag(fadcr.inf_result, dl);
        if (b.denorm) set_flag(fadcr.src2_denorm, dl);
        return infinity(f, a.sign);
    }
    if (b.inf) {
        set_flag(fadcr.inf_result, dl);
        if (a.denorm) set_flag(fadcr.src1_denorm, dl);
        return infinity(f, b.sign);
    }
    // Reached only with finite operands. A denormal is flagged and then treated as zero by the
    // exponent tests below, hence the inexact flag.
    if (a.denorm) {
        set_flag(fadcr.src1_denorm, dl);
        set_flag(fadcr.inexact, dl);
    }
    if (b.denorm) {
        set_flag(fadcr.src2_denorm, dl);
        set_flag(fadcr.inexact, dl);
    }
    // Zeros of like sign keep it, so -0 + -0 is -0; unlike signs follow the cancellation rule.
    if (a.exp == 0 && b.exp == 0) return a.sign == b.sign ? sign_bit(f, a.sign) : cancel_zero(f);
    // Adding zero is exact, so the other term goes back without rounding. Its bits already include
    // any sign inversion.
    if (a.exp == 0) return b.bits;
    if (b.exp == 0) return a.bits;
    return add_normal(af, a, b);
}

enum class op { add, sub, sub_rev };

u64 terms_and_add(const adder_format &af, op o, u64 src1, u64 src2) {
    const u64 sign = sign_bit(af.f, 1);
    // Subtraction is addition with one sign bit flipped: sub gives src1 - src2, sub_rev gives src2
    // - src1. A flipped NaN does no harm because the adder returns a NaN pattern that ignores the
    // operand's sign.
    if (o == op::sub) src2 ^= sign;
    if (o == op::sub_rev) src1 ^= sign;
    return adder(af, src1, src2);
}

template <op O> void single_add() {
    action_t *a = sem::act();
    if (!a->pred()) return;
    enter_word(a->dst, static_cast<u32>(terms_and_add(ADD_SP, O, *a->src1, *a->src2)), 4);
}

// Index of the held words of a unit (0 .L, 2 .S) and the action's side.
u32 held_index(u32 unit) { return 2 * unit + side(); }
// These give slots 0 and 1 to .L and 4 and 5 to .S, leaving 2 and 3 for the .M multiplies, so the
// units do not overwrite each other's held words.
constexpr u32 UNIT_L = 0, UNIT_S = 2;

// Issue stage of a two-stage double instruction.
template <u32 Unit> void hold_low_words(sem_func_t second) {
    action_t *a = sem::act();
    // An annulled instruction neither holds words nor queues its second stage, which is why the
    // second stages do not test the condition again.
    if (!a->pred()) return;
    global.held_src1_lo[held_index(Unit)] = *a->src1;
    global.held_src2_lo[held_index(Unit)] = *a->src2;
    enter_func(second, 1);
}

// The operands of a second stage: high words as they stand now, low words as held.
template <u32 Unit> u64 held_src1() {
    // The held slot is keyed by unit and side, so `Unit` must match the one used at issue or
    // another instruction's low word is picked up.
    return dp_of(sem::act()->src1[1], global.held_src1_lo[held_index(Unit)]);
}
template <u32 Unit> u64 held_src2() {
    return dp_of(sem::act()->src2[1], global.held_src2_lo[held_index(Unit)]);
}

template <u32 Unit, op O> void double_add_second() {
    // The delays count from this second stage, not from issue.
    enter_dp(sem::act()->dst, terms_and_add(ADD_DP, O, held_src1<Unit>(), held_src2<Unit>()), 5, 6);
}

// --- compares

enum class cmp { eq, gt, lt };

u32 compare(const format &f, cmp c, u64 a_bits, u64 b_bits) {
    const operand a = parse(f, a_bits), b = parse(f, b_bits);
    // Ordered compares treat any NaN as an invalid operation; equality passes 0.
    u32 invalid = c != cmp::eq && (a.nan() || b.nan());
    int forced = f.width == 64 ? excp_chk_cmp_dp(a_bits, b_bits, invalid)
                               : excp_chk_cmp_sp(static_cast<u32>(a_bits), static_cast<u32>(b_bits), invalid);
    if (forced) return 0;
    // Covers +0 against -0 as well as denormals, whose bits differ although they count as equal.
    if (a.exp == 0 && b.exp == 0) return c == cmp::eq;
    // Plain bit equality is enough once NaNs and the zero cases are gone.
    if (c == cmp::eq) return a_bits == b_bits;
    const operand &x = c == cmp::gt ? a : b, &y = c == cmp::gt ? b : a; // is x > y?
    // With opposite signs the positive operand is the greater.
    if (x.sign != y.sign) return x.sign == 0;
    const u64 mag_mask = width_mask(f) >> 1;
    u64 mx = x.bits & mag_mask, my = y.bits & mag_mask;
    // Exponent and fraction compare as one integer. For two negatives the order reverses: -1.0 >
    // -2.0 because 0x3F800000 < 0x40000000.
    return x.sign == 0 ? mx > my : mx < my;
}

template <cmp C> void single_compare() {
    action_t *a = sem::act();
    if (!a->pred()) return;
    enter_word(a->dst, compare(SP, C, *a->src1, *a->src2), 1);
}

template <cmp C> void double_compare_second() {
    enter_word(sem::act()->dst, compare(DP, C, held_src1<UNIT_S>(), held_src2<UNIT_S>()), 1);
}

// --- absolute value

u64 absolute(const format &f, u64 bits) {
    // The operand arrives as src2, so its flags go to the src2 fields.
    const operand o = parse(f, bits);
    if (o.snan) {
        set_flag(faucr.src2_nan, 1);
        set_flag(faucr.invalid, 1);
        return nan_of(f);
    }
    if (o.qnan) {
        set_flag(faucr.src2_nan, 1);
        return nan_of(f);
    }
    if (o.denorm) {
        set_flag(faucr.src2_denorm, 1);
        set_flag(faucr.inexact, 1);
        return 0;
    }
    if (o.inf) {
        set_flag(faucr.inf_result, 1);
        return infinity(f, 0);
    }
    // The shifted mask covers everything below the sign bit, so only the sign is cleared.
    return bits & (width_mask(f) >> 1);
}

} // namespace

void sem_func_addsp_L() { single_add<op::add>(); }
void sem_func_addsp_S() { single_add<op::add>(); }
void sem_func_subsp_L() { single_add<op::sub>(); }
void sem_func_subsp_r_L() { single_add<op::sub>(); }
void sem_func_subsp_S() { single_add<op::sub>(); }
// Here src1 is the term negated: with src1 = 3.0 and src2 = 5.0 the result is 2.0.
void sem_func_subsp_r_S() { single_add<op::sub_rev>(); }

void sem_func_adddp2_L() { double_add_second<UNIT_L, op::add>(); }
void sem_func_adddp2_S() { double_add_second<UNIT_S, op::add>(); }
void sem_func_subdp2_L() { double_add_second<UNIT_L, op::sub>(); }
void sem_func_subdp2_S() { double_add_second<UNIT_S, op::sub>(); }
void sem_func_subdp_r2_S() { double_add_second<UNIT_S, op::sub_rev>(); }

void sem_func_adddp_L() { hold_low_words<UNIT_L>(sem_func_adddp2_L); }
void sem_func_adddp_S() { hold_low_words<UNIT_S>(sem_func_adddp2_S); }
void sem_func_subdp_L() { hold_low_words<UNIT_L>(sem_func_subdp2_L); }
// The .L reversed form has its minuend wired as src1: the plain subtraction's code.
void sem_func_subdp_r_L() { hold_low_words<UNIT_L>(sem_func_subdp2_L); }
void sem_func_subdp_S() { hold_low_words<UNIT_S>(sem_func_subdp2_S); }
void sem_func_subdp_r_S() { hold_low_words<UNIT_S>(sem_func_subdp_r2_S); }

void sem_func_cmpeqsp_S() { single_compare<cmp::eq>(); }
void sem_func_cmpgtsp_S() { single_compare<cmp::gt>(); }
void sem_func_cmpltsp_S() { single_compare<cmp::lt>(); }

// Second stages, queued by the issue functions below. They read the low words held for .S, so they
// are valid only after hold_low_words<UNIT_S>.
void sem_func_cmpeqdp2_S() { double_compare_second<cmp::eq>(); }
void sem_func_cmpgtdp2_S() { double_compare_second<cmp::gt>(); }
void sem_func_cmpltdp2_S() { double_compare_second<cmp::lt>(); }
void sem_func_cmpeqdp_S() { hold_low_words<UNIT_S>(sem_func_cmpeqdp2_S); }
void sem_func_cmpgtdp_S() { hold_low_words<UNIT_S>(sem_func_cmpgtdp2_S); }
void sem_func_cmpltdp_S() { hold_low_words<UNIT_S>(sem_func_cmpltdp2_S); }

void sem_func_abssp_S() {
    action_t *a = sem::act();
    if (!a->pred()) return;
    enter_word(a->dst, static_cast<u32>(absolute(SP, *a->src2)), 1);
}

void sem_func_absdp_S() {
    action_t *a = sem::act();
    if (!a->pred()) return;
    // Both halves are read at issue, so no word has to be held and one stage is enough.
    enter_dp(a->dst, absolute(DP, read_dp(a->src2)), 1, 2);
}
