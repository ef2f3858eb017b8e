// The Varzo fixed-point additions: 32-bit, complex, rounding and dual dot-product multiplies,
// carry-less and Galois multiplies, combined add-and-subtract, dual packs and moves, the
// three-way interleave, and the test additions (logical-and and conditional moves).
//
// Most of these never call their condition: the decoder gives them the always-true one, and
// calling it anyway would make a placed-under-false form vanish, which it must not.
#include "semantics_int.h"

using namespace sem_int;

namespace {

constexpr u32 M_DELAY = 4; // result delay of the four-cycle .M forms
constexpr i64 S32_MAX = 0x7FFFFFFF;

u32 lo32(i64 v) { return static_cast<u32>(v); }

// Two writes of a pair (even first) with the saturation step before them.
void write_pair(u32 even, u32 odd, bool sat, sat_row row, u32 delay) {
    action_t *a = act();
    if (sat) saturated(row, delay);
    enter_word(a->dst, even, delay);
    enter_word(a->dst + 1, odd, delay);
}
void write_one(u32 value, bool sat, sat_row row, u32 delay) {
    if (sat) saturated(row, delay);
    enter_word(act()->dst, value, delay);
}

// A sum or product that must fit in a signed word: the one overflow clamps up.
u32 fit_up(i64 v, bool &sat) {
    if (v > S32_MAX) {
        sat = true;
        return 0x7FFFFFFFu;
    }
    return lo32(v);
}
i32 clamp16(i64 v, bool &sat) {
    if (v > 32767) {
        sat = true;
        return 32767;
    }
    if (v < -32768) {
        sat = true;
        return -32768;
    }
    return static_cast<i32>(v);
}

// --- 32-bit multiplies

enum sign_kind { SS, UU, SU, US };
template <sign_kind K> i64 ext1(u32 x) { return (K == SS || K == SU) ? sext32(x) : i64{x}; }
template <sign_kind K> i64 ext2(u32 x) { return (K == SS || K == US) ? sext32(x) : i64{x}; }

template <sign_kind K> void mpy32_long() {
    action_t *a = act();
    if (!a->pred()) return;
    // Modulo 2^64 the product is the same for every sign choice once the operands are
    // extended, and the unsigned one does not fit a signed host word.
    const u64 p = static_cast<u64>(ext1<K>(s1())) * static_cast<u64>(ext2<K>(s2()));
    enter_word(a->dst, static_cast<u32>(p), M_DELAY);
    enter_word(a->dst + 1, static_cast<u32>(p >> 32), M_DELAY);
}

// --- complex multiplies: the high half is the real part, the low half the imaginary part

struct cplx {
    i64 re, im;
};
cplx cmul(u32 a, u32 b) {
    return {i64{shi16(a)} * shi16(b) - i64{slo16(a)} * slo16(b),
            i64{slo16(a)} * shi16(b) + i64{shi16(a)} * slo16(b)};
}
template <u32 SHIFT> void cmpy_rounded() {
    const cplx c = cmul(s1(), s2());
    const i64 half = i64{1} << (SHIFT - 1);
    bool sat = false;
    const i32 re = clamp16((c.re + half) >> SHIFT, sat);
    const i32 im = clamp16((c.im + half) >> SHIFT, sat);
    write_one(halves(static_cast<u32>(re), static_cast<u32>(im)), sat, ROW_M, M_DELAY);
}

// --- dual dot products over the src1 pair E:O and S = src2

struct sums {
    i64 even, odd;
};
sums dot_l2() {
    const u32 e = s1(), o = act()->src1[1], s = s2();
    return {i64{shi16(e)} * shi16(s) + i64{slo16(e)} * slo16(s),
            i64{slo16(o)} * shi16(s) + i64{shi16(e)} * slo16(s)};
}
sums dot_h2() {
    const u32 e = s1(), o = act()->src1[1], s = s2();
    return {i64{slo16(o)} * shi16(s) + i64{shi16(e)} * slo16(s),
            i64{shi16(o)} * shi16(s) + i64{slo16(o)} * slo16(s)};
}
template <sums (*F)()> void ddotp_pair() {
    const sums d = F();
    bool sat = false;
    const u32 even = fit_up(d.even, sat), odd = fit_up(d.odd, sat);
    write_pair(even, odd, sat, ROW_M, M_DELAY);
}
u32 round_hi(i64 sum, bool &sat) {
    if (sum >= 0x7FFF8000) {
        sat = true;
        return 0x7FFF;
    }
    return static_cast<u32>((sum + 0x8000) >> 16) & 0xFFFFu;
}
template <sums (*F)()> void ddotp_rounded() {
    const sums d = F();
    bool sat = false;
    const u32 odd = round_hi(d.odd, sat), even = round_hi(d.even, sat);
    write_one(halves(odd, even), sat, ROW_M, M_DELAY);
}

// --- carry-less and Galois multiplies over bits 8..0 of src2

template <bool GALOIS> u32 clmul(u32 x, u32 y, u32 poly) {
    u32 r = 0;
    for (u32 i = 8; i >= 1; --i) {
        if (y & (1u << i)) r ^= x;
        const bool out = (r & 0x80000000u) != 0;
        r <<= 1;
        if (GALOIS && out) r ^= poly;
    }
    if (y & 1u) r ^= x;
    return r;
}

// --- add and subtract

u32 sat_add(u32 a, u32 b, bool &sat) {
    const i64 v = sext32(a) + sext32(b);
    if (v > S32_MAX || v < -S32_MAX - 1) {
        sat = true;
        return (a & 0x80000000u) ? 0x80000000u : 0x7FFFFFFFu;
    }
    return lo32(v);
}
u32 sat_sub(u32 a, u32 b, bool &sat) {
    const i64 v = sext32(a) - sext32(b);
    if (v > S32_MAX || v < -S32_MAX - 1) {
        sat = true;
        return (a & 0x80000000u) ? 0x80000000u : 0x7FFFFFFFu;
    }
    return lo32(v);
}
template <bool ADD, bool SAT> u32 lanes(u32 a, u32 b) {
    auto one = [](i32 x, i32 y) {
        bool ignored = false;
        const i64 v = ADD ? i64{x} + y : i64{x} - y;
        return static_cast<u32>(SAT ? clamp16(v, ignored) : static_cast<i32>(v));
    };
    return halves(one(shi16(a), shi16(b)), one(slo16(a), slo16(b)));
}
template <bool SAT> void addsub2() {
    const u32 a = s1(), b = s2();
    write_pair(lanes<false, SAT>(a, b), lanes<true, SAT>(a, b), false, ROW_L, 1);
}

template <bool MAX> u32 minmax2(u32 a, u32 b) {
    const i32 ha = shi16(a), hb = shi16(b), la = slo16(a), lb = slo16(b);
    const bool take_a_hi = MAX ? ha >= hb : ha <= hb, take_a_lo = MAX ? la >= lb : la <= lb;
    return halves(take_a_hi ? a >> 16 : b >> 16, take_a_lo ? a : b);
}

// --- interleave and packs

// Bit k of x moved to bit 3k.
u64 spread3(u32 x) {
    u64 r = 0;
    for (u32 k = 0; k < 16; ++k) r |= u64{(x >> k) & 1u} << (3 * k);
    return r;
}
u32 rpack_half(u32 x, bool &sat) {
    switch (x >> 30) {
    case 1: sat = true; return 0x7FFF;
    case 2: sat = true; return 0x8000;
    default: return (x >> 15) & 0xFFFFu;
    }
}

// --- test additions

template <bool P1, bool P2> u32 land(u32 a, u32 b) { return ((a != 0) == P1 && (b != 0) == P2) ? 1u : 0u; }
// A conditional move: the value for src1 non-zero and for src1 zero; KEEP leaves dst alone.
enum cmv_pick { SRC2, ZERO, ONE, KEEP };
constexpr u32 pick(cmv_pick p, u32 b) { return p == SRC2 ? b : p == ZERO ? 0u : 1u; }
template <cmv_pick NONZERO, cmv_pick ISZERO> void cmv() {
    action_t *a = act();
    if (!a->pred()) return;
    const cmv_pick p = s1() != 0 ? NONZERO : ISZERO;
    if (p == KEEP) return;
    enter_word(a->dst, pick(p, s2()), 1);
}

} // namespace

// --- multiplies

static u32 mul32(u32 a, u32 b) { return a * b; }
void sem_func_mpy32_M() { op2<mul32, R1, M_DELAY>(); }
void sem_func_mpy32_l_M() { mpy32_long<SS>(); }
void sem_func_mpy32u_l_M() { mpy32_long<UU>(); }
void sem_func_mpy32su_l_M() { mpy32_long<SU>(); }
void sem_func_mpy32us_l_M() { mpy32_long<US>(); }

void sem_func_smpy32_M() {
    const u32 a = s1(), b = s2();
    bool sat = false;
    u32 r = lo32((sext32(a) * sext32(b)) >> 31);
    if (a == 0x80000000u && b == 0x80000000u) {
        sat = true;
        r = 0x7FFFFFFFu;
    }
    write_one(r, sat, ROW_M, M_DELAY);
}

void sem_func_cmpy_M() {
    const cplx c = cmul(s1(), s2());
    bool sat = false;
    const u32 im = fit_up(c.im, sat);
    write_pair(im, lo32(c.re), sat, ROW_M, M_DELAY);
}
void sem_func_cmpyr_M() { cmpy_rounded<16>(); }
void sem_func_cmpyr1_M() { cmpy_rounded<15>(); }

// The odd (high-half) product first, then the saturation step, then the even one.
void sem_func_mpy2ir_M() {
    action_t *a = act();
    const i64 s = sext32(s2());
    bool sat = false;
    const u32 odd = fit_up((shi16(s1()) * s + 0x4000) >> 15, sat);
    const u32 even = fit_up((slo16(s1()) * s + 0x4000) >> 15, sat);
    enter_word(a->dst + 1, odd, M_DELAY);
    if (sat) saturated(ROW_M, M_DELAY);
    enter_word(a->dst, even, M_DELAY);
}

void sem_func_ddotpl2_M() { ddotp_pair<dot_l2>(); }
void sem_func_ddotph2_M() { ddotp_pair<dot_h2>(); }
void sem_func_ddotpl2r_M() { ddotp_rounded<dot_l2>(); }
void sem_func_ddotph2r_M() { ddotp_rounded<dot_h2>(); }

void sem_func_ddotp4_M() {
    const u32 a = s1(), b = s2();
    auto sb = [b](u32 k) { return i64{static_cast<std::int8_t>(byte_of(b, k))}; };
    const i64 even = slo16(a) * sb(0) + shi16(a) * sb(1);
    const i64 odd = slo16(a) * sb(2) + shi16(a) * sb(3);
    write_pair(lo32(even), lo32(odd), false, ROW_M, M_DELAY);
}

void sem_func_xormpy_M() { write_one(clmul<false>(s1(), s2(), 0), false, ROW_M, M_DELAY); }
void sem_func_gmpy_M() {
    write_one(clmul<true>(s1(), s2(), global.gply[act()->side & 1]), false, ROW_M, M_DELAY);
}

// --- add and subtract

void sem_func_addsub_L() {
    const u32 a = s1(), b = s2();
    write_pair(a - b, a + b, false, ROW_L, 1);
}
// One saturation step per saturated word.
void sem_func_saddsub_L() {
    const u32 a = s1(), b = s2();
    bool sat_d = false, sat_s = false;
    const u32 d = sat_sub(a, b, sat_d), s = sat_add(a, b, sat_s);
    if (sat_d) saturated(ROW_L, 1);
    if (sat_s) saturated(ROW_L, 1);
    write_pair(d, s, false, ROW_L, 1);
}
void sem_func_addsub2_L() { addsub2<false>(); }
void sem_func_saddsub2_L() { addsub2<true>(); }
void sem_func_ssub2_L() { op2<lanes<false, true>>(); }
void sem_func_max2_S() { op2<minmax2<true>>(); }
void sem_func_min2_S() { op2<minmax2<false>>(); }

// --- interleave, packs and moves

void sem_func_shfl3_L() {
    const u32 a = s1(), b = s2();
    const u64 r = spread3(b & 0xFFFFu) | spread3(a & 0xFFFFu) << 1 | spread3(a >> 16) << 2;
    write_pair(static_cast<u32>(r), static_cast<u32>(r >> 32), false, ROW_L, 1);
}
void sem_func_rpack2_S() {
    bool sat = false;
    const u32 hi = rpack_half(s1(), sat), lo = rpack_half(s2(), sat);
    write_one(halves(hi, lo), sat, ROW_S, 1);
}
void sem_func_dpack2_L() {
    const u32 a = s1(), b = s2();
    write_pair(halves(a, b), halves(a >> 16, b >> 16), false, ROW_L, 1);
}
void sem_func_dpackx2_L() {
    const u32 a = s1(), b = s2();
    write_pair(halves(a, b >> 16), halves(b, a >> 16), false, ROW_L, 1);
}
// The odd register first.
void sem_func_dmv_S() {
    action_t *a = act();
    if (!a->pred()) return;
    const u32 x = s1(), y = s2();
    enter_word(a->dst + 1, x, 1);
    enter_word(a->dst, y, 1);
}

// --- test additions

void sem_func_test_landpp_L() { op2<land<true, true>>(); }
void sem_func_test_landnp_L() { op2<land<false, true>>(); }
void sem_func_test_landpn_L() { op2<land<true, false>>(); }
void sem_func_test_landnn_L() { op2<land<false, false>>(); }
void sem_func_test_cmv_L() { cmv<SRC2, KEEP>(); }
void sem_func_test_cmvn_L() { cmv<KEEP, SRC2>(); }
void sem_func_test_cmvz_L() { cmv<SRC2, ZERO>(); }
void sem_func_test_cmv1_L() { cmv<SRC2, ONE>(); }
void sem_func_test_cmvnz_L() { cmv<ZERO, SRC2>(); }
void sem_func_test_cmvn1_L() { cmv<ONE, SRC2>(); }
