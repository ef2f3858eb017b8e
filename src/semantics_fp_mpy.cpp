// Floating-point and integer multiplies on the .M units. The four-stage ones (E1 to E4) hold
// the source words they read and stop the run when a source register changes under them.
#include "semantics.h"
#include "semantics_vocab.h"
#include "semantics_fp.h"
#include "kestrel_callbacks.h"

using namespace fp;

namespace {

// Unlike the adder's NaN, a multiply's NaN carries the sign of the product.
u64 nan_of(const format &f, u32 sign) { return sign_bit(f, sign) | nan_of(f); }

// The multiply step: special operands first, then the exact product rounded by FMCR's mode.
u64 multiply(const format &f, u64 x_bits, u64 y_bits) {
    const operand x = parse(f, x_bits), y = parse(f, y_bits);
    const u32 sign = x.sign ^ y.sign;
    // As in the adder, NaNs come first, with src1 ahead of src2, and each return reports the other
    // operand's NaN or denormal too.
    if (x.snan) {
        set_flag(fmcr.invalid, 4);
        set_flag(fmcr.src1_nan, 4);
        if (y.nan()) set_flag(fmcr.src2_nan, 4);
        if (y.denorm) set_flag(fmcr.src2_denorm, 4);
        return nan_of(f, sign);
    }
    if (y.snan) {
        set_flag(fmcr.invalid, 4);
        if (x.qnan) set_flag(fmcr.src1_nan, 4);
        set_flag(fmcr.src2_nan, 4);
        if (x.denorm) set_flag(fmcr.src1_denorm, 4);
        return nan_of(f, sign);
    }
    if (x.qnan) {
        set_flag(fmcr.src1_nan, 4);
        if (y.qnan) set_flag(fmcr.src2_nan, 4);
        if (y.denorm) set_flag(fmcr.src2_denorm, 4);
        return nan_of(f, sign);
    }
    if (y.qnan) {
        set_flag(fmcr.src2_nan, 4);
        if (x.denorm) set_flag(fmcr.src1_denorm, 4);
        return nan_of(f, sign);
    }
    if (x.denorm) {
        set_flag(fmcr.src1_denorm, 4);
        // A denormal counts as zero, which loses something only when the other operand is nonzero
        // and finite; zero or infinity would not make the product inexact.
        if (!y.zero && !y.inf) set_flag(fmcr.inexact, 4);
        if (y.denorm) set_flag(fmcr.src2_denorm, 4);
    } else if (y.denorm) {
        set_flag(fmcr.src2_denorm, 4);
        if (!x.zero && !x.inf) set_flag(fmcr.inexact, 4);
    }
    if (x.inf || y.inf) {
        const operand &other = x.inf ? y : x;
        // Infinity times zero is invalid. Testing the exponent field makes a denormal count as
        // zero here as well.
        if (other.exp == 0) {
            set_flag(fmcr.invalid, 4);
            return nan_of(f, sign);
        }
        set_flag(fmcr.inf_result, 4);
        return infinity(f, sign);
    }
    if (x.exp == 0 || y.exp == 0) return sign_bit(f, sign);

    // Two 53-bit significands give up to 106 bits, so the product needs a 128-bit type to keep
    // sticky exact.
    const unsigned __int128 p =
        static_cast<unsigned __int128>(x.frac | u64{1} << f.frac_bits) * (y.frac | u64{1} << f.frac_bits);
    const u32 top = 2 * f.frac_bits + 1; // bit of a product of two significands in [2, 4)
    // A product in [2, 4) drops one more bit and raises the exponent by one. For 1.5 * 1.5 as
    // singles p = 0x900000000000 has bit 47 set, so shift = 24, sig = 0x900000 and exp = 128, that
    // is 2.25.
    const u32 shift = (p >> top) ? f.frac_bits + 1 : f.frac_bits;
    // One bias is removed because both fields contain it. The result may lie outside the normal
    // range; the rounding helper resolves that.
    const i32 exp = static_cast<i32>(x.exp + y.exp) - f.bias + ((p >> top) ? 1 : 0);
    const u64 sig = static_cast<u64>(p >> shift);
    const u32 round = static_cast<u32>(p >> (shift - 1)) & 1;
    const unsigned __int128 below = (static_cast<unsigned __int128>(1) << (shift - 1)) - 1;
    const u32 sticky = (p & below) != 0;
    if (f.width == 64) return round_ofuf_chk_dp(sign, exp, sig, round, sticky, 0);
    return round_ofuf_chk_sp(sign, exp, static_cast<u32>(sig), round, sticky, 0);
}

// A single widened to a double exactly; a denormal stays a (double) denormal.
u64 widen(u32 x) {
    const u32 s = x & SP_SIGN;
    // The quiet bit stays clear and the fraction nonzero, so multiply still sees a signalling NaN
    // and raises invalid.
    if (sp_snan(x)) return dp_of(s | 0x7FF0FFFF, 0xFFFFFFFF);
    if (sp_qnan(x)) return dp_of(s | 0x7FF80000, 0);
    // Only the class is kept, not the value: multiply flags a denormal and treats it as zero, so
    // any nonzero fraction serves.
    if (sp_denorm(x)) return dp_of(s, 1);
    if (sp_inf(x)) {
        set_flag(fmcr.inf_result, 1);
        return dp_of(s | 0x7FF00000, 0);
    }
    if (sp_zero(x)) return dp_of(s, 0);
    const u32 f = sp_frac(x);
    return dp_of(s | (sp_exp(x) + 896) << 20 | f >> 3, f << 29);
}

// The .M entries of the held words: index 2 + side.
u32 held() { return 2 + side(); }

void check(const reg_t *cell, u32 held_word, const char *message) {
    // Compares values, not writes: a register rewritten with the same word passes.
    if (*cell != held_word) sim_runtime_error(message, sem::act()->addr);
}

const char MPYDP_CHANGED[] = "mpydp source changed during read cycles\n";
const char MPYI_CHANGED[] = "mpyi source changed during read cycles\n";
const char MPYID_CHANGED[] = "mpyid source changed during read cycles\n";

void mpydp_e4() {
    action_t *a = sem::act();
    const u32 i = held();
    // Last of four stages. E1 held both low words, E2 checked src1's low word and held src2's
    // high, E3 did the reverse. Only the high words are left to verify before the operands are
    // assembled.
    check(a->src1 + 1, global.held_src1_hi[i], MPYDP_CHANGED);
    check(a->src2 + 1, global.held_src2_hi[i], MPYDP_CHANGED);
    const u64 x = dp_of(global.held_src1_hi[i], global.held_src1_lo[i]);
    const u64 y = dp_of(global.held_src2_hi[i], global.held_src2_lo[i]);
    enter_dp(a->dst, multiply(DP, x, y), 6, 7);
}

void mpydp_e3() {
    action_t *a = sem::act();
    // Must run before E4, which compares src1's high word with this copy and builds the operand
    // from it.
    global.held_src1_hi[held()] = a->src1[1];
    check(a->src2, global.held_src2_lo[held()], MPYDP_CHANGED);
    enter_func(mpydp_e4, 1);
}

void mpydp_e2() {
    action_t *a = sem::act();
    check(a->src1, global.held_src1_lo[held()], MPYDP_CHANGED);
    global.held_src2_hi[held()] = a->src2[1];
    enter_func(mpydp_e3, 1);
}

// The 32-bit integer multiplies: Constant forms take src1 from the action's constant and
// neither hold nor check it; Double writes the 64-bit product.
template <bool Constant, bool Double> struct int_multiply {
    static const char *message() { return Double ? MPYID_CHANGED : MPYI_CHANGED; }
    static void checks() {
        action_t *a = sem::act();
        // In a Constant form this slot was not filled by e1, so comparing against it would test a
        // stale word.
        if (!Constant) check(a->src1, global.held_src1_lo[held()], message());
        check(a->src2, global.held_src2_lo[held()], message());
    }
    static void e4() {
        // The sources are checked in this stage too, so the product is formed from held words that
        // still match the registers.
        checks();
        action_t *a = sem::act();
        const u32 x = Constant ? static_cast<u32>(a->imm) : global.held_src1_lo[held()];
        // The signed product serves both widths: -2 * 3 gives 0xFFFFFFFFFFFFFFFA, whose low word
        // 0xFFFFFFFA is -6.
        const u64 p = mpyid(x, global.held_src2_lo[held()]);
        if (Double)
            enter_dp(a->dst, p, 6, 7);
        else
            enter_word(a->dst, lo_of(p), 6);
    }
    static void e3() {
        checks();
        enter_func(e4, 1);
    }
    static void e2() {
        checks();
        enter_func(e3, 1);
    }
    static void e1() {
        action_t *a = sem::act();
        // The condition is tested at issue only; each later stage exists because the one before
        // queued it.
        if (!a->pred()) return;
        if (!Constant) global.held_src1_lo[held()] = *a->src1;
        global.held_src2_lo[held()] = *a->src2;
        enter_func(e2, 1);
    }
};

void mpyspdp_e2() {
    action_t *a = sem::act();
    const u64 x = widen(global.held_src1_lo[held()]);
    // Only src2's high word is read in this second cycle; the single and src2's low word come from
    // issue. Neither source is checked for changes.
    const u64 y = dp_of(a->src2[1], global.held_src2_lo[held()]);
    enter_dp(a->dst, multiply(DP, x, y), 5, 6);
}

} // namespace

void sem_func_mpydp_e1_M() {
    action_t *a = sem::act();
    if (!a->pred()) return;
    // Takes low words only; the high words are picked up by later stages, src2's in E2 and src1's
    // in E3.
    global.held_src1_lo[held()] = *a->src1;
    global.held_src2_lo[held()] = *a->src2;
    enter_func(mpydp_e2, 1);
}

void sem_func_mpyi_e1_M() { int_multiply<false, false>::e1(); }
void sem_func_mpyi_i_e1_M() { int_multiply<true, false>::e1(); }
void sem_func_mpyid_e1_M() { int_multiply<false, true>::e1(); }
void sem_func_mpyid_i_e1_M() { int_multiply<true, true>::e1(); }

void sem_func_mpyspdp_M() {
    action_t *a = sem::act();
    if (!a->pred()) return;
    // src1 is a single, so its whole value fits the low-word slot.
    global.held_src1_lo[held()] = *a->src1;
    global.held_src2_lo[held()] = *a->src2;
    enter_func(mpyspdp_e2, 1);
}

void sem_func_mpysp2dp_M() {
    action_t *a = sem::act();
    if (!a->pred()) return;
    const u64 x = widen(*a->src1);
    const u64 y = widen(*a->src2);
    // Two 24-bit significands give at most 48 bits and the exponents stay well inside the double
    // range, so the product of two normal singles is exact.
    enter_dp(a->dst, multiply(DP, x, y), 4, 5);
}

void sem_func_mpysp_M() {
    action_t *a = sem::act();
    if (!a->pred()) return;
    // Rounds straight to single precision, so the product is rounded once, not first to double.
    enter_word(a->dst, static_cast<u32>(multiply(SP, *a->src1, *a->src2)), 4);
}
