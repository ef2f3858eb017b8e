// Floating-point arithmetic on IEEE bit patterns, without the host's floating-point unit: the
// routines the floating-point handlers share. A double is a u64 (high word in bits 63..32).
#pragma once

#include "semantics.h"

namespace fp {

// The flag field copies of one status register, [side] each.
struct flag_set {
    u32 *round_mode, *underflow, *inexact, *overflow, *inf_result, *invalid;
    u32 *src1_denorm, *src2_denorm, *src1_nan, *src2_nan;
};
extern const flag_set fadcr, fmcr, faucr;

// Writes 1 into the field copy of the current action's side.
void set_flag(u32 *copy, u32 delay);
u32 side();

constexpr u64 DP_NAN = 0x7FFFFFFFFFFFFFFFull;
constexpr u32 SP_NAN = 0x7FFFFFFFu;
constexpr u64 DP_SIGN = 1ull << 63;
constexpr u32 SP_SIGN = 1u << 31;

inline u64 dp_of(u32 hi, u32 lo) { return u64{hi} << 32 | lo; }
inline u32 hi_of(u64 d) { return static_cast<u32>(d >> 32); }
inline u32 lo_of(u64 d) { return static_cast<u32>(d); }
inline u64 read_dp(const reg_t *even) { return dp_of(even[1], even[0]); }
// Low word to the cell, high word to the next one.
inline void enter_dp(reg_t *even, u64 v, u32 lo_delay, u32 hi_delay) {
    enter_word(even, lo_of(v), lo_delay);
    enter_word(even + 1, hi_of(v), hi_delay);
}

inline u32 dp_exp(u64 d) { return static_cast<u32>(d >> 52) & 0x7FF; }
inline u64 dp_frac(u64 d) { return d & 0x000FFFFFFFFFFFFFull; }
inline u32 sp_exp(u32 x) { return x >> 23 & 0xFF; }
inline u32 sp_frac(u32 x) { return x & 0x007FFFFF; }

inline bool dp_snan(u64 d) {
    return (hi_of(d) & 0x7FF80000) == 0x7FF00000 && ((hi_of(d) & 0x7FFFF) | lo_of(d));
}
inline bool dp_qnan(u64 d) { return (hi_of(d) & 0x7FF80000) == 0x7FF80000; }
inline bool dp_nan(u64 d) { return dp_snan(d) || dp_qnan(d); }
inline bool dp_inf(u64 d) { return dp_exp(d) == 2047 && !dp_frac(d); }
inline bool dp_zero(u64 d) { return dp_exp(d) == 0 && !dp_frac(d); }
inline bool dp_denorm(u64 d) { return dp_exp(d) == 0 && dp_frac(d); }

inline bool sp_snan(u32 x) { return (x & 0x7FC00000) == 0x7F800000 && (x & 0x003FFFFF); }
inline bool sp_qnan(u32 x) { return (x & 0x7FC00000) == 0x7FC00000; }
inline bool sp_nan(u32 x) { return sp_snan(x) || sp_qnan(x); }
inline bool sp_inf(u32 x) { return sp_exp(x) == 255 && !sp_frac(x); }
inline bool sp_zero(u32 x) { return sp_exp(x) == 0 && !sp_frac(x); }
inline bool sp_denorm(u32 x) { return sp_exp(x) == 0 && sp_frac(x); }

// A precision: fraction width, all-ones exponent field, word width and bias.
struct format {
    u32 frac_bits, exp_all_ones, width;
    i32 bias;
};
constexpr format DP{52, 2047, 64, 1023};
constexpr format SP{23, 255, 32, 127};

// An operand taken apart and classified.
struct operand {
    u64 bits;
    u32 sign, exp;
    u64 frac;
    bool snan, qnan, inf, denorm, zero;
    bool nan() const { return snan || qnan; }
};

inline operand parse(const format &f, u64 bits) {
    operand o{};
    o.bits = bits;
    o.sign = static_cast<u32>(bits >> (f.width - 1)) & 1;
    o.exp = static_cast<u32>(bits >> f.frac_bits) & f.exp_all_ones;
    o.frac = bits & ((u64{1} << f.frac_bits) - 1);
    o.qnan = o.exp == f.exp_all_ones && (o.frac >> (f.frac_bits - 1));
    o.snan = o.exp == f.exp_all_ones && !o.qnan && o.frac;
    o.inf = o.exp == f.exp_all_ones && !o.frac;
    o.denorm = o.exp == 0 && o.frac;
    o.zero = o.exp == 0 && !o.frac;
    return o;
}

inline u64 sign_bit(const format &f, u32 sign) { return u64{sign & 1} << (f.width - 1); }
inline u64 infinity(const format &f, u32 sign) {
    return sign_bit(f, sign) | u64{f.exp_all_ones} << f.frac_bits;
}
inline u64 nan_of(const format &f) { return f.width == 64 ? DP_NAN : SP_NAN; }

// Whether rounding increments the magnitude, by mode (0 nearest even, 1 toward zero, 2 up, 3 down).
bool round_up(u32 mode, u32 sign, u32 round, u32 sticky, u32 lsb);

// Rounding with the range checks: mantissa with its hidden bit at bit 52 [23]; adder not 0
// takes FADCR's mode and flags, 0 FMCR's. Flags with delay 5 [4].
u64 round_ofuf_chk_dp(u32 sign, i32 exp, u64 man, u32 round, u32 sticky, u32 adder);
u32 round_ofuf_chk_sp(u32 sign, i32 exp, u32 man, u32 round, u32 sticky, u32 adder);
// A 32-bit integer from its magnitude (at most 2^31 - 1, or 2^31 when negative).
u32 round_int(u32 mag, u32 negative, u32 round, u32 sticky);
// FAUCR operand checks of a compare; 1 when the result is 0 whatever the values.
int excp_chk_cmp_dp(u64 a, u64 b, u32 invalid);
int excp_chk_cmp_sp(u32 a, u32 b, u32 invalid);

inline u64 add_man_dp(u64 a, u64 b, u32 subtract) { return subtract ? a - b : a + b; }
inline u64 extract_man_dp(u64 d) { return dp_frac(d) | 1ull << 52; }
inline u64 increment_dp(u64 d) { return d + 1; }
inline u64 lshift_dp(u64 d, u32 n) { return d << (n & 63); }
// Shifts by n modulo 64: the adder caps its alignment at 63 before calling.
inline u64 rshift_dp(u64 d, u32 n) { return d >> (n & 63); }
inline u64 negate_dp(u64 d) { return 0 - d; }
u64 mpyid(u32 a, u32 b);

// The seed tables of the reciprocal approximations, computed from their formulas.
extern const u32 (&rcp_table)[256];
extern const u32 (&rcpsq_table)[512];

} // namespace fp

// Second stages of the two-stage double add, subtract and compare, run from the function ring.
void sem_func_adddp2_L();
void sem_func_adddp2_S();
void sem_func_subdp2_L();
void sem_func_subdp2_S();
void sem_func_subdp_r2_S();
void sem_func_cmpeqdp2_S();
void sem_func_cmpgtdp2_S();
void sem_func_cmpltdp2_S();
