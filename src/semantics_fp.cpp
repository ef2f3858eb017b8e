// Floating-point number handling shared by the floating-point handlers: flags, rounding with
// the range checks, integer rounding, compare operand checks and the seed tables.
#include "semantics_fp.h"
#include "semantics_vocab.h"

namespace fp {

// The three sets give FADCR, FMCR and FAUCR the same field names, so one helper can serve the
// adder or the multiplier by taking a flag_set. The initialisers are positional and must follow
// flag_set's member order; two swapped flag pointers would still compile.
const flag_set fadcr{global.fadcr_round_mode,  global.fadcr_underflow,   global.fadcr_inexact,
                     global.fadcr_overflow,    global.fadcr_inf_result,  global.fadcr_invalid,
                     global.fadcr_src1_denorm, global.fadcr_src2_denorm, global.fadcr_src1_nan,
                     global.fadcr_src2_nan};
const flag_set fmcr{global.fmcr_round_mode,  global.fmcr_underflow,   global.fmcr_inexact,
                    global.fmcr_overflow,    global.fmcr_inf_result,  global.fmcr_invalid,
                    global.fmcr_src1_denorm, global.fmcr_src2_denorm, global.fmcr_src1_nan,
                    global.fmcr_src2_nan};
// There is no rounding mode in this set, hence the null first entry. The rounding helpers index
// round_mode by side, so this set must not reach them.
const flag_set faucr{nullptr,
                     global.faucr_underflow,
                     global.faucr_inexact,
                     global.faucr_overflow,
                     global.faucr_inf_result,
                     global.faucr_invalid,
                     global.faucr_src1_denorm,
                     global.faucr_src2_denorm,
                     global.faucr_src1_nan,
                     global.faucr_src2_nan};

// Control register copies come in pairs, one per side; the mask keeps the index at 0 or 1.
u32 side() { return sem::act()->side & 1; }

// Queues a write of 1 that lands after `delay`. Nothing here writes a 0, so these helpers can
// raise a flag but not lower it.
void set_flag(u32 *copy, u32 delay) { enter_word(&copy[side()], 1, delay); }

bool round_up(u32 mode, u32 sign, u32 round, u32 sticky, u32 lsb) {
    // Mode 0 is nearest with ties to even, 1 toward zero, 2 toward plus infinity, 3 toward minus
    // infinity. In mode 0 a tie (round 1, sticky 0) goes up only when lsb is 1: 2.5 stays 2, 3.5
    // becomes 4.
    switch (mode & 3) {
    case 0: return round && (sticky || lsb);
    case 1: return false;
    case 2: return !sign && (round || sticky);
    default: return sign && (round || sticky);
    }
}

namespace {

// Overflow gives infinity when the mode rounds away from zero in the sign's direction.
bool overflow_to_inf(u32 mode, u32 sign) {
    mode &= 3;
    return mode == 0 || (mode == 2 && !sign) || (mode == 3 && sign);
}

// Underflow gives the smallest normal when the mode rounds away from zero.
bool underflow_to_min(u32 mode, u32 sign) {
    mode &= 3;
    return (mode == 2 && !sign) || (mode == 3 && sign);
}

struct range_result {
    // Biased exponent field: max_exp + 1 stands for infinity and 0 for a result flushed to zero.
    i32 exp;
    u64 man; // fraction bits only once out of range
    bool underflow, inexact, overflow, inf;
};

// Steps common to both precisions: increment, overflow and underflow. max_exp is the largest
// normal exponent field, frac_bits the fraction width.
range_result round_and_check(u32 mode, u32 sign, i32 exp, u64 man, u32 round, u32 sticky, i32 max_exp,
                             u32 frac_bits) {
    range_result r{exp, man, false, (round || sticky) != 0, false, false};
    if (round_up(mode, sign, round, sticky, static_cast<u32>(man & 1))) {
        r.man += 1;
        // The increment carried past the hidden bit. In single precision 0xFFFFFF + 1 = 0x1000000,
        // which becomes 0x800000 with the exponent one higher.
        if (r.man >> (frac_bits + 1)) {
            r.man >>= 1;
            r.exp += 1;
        }
    }
    const u64 frac_mask = (u64{1} << frac_bits) - 1;
    // Tested after the increment because rounding can move a value across either limit. Single
    // exponent 254 with significand 0xFFFFFF rounded up reaches 255 and overflows; exponent 0
    // carried up to 1 is no underflow.
    if (r.exp > max_exp) {
        r.overflow = r.inexact = true;
        if (overflow_to_inf(mode, sign)) {
            r.exp = max_exp + 1;
            r.man = 0;
            r.inf = true;
        } else {
            // The largest finite value, 0x7F7FFFFF for a positive single.
            r.exp = max_exp;
            r.man = frac_mask;
        }
    } else if (r.exp < 1) {
        r.underflow = r.inexact = true;
        // No denormal is ever produced: a result below the normal range becomes zero or the
        // smallest normal.
        r.exp = underflow_to_min(mode, sign) ? 1 : 0;
        r.man = 0;
    }
    // Drops the hidden bit so the caller can OR the fraction under the exponent field.
    r.man &= frac_mask;
    return r;
}

void write_range_flags(const range_result &r, const flag_set &f, u32 delay) {
    if (r.underflow) set_flag(f.underflow, delay);
    if (r.inexact) set_flag(f.inexact, delay);
    if (r.overflow) set_flag(f.overflow, delay);
    if (r.inf) set_flag(f.inf_result, delay);
}

} // namespace

u64 round_ofuf_chk_dp(u32 sign, i32 exp, u64 man, u32 round, u32 sticky, u32 adder) {
    const flag_set &f = adder ? fadcr : fmcr;
    // `man` must arrive with its hidden bit at bit 52, otherwise the carry test in round_and_check
    // misfires. `adder` picks the register that supplies the mode and also receives the flags.
    range_result r = round_and_check(f.round_mode[side()], sign & 1, exp, man, round, sticky, 2046, 52);
    write_range_flags(r, f, 5);
    return u64{sign & 1} << 63 | (static_cast<u64>(r.exp) & 0x7FF) << 52 | r.man;
}

u32 round_ofuf_chk_sp(u32 sign, i32 exp, u32 man, u32 round, u32 sticky, u32 adder) {
    const flag_set &f = adder ? fadcr : fmcr;
    range_result r = round_and_check(f.round_mode[side()], sign & 1, exp, man, round, sticky, 254, 23);
    write_range_flags(r, f, 4);
    return (sign & 1) << 31 | (static_cast<u32>(r.exp) & 0xFF) << 23 | static_cast<u32>(r.man);
}

u32 round_int(u32 mag, u32 negative, u32 round, u32 sticky) {
    if (round || sticky) set_flag(global.fadcr_inexact, 4);
    // The magnitude is rounded before the sign is applied, so the sign has to go in for modes 2
    // and 3 to pick the right direction.
    if (round_up(global.fadcr_round_mode[side()], negative != 0, round, sticky, mag & 1)) {
        // At either end of the signed range the increment is withheld and overflow raised instead:
        // 0x7FFFFFFF + 1 would read as a negative number.
        if ((mag == 0x7FFFFFFF && !negative) || (mag == 0x80000000u && negative))
            set_flag(global.fadcr_overflow, 4);
        else
            mag += 1;
    }
    return negative ? 0u - mag : mag;
}

namespace {

constexpr inst_type_t INST_CMPEQDP = 366, INST_CMPEQSP = 367;

struct cmp_operand {
    bool nan, denorm, zero;
};

// A nonzero return tells the caller to force the compare result to 0. `invalid` is decided by the
// caller and is itself the word written to the flag.
int excp_chk_cmp(cmp_operand a, cmp_operand b, u32 invalid) {
    int result = 0;
    if (a.nan) {
        set_flag(global.faucr_src1_nan, 1);
        result = 1;
    }
    if (b.nan) {
        set_flag(global.faucr_src2_nan, 1);
        result = 1;
    }
    if (a.nan || b.nan) set_flag(global.faucr_unordered, 1);
    if (invalid) {
        enter_word(&global.faucr_invalid[side()], invalid, 1);
        result = 1;
    }
    if (a.denorm) set_flag(global.faucr_src1_denorm, 1);
    if (b.denorm) set_flag(global.faucr_src2_denorm, 1);
    inst_type_t t = sem::act()->inst_type;
    // Ordered compares are forced to 0 when a denormal meets a zero or another denormal, since
    // both count as zero. The equality compares are exempt because such a pair must come out
    // equal.
    if (t != INST_CMPEQDP && t != INST_CMPEQSP &&
        ((a.denorm && (b.zero || b.denorm)) || (b.denorm && a.zero)))
        result = 1;
    return result;
}

} // namespace

int excp_chk_cmp_dp(u64 a, u64 b, u32 invalid) {
    return excp_chk_cmp({dp_nan(a), dp_denorm(a), dp_zero(a)}, {dp_nan(b), dp_denorm(b), dp_zero(b)},
                        invalid);
}

int excp_chk_cmp_sp(u32 a, u32 b, u32 invalid) {
    return excp_chk_cmp({sp_nan(a), sp_denorm(a), sp_zero(a)}, {sp_nan(b), sp_denorm(b), sp_zero(b)},
                        invalid);
}

u64 mpyid(u32 a, u32 b) {
    // Both words are sign-extended before multiplying; the product's magnitude is at most 2^62, so
    // it cannot overflow.
    return static_cast<u64>(std::int64_t{static_cast<i32>(a)} * std::int64_t{static_cast<i32>(b)});
}

namespace {

// round(2^17 / (256 + i)) - 256, modulo 256.
struct rcp_seeds {
    u32 v[256];
    rcp_seeds() {
        for (u32 i = 0; i < 256; ++i) {
            u32 d = 256 + i;
            // Adding half the divisor rounds to nearest, and the mask performs the subtraction of
            // 256. For i = 128, d = 384 and 2^17 / 384 = 341.33, so the entry is 341 - 256 = 85;
            // for i = 0 the quotient 512 wraps to 0.
            v[i] = ((1u << 18) + d) / (2 * d) & 0xFF;
        }
    }
};

// round(sqrt(num / (256 + j))) is the largest n with (2n - 1)^2 (256 + j) <= 4 num, no entry
// being a tie; the even exponent half takes num 2^25, the odd half 2^26.
u32 round_sqrt_ratio(u64 four_num, u64 d) {
    u32 n = 0;
    while ((2 * u64{n + 1} - 1) * (2 * u64{n + 1} - 1) * d <= four_num) ++n;
    return n;
}

struct rcpsq_seeds {
    u32 v[512];
    rcpsq_seeds() {
        for (u32 j = 0; j < 256; ++j) {
            // For j = 0 this half gives sqrt(2^17) = 362.04, stored as 362 - 256 = 106, and the
            // odd half gives 512, stored as 0.
            v[j] = (round_sqrt_ratio(u64{1} << 27, 256 + j) - 256) & 0xFF;
            v[256 + j] = (round_sqrt_ratio(u64{1} << 28, 256 + j) - 256) & 0xFF;
        }
    }
};

// Both are filled by constructors during static initialisation, so an initialiser in another
// source file cannot count on the tables being ready.
const rcp_seeds rcp_built;
const rcpsq_seeds rcpsq_built;

} // namespace

const u32 (&rcp_table)[256] = rcp_built.v;
const u32 (&rcpsq_table)[512] = rcpsq_built.v;

} // namespace fp
