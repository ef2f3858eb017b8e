// Handlers of the 16-bit Thumb instruction set (ARMv4T and the ARMv5T additions).
#include "sim_fast_thumb.h"

#include <cstdio>
#include <cstdlib>

using namespace thumb_direct;

namespace {

// The decoder's operand fields are raw: each may be a register number or an immediate, as its
// table row orders them. LSL by immediate has the destination in _utmp1 and the source in _utmp2,
// LSR by immediate the reverse, so a changed row needs its handler and thumb16_fast changed with
// it.
inline uint32_t u0() { return entry()->_utmp0; }
inline uint32_t u1() { return entry()->_utmp1; }
inline uint32_t u2() { return entry()->_utmp2; }

// Interworking branch of BX and BLX: bit 0 selects the state.
void bx_to(uint32_t v) {
    // An even value enters ARM state and drops two bits, since ARM code is word-aligned: 0x8002
    // goes to 0x8000. An odd value stays in Thumb state and drops only bit 0: 0x8001 also goes to
    // 0x8000.
    if ((v & 1) == 0) {
        set_arm_mode();
        branch_to(v & ~3u);
    } else {
        branch_to(v & ~1u);
    }
}

// A low-register write to the pc copy that must redirect execution (ADD/MOV with Rd = 15).
void write_reg_or_branch(uint32_t rd, uint32_t v) {
    // Bit 0 is dropped here and does not select a state, unlike in bx_to. From the decoder only
    // ADD gets here with 15, because a MOV to R15 matches the later MOV3_PC row.
    if (rd == 15) {
        reg(15) = v & ~1u;
        branch_to(v & ~1u);
        cycles(3);
    } else {
        reg(rd) = v;
        cycles(1);
    }
}

// A misaligned address reads no memory: the register takes the fill constant, and the calling
// handler still adds its cycles.
void load_word(uint32_t rd, uint32_t a) { reg(rd) = (a & 3) ? kMisalignedFill : mem_read<uint32_t>(a); }
void load_half(uint32_t rd, uint32_t a, bool sign) {
    if (a & 1) {
        reg(rd) = kMisalignedFill;
        return;
    }
    uint32_t v = mem_read<uint16_t>(a);
    // The casts go through int16_t so that bit 15 fills the upper half: 0x8000 loads as 0xFFFF8000
    // when signed and as 0x00008000 when not.
    reg(rd) = sign ? uint32_t(int32_t(int16_t(uint16_t(v)))) : v;
}
// A misaligned word store writes nothing, and the handler carries on to its cycles as usual.
// store_half does the same for an odd address.
void store_word(uint32_t rd, uint32_t a) {
    if ((a & 3) == 0) mem_write<uint32_t>(a, reg(rd));
}
void store_half(uint32_t rd, uint32_t a) {
    if ((a & 1) == 0) mem_write<uint16_t>(a, reg(rd));
}

uint32_t popcount8(uint32_t list) { return uint32_t(__builtin_popcount(list & 0xFFu)); }

} // namespace

// ---- add and subtract ------------------------------------------------------------------

namespace {

// The add/subtract family by its operand forms: the first operand is the register in
// _utmp0; the second is _utmp1 as an immediate or a register number (Second); the result
// goes to the register in _utmp0 or _utmp2, or nowhere (compares); the carry in is 0, C or
// NOT C (CarryIn).
enum class Dest { u0, u2, none };

template <bool add, Dest dest, Second second, CarryIn carry = CarryIn::zero> void add_sub() {
    // A failed condition leaves registers and flags alone and adds no cycles here, as in nearly
    // all the handlers below; B1 is the one that adds a cycle itself.
    if (!passes()) return;
    // Both operands are read before the result is written, so the destination may be one of the
    // sources. With Dest::none the sum is dropped and only the flags from add_sub_value matter.
    const uint32_t a = reg(u0());
    const uint32_t b = second == Second::imm ? u1() : reg(u1());
    const uint32_t r = add_sub_value<add, carry>(a, b);
    if constexpr (dest == Dest::u0) reg(u0()) = r;
    if constexpr (dest == Dest::u2) reg(u2()) = r;
    cycles(1);
}

} // namespace

// The three-operand forms keep the destination in _utmp2, as the decoder extracts Rn, then the
// immediate or Rm, then Rd. The forms with an 8-bit immediate use one register, _utmp0, as both
// source and destination.
void sem_func_ADD1_T() { add_sub<true, Dest::u2, Second::imm>(); }
void sem_func_ADD2_T() { add_sub<true, Dest::u0, Second::imm>(); }
void sem_func_ADD3_T() { add_sub<true, Dest::u2, Second::reg>(); }
void sem_func_SUB1_T() { add_sub<false, Dest::u2, Second::imm>(); }
void sem_func_SUB2_T() { add_sub<false, Dest::u0, Second::imm>(); }
void sem_func_SUB3_T() { add_sub<false, Dest::u2, Second::reg>(); }
void sem_func_ADC_T() { add_sub<true, Dest::u0, Second::reg, CarryIn::c>(); }
void sem_func_SBC_T() { add_sub<false, Dest::u0, Second::reg, CarryIn::not_c>(); }
// The row for NEG puts the source in _utmp0 and the destination in _utmp1, the reverse of the
// logical operations.
void sem_func_NEG_T() {
    if (!passes()) return;
    reg(u1()) = neg_value(reg(u0()));
    cycles(1);
}
void sem_func_CMP1_T() { add_sub<false, Dest::none, Second::imm>(); }
void sem_func_CMP2_T() { add_sub<false, Dest::none, Second::reg>(); }
// The high-register compare needs no code of its own: the decoder has already joined the split
// register field into a number from 0 to 15, so it runs as CMP2 does.
void sem_func_CMP3_T() { add_sub<false, Dest::none, Second::reg>(); }
void sem_func_CMN_T() { add_sub<true, Dest::none, Second::reg>(); }

// ---- logical operations and moves ------------------------------------------------------

namespace {
// The register in _utmp0 is both the first operand and the destination. MVN goes through the same
// path, though its result depends on the second operand alone.
template <Logic l> void logical() {
    if (!passes()) return;
    reg(u0()) = logic_value<l>(reg(u0()), reg(u1()));
    cycles(1);
}
} // namespace

void sem_func_AND_T() { logical<Logic::and_>(); }
void sem_func_EOR_T() { logical<Logic::eor>(); }
void sem_func_ORR_T() { logical<Logic::orr>(); }
void sem_func_BIC_T() { logical<Logic::bic>(); }
void sem_func_MVN_T() { logical<Logic::mvn>(); }

void sem_func_TST_T() {
    if (!passes()) return;
    set_nz(reg(u0()) & reg(u1()));
    cycles(1);
}
void sem_func_MOV1_T() {
    if (!passes()) return;
    reg(u0()) = u1();
    set_nz(u1());
    cycles(1);
}
// This encoding is ADD Rd, Rn, #0, which the later table row takes over from ADD1. Adding 0 can
// neither carry nor overflow, so C and V are cleared instead of being computed.
void sem_func_MOV2_T() {
    if (!passes()) return;
    uint32_t v = reg(u1());
    reg(u0()) = v;
    set_nz(v);
    flags().flag_c = 0;
    flags().flag_v = 0;
    cycles(1);
}
void sem_func_MUL_T() {
    if (!passes()) return;
    tid_t *e = entry();
    // The timing action runs before the product is written, because it may depend on the value of
    // a factor and the destination is itself a factor. In MULS R0, R0, R0 a later call would see
    // the product. No other cycles are added in this handler.
    if (e->_act_func0) e->_act_func0(e->_ap0);
    // The unsigned multiplication wraps, which leaves the low 32 bits of the product; they are the
    // same for signed and unsigned factors.
    uint32_t r = reg(u1()) * reg(u0());
    reg(u1()) = r;
    set_nz(r);
}

// ---- high registers and address arithmetic ---------------------------------------------

void sem_func_ADD4_T() {
    if (!passes()) return;
    write_reg_or_branch(u0(), reg(u0()) + reg(u1()));
}
void sem_func_MOV3_T() {
    if (!passes()) return;
    write_reg_or_branch(u0(), reg(u1()));
}
void sem_func_MOV3_PC_T() {
    if (!passes()) return;
    // Bit 0 of the source is discarded, so this move always stays in Thumb state; only the BX
    // family and some POP and BL forms change it.
    uint32_t t = reg(u0()) & ~1u;
    reg(15) = t;
    branch_to(t);
    cycles(3);
}
void sem_func_ADD5_T() {
    if (!passes()) return;
    // R15 reads as the instruction's address + 4 and is aligned down to a word first. At 0x8002 it
    // is 0x8006, so the base is 0x8004. The offset in _utmp1 is already multiplied by 4.
    reg(u0()) = (reg(15) & ~3u) + u1();
    cycles(1);
}
void sem_func_ADD6_T() {
    if (!passes()) return;
    reg(u0()) = reg(13) + u1();
    cycles(1);
}
void sem_func_ADD7_T() {
    if (!passes()) return;
    // The offset is unsigned and already scaled, from 0 to 508, which is why the subtraction has a
    // handler of its own.
    reg(13) += u0();
    cycles(1);
}
void sem_func_SUB4_T() {
    if (!passes()) return;
    reg(13) -= u0();
    cycles(1);
}

// ---- shifts ----------------------------------------------------------------------------

void sem_func_LSL1_T() {
    if (!passes()) return;
    reg(u1()) = shift_imm_value<ImmShift::lsl>(reg(u2()), u0());
    cycles(1);
}
void sem_func_LSR1_T() {
    if (!passes()) return;
    reg(u2()) = shift_imm_value<ImmShift::lsr>(reg(u1()), u0());
    cycles(1);
}
void sem_func_ASR1_T() {
    if (!passes()) return;
    reg(u2()) = shift_imm_value<ImmShift::asr>(reg(u1()), u0());
    cycles(1);
}
namespace {

// The shifts by a register: the register in _utmp1 by the low byte of the one in _utmp0,
// through the shifter routines; C takes the carry out.
template <void (*shift)(uint32_t, uint32_t)> void shift_by_reg() {
    if (!passes()) return;
    // The routine leaves its result and carry in global.shifter, so both must be fetched before
    // anything else uses the shifter.
    shift(reg(u1()), reg(u0()));
    const uint32_t r = global.shifter.out.u;
    flags().flag_c = global.shifter.carry;
    reg(u1()) = r;
    set_nz(r);
    cycles(1);
}

// A rotation by a multiple of 256 leaves the value and C as they are (the shifter's
// rotation by 0 is the rotation with extend).
void rotate_by_reg(uint32_t v, uint32_t n) {
    // Only the low byte counts: for n = 0x100 it is 0, so the value passes through with the
    // current carry, and shift_by_reg then writes that same carry back to C. For n = 32 the byte
    // is 0x20, which still goes to the rotate routine.
    if ((n & 0xFF) == 0)
        shifter_out(v, carry_in());
    else
        do_rotate_right(v, n);
}

} // namespace

void sem_func_LSL2_T() { shift_by_reg<do_left_shift>(); }
void sem_func_LSR2_T() { shift_by_reg<do_logical_right_shift>(); }
void sem_func_ASR2_T() { shift_by_reg<do_arith_right_shift>(); }
void sem_func_ROR_T() { shift_by_reg<rotate_by_reg>(); }

// ---- single loads and stores -----------------------------------------------------------

void sem_func_LDR1_T() {
    if (!passes()) return;
    load_word(u2(), reg(u0()) + u1());
    // The decoder set this count: 1 on cores with the interlock model, 3 on arm7 for a load and 2
    // for a store. The handler only applies it.
    cycles(entry()->cycle_count);
}
void sem_func_LDR2_T() {
    if (!passes()) return;
    load_word(u2(), reg(u0()) + reg(u1()));
    cycles(entry()->cycle_count);
}
void sem_func_LDR3_T() {
    if (!passes()) return;
    // No alignment test is needed: the base is aligned down and the offset is a multiple of 4, so
    // the address is always a word address.
    reg(u0()) = mem_read<uint32_t>((reg(15) & ~3u) + u1());
    cycles(entry()->cycle_count);
}
void sem_func_LDR4_T() {
    if (!passes()) return;
    load_word(u1(), reg(13) + u0());
    // The decoder row of this load has no usage preset and so sets no cycle count; the 3 is fixed
    // here for every core.
    cycles(3);
}
void sem_func_LDRB1_T() {
    if (!passes()) return;
    reg(u2()) = mem_read<uint8_t>(reg(u0()) + u1());
    cycles(entry()->cycle_count);
}
void sem_func_LDRB2_T() {
    if (!passes()) return;
    reg(u2()) = mem_read<uint8_t>(reg(u0()) + reg(u1()));
    cycles(entry()->cycle_count);
}
void sem_func_LDRSB_T() {
    if (!passes()) return;
    // The value passes through int8_t so that bit 7 is extended: a byte of 0x80 loads as
    // 0xFFFFFF80. Bytes have no alignment case.
    reg(u2()) = uint32_t(int32_t(int8_t(uint8_t(mem_read<uint8_t>(reg(u0()) + reg(u1()))))));
    cycles(entry()->cycle_count);
}
void sem_func_LDRH1_T() {
    if (!passes()) return;
    load_half(u2(), reg(u0()) + u1(), false);
    cycles(entry()->cycle_count);
}
void sem_func_LDRH2_T() {
    if (!passes()) return;
    load_half(u2(), reg(u0()) + reg(u1()), false);
    cycles(entry()->cycle_count);
}
void sem_func_LDRSH_T() {
    if (!passes()) return;
    load_half(u2(), reg(u0()) + reg(u1()), true);
    cycles(entry()->cycle_count);
}
void sem_func_STR1_T() {
    if (!passes()) return;
    // Word stores hold the stored register in _utmp2 and the base in _utmp0. STR3 has it in
    // _utmp1, as its base is SP.
    store_word(u2(), reg(u0()) + u1());
    cycles(entry()->cycle_count);
}
void sem_func_STR2_T() {
    if (!passes()) return;
    store_word(u2(), reg(u0()) + reg(u1()));
    cycles(entry()->cycle_count);
}
void sem_func_STR3_T() {
    if (!passes()) return;
    store_word(u1(), reg(13) + u0());
    cycles(entry()->cycle_count);
}
void sem_func_STRB1_T() {
    if (!passes()) return;
    // Byte and halfword stores order their fields differently from word stores: the stored
    // register is _utmp0, the base _utmp1 and the offset _utmp2.
    mem_write<uint8_t>(reg(u1()) + u2(), reg(u0()));
    cycles(entry()->cycle_count);
}
void sem_func_STRB2_T() {
    if (!passes()) return;
    mem_write<uint8_t>(reg(u1()) + reg(u2()), reg(u0()));
    cycles(entry()->cycle_count);
}
void sem_func_STRH1_T() {
    if (!passes()) return;
    store_half(u0(), reg(u1()) + u2());
    cycles(entry()->cycle_count);
}
void sem_func_STRH2_T() {
    if (!passes()) return;
    store_half(u0(), reg(u1()) + reg(u2()));
    cycles(entry()->cycle_count);
}

// ---- multiple transfers ----------------------------------------------------------------

void sem_func_LDMIA_T() {
    if (!passes()) return;
    tid_t *e = entry();
    // The base is copied before the loop, so loading the base register itself does not disturb the
    // later addresses.
    uint32_t rn = u0(), list = u1() & 0xFF, a = reg(rn);
    for (uint32_t r = 0; r < 8; ++r) {
        if (list & (1u << r)) {
            reg(r) = mem_read<uint32_t>(a);
            a += 4;
        }
    }
    // The base is written back only when it is not in the list; otherwise the loaded value stays.
    // With R1 = 0x1000 and the list R0, R2, the words come from 0x1000 and 0x1004 and R1 becomes
    // 0x1008. An empty list leaves the base as it was.
    if ((list & (1u << rn)) == 0) reg(rn) = a;
    // The register count and pcset go into the entry before the timing action is called, so that
    // the action finds this transfer's values.
    e->nregs = int16_t(popcount8(list));
    e->pcset = 0;
    if (e->_act_func0) e->_act_func0(e->_ap0);
}
void sem_func_STMIA_T() {
    if (!passes()) return;
    tid_t *e = entry();
    uint32_t rn = u0(), list = u1() & 0xFF, a = reg(rn);
    uint32_t n = popcount8(list), final_addr = a + 4 * n;
    for (uint32_t r = 0; r < 8; ++r) {
        if (list & (1u << r)) {
            mem_write<uint32_t>(a, reg(r));
            a += 4;
            // The base is updated just after the first store, so a base that is lowest in the list
            // is stored with its old value and any other with the new one. With R1 = 0x1000 and
            // the list R0, R1, the word at 0x1004 is 0x1008.
            reg(rn) = final_addr;
        }
    }
    e->nregs = int16_t(n);
    if (e->_act_func0) e->_act_func0(e->_ap0);
}
void sem_func_PUSH_T() {
    if (!passes()) return;
    // The words are stored from the top down, LR first and then R7 to R0, so the lowest register
    // ends at the lowest address, where pop starts. From SP = 0x1000, R0, R4 and LR go to 0xFF4,
    // 0xFF8 and 0xFFC, SP becomes 0xFF4 and 4 cycles are added.
    uint32_t list = u0() & 0xFF, a = reg(13), n = 0;
    if (u1()) {
        a -= 4;
        mem_write<uint32_t>(a, reg(14));
        ++n;
    }
    for (int r = 7; r >= 0; --r) {
        if (list & (1u << r)) {
            a -= 4;
            mem_write<uint32_t>(a, reg(uint32_t(r)));
            ++n;
        }
    }
    // SP changes only after all the stores, as the running address is kept in a local.
    reg(13) = a;
    cycles(int(n) + 1);
}

namespace {
// Registers load upwards from SP, the mirror of PUSH. The flag decides whether a popped PC may
// change the state: POP2 passes true, POP1 false.
void pop(bool interwork) {
    uint32_t list = u0() & 0xFF, a = reg(13), n = 0;
    for (uint32_t r = 0; r < 8; ++r) {
        if (list & (1u << r)) {
            reg(r) = mem_read<uint32_t>(a);
            a += 4;
            ++n;
        }
    }
    if (u1()) {
        uint32_t w = mem_read<uint32_t>(a);
        a += 4;
        ++n;
        // With interworking, a popped word with bit 0 clear enters ARM state; without it, bit 0 is
        // just dropped and execution stays in Thumb state.
        if (interwork && (w & 1) == 0) set_arm_mode();
        branch_to(w & ~1u);
        reg(13) = a;
        // Loading PC costs two cycles more than a plain pop: R4 and PC are two words, so 6 cycles,
        // while R4 and R5 take 4.
        cycles(int(n) + 4);
        return;
    }
    reg(13) = a;
    cycles(int(n) + 2);
}
} // namespace

void sem_func_POP1_T_0() {
    if (!passes()) return;
    pop(false);
}
void sem_func_POP2_T_0() {
    if (!passes()) return;
    pop(true);
}

// ---- branches --------------------------------------------------------------------------

void sem_func_B1_T() {
    // A branch not taken still costs its one cycle, so the failed condition cannot simply return
    // as elsewhere.
    if (!passes()) {
        cycles(1);
        return;
    }
    // The offset is signed and relative to the instruction's address + 4; the unsigned addition
    // wraps correctly for negative ones. The halfword 0xD0FE gives -4, a branch to itself.
    branch_to(reg(15) + uint32_t(entry()->_itmp0));
    cycles(3);
}
// Inside an IT block this encoding is conditional; outside, cond is the AL evaluator.
void sem_func_B2_T() {
    if (!passes()) return;
    branch_to(reg(15) + uint32_t(entry()->_itmp0));
    cycles(3);
}
void sem_func_BL1a_T() {
    if (!passes()) return;
    // First half of a long branch: LR carries the partial target, R15 plus the upper offset, to
    // BL1b or BL1c. Nothing may change LR between the two halves.
    reg(14) = reg(15) + uint32_t(entry()->_itmp0);
    cycles(1);
}
void sem_func_BL1b_T() {
    if (!passes()) return;
    // The target must be formed before LR is overwritten with the return address. If the first
    // half at 0x8000 left 0x8004 and the offset is 0x10, the target is 0x8014 and LR becomes
    // 0x8005. Its bit 0 makes a later BX LR return to Thumb state.
    uint32_t target = reg(14) + u0();
    reg(14) = (entry()->address + 2) | 1u;
    branch_to(target);
    cycles(2);
}
void sem_func_BL1c_T() {
    if (!passes()) return;
    // _utmp0 is the raw offset field, and an odd one is undefined because the ARM target must be a
    // word address. _utmp1 is the same field doubled, which is the one added.
    if (u0() & 1) {
        undef_instruction();
        return;
    }
    // The partial target in LR may be only halfword-aligned, as it comes from a Thumb address, so
    // the sum is aligned down to a word.
    uint32_t target = (reg(14) + u1()) & ~3u;
    reg(14) = (entry()->address + 2) | 1u;
    set_arm_mode();
    branch_to(target);
    cycles(2);
}
void sem_func_BX_T() {
    if (!passes()) return;
    bx_to(reg(u0()));
    cycles(3);
}
// On arm7 this encoding acts as a plain BX and leaves LR alone. On v5 cores a later table row
// replaces it with BLX2, which links.
void sem_func_BX2_T_0() {
    if (!passes()) return;
    bx_to(reg(u0()));
    cycles(3);
}
void sem_func_BLX2_T_0() {
    // The target is read before LR is written: for BLX LR the return address would otherwise
    // become the target.
    uint32_t v = reg(u0());
    if (!passes()) return;
    reg(14) = (entry()->address + 2) | 1u;
    bx_to(v);
}

// ---- software interrupt and breakpoint -------------------------------------------------

void sem_func_SWI_T() {
    if (!passes()) return;
    read_cpsr();
    // The status is saved before the state and mode change, so that SPSR describes the interrupted
    // Thumb code.
    uint32_t saved = global.cpsr;
    set_arm_mode();
    // The mode changes before LR and SPSR are written, since ARM banks both by mode and the return
    // values belong to supervisor mode.
    set_cpu_mode(supervisor_mode);
    read_cpsr();
    // The return address has no bit 0 set, unlike that of BL: a return from the exception restores
    // the state from SPSR.
    reg(14) = entry()->address + 2;
    global.spsr = saved;
    // Clearing the low six bits removes the mode and the Thumb bit; 0x13 is supervisor mode and
    // 0x80 masks IRQ. The FIQ mask is kept. A low byte of 0x30 becomes 0x93.
    global.cpsr = (global.cpsr & ~0x3Fu) | 0x13u | 0x80u;
    write_cpsr();
    branch_to(8);
    cycles(3);
}
// The condition is not tested, so a breakpoint ends the whole process even in an IT block whose
// condition fails.
void sem_func_BKPT_T() {
    std::fputs("BKPT not implemented,yet\n", stderr);
    std::fflush(nullptr);
    std::exit(1);
}

// ---- direct forms (sim_fast_thumb.h) ----

// The form for the entry's condition: always or tested.
#define THUMB_PICK(form, ...) pick<form<__VA_ARGS__, false>, form<__VA_ARGS__, true>>(always)

// Whether the form of a 16-bit handler sets flags (the form set that does not, below, aside).
static bool thumb16_sets_flags(sem_func_t h) {
    // The list must hold each handler whose direct form may set flags. For one left out,
    // thumb16_fast clears keeps_flags, and inside an IT block its flag changes would not be
    // undone.
    static const sem_func_t kSetters[] = {
        sem_func_ADD1_T, sem_func_SUB1_T, sem_func_ADD2_T, sem_func_SUB2_T, sem_func_ADD3_T, sem_func_SUB3_T,
        sem_func_ADC_T,  sem_func_SBC_T,  sem_func_CMP1_T, sem_func_CMP2_T, sem_func_CMP3_T, sem_func_CMN_T,
        sem_func_AND_T,  sem_func_EOR_T,  sem_func_ORR_T,  sem_func_BIC_T,  sem_func_MVN_T,  sem_func_NEG_T,
        sem_func_TST_T,  sem_func_MOV1_T, sem_func_MOV2_T, sem_func_LSL2_T, sem_func_LSR2_T, sem_func_ASR2_T,
        sem_func_ROR_T,  sem_func_LSL1_T, sem_func_LSR1_T, sem_func_ASR1_T, sem_func_MUL_T,
    };
    for (sem_func_t s : kSetters)
        if (s == h) return true;
    return false;
}

// The builder of the 16-bit forms, with the operands from the entry's fields as each handler
// reads them. R15 is built in where the handler reads it as a constant (the instruction
// address + 4); other uses of R15 keep the handler, as do the changes of state.
bool thumb16_fast(const tid_t *e, fast_op &op) {
    // The handler's address identifies the instruction. A false return keeps the ordinary handler
    // and leaves op.form unset, though other fields of op may already be written; handlers not
    // named below, such as SWI and BL1c, end that way too.
    const sem_func_t h = e->sem_func;
    const bool always = op.cc == 14;
    const uint32_t u0 = e->_utmp0, u1 = e->_utmp1, u2 = e->_utmp2;
    const uint32_t r15 = e->address + 4;
    auto regs = [&](uint32_t r0, uint32_t r1, uint32_t r2) {
        op.r0 = uint8_t(r0 & 15), op.r1 = uint8_t(r1 & 15), op.r2 = uint8_t(r2 & 15);
    };
    // Inside an IT block (quiet) the flags stay as they were: a form that sets none stands in
    // for one that does where there is one, and a record whose form sets none leaves the loop
    // nothing to put back.
    const bool quiet = op.keeps_flags;
    // Records that the chosen form sets no flags although its handler is in the setter list; the
    // last step uses it to clear keeps_flags.
    bool picked_quiet = false;
    uint16_t f = 0;
    // add and subtract
    if (quiet &&
        (h == sem_func_ADD1_T || h == sem_func_SUB1_T || h == sem_func_ADD2_T || h == sem_func_SUB2_T)) {
        const bool two = h == sem_func_ADD2_T || h == sem_func_SUB2_T;
        if (two)
            regs(u0, u0, 0);
        else
            regs(u2, u0, 0);
        // A subtraction becomes an addition of the negated constant, 1 turning into 0xFFFFFFFF.
        // This works only because no flags are wanted: the carry of the two would differ.
        op.imm = h == sem_func_ADD1_T || h == sem_func_ADD2_T ? u1 : 0u - u1;
        f = THUMB_PICK(plain_direct, 2, Plain::reg_imm), picked_quiet = true;
    } else if (quiet && (h == sem_func_ADD3_T || h == sem_func_SUB3_T)) {
        // A register operand cannot be negated when the record is built, so the subtraction needs
        // its own form here.
        regs(u2, u0, u1);
        f = h == sem_func_ADD3_T ? THUMB_PICK(plain_direct, 2, Plain::reg_reg)
                                 : THUMB_PICK(plain_direct, 2, Plain::reg_sub);
        picked_quiet = true;
    } else if (h == sem_func_ADD1_T || h == sem_func_SUB1_T) {
        regs(u2, u0, 0), op.imm = u1;
        f = h == sem_func_ADD1_T ? THUMB_PICK(add_sub_direct, true, CarryIn::zero, Second::imm, true)
                                 : THUMB_PICK(add_sub_direct, false, CarryIn::zero, Second::imm, true);
    } else if (h == sem_func_ADD2_T || h == sem_func_SUB2_T) {
        regs(u0, u0, 0), op.imm = u1;
        f = h == sem_func_ADD2_T ? THUMB_PICK(add_sub_direct, true, CarryIn::zero, Second::imm, true)
                                 : THUMB_PICK(add_sub_direct, false, CarryIn::zero, Second::imm, true);
    } else if (h == sem_func_ADD3_T || h == sem_func_SUB3_T) {
        regs(u2, u0, u1);
        f = h == sem_func_ADD3_T ? THUMB_PICK(add_sub_direct, true, CarryIn::zero, Second::reg, true)
                                 : THUMB_PICK(add_sub_direct, false, CarryIn::zero, Second::reg, true);
    } else if (h == sem_func_ADC_T || h == sem_func_SBC_T) {
        // These have no quiet variant: inside an IT block the flag-setting form runs, and
        // keeps_flags stays set so that the loop restores the flags.
        regs(u0, u0, u1);
        f = h == sem_func_ADC_T ? THUMB_PICK(add_sub_direct, true, CarryIn::c, Second::reg, true)
                                : THUMB_PICK(add_sub_direct, false, CarryIn::not_c, Second::reg, true);
    } else if (h == sem_func_CMP1_T) {
        // The last argument is false in the compare forms, as there is no result register to
        // write; r0 is just a filler.
        regs(0, u0, 0), op.imm = u1;
        f = THUMB_PICK(add_sub_direct, false, CarryIn::zero, Second::imm, false);
    } else if (h == sem_func_CMP2_T || h == sem_func_CMP3_T || h == sem_func_CMN_T) {
        if (u0 == 15 || u1 == 15) return false;
        regs(0, u0, u1);
        f = h == sem_func_CMN_T ? THUMB_PICK(add_sub_direct, true, CarryIn::zero, Second::reg, false)
                                : THUMB_PICK(add_sub_direct, false, CarryIn::zero, Second::reg, false);
    }
    // logical operations, moves and shifts
    else if (h == sem_func_AND_T || h == sem_func_EOR_T || h == sem_func_ORR_T || h == sem_func_BIC_T ||
             h == sem_func_MVN_T) {
        regs(u0, u1, 0);
        if (quiet) {
            f = h == sem_func_AND_T   ? THUMB_PICK(quiet_logic_direct, Logic::and_)
                : h == sem_func_EOR_T ? THUMB_PICK(quiet_logic_direct, Logic::eor)
                : h == sem_func_ORR_T ? THUMB_PICK(quiet_logic_direct, Logic::orr)
                : h == sem_func_BIC_T ? THUMB_PICK(quiet_logic_direct, Logic::bic)
                                      : THUMB_PICK(quiet_logic_direct, Logic::mvn);
            picked_quiet = true;
        } else {
            f = h == sem_func_AND_T   ? THUMB_PICK(logic_direct, Logic::and_)
                : h == sem_func_EOR_T ? THUMB_PICK(logic_direct, Logic::eor)
                : h == sem_func_ORR_T ? THUMB_PICK(logic_direct, Logic::orr)
                : h == sem_func_BIC_T ? THUMB_PICK(logic_direct, Logic::bic)
                                      : THUMB_PICK(logic_direct, Logic::mvn);
        }
    } else if (h == sem_func_NEG_T) {
        regs(u1, u0, 0);
        f = THUMB_PICK(unary_direct, Unary::neg);
    } else if (h == sem_func_TST_T) {
        regs(u0, u1, 0);
        f = THUMB_PICK(unary_direct, Unary::tst);
    } else if (h == sem_func_MOV1_T) {
        regs(u0, 0, 0), op.imm = u1;
        f = quiet ? THUMB_PICK(plain_direct, 2, Plain::imm) : THUMB_PICK(unary_direct, Unary::mov_imm);
        picked_quiet = quiet;
    } else if (h == sem_func_MOV2_T) {
        // The zero immediate turns the quiet form, register plus constant, into a plain copy;
        // clearing C and V is needed only in the other one.
        regs(u0, u1, 0), op.imm = 0;
        f = quiet ? THUMB_PICK(plain_direct, 2, Plain::reg_imm)
                  : THUMB_PICK(unary_direct, Unary::mov_clear_cv);
        picked_quiet = quiet;
    } else if (quiet && (h == sem_func_LSL2_T || h == sem_func_LSR2_T || h == sem_func_ASR2_T ||
                         h == sem_func_ROR_T)) {
        regs(u1, u1, u0);
        f = h == sem_func_LSL2_T   ? THUMB_PICK(shift_reg_direct, 2, RegShift::lsl, false)
            : h == sem_func_LSR2_T ? THUMB_PICK(shift_reg_direct, 2, RegShift::lsr, false)
            : h == sem_func_ASR2_T ? THUMB_PICK(shift_reg_direct, 2, RegShift::asr, false)
                                   : THUMB_PICK(shift_reg_direct, 2, RegShift::ror, false);
        picked_quiet = true;
    } else if (h == sem_func_LSL2_T || h == sem_func_LSR2_T || h == sem_func_ASR2_T || h == sem_func_ROR_T) {
        regs(u1, u1, u0);
        f = h == sem_func_LSL2_T   ? THUMB_PICK(shift_reg_direct, 2, RegShift::lsl, true)
            : h == sem_func_LSR2_T ? THUMB_PICK(shift_reg_direct, 2, RegShift::lsr, true)
            : h == sem_func_ASR2_T ? THUMB_PICK(shift_reg_direct, 2, RegShift::asr, true)
                                   : THUMB_PICK(shift_reg_direct, 2, RegShift::ror, true);
    } else if (h == sem_func_PUSH_T || h == sem_func_POP1_T_0 || h == sem_func_POP2_T_0) {
        // The list (R0-R7) and LR or PC: the words, none without a register.
        op.imm = (u0 & 0xFF) | (u1 ? 0x100u : 0u);
        op.amt = uint8_t(__builtin_popcount(op.imm));
        if (op.amt == 0) return false;
        if (h == sem_func_PUSH_T)
            f = pick<push_direct<false>, push_direct<true>>(always);
        else if (!u1)
            f = THUMB_PICK(pop_direct, false, false);
        else
            f = h == sem_func_POP2_T_0 ? THUMB_PICK(pop_direct, true, true)
                                       : THUMB_PICK(pop_direct, true, false);
    } else if (h == sem_func_LSL1_T) {
        // A shift by 0 leaves C unchanged, so outside an IT block it takes the form that sets only
        // N and Z. LSR and ASR below have no such case, because their 0 encodes a shift by 32.
        regs(u1, u2, 0), op.amt = uint8_t(u0 & 31);
        if (quiet)
            f = THUMB_PICK(quiet_shift_direct, ImmShift::lsl), picked_quiet = true;
        else
            f = u0 == 0 ? THUMB_PICK(unary_direct, Unary::mov_nz) : THUMB_PICK(shift_direct, ImmShift::lsl);
    } else if (h == sem_func_LSR1_T || h == sem_func_ASR1_T) {
        regs(u2, u1, 0), op.amt = uint8_t(u0 & 31);
        if (quiet)
            f = h == sem_func_LSR1_T ? THUMB_PICK(quiet_shift_direct, ImmShift::lsr)
                                     : THUMB_PICK(quiet_shift_direct, ImmShift::asr);
        else
            f = h == sem_func_LSR1_T ? THUMB_PICK(shift_direct, ImmShift::lsr)
                                     : THUMB_PICK(shift_direct, ImmShift::asr);
        picked_quiet = quiet;
    }
    // MULS: Rm, Rd (the product's register); the timing action's cycles, on arm7 with those of
    // Rm's significant bytes
    else if (h == sem_func_MUL_T) {
        regs(u1, u0, 0);
        const act_func_t act = e->_act_func0;
        const action_struct *ap = e->_ap0;
        bool early = false;
        if (!act) {
            // Without a timing action the handler adds no cycles, so the record adds none either.
            op.imm = 0;
        } else if (act == act_func_multtiming_timing_mult_1 && ap && (ap->_utmp0 & 15) == (u0 & 15)) {
            // The cycles beyond this fixed part depend on the multiplier's value at run time, so
            // this form is chosen only if the action looks at the same register as Rm.
            op.imm = 1 + ap->_utmp1 + ap->_utmp2;
            early = true;
        } else if (act == act_func_multtiming_timing_mult_0 && ap) {
            op.imm = 2 + ap->_utmp1 + 2 * ap->_utmp0;
        } else {
            // An action of another kind cannot be turned into a constant, so the ordinary handler
            // keeps running it.
            return false;
        }
        f = early ? THUMB_PICK(muls16_direct, true) : THUMB_PICK(muls16_direct, false);
    }
    // the flagless register arithmetic (a write to R15 is a branch: the handler's)
    else if (h == sem_func_MOV3_T || h == sem_func_ADD4_T) {
        if (u0 == 15) return false;
        const bool add = h == sem_func_ADD4_T;
        if (u1 == 15) {
            // The value of R15 is known when the record is built, so it becomes a constant. It is
            // not aligned here, unlike in ADD5: at 0x8002 the operand is 0x8006.
            regs(u0, u0, 0), op.imm = r15;
            f = add ? THUMB_PICK(plain_direct, 2, Plain::reg_imm) : THUMB_PICK(plain_direct, 2, Plain::imm);
        } else if (add) {
            regs(u0, u0, u1);
            f = THUMB_PICK(plain_direct, 2, Plain::reg_reg);
        } else {
            regs(u0, u1, 0), op.imm = 0;
            f = THUMB_PICK(plain_direct, 2, Plain::reg_imm);
        }
    } else if (h == sem_func_ADD5_T) {
        // The whole sum is fixed at build time: at 0x8002 with an offset of 8 it is 0x8004 + 8 =
        // 0x800C.
        regs(u0, 0, 0), op.imm = (r15 & ~3u) + u1;
        f = THUMB_PICK(plain_direct, 2, Plain::imm);
    } else if (h == sem_func_ADD6_T) {
        regs(u0, 13, 0), op.imm = u1;
        f = THUMB_PICK(plain_direct, 2, Plain::reg_imm);
    } else if (h == sem_func_ADD7_T || h == sem_func_SUB4_T) {
        regs(13, 13, 0), op.imm = h == sem_func_ADD7_T ? u0 : 0u - u0;
        f = THUMB_PICK(plain_direct, 2, Plain::reg_imm);
    }
    // loads and stores: Rt, base, index
    else if (h == sem_func_LDR1_T || h == sem_func_LDRB1_T || h == sem_func_LDRH1_T) {
        regs(u2, u0, 0), op.imm = u1;
        f = h == sem_func_LDR1_T    ? THUMB_PICK(xfer16_direct, uint32_t, true, false, Addr16::imm)
            : h == sem_func_LDRB1_T ? THUMB_PICK(xfer16_direct, uint8_t, true, false, Addr16::imm)
                                    : THUMB_PICK(xfer16_direct, uint16_t, true, false, Addr16::imm);
    } else if (h == sem_func_LDR2_T || h == sem_func_LDRB2_T || h == sem_func_LDRH2_T ||
               h == sem_func_LDRSB_T || h == sem_func_LDRSH_T) {
        regs(u2, u0, u1);
        f = h == sem_func_LDR2_T    ? THUMB_PICK(xfer16_direct, uint32_t, true, false, Addr16::reg)
            : h == sem_func_LDRB2_T ? THUMB_PICK(xfer16_direct, uint8_t, true, false, Addr16::reg)
            : h == sem_func_LDRH2_T ? THUMB_PICK(xfer16_direct, uint16_t, true, false, Addr16::reg)
            : h == sem_func_LDRSB_T ? THUMB_PICK(xfer16_direct, uint8_t, true, true, Addr16::reg)
                                    : THUMB_PICK(xfer16_direct, uint16_t, true, true, Addr16::reg);
    } else if (h == sem_func_LDR3_T) {
        regs(u0, 0, 0), op.imm = (r15 & ~3u) + u1;
        f = THUMB_PICK(xfer16_direct, uint32_t, true, false, Addr16::lit);
    } else if (h == sem_func_LDR4_T || h == sem_func_STR3_T) {
        regs(u1, 13, 0), op.imm = u0;
        // The other transfers leave op.cyc as they found it. LDR4 must set it, because its handler
        // ignores the entry's cycle count.
        if (h == sem_func_LDR4_T) op.cyc = 3; // the cycles LDR4 adds, on every core
        f = h == sem_func_LDR4_T ? THUMB_PICK(xfer16_direct, uint32_t, true, false, Addr16::imm)
                                 : THUMB_PICK(xfer16_direct, uint32_t, false, false, Addr16::imm);
    } else if (h == sem_func_STR1_T) {
        regs(u2, u0, 0), op.imm = u1;
        f = THUMB_PICK(xfer16_direct, uint32_t, false, false, Addr16::imm);
    } else if (h == sem_func_STR2_T) {
        regs(u2, u0, u1);
        f = THUMB_PICK(xfer16_direct, uint32_t, false, false, Addr16::reg);
    } else if (h == sem_func_STRB1_T || h == sem_func_STRH1_T) {
        regs(u0, u1, 0), op.imm = u2;
        f = h == sem_func_STRB1_T ? THUMB_PICK(xfer16_direct, uint8_t, false, false, Addr16::imm)
                                  : THUMB_PICK(xfer16_direct, uint16_t, false, false, Addr16::imm);
    } else if (h == sem_func_STRB2_T || h == sem_func_STRH2_T) {
        regs(u0, u1, u2);
        f = h == sem_func_STRB2_T ? THUMB_PICK(xfer16_direct, uint8_t, false, false, Addr16::reg)
                                  : THUMB_PICK(xfer16_direct, uint16_t, false, false, Addr16::reg);
    }
    // extends (Rm, Rd for the signed ones, Rd, Rm for the others)
    else if (h == sem_func_SEXT16_0 || h == sem_func_SEXT8_0) {
        regs(u1, u0, 0);
        f = h == sem_func_SEXT16_0 ? THUMB_PICK(ext_direct, Ext::sxth) : THUMB_PICK(ext_direct, Ext::sxtb);
    } else if (h == sem_func_UEXT16_0 || h == sem_func_UEXT8_0) {
        regs(u0, u1, 0);
        f = h == sem_func_UEXT16_0 ? THUMB_PICK(ext_direct, Ext::uxth) : THUMB_PICK(ext_direct, Ext::uxtb);
    }
    // branches
    else if (h == sem_func_B1_T || h == sem_func_B2_T) {
        // The target is computed once here. That holds because an entry belongs to one address.
        op.imm = r15 + uint32_t(e->_itmp0);
        f = h != sem_func_B1_T ? THUMB_PICK(b_direct, 2, 0, false)
            : op.cc < 14       ? bcc_form<2>(op.cc)
                               : THUMB_PICK(b_direct, 2, 1, false);
    } else if (h == sem_func_BL1a_T) {
        regs(14, 0, 0), op.imm = r15 + uint32_t(e->_itmp0);
        f = THUMB_PICK(plain_direct, 2, Plain::imm);
    } else if (h == sem_func_BL1b_T) {
        // Only the offset can be stored: the base is whatever LR holds when the step runs.
        op.imm = u0;
        f = pick<bl_low_direct<false>, bl_low_direct<true>>(always);
    } else if (h == sem_func_BX_T || h == sem_func_BX2_T_0 || h == sem_func_BLX2_T_0) {
        if (u0 == 15) return false;
        regs(u0, 0, 0);
        f = h == sem_func_BLX2_T_0 ? THUMB_PICK(bx_direct, true) : THUMB_PICK(bx_direct, false);
    } else if (h == sem_func_CZB_T2_0) {
        // _utmp1 tells CBNZ from CBZ, and _utmp2 is the top bit of the offset, worth 64. The
        // offset is never negative: at 0x8000 with that bit set and a field of 3, the target is
        // 0x8004 + 64 + 6 = 0x804A.
        regs(u0, u1 & 1, 0), op.imm = r15 + ((u2 & 1) << 6) + (e->_utmp3 & 0x1F) * 2;
        f = pick<czb_direct<false>, czb_direct<true>>(always);
        op.writes_pc = true;
    } else {
        return false;
    }
    // keeps_flags survives only where the chosen form really changes flags, so the loop saves and
    // restores them for those records alone.
    if (picked_quiet || !thumb16_sets_flags(h)) op.keeps_flags = false;
    op.form = f;
    return true;
}
#undef THUMB_PICK
