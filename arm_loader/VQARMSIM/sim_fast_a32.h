// The direct forms of the A32 instructions (sim_fast.h): the run loop calls them inline, the
// builders in the handler files pick them. Each does what its handler does, from the
// operands its builder put in the record.
#ifndef VQARMSIM_SIM_FAST_A32_H
#define VQARMSIM_SIM_FAST_A32_H

#include <cstdint>

#include "sim_arm.h"
#include "sim_fast.h"

namespace a32_direct {

// ---- data processing ----

enum class Op { AND, EOR, SUB, RSB, ADD, ADC, SBC, RSC, TST, TEQ, CMP, CMN, ORR, MOV, BIC, MVN };

constexpr bool is_logical(Op op) {
    return op == Op::AND || op == Op::EOR || op == Op::TST || op == Op::TEQ || op == Op::ORR ||
           op == Op::MOV || op == Op::BIC || op == Op::MVN;
}

// On x86 hosts the host's adder leaves the four flags as the target's: one add or subtract
// (with the carry or borrow in when In) and a flag read each, instead of the exact sums.
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
#define FAST_HOST_FLAGS 1
#endif

// The flags of the handlers and of the Thumb forms, through the low bytes of their fields
// (operand::flag_byte); the A32 forms keep theirs packed (pack_nzcv below).
using operand::flag, operand::flag_byte;

FAST_FORM void set_nzcv(bool n, bool z, bool c, bool v) {
    cpsr_t &f = global.shadow_cpsr;
    flag_byte(f.flag_n) = n;
    flag_byte(f.flag_z) = z;
    flag_byte(f.flag_c) = c;
    flag_byte(f.flag_v) = v;
}
// N and Z of r.
FAST_FORM void set_nz_flags(uint32_t r) {
    cpsr_t &f = global.shadow_cpsr;
#ifdef FAST_HOST_FLAGS
    asm("testl %k[r], %k[r]\n\tsets %[n]\n\tsete %[z]"
        : [n] "=m"(flag_byte(f.flag_n)), [z] "=m"(flag_byte(f.flag_z))
        : [r] "r"(r)
        : "cc");
#else
    flag_byte(f.flag_n) = r >> 31;
    flag_byte(f.flag_z) = r == 0;
#endif
}

#ifdef FAST_HOST_FLAGS
// The host's flags after an add or subtract, stored straight into the flag bytes (C: the
// condition that stands for the target's carry).
#define FAST_STORE_NZCV(C) "\n\tsets %[n]\n\tsete %[z]\n\tset" C " %[c]\n\tseto %[v]"
#define FAST_NZCV_OUT(f)                                                                                     \
    [n] "=m"(flag_byte(f.flag_n)), [z] "=m"(flag_byte(f.flag_z)), [c] "=m"(flag_byte(f.flag_c)),             \
        [v] "=m"(flag_byte(f.flag_v))
#endif

// The packed flags (sim_fast.h: fast_flags) of the A32 forms: all four at once, N and Z with C
// (0 or 1) when SetC, else with C and V as they are; the host's flags go straight in.
FAST_FORM void pack_nzcv(bool n, bool z, bool c, bool v) {
    fast_flags.nzc = uint8_t((n ? kNzcN : 0) | (z ? kNzcZ : 0) | (c ? kNzcC : 0));
    fast_flags.v = v;
}
template <bool SetC, typename T> FAST_FORM void pack_nz(T r, uint32_t c = 0) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
#ifdef FAST_HOST_FLAGS
    // TEST clears CF: LAHF's bit 0 is then free for C.
    uint32_t t;
    if constexpr (SetC)
        asm("test %[r], %[r]\n\tlahf\n\torb %b[c], %%ah\n\tmovb %%ah, %[nzc]"
            : [nzc] "=m"(fast_flags.nzc), [t] "=&a"(t)
            : [r] "r"(r), [c] "Q"(c)
            : "cc");
    else
        asm("test %[r], %[r]\n\tlahf\n\tandb $1, %[nzc]\n\torb %%ah, %[nzc]"
            : [nzc] "+m"(fast_flags.nzc), [t] "=&a"(t)
            : [r] "r"(r)
            : "cc");
#else
    const uint8_t nz = uint8_t((r >> (8 * sizeof(T) - 1) ? kNzcN : 0) | (r == 0 ? kNzcZ : 0));
    fast_flags.nzc = uint8_t(nz | (SetC ? c & 1 : fast_flags.nzc & kNzcC));
#endif
}

#ifdef FAST_HOST_FLAGS
// The host's flags after an add or subtract (after CMC for a subtract: C is "no borrow"),
// as LAHF and SETO leave them in AX: one store of the packed word.
#define FAST_PACK_NZCV "\n\tlahf\n\tseto %%al\n\tmovw %%ax, %[f]"
#endif

// a + b + cin (cin 0 or 1; 0 unless In), N, Z, C (carry out) and V set: in the four fields
// (the handlers') or, with Packed, in the packed word.
template <bool In, bool Packed = false> FAST_FORM uint32_t add_nzcv(uint32_t a, uint32_t b, uint32_t cin) {
    uint32_t r = a;
#ifdef FAST_HOST_FLAGS
    if constexpr (Packed) {
        uint32_t t;
        if constexpr (In)
            asm("btl $0, %k[cin]\n\tadcl %k[b], %k[r]" FAST_PACK_NZCV
                : [r] "+r"(r), [f] "=m"(fast_flags), [t] "=&a"(t)
                : [b] "r"(b), [cin] "r"(cin)
                : "cc");
        else
            asm("addl %k[b], %k[r]" FAST_PACK_NZCV
                : [r] "+r"(r), [f] "=m"(fast_flags), [t] "=&a"(t)
                : [b] "r"(b)
                : "cc");
        return r;
    }
    cpsr_t &f = global.shadow_cpsr;
    if constexpr (In)
        asm("btl $0, %k[cin]\n\tadcl %k[b], %k[r]" FAST_STORE_NZCV("c")
            : [r] "+r"(r), FAST_NZCV_OUT(f)
            : [b] "r"(b), [cin] "r"(cin)
            : "cc");
    else
        asm("addl %k[b], %k[r]" FAST_STORE_NZCV("c") : [r] "+r"(r), FAST_NZCV_OUT(f) : [b] "r"(b) : "cc");
#else
    const uint64_t u = uint64_t(a) + b + cin;
    r = uint32_t(u);
    const bool v = int64_t(int32_t(a)) + int32_t(b) + int64_t(cin) != int64_t(int32_t(r));
    if constexpr (Packed)
        pack_nzcv(r >> 31, r == 0, (u >> 32) != 0, v);
    else
        set_nzcv(r >> 31, r == 0, (u >> 32) != 0, v);
#endif
    return r;
}
// a - b - bin (bin 0 or 1; 0 unless In), N, Z, C ("no borrow") and V set.
template <bool In, bool Packed = false> FAST_FORM uint32_t sub_nzcv(uint32_t a, uint32_t b, uint32_t bin) {
    uint32_t r = a;
#ifdef FAST_HOST_FLAGS
    if constexpr (Packed) {
        uint32_t t;
        if constexpr (In)
            asm("btl $0, %k[bin]\n\tsbbl %k[b], %k[r]\n\tcmc" FAST_PACK_NZCV
                : [r] "+r"(r), [f] "=m"(fast_flags), [t] "=&a"(t)
                : [b] "r"(b), [bin] "r"(bin)
                : "cc");
        else
            asm("subl %k[b], %k[r]\n\tcmc" FAST_PACK_NZCV
                : [r] "+r"(r), [f] "=m"(fast_flags), [t] "=&a"(t)
                : [b] "r"(b)
                : "cc");
        return r;
    }
    cpsr_t &f = global.shadow_cpsr;
    if constexpr (In)
        asm("btl $0, %k[bin]\n\tsbbl %k[b], %k[r]" FAST_STORE_NZCV("nc")
            : [r] "+r"(r), FAST_NZCV_OUT(f)
            : [b] "r"(b), [bin] "r"(bin)
            : "cc");
    else
        asm("subl %k[b], %k[r]" FAST_STORE_NZCV("nc") : [r] "+r"(r), FAST_NZCV_OUT(f) : [b] "r"(b) : "cc");
#else
    r = a - b - bin;
    const bool v = int64_t(int32_t(a)) - int32_t(b) - int64_t(bin) != int64_t(int32_t(r));
    if constexpr (Packed)
        pack_nzcv(r >> 31, r == 0, uint64_t(a) >= uint64_t(b) + bin, v);
    else
        set_nzcv(r >> 31, r == 0, uint64_t(a) >= uint64_t(b) + bin, v);
#endif
    return r;
}

// The conditions of the forms, over the packed flags: of a record (cc), and one fixed at
// compile time.
FAST_FORM bool holds(uint32_t cc) { return packed_holds(cc); }
template <uint32_t CC> FAST_FORM bool holds() { return packed_holds<CC>(); }
// The condition of a form: Always forms leave the test out. A form whose step goes on beside
// its entry leaves by one return, its condition failed or not: where it is inlined, its next
// address is then known to be its own plus 4.
template <bool Always> FAST_FORM bool passes(const fast_op *o) {
    if constexpr (Always)
        return true;
    else
        return holds(o->cc);
}

// The result of an operation, and with `flags` its N, Z, C and V; sc is the shifter's carry
// out, the C of the logical operations. Packed: the forms' flags (fast_flags), else the
// handlers' fields.
template <Op op, bool flags, bool Packed = false>
FAST_FORM uint32_t compute(uint32_t a, uint32_t b, uint32_t sc = global.shifter.carry) {
    const uint32_t c = Packed ? fast_carry() : operand::carry_flag();
    if constexpr (!is_logical(op)) {
        if constexpr (flags) {
            switch (op) {
            case Op::ADD:
            case Op::CMN: return add_nzcv<false, Packed>(a, b, 0);
            case Op::ADC: return add_nzcv<true, Packed>(a, b, c);
            case Op::SUB:
            case Op::CMP: return sub_nzcv<false, Packed>(a, b, 0);
            case Op::RSB: return sub_nzcv<false, Packed>(b, a, 0);
            case Op::SBC: return sub_nzcv<true, Packed>(a, b, 1 - c);
            default: return sub_nzcv<true, Packed>(b, a, 1 - c); // RSC
            }
        }
        switch (op) {
        case Op::ADD:
        case Op::CMN: return a + b;
        case Op::ADC: return a + b + c;
        case Op::SUB:
        case Op::CMP: return a - b;
        case Op::RSB: return b - a;
        case Op::SBC: return a - b - (1 - c);
        default: return b - a - (1 - c); // RSC
        }
    }
    uint32_t r = 0;
    switch (op) {
    case Op::AND:
    case Op::TST: r = a & b; break;
    case Op::EOR:
    case Op::TEQ: r = a ^ b; break;
    case Op::ORR: r = a | b; break;
    case Op::MOV: r = b; break;
    case Op::BIC: r = a & ~b; break;
    default: r = ~b; break; // MVN
    }
    if (flags) {
        if constexpr (Packed) {
            pack_nz<true>(r, sc & 1);
        } else {
            set_nz_flags(r);
            flag_byte(global.shadow_cpsr.flag_c) = sc & 1;
        }
    }
    return r;
}

// The shifter operands of the direct forms: an immediate whose carry out is C (imm) or its
// own bit 31 (imm_c), the four shifts of Rm (r2) by an immediate amount, RRX, and the four
// shifts of Rm by the bottom byte of Rs (r3), which take a cycle.
enum class Shape : uint8_t { imm, imm_c, lsl, lsr, asr, ror, rrx, lsl_reg, lsr_reg, asr_reg, ror_reg };
constexpr int kShapes = 11;
constexpr bool by_register(Shape sh) { return sh >= Shape::lsl_reg; }

// The shifts that keep or read C, over the packed flags.
FAST_FORM operand::shifted lsl_imm(uint32_t v, uint32_t a) {
    if (a == 0) return {v, fast_carry()};
    return {v << a, v >> (32 - a)};
}
FAST_FORM operand::shifted rrx(uint32_t v) { return {(v >> 1) | (fast_carry() << 31), v}; }

// Carry: whether the operation reads the carry out (else it may be anything).
template <Shape sh, bool Carry> FAST_FORM operand::shifted shifter_of(const fast_op *o) {
    switch (sh) {
    case Shape::imm: return {o->imm, fast_carry()};
    case Shape::imm_c: return {o->imm, o->imm >> 31};
    case Shape::lsl:
        // LSL #0 is the value itself: only its carry out needs the amount tested.
        if constexpr (!Carry) return {fast_reg(o->r2) << o->amt, 0};
        return lsl_imm(fast_reg(o->r2), o->amt);
    case Shape::lsr: return operand::lsr_imm(fast_reg(o->r2), o->amt);
    case Shape::asr: return operand::asr_imm(fast_reg(o->r2), o->amt);
    case Shape::ror: {
        // ROR #0 comes as LSL #0 (the same value and carry): the amount is not 0.
        const uint32_t v = fast_reg(o->r2), a = o->amt;
        if (a == 0) __builtin_unreachable();
        return {rotate_right(v, a), v >> (a - 1)};
    }
    case Shape::rrx: return rrx(fast_reg(o->r2));
    case Shape::lsl_reg:
    case Shape::lsr_reg:
    case Shape::asr_reg: {
        // By the bottom byte of Rs: 0 leaves value and carry, 32 and more shift everything
        // out (the sign stays, for ASR).
        const uint32_t v = fast_reg(o->r2), a = fast_reg(o->r3) & 0xFF;
        const bool in = a < 32;
        const uint32_t n = a & 31;
        uint32_t r;
        if constexpr (sh == Shape::lsl_reg)
            r = in ? v << n : 0u;
        else if constexpr (sh == Shape::lsr_reg)
            r = in ? v >> n : 0u;
        else
            r = in ? uint32_t(int32_t(v) >> n) : operand::sign_fill(v);
        if constexpr (!Carry) return {r, 0};
        if (a == 0) return {v, fast_carry()};
        if constexpr (sh == Shape::lsl_reg) return {r, in ? v >> (32 - a) : a == 32 ? v : 0u};
        if constexpr (sh == Shape::lsr_reg) return {r, in ? v >> (a - 1) : a == 32 ? v >> 31 : 0u};
        return {r, in ? v >> (a - 1) : v >> 31};
    }
    case Shape::ror_reg: {
        // An amount of 0 leaves value and carry; a multiple of 32 the value, with its bit 31
        // as the carry.
        const uint32_t v = fast_reg(o->r2), a = fast_reg(o->r3) & 0xFF;
        if (a == 0) return {v, fast_carry()};
        const uint32_t n = a & 31;
        const uint32_t r = rotate_right(v, n);
        return {r, r >> 31};
    }
    }
    __builtin_unreachable();
}

// Rd in r0, Rn in r1. The form of the handler it stands for: plain, flag-setting or compare.
enum class DForm : uint8_t { plain, flags, compare };

template <Op op, DForm form, Shape sh, bool Always>
FAST_FORM fast_ret dp_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (passes<Always>(o)) {
        constexpr bool carry = is_logical(op) && form != DForm::plain; // the C it sets
        const operand::shifted s = shifter_of<sh, carry>(o);
        if constexpr (carry && sh == Shape::imm) {
            // C stays: only N and Z change.
            const uint32_t r = compute<op, false, true>(fast_reg(o->r1), s.value, 0);
            pack_nz<false>(r);
            if constexpr (form != DForm::compare) fast_reg(o->r0) = r;
        } else if constexpr (form == DForm::compare) {
            compute<op, true, true>(fast_reg(o->r1), s.value, s.carry & 1);
        } else {
            fast_reg(o->r0) = compute<op, form == DForm::flags, true>(fast_reg(o->r1), s.value, s.carry & 1);
        }
        ran = by_register(sh) ? 2 : 1;
    }
    return {pc + 4, ran};
}

// The entry's cycles, which builders take only when not negative (the loop then needs no test
// for a miss on the forms' common way out).
FAST_FORM int32_t op_cycles(const fast_op *o) {
    const int32_t c = o->cyc;
    if (c < 0) __builtin_unreachable();
    return c;
}
// Those of a load whose form leaves a latency, which builders take only when positive
// (sim_lib_core.cpp: fast_build): the loop then needs no test for a failed condition either.
FAST_FORM int32_t load_cycles(const fast_op *o) {
    const int32_t c = o->cyc;
    if (c <= 0) __builtin_unreachable();
    return c;
}

// ---- single transfers ----

// The address of a direct form and its base write-back, as the mode-2 actions form them: Rn
// in r1; an immediate offset in imm (negated when down), or Rm (r2) shifted by kind (type)
// and amt, added (bit 2 of kind set) or subtracted; offset or pre-indexed (the address, with
// or without write-back) or post-indexed (Rn is the address, Rn + offset written back); or a
// literal (an offset from R15: the address in imm). lsl_off is the common reg_off: Rm shifted
// left by amt and added.
enum class Addr : uint8_t {
    imm_off,
    imm_pre,
    reg_off,
    reg_pre,
    imm_post,
    reg_post,
    literal,
    lsl_off,
    reg_lit
};
constexpr int kAddrs = 8; // those of every transfer; reg_lit (R15's value in imm, plus Rm) only loads R15

struct xfer_address {
    uint32_t addr, base; // base: Rn's value after write-back
};
template <Addr a> FAST_FORM xfer_address address_of(const fast_op *o) {
    if constexpr (a == Addr::literal) return {o->imm, 0};
    const uint32_t rn = a == Addr::reg_lit ? o->imm : fast_reg(o->r1);
    uint32_t off;
    if constexpr (a == Addr::imm_off || a == Addr::imm_pre || a == Addr::imm_post)
        off = o->imm;
    else if constexpr (a == Addr::lsl_off)
        off = fast_reg(o->r2) << o->amt;
    else {
        const uint32_t v = fast_reg(o->r2), t = o->kind & 3;
        // RRX (ROR #0) reads the packed C.
        const uint32_t x = t == 3 && (o->amt & 31) == 0 ? rrx(v).value : operand::scaled_index(t, v, o->amt);
        off = (o->kind & 4) ? x : 0u - x;
    }
    if constexpr (a == Addr::imm_post || a == Addr::reg_post)
        return {rn, rn + off};
    else
        return {rn + off, rn + off};
}
template <Addr a> constexpr bool writes_back() {
    return a == Addr::imm_pre || a == Addr::reg_pre || a == Addr::imm_post || a == Addr::reg_post;
}

enum class Xfer : uint8_t { ldr, ldr_any, str, str_any, ldrb, strb, ldrh, ldrsh, ldrsb, strh };

// Rd in r0 (never R15: those entries keep their handlers). The base is written back after the
// access is known to go through the windows, before Rd is read (a store of Rn stores the new
// value) or written (a load into Rn keeps the loaded one).
template <Xfer x, Addr a, bool Always> FAST_FORM fast_ret xfer_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (passes<Always>(o)) {
        const xfer_address t = address_of<a>(o);
        constexpr bool any = x == Xfer::ldr_any || x == Xfer::str_any;
        if constexpr (x == Xfer::ldrh || x == Xfer::ldrsh || x == Xfer::strh) {
            // Halfwords: through the windows when aligned.
            if ((t.addr & 1) != 0) return {pc, kDecline};
            uint8_t *p = x == Xfer::strh ? fast_write_at<uint16_t>(t.addr) : fast_read_at<uint16_t>(t.addr);
            if (!p) return {t.addr, x == Xfer::strh ? kMissWrite : kMissRead};
            if constexpr (writes_back<a>()) fast_reg(o->r1) = t.base;
            if constexpr (x == Xfer::strh)
                fast_store<uint16_t>(p, uint16_t(fast_reg(o->r0)));
            else if constexpr (x == Xfer::ldrsh)
                fast_reg(o->r0) = uint32_t(int32_t(int16_t(fast_load<uint16_t>(p))));
            else
                fast_reg(o->r0) = fast_load<uint16_t>(p);
        } else if constexpr (x == Xfer::ldrsb) {
            const uint8_t *p = fast_read_at<uint8_t>(t.addr);
            if (!p) return {t.addr, kMissRead};
            if constexpr (writes_back<a>()) fast_reg(o->r1) = t.base;
            fast_reg(o->r0) = uint32_t(int32_t(int8_t(*p)));
        } else if constexpr (x == Xfer::ldrb || x == Xfer::strb) {
            uint8_t *p = x == Xfer::ldrb ? fast_read_at<uint8_t>(t.addr) : fast_write_at<uint8_t>(t.addr);
            if (!p) return {t.addr, x == Xfer::ldrb ? kMissRead : kMissWrite};
            if constexpr (writes_back<a>()) fast_reg(o->r1) = t.base;
            if constexpr (x == Xfer::ldrb) {
                fast_reg(o->r0) = *p;
            } else {
                *p = uint8_t(fast_reg(o->r0));
            }
        } else {
            // Words: the any-address forms and the loads go through the windows when aligned (a
            // load off its boundary, rare, is the handler's, which rotates the word).
            constexpr bool load = x == Xfer::ldr || x == Xfer::ldr_any;
            if ((any || load) && (t.addr & 3) != 0) return {pc, kDecline};
            const uint32_t w = any || load ? t.addr : t.addr & ~3u;
            uint8_t *p = load ? fast_read_at<uint32_t>(w) : fast_write_at<uint32_t>(w);
            if (!p) return {w, load ? kMissRead : kMissWrite};
            if constexpr (writes_back<a>()) fast_reg(o->r1) = t.base;
            if constexpr (load) {
                fast_reg(o->r0) = fast_load<uint32_t>(p);
            } else {
                fast_store<uint32_t>(p, fast_reg(o->r0));
            }
        }
        constexpr bool latency = x == Xfer::ldr || x == Xfer::ldr_any || x == Xfer::ldrb;
        ran = latency ? load_cycles(o) : op_cycles(o);
    }
    return {pc + 4, ran};
}

// LDR (word, aligned handler) into R15: Rn in r1, the address as for xfer_direct. The loaded
// word is the target; V5Pc: the arm9e interworking, whose Thumb case is the handler's.
template <Addr a, bool V5Pc, bool Always> FAST_FORM fast_ret ldr_pc_direct(const fast_op *o, uint32_t pc) {
    if (!passes<Always>(o)) {
        global.reg[15].u = pc + 8; // what the step leaves (writes_pc)
        return {pc + 4, 0};
    }
    const xfer_address t = address_of<a>(o);
    const uint32_t w = t.addr & ~3u;
    const uint8_t *p = fast_read_at<uint32_t>(w);
    if (!p) return {w, kMissRead};
    uint32_t target = rotate_right(fast_load<uint32_t>(p), 8 * (t.addr & 3));
    if (V5Pc && (target & 1)) return {pc, kDecline};
    if constexpr (writes_back<a>()) fast_reg(o->r1) = t.base;
    if (V5Pc) set_arm_mode();
    target &= load_pc_mask;
    global.reg[15].u = target;
    global.trace_pc = target;
    return {target, 5};
}

// ---- LDM and STM without the user bank ----

// Rn in r1, the register list in imm (R15 in bit 15) and its length in amt, the offset of the
// first word from Rn in imm2 (before alignment); kind: bit 0 write-back, bit 1 down (Rn moves
// by -4 per register, else +4). The timing action's cycles follow from the list: in cyc.
FAST_FORM uint32_t multi_base(const fast_op *o, uint32_t rn) {
    const uint32_t span = 4u * o->amt;
    return (o->kind & 2) ? rn - span : rn + span;
}

// LDM. V5Pc: the arm9e interworking on a loaded R15, whose Thumb case is the handler's.
template <bool Pc, bool V5Pc, bool Always> FAST_FORM fast_ret ldm_direct(const fast_op *o, uint32_t pc) {
    if (!passes<Always>(o)) {
        if constexpr (Pc) global.reg[15].u = pc + 8; // what the step leaves (writes_pc)
        return {pc + 4, 0};
    }
    const uint32_t rn = fast_reg(o->r1);
    const uint32_t at = (rn + o->imm2) & ~3u;
    const uint8_t *p = fast_read_at(at, 4u * o->amt);
    if (!p) return {at, kMissRead};
    uint32_t target = 0;
    if constexpr (Pc) {
        target = fast_load<uint32_t>(p + 4u * (o->amt - 1u));
        if (V5Pc && (target & 1)) return {pc, kDecline};
    }
    if (o->kind & 1) fast_reg(o->r1) = multi_base(o, rn);
    for (uint32_t bits = o->imm & 0x7FFF; bits; bits &= bits - 1, p += 4)
        fast_reg(uint8_t(__builtin_ctz(bits))) = fast_load<uint32_t>(p);
    if constexpr (Pc) {
        if (V5Pc) set_arm_mode();
        target &= load_pc_mask;
        global.reg[15].u = target;
        global.trace_pc = target;
        return {target, op_cycles(o)};
    }
    return {pc + 4, op_cycles(o)};
}

// STM: Rn stores as it stood before the write-back when it is the lowest register of the
// list, else as it stands after; R15 stores as the address + 12.
template <bool Pc, bool Always> FAST_FORM fast_ret stm_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (passes<Always>(o)) {
        const uint32_t rn = o->r1;
        uint32_t b = fast_reg(uint8_t(rn));
        const uint32_t at = (b + o->imm2) & ~3u;
        uint8_t *p = fast_write_at(at, 4u * o->amt);
        if (!p) return {at, kMissWrite};
        if (o->kind & 1) fast_reg(uint8_t(rn)) = multi_base(o, b);
        for (uint32_t bits = o->imm & 0x7FFF; bits; bits &= bits - 1, p += 4) {
            const uint32_t i = uint32_t(__builtin_ctz(bits));
            uint32_t v = b;
            if (i != rn) {
                b = fast_reg(uint8_t(rn));
                v = fast_reg(uint8_t(i));
            }
            fast_store<uint32_t>(p, v);
        }
        if constexpr (Pc) fast_store<uint32_t>(p, pc + 12);
        ran = op_cycles(o);
    }
    return {pc + 4, ran};
}

// ---- branches and multiplies ----

// B and BL, one form per condition: the target in imm.
template <bool link, uint32_t CC> FAST_FORM fast_ret b_direct(const fast_op *o, uint32_t pc) {
    if (!holds<CC>()) return {pc + 4, 0};
    if (link) fast_reg(14) = pc + 4;
    global.trace_pc = o->imm;
    return {o->imm, 3};
}

// BX to ARM code (Rm in r0); a target in Thumb code is the handler's (the state changes).
template <bool Always> FAST_FORM fast_ret bx_direct(const fast_op *o, uint32_t pc) {
    if (!passes<Always>(o)) return {pc + 4, 0};
    const uint32_t v = fast_reg(o->r0);
    if (v & 1) return {pc, kDecline};
    global.shadow_cpsr.flag_t = 0;
    global.trace_pc = v;
    return {v, 3};
}
// CLZ: Rd in r0, Rm in r1; one cycle.
template <bool Always> FAST_FORM fast_ret clz_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (passes<Always>(o)) {
        const uint32_t v = fast_reg(o->r1);
        fast_reg(o->r0) = v == 0 ? 32u : uint32_t(__builtin_clz(v));
        ran = 1;
    }
    return {pc + 4, ran};
}

// The direct forms of MUL and MLA: Rm in r0, Rs in r1, Rn in r2, Rd in r3; the timing action's
// cycles in imm, plus with Early one per significant byte of Rs.
template <bool S, bool acc, bool early, bool Always>
FAST_FORM fast_ret mul_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (passes<Always>(o)) {
        const uint32_t rs = fast_reg(o->r1);
        const int32_t cyc = int32_t(o->imm + (early ? mult_early_bytes(rs) : 0));
        const uint32_t r = fast_reg(o->r0) * rs + (acc ? fast_reg(o->r2) : 0);
        fast_reg(o->r3) = r;
        if (S) pack_nz<false>(r);
        ran = cyc;
    }
    return {pc + 4, ran};
}

// The direct forms of UMULL, UMLAL, SMULL and SMLAL: the operands in r0 and r1 (r1 the one the
// timing action reads with Early), RdLo in r2 and RdHi in r3; the timing action's cycles in
// imm, as for mul_direct.
template <bool S, bool Signed, bool acc, bool early, bool Always>
FAST_FORM fast_ret mull_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (passes<Always>(o)) {
        const uint32_t a = fast_reg(o->r0), b = fast_reg(o->r1);
        const int32_t cyc = int32_t(o->imm + (early ? mult_early_bytes(b) : 0));
        uint64_t p = Signed ? uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b))) : uint64_t(a) * b;
        if (acc) p += uint64_t(fast_reg(o->r3)) << 32 | fast_reg(o->r2);
        fast_reg(o->r2) = uint32_t(p);
        fast_reg(o->r3) = uint32_t(p >> 32);
        if (S) pack_nz<false>(p);
        ran = cyc;
    }
    return {pc + 4, ran};
}

// SMLA<x><y> and SMUL<x><y>, and their Thumb-2 encodings: Rm in r0, Rs in r1, Rn in r2 (the
// accumulating ones), Rd in r3; kind bit 0: the low half of Rm, bit 1: the low half of Rs.
// The handler's cycles in cyc; a sum that overflows sets Q.
template <bool acc> FAST_FORM fast_ret hmul_body(const fast_op *o, uint32_t pc) {
    const uint32_t m = fast_reg(o->r0), s = fast_reg(o->r1);
    const int32_t a = (o->kind & 1) ? int16_t(m & 0xFFFF) : int16_t(m >> 16);
    const int32_t b = (o->kind & 2) ? int16_t(s & 0xFFFF) : int16_t(s >> 16);
    const int32_t p = a * b; // 16 x 16 bits always fits
    if constexpr (acc) {
        int32_t res;
        if (__builtin_add_overflow(p, int32_t(fast_reg(o->r2)), &res)) global.shadow_cpsr.flag_q = 1;
        fast_reg(o->r3) = uint32_t(res);
    } else {
        fast_reg(o->r3) = uint32_t(p);
    }
    return {pc + 4, op_cycles(o)};
}
template <bool acc, bool Always> FAST_FORM fast_ret hmul_direct(const fast_op *o, uint32_t pc) {
    if (!passes<Always>(o)) return {pc + 4, 0};
    return hmul_body<acc>(o, pc);
}

// The operands of a halfword multiply from the action its handler runs (sim_lib_timing.cpp
// fills both kinds of record alike); false for another action or one that names R15.
inline bool hmul_operands(act_func_t act, const action_struct *ap, fast_op &op, bool &acc) {
    if (!ap || (act != act_func_smlasub_sub_smla_0 && act != act_func_smulsub_sub_smul_0)) return false;
    acc = act == act_func_smlasub_sub_smla_0;
    op.r0 = uint8_t(ap->_utmp3 & 15), op.r1 = uint8_t(ap->_utmp4 & 15);
    op.r2 = uint8_t(acc ? ap->_utmp5 & 15 : 0), op.r3 = uint8_t((acc ? ap->_utmp6 : ap->_utmp5) & 15);
    op.kind = uint8_t((ap->_utmp0 ? 1 : 0) | (ap->_utmp1 ? 2 : 0));
    return op.r0 != 15 && op.r1 != 15 && op.r3 != 15 && (!acc || op.r2 != 15);
}
} // namespace a32_direct

// Every A32 direct form, as X((form)): the run loop's dispatch and the index a record keeps.
// clang-format off
#define FAST_DP_SHAPE(X, OP, F, SH) \
    X((a32_direct::dp_direct<a32_direct::Op::OP, a32_direct::DForm::F, a32_direct::Shape::SH, false>)) \
    X((a32_direct::dp_direct<a32_direct::Op::OP, a32_direct::DForm::F, a32_direct::Shape::SH, true>))
#define FAST_DP_ROW(X, OP, F) \
    FAST_DP_SHAPE(X, OP, F, imm) FAST_DP_SHAPE(X, OP, F, imm_c) FAST_DP_SHAPE(X, OP, F, lsl) \
    FAST_DP_SHAPE(X, OP, F, lsr) FAST_DP_SHAPE(X, OP, F, asr) FAST_DP_SHAPE(X, OP, F, ror) \
    FAST_DP_SHAPE(X, OP, F, rrx) FAST_DP_SHAPE(X, OP, F, lsl_reg) FAST_DP_SHAPE(X, OP, F, lsr_reg) \
    FAST_DP_SHAPE(X, OP, F, asr_reg) FAST_DP_SHAPE(X, OP, F, ror_reg)
#define FAST_DP_FORMS(X) \
    FAST_DP_ROW(X, AND, plain) FAST_DP_ROW(X, EOR, plain) FAST_DP_ROW(X, SUB, plain) FAST_DP_ROW(X, RSB, plain) \
    FAST_DP_ROW(X, ADD, plain) FAST_DP_ROW(X, ADC, plain) FAST_DP_ROW(X, SBC, plain) FAST_DP_ROW(X, RSC, plain) \
    FAST_DP_ROW(X, ORR, plain) FAST_DP_ROW(X, BIC, plain) FAST_DP_ROW(X, MOV, plain) FAST_DP_ROW(X, MVN, plain) \
    FAST_DP_ROW(X, MOV, flags) FAST_DP_ROW(X, MVN, flags) FAST_DP_ROW(X, AND, flags) FAST_DP_ROW(X, EOR, flags) \
    FAST_DP_ROW(X, ORR, flags) FAST_DP_ROW(X, BIC, flags) FAST_DP_ROW(X, SUB, flags) FAST_DP_ROW(X, RSB, flags) \
    FAST_DP_ROW(X, ADD, flags) FAST_DP_ROW(X, ADC, flags) FAST_DP_ROW(X, SBC, flags) FAST_DP_ROW(X, RSC, flags) \
    FAST_DP_ROW(X, TST, compare) FAST_DP_ROW(X, TEQ, compare) FAST_DP_ROW(X, CMP, compare) FAST_DP_ROW(X, CMN, compare)
#define FAST_XFER_ADDR(X, XF, A) \
    X((a32_direct::xfer_direct<a32_direct::Xfer::XF, a32_direct::Addr::A, false>)) \
    X((a32_direct::xfer_direct<a32_direct::Xfer::XF, a32_direct::Addr::A, true>))
#define FAST_XFER_ROW(X, XF) \
    FAST_XFER_ADDR(X, XF, imm_off) FAST_XFER_ADDR(X, XF, imm_pre) FAST_XFER_ADDR(X, XF, reg_off) \
    FAST_XFER_ADDR(X, XF, reg_pre) FAST_XFER_ADDR(X, XF, imm_post) FAST_XFER_ADDR(X, XF, reg_post) \
    FAST_XFER_ADDR(X, XF, literal) FAST_XFER_ADDR(X, XF, lsl_off)
#define FAST_XFER_FORMS(X) \
    FAST_XFER_ROW(X, ldr) FAST_XFER_ROW(X, ldr_any) FAST_XFER_ROW(X, str) FAST_XFER_ROW(X, str_any) \
    FAST_XFER_ROW(X, ldrb) FAST_XFER_ROW(X, strb) FAST_XFER_ROW(X, ldrh) FAST_XFER_ROW(X, ldrsh) \
    FAST_XFER_ROW(X, ldrsb) FAST_XFER_ROW(X, strh)
#define FAST_LDR_PC_ADDR(X, A) \
    X((a32_direct::ldr_pc_direct<a32_direct::Addr::A, false, false>)) \
    X((a32_direct::ldr_pc_direct<a32_direct::Addr::A, false, true>)) \
    X((a32_direct::ldr_pc_direct<a32_direct::Addr::A, true, false>)) \
    X((a32_direct::ldr_pc_direct<a32_direct::Addr::A, true, true>))
#define FAST_LDR_PC_FORMS(X) \
    FAST_LDR_PC_ADDR(X, imm_off) FAST_LDR_PC_ADDR(X, imm_pre) FAST_LDR_PC_ADDR(X, reg_off) \
    FAST_LDR_PC_ADDR(X, reg_pre) FAST_LDR_PC_ADDR(X, imm_post) FAST_LDR_PC_ADDR(X, reg_post) \
    FAST_LDR_PC_ADDR(X, literal) FAST_LDR_PC_ADDR(X, lsl_off) FAST_LDR_PC_ADDR(X, reg_lit)
#define FAST_B_CC(X, L) \
    X((a32_direct::b_direct<L, 0>)) X((a32_direct::b_direct<L, 1>)) X((a32_direct::b_direct<L, 2>)) \
    X((a32_direct::b_direct<L, 3>)) X((a32_direct::b_direct<L, 4>)) X((a32_direct::b_direct<L, 5>)) \
    X((a32_direct::b_direct<L, 6>)) X((a32_direct::b_direct<L, 7>)) X((a32_direct::b_direct<L, 8>)) \
    X((a32_direct::b_direct<L, 9>)) X((a32_direct::b_direct<L, 10>)) X((a32_direct::b_direct<L, 11>)) \
    X((a32_direct::b_direct<L, 12>)) X((a32_direct::b_direct<L, 13>)) X((a32_direct::b_direct<L, 14>)) \
    X((a32_direct::b_direct<L, 15>))
#define FAST_MUL_FORMS(X) \
    X((a32_direct::mul_direct<false, false, false, false>)) X((a32_direct::mul_direct<false, false, false, true>)) \
    X((a32_direct::mul_direct<false, false, true, false>)) X((a32_direct::mul_direct<false, false, true, true>)) \
    X((a32_direct::mul_direct<false, true, false, false>)) X((a32_direct::mul_direct<false, true, false, true>)) \
    X((a32_direct::mul_direct<false, true, true, false>)) X((a32_direct::mul_direct<false, true, true, true>)) \
    X((a32_direct::mul_direct<true, false, false, false>)) X((a32_direct::mul_direct<true, false, false, true>)) \
    X((a32_direct::mul_direct<true, false, true, false>)) X((a32_direct::mul_direct<true, false, true, true>)) \
    X((a32_direct::mul_direct<true, true, false, false>)) X((a32_direct::mul_direct<true, true, false, true>)) \
    X((a32_direct::mul_direct<true, true, true, false>)) X((a32_direct::mul_direct<true, true, true, true>)) \
    FAST_MULL_SIGN(X, false) FAST_MULL_SIGN(X, true)
#define FAST_MULL_ALWAYS(X, S, SG, ACC, E) \
    X((a32_direct::mull_direct<S, SG, ACC, E, false>)) X((a32_direct::mull_direct<S, SG, ACC, E, true>))
#define FAST_MULL_SIGN(X, SG) \
    FAST_MULL_ALWAYS(X, false, SG, false, false) FAST_MULL_ALWAYS(X, false, SG, false, true) \
    FAST_MULL_ALWAYS(X, false, SG, true, false) FAST_MULL_ALWAYS(X, false, SG, true, true) \
    FAST_MULL_ALWAYS(X, true, SG, false, false) FAST_MULL_ALWAYS(X, true, SG, false, true) \
    FAST_MULL_ALWAYS(X, true, SG, true, false) FAST_MULL_ALWAYS(X, true, SG, true, true)
#define FAST_MULTI_FORMS(X) \
    X((a32_direct::ldm_direct<false, false, false>)) X((a32_direct::ldm_direct<false, false, true>)) \
    X((a32_direct::ldm_direct<true, false, false>)) X((a32_direct::ldm_direct<true, false, true>)) \
    X((a32_direct::ldm_direct<true, true, false>)) X((a32_direct::ldm_direct<true, true, true>)) \
    X((a32_direct::stm_direct<false, false>)) X((a32_direct::stm_direct<false, true>)) \
    X((a32_direct::stm_direct<true, false>)) X((a32_direct::stm_direct<true, true>))
#define FAST_A32_FORMS(X) \
    FAST_DP_FORMS(X) FAST_XFER_FORMS(X) FAST_LDR_PC_FORMS(X) FAST_B_CC(X, false) FAST_B_CC(X, true) \
    X((a32_direct::bx_direct<false>)) X((a32_direct::bx_direct<true>)) FAST_MUL_FORMS(X) FAST_MULTI_FORMS(X) \
    FAST_HMUL_FORMS(X) X((a32_direct::clz_direct<false>)) X((a32_direct::clz_direct<true>))
#define FAST_HMUL_FORMS(X) \
    X((a32_direct::hmul_direct<false, false>)) X((a32_direct::hmul_direct<false, true>)) \
    X((a32_direct::hmul_direct<true, false>)) X((a32_direct::hmul_direct<true, true>))
// clang-format on

namespace a32_direct {

// A form's number: its place in FAST_A32_FORMS from 1, the case of the run loop's dispatch
// (0: none). Builders pick numbers, never addresses, so a form exists only inline there.
template <fast_fn F> inline constexpr uint16_t form_number = 0;
constexpr int kFormCounterBase = __COUNTER__;
#define FAST_FORM_NUMBER(f)                                                                                  \
    template <> inline constexpr uint16_t form_number<f> = __COUNTER__ - kFormCounterBase;
FAST_A32_FORMS(FAST_FORM_NUMBER)
#undef FAST_FORM_NUMBER
constexpr uint16_t kFormCount = __COUNTER__ - kFormCounterBase - 1;

template <fast_fn F> consteval uint16_t form_of() {
    static_assert(form_number<F> != 0, "a form that FAST_A32_FORMS does not list");
    return form_number<F>;
}

// The memory latency a form's step leaves in mcycle_latency when its condition passes, by
// number: 1 for the word loads (R15 too), 2 for the byte load, else 0. The forms do not set
// mcycle_latency themselves: whoever runs one does, from here, where its step needs it (the
// arm9e loop keeps it in its window and sets it when the stretch ends).
template <Xfer x> inline constexpr uint16_t xfer_first = form_number<xfer_direct<x, Addr::imm_off, false>>;
inline constexpr uint16_t kLdrPcFirst = form_number<ldr_pc_direct<Addr::imm_off, false, false>>;
static_assert(form_number<xfer_direct<Xfer::ldr_any, Addr::lsl_off, true>> ==
                  xfer_first<Xfer::ldr> + 4 * kAddrs - 1,
              "the word loads' rows follow one another");
static_assert(form_number<xfer_direct<Xfer::ldrb, Addr::lsl_off, true>> ==
                  xfer_first<Xfer::ldrb> + 2 * kAddrs - 1,
              "one row of byte loads");
static_assert(form_number<ldr_pc_direct<Addr::reg_lit, true, true>> == kLdrPcFirst + 4 * (kAddrs + 1) - 1,
              "the loads of R15 follow one another");
constexpr uint32_t form_latency(uint32_t n) {
    constexpr uint32_t row = 2u * kAddrs, pc_forms = 4u * (kAddrs + 1);
    if (n >= xfer_first<Xfer::ldr> && n < xfer_first<Xfer::ldr> + 2 * row) return 1;
    if (n >= xfer_first<Xfer::ldrb> && n < xfer_first<Xfer::ldrb> + row) return 2;
    if (n >= kLdrPcFirst && n < kLdrPcFirst + pc_forms) return 1;
    return 0;
}

} // namespace a32_direct

#endif
