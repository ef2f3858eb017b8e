// Arithmetic helpers of the instruction semantics: CLZ, saturation, the parallel lane
// operations with their GE flags, extends, the dual 16-bit multiplies, the Thumb-2 modified
// immediate, the shifts with carry-out and the sized transfer.
#include "sim_lib.h"

namespace {

// Register number 15 stands for no accumulator, which lets one helper serve both the plain and the
// accumulating form of an instruction.
inline uint32_t acc_of(uint32_t nnum) { return nnum == 15 ? 0 : reg(nnum); }

// Lane i of a value: halfword (i 0..1) or byte (i 0..3), sign- or zero-extended.
inline int32_t hlane(uint32_t v, int i, bool sign) {
    uint32_t h = (v >> (16 * i)) & 0xFFFF;
    return sign ? static_cast<int16_t>(h) : static_cast<int32_t>(h);
}
inline int32_t blane(uint32_t v, int i, bool sign) {
    uint32_t b = (v >> (8 * i)) & 0xFF;
    return sign ? static_cast<int8_t>(b) : static_cast<int32_t>(b);
}
// Operation 1 is plain signed, 2 saturating and 3 halving; 5, 6 and 7 are the unsigned
// counterparts.
inline bool is_signed(uint32_t op1) { return op1 == 1 || op1 == 2 || op1 == 3; }
inline void ge_half(int lane, bool v) {
    global.shadow_cpsr.flag_ge[2 * lane] = global.shadow_cpsr.flag_ge[2 * lane + 1] = v ? 1 : 0;
}
inline void ge_byte(int lane, bool v) { global.shadow_cpsr.flag_ge[lane] = v ? 1 : 0; }

// Two 16 x 16 products of mreg and sreg (sreg's halves swapped first for opc2 1 and 3).
void dual_products(uint32_t mreg, uint32_t sreg, uint32_t opc2, int64_t &p1, int64_t &p2) {
    if (opc2 == 1 || opc2 == 3) sreg = rotate_right(sreg, 16);
    p1 = int64_t(hlane(mreg, 0, true)) * hlane(sreg, 0, true);
    p2 = int64_t(hlane(mreg, 1, true)) * hlane(sreg, 1, true);
}

} // namespace

uint32_t calc_clz(uint32_t x) {
    // Zero must leave here, since the loop below shifts until bit 30 is set and would never end.
    if (x == 0) return 32;
    if (x & 0x80000000u) return 0;
    // Bit 31 is already known to be clear, so counting starts at one: 0x00010000 takes 14 shifts
    // and gives 15.
    uint32_t n = 1;
    while (x < 0x40000000u) {
        x <<= 1;
        ++n;
    }
    return n;
}

// n is the position of the sign bit, not a width: n = 7 allows -128 to 127. The limits are 64-bit
// so that n = 31 does not overflow.
int signed_does_sat(int32_t x, uint32_t n) {
    n &= 31;
    const int64_t hi = (int64_t(1) << n) - 1, lo = -(int64_t(1) << n);
    return x < lo || x > hi;
}
int32_t signed_sat(int32_t x, uint32_t n) {
    n &= 31;
    const int64_t hi = (int64_t(1) << n) - 1, lo = -(int64_t(1) << n);
    return static_cast<int32_t>(x < lo ? lo : x > hi ? hi : x);
}
int unsigned_does_sat(int32_t x, uint32_t n) {
    n &= 31;
    return x < 0 || int64_t(x) > (int64_t(1) << n) - 1;
}
int32_t unsigned_sat(int32_t x, uint32_t n) {
    n &= 31;
    const int64_t hi = (int64_t(1) << n) - 1;
    return static_cast<int32_t>(x < 0 ? 0 : x > hi ? hi : x);
}

// ---------------------------------------------------------------------------------------------
// Lane operations.

dword_t do_add16(uint32_t op1, uint32_t n, uint32_t m) {
    dword_t r{};
    const bool s = is_signed(op1);
    // Lane results stay wider than the lane, so do_op1_computation can still see the carry or sign
    // when it saturates or halves.
    r.hw.lo = hlane(n, 0, s) + hlane(m, 0, s);
    r.hw.hi = hlane(n, 1, s) + hlane(m, 1, s);
    // For unsigned addition GE records the carry out: 0xFFFF + 1 gives 0x10000 and sets both flags
    // of the lane.
    if (op1 == 5) ge_half(0, r.hw.lo >= 0x10000), ge_half(1, r.hw.hi >= 0x10000);
    return r;
}
dword_t do_addsubx(uint32_t op1, uint32_t n, uint32_t m) {
    dword_t r{};
    const bool s = is_signed(op1);
    r.hw.lo = hlane(n, 0, s) - hlane(m, 1, s);
    r.hw.hi = hlane(n, 1, s) + hlane(m, 0, s);
    // The low lane subtracts, so its GE pair means no borrow; the high lane adds, so its pair
    // means carry.
    if (op1 == 5) ge_half(0, hlane(n, 0, false) >= hlane(m, 1, false)), ge_half(1, r.hw.hi >= 0x10000);
    return r;
}
dword_t do_subaddx(uint32_t op1, uint32_t n, uint32_t m) {
    dword_t r{};
    const bool s = is_signed(op1);
    r.hw.lo = hlane(n, 0, s) + hlane(m, 1, s);
    r.hw.hi = hlane(n, 1, s) - hlane(m, 0, s);
    if (op1 == 5) ge_half(0, r.hw.lo >= 0x10000), ge_half(1, hlane(n, 1, false) >= hlane(m, 0, false));
    return r;
}
dword_t do_sub16(uint32_t op1, uint32_t n, uint32_t m) {
    dword_t r{};
    const bool s = is_signed(op1);
    r.hw.lo = hlane(n, 0, s) - hlane(m, 0, s);
    r.hw.hi = hlane(n, 1, s) - hlane(m, 1, s);
    if (op1 == 5)
        ge_half(0, hlane(n, 0, false) >= hlane(m, 0, false)),
            ge_half(1, hlane(n, 1, false) >= hlane(m, 1, false));
    return r;
}
dword_t do_add8(uint32_t op1, uint32_t n, uint32_t m) {
    dword_t r{};
    const bool s = is_signed(op1);
    int32_t *lane[4] = {&r.bytes.b1, &r.bytes.b2, &r.bytes.b3, &r.bytes.b4};
    for (int i = 0; i < 4; ++i) {
        *lane[i] = blane(n, i, s) + blane(m, i, s);
        if (op1 == 5) ge_byte(i, *lane[i] >= 0x100);
    }
    return r;
}
dword_t do_sub8(uint32_t op1, uint32_t n, uint32_t m) {
    dword_t r{};
    const bool s = is_signed(op1);
    int32_t *lane[4] = {&r.bytes.b1, &r.bytes.b2, &r.bytes.b3, &r.bytes.b4};
    for (int i = 0; i < 4; ++i) {
        *lane[i] = blane(n, i, s) - blane(m, i, s);
        if (op1 == 5) ge_byte(i, blane(n, i, false) >= blane(m, i, false));
    }
    return r;
}

// First of two stages: this produces wide lanes, which do_op1_computation, given the same op1 and
// op2, narrows and packs into a word. GE is set here for op1 5 and there for op1 1.
dword_t do_op2_computation(uint32_t op1, uint32_t op2, uint32_t n, uint32_t m) {
    switch (op2) {
    case 0: return do_add16(op1, n, m);
    case 1: return do_addsubx(op1, n, m);
    case 2: return do_subaddx(op1, n, m);
    case 3: return do_sub16(op1, n, m);
    case 4: return do_add8(op1, n, m);
    case 7: return do_sub8(op1, n, m);
    default: return dword_t{}; // no lane operation: a zero result
    }
}

uint32_t do_op1_computation(uint32_t op1, uint32_t op2, dword_t res) {
    const bool halves = op2 <= 3;
    if (!halves && op2 != 4 && op2 != 7) return 0;
    const int lanes = halves ? 2 : 4;
    // Halfword lanes are also read through b1 and b2, which relies on hw.lo and hw.hi sharing
    // their storage.
    int32_t v[4] = {res.bytes.b1, res.bytes.b2, res.bytes.b3, res.bytes.b4};
    uint32_t word = 0;
    for (int i = 0; i < lanes; ++i) {
        int32_t x = v[i];
        switch (op1) {
        // The sign is tested before truncation: 0x7FFF + 1 gives 0x8000, which is not negative
        // here, so GE is set although the stored halfword has its top bit set.
        case 1:
            if (halves)
                ge_half(i, x >= 0);
            else
                ge_byte(i, x >= 0);
            break;
        case 2: x = signed_sat(x, halves ? 15 : 7); break;
        // Halving the full-width sum keeps the carry: for op1 7, 0xFF + 0xFF is 0x1FE, which
        // becomes 0xFF.
        case 3:
        case 7: x >>= 1; break;
        // A negative difference clamps to zero. The bound is a width, hence 16 or 8 where the
        // signed case passes 15 or 7.
        case 6: x = unsigned_sat(x, halves ? 16 : 8); break;
        default: break;
        }
        const uint32_t u = static_cast<uint32_t>(x);
        word |= halves ? (u & 0xFFFF) << (16 * i) : (u & 0xFF) << (8 * i);
    }
    return word;
}

// ---------------------------------------------------------------------------------------------
// Extends.

uint32_t do_S8TO16(uint32_t m, uint32_t nnum, uint32_t r) {
    const uint32_t v = rotate_right(m, 8 * (r & 3)), n = acc_of(nnum);
    // Each half is masked separately, so a carry out of the low half never reaches the high one.
    uint32_t lo = (static_cast<uint32_t>(static_cast<int8_t>(v & 0xFF)) + n) & 0xFFFF;
    uint32_t hi = (static_cast<uint32_t>(static_cast<int8_t>((v >> 16) & 0xFF)) + (n >> 16)) & 0xFFFF;
    return hi << 16 | lo;
}
uint32_t do_S8TO32(uint32_t m, uint32_t nnum, uint32_t r) {
    const uint32_t v = rotate_right(m, 8 * (r & 3));
    return static_cast<uint32_t>(static_cast<int8_t>(v & 0xFF)) + acc_of(nnum);
}
uint32_t do_S16TO32(uint32_t m, uint32_t nnum, uint32_t r) {
    const uint32_t v = rotate_right(m, 8 * (r & 3));
    return static_cast<uint32_t>(static_cast<int16_t>(v & 0xFFFF)) + acc_of(nnum);
}
uint32_t do_U8TO16(uint32_t m, uint32_t nnum, uint32_t r) {
    const uint32_t v = rotate_right(m, 8 * (r & 3)) & 0x00FF00FFu, n = acc_of(nnum);
    uint32_t lo = ((v & 0xFF) + n) & 0xFFFF;
    uint32_t hi = ((v >> 16) + (n >> 16)) & 0xFFFF;
    return hi << 16 | lo;
}
uint32_t do_U8TO32(uint32_t m, uint32_t nnum, uint32_t r) {
    return (rotate_right(m, 8 * (r & 3)) & 0xFF) + acc_of(nnum);
}
uint32_t do_U16TO32(uint32_t m, uint32_t nnum, uint32_t r) {
    return (rotate_right(m, 8 * (r & 3)) & 0xFFFF) + acc_of(nnum);
}

// ---------------------------------------------------------------------------------------------
// Dual 16-bit multiplies.

uint32_t do_SML(uint32_t mreg, uint32_t sreg, uint32_t nnum, uint32_t opc2) {
    int64_t p1, p2;
    dual_products(mreg, sreg, opc2, p1, p2);
    const bool sub = opc2 == 2 || opc2 == 3;
    // The total is formed in 64 bits and checked once, so an intermediate overflow does not count:
    // products adding to 0x80000000 with accumulator -1 give 0x7FFFFFFF and leave Q alone.
    const int64_t sum = (sub ? p1 - p2 : p1 + p2) + int64_t(static_cast<int32_t>(acc_of(nnum)));
    const uint32_t res = static_cast<uint32_t>(static_cast<uint64_t>(sum));
    if (sum != int64_t(static_cast<int32_t>(res))) global.shadow_cpsr.flag_q = 1;
    return res;
}

void do_SMLL(uint32_t mreg, uint32_t sreg, uint32_t dlnum, uint32_t dhnum, uint32_t opc2) {
    int64_t p1, p2;
    dual_products(mreg, sreg, opc2, p1, p2);
    const bool sub = opc2 == 2 || opc2 == 3;
    // Both halves are read before either register is written; the 64-bit sum wraps and leaves Q
    // untouched.
    uint64_t acc = uint64_t(reg(dhnum)) << 32 | reg(dlnum);
    acc += static_cast<uint64_t>(p1);
    acc += sub ? static_cast<uint64_t>(-p2) : static_cast<uint64_t>(p2);
    global.reg[dlnum & 15].u = static_cast<uint32_t>(acc);
    global.reg[dhnum & 15].u = static_cast<uint32_t>(acc >> 32);
}

uint32_t do_SMM(uint32_t mreg, uint32_t sreg, uint32_t nnum, uint32_t opc2) {
    const uint64_t acc = acc_of(nnum);
    // Adds half of the discarded low word, so a product of 0x80000000 yields 1 instead of 0.
    const uint64_t round = (opc2 == 1 || opc2 == 7) ? 0x80000000u : 0;
    const uint64_t prod =
        static_cast<uint64_t>(int64_t(static_cast<int32_t>(mreg)) * static_cast<int32_t>(sreg));
    // Subtracting in 64 bits lets the low word borrow: accumulator 5 and product 1 give 4 without
    // rounding.
    if (opc2 == 6 || opc2 == 7) return static_cast<uint32_t>(((acc << 32) - prod + round) >> 32);
    return static_cast<uint32_t>((prod + round) >> 32) + static_cast<uint32_t>(acc);
}

// ---------------------------------------------------------------------------------------------
// Thumb-2 modified immediate (no carry-out).

uint32_t modify_constant(uint32_t imm) {
    imm &= 0xFFF;
    const uint32_t imm8 = imm & 0xFF;
    // A set bit 10 or 11 selects a rotated byte with an implied top bit, the amount being bits 7
    // to 11, thus 8 to 31. 0x4FF rotates 0xFF right by 9 and gives 0x7F800000.
    if ((imm >> 10) & 3) return rotate_right(0x80 | (imm & 0x7F), (imm >> 7) & 0x1F);
    switch ((imm >> 8) & 3) {
    case 0: return imm8;
    case 1: return imm8 << 16 | imm8;
    case 2: return imm8 << 24 | imm8 << 8;
    default: return imm8 * 0x01010101u;
    }
}

// ---------------------------------------------------------------------------------------------
// Shifts with carry-out (amount taken modulo 256).

void do_left_shift(uint32_t val, uint32_t samt) {
    const uint32_t s = samt & 0xFF;
    // C++ leaves a 32-bit shift by 32 or more undefined, so those amounts get their own branches.
    // The second argument holds the carry in bit 0, with higher bits not masked off: 0x80000001
    // shifted by 1 passes 2 and 1.
    if (s == 0)
        shifter_out(val, carry_in());
    else if (s < 32)
        shifter_out(val << s, val >> (32 - s));
    else if (s == 32)
        shifter_out(0, val);
    else
        shifter_out(0, 0);
}

// For amounts 1 to 31, shifting by s - 1 brings the last bit lost down to bit 0: 5 shifted by 1
// gives 2 with carry 1.
void do_logical_right_shift(uint32_t val, uint32_t samt) {
    const uint32_t s = samt & 0xFF;
    if (s == 0)
        shifter_out(val, carry_in());
    else if (s < 32)
        shifter_out(val >> s, val >> (s - 1));
    else if (s == 32)
        shifter_out(0, val >> 31);
    else
        shifter_out(0, 0);
}

void do_arith_right_shift(uint32_t val, uint32_t samt) {
    const uint32_t s = samt & 0xFF;
    // Sign bits ORed into the vacated positions: 0x80000000 shifted by 4 gives 0xF8000000. From 32
    // upwards only the fill remains and the carry is the sign.
    const uint32_t fill = (val & 0x80000000u) ? 0xFFFFFFFFu : 0;
    if (s == 0)
        shifter_out(val, carry_in());
    else if (s < 32)
        shifter_out((val >> s) | (fill << (32 - s)), val >> (s - 1));
    else
        shifter_out(fill, val >> 31);
}

void do_rotate_right(uint32_t val, uint32_t samt) {
    const uint32_t s = samt & 0xFF;
    // A zero amount means a one-bit rotation through the carry: value 3 with carry set gives
    // 0x80000001 and carry 1.
    if (s == 0) {
        shifter_out((val >> 1) | (carry_in() << 31), val);
        return;
    }
    const uint32_t r = s & 31;
    // Nonzero multiples of 32 keep the value but still set the carry from bit 31; the separate
    // branch also avoids shifting by r - 1 when r is 0.
    if (r == 0)
        shifter_out(val, val >> 31);
    else
        shifter_out(rotate_right(val, r), val >> (r - 1));
}

// ---------------------------------------------------------------------------------------------
// Sized transfer between a register and target memory.

void do_mem_op(uint32_t dreg, uint32_t sign, uint32_t load, uint32_t sz, uint32_t addr) {
    // Only the low four bits of dreg choose the register. sign matters just for byte and halfword
    // loads, and a size other than 0, 1 or 2 transfers nothing.
    reg_u &r = global.reg[dreg & 15];
    if (load) {
        switch (sz) {
        case 0: {
            uint8_t b;
            mem_read_b(&b, addr);
            r.u = sign ? static_cast<uint32_t>(static_cast<int8_t>(b)) : b;
            break;
        }
        case 1: {
            uint16_t h;
            mem_read_h(&h, addr);
            r.u = sign ? static_cast<uint32_t>(static_cast<int16_t>(h)) : h;
            break;
        }
        case 2: {
            uint32_t w;
            mem_read_w(&w, addr);
            r.u = w;
            break;
        }
        default: break;
        }
        return;
    }
    switch (sz) {
    case 0: {
        uint8_t b = static_cast<uint8_t>(r.u);
        mem_write_b(&b, addr);
        break;
    }
    case 1: {
        uint16_t h = static_cast<uint16_t>(r.u);
        mwrite_h_u(&h, addr);
        break;
    }
    case 2: {
        uint32_t w = r.u;
        mwrite_w_u(&w, addr);
        break;
    }
    default: break;
    }
}
