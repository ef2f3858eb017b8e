// The direct forms of the Thumb and Thumb-2 instructions (sim_fast.h): the Thumb-2 loop runs
// them inline, the other loops through one dispatcher (sim_lib_core.cpp); the builders in the
// handler files pick them by number. Each does what its handler does, from the operands its
// builder put in the record, with the value helpers it shares with the handlers.
#ifndef VQARMSIM_SIM_FAST_THUMB_H
#define VQARMSIM_SIM_FAST_THUMB_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "sim_fast_a32.h" // FAST_FORM, and the A32 numbers the Thumb ones follow
#include "sim_thumb.h"

namespace thumb_direct {

// What a misaligned word or halfword load leaves in its register.
constexpr uint32_t kMisalignedFill = 0xCDCDCDCDu;

// The Thumb forms keep the flags in their fields (the A32 forms' are packed: sim_fast.h), and
// read them through their low bytes (operand::flag_byte): of a record's condition (cc), and
// of one fixed at compile time, which reads only its flags.
FAST_FORM bool holds(uint32_t cc) {
    const cpsr_t &f = global.shadow_cpsr;
    using operand::flag;
    // Sums, not ors: they fold into address arithmetic.
    const uint32_t nzcv =
        (flag(f.flag_n) * 8 + flag(f.flag_z) * 4 + flag(f.flag_c) * 2 + flag(f.flag_v)) & 15;
    return (kCondPass.mask[cc & 15] >> nzcv) & 1;
}
template <uint32_t CC> FAST_FORM bool holds() {
    const cpsr_t &f = global.shadow_cpsr;
    using operand::flag;
    return cond_rule(CC, flag(f.flag_n) != 0, flag(f.flag_z) != 0, flag(f.flag_c) != 0, flag(f.flag_v) != 0);
}

// A tested condition (Thumb code tests them only inside IT blocks): the codes of one flag,
// EQ to VC, read that flag alone (set for the even ones); the others go through the table.
struct single_flag_table {
    uint8_t offset[4]; // of the flag of codes 2k and 2k + 1 in the flags
    constexpr single_flag_table()
        : offset{uint8_t(offsetof(cpsr_t, flag_z)), uint8_t(offsetof(cpsr_t, flag_c)),
                 uint8_t(offsetof(cpsr_t, flag_n)), uint8_t(offsetof(cpsr_t, flag_v))} {}
};
inline constexpr single_flag_table kSingleFlag{};
// The forms whose step goes on beside their entry leave by one return, the step skipped or not
// (a misaligned transfer too): where a form is inlined, its next address is then known to be
// its own plus its size, and the loop finds the next entry without working the distance out.
template <bool Always> FAST_FORM bool skip(const fast_op *o) {
    if constexpr (Always) {
        return false;
    } else {
        const uint32_t cc = o->cc;
        if (cc < 8) {
            const auto *f = reinterpret_cast<const char *>(&global.shadow_cpsr);
            return operand::flag(*reinterpret_cast<const uint32_t *>(f + kSingleFlag.offset[cc >> 1])) ==
                   (cc & 1);
        }
        return !holds(cc);
    }
}

// The flags as the forms keep them (operand::flag_byte).
using a32_direct::set_nz_flags, operand::carry_flag, operand::flag_byte;
FAST_FORM uint8_t &flag_c() { return flag_byte(flags().flag_c); }
FAST_FORM uint8_t &flag_v() { return flag_byte(flags().flag_v); }

// A loaded byte, halfword or word as a register value, sign-extended when Sign.
template <typename T, bool Sign> constexpr uint32_t loaded(T v) {
    if constexpr (Sign)
        return uint32_t(int32_t(std::make_signed_t<T>(v)));
    else
        return v;
}

// ---- the forms of both sets ----

// The branches: to imm, with LR the return address when Link; a failed condition adds Fail
// cycles (those of the conditional encodings add one). The 32-bit ones leave R15 as their
// handler does, at the target when taken (their records say writes_pc).
template <uint32_t Size, int32_t Fail, bool Link, bool Always>
FAST_FORM fast_ret b_direct(const fast_op *o, uint32_t pc) {
    if (skip<Always>(o)) {
        if constexpr (Size == 4) global.reg[15].u = pc + 4;
        return {pc + Size, Fail};
    }
    if constexpr (Link) reg(14) = (pc + Size) | 1u;
    if constexpr (Size == 4) global.reg[15].u = o->imm;
    global.trace_pc = o->imm;
    return {o->imm, 3};
}

// The conditional branches (B<cc> of both sizes), one form per condition: the test reads
// only the flags of its condition. A failed one adds a cycle.
template <uint32_t Size, uint32_t CC> FAST_FORM fast_ret bcc_direct(const fast_op *o, uint32_t pc) {
    if (!holds<CC>()) {
        if constexpr (Size == 4) global.reg[15].u = pc + 4;
        return {pc + Size, 1};
    }
    if constexpr (Size == 4) global.reg[15].u = o->imm;
    global.trace_pc = o->imm;
    return {o->imm, 3};
}

// The flagless forms: r0 = imm (a value with R15 built in), r0 = reg(r1) + imm, r0 = reg(r1)
// + reg(r2), MOVT's r0 = imm | the low half of r0, and r0 = reg(r1) - reg(r2). One cycle.
enum class Plain : uint8_t { imm, reg_imm, reg_reg, top, reg_sub };
template <uint32_t Size, Plain p, bool Always>
FAST_FORM fast_ret plain_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        switch (p) {
        case Plain::imm: fast_reg(o->r0) = o->imm; break;
        case Plain::reg_imm: fast_reg(o->r0) = fast_reg(o->r1) + o->imm; break;
        case Plain::reg_reg: fast_reg(o->r0) = fast_reg(o->r1) + fast_reg(o->r2); break;
        case Plain::top: fast_reg(o->r0) = o->imm | (fast_reg(o->r0) & 0xFFFFu); break;
        case Plain::reg_sub: fast_reg(o->r0) = fast_reg(o->r1) - fast_reg(o->r2); break;
        }
        ran = 1;
    }
    return {pc + Size, ran};
}

// IT: the block's conditions as the handler sets them: the mask in imm2 (0: none), the
// block's length in kind and the condition code of each of its slots in imm (four bits a
// slot, from the bottom). The loop moves the IT state on before a step, so the block starts
// with the next one.
FAST_FORM fast_ret it_direct(const fast_op *o, uint32_t pc) {
    if (o->imm2 != 0) {
        const uint32_t n = o->kind;
        num_thumb2_cond = int(n) + 1;
        cur_thumb2_pred_condn = -1;
        for (uint32_t i = 0; i < n; ++i) thumb2_cond[i] = cond_func[(o->imm >> (4 * i)) & 15];
    }
    return {pc + 2, 0};
}

// ---- 16-bit instructions ----

// The add/subtract family: the second operand an immediate or a register; the carry in 0, C
// or NOT C.
enum class Second { imm, reg };
enum class CarryIn { zero, c, not_c };

// a + b or a - b with the carry in, and the flags.
template <bool add, CarryIn carry> FAST_FORM uint32_t add_sub_value(uint32_t a, uint32_t b) {
    using a32_direct::add_nzcv, a32_direct::sub_nzcv;
    constexpr bool in = carry != CarryIn::zero;
    uint32_t cin = 0;
    if constexpr (carry == CarryIn::c) cin = carry_flag();
    if constexpr (carry == CarryIn::not_c) cin = 1 - carry_flag();
    return add ? add_nzcv<in>(a, b, cin) : sub_nzcv<in>(a, b, cin);
}

// 0 - m: C when m is 0, V when it is the most negative value.
FAST_FORM uint32_t neg_value(uint32_t m) { return a32_direct::sub_nzcv<false>(0, m, 0); }

// The logical operations of Rd (d) and Rm (m); N and Z of the result.
enum class Logic : uint8_t { and_, eor, orr, bic, mvn };
template <Logic l> FAST_FORM uint32_t logic_result(uint32_t d, uint32_t m) {
    switch (l) {
    case Logic::and_: return d & m;
    case Logic::eor: return d ^ m;
    case Logic::orr: return d | m;
    case Logic::bic: return d & ~m;
    case Logic::mvn: return ~m;
    }
    return 0;
}
template <Logic l> FAST_FORM uint32_t logic_value(uint32_t d, uint32_t m) {
    const uint32_t r = logic_result<l>(d, m);
    set_nz_flags(r);
    return r;
}

// The shifts by an immediate amount (0: 32 for LSR and ASR): C takes the carry out, but
// LSL #0 leaves it.
enum class ImmShift : uint8_t { lsl, lsr, asr };
template <ImmShift k> FAST_FORM uint32_t shift_imm_value(uint32_t v, uint32_t n) {
    const operand::shifted s = k == ImmShift::lsl   ? operand::lsl_imm(v, n)
                               : k == ImmShift::lsr ? operand::lsr_imm(v, n)
                                                    : operand::asr_imm(v, n);
    if (k != ImmShift::lsl || n != 0) flag_c() = s.carry & 1;
    set_nz_flags(s.value);
    return s.value;
}

// Every 16-bit instruction is 2 bytes long.
constexpr uint32_t kStep16 = 2;

// The shifts by the bottom byte of a register, through the handlers' shifter routines:
// r0 = reg(r1) shifted by reg(r2); with S, N, Z and C (the carry out). One cycle.
enum class RegShift : uint8_t { lsl, lsr, asr, ror };
template <uint32_t Size, RegShift k, bool S, bool Always>
FAST_FORM fast_ret shift_reg_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        const uint32_t v = fast_reg(o->r1), n = fast_reg(o->r2);
        switch (k) {
        case RegShift::lsl: do_left_shift(v, n); break;
        case RegShift::lsr: do_logical_right_shift(v, n); break;
        case RegShift::asr: do_arith_right_shift(v, n); break;
        case RegShift::ror:
            // A rotation by a multiple of 256 leaves value and carry.
            if ((n & 0xFF) == 0)
                shifter_out(v, carry_flag());
            else
                do_rotate_right(v, n);
            break;
        }
        const uint32_t r = global.shifter.out.u;
        if constexpr (S) {
            flag_c() = global.shifter.carry & 1;
            set_nz_flags(r);
        }
        fast_reg(o->r0) = r;
        ran = 1;
    }
    return {pc + Size, ran};
}

// PUSH and POP: R0-R7 of the list in imm, bit 8 LR (PUSH) or PC (POP), the words in amt.
// The block goes through the windows in one piece or not at all.
template <bool Always> FAST_FORM fast_ret push_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        const uint32_t n = o->amt, at = fast_reg(13) - 4 * n;
        uint8_t *p = fast_write_at(at, 4 * n);
        if (!p) return {at, kMissWrite};
        for (uint32_t bits = o->imm & 0xFF; bits; bits &= bits - 1, p += 4)
            fast_store<uint32_t>(p, fast_reg(uint8_t(__builtin_ctz(bits))));
        if (o->imm & 0x100) fast_store<uint32_t>(p, fast_reg(14));
        fast_reg(13) = at;
        ran = int32_t(n) + 1;
    }
    return {pc + kStep16, ran};
}
// POP of PC branches to the loaded word; with Interwork, one that names ARM state is the
// handler's (the state changes).
template <bool Pc, bool Interwork, bool Always> FAST_FORM fast_ret pop_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        const uint32_t n = o->amt, sp = fast_reg(13);
        const uint8_t *p = fast_read_at(sp, 4 * n);
        if (!p) return {sp, kMissRead};
        uint32_t target = 0;
        if constexpr (Pc) {
            target = fast_load<uint32_t>(p + 4 * (n - 1));
            if (Interwork && (target & 1) == 0) return {pc, kDecline};
        }
        for (uint32_t bits = o->imm & 0xFF; bits; bits &= bits - 1, p += 4)
            fast_reg(uint8_t(__builtin_ctz(bits))) = fast_load<uint32_t>(p);
        fast_reg(13) = sp + 4 * n;
        if constexpr (Pc) {
            target &= ~1u;
            global.trace_pc = target;
            return {target, int32_t(n) + 4};
        }
        ran = int32_t(n) + 2;
    }
    return {pc + kStep16, ran};
}

// The add/subtract family: reg(r1) with imm or reg(r2), into r0 when dest.
template <bool add, CarryIn carry, Second second, bool dest, bool Always>
FAST_FORM fast_ret add_sub_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        const uint32_t b = second == Second::imm ? o->imm : fast_reg(o->r2);
        const uint32_t r = add_sub_value<add, carry>(fast_reg(o->r1), b);
        if constexpr (dest) fast_reg(o->r0) = r;
        ran = 1;
    }
    return {pc + kStep16, ran};
}

// NEG, the logical operations (Rd in r0, Rm in r1), TST, and the flag-setting moves: of
// imm (MOV1), of a register clearing C and V (MOV2), of a register as LSL #0.
enum class Unary : uint8_t { neg, tst, mov_imm, mov_clear_cv, mov_nz };
template <Logic l, bool Always> FAST_FORM fast_ret logic_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        fast_reg(o->r0) = logic_value<l>(fast_reg(o->r0), fast_reg(o->r1));
        ran = 1;
    }
    return {pc + kStep16, ran};
}
template <Unary u, bool Always> FAST_FORM fast_ret unary_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        switch (u) {
        case Unary::neg: fast_reg(o->r0) = neg_value(fast_reg(o->r1)); break;
        case Unary::tst: set_nz_flags(fast_reg(o->r0) & fast_reg(o->r1)); break;
        case Unary::mov_imm:
            fast_reg(o->r0) = o->imm;
            set_nz_flags(o->imm);
            break;
        case Unary::mov_clear_cv: {
            const uint32_t v = fast_reg(o->r1);
            fast_reg(o->r0) = v;
            set_nz_flags(v);
            flag_c() = 0;
            flag_v() = 0;
            break;
        }
        case Unary::mov_nz: {
            const uint32_t v = fast_reg(o->r1);
            fast_reg(o->r0) = v;
            set_nz_flags(v);
            break;
        }
        }
        ran = 1;
    }
    return {pc + kStep16, ran};
}

// The shifts by an immediate: reg(r1) by amt into r0 (LSL #0 is mov_nz).
template <ImmShift k, bool Always> FAST_FORM fast_ret shift_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        fast_reg(o->r0) = shift_imm_value<k>(fast_reg(o->r1), o->amt);
        ran = 1;
    }
    return {pc + kStep16, ran};
}

// Inside an IT block a 16-bit instruction leaves the flags as they were (the loop puts back
// what its handler sets): the logical operations and the shifts by an immediate there, as
// logic_direct and shift_direct without the flags.
template <Logic l, bool Always> FAST_FORM fast_ret quiet_logic_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        fast_reg(o->r0) = logic_result<l>(fast_reg(o->r0), fast_reg(o->r1));
        ran = 1;
    }
    return {pc + kStep16, ran};
}
template <ImmShift k, bool Always> FAST_FORM fast_ret quiet_shift_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        const uint32_t v = fast_reg(o->r1), n = o->amt;
        fast_reg(o->r0) = k == ImmShift::lsl   ? operand::lsl_imm(v, n).value
                          : k == ImmShift::lsr ? operand::lsr_imm(v, n).value
                                               : operand::asr_imm(v, n).value;
        ran = 1;
    }
    return {pc + kStep16, ran};
}

// Single loads and stores: Rt in r0; the address reg(r1) + imm, reg(r1) + reg(r2) or imm (a
// literal). A misaligned word or halfword loads the fill and stores nothing, touching no
// memory; the rest goes through the windows or declines.
enum class Addr16 : uint8_t { imm, reg, lit };
template <typename T, bool load, bool sign, Addr16 a, bool Always>
FAST_FORM fast_ret xfer16_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        const uint32_t at =
            a == Addr16::lit ? o->imm : fast_reg(o->r1) + (a == Addr16::imm ? o->imm : fast_reg(o->r2));
        if ((at & (sizeof(T) - 1)) != 0) {
            if (load) fast_reg(o->r0) = kMisalignedFill;
        } else if constexpr (load) {
            const uint8_t *p = fast_read_at<T>(at);
            if (!p) return {at, kMissRead};
            fast_reg(o->r0) = loaded<T, sign>(fast_load<T>(p));
        } else {
            uint8_t *p = fast_write_at<T>(at);
            if (!p) return {at, kMissWrite};
            fast_store<T>(p, T(fast_reg(o->r0)));
        }
        ran = a32_direct::op_cycles(o);
    }
    return {pc + kStep16, ran};
}

// MULS: r0 = reg(r0) * reg(r1), N and Z; the timing action's cycles in imm, plus with Early
// one per significant byte of Rm (r1), which it reads before the product is written.
template <bool Early, bool Always> FAST_FORM fast_ret muls16_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        const uint32_t m = fast_reg(o->r1);
        const int32_t cyc = int32_t(o->imm + (Early ? mult_early_bytes(m) : 0));
        const uint32_t r = fast_reg(o->r0) * m;
        fast_reg(o->r0) = r;
        set_nz_flags(r);
        ran = cyc;
    }
    return {pc + kStep16, ran};
}

// The extends (no cycles of their own): r0 = the low half or byte of reg(r1).
enum class Ext : uint8_t { sxth, sxtb, uxth, uxtb };
template <Ext x, bool Always> FAST_FORM fast_ret ext_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        const uint32_t v = fast_reg(o->r1);
        switch (x) {
        case Ext::sxth: fast_reg(o->r0) = uint32_t(int32_t(int16_t(v & 0xFFFF))); break;
        case Ext::sxtb: fast_reg(o->r0) = uint32_t(int32_t(int8_t(v & 0xFF))); break;
        case Ext::uxth: fast_reg(o->r0) = v & 0xFFFF; break;
        case Ext::uxtb: fast_reg(o->r0) = v & 0xFF; break;
        }
        ran = 0;
    }
    return {pc + kStep16, ran};
}

// The second half of BL: to LR + imm, LR the return address.
template <bool Always> FAST_FORM fast_ret bl_low_direct(const fast_op *o, uint32_t pc) {
    if (skip<Always>(o)) return {pc + kStep16, 0};
    const uint32_t target = reg(14) + o->imm;
    reg(14) = (pc + 2) | 1u;
    global.trace_pc = target;
    return {target, 2};
}
// BX and BLX to reg(r0) in Thumb state; to ARM state it declines (the change of state is
// the handler's).
template <bool link, bool Always> FAST_FORM fast_ret bx_direct(const fast_op *o, uint32_t pc) {
    const uint32_t v = fast_reg(o->r0);
    if (skip<Always>(o)) return {pc + kStep16, 0};
    if ((v & 1) == 0) return {pc, kDecline};
    if constexpr (link) reg(14) = (pc + 2) | 1u;
    global.trace_pc = v & ~1u;
    return {v & ~1u, link ? 0 : 3};
}
// CBZ (r1 0) and CBNZ (r1 1) of reg(r0) to imm; taken, R15 holds the target.
template <bool Always> FAST_FORM fast_ret czb_direct(const fast_op *o, uint32_t pc) {
    global.reg[15].u = pc + 4;
    if (skip<Always>(o)) return {pc + kStep16, 0};
    if ((fast_reg(o->r0) == 0) != (o->r1 == 0)) return {pc + kStep16, 0};
    global.reg[15].u = o->imm; // as the handler leaves it (the record says writes_pc)
    global.trace_pc = o->imm;
    return {o->imm, 3};
}

// ---- 32-bit instructions ----

// LDM and STM: Rn in r1, the registers in imm (R0-R12, LR in bit 14), the words in amt (PC's
// too); kind: bit 0 write-back, bit 1 down (the block ends at Rn; else it starts there). The
// timing action's cycles in cyc. The block goes through the windows in one piece or not at
// all. LDM writes Rn back before it loads (a loaded Rn keeps the loaded value); a loaded PC
// that names ARM state is the handler's (the state changes).
FAST_FORM uint32_t multi32_start(const fast_op *o, uint32_t rn) {
    return (o->kind & 2) ? rn - 4u * o->amt : rn;
}
FAST_FORM uint32_t multi32_end(const fast_op *o, uint32_t rn) {
    return (o->kind & 2) ? rn - 4u * o->amt : rn + 4u * o->amt;
}
template <bool Pc, bool Always> FAST_FORM fast_ret ldm32_direct(const fast_op *o, uint32_t pc) {
    if (skip<Always>(o)) {
        if constexpr (Pc) global.reg[15].u = pc + 4; // what the step leaves (writes_pc)
        return {pc + 4, 0};
    }
    const uint32_t rn = fast_reg(o->r1), at = multi32_start(o, rn) & ~3u;
    const uint8_t *p = fast_read_at(at, 4u * o->amt);
    if (!p) return {at, kMissRead};
    uint32_t target = 0;
    if constexpr (Pc) {
        target = fast_load<uint32_t>(p + 4u * (o->amt - 1u));
        if ((target & 1) == 0) return {pc, kDecline};
    }
    if (o->kind & 1) fast_reg(o->r1) = multi32_end(o, rn);
    for (uint32_t bits = o->imm & 0x7FFF; bits; bits &= bits - 1, p += 4)
        fast_reg(uint8_t(__builtin_ctz(bits))) = fast_load<uint32_t>(p);
    if constexpr (Pc) {
        target &= ~1u;
        global.reg[15].u = target;
        global.trace_pc = target;
        return {target, a32_direct::op_cycles(o)};
    }
    return {pc + 4, a32_direct::op_cycles(o)};
}
// STM stores Rn as it stood before the write-back.
template <bool Always> FAST_FORM fast_ret stm32_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        const uint32_t rn = fast_reg(o->r1), at = multi32_start(o, rn) & ~3u;
        uint8_t *p = fast_write_at(at, 4u * o->amt);
        if (!p) return {at, kMissWrite};
        for (uint32_t bits = o->imm & 0x7FFF; bits; bits &= bits - 1, p += 4)
            fast_store<uint32_t>(p, fast_reg(uint8_t(__builtin_ctz(bits))));
        if (o->kind & 1) fast_reg(o->r1) = multi32_end(o, rn);
        ran = a32_direct::op_cycles(o);
    }
    return {pc + 4, ran};
}

// Arithmetic with the flags written only when S is set: the handlers' from the exact sums, the
// forms' from the host's adder (In: a carry or borrow in).
FAST_FORM uint32_t add_s(uint32_t a, uint32_t b, uint32_t cin, uint32_t s) {
    if (s) return add_with_flags(a, b, cin);
    return a + b + cin;
}
FAST_FORM uint32_t sub_s(uint32_t a, uint32_t b, uint32_t bin, uint32_t s) {
    if (s) return sub_with_flags(a, b, bin);
    return a - b - bin;
}
template <bool In> FAST_FORM uint32_t add_if(uint32_t a, uint32_t b, uint32_t cin, uint32_t s) {
    if (s) return a32_direct::add_nzcv<In>(a, b, cin);
    return a + b + cin;
}
template <bool In> FAST_FORM uint32_t sub_if(uint32_t a, uint32_t b, uint32_t bin, uint32_t s) {
    if (s) return a32_direct::sub_nzcv<In>(a, b, bin);
    return a - b - bin;
}
// Logical result: N and Z; C from the shifter (carry) only for register operands.
FAST_FORM void logic_flags_of(uint32_t r, uint32_t s, bool carry_from_shifter, uint32_t carry) {
    if (!s) return;
    set_nz_flags(r);
    if (carry_from_shifter) flag_c() = carry & 1;
}

// Every 32-bit instruction is 4 bytes long.
constexpr uint32_t kStep32 = 4;

// Data processing: the first operand reg(r1) (none for MOV and MVN, the ORR and ORN of R15),
// the second imm or reg(r2) shifted by amt; the result into r0 unless Dest is false (the
// compares). S: the flags, as the handlers write them.
enum class Dp : uint8_t { add, adc, sub, sbc, rsb, and_, bic, eor, orr, orn, mov, mvn };
enum class Op2 : uint8_t { imm, lsl, lsr, asr, ror, rrx };

// The operations whose Rd 15 may mean no result (the compares).
constexpr bool may_compare(Dp op) {
    return op == Dp::add || op == Dp::sub || op == Dp::and_ || op == Dp::eor;
}

template <Op2 k> FAST_FORM operand::shifted second_of(const fast_op *o) {
    if constexpr (k == Op2::imm) return {o->imm, 0};
    const uint32_t v = fast_reg(o->r2);
    switch (k) {
    case Op2::lsl: return operand::lsl_imm(v, o->amt);
    case Op2::lsr: return operand::lsr_imm(v, o->amt);
    case Op2::asr: return operand::asr_imm(v, o->amt);
    case Op2::ror: {
        // ROR #0 is RRX: the amount is not 0.
        const uint32_t a = o->amt;
        if (a == 0) __builtin_unreachable();
        return {rotate_right(v, a), v >> (a - 1)};
    }
    default: return {(v >> 1) | (carry_flag() << 31), v};
    }
}

template <Dp op, Op2 k, bool S, bool Dest, bool Always>
FAST_FORM fast_ret dp_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        const operand::shifted b = second_of<k>(o);
        const uint32_t a = (op == Dp::mov || op == Dp::mvn) ? 0u : fast_reg(o->r1);
        uint32_t r = 0;
        switch (op) {
        case Dp::add: r = add_if<false>(a, b.value, 0, S); break;
        case Dp::adc: r = add_if<true>(a, b.value, carry_flag(), S); break;
        case Dp::sub: r = sub_if<false>(a, b.value, 0, S); break;
        case Dp::sbc: r = sub_if<true>(a, b.value, 1 - carry_flag(), S); break;
        case Dp::rsb: r = sub_if<false>(b.value, a, 0, S); break;
        case Dp::and_: r = a & b.value; break;
        case Dp::bic: r = a & ~b.value; break;
        case Dp::eor: r = a ^ b.value; break;
        case Dp::orr: r = a | b.value; break;
        case Dp::orn: r = a | ~b.value; break;
        case Dp::mov: r = b.value; break;
        case Dp::mvn: r = ~b.value; break;
        }
        if constexpr (op >= Dp::and_) logic_flags_of(r, S, k != Op2::imm, b.carry & 1);
        if constexpr (Dest) fast_reg(o->r0) = r;
        // ORN with an immediate adds no cycles.
        ran = (k == Op2::imm && (op == Dp::orn || op == Dp::mvn)) ? 0 : 1;
    }
    return {pc + kStep32, ran};
}

// MUL and MLA (r0 = reg(r1) * reg(r2) [+ reg(r3)], 3 cycles) and MLS (r0 = reg(r3) - the
// product, 1 cycle).
enum class Mul : uint8_t { mul, mla, mls };
template <Mul m, bool Always> FAST_FORM fast_ret mul_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        const uint32_t p = fast_reg(o->r1) * fast_reg(o->r2);
        switch (m) {
        case Mul::mul: fast_reg(o->r0) = p; break;
        case Mul::mla: fast_reg(o->r0) = p + fast_reg(o->r3); break;
        case Mul::mls: fast_reg(o->r0) = fast_reg(o->r3) - p; break;
        }
        ran = m == Mul::mls ? 1 : 3;
    }
    return {pc + kStep32, ran};
}

// UMULL, SMULL, UMLAL and SMLAL: RdLo (r2) and RdHi (r3) = reg(r0) * reg(r1), plus RdHi:RdLo
// for the accumulating ones. They add no cycles of their own.
enum class Mull : uint8_t { smull, umull, smlal, umlal };
template <Mull m, bool Always> FAST_FORM fast_ret mull_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        const uint32_t a = fast_reg(o->r0), b = fast_reg(o->r1);
        constexpr bool sign = m == Mull::smull || m == Mull::smlal;
        uint64_t p = sign ? uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b))) : uint64_t(a) * b;
        if constexpr (m == Mull::smlal || m == Mull::umlal)
            p += (uint64_t(fast_reg(o->r3)) << 32) | fast_reg(o->r2);
        fast_reg(o->r2) = uint32_t(p);
        fast_reg(o->r3) = uint32_t(p >> 32);
        ran = 0;
    }
    return {pc + kStep32, ran};
}

// The halfword multiplies, as the A32 forms (a32_direct::hmul_direct) under a Thumb condition.
template <bool acc, bool Always> FAST_FORM fast_ret hmul_direct(const fast_op *o, uint32_t pc) {
    if (skip<Always>(o)) return {pc + kStep32, 0};
    return a32_direct::hmul_body<acc>(o, pc);
}

// Single loads and stores: Rt in r0, Rn in r1; the address reg(r1) + imm (off), the same
// written back (pre), Rn written back with Rn + imm (post), reg(r1) + (reg(r2) << amt) (idx)
// or imm (lit, loads only). Any alignment loads through the windows; a misaligned halfword
// or word store declines (the handler stores it by bytes). Rn is written back once the
// access is known to go through, before Rt is read or written, as the handlers do.
enum class Addr32 : uint8_t { off, pre, post, idx, lit };
template <typename T, bool load, bool sign, Addr32 a, bool Always>
FAST_FORM fast_ret xfer32_direct(const fast_op *o, uint32_t pc) {
    int32_t ran = 0;
    if (!skip<Always>(o)) {
        uint32_t at, base = 0;
        switch (a) {
        case Addr32::lit: at = o->imm; break;
        case Addr32::idx: at = fast_reg(o->r1) + (fast_reg(o->r2) << o->amt); break;
        case Addr32::post: at = fast_reg(o->r1), base = at + o->imm; break;
        default: at = base = fast_reg(o->r1) + o->imm; break;
        }
        uint8_t *p;
        if constexpr (load) {
            p = fast_read_at<T>(at);
        } else {
            if ((at & (sizeof(T) - 1)) != 0) return {pc, kDecline};
            p = fast_write_at<T>(at);
        }
        if (!p) return {at, load ? kMissRead : kMissWrite};
        if constexpr (a == Addr32::pre || a == Addr32::post) fast_reg(o->r1) = base;
        if constexpr (load) {
            fast_reg(o->r0) = loaded<T, sign>(fast_load<T>(p));
        } else {
            fast_store<T>(p, T(fast_reg(o->r0)));
        }
        ran = 1;
    }
    return {pc + kStep32, ran};
}

} // namespace thumb_direct

// Every Thumb direct form, as X((form)): the run loops' dispatch and the number a record
// keeps. FAST_T_PAIR lists a form with its condition tested and always holding.
// clang-format off
#define FAST_T_PAIR(X, F, ...)                                                                               \
    X((thumb_direct::F<__VA_ARGS__, false>)) X((thumb_direct::F<__VA_ARGS__, true>))
#define FAST_T16_ADD_SUB(X)                                                                                  \
    FAST_T_PAIR(X, add_sub_direct, true, thumb_direct::CarryIn::zero, thumb_direct::Second::imm, true)       \
    FAST_T_PAIR(X, add_sub_direct, false, thumb_direct::CarryIn::zero, thumb_direct::Second::imm, true)      \
    FAST_T_PAIR(X, add_sub_direct, true, thumb_direct::CarryIn::zero, thumb_direct::Second::reg, true)       \
    FAST_T_PAIR(X, add_sub_direct, false, thumb_direct::CarryIn::zero, thumb_direct::Second::reg, true)      \
    FAST_T_PAIR(X, add_sub_direct, true, thumb_direct::CarryIn::c, thumb_direct::Second::reg, true)          \
    FAST_T_PAIR(X, add_sub_direct, false, thumb_direct::CarryIn::not_c, thumb_direct::Second::reg, true)     \
    FAST_T_PAIR(X, add_sub_direct, false, thumb_direct::CarryIn::zero, thumb_direct::Second::imm, false)     \
    FAST_T_PAIR(X, add_sub_direct, true, thumb_direct::CarryIn::zero, thumb_direct::Second::reg, false)      \
    FAST_T_PAIR(X, add_sub_direct, false, thumb_direct::CarryIn::zero, thumb_direct::Second::reg, false)
#define FAST_T16_LOGIC(X)                                                                                    \
    FAST_T_PAIR(X, logic_direct, thumb_direct::Logic::and_)                                                  \
    FAST_T_PAIR(X, logic_direct, thumb_direct::Logic::eor)                                                   \
    FAST_T_PAIR(X, logic_direct, thumb_direct::Logic::orr)                                                   \
    FAST_T_PAIR(X, logic_direct, thumb_direct::Logic::bic)                                                   \
    FAST_T_PAIR(X, logic_direct, thumb_direct::Logic::mvn)                                                   \
    FAST_T_PAIR(X, unary_direct, thumb_direct::Unary::neg)                                                   \
    FAST_T_PAIR(X, unary_direct, thumb_direct::Unary::tst)                                                   \
    FAST_T_PAIR(X, unary_direct, thumb_direct::Unary::mov_imm)                                               \
    FAST_T_PAIR(X, unary_direct, thumb_direct::Unary::mov_clear_cv)                                          \
    FAST_T_PAIR(X, unary_direct, thumb_direct::Unary::mov_nz)                                                \
    FAST_T_PAIR(X, shift_direct, thumb_direct::ImmShift::lsl)                                                \
    FAST_T_PAIR(X, shift_direct, thumb_direct::ImmShift::lsr)                                                \
    FAST_T_PAIR(X, shift_direct, thumb_direct::ImmShift::asr)                                                \
    FAST_T_PAIR(X, quiet_logic_direct, thumb_direct::Logic::and_)                                            \
    FAST_T_PAIR(X, quiet_logic_direct, thumb_direct::Logic::eor)                                             \
    FAST_T_PAIR(X, quiet_logic_direct, thumb_direct::Logic::orr)                                             \
    FAST_T_PAIR(X, quiet_logic_direct, thumb_direct::Logic::bic)                                             \
    FAST_T_PAIR(X, quiet_logic_direct, thumb_direct::Logic::mvn)                                             \
    FAST_T_PAIR(X, quiet_shift_direct, thumb_direct::ImmShift::lsl)                                          \
    FAST_T_PAIR(X, quiet_shift_direct, thumb_direct::ImmShift::lsr)                                          \
    FAST_T_PAIR(X, quiet_shift_direct, thumb_direct::ImmShift::asr)                                          \
    FAST_T_PAIR(X, plain_direct, 2, thumb_direct::Plain::reg_sub) FAST_T_SHIFT_REG(X, 2, false)
#define FAST_T16_XFER_TYPES(X, A, LOAD)                                                                      \
    FAST_T_PAIR(X, xfer16_direct, uint32_t, LOAD, false, thumb_direct::Addr16::A)                            \
    FAST_T_PAIR(X, xfer16_direct, uint8_t, LOAD, false, thumb_direct::Addr16::A)                             \
    FAST_T_PAIR(X, xfer16_direct, uint16_t, LOAD, false, thumb_direct::Addr16::A)
#define FAST_T16_XFER(X)                                                                                     \
    FAST_T16_XFER_TYPES(X, imm, true)                                                                        \
    FAST_T16_XFER_TYPES(X, reg, true) FAST_T16_XFER_TYPES(X, imm, false) FAST_T16_XFER_TYPES(X, reg, false)  \
        FAST_T_PAIR(X, xfer16_direct, uint8_t, true, true, thumb_direct::Addr16::reg)                        \
            FAST_T_PAIR(X, xfer16_direct, uint16_t, true, true, thumb_direct::Addr16::reg)                   \
                FAST_T_PAIR(X, xfer16_direct, uint32_t, true, false, thumb_direct::Addr16::lit)
#define FAST_T16_OTHER(X)                                                                                    \
    FAST_T_PAIR(X, plain_direct, 2, thumb_direct::Plain::imm)                                                \
    FAST_T_PAIR(X, plain_direct, 2, thumb_direct::Plain::reg_imm)                                            \
        FAST_T_PAIR(X, plain_direct, 2, thumb_direct::Plain::reg_reg) FAST_T_PAIR(                           \
            X, ext_direct, thumb_direct::Ext::sxth) FAST_T_PAIR(X, ext_direct, thumb_direct::Ext::sxtb)      \
            FAST_T_PAIR(X, ext_direct, thumb_direct::Ext::uxth)                                              \
                FAST_T_PAIR(X, ext_direct, thumb_direct::Ext::uxtb) FAST_T_PAIR(X, b_direct, 2, 1, false)    \
                    FAST_T_PAIR(X, b_direct, 2, 0, false) X((thumb_direct::bl_low_direct<false>))            \
                        X((thumb_direct::bl_low_direct<true>)) FAST_T_PAIR(X, bx_direct, true)               \
                            FAST_T_PAIR(X, bx_direct, false) X((thumb_direct::czb_direct<false>))            \
                                X((thumb_direct::czb_direct<true>)) X((thumb_direct::it_direct))    \
                                    FAST_T_SHIFT_REG(X, 2, true) X((thumb_direct::push_direct<false>)) X((thumb_direct::push_direct<true>))           \
                                        FAST_T_PAIR(X, pop_direct, false, false)                       \
                                            FAST_T_PAIR(X, pop_direct, true, false)                    \
                                                FAST_T_PAIR(X, pop_direct, true, true)                 \
                                                    FAST_T_PAIR(X, muls16_direct, false)               \
                                                        FAST_T_PAIR(X, muls16_direct, true)
#define FAST_T_SHIFT_REG(X, SIZE, S)                                                                         \
    FAST_T_PAIR(X, shift_reg_direct, SIZE, thumb_direct::RegShift::lsl, S)                                   \
    FAST_T_PAIR(X, shift_reg_direct, SIZE, thumb_direct::RegShift::lsr, S)                                   \
    FAST_T_PAIR(X, shift_reg_direct, SIZE, thumb_direct::RegShift::asr, S)                                   \
    FAST_T_PAIR(X, shift_reg_direct, SIZE, thumb_direct::RegShift::ror, S)
// Data processing: every operation by its second operand and S, with a result; the compares
// (Dest false) only of the operations that have them.
#define FAST_T32_DP_S(X, OP, S, D)                                                                           \
    FAST_T_PAIR(X, dp_direct, thumb_direct::Dp::OP, thumb_direct::Op2::imm, S, D)                            \
    FAST_T_PAIR(X, dp_direct, thumb_direct::Dp::OP, thumb_direct::Op2::lsl, S, D)                            \
    FAST_T_PAIR(X, dp_direct, thumb_direct::Dp::OP, thumb_direct::Op2::lsr, S, D)                            \
    FAST_T_PAIR(X, dp_direct, thumb_direct::Dp::OP, thumb_direct::Op2::asr, S, D)                            \
    FAST_T_PAIR(X, dp_direct, thumb_direct::Dp::OP, thumb_direct::Op2::ror, S, D)                            \
    FAST_T_PAIR(X, dp_direct, thumb_direct::Dp::OP, thumb_direct::Op2::rrx, S, D)
#define FAST_T32_DP_OP(X, OP, D) FAST_T32_DP_S(X, OP, false, D) FAST_T32_DP_S(X, OP, true, D)
#define FAST_T32_DP(X)                                                                                       \
    FAST_T32_DP_OP(X, add, true)                                                                             \
    FAST_T32_DP_OP(X, adc, true) FAST_T32_DP_OP(X, sub, true) FAST_T32_DP_OP(X, sbc, true)                   \
        FAST_T32_DP_OP(X, rsb, true) FAST_T32_DP_OP(X, and_, true) FAST_T32_DP_OP(X, bic, true)              \
            FAST_T32_DP_OP(X, eor, true) FAST_T32_DP_OP(X, orr, true) FAST_T32_DP_OP(X, orn, true)           \
                FAST_T32_DP_OP(X, mov, true) FAST_T32_DP_OP(X, mvn, true) FAST_T32_DP_OP(X, add, false)      \
                    FAST_T32_DP_OP(X, sub, false) FAST_T32_DP_OP(X, and_, false)                             \
                        FAST_T32_DP_OP(X, eor, false)
#define FAST_T32_XFER_TYPES(X, A, LOAD)                                                                      \
    FAST_T_PAIR(X, xfer32_direct, uint8_t, LOAD, false, thumb_direct::Addr32::A)                             \
    FAST_T_PAIR(X, xfer32_direct, uint16_t, LOAD, false, thumb_direct::Addr32::A)                            \
    FAST_T_PAIR(X, xfer32_direct, uint32_t, LOAD, false, thumb_direct::Addr32::A)
#define FAST_T32_LOADS(X, A)                                                                                 \
    FAST_T32_XFER_TYPES(X, A, true)                                                                          \
    FAST_T_PAIR(X, xfer32_direct, uint8_t, true, true, thumb_direct::Addr32::A)                              \
        FAST_T_PAIR(X, xfer32_direct, uint16_t, true, true, thumb_direct::Addr32::A)
#define FAST_T32_XFER(X)                                                                                     \
    FAST_T32_LOADS(X, off)                                                                                   \
    FAST_T32_LOADS(X, pre) FAST_T32_LOADS(X, post) FAST_T32_LOADS(X, idx) FAST_T32_LOADS(X, lit)             \
        FAST_T32_XFER_TYPES(X, off, false) FAST_T32_XFER_TYPES(X, pre, false)                                \
            FAST_T32_XFER_TYPES(X, post, false) FAST_T32_XFER_TYPES(X, idx, false)
#define FAST_T32_OTHER(X)                                                                                    \
    FAST_T_PAIR(X, plain_direct, 4, thumb_direct::Plain::imm)                                                \
    FAST_T_PAIR(X, plain_direct, 4, thumb_direct::Plain::reg_imm)                                            \
        FAST_T_PAIR(X, plain_direct, 4, thumb_direct::Plain::top)                                            \
            FAST_T_PAIR(X, mul_direct, thumb_direct::Mul::mul)                                               \
                FAST_T_PAIR(X, mul_direct, thumb_direct::Mul::mla)                                           \
                    FAST_T_PAIR(X, mul_direct, thumb_direct::Mul::mls) FAST_T_PAIR(X, b_direct, 4, 1, false) \
                        FAST_T_PAIR(X, mull_direct, thumb_direct::Mull::smull)                               \
                            FAST_T_PAIR(X, mull_direct, thumb_direct::Mull::umull)                           \
                                FAST_T_PAIR(X, mull_direct, thumb_direct::Mull::smlal)                       \
                                    FAST_T_PAIR(X, mull_direct, thumb_direct::Mull::umlal)                   \
                                        FAST_T_PAIR(X, hmul_direct, false) FAST_T_PAIR(X, hmul_direct, true) \
                        FAST_T_PAIR(X, b_direct, 4, 0, false) FAST_T_PAIR(X, b_direct, 4, 0, true)   \
                            FAST_T_SHIFT_REG(X, 4, false) FAST_T_SHIFT_REG(X, 4, true)                \
                                FAST_T_PAIR(X, ldm32_direct, false) FAST_T_PAIR(X, ldm32_direct, true)    \
                                    X((thumb_direct::stm32_direct<false>)) X((thumb_direct::stm32_direct<true>))
#define FAST_T_BCC(X, SIZE)                                                                                  \
    X((thumb_direct::bcc_direct<SIZE, 0>)) X((thumb_direct::bcc_direct<SIZE, 1>))                            \
    X((thumb_direct::bcc_direct<SIZE, 2>)) X((thumb_direct::bcc_direct<SIZE, 3>))                            \
    X((thumb_direct::bcc_direct<SIZE, 4>)) X((thumb_direct::bcc_direct<SIZE, 5>))                            \
    X((thumb_direct::bcc_direct<SIZE, 6>)) X((thumb_direct::bcc_direct<SIZE, 7>))                            \
    X((thumb_direct::bcc_direct<SIZE, 8>)) X((thumb_direct::bcc_direct<SIZE, 9>))                            \
    X((thumb_direct::bcc_direct<SIZE, 10>)) X((thumb_direct::bcc_direct<SIZE, 11>))                          \
    X((thumb_direct::bcc_direct<SIZE, 12>)) X((thumb_direct::bcc_direct<SIZE, 13>))
#define FAST_THUMB_FORMS(X)                                                                                  \
    FAST_T16_ADD_SUB(X)                                                                                      \
    FAST_T16_LOGIC(X) FAST_T16_XFER(X) FAST_T16_OTHER(X) FAST_T32_DP(X) FAST_T32_XFER(X) FAST_T32_OTHER(X)   \
        FAST_T_BCC(X, 2) FAST_T_BCC(X, 4)
// clang-format on

namespace thumb_direct {

// A form's number: the A32 numbers' count plus its place in FAST_THUMB_FORMS from 1 (the
// case of the loops' dispatch). Builders pick numbers, never addresses, so a form exists
// only inline there.
template <fast_fn F> inline constexpr uint16_t form_number = 0;
constexpr int kFormCounterBase = __COUNTER__;
#define FAST_THUMB_FORM_NUMBER(f)                                                                            \
    template <>                                                                                              \
    inline constexpr uint16_t form_number<f> = a32_direct::kFormCount + (__COUNTER__ - kFormCounterBase);
FAST_THUMB_FORMS(FAST_THUMB_FORM_NUMBER)
#undef FAST_THUMB_FORM_NUMBER
constexpr uint16_t kFormCount = __COUNTER__ - kFormCounterBase - 1;
constexpr uint16_t kFirstForm = a32_direct::kFormCount + 1;

template <fast_fn F> consteval uint16_t form_of() {
    static_assert(form_number<F> != 0, "a form that FAST_THUMB_FORMS does not list");
    return form_number<F>;
}

// The conditional branch of Size for condition code cc (below 14).
template <uint32_t Size, uint32_t... CC>
constexpr uint16_t bcc_form_of(uint32_t cc, std::integer_sequence<uint32_t, CC...>) {
    uint16_t f = 0;
    ((f = cc == CC ? form_number<bcc_direct<Size, CC>> : f), ...);
    return f;
}
template <uint32_t Size> constexpr uint16_t bcc_form(uint32_t cc) {
    return bcc_form_of<Size>(cc, std::make_integer_sequence<uint32_t, 14>{});
}

// The form for a condition that always holds or one tested.
template <fast_fn Tested, fast_fn Always> constexpr uint16_t pick(bool always) {
    return always ? form_of<Always>() : form_of<Tested>();
}

} // namespace thumb_direct

#endif
