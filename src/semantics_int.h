// Shared pieces of the fixed-point handlers: operand access, the handler shapes that most
// of them take, 40-bit values and the saturation step.
#pragma once

#include "semantics_vocab.h"

#include <array>
#include <cstdint>

namespace sem_int {

using i64 = std::int64_t;

constexpr u64 MASK40 = 0xFFFFFFFFFFull;
constexpr u64 SIGN40 = 0x8000000000ull;

using sem::act;
using sem::immu;
using sem::s1;
using sem::s2;

inline i64 sext32(u32 x) { return static_cast<i32>(x); }
inline u64 sext40(u32 x) { return static_cast<u64>(sext32(x)) & MASK40; }
// A 40-bit value as a signed host number.
inline i64 signed40(u64 v) {
    v &= MASK40;
    return static_cast<i64>((v & SIGN40) ? v | ~MASK40 : v);
}
inline u64 long2() { return read_long(act()->src2); }

inline u32 lo16(u32 x) { return x & 0xFFFFu; }
inline u32 hi16(u32 x) { return x >> 16; }
inline i32 slo16(u32 x) { return static_cast<std::int16_t>(x & 0xFFFFu); }
inline i32 shi16(u32 x) { return static_cast<std::int16_t>(x >> 16); }
inline u32 halves(u32 h1, u32 h0) { return (h1 & 0xFFFFu) << 16 | (h0 & 0xFFFFu); }
inline u32 byte_of(u32 x, u32 k) { return (x >> (8 * k)) & 0xFFu; }

// The masks of the bit-field forms: entry i of lmask has the top i bits set, of rmask the
// low i bits.
constexpr std::array<u32, 32> make_mask(bool left) {
    std::array<u32, 32> m{};
    for (u32 i = 1; i < 32; ++i) m[i] = left ? ~0u << (32 - i) : ~0u >> (32 - i);
    return m;
}
inline constexpr std::array<u32, 32> lmask = make_mask(true);
inline constexpr std::array<u32, 32> rmask = make_mask(false);

// Saturation words by unit row (.L, .S, .M, a row that nothing selects) and side.
enum sat_row : u32 { ROW_L = 0, ROW_S = 1, ROW_M = 2 };
inline constexpr u32 ssr_sat_bit[4][4] = {
    {0x1, 0x2, 0, 0}, {0x4, 0x8, 0, 0}, {0x10, 0x20, 0, 0}, {0, 0, 0, 0}};

// The status bit of the unit at once, the CSR request one cycle after the result.
inline void saturated(u32 row, u32 result_delay) {
    global.ssr_req |= ssr_sat_bit[row & 3][act()->side & 3];
    enter_staging_word(&global.sat_req, 1, result_delay + 1);
}

// Where the first operand of a two-operand form comes from.
enum opnd { R1, IMM, CST, NONE };
template <opnd K> inline u32 first() {
    if constexpr (K == NONE)
        return 0;
    else if constexpr (K == R1)
        return s1();
    else if constexpr (K == IMM)
        return immu();
    else
        return act()->cst;
}

using fn2 = u32 (*)(u32, u32);
using fn2_sat = u32 (*)(u32, u32, bool &);
using fn1 = u32 (*)(u32);

// d = f(first, s2) with delay D.
template <fn2 F, opnd K = R1, u32 D = 1> void op2() {
    if (!sem::holds(act())) return;
    // Read again after the condition: nothing is kept across its call.
    const action_t *a = act();
    enter_word(a->dst, F(first<K>(), s2()), D);
}

// d = f(s2) with delay D.
template <fn1 F, u32 D = 1> void op1() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    enter_word(a->dst, F(s2()), D);
}

// A saturating d = f(first, s2): the flags go before the result.
template <fn2_sat F, sat_row ROW, opnd K = R1, u32 D = 1> void op2_sat() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    bool sat = false;
    u32 r = F(first<K>(), s2(), sat);
    if (sat) saturated(ROW, D);
    enter_word(a->dst, r, D);
}

// A 40-bit result of f(first, s2 or its pair), delay 1.
using fn_long = u64 (*)(u32, u64);
template <fn_long F, opnd K, bool LONG_SRC> void op_long() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    enter_long(a->dst, F(first<K>(), LONG_SRC ? long2() : u64{s2()}), 1);
}

// A compare against the 40-bit pair of src2.
using cmp_long = bool (*)(u32, u64);
template <cmp_long F, opnd K> void cmp_l() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    enter_word(a->dst, F(first<K>(), long2()) ? 1u : 0u, 1);
}

// A pair result (even cell first), delay D.
using fn_pair = u64 (*)(u32, u32);
template <fn_pair F, u32 D> void op_pair() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    u64 r = F(s1(), s2());
    enter_word(a->dst, static_cast<u32>(r), D);
    enter_word(a->dst + 1, static_cast<u32>(r >> 32), D);
}

// Address arithmetic in the base register's circular block; cst names the base register.
template <bool SUB> inline void circ_step(u32 step) {
    action_t *a = act();
    u32 base = s2();
    u32 m = circ_mask[global.blk_size[global.amr_mode[a->cst & 63] & 3] & 31];
    u32 moved = SUB ? base - step : base + step;
    enter_word(a->dst, (base & ~m) | (moved & m), 1);
    // The new AMR reaches the address path one cycle late.
    if (global.amr_written && a->circ) global.stall_flags |= 0x80;
}
template <bool SUB, u32 SHIFT> void circ_reg() {
    if (!sem::holds()) return;
    circ_step<SUB>(s1() << SHIFT);
}
template <bool SUB> void circ_cst() {
    if (!sem::holds()) return;
    circ_step<SUB>(act()->cst2);
}

// Saturating shift left by n >= 1 (n 32 or more always saturates unless x is 0).
inline u32 sat_shl(u32 x, u32 n, bool &sat) {
    if (x == 0) return 0;
    if (n < 32) {
        if (n == 0) return x;
        i32 t = static_cast<i32>(x) >> (31 - n);
        if (t == 0 || t == -1) return x << n;
    }
    sat = true;
    return (x & 0x80000000u) ? 0x80000000u : 0x7FFFFFFFu;
}

} // namespace sem_int
