// Reciprocal and reciprocal-square-root seeds: 8 fraction bits from the seed tables, flags
// into FAUCR with delay 1. The rounding mode plays no part.
#include "semantics.h"
#include "semantics_vocab.h"
#include "semantics_fp.h"

using namespace fp;

namespace {

// A source in the terms of both precisions: the double's fields, or the single's.
struct source {
    // The flags keep the rules below free of any precision, so only the exponent limits have to be
    // passed in separately.
    bool snan, qnan, inf, zero, denorm;
    u32 sign, exp, top8;
    bool frac_nonzero;
};

source of_sp(u32 x) {
    // Bits 22 to 15 are the top 8 of the 23 fraction bits. The lower 15 survive only through
    // frac_nonzero, which decides inexactness.
    return {sp_snan(x), sp_qnan(x), sp_inf(x),      sp_zero(x),     sp_denorm(x),
            x >> 31,    sp_exp(x),  x >> 15 & 0xFF, sp_frac(x) != 0};
}

source of_dp(u64 d) {
    return {dp_snan(d),     dp_qnan(d),     dp_inf(d), dp_zero(d),
            dp_denorm(d),   hi_of(d) >> 31, dp_exp(d), hi_of(d) >> 12 & 0xFF,
            dp_frac(d) != 0};
}

// The result as sign, exponent field and the 8 top fraction bits, or a special pattern.
struct seed {
    enum kind { value, nan, inf, zero } k;
    u32 sign, exp, top8;
};

bool nan_source(const source &s) {
    if (!s.snan && !s.qnan) return false;
    set_flag(faucr.src2_nan, 1);
    if (s.snan) set_flag(faucr.invalid, 1);
    return true;
}

// max_exp: 254 / 2046; base: 253 / 2045.
seed reciprocal(const source &s, u32 max_exp, u32 base) {
    // NaN goes first because its all-ones exponent would otherwise fall through to the underflow
    // case.
    if (nan_source(s)) return {seed::nan, 0, 0, 0};
    // Exponent 0 covers zeros and denormals alike. Both give a signed infinity, and a denormal
    // raises three more flags.
    if (s.exp == 0) {
        set_flag(global.faucr_div_by_zero, 1);
        set_flag(faucr.inf_result, 1);
        if (s.denorm) {
            set_flag(faucr.inexact, 1);
            set_flag(faucr.overflow, 1);
            set_flag(faucr.src2_denorm, 1);
        }
        return {seed::inf, s.sign, 0, 0};
    }
    if (s.inf) return {seed::zero, s.sign, 0, 0};
    // The bounds keep the result exponent at 1 or more. In single precision, exponent 253 passes
    // only with a zero fraction, giving 253 - 253 + 1 = 1; anything larger flushes to a signed
    // zero.
    if (s.exp < max_exp && !(s.exp == max_exp - 1 && s.frac_nonzero)) {
        if (s.frac_nonzero) set_flag(faucr.inexact, 1);
        // A zero top8 leaves the reciprocal's exponent one higher: 1.0 has exponent 127 and gives
        // 253 - 127 + 1 = 127, while 1.5 gives 126.
        return {seed::value, s.sign, base - s.exp + (s.top8 == 0), rcp_table[s.top8]};
    }
    set_flag(faucr.inexact, 1);
    set_flag(faucr.underflow, 1);
    return {seed::zero, s.sign, 0, 0};
}

// base: 253 / 2045; half_bias: 63 / 511.
seed reciprocal_sqrt(const source &s, u32 base, u32 half_bias) {
    if (nan_source(s)) return {seed::nan, 0, 0, 0};
    if (s.exp == 0) {
        set_flag(global.faucr_div_by_zero, 1);
        set_flag(faucr.inf_result, 1);
        if (s.denorm) {
            set_flag(faucr.inexact, 1);
            set_flag(faucr.src2_denorm, 1);
        }
        return {seed::inf, s.sign, 0, 0};
    }
    // This stands after the exponent test, so a negative zero gives negative infinity, and before
    // the infinity test, so negative infinity is invalid.
    if (s.sign) {
        set_flag(faucr.invalid, 1);
        return {seed::nan, 0, 0, 0};
    }
    if (s.inf) return {seed::zero, 0, 0, 0};
    // The bias is odd, so an odd field means an even power of two. Rounding the field up to even
    // lets it be halved exactly, and the parity picks the table half.
    const u32 odd = s.exp & 1;
    const u32 even_exp = s.exp + odd;
    const u32 index = odd * 256 + s.top8;
    // Only even powers of two have an exact root here.
    if (!(odd && !s.frac_nonzero)) set_flag(faucr.inexact, 1);
    // For 4.0 the field is 129, so index is 256 and the exponent is 253 - (65 + 63) + 1 = 126,
    // which is 0.5.
    return {seed::value, 0, base - (even_exp / 2 + half_bias) + (index == 256), rcpsq_table[index]};
}

u32 sp_bits(const seed &r) {
    switch (r.k) {
    case seed::nan: return SP_NAN;
    case seed::inf: return r.sign << 31 | 0x7F800000u;
    case seed::zero: return r.sign << 31;
    default: return r.sign << 31 | (r.exp & 0xFF) << 23 | r.top8 << 15;
    }
}

u64 dp_bits(const seed &r) {
    switch (r.k) {
    case seed::nan: return DP_NAN;
    case seed::inf: return dp_of(r.sign << 31 | 0x7FF00000u, 0);
    case seed::zero: return dp_of(r.sign << 31, 0);
    default: return dp_of(r.sign << 31 | (r.exp & 0x7FF) << 20 | r.top8 << 12, 0);
    }
}

// A null return must stop the handler before the seed is computed, since computing it already
// raises flags.
action_t *issued() {
    action_t *a = sem::act();
    return a->pred() ? a : nullptr;
}

} // namespace

void sem_func_rcpsp_S() {
    if (action_t *a = issued()) enter_word(a->dst, sp_bits(reciprocal(of_sp(*a->src2), 254, 253)), 1);
}
void sem_func_rcpdp_S() {
    if (action_t *a = issued())
        enter_dp(a->dst, dp_bits(reciprocal(of_dp(read_dp(a->src2)), 2046, 2045)), 1, 2);
}
void sem_func_rsqrsp_S() {
    if (action_t *a = issued()) enter_word(a->dst, sp_bits(reciprocal_sqrt(of_sp(*a->src2), 253, 63)), 1);
}
void sem_func_rsqrdp_S() {
    if (action_t *a = issued())
        enter_dp(a->dst, dp_bits(reciprocal_sqrt(of_dp(read_dp(a->src2)), 2045, 511)), 1, 2);
}
