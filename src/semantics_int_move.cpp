// Constant and register moves, NOINTR, SWE and SWENR, OR, packing, bit set, shuffles,
// rotates, normalisation, shifts, the saturating adds, SAT, the saturating multiplies and SL.
#include "cache.h"
#include "semantics_int.h"

#include <bit>

using namespace sem_int;

namespace {

// The identity lets a plain move use op1 and take its delay from there.
u32 keep(u32 x) { return x; }
u32 or32(u32 a, u32 b) { return a | b; }
u32 pack2(u32 a, u32 b) { return halves(a, b); }
u32 packh2(u32 a, u32 b) { return halves(hi16(a), hi16(b)); }
// The second operand needs no masking, because halves() keeps only its low 16 bits.
u32 packhl2(u32 a, u32 b) { return halves(hi16(a), b); }
u32 packlh2(u32 a, u32 b) { return halves(a, hi16(b)); }
u32 packh4(u32 a, u32 b) {
    // Takes the upper byte of each half: 0x11223344 and 0x55667788 give 0x11335577. packl4 takes
    // the lower bytes, giving 0x22446688.
    return (a & 0xFF000000u) | ((a & 0xFF00u) << 8) | ((b & 0xFF000000u) >> 16) | ((b & 0xFF00u) >> 8);
}
u32 packl4(u32 a, u32 b) {
    return ((a & 0xFF0000u) << 8) | ((a & 0xFFu) << 16) | ((b & 0xFF0000u) >> 8) | (b & 0xFFu);
}
// The top byte of a fills the gap left in b, so 0x11223344 and 0x55667788 give 0x66778811.
u32 shlmb(u32 a, u32 b) { return (b << 8) | (a >> 24); }
u32 shrmb(u32 a, u32 b) { return ((a & 0xFFu) << 24) | (b >> 8); }

i32 clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
// The clamped value keeps its 32-bit sign extension, which halves() trims later.
u32 sat16(u32 x) { return static_cast<u32>(clamp(static_cast<i32>(x), -32768, 32767)); }
u32 spack2(u32 a, u32 b) { return halves(sat16(a), sat16(b)); }
u32 spacku4(u32 a, u32 b) {
    // The inputs are signed halves, so 0xFFFF is -1 and becomes 0, while 0x0100 becomes 255.
    auto u8sat = [](i32 h) { return static_cast<u32>(clamp(h, 0, 255)); };
    return u8sat(shi16(a)) << 24 | u8sat(slo16(a)) << 16 | u8sat(shi16(b)) << 8 | u8sat(slo16(b));
}

// Bits pos_a..pos_b set, none when pos_a > pos_b.
u32 set_field(u32 x, u32 pos_a, u32 pos_b) { return x | ~(lmask[31 - (pos_b & 31)] | rmask[pos_a & 31]); }

u32 shfl(u32 x) {
    u32 r = 0;
    // Low-half bits go to even positions and high-half bits to odd ones, undoing deal: 0x0000FFFF
    // becomes 0x55555555.
    for (u32 k = 0; k < 16; ++k) r |= ((x >> k) & 1u) << (2 * k) | ((x >> (16 + k)) & 1u) << (2 * k + 1);
    return r;
}
u32 rotl(u32 n, u32 x) { return std::rotl(x, static_cast<int>(n & 31)); }

// Redundant sign bits: 31 for 0 and -1.
u32 norm(u32 x) {
    // Inverting a negative value turns its sign run into leading zeros and leaves the top bit
    // clear. The count is then at least 1, and subtracting the sign bit itself cannot go below 0.
    if (x & 0x80000000u) x = ~x;
    return static_cast<u32>(std::countl_zero(x)) - 1;
}
u32 norm40(u64 v) {
    if (v & SIGN40) v = ~v & MASK40;
    u32 guard = static_cast<u32>(v >> 32);
    // With bit 39 clear the guard is at most 0x7F, so its 32-bit zero count is 25 to 31 and the
    // result 0 to 6.
    if (guard) return static_cast<u32>(std::countl_zero(guard)) - 25;
    // An empty guard supplies 7 redundant bits, and the low word adds its own: v = 1 gives 7 + 31
    // = 38, v = 0 gives 39.
    return 7 + static_cast<u32>(std::countl_zero(static_cast<u32>(v)));
}

// ---- shifts: s is src1 AND 63 for the register forms, cst for the constant forms

u32 shl(u32 s, u32 x) { return s < 32 ? x << s : 0; }
// Capping at 31 fills the word with the sign, which is what any larger arithmetic shift would
// leave.
u32 shr(u32 s, u32 x) { return static_cast<u32>(static_cast<i32>(x) >> (s < 31 ? s : 31)); }
u32 shru(u32 s, u32 x) { return s < 32 ? x >> s : 0; }
u64 shl40(u32 s, u64 v) { return s < 40 ? (v << s) & MASK40 : 0; }
// The value must be signed in the host before shifting so that bit 39 is copied down; the mask
// then removes the copies above bit 39.
u64 shr40(u32 s, u64 v) { return static_cast<u64>(signed40(v) >> (s < 40 ? s : 39)) & MASK40; }
u64 shru40(u32 s, u64 v) { return s < 40 ? v >> s : 0; }
u32 shr2(u32 s, u32 x) {
    // A count of 15 already leaves only sign bits in a half, so larger counts give the same
    // result.
    u32 n = s < 15 ? s : 15;
    return halves(static_cast<u32>(shi16(x) >> n), static_cast<u32>(slo16(x) >> n));
}
u32 shru2(u32 s, u32 x) { return s < 16 ? halves(hi16(x) >> s, lo16(x) >> s) : 0; }

// The mask is a template argument, so the wrapped shift still has the plain function type that op2
// expects.
template <fn2 F, u32 MASK> u32 masked(u32 s, u32 x) { return F(s & MASK, x); }
template <fn_long F, u32 MASK> u64 masked_long(u32 s, u64 v) { return F(s & MASK, v); }
// A constant amount as the decoder gives it; counts beyond the field still give defined results.
template <fn2 F> void shift_reg() { op2<masked<F, 63>>(); }
template <fn2 F> void shift_cst() { op2<F, CST>(); }

// ---- saturating arithmetic

u32 sadd(u32 a, u32 b, bool &sat) {
    i64 v = sext32(a) + sext32(b);
    // Widening to i64 before the minus matters: 0x80000000 is unsigned, and negating it in 32 bits
    // would give the same positive number back.
    if (v > 0x7FFFFFFF || v < -i64{0x80000000}) {
        sat = true;
        // Overflow needs operands of equal sign, so the sign of a alone picks the limit.
        return (a & 0x80000000u) ? 0x80000000u : 0x7FFFFFFFu;
    }
    return static_cast<u32>(v);
}
// The caller's sum of a 32-bit and a 40-bit value fits easily in 64 bits, so the range test sees
// the true result.
u64 sadd40(i64 v, bool &sat) {
    constexpr i64 hi = 0x7FFFFFFFFFll, lo = -0x8000000000ll;
    if (v > hi || v < lo) {
        sat = true;
        v = v > hi ? hi : lo;
    }
    return static_cast<u64>(v) & MASK40;
}
template <opnd K> void sadd_long() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    bool sat = false;
    // Both operands are widened with their signs first; raw 40-bit patterns would make negative
    // values look large.
    u64 r = sadd40(sext32(first<K>()) + signed40(long2()), sat);
    if (sat) saturated(ROW_L, 1);
    enter_long(a->dst, r, 1);
}
u32 sat40(u32 low, u32 guard, bool &sat) {
    guard &= 0xFFu;
    // The value fits in 32 bits only when all guard bits equal bit 31. Guard 0 with low word
    // 0x80000000 is +2^31, so it saturates to 0x7FFFFFFF.
    if (guard == 0 && !(low & 0x80000000u)) return low;
    if (guard == 0xFFu && (low & 0x80000000u)) return low;
    sat = true;
    return (guard & 0x80u) ? 0x80000000u : 0x7FFFFFFFu;
}
u32 sadd2(u32 a, u32 b) {
    // The halves saturate on their own, and this form has no way to report it: no status bit is
    // set.
    return halves(static_cast<u32>(clamp(shi16(a) + shi16(b), -32768, 32767)),
                  static_cast<u32>(clamp(slo16(a) + slo16(b), -32768, 32767)));
}
u32 saddu4(u32 a, u32 b) {
    u32 r = 0;
    for (u32 k = 0; k < 4; ++k) {
        u32 v = byte_of(a, k) + byte_of(b, k);
        r |= (v > 255 ? 255 : v) << (8 * k);
    }
    return r;
}
u32 saddus2(u32 a, u32 b) {
    // The first operand is unsigned and the second signed, so 1 plus 0xFFFE is 1 - 2 and clamps to
    // 0.
    auto h = [](u32 x, i32 y) { return static_cast<u32>(clamp(static_cast<i32>(x) + y, 0, 65535)); };
    return halves(h(hi16(a), shi16(b)), h(lo16(a), slo16(b)));
}

// The doubled product; only -32768 squared overflows.
u32 smpy_halves(i32 x, i32 y, bool &sat) {
    // The product here is 0x40000000, and doubling it gives 2^31, one past the largest signed
    // value.
    if (x == -32768 && y == -32768) {
        sat = true;
        return 0x7FFFFFFFu;
    }
    // The doubling is done on the unsigned value so that a negative product is shifted as a plain
    // bit pattern.
    return static_cast<u32>(x * y) << 1;
}
template <bool HI1, bool HI2> u32 smpy(u32 a, u32 b, bool &sat) {
    return smpy_halves(HI1 ? shi16(a) : slo16(a), HI2 ? shi16(b) : slo16(b), sat);
}

// A word store of the destination register to the word address in src2.
template <bool CACHE> void store_linked() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    // For this store dst is the source: its value is read now, before the store is entered.
    u32 value = *a->dst;
    // The low two address bits are dropped, so the word is always aligned.
    u32 addr = s2() & ~3u;
    global.eff_addr = addr;
    global.stats.store_count[2] += 1;
    u32 i = global.bank_count;
    // At most two accesses are recorded; a further one still stores but leaves no bank record.
    if (bank_records && i < 2) {
        global.bank_addr[i] = addr;
        // All four byte lanes count as used, since the store is a full aligned word.
        global.bank_bytes[i] = 0xF;
        global.bank_mask[i] = immu();
        global.bank_count = i + 1;
    }
    // The cache model sees the write only in the CACHE variant; the rest of the path is the same
    // for both.
    if constexpr (CACHE) l1d_write(addr, global.l1d_cache);
    enter_store(&value, 4, 1, addr, a->unit_bit);
}

} // namespace

void sem_func_mvd_M() { op1<keep, 4>(); }
static void mvk() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    enter_word(a->dst, immu(), 1);
}
void sem_func_mvk_S() { mvk(); }
void sem_func_mvk_L() { mvk(); }
void sem_func_mvk_D() { mvk(); }
void sem_func_mvklh_S() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    // Only the upper half is replaced: constant 0x1234 over 0xAAAA5678 gives 0x12345678. The lower
    // half comes from the current dst value.
    enter_word(a->dst, immu() << 16 | (*a->dst & 0xFFFFu), 1);
}

void sem_func_nointr_S() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    enter_staging_word(&global.intr_holdoff, a->cst + 2, 2);
}
// No condition is tested, and the request bit is set at once rather than through a delayed write.
void sem_func_swe_S() { global.exc_req |= 1; }
// The exception taken at this boundary goes to REP and saves no return state.
void sem_func_swenr_S() {
    // The two delayed writes form a pulse: the flag rises after one cycle and falls after two.
    enter_word(&global.swenr_flag, 1, 1);
    enter_word(&global.swenr_flag, 0, 2);
    global.exc_req |= 1;
}

void sem_func_or_L() { op2<or32>(); }
void sem_func_or_S() { op2<or32>(); }
void sem_func_or_D() { op2<or32>(); }
void sem_func_or_i_L() { op2<or32, IMM>(); }
void sem_func_or_i_S() { op2<or32, IMM>(); }
void sem_func_or_i_D() { op2<or32, IMM>(); }
void sem_func_pack2_L() { op2<pack2>(); }
void sem_func_pack2_S() { op2<pack2>(); }
void sem_func_packh2_L() { op2<packh2>(); }
void sem_func_packh2_S() { op2<packh2>(); }
void sem_func_packhl2_L() { op2<packhl2>(); }
void sem_func_packhl2_S() { op2<packhl2>(); }
void sem_func_packlh2_L() { op2<packlh2>(); }
void sem_func_packlh2_S() { op2<packlh2>(); }
void sem_func_packh4_L() { op2<packh4>(); }
void sem_func_packl4_L() { op2<packl4>(); }
void sem_func_shlmb_L() { op2<shlmb>(); }
void sem_func_shlmb_S() { op2<shlmb>(); }
void sem_func_shrmb_L() { op2<shrmb>(); }
void sem_func_shrmb_S() { op2<shrmb>(); }
void sem_func_spack2_S() { op2<spack2>(); }
void sem_func_spacku4_S() { op2<spacku4>(); }

void sem_func_set_S() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    u32 p = s1();
    // The positions are packed as for the register form of the clear: s1 = 0x87 sets bits 4 to 7.
    enter_word(a->dst, set_field(s2(), p >> 5, p), 1);
}
void sem_func_set_i_S() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    enter_word(a->dst, set_field(s2(), a->cst, a->cst2), 1);
}

void sem_func_shfl_M() { op1<shfl, 2>(); }
void sem_func_rotl_M() { op2<rotl, R1, 2>(); }
void sem_func_rotl_i_M() { op2<rotl, CST, 2>(); }
void sem_func_norm_L() { op1<norm>(); }
void sem_func_norm_l_L() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    enter_word(a->dst, norm40(long2()), 1);
}

void sem_func_shl_S() { shift_reg<shl>(); }
void sem_func_shl_i_S() { shift_cst<shl>(); }
void sem_func_shr_S() { shift_reg<shr>(); }
void sem_func_shr_i_S() { shift_cst<shr>(); }
void sem_func_shru_S() { shift_reg<shru>(); }
void sem_func_shru_i_S() { shift_cst<shru>(); }
// The single-word source enters zero-extended, so shifting 0x80000000 left by 1 gives 0x100000000
// in the pair.
void sem_func_shl_l_S() { op_long<masked_long<shl40, 63>, R1, false>(); }
void sem_func_shl_il_S() { op_long<shl40, CST, false>(); }
void sem_func_shl_ll_S() { op_long<masked_long<shl40, 63>, R1, true>(); }
void sem_func_shl_ill_S() { op_long<shl40, CST, true>(); }
void sem_func_shr_ll_S() { op_long<masked_long<shr40, 63>, R1, true>(); }
void sem_func_shr_ill_S() { op_long<shr40, CST, true>(); }
void sem_func_shru_ll_S() { op_long<masked_long<shru40, 63>, R1, true>(); }
void sem_func_shru_ill_S() { op_long<shru40, CST, true>(); }
// The halfword shifts mask the count with 31, so a register value of 32 shifts by 0 here, whereas
// shr with its 63 mask would fill with the sign.
void sem_func_shr2_S() { op2<masked<shr2, 31>>(); }
void sem_func_shr2_i_S() { shift_cst<shr2>(); }
void sem_func_shru2_S() { op2<masked<shru2, 31>>(); }
void sem_func_shru2_i_S() { shift_cst<shru2>(); }

void sem_func_sadd_L() { op2_sat<sadd, ROW_L>(); }
void sem_func_sadd_S() { op2_sat<sadd, ROW_S>(); }
void sem_func_sadd_i_L() { op2_sat<sadd, ROW_L, IMM>(); }
void sem_func_sadd_ll_L() { sadd_long<R1>(); }
void sem_func_sadd_ill_L() { sadd_long<IMM>(); }
void sem_func_sat_L() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    bool sat = false;
    // The guard byte comes from the second cell of the source pair; sat40 ignores its upper 24
    // bits.
    u32 r = sat40(s2(), a->src2[1], sat);
    if (sat) saturated(ROW_L, 1);
    enter_word(a->dst, r, 1);
}
void sem_func_sadd2_S() { op2<sadd2>(); }
void sem_func_saddu4_S() { op2<saddu4>(); }
void sem_func_saddus2_S() { op2<saddus2>(); }

// The delay of 2 also sets the timing of the saturation request, which op2_sat enters one cycle
// after the result.
void sem_func_smpy_M() { op2_sat<smpy<false, false>, ROW_M, R1, 2>(); }
void sem_func_smpyh_M() { op2_sat<smpy<true, true>, ROW_M, R1, 2>(); }
void sem_func_smpyhl_M() { op2_sat<smpy<true, false>, ROW_M, R1, 2>(); }
void sem_func_smpylh_M() { op2_sat<smpy<false, true>, ROW_M, R1, 2>(); }
// Both halves in four cycles; the flags are raised once whichever half saturates.
void sem_func_smpy2_M() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    bool sat = false;
    // Both calls share one flag. A multiply only ever sets it, so the second cannot erase what the
    // first reported.
    u32 lo = smpy<false, false>(s1(), s2(), sat);
    u32 hi = smpy<true, true>(s1(), s2(), sat);
    // The delay must match the result writes below, or the request would no longer follow them by
    // one cycle.
    if (sat) saturated(ROW_M, 4);
    enter_word(a->dst, lo, 4);
    enter_word(a->dst + 1, hi, 4);
}

void sem_func_sl_D() { store_linked<false>(); }
void sem_func_sl_cache_D() { store_linked<true>(); }
