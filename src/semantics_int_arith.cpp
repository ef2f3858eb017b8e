// Absolute values, additions, address additions, AND/ANDN, averages, bit counts and
// permutations, bit fields, compares, dot products and the Galois-field multiply.
#include "semantics_int.h"

using namespace sem_int;

namespace {

constexpr std::array<u8, 256> make_bitcount() {
    std::array<u8, 256> t{};
    // Entry i >> 1 is always filled before entry i, so one pass is enough: t[6] = t[3] + 0 = 2.
    for (u32 i = 1; i < 256; ++i) t[i] = static_cast<u8>(t[i >> 1] + (i & 1));
    return t;
}
constexpr std::array<u8, 256> bitcount = make_bitcount();

// ---- absolute values

u32 abs32(u32 x) {
    // The most negative value has no positive counterpart, so it becomes the largest positive one.
    // No saturation flag is raised.
    if (x == 0x80000000u) return 0x7FFFFFFFu;
    return (x & 0x80000000u) ? 0u - x : x;
}
u32 abs2(u32 x) {
    // Each half is negated within 16 bits, so 0xFFFF gives 0x10000 - 0xFFFF = 1, and 0x8000 is
    // clamped as in abs32.
    auto h = [](u32 v) -> u32 { return v == 0x8000u ? 0x7FFFu : ((v & 0x8000u) ? (0x10000u - v) : v); };
    return halves(h(hi16(x)), h(lo16(x)));
}
// The first parameter only fits the op_long shape; the NONE operand passes 0 for it.
u64 abs40(u32, u64 v) {
    if (v == SIGN40) return SIGN40 - 1;
    // Negation runs in 64 bits, and the mask then drops the borrow above bit 39.
    return (v & SIGN40) ? (0 - v) & MASK40 : v;
}

// ---- additions

u32 add32(u32 a, u32 b) { return a + b; }
// The single-word source arrives zero-extended, so it is cut back to 32 bits and sign-extended
// before the sum. With a = 1 and b = 0xFFFFFFFF the mask leaves 0.
u64 add_l(u32 a, u64 b) { return (sext40(a) + sext40(static_cast<u32>(b))) & MASK40; }
u64 add_ll(u32 a, u64 b) { return (sext40(a) + b) & MASK40; }
// Two 32-bit values sum to at most 33 bits, so this form needs no mask, unlike the pair form.
u64 addu_l(u32 a, u64 b) { return u64{a} + b; }
u64 addu_ll(u32 a, u64 b) { return (u64{a} + b) & MASK40; }
// The halves are summed apart so that no carry crosses from low to high; halves() trims both sums
// to 16 bits.
u32 add2(u32 a, u32 b) { return halves(hi16(a) + hi16(b), a + b); }
u32 add4(u32 a, u32 b) {
    u32 r = 0;
    // Masking each sum to 8 bits before placing it keeps its carry out of the next byte.
    for (u32 k = 0; k < 4; ++k) r |= ((byte_of(a, k) + byte_of(b, k)) & 0xFFu) << (8 * k);
    return r;
}

// ---- logical

u32 and32(u32 a, u32 b) { return a & b; }
u32 andn32(u32 a, u32 b) { return a & ~b; }

// ---- averages, bit counts, permutations (two cycles)

u32 avg2(u32 a, u32 b) {
    // The sum is formed in 32 bits, so it cannot overflow, and the added 1 rounds ties upward: 1
    // and 2 give 2, -1 and -2 give -1.
    auto h = [](i32 x, i32 y) { return static_cast<u32>((x + y + 1) >> 1); };
    return halves(h(shi16(a), shi16(b)), h(slo16(a), slo16(b)));
}
u32 avgu4(u32 a, u32 b) {
    u32 r = 0;
    // The largest case is (255 + 255 + 1) >> 1 = 255, so no byte spills into its neighbour.
    for (u32 k = 0; k < 4; ++k) r |= ((byte_of(a, k) + byte_of(b, k) + 1) >> 1) << (8 * k);
    return r;
}
u32 bitc4(u32 x) {
    u32 r = 0;
    for (u32 k = 0; k < 4; ++k) r |= u32{bitcount[byte_of(x, k)]} << (8 * k);
    return r;
}
u32 bitr(u32 x) {
    u32 r = 0;
    for (u32 i = 0; i < 32; ++i) r |= ((x >> i) & 1u) << (31 - i);
    return r;
}
u32 deal(u32 x) {
    u32 r = 0;
    // Even-numbered bits gather in the low half and odd-numbered bits in the high half, so
    // 0xAAAAAAAA becomes 0xFFFF0000.
    for (u32 k = 0; k < 16; ++k) r |= ((x >> (2 * k)) & 1u) << k | ((x >> (2 * k + 1)) & 1u) << (16 + k);
    return r;
}

// ---- bit fields: the register forms take both positions from s1

u32 clr_field(u32 x, u32 pos_a, u32 pos_b) { return x & (lmask[(pos_b & 31) ^ 31] | rmask[pos_a & 31]); }
u32 ext_field(u32 x, u32 pos_a, u32 pos_b) {
    // The positions act as shift counts here: the left shift drops the bits above the field, the
    // arithmetic right shift brings it down with its sign. Bits 7 to 4 take counts 24 and 28.
    return static_cast<u32>(static_cast<i32>(x << (pos_a & 31)) >> (pos_b & 31));
}
u32 extu_field(u32 x, u32 pos_a, u32 pos_b) { return (x << (pos_a & 31)) >> (pos_b & 31); }

using field_fn = u32 (*)(u32, u32, u32);
template <field_fn F> void field_reg() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    u32 p = s1();
    // Bits 9 to 5 of s1 give the first position and bits 4 to 0 the second, so 0x87 means 4 and 7.
    // The higher bits may stay in because each field function masks its positions with 31.
    enter_word(a->dst, F(s2(), p >> 5, p), 1);
}
template <field_fn F> void field_cst() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    enter_word(a->dst, F(s2(), a->cst, a->cst2), 1);
}

// ---- compares

u32 cmpeq(u32 a, u32 b) { return a == b; }
u32 cmpgt(u32 a, u32 b) { return static_cast<i32>(a) > static_cast<i32>(b); }
u32 cmpgtu(u32 a, u32 b) { return a > b; }
u32 cmplt(u32 a, u32 b) { return static_cast<i32>(a) < static_cast<i32>(b); }
u32 cmpltu(u32 a, u32 b) { return a < b; }
// Equality can compare raw 40-bit patterns, but the ordered signed compares below need both sides
// as signed host numbers.
bool cmpeq_l(u32 a, u64 b) { return sext40(a) == b; }
bool cmpgt_l(u32 a, u64 b) { return sext32(a) > signed40(b); }
bool cmplt_l(u32 a, u64 b) { return sext32(a) < signed40(b); }
bool cmpgtu_l(u32 a, u64 b) { return u64{a} > b; }
bool cmpltu_l(u32 a, u64 b) { return u64{a} < b; }

// Bit 0 reports the low halves and bit 1 the high halves; the byte compares likewise put byte k in
// bit k.
u32 cmpeq2(u32 a, u32 b) { return u32{lo16(a) == lo16(b)} | u32{hi16(a) == hi16(b)} << 1; }
u32 cmpgt2(u32 a, u32 b) { return u32{slo16(a) > slo16(b)} | u32{shi16(a) > shi16(b)} << 1; }
u32 cmpeq4(u32 a, u32 b) {
    u32 r = 0;
    for (u32 k = 0; k < 4; ++k) r |= u32{byte_of(a, k) == byte_of(b, k)} << k;
    return r;
}
u32 cmpgtu4(u32 a, u32 b) {
    u32 r = 0;
    for (u32 k = 0; k < 4; ++k) r |= u32{byte_of(a, k) > byte_of(b, k)} << k;
    return r;
}

// ---- dot products (four cycles); products of two signed halves fit in 32 bits

u32 prod(i32 x, i32 y) { return static_cast<u32>(x * y); }
u32 dotp2(u32 a, u32 b) { return prod(shi16(a), shi16(b)) + prod(slo16(a), slo16(b)); }
u32 dotpn2(u32 a, u32 b) { return prod(shi16(a), shi16(b)) - prod(slo16(a), slo16(b)); }
// The true sum reaches 2^31 only when all four halves are -32768: the high word follows it.
u64 dotp2_l(u32 a, u32 b) {
    i64 sum = i64{shi16(a)} * shi16(b) + i64{slo16(a)} * slo16(b);
    // The upper word is pure sign fill. A sum of exactly 2^31 is positive in 64 bits, so its upper
    // word stays 0 although bit 31 is set.
    return u64{static_cast<u32>(sum)} | (sum < 0 ? 0xFFFFFFFF00000000ull : 0);
}
// Signed by unsigned halves: each product is within the signed 32-bit range.
i32 psu_hi(u32 a, u32 b) { return shi16(a) * static_cast<i32>(hi16(b)); }
i32 psu_lo(u32 a, u32 b) { return slo16(a) * static_cast<i32>(lo16(b)); }
u32 shr16(u32 sum) { return static_cast<u32>(static_cast<i32>(sum) >> 16); }
u32 dotprsu2(u32 a, u32 b) {
    // Adding 0x8000 rounds to nearest before the low 16 bits go. The sum wraps at 32 bits: two
    // products of 0x7FFE8001 add to 0xFFFD0002 and give 0xFFFFFFFD.
    return shr16(static_cast<u32>(psu_hi(a, b)) + static_cast<u32>(psu_lo(a, b)) + 0x8000u);
}
u32 dotpnrsu2(u32 a, u32 b) {
    return shr16(static_cast<u32>(psu_hi(a, b)) - static_cast<u32>(psu_lo(a, b)) + 0x8000u);
}
// The rounded sum without losing its carry.
u32 round_halves(i32 p, i32 q) {
    // Halving first keeps the sum within 32 bits, and p & q & 1 restores the unit lost when both
    // are odd. Two products of 0x7FFE8001 give 0xFFFD here, where the wrapping form yields a
    // negative value.
    return static_cast<u32>(((p >> 1) + (q >> 1) + (p & q & 1) + 0x4000) >> 15);
}
u32 dotprsu2_v(u32 a, u32 b) { return round_halves(psu_hi(a, b), psu_lo(a, b)); }
// Negation cannot overflow, since the product is never below -32768 * 65535.
u32 dotpnrsu2_v(u32 a, u32 b) { return round_halves(psu_hi(a, b), -psu_lo(a, b)); }
u32 dotpsu4(u32 a, u32 b) {
    u32 r = 0;
    // Bytes of a are signed and bytes of b unsigned, so swapping the operands changes the result.
    for (u32 k = 0; k < 4; ++k)
        r += static_cast<u32>(static_cast<i32>(static_cast<std::int8_t>(byte_of(a, k))) *
                              static_cast<i32>(byte_of(b, k)));
    return r;
}
u32 dotpu4(u32 a, u32 b) {
    u32 r = 0;
    for (u32 k = 0; k < 4; ++k) r += byte_of(a, k) * byte_of(b, k);
    return r;
}

// ---- Galois-field multiply of bytes: field size field n (0..7), polynomial p

u32 gmpy(u32 a, u32 b, u32 n, u32 p) {
    // Field elements have n + 1 bits and sit at the top of the byte, so the low s bits of b are
    // cleared before multiplying.
    u32 s = 7 - n;
    b &= ~0u << s;
    u32 x = 0;
    // A carry-less product: partial products combine by XOR, reaching at most bit 14.
    for (u32 i = 0; i < 8; ++i)
        if (b & (1u << i)) x ^= a << i;
    // The polynomial gets its implied top bit and is lined up with bit 14. Each step clears one
    // product bit from the top down. With n = 7 and p = 0x1D, 0x80 times 2 gives 0x100, which the
    // last step reduces to 0x1D.
    u32 q = (p | 0x100u) << 6, t = 0x4000;
    for (u32 i = 0; i < n; ++i) {
        if (x & t) x ^= q;
        q >>= 1;
        t >>= 1;
    }
    return ((x >> s) & (~0u << s)) & 0xFFu;
}
u32 gmpy4(u32 a, u32 b) {
    // One size and polynomial serve all four bytes, read from the register when the instruction
    // executes.
    u32 n = (global.gfpgfr >> 24) & 7, p = global.gfpgfr & 0xFFu;
    u32 r = 0;
    for (u32 k = 0; k < 4; ++k) r |= gmpy(byte_of(a, k), byte_of(b, k), n, p) << (8 * k);
    return r;
}

} // namespace

void sem_func_abs_L() { op1<abs32>(); }
void sem_func_abs2_L() { op1<abs2>(); }
void sem_func_abs_l_L() { op_long<abs40, NONE, true>(); }

void sem_func_add_L() { op2<add32>(); }
void sem_func_add_S() { op2<add32>(); }
void sem_func_add_D() { op2<add32>(); }
void sem_func_add_eD() { op2<add32>(); }
void sem_func_add_i_L() { op2<add32, IMM>(); }
void sem_func_add_i_S() { op2<add32, IMM>(); }
void sem_func_add_i_eD() { op2<add32, IMM>(); }
void sem_func_add_u_D() { op2<add32, CST>(); }
void sem_func_add_l_L() { op_long<add_l, R1, false>(); }
void sem_func_add_ll_L() { op_long<add_ll, R1, true>(); }
void sem_func_add_ill_L() { op_long<add_ll, IMM, true>(); }
void sem_func_addu_l_L() { op_long<addu_l, R1, false>(); }
void sem_func_addu_ll_L() { op_long<addu_ll, R1, true>(); }
void sem_func_add2_S() { op2<add2>(); }
void sem_func_add2_L() { op2<add2>(); }
void sem_func_add2_D() { op2<add2>(); }
void sem_func_add4_L() { op2<add4>(); }

void sem_func_addk_S() {
    if (!sem::holds(act())) return;
    action_t *a = act();
    // The destination is also a source, so its current value is read here and the sum goes in with
    // delay 1.
    enter_word(a->dst, *a->dst + immu(), 1);
}

// The implied NOP cycles idle the fetch also when the condition fails.
void sem_func_addkpc_S() {
    action_t *a = act();
    // The base is the instruction's address rounded down to 32 bytes, not the address itself.
    if (sem::holds(a)) enter_word(a->dst, (a->addr & ~31u) + immu(), 1);
    if (a->nop_cycles && (global.spl_state & 1)) global.nop_left = a->nop_cycles;
}

// No condition: the base comes from B14 or B15 and cst is already scaled.
static void addk_base() {
    // There is no condition test here, so the write is entered on each call.
    action_t *a = act();
    enter_word(a->dst, s1() + a->cst, 1);
}
void sem_func_addkb_D() { addk_base(); }
void sem_func_addkh_D() { addk_base(); }
void sem_func_addkw_D() { addk_base(); }

// The shift scales the register offset by element size: 1, 2, 4 or 8 bytes.
void sem_func_addab_D() { circ_reg<false, 0>(); }
void sem_func_addah_D() { circ_reg<false, 1>(); }
void sem_func_addaw_D() { circ_reg<false, 2>(); }
void sem_func_addad_D() { circ_reg<false, 3>(); }
// The constant forms share one body because circ_cst adds cst2 as a byte step without shifting it.
void sem_func_addab_i_D() { circ_cst<false>(); }
void sem_func_addah_i_D() { circ_cst<false>(); }
void sem_func_addaw_i_D() { circ_cst<false>(); }
void sem_func_addad_i_D() { circ_cst<false>(); }

void sem_func_and_L() { op2<and32>(); }
void sem_func_and_S() { op2<and32>(); }
void sem_func_and_D() { op2<and32>(); }
void sem_func_and_i_L() { op2<and32, IMM>(); }
void sem_func_and_i_S() { op2<and32, IMM>(); }
void sem_func_and_i_D() { op2<and32, IMM>(); }
void sem_func_andn_L() { op2<andn32>(); }
void sem_func_andn_D() { op2<andn32>(); }
void sem_func_andn_S() { op2<andn32>(); }

// This group passes a delay of 2 explicitly, since the handler shapes default to 1.
void sem_func_avg2_M() { op2<avg2, R1, 2>(); }
void sem_func_avgu4_M() { op2<avgu4, R1, 2>(); }
void sem_func_bitc4_M() { op1<bitc4, 2>(); }
void sem_func_bitr_M() { op1<bitr, 2>(); }
void sem_func_deal_M() { op1<deal, 2>(); }

void sem_func_clr_S() { field_reg<clr_field>(); }
void sem_func_clr_i_S() { field_cst<clr_field>(); }
void sem_func_ext_S() { field_reg<ext_field>(); }
void sem_func_ext_i_S() { field_cst<ext_field>(); }
void sem_func_extu_S() { field_reg<extu_field>(); }
void sem_func_extu_i_S() { field_cst<extu_field>(); }

void sem_func_cmpeq_L() { op2<cmpeq>(); }
void sem_func_cmpeq_i_L() { op2<cmpeq, IMM>(); }
void sem_func_cmpeq_l_L() { cmp_l<cmpeq_l, R1>(); }
void sem_func_cmpeq_il_L() { cmp_l<cmpeq_l, IMM>(); }
void sem_func_cmpgt_L() { op2<cmpgt>(); }
void sem_func_cmpgt_i_L() { op2<cmpgt, IMM>(); }
void sem_func_cmpgt_l_L() { cmp_l<cmpgt_l, R1>(); }
void sem_func_cmpgt_il_L() { cmp_l<cmpgt_l, IMM>(); }
void sem_func_cmpgtu_L() { op2<cmpgtu>(); }
void sem_func_cmpgtu_i_L() { op2<cmpgtu, CST>(); }
void sem_func_cmpgtu_l_L() { cmp_l<cmpgtu_l, R1>(); }
void sem_func_cmpgtu_il_L() { cmp_l<cmpgtu_l, CST>(); }
void sem_func_cmplt_L() { op2<cmplt>(); }
void sem_func_cmplt_i_L() { op2<cmplt, IMM>(); }
void sem_func_cmplt_l_L() { cmp_l<cmplt_l, R1>(); }
void sem_func_cmplt_il_L() { cmp_l<cmplt_l, IMM>(); }
void sem_func_cmpltu_L() { op2<cmpltu>(); }
void sem_func_cmpltu_i_L() { op2<cmpltu, CST>(); }
void sem_func_cmpltu_l_L() { cmp_l<cmpltu_l, R1>(); }
void sem_func_cmpltu_il_L() { cmp_l<cmpltu_l, CST>(); }
void sem_func_cmpeq2_S() { op2<cmpeq2>(); }
void sem_func_cmpeq4_S() { op2<cmpeq4>(); }
void sem_func_cmpgt2_S() { op2<cmpgt2>(); }
void sem_func_cmpgtu4_S() { op2<cmpgtu4>(); }

void sem_func_dotp2_M() { op2<dotp2, R1, 4>(); }
// The pair form writes two cells with the same delay, the low word to dst and the sign word to dst
// + 1.
void sem_func_dotp2_l_M() { op_pair<dotp2_l, 4>(); }
void sem_func_dotpn2_M() { op2<dotpn2, R1, 4>(); }
void sem_func_dotprsu2_M() { op2<dotprsu2, R1, 4>(); }
void sem_func_dotpnrsu2_M() { op2<dotpnrsu2, R1, 4>(); }
void sem_func_dotprsu2_V_M() { op2<dotprsu2_v, R1, 4>(); }
void sem_func_dotpnrsu2_V_M() { op2<dotpnrsu2_v, R1, 4>(); }
void sem_func_dotpsu4_M() { op2<dotpsu4, R1, 4>(); }
void sem_func_dotpu4_M() { op2<dotpu4, R1, 4>(); }
void sem_func_gmpy4_M() { op2<gmpy4, R1, 4>(); }
