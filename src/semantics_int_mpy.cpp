// The 16 x 16 and packed multiplies, leftmost-bit detection and the packed maximum and
// minimum.
#include "semantics_int.h"

#include <bit>

using namespace sem_int;

namespace {

// A 16-bit operand: the half and how it is extended.
enum half_sel { LO_S, HI_S, LO_U, HI_U };
// Returns i64 so that callers multiply in 64 bits: 0xFFFF * 0xFFFF would overflow a 32-bit signed
// product.
template <half_sel H> i64 half(u32 x) {
    if constexpr (H == LO_S)
        return slo16(x);
    else if constexpr (H == HI_S)
        return shi16(x);
    else if constexpr (H == LO_U)
        return lo16(x);
    else
        return hi16(x);
}

// Each pairing of signed and unsigned halves fits 32 bits, so the cast loses nothing. With a =
// 0xFFFF0000 and b = 0x0000FFFF, HI_S by LO_S gives 1, HI_U by LO_U gives 0xFFFE0001, and HI_S by
// LO_U gives 0xFFFF0001.
template <half_sel A, half_sel B> u32 mpy16(u32 a, u32 b) {
    return static_cast<u32>(half<A>(a) * half<B>(b));
}

// Two cycles, src1 by src2.
template <half_sel A, half_sel B> void mpy_rr() { op2<mpy16<A, B>, R1, 2>(); }

// The four-cycle forms.
u64 mpy2(u32 a, u32 b) { return u64{mpy16<LO_S, LO_S>(a, b)} | u64{mpy16<HI_S, HI_S>(a, b)} << 32; }
// The product needs up to 48 bits; its sign fills the rest of the 64, so the upper word of the
// pair is valid signed data.
template <half_sel H> u64 mpy_ext(u32 a, u32 b) { return static_cast<u64>(half<H>(a) * sext32(b)); }
template <half_sel H> u32 mpy_round(u32 a, u32 b) {
    // 0x4000 is half of the last place kept, so ties round upwards: a product of 0x4000 gives 1,
    // 0x3FFF gives 0 and -0x4000 gives 0. The two most negative operands give 2^31, which comes
    // out as 0x80000000.
    return static_cast<u32>((half<H>(a) * sext32(b) + 0x4000) >> 15);
}
template <bool SIGNED1> u64 mpy4(u32 a, u32 b) {
    u32 p[4];
    for (u32 k = 0; k < 4; ++k) {
        // SIGNED1 changes only the bytes of a; those of b are unsigned in both forms. Products lie
        // in -32640..32640 or 0..65025, so each fits its 16-bit lane.
        i32 x = SIGNED1 ? static_cast<std::int8_t>(byte_of(a, k)) : static_cast<i32>(byte_of(a, k));
        p[k] = static_cast<u32>(x * static_cast<i32>(byte_of(b, k)));
    }
    return u64{halves(p[1], p[0])} | u64{halves(p[3], p[2])} << 32;
}

// Leftmost bit equal to the search bit: the count of bits above the first match, 32 for none.
u32 lmbd(u32 search, u32 x) { return static_cast<u32>(std::countl_zero((search & 1) ? x : ~x)); }

// The halves compare as signed: for 0x80000005 and 0x00010003 the maximum is 0x00010005 and the
// minimum 0x80000003.
template <bool MAX> u32 minmax2(u32 a, u32 b) {
    auto pick = [](i32 x, i32 y) { return static_cast<u32>(MAX ? (x > y ? x : y) : (x < y ? x : y)); };
    return halves(pick(shi16(a), shi16(b)), pick(slo16(a), slo16(b)));
}
// The bytes compare as unsigned, so 0x80 is greater than 0x7F.
template <bool MAX> u32 minmaxu4(u32 a, u32 b) {
    u32 r = 0;
    for (u32 k = 0; k < 4; ++k) {
        u32 x = byte_of(a, k), y = byte_of(b, k);
        r |= (MAX ? (x > y ? x : y) : (x < y ? x : y)) << (8 * k);
    }
    return r;
}

} // namespace

void sem_func_mpy_M() { mpy_rr<LO_S, LO_S>(); }
void sem_func_mpyh_M() { mpy_rr<HI_S, HI_S>(); }
void sem_func_mpyhl_M() { mpy_rr<HI_S, LO_S>(); }
void sem_func_mpyhlu_M() { mpy_rr<HI_U, LO_U>(); }
void sem_func_mpyhslu_M() { mpy_rr<HI_S, LO_U>(); }
void sem_func_mpyhsu_M() { mpy_rr<HI_S, HI_U>(); }
void sem_func_mpyhu_M() { mpy_rr<HI_U, HI_U>(); }
void sem_func_mpyhuls_M() { mpy_rr<HI_U, LO_S>(); }
void sem_func_mpyhus_M() { mpy_rr<HI_U, HI_S>(); }
void sem_func_mpylh_M() { mpy_rr<LO_S, HI_S>(); }
void sem_func_mpylhu_M() { mpy_rr<LO_U, HI_U>(); }
void sem_func_mpylshu_M() { mpy_rr<LO_S, HI_U>(); }
void sem_func_mpyluhs_M() { mpy_rr<LO_U, HI_S>(); }
void sem_func_mpysu_M() { mpy_rr<LO_S, LO_U>(); }
void sem_func_mpyu_M() { mpy_rr<LO_U, LO_U>(); }
void sem_func_mpyus_M() { mpy_rr<LO_U, LO_S>(); }
// The constant forms: lo(imm) by lo(src2), and the whole constant by the unsigned lo(src2).
void sem_func_mpy_i_M() { op2<mpy16<LO_S, LO_S>, IMM, 2>(); }
// The constant is not cut to its low half as mpy16 would do; only the product is reduced to 32
// bits.
static u32 mpysu_const(u32 k, u32 b) { return static_cast<u32>(sext32(k) * half<LO_U>(b)); }
void sem_func_mpysu_i_M() { op2<mpysu_const, IMM, 2>(); }

void sem_func_mpy2_M() { op_pair<mpy2, 4>(); }
void sem_func_mpyhi_M() { op_pair<mpy_ext<HI_S>, 4>(); }
void sem_func_mpyli_M() { op_pair<mpy_ext<LO_S>, 4>(); }
// The rounded result is one word, hence op2 with a latency of 4 instead of op_pair.
void sem_func_mpyhir_M() { op2<mpy_round<HI_S>, R1, 4>(); }
void sem_func_mpylir_M() { op2<mpy_round<LO_S>, R1, 4>(); }
void sem_func_mpysu4_M() { op_pair<mpy4<true>, 4>(); }
void sem_func_mpyu4_M() { op_pair<mpy4<false>, 4>(); }

void sem_func_lmbd_L() { op2<lmbd>(); }
void sem_func_lmbd_i_L() { op2<lmbd, CST>(); }
void sem_func_max2_L() { op2<minmax2<true>>(); }
void sem_func_min2_L() { op2<minmax2<false>>(); }
void sem_func_maxu4_L() { op2<minmaxu4<true>>(); }
void sem_func_minu4_L() { op2<minmaxu4<false>>(); }
