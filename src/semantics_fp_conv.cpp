// Floating-point conversions between integers, singles and doubles.
#include "semantics.h"
#include "semantics_vocab.h"
#include "semantics_fp.h"

using namespace fp;

namespace {

// A finite nonzero source as sign, unbiased exponent and significand with its hidden bit at
// bit `frac_bits`.
struct to_int_source {
    bool nan, inf, zero, denorm;
    u32 sign;
    // Meaningful for normal values only; to_int deals with NaN, infinity, zero and denormals
    // before it relies on this or `sig`.
    i32 e;
    u64 sig;
    u32 frac_bits;
};

to_int_source from_dp(u64 d) {
    // Positional initialisation: the values must stay in the member order of to_int_source.
    return {dp_nan(d),         dp_inf(d),
            dp_zero(d),        dp_denorm(d),
            hi_of(d) >> 31,    static_cast<i32>(dp_exp(d)) - 1023,
            extract_man_dp(d), 52};
}

to_int_source from_sp(u32 x) {
    return {sp_nan(x),
            sp_inf(x),
            sp_zero(x),
            sp_denorm(x),
            x >> 31,
            static_cast<i32>(sp_exp(x)) - 127,
            u64{sp_frac(x)} | 1u << 23,
            23};
}

// Clamps to the nearest end of the signed range: -2^31 or 2^31 - 1.
u32 saturated(u32 sign) { return sign ? 0x80000000u : 0x7FFFFFFFu; }

// Conversion to a 32-bit integer, rounded by the mode or truncated.
u32 to_int(const to_int_source &s, bool truncate) {
    // A NaN also saturates by its sign bit, but raises invalid rather than overflow.
    if (s.nan) {
        set_flag(fadcr.src2_nan, 4);
        set_flag(fadcr.invalid, 4);
        return saturated(s.sign);
    }
    // Only -2^31 (with any fraction that still truncates to it) fits at exponent 31.
    const u64 int_part_at_31 =
        s.e == 31 ? (s.frac_bits >= 31 ? s.sig >> (s.frac_bits - 31) : s.sig << (31 - s.frac_bits)) : 0;
    // The most negative integer is let through: -2147483648.5 has integer part 0x80000000 and goes
    // on to rounding, whereas +2^31 saturates here. Past this point the magnitude fits in 32 bits.
    if (s.inf || s.e > 31 || (s.e == 31 && !(s.sign && int_part_at_31 == 0x80000000u))) {
        set_flag(fadcr.inexact, 4);
        set_flag(fadcr.overflow, 4);
        return saturated(s.sign);
    }
    if (s.zero) return 0;
    if (s.denorm) {
        set_flag(fadcr.inexact, 4);
        set_flag(fadcr.src2_denorm, 4);
        return 0;
    }
    u32 mag, round, sticky;
    const u64 frac_mask = (u64{1} << s.frac_bits) - 1;
    if (s.e >= 0) {
        const u32 e = static_cast<u32>(s.e);
        // No fraction bits are left, so the value is already an integer. Only singles get here, as
        // a double would need an exponent of at least 52; the left shift is at most 8.
        if (e >= s.frac_bits) {
            mag = static_cast<u32>(s.sig << (e - s.frac_bits));
            round = sticky = 0;
        } else {
            // Splits the significand at the binary point. For 2.5 as a single, sig = 0xA00000 and
            // e = 1, so drop = 22, mag = 2, round = 1 and sticky = 0: a tie, which mode 0 leaves
            // at 2.
            const u32 drop = s.frac_bits - e; // 1 .. frac_bits
            mag = static_cast<u32>(s.sig >> drop);
            round = s.sig >> (drop - 1) & 1;
            sticky = (s.sig & ((u64{1} << (drop - 1)) - 1)) != 0;
        }
    } else if (s.e == -1) {
        // Values from 0.5 up to 1: the hidden bit itself is the round bit. In mode 0, 0.5 is a tie
        // and gives 0, while 0.75 has sticky set and gives 1.
        mag = 0;
        round = 1;
        sticky = (s.sig & frac_mask) != 0;
    } else {
        // Below one half only sticky remains, so nearest gives 0, yet mode 2 still turns 0.25 into
        // 1.
        mag = 0;
        round = 0;
        sticky = 1;
    }
    // round_int raises inexact itself; the truncating path has to do so on the next line.
    if (!truncate) return round_int(mag, s.sign, round, sticky);
    if (round || sticky) set_flag(fadcr.inexact, 4);
    return s.sign ? 0u - mag : mag;
}

u32 dpsp_overflow(u32 mode, u32 sign) {
    set_flag(fadcr.inexact, 4);
    set_flag(fadcr.overflow, 4);
    mode &= 3;
    // Infinity when the mode rounds away from zero for this sign, otherwise the largest finite
    // single, 0x7F7FFFFF.
    const bool inf = mode == 0 || (mode == 2 && !sign) || (mode == 3 && sign);
    if (inf) set_flag(fadcr.inf_result, 4);
    return sign << 31 | (inf ? 0x7F800000u : 0x7F7FFFFFu);
}

u32 dpsp(u64 d) {
    const u32 sign = hi_of(d) >> 31;
    if (dp_nan(d)) {
        // Either kind of NaN raises the src2 flag and gives the same pattern; only a signalling
        // one adds invalid.
        if (dp_snan(d)) set_flag(fadcr.invalid, 4);
        set_flag(fadcr.src2_nan, 4);
        return SP_NAN;
    }
    if (dp_zero(d)) return sign << 31;
    if (dp_denorm(d)) {
        set_flag(fadcr.inexact, 4);
        set_flag(fadcr.src2_denorm, 4);
        return sign << 31;
    }
    if (dp_inf(d)) {
        set_flag(fadcr.inf_result, 4);
        return sign << 31 | 0x7F800000u;
    }
    const u32 mode = fadcr.round_mode[side()] & 3;
    // Rebiases the exponent: 1023 - 127 = 896, so 1.0 gives e = 127.
    i32 e = static_cast<i32>(dp_exp(d)) - 896;
    if (e >= 255) return dpsp_overflow(mode, sign);
    // Decided on the exponent before rounding, so the rounding below sees only e from 1 to 254.
    // The result is a signed zero or, when the mode rounds away from zero, the smallest normal.
    if (e <= 0) {
        set_flag(fadcr.inexact, 4);
        set_flag(fadcr.underflow, 4);
        const bool min = (mode == 2 && !sign) || (mode == 3 && sign);
        return sign << 31 | (min ? 0x00800000u : 0);
    }
    const u64 sig = extract_man_dp(d);
    // Keeps 24 of the 53 significand bits, hidden bit at 23. Of the 29 dropped, bit 28 is the
    // round bit and the 28 below it make up sticky.
    u32 m = static_cast<u32>(sig >> 29);
    const u32 round = lo_of(d) >> 28 & 1;
    const u32 sticky = (lo_of(d) & 0x0FFFFFFF) != 0;
    if (round || sticky) set_flag(fadcr.inexact, 4);
    if (round_up(mode, sign, round, sticky, m & 1)) {
        m += 1;
        if (m >> 24) {
            // A carry out of the top exponent is the second way to overflow, and is known only
            // after rounding.
            if (e == 254) return dpsp_overflow(mode, sign);
            m = 1u << 23;
            e += 1;
        }
    }
    return sign << 31 | static_cast<u32>(e) << 23 | (m & 0x7FFFFF);
}

// Position of the highest set bit of a nonzero word.
u32 top_bit(u32 v) {
    // Zero would never end the search, so both callers return early for it.
    u32 p = 31;
    while (!(v >> p)) --p;
    return p;
}

u64 int_to_dp(u32 v, bool is_signed) {
    if (v == 0) return 0;
    const u32 sign = is_signed ? v >> 31 : 0;
    // Unsigned negation also handles the most negative input: 0x80000000 maps to itself, which is
    // the right magnitude 2^31.
    const u32 mag = sign ? 0u - v : v;
    const u32 p = top_bit(mag);
    // Exact for any input, since p is at most 31 and 52 fraction bits are available; no flag is
    // needed. For 5, p = 2 and the exponent field is 1025; the mask removes the leading one,
    // leaving bit 50 set.
    const u64 frac = (u64{mag} << (52 - p)) & ((u64{1} << 52) - 1);
    return u64{sign} << 63 | u64{1023 + p} << 52 | frac;
}

u32 int_to_sp(u32 v, bool is_signed) {
    if (v == 0) return 0;
    const u32 sign = is_signed ? v >> 31 : 0;
    const u32 mag = sign ? 0u - v : v;
    const u32 p = top_bit(mag);
    u32 e = 127 + p, m;
    if (p <= 23) {
        m = mag << (23 - p);
    } else {
        // More than 24 significant bits need rounding. 16777217 has p = 24 and drop = 1, giving m
        // = 0x800000 with a tie, so mode 0 returns 16777216.0.
        const u32 drop = p - 23; // 1 .. 8
        m = mag >> drop;
        const u32 round = mag >> (drop - 1) & 1;
        const u32 sticky = (mag & ((1u << (drop - 1)) - 1)) != 0;
        if (round || sticky) set_flag(fadcr.inexact, 4);
        if (round_up(fadcr.round_mode[side()], sign, round, sticky, m & 1)) {
            m += 1;
            // 0xFFFFFFFF unsigned rounds up in mode 0 to 2^32: m becomes 0x800000 and e goes from
            // 158 to 159. That is the highest exponent possible, so overflow needs no check.
            if (m >> 24) {
                m = 1u << 23;
                e += 1;
            }
        }
    }
    return sign << 31 | e << 23 | (m & 0x7FFFFF);
}

u64 spdp(u32 x) {
    const u32 sign = x >> 31;
    if (sp_nan(x)) {
        // Widening reports to FAUCR with delay 1, unlike the other conversions here, which use
        // FADCR with delay 4.
        if (sp_snan(x)) set_flag(faucr.invalid, 1);
        set_flag(faucr.src2_nan, 1);
        return DP_NAN;
    }
    if (sp_zero(x)) return u64{sign} << 63;
    if (sp_denorm(x)) {
        set_flag(faucr.inexact, 1);
        set_flag(faucr.src2_denorm, 1);
        return u64{sign} << 63;
    }
    if (sp_inf(x)) {
        set_flag(faucr.inf_result, 1);
        return dp_of(sign << 31 | 0x7FF00000u, 0);
    }
    const u32 f = sp_frac(x);
    // Exact: the 23 fraction bits split into 20 for the high word and 3 for the top of the low
    // word. 0x3F800001 becomes high 0x3FF00000, low 0x20000000.
    return dp_of(sign << 31 | (sp_exp(x) + 896) << 20 | f >> 3, f << 29);
}

// The condition first; an annulled conversion writes nothing.
action_t *issued() {
    action_t *a = sem::act();
    return a->pred() ? a : nullptr;
}

} // namespace

void sem_func_dpint_L() {
    // The source pair is read and converted at issue; only the register write and the flags are
    // delayed.
    if (action_t *a = issued()) enter_word(a->dst, to_int(from_dp(read_dp(a->src2)), false), 4);
}
void sem_func_dptrunc_L() {
    if (action_t *a = issued()) enter_word(a->dst, to_int(from_dp(read_dp(a->src2)), true), 4);
}
void sem_func_spint_L() {
    if (action_t *a = issued()) enter_word(a->dst, to_int(from_sp(*a->src2), false), 4);
}
void sem_func_sptrunc_L() {
    if (action_t *a = issued()) enter_word(a->dst, to_int(from_sp(*a->src2), true), 4);
}
void sem_func_dpsp_L() {
    if (action_t *a = issued()) enter_word(a->dst, dpsp(read_dp(a->src2)), 4);
}
void sem_func_intsp_L() {
    if (action_t *a = issued()) enter_word(a->dst, int_to_sp(*a->src2, true), 4);
}
void sem_func_intspu_L() {
    // As unsigned, 0xFFFFFFFF converts to about 4.29e9; the signed form above gives -1.0.
    if (action_t *a = issued()) enter_word(a->dst, int_to_sp(*a->src2, false), 4);
}
void sem_func_intdp_L() {
    if (action_t *a = issued()) enter_dp(a->dst, int_to_dp(*a->src2, true), 4, 5);
}
void sem_func_intdpu_L() {
    if (action_t *a = issued()) enter_dp(a->dst, int_to_dp(*a->src2, false), 4, 5);
}
void sem_func_spdp_S() {
    if (action_t *a = issued()) enter_dp(a->dst, spdp(*a->src2), 1, 2);
}
