// Handlers of the Thumb-2 instructions: the 32-bit encodings, CBZ/CBNZ and IT.
#include "sim_fast_thumb.h"

#include <cstdio>

using namespace thumb_direct;

namespace {

// Reads field i of the current entry; an index outside 0 to 5 gives _utmp6. The meaning of an
// index belongs to the decoder row: u(0) is Rn for ADCS but Rd for ADDS, so check the row before
// reusing a line from another handler.
inline uint32_t u(int i) {
    tid_t *e = entry();
    switch (i) {
    case 0: return e->_utmp0;
    case 1: return e->_utmp1;
    case 2: return e->_utmp2;
    case 3: return e->_utmp3;
    case 4: return e->_utmp4;
    case 5: return e->_utmp5;
    default: return e->_utmp6;
    }
}

// Joins the three immediate fields in the order i:imm3:imm8. With i = 1, imm3 = 2 and imm8 = 0x34
// this is 0x800 + 0x200 + 0x34 = 0xA34.
inline uint32_t imm12(uint32_t i, uint32_t imm3, uint32_t imm8) {
    return ((i & 1) << 11) | ((imm3 & 7) << 8) | (imm8 & 0xFF);
}
// Here the twelve bits are an encoded constant that modify_constant expands. ADDW, SUBW, MOVW and
// MOVT use imm12 directly because their bits are the plain number.
inline uint32_t mod_imm(uint32_t i, uint32_t imm3, uint32_t imm8) {
    return uint32_t(modify_constant(imm12(i, imm3, imm8)));
}

// The immediate handlers pass false, since they run no action that would fill global.shifter for
// this instruction. The shifted-register handlers pass true after run_action(0).
void logic_flags(uint32_t r, uint32_t s, bool carry_from_shifter) {
    logic_flags_of(r, s, carry_from_shifter, global.shifter.carry);
}

// Any slot other than 0 and 1 means slot 2. An empty slot is skipped without touching the globals,
// so a result read afterwards would be that of an earlier instruction.
inline void run_action(int slot) {
    tid_t *e = entry();
    switch (slot) {
    case 0:
        if (e->_act_func0) e->_act_func0(e->_ap0);
        break;
    case 1:
        if (e->_act_func1) e->_act_func1(e->_ap1);
        break;
    default:
        if (e->_act_func2) e->_act_func2(e->_ap2);
        break;
    }
}

// Valid only after run_action(0) in the same handler, because the next shifter action overwrites
// the global.
inline uint32_t op2() { return global.shifter.out.u; }

// The handlers call this outside their condition test, so a skipped instruction is listed too.
void disasm(const char *mnemonic) {
    if (!dump_disasm) return;
    const char *cc = ccode_array[entry()->insn_ccode & 15];
    if (thumb_mode)
        disassemble_thumb_instrn(mnemonic, cc);
    else
        disassemble_arm_instrn(mnemonic, cc);
}

// A word load into r15 branches; on ARMv5 and later bit 0 selects the state.
void load_into_pc() {
    // The transfer has already put the word in r15, so it is read back from there.
    uint32_t v = reg(15);
    if (isFeature(archv5_and_higher_FEATURE)) {
        // The state is chosen from the unmasked word; load_pc_mask is applied only afterwards.
        if (v & 1)
            set_thumb_mode();
        else
            set_arm_mode();
    }
    v &= load_pc_mask;
    // The register and the branch target must get the same masked value.
    reg(15) = v;
    branch_to(v);
    // These come on top of the one cycle that mem_op has charged for the transfer.
    cycles(2);
}

// The size is the log2 of the byte count: 0 a byte, 1 a halfword, 2 a word. Only a word load into
// r15 goes on to branch, and it has to follow do_mem_op, which delivers the word.
void mem_op(uint32_t rt, uint32_t sign, uint32_t load, uint32_t size, uint32_t addr) {
    do_mem_op(rt, sign, load, size, addr);
    cycles(1);
    if (load && rt == 15 && size == 2) load_into_pc();
}

} // namespace

// ---- data processing with a modified immediate -----------------------------------------

void sem_func_ADCS_T2_0() {
    if (!passes()) return;
    // The old carry is passed as an argument, so it is read before add_s can update the flags.
    // Field 5 is S and decides whether they are updated.
    uint32_t r = add_s(reg(u(0)), mod_imm(u(1), u(2), u(3)), flags().flag_c, u(5));
    reg(u(4)) = r;
    cycles(1);
}
void sem_func_ADDS_T2_0() {
    if (!passes()) return;
    uint32_t r = add_s(reg(u(1)), mod_imm(u(2), u(3), u(4)), 0, u(5));
    // Rd 15 is the CMN encoding: the flags are set and the sum is dropped, so r15 must stay as it
    // is.
    if (u(0) != 15) reg(u(0)) = r;
    cycles(1);
}
void sem_func_RSBS_T2_0() {
    if (!passes()) return;
    // The operands are reversed: the immediate minus Rn. With an immediate of 0 this negates Rn.
    reg(u(5)) = sub_s(mod_imm(u(1), u(2), u(3)), reg(u(0)), 0, u(4));
    cycles(1);
}
void sem_func_SBCS_T2_0() {
    if (!passes()) return;
    // sub_s takes a borrow, the inverse of the ARM carry. With C = 0, 5 - 3 gives 5 - 3 - 1 = 1;
    // with C = 1 it gives 2.
    reg(u(5)) = sub_s(reg(u(0)), mod_imm(u(1), u(2), u(3)), 1 - flags().flag_c, u(4));
    cycles(1);
}
void sem_func_SUBS_T2_0() {
    if (!passes()) return;
    uint32_t r = sub_s(reg(u(1)), mod_imm(u(2), u(3), u(4)), 0, u(5));
    // Rd 15 is CMP: only the flags matter.
    if (u(0) != 15) reg(u(0)) = r;
    cycles(1);
}
void sem_func_ANDS_T2_0() {
    if (!passes()) return;
    uint32_t r = reg(u(3)) & mod_imm(u(0), u(1), u(2));
    logic_flags(r, u(5), false);
    // Rd 15 is TST, which keeps the flags and drops the result. EORS does the same for TEQ.
    if (u(4) != 15) reg(u(4)) = r;
    cycles(1);
}
void sem_func_BICS_T2_0() {
    if (!passes()) return;
    uint32_t r = reg(u(4)) & ~mod_imm(u(0), u(1), u(2));
    logic_flags(r, u(5), false);
    reg(u(3)) = r;
    cycles(1);
}
void sem_func_EORS_T2_0() {
    if (!passes()) return;
    uint32_t r = reg(u(4)) ^ mod_imm(u(0), u(1), u(2));
    logic_flags(r, u(5), false);
    if (u(3) != 15) reg(u(3)) = r;
    cycles(1);
}
void sem_func_ORRS_T2_0() {
    if (!passes()) return;
    uint32_t imm = mod_imm(u(0), u(1), u(2));
    // Rn 15 does not mean the PC here but no first operand, which turns ORR into MOV. Reading
    // reg(15) would mix the instruction address into the constant.
    uint32_t r = u(3) == 15 ? imm : (reg(u(3)) | imm);
    logic_flags(r, u(5), false);
    reg(u(4)) = r;
    cycles(1);
}
void sem_func_ORNS_T2_0() {
    if (!passes()) return;
    uint32_t imm = ~mod_imm(u(0), u(1), u(2));
    // As with ORR, Rn 15 means no first operand, so the inverted immediate alone is the result
    // (MVN).
    uint32_t r = u(3) == 15 ? imm : (reg(u(3)) | imm);
    logic_flags(r, u(5), false);
    reg(u(4)) = r;
}

// ---- plain immediates ------------------------------------------------------------------

void sem_func_ADDW_T2_0() {
    if (!passes()) return;
    // A base of r15 is the instruction address plus 4, rounded down to a word. For an instruction
    // at 0x1002 that is 0x1006 & ~3 = 0x1004.
    uint32_t base = u(0) == 15 ? (reg(15) & ~3u) : reg(u(0));
    reg(u(4)) = base + imm12(u(1), u(2), u(3));
    cycles(1);
}
void sem_func_SUBW_T2_0() {
    if (!passes()) return;
    uint32_t base = u(0) == 15 ? (reg(15) & ~3u) : reg(u(0));
    reg(u(4)) = base - imm12(u(1), u(2), u(3));
    cycles(1);
}
void sem_func_MOVW_T2_0() {
    if (!passes()) return;
    // The Rn bits hold the top four bits of the constant, not a register. With Rn bits 1, i = 0,
    // imm3 = 2 and imm8 = 0x34 the value is 0x1234.
    reg(u(4)) = ((u(0) & 15) << 12) | imm12(u(1), u(2), u(3));
    cycles(1);
}
void sem_func_MOVT_T2_0() {
    if (!passes()) return;
    uint32_t hi = ((u(0) & 15) << 12) | imm12(u(1), u(2), u(3));
    // The low half is kept, so a MOVW followed by a MOVT to the same register builds a full 32-bit
    // constant. In the opposite order MOVW would clear the top half.
    reg(u(4)) = (hi << 16) | (reg(u(4)) & 0xFFFFu);
    cycles(1);
}

// ---- data processing with a shifted register -------------------------------------------

void sem_func_ADCS_3REG_T2_0() {
    if (!passes()) return;
    // The action has to run before op2() is read, and before the flags change, since a rotate
    // through carry takes the old C.
    run_action(0);
    // The carry added is the C flag, not the carry out of the shifter, which the arithmetic forms
    // ignore.
    reg(u(1)) = add_s(reg(u(0)), op2(), flags().flag_c, u(2));
    cycles(1);
}
void sem_func_ADDS_3REG_T2_0() {
    if (!passes()) return;
    run_action(0);
    uint32_t r = add_s(reg(u(0)), op2(), 0, u(1));
    if (u(2) != 15) reg(u(2)) = r;
    cycles(1);
}
void sem_func_RSBS_3REG_T2_0() {
    if (!passes()) return;
    run_action(0);
    // The shifted register is the minuend and Rn the subtrahend, the reverse of SUBS.
    reg(u(2)) = sub_s(op2(), reg(u(0)), 0, u(1));
    cycles(1);
}
void sem_func_SBCS_3REG_T2_0() {
    if (!passes()) return;
    run_action(0);
    reg(u(2)) = sub_s(reg(u(0)), op2(), 1 - flags().flag_c, u(1));
    cycles(1);
}
void sem_func_SUBS_3REG_T2_0() {
    if (!passes()) return;
    run_action(0);
    uint32_t r = sub_s(reg(u(1)), op2(), 0, u(2));
    if (u(0) != 15) reg(u(0)) = r;
    cycles(1);
}
void sem_func_ANDS_3REG_T2_0() {
    if (!passes()) return;
    run_action(0);
    uint32_t r = reg(u(0)) & op2();
    // The logical forms take C from the shifter: the last bit shifted out becomes the carry when S
    // is set.
    logic_flags(r, u(2), true);
    if (u(1) != 15) reg(u(1)) = r;
    cycles(1);
}
void sem_func_BICS_3REG_T2_0() {
    if (!passes()) return;
    run_action(0);
    uint32_t r = reg(u(0)) & ~op2();
    logic_flags(r, u(2), true);
    reg(u(1)) = r;
    cycles(1);
}
void sem_func_EORS_3REG_T2_0() {
    if (!passes()) return;
    run_action(0);
    uint32_t r = reg(u(0)) ^ op2();
    logic_flags(r, u(2), true);
    if (u(1) != 15) reg(u(1)) = r;
    cycles(1);
}
void sem_func_ORRS_3REG_T2_0() {
    if (!passes()) return;
    run_action(0);
    // Rn 15 leaves the shifted register alone as the result. This is how the 32-bit MOV and the
    // shifts by a constant are encoded.
    uint32_t r = u(0) == 15 ? op2() : (reg(u(0)) | op2());
    logic_flags(r, u(2), true);
    reg(u(1)) = r;
    cycles(1);
}
void sem_func_ORNS_3REG_T2_0() {
    if (!passes()) return;
    run_action(0);
    uint32_t r = u(0) == 15 ? ~op2() : (reg(u(0)) | ~op2());
    logic_flags(r, u(2), true);
    reg(u(1)) = r;
    cycles(1);
}

// ---- shifts by register ----------------------------------------------------------------

namespace {
// One body is enough for the four shifts, because the decoder already picked the shift type
// through the action in slot 0. The action record names the value and amount registers; only Rd
// and S are read from the entry.
void shift_by_reg() {
    if (!passes()) return;
    run_action(0);
    uint32_t r = op2();
    reg(u(1)) = r;
    logic_flags(r, u(2), true);
    cycles(1);
}
} // namespace
void sem_func_ASRS_T2_0() { shift_by_reg(); }
void sem_func_LSRS_T2_0() { shift_by_reg(); }
void sem_func_LSLS_T2_0() { shift_by_reg(); }
void sem_func_RORS_T2_0() { shift_by_reg(); }

// ---- extend and extend-and-add ---------------------------------------------------------

namespace {
// The narrowing casts keep the low half and the widening one copies its sign: 0x8001 becomes
// 0xFFFF8001.
inline uint32_t sx16(uint32_t v) { return uint32_t(int32_t(int16_t(uint16_t(v)))); }
inline uint32_t sx8(uint32_t v) { return uint32_t(int32_t(int8_t(uint8_t(v)))); }
// Two independent 16-bit lanes: lo and hi added modulo 2^16.
inline uint32_t lanes16(uint32_t lo, uint32_t hi) { return (lo & 0xFFFFu) | ((hi & 0xFFFFu) << 16); }
} // namespace

void sem_func_SADD16TO32_T2_0() {
    if (!passes()) return;
    run_action(0);
    // The extension applies to the shifter output, not to Rm itself. The sum wraps modulo 2^32 and
    // no flags change.
    reg(u(0)) = sx16(op2()) + reg(u(1));
    cycles(1);
}
void sem_func_SUNPK16TO32_T2_0() {
    if (!passes()) return;
    run_action(0);
    reg(u(0)) = sx16(op2());
    cycles(1);
}
void sem_func_UADD16TO32_T2_0() {
    if (!passes()) return;
    run_action(0);
    reg(u(0)) = (op2() & 0xFFFFu) + reg(u(1));
    cycles(1);
}
void sem_func_UUNPK16TO32_T2_0() {
    if (!passes()) return;
    run_action(0);
    reg(u(0)) = op2() & 0xFFFFu;
    cycles(1);
}
void sem_func_SADD8TO16_T2_0() {
    if (!passes()) return;
    run_action(0);
    uint32_t x = op2(), n = reg(u(0));
    // Bytes 0 and 2 of the operand are extended and added to the halves of Rn. With x = 0x00FF0080
    // and n = 0x00010001, the low lane is -128 + 1 = 0xFF81 and the high lane -1 + 1 = 0, giving
    // 0x0000FF81. No carry passes between the lanes.
    reg(u(1)) = lanes16(sx8(x) + n, sx8(x >> 16) + (n >> 16));
    cycles(1);
}
void sem_func_SUNPK8TO16_T2_0() {
    if (!passes()) return;
    run_action(0);
    uint32_t x = op2();
    reg(u(0)) = lanes16(sx8(x), sx8(x >> 16));
    cycles(1);
}
void sem_func_UADD8TO16_T2_0() {
    if (!passes()) return;
    run_action(0);
    uint32_t x = op2(), n = reg(u(0));
    reg(u(1)) = lanes16((x & 0xFF) + n, ((x >> 16) & 0xFF) + (n >> 16));
    cycles(1);
}
void sem_func_UUNPK8TO16_T2_0() {
    if (!passes()) return;
    run_action(0);
    // The mask keeps bytes 0 and 2, each already zero-extended in its own half, so no lane
    // arithmetic is needed.
    reg(u(0)) = op2() & 0x00FF00FFu;
    cycles(1);
}
void sem_func_UADD8TO32_T2_0() {
    if (!passes()) return;
    run_action(0);
    reg(u(0)) = (op2() & 0xFF) + reg(u(1));
    cycles(1);
}
void sem_func_SADD8TO32_T2_0() {
    if (!passes()) return;
    run_action(0);
    // Keeps the low byte with zeros above it and adds no register: 0x80 stays 0x80.
    reg(u(0)) = op2() & 0xFF;
    cycles(1);
}
void sem_func_SZE_ADD_T2_0() {
    if (!passes()) return;
    // Rm is read here, but Rn goes to the helpers as a register number, since number 15 encodes a
    // plain extension without an addend.
    uint32_t m = reg(u(0)), n = u(1), rot = u(2) & 3, rd = u(3);
    switch (u(4) & 7) {
    case 0: reg(rd) = uint32_t(do_S16TO32(m, n, rot)); break;
    case 1: reg(rd) = uint32_t(do_U16TO32(m, n, rot)); break;
    case 2: reg(rd) = uint32_t(do_S8TO16(m, n, rot)); break;
    case 3: reg(rd) = uint32_t(do_U8TO16(m, n, rot)); break;
    case 4: reg(rd) = uint32_t(do_S8TO32(m, n, rot)); break;
    case 5: reg(rd) = uint32_t(do_U8TO32(m, n, rot)); break;
    // Selectors 6 and 7 name no operation here and leave Rd unchanged.
    default: break;
    }
}

// ---- multiplies and divides ------------------------------------------------------------

void sem_func_MULACC_F0_T2_0() {
    if (!passes()) return;
    uint32_t p = reg(u(0)) * reg(u(1));
    // An accumulator of 15 encodes plain MUL, so r15 must not be added.
    reg(u(3)) = u(2) == 15 ? p : p + reg(u(2));
    cycles(3);
}
void sem_func_MULSUB_F0_T2_0() {
    if (!passes()) return;
    // The last two fields are swapped compared with MULACC: u(2) is Rd and u(3) the accumulator.
    // The product wraps modulo 2^32.
    reg(u(2)) = reg(u(3)) - reg(u(0)) * reg(u(1));
    cycles(1);
}
void sem_func_SMULBBACC_F0_T2_0() {
    if (!passes()) return;
    // Both actions were prepared at decode time: slot 0 only multiplies, slot 1 also accumulates.
    // A Ra of 15 selects the plain product. The action writes the result itself.
    run_action(u(0) != 15 ? 1 : 0);
    cycles(1);
}
namespace {
// The low word is written first, so if both numbers named the same register the high word would
// remain.
void write64(uint32_t lo, uint32_t hi, uint64_t v) {
    reg(lo) = uint32_t(v);
    reg(hi) = uint32_t(v >> 32);
}
// The accumulating multiplies evaluate this as part of an argument of write64, so both old halves
// are read before either is overwritten.
inline uint64_t pair(uint32_t lo, uint32_t hi) { return (uint64_t(reg(hi)) << 32) | reg(lo); }
// Both factors are widened with their sign before the multiplication. The largest product, (-2^31)
// * (-2^31) = 2^62, fits.
inline uint64_t smul64(uint32_t a, uint32_t b) { return uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b))); }
} // namespace
void sem_func_SMULL_T2_0() {
    if (!passes()) return;
    // Here u(2) is the low result register and u(3) the high one.
    write64(u(2), u(3), smul64(reg(u(0)), reg(u(1))));
}
void sem_func_UMULL_T2_0() {
    if (!passes()) return;
    write64(u(2), u(3), uint64_t(reg(u(0))) * reg(u(1)));
}
void sem_func_SMLAL_T2_0() {
    if (!passes()) return;
    // The accumulating forms have the high register in u(2) and the low one in u(3), the reverse
    // of SMULL. The sum wraps modulo 2^64.
    write64(u(3), u(2), pair(u(3), u(2)) + smul64(reg(u(1)), reg(u(0))));
}
void sem_func_UMLAL_T2_0() {
    if (!passes()) return;
    write64(u(3), u(2), pair(u(3), u(2)) + uint64_t(reg(u(0))) * reg(u(1)));
}
void sem_func_UMAAL_T2_0() {
    if (!passes()) return;
    // Two separate 32-bit addends cannot overflow the 64-bit sum: (2^32 - 1)^2 + 2 * (2^32 - 1) is
    // exactly 2^64 - 1. The first operand is widened, which keeps the whole expression in 64 bits.
    uint64_t v = uint64_t(reg(u(1))) * reg(u(0)) + reg(u(2)) + reg(u(3));
    write64(u(2), u(3), v);
}
// The quotient of INT_MIN / -1 does not fit: the result is INT_MIN, as the architecture gives.
void sem_func_SDIV_T2_0() {
    if (!passes()) return;
    int32_t n = int32_t(reg(u(0))), m = int32_t(reg(u(1)));
    uint32_t q;
    // Division by zero yields 0 without a trap. A divisor of -1 becomes an unsigned negation,
    // because INT_MIN / -1 overflows in C++; 0x80000000 negates to itself. Other quotients
    // truncate toward zero, as -7 / 2 = -3.
    if (m == 0)
        q = 0;
    else if (m == -1)
        q = 0u - uint32_t(n);
    else
        q = uint32_t(n / m);
    reg(u(2)) = q;
}
void sem_func_UDIV_T2_0() {
    if (!passes()) return;
    uint32_t m = reg(u(1));
    reg(u(2)) = m == 0 ? 0 : reg(u(0)) / m;
}

// ---- single loads and stores -----------------------------------------------------------

void sem_func_load_format0_0() {
    if (!passes()) return;
    // Literals are addressed from the word-aligned PC: for an instruction at 0x2002 the base is
    // 0x2006 & ~3 = 0x2004. Field 0 says whether the offset is added or subtracted.
    uint32_t base = (entry()->address + 4) & ~3u;
    uint32_t addr = u(0) ? base + u(1) : base - u(1);
    mem_op(u(2), u(3), 1, u(4), addr);
}
void sem_func_load_format1_0() {
    if (!passes()) return;
    // This form only adds its 12-bit offset, 0 to 4095, and never writes the base back.
    mem_op(u(2), u(3), u(4), u(5), reg(u(0)) + u(1));
}
void sem_func_load_format2_0() {
    if (!passes()) return;
    run_action(0);
    // The address comes from the action in slot 0, through mode_2_addr. Format 3 uses mode_3_addr
    // instead, and reading the wrong one would give the address of an earlier instruction.
    mem_op(u(0), u(1), u(2), u(3), global.mode_2_addr);
}
void sem_func_load_format3_0() {
    if (!passes()) return;
    run_action(0);
    mem_op(u(0), u(1), u(2), u(3), global.mode_3_addr);
}

// ---- load and store multiple -----------------------------------------------------------

void sem_func_ldm_t2_0() {
    if (!passes()) return;
    tid_t *e = entry();
    // Bits 0 to 12 are the low registers and bit 14 is LR. Bit 13 is never set, so the loop cannot
    // load SP, and the PC is handled after it.
    uint32_t set = (u(2) & 0x1FFFu) | ((u(1) & 1) << 14);
    // The address must be computed before the loop, which may load over the base register.
    run_action(0);
    uint32_t a = global.mode_4_addr & ~3u, n = 0;
    // Lower register numbers use lower addresses: with r1 and r3 in the list, r1 comes from a and
    // r3 from a + 4.
    for (uint32_t r = 0; r < 15; ++r) {
        if (set & (1u << r)) {
            reg(r) = mem_read<uint32_t>(a);
            a += 4;
            ++n;
        }
    }
    // The entry is reused on each execution, so the flag is cleared before a PC load can set it.
    e->pcset = 0;
    if (u(0) & 1) {
        reg(15) = mem_read<uint32_t>(a);
        ++n;
        // The state action works on the word as loaded, so it precedes the mask on the next line.
        run_action(1);
        reg(15) &= load_pc_mask;
        branch_to(reg(15));
        e->pcset = 1;
    }
    // The timing depends on the word count and on whether the PC was loaded, so nregs and pcset
    // are filled in before the action in slot 2.
    e->nregs = int16_t(n);
    run_action(2);
}
void sem_func_stm_t2_0() {
    if (!passes()) return;
    tid_t *e = entry();
    uint32_t set = (u(1) & 0x1FFFu) | ((u(0) & 1) << 14), rn = u(2) & 15;
    // The base is saved before the action runs. If Rn is also in the list, the loop stores this
    // old value even when the action has written back a new one.
    uint32_t base = reg(rn);
    run_action(0);
    uint32_t a = global.mode_4_addr & ~3u, n = 0;
    for (uint32_t r = 0; r < 15; ++r) {
        if (set & (1u << r)) {
            mem_write<uint32_t>(a, r == rn ? base : reg(r));
            a += 4;
            ++n;
        }
    }
    e->nregs = int16_t(n);
    // Without a state action the timing sits in slot 1 here, not in slot 2 as for the load.
    run_action(1);
}

// ---- branches --------------------------------------------------------------------------

void sem_func_branch_link_t2_0() {
    tid_t *e = entry();
    uint32_t link = u(0) & 1, b12 = u(1) & 1, j1 = u(2) & 1, s = u(3) & 1, j2 = u(4) & 1;
    uint32_t imm11 = u(5) & 0x7FF, imm10 = u(6) & 0x3FF;
    // Both bits clear is the conditional form. Its first halfword holds the condition in bits 9 to
    // 6, so only the low six bits of imm10 belong to the offset.
    if (!link && !b12) {
        if (!passes()) {
            // A conditional branch that is not taken still costs a cycle here, which is why this
            // path tests the condition on its own.
            cycles(1);
            return;
        }
        // J2 lies above J1 and both are used as they are, unlike in the long forms. With all
        // offset bits set and imm11 = 0x7FE, off is 0x1FFFFC, which sign-extends to -4: a branch
        // to itself.
        uint32_t off = (s << 20) | (j2 << 19) | (j1 << 18) | ((imm10 & 0x3F) << 12) | (imm11 << 1);
        if (s) off |= 0xFFE00000u;
        uint32_t target = e->address + 4 + off;
        reg(15) = target;
        branch_to(target);
        cycles(3);
        return;
    }
    if (!passes()) return;
    // The long forms store these two bits combined with the sign: the offset bit is 1 when J
    // equals S. A short forward branch therefore has S = 0 and both J bits set. The reach is about
    // 16 MB each way.
    uint32_t i1 = (j1 == s) ? 1 : 0, i2 = (j2 == s) ? 1 : 0;
    uint32_t off = (s << 24) | (i1 << 23) | (i2 << 22) | (imm10 << 12) | (imm11 << 1);
    if (s) off |= 0xFE000000u;
    uint32_t target = e->address + 4 + off;
    if (link) {
        if (!b12) {
            // A link with bit 12 clear is BLX to ARM code, whose target is word-aligned. An odd
            // imm11 would ask for a halfword address and is undefined.
            if (imm11 & 1) {
                undef_instruction();
                return;
            }
            // The base is rounded down to a word as well: for a BLX at 0x1002 it is 0x1004.
            target = ((e->address + 4) & ~3u) + off;
        }
        // Bit 0 marks the return address as Thumb code, so a return that switches state by it
        // comes back to Thumb: for a BL at 0x1002, LR is 0x1007.
        reg(14) = (e->address + 4) | 1u;
        if (!b12) set_arm_mode();
    }
    reg(15) = target;
    branch_to(target);
    cycles(3);
}

void sem_func_CZB_T2_0() {
    if (!passes()) return;
    uint32_t v = reg(u(0)), op = u(1) & 1;
    // op 0 branches when the register is zero, op 1 when it is not.
    if ((v == 0) == (op == 0)) {
        // The offset is i:imm5 in halfwords, so the branch only goes forward, by 0 to 126 bytes
        // from address + 4. With i = 1 and imm5 = 3 it is 64 + 6 = 70.
        uint32_t target = entry()->address + 4 + ((u(2) & 1) << 6) + (u(3) & 0x1F) * 2;
        reg(15) = target;
        branch_to(target);
        cycles(3);
    }
}

// ---- status register access ------------------------------------------------------------

void sem_func_MRS_T2() {
    if (passes()) {
        uint32_t v;
        if (u(0) & 1) {
            // A mode without an SPSR reads the CPSR instead.
            if (CurrentModeHasSPSR()) {
                v = global.spsr;
            } else {
                // The flags are kept unpacked in global.shadow_cpsr while running, so read_cpsr
                // has to come before the read of global.cpsr.
                read_cpsr();
                v = global.cpsr;
            }
        } else {
            read_cpsr();
            v = global.cpsr;
        }
        reg(u(1)) = v;
        cycles(1);
    }
    disasm("MRS");
}
void sem_func_MSR_RS_T2() {
    if (passes()) {
        uint32_t v = reg(u(0)), mask = u(1);
        // In a mode without an SPSR the write is dropped, but the cycle still counts.
        if (CurrentModeHasSPSR()) {
            uint32_t sp = global.spsr;
            // Each mask bit selects one byte, and the lowest byte also gets bit 4 forced on. With
            // mask 9, an SPSR of 0x12345678 and v = 0x6000000F, the result is 0x6034561F.
            if (mask & 1) sp = (sp & ~0xFFu) | (v & 0xFFu) | 0x10u;
            if (mask & 2) sp = (sp & ~0xFF00u) | (v & 0xFF00u);
            if (mask & 4) sp = (sp & ~0xFF0000u) | (v & 0xFF0000u);
            if (mask & 8) sp = (sp & ~0xFF000000u) | (v & 0xFF000000u);
            global.spsr = sp;
        }
        cycles(1);
    }
    disasm("MSRRS");
}
void sem_func_MSR_RC_T2() {
    if (passes()) {
        uint32_t v = reg(u(0));
        read_cpsr();
        // Only the four flag bits N, Z, C and V are replaced. The other 28 bits come from the
        // read_cpsr just before, so leaving that call out would write back old state.
        global.cpsr = (global.cpsr & 0x0FFFFFFFu) | (v & 0xF0000000u);
        write_cpsr();
        set_cpu_mode(global.shadow_cpsr.mode);
    }
    disasm("MSRRC");
}

// ---- IT, hints and fallback ------------------------------------------------------------

void sem_func_ITEHDR_0() {
    uint32_t mask = u(0) & 15;
    // The condition of the IT itself is not tested. A mask of 0 does not open a block in this
    // encoding and leaves the IT state alone.
    if (mask != 0) set_thumb2_condition(int(u(1) & 15), int(mask));
}
// NOP.W, YIELD, WFE, WFI, SEV and the barriers: nothing to do, but the IT condition counts.
void sem_func_HINT_T2() {
    // A hint inside an IT block whose condition fails charges no cycle here.
    if (!passes()) return;
    cycles(1);
}
void sem_func_default_inst_t2() {
    // The message appears when the instruction is executed, not when it is decoded, so undecodable
    // words that are never reached stay silent.
    std::fprintf(stderr, "No valid decode for PC = %08x\n", unsigned(entry()->address));
    undef_instruction();
}

// ---- direct forms (sim_fast_thumb.h) ----

#define T2_PICK(form, ...) pick<form<__VA_ARGS__, false>, form<__VA_ARGS__, true>>(always)

namespace {

// The data-processing form of op, by its second operand and S.
template <Dp op, bool Dest> uint16_t dp_form(Op2 k, bool s, bool always) {
// The operand kind, S and the condition become template arguments, so each combination is a form
// of its own and need not test them at run time.
#define T2_DP(K) (s ? T2_PICK(dp_direct, op, K, true, Dest) : T2_PICK(dp_direct, op, K, false, Dest))
    switch (k) {
    case Op2::imm: return T2_DP(Op2::imm);
    case Op2::lsl: return T2_DP(Op2::lsl);
    case Op2::lsr: return T2_DP(Op2::lsr);
    case Op2::asr: return T2_DP(Op2::asr);
    case Op2::ror: return T2_DP(Op2::ror);
    case Op2::rrx: return T2_DP(Op2::rrx);
    }
#undef T2_DP
    // Form number 0 stands for no direct form and makes the builders return false.
    return 0;
}

// A transfer form by its size and sign (the fields of mem_op), or 0 (the literals load only).
template <Addr32 a> uint16_t xfer_form(bool load, uint32_t sign, uint32_t size, bool always) {
    // A literal store has no form. The tests below use if constexpr so that such a form is not
    // even instantiated.
    if constexpr (a == Addr32::lit) {
        if (!load) return 0;
    }
    switch (size) {
    case 0:
        if constexpr (a != Addr32::lit)
            if (!load) return T2_PICK(xfer32_direct, uint8_t, false, false, a);
        return sign ? T2_PICK(xfer32_direct, uint8_t, true, true, a)
                    : T2_PICK(xfer32_direct, uint8_t, true, false, a);
    case 1:
        if constexpr (a != Addr32::lit)
            if (!load) return T2_PICK(xfer32_direct, uint16_t, false, false, a);
        return sign ? T2_PICK(xfer32_direct, uint16_t, true, true, a)
                    : T2_PICK(xfer32_direct, uint16_t, true, false, a);
    case 2:
        if constexpr (a != Addr32::lit)
            if (!load) return T2_PICK(xfer32_direct, uint32_t, false, false, a);
        // A word fills the register, so the sign field makes no difference here.
        return T2_PICK(xfer32_direct, uint32_t, true, false, a);
    default: return 0;
    }
}

// An entry is recognised by its handler pointer, which tells both the operation and whether the
// operand is an immediate or a shifted register.
struct dp_row {
    sem_func_t imm, shifted; // the handlers of the two operand forms
    Dp op;
};
// clang-format off
const dp_row kDpRows[] = {
    {sem_func_ADCS_T2_0, sem_func_ADCS_3REG_T2_0, Dp::adc}, {sem_func_ADDS_T2_0, sem_func_ADDS_3REG_T2_0, Dp::add},
    {sem_func_RSBS_T2_0, sem_func_RSBS_3REG_T2_0, Dp::rsb}, {sem_func_SBCS_T2_0, sem_func_SBCS_3REG_T2_0, Dp::sbc},
    {sem_func_SUBS_T2_0, sem_func_SUBS_3REG_T2_0, Dp::sub}, {sem_func_ANDS_T2_0, sem_func_ANDS_3REG_T2_0, Dp::and_},
    {sem_func_BICS_T2_0, sem_func_BICS_3REG_T2_0, Dp::bic}, {sem_func_EORS_T2_0, sem_func_EORS_3REG_T2_0, Dp::eor},
    {sem_func_ORRS_T2_0, sem_func_ORRS_3REG_T2_0, Dp::orr}, {sem_func_ORNS_T2_0, sem_func_ORNS_3REG_T2_0, Dp::orn},
};
// clang-format on

// The fields of a data-processing entry: Rd, Rn, S, and whether Rd 15 means no result (the
// compares) rather than a write of R15.
struct dp_fields {
    // Register numbers and S as the entry holds them, not yet cut to four bits.
    uint32_t rd, rn, s;
    bool compare;
};
// Undoes the field orders of the decoder rows. For a shifted ADDS the row stores Rn, S, Rd, so Rd
// is u2, Rn is u0 and S is u1. It must change together with the rows and the handlers.
dp_fields dp_fields_of(const tid_t *e, Dp op, bool shifted) {
    const uint32_t u0 = e->_utmp0, u1 = e->_utmp1, u2 = e->_utmp2, u3 = e->_utmp3, u4 = e->_utmp4,
                   u5 = e->_utmp5;
    const bool compares = may_compare(op);
    if (shifted) {
        switch (op) {
        case Dp::add:
        case Dp::rsb:
        case Dp::sbc: return {u2, u0, u1, compares};
        case Dp::sub: return {u0, u1, u2, true};
        default: return {u1, u0, u2, compares};
        }
    }
    switch (op) {
    case Dp::adc: return {u4, u0, u5, false};
    // ADD and SUB immediates start with Rd, unlike the others, and drop the result for Rd 15 just
    // as their handlers do.
    case Dp::add:
    case Dp::sub: return {u0, u1, u5, true};
    case Dp::rsb:
    case Dp::sbc: return {u5, u0, u4, false};
    case Dp::and_: return {u4, u3, u5, true};
    case Dp::bic:
    case Dp::eor: return {u3, u4, u5, compares};
    default: return {u4, u3, u5, false};
    }
}

// Forms without a destination exist only for the operations that may act as compares. Otherwise a
// dropped result gives 0, and the entry keeps its handler.
template <Dp op> uint16_t dp_pick(bool dest, Op2 k, bool s, bool always) {
    if constexpr (may_compare(op))
        if (!dest) return dp_form<op, false>(k, s, always);
    return dest ? dp_form<op, true>(k, s, always) : 0;
}

// The data-processing entries; false for the uses of R15 that the handlers read or write.
bool dp_fast(const tid_t *e, fast_op &op) {
    const sem_func_t h = e->sem_func;
    const dp_row *row = nullptr;
    bool shifted = false;
    for (const dp_row &r : kDpRows)
        if (h == r.imm || h == r.shifted) row = &r, shifted = h == r.shifted;
    if (!row) return false;
    // Condition 14 is always true, which allows the variant that skips the condition test.
    const bool always = op.cc == 14;
    const dp_fields f = dp_fields_of(e, row->op, shifted);
    Dp d = row->op;
    Op2 k = Op2::imm;
    if (shifted) {
        const act_func_t act = e->_act_func0;
        const action_struct *ap = e->_ap0;
        // The shifted operand is described by the action record, so an entry without one, or one
        // that shifts r15, is left to the handler.
        if (!act || !ap || (ap->_utmp0 & 15) == 15) return false;
        op.r2 = uint8_t(ap->_utmp0 & 15);
        // With the rotate action an amount of 0 does not mean no rotation; it selects the rotate
        // through carry below.
        op.amt = uint8_t(ap->_utmp1 & 31);
        if (act == act_func_modeT2FT0_left_shift_register_0)
            k = Op2::lsl;
        else if (act == act_func_modeT2FT0_logical_right_shift_register_0)
            k = Op2::lsr;
        else if (act == act_func_modeT2FT0_arith_right_shift_register_0)
            k = Op2::asr;
        else if (act == act_func_modeT2FT0_rot_right_register_0)
            k = op.amt == 0 ? Op2::rrx : Op2::ror;
        else
            return false;
    } else {
        const uint32_t u1 = e->_utmp1, u2 = e->_utmp2, u3 = e->_utmp3, u4 = e->_utmp4;
        // The constant is expanded once at build time. Its three fields start at slot 2 for ADD
        // and SUB, at slot 1 for ADC, RSB and SBC, and at slot 0 for the logical operations, as
        // the decoder stores them.
        switch (d) {
        case Dp::add:
        case Dp::sub: op.imm = mod_imm(u2, u3, u4); break;
        case Dp::adc:
        case Dp::rsb:
        case Dp::sbc: op.imm = mod_imm(u1, u2, u3); break;
        default: op.imm = mod_imm(e->_utmp0, u1, u2); break;
        }
    }
    // Turns ORR and ORN without a first operand into MOV and MVN, the same case the handlers test
    // for. Any other use of r15 as Rn is declined.
    if ((d == Dp::orr || d == Dp::orn) && (f.rn & 15) == 15)
        d = d == Dp::orr ? Dp::mov : Dp::mvn;
    else if ((f.rn & 15) == 15)
        return false;
    // Rd 15 on a compare means no result. On the other operations it is a real write to the PC,
    // which is declined on the next line.
    const bool dest = !(f.compare && (f.rd & 15) == 15);
    if (dest && (f.rd & 15) == 15) return false;
    op.r0 = uint8_t(f.rd & 15);
    op.r1 = uint8_t(f.rn & 15);
    const bool s = f.s != 0;
    uint16_t fn = 0;
    switch (d) {
    case Dp::add: fn = dp_pick<Dp::add>(dest, k, s, always); break;
    case Dp::adc: fn = dp_pick<Dp::adc>(dest, k, s, always); break;
    case Dp::sub: fn = dp_pick<Dp::sub>(dest, k, s, always); break;
    case Dp::sbc: fn = dp_pick<Dp::sbc>(dest, k, s, always); break;
    case Dp::rsb: fn = dp_pick<Dp::rsb>(dest, k, s, always); break;
    case Dp::and_: fn = dp_pick<Dp::and_>(dest, k, s, always); break;
    case Dp::bic: fn = dp_pick<Dp::bic>(dest, k, s, always); break;
    case Dp::eor: fn = dp_pick<Dp::eor>(dest, k, s, always); break;
    case Dp::orr: fn = dp_pick<Dp::orr>(dest, k, s, always); break;
    case Dp::orn: fn = dp_pick<Dp::orn>(dest, k, s, always); break;
    case Dp::mov: fn = dp_pick<Dp::mov>(dest, k, s, always); break;
    case Dp::mvn: fn = dp_pick<Dp::mvn>(dest, k, s, always); break;
    }
    op.form = fn;
    return fn != 0;
}

} // namespace

// The builder of the 32-bit forms, with the operands from the entry's fields and action
// records as each handler reads them. R15 is built in where the handler reads it as a
// constant; other uses of R15 keep the handler, as do BLX and the other changes of state.

bool thumb_it_fast(const tid_t *e, fast_op &op) {
    if (e->sem_func != sem_func_ITEHDR_0) return false;
    // The slots' conditions as set_thumb2_condition picks them: firstcond, or its inverse
    // where the mask's bit differs from firstcond's bottom bit.
    const uint32_t first = e->_utmp1 & 15, mask = e->_utmp0 & 15;
    op.imm2 = mask;
    // With a mask of 0, kind and imm are left as they came in; only imm2 tells that there is no
    // block.
    if (mask != 0) {
        // The lowest set bit of the mask ends the block: mask 8 covers one instruction, 4 or 12
        // two, and 1 four.
        const uint32_t n = 4 - uint32_t(__builtin_ctz(mask));
        uint32_t codes = first;
        for (uint32_t i = 1; i < n; ++i) {
            // For ITE EQ, firstcond is 0 and the mask 0b1100. The bit for the second slot is 1 and
            // differs from firstcond's bottom bit, so that slot gets 0 ^ 1 = 1 (NE) and codes
            // becomes 0x10, four bits per slot from the bottom.
            const bool then = ((mask >> (4 - i)) & 1) == (first & 1);
            codes |= (then ? first : first ^ 1) << (4 * i);
        }
        op.kind = uint8_t(n);
        op.imm = codes;
    }
    op.form = form_of<it_direct>();
    return true;
}

bool thumb32_fast(const tid_t *e, fast_op &op) {
    if (dp_fast(e, op)) return true;
    const sem_func_t h = e->sem_func;
    const bool always = op.cc == 14;
    const uint32_t u0 = e->_utmp0, u1 = e->_utmp1, u2 = e->_utmp2, u3 = e->_utmp3, u4 = e->_utmp4,
                   u5 = e->_utmp5, u6 = e->_utmp6;
    // The PC as the instruction sees it is fixed per entry, so PC-relative results can be worked
    // out once here.
    const uint32_t r15 = e->address + 4;
    auto low4 = [](uint32_t r) { return uint8_t(r & 15); };
    uint16_t f = 0;
    if (h == sem_func_MOVW_T2_0 || h == sem_func_MOVT_T2_0 || h == sem_func_ADDW_T2_0 ||
        h == sem_func_SUBW_T2_0) {
        if ((u4 & 15) == 15) return false;
        op.r0 = low4(u4);
        if (h == sem_func_MOVW_T2_0 || h == sem_func_MOVT_T2_0) {
            const uint32_t v = ((u0 & 15) << 12) | imm12(u1, u2, u3);
            // The shift into the top half is done now, leaving the form only the merge with the
            // low half.
            op.imm = h == sem_func_MOVW_T2_0 ? v : v << 16;
            f = h == sem_func_MOVW_T2_0 ? T2_PICK(plain_direct, 4, Plain::imm)
                                        : T2_PICK(plain_direct, 4, Plain::top);
        } else {
            // SUBW becomes an addition of the negated constant, so both directions share one form.
            const uint32_t x = imm12(u1, u2, u3), d = h == sem_func_ADDW_T2_0 ? x : 0u - x;
            if ((u0 & 15) == 15) {
                // With r15 as base the whole sum is a constant: SUBW of 8 at 0x1002 gives 0x1004 -
                // 8 = 0xFFC.
                op.imm = (r15 & ~3u) + d;
                f = T2_PICK(plain_direct, 4, Plain::imm);
            } else {
                op.r1 = low4(u0), op.imm = d;
                f = T2_PICK(plain_direct, 4, Plain::reg_imm);
            }
        }
    } else if (h == sem_func_MULACC_F0_T2_0 || h == sem_func_MULSUB_F0_T2_0) {
        const bool acc = h == sem_func_MULACC_F0_T2_0;
        const uint32_t rd = acc ? u3 : u2, ra = acc ? u2 : u3;
        auto pc_reg = [](uint32_t r) { return (r & 15) == 15; };
        // An accumulator of 15 is accepted for MULACC, where it selects the plain multiply, but
        // not for MULSUB, whose handler would read r15.
        if (pc_reg(u0) || pc_reg(u1) || pc_reg(rd) || (!acc && pc_reg(ra))) return false;
        op.r0 = low4(rd), op.r1 = low4(u0), op.r2 = low4(u1), op.r3 = low4(ra);
        f = !acc              ? T2_PICK(mul_direct, Mul::mls)
            : (ra & 15) == 15 ? T2_PICK(mul_direct, Mul::mul)
                              : T2_PICK(mul_direct, Mul::mla);
    } else if (h == sem_func_ldm_t2_0 || h == sem_func_stm_t2_0) {
        // The registers as the handler takes them, checked against the address action's list
        // (its count of words): PC in bit 14 there, LR in bit 13.
        const bool load = h == sem_func_ldm_t2_0;
        const action_struct *ap = e->_ap0;
        if (e->_act_func0 != act_func_modeT2ldm_load_store_mult_0 || !ap) return false;
        const uint32_t set = load ? (u2 & 0x1FFF) | (u1 & 1) << 14 : (u1 & 0x1FFF) | (u0 & 1) << 14;
        const bool pc_in = load && (u0 & 1);
        // Converts the list to the layout of the address action. For r0, LR and PC, set is 0x4001
        // and words is 0x6001.
        const uint32_t words = (set & 0x1FFF) | (set >> 14 & 1) << 13 | uint32_t(pc_in) << 14;
        const uint32_t rn = ap->_utmp1 & 15;
        // A list that disagrees with the action's own, an empty one, a base of r15 or a store
        // whose two base fields differ is left to the handler.
        if ((ap->_utmp2 & 0x7FFF) != words || words == 0 || rn == 15 || (!load && rn != (u2 & 15)))
            return false;
        // A loaded PC: the interworking action (slot 1); the timing action follows the list.
        const act_func_t timing = load ? e->_act_func2 : e->_act_func1;
        if (pc_in && e->_act_func1 != act_func_setstate_set_state_1) return false;
        const int32_t n = int32_t(count_set(words));
        // The cycles are fixed at build time because the list is. Three words including the PC
        // cost 3 + 4 = 7 under the first load timing and 3 + 2 + 2 = 7 under the second; n already
        // counts the PC.
        if (timing == act_func_ldmtiming_timing_ldm_0)
            op.cyc = int16_t(n == 1 ? 2 : n + 4 * pc_in);
        else if (timing == act_func_ldmtiming_timing_ldm_1)
            op.cyc = int16_t(n + 2 * pc_in + 2);
        else if (timing == act_func_stmtiming_timing_stm_0)
            op.cyc = int16_t(n == 1 ? 2 : n);
        else if (timing == act_func_stmtiming_timing_stm_1)
            op.cyc = int16_t(n + 1);
        else if (!timing)
            op.cyc = 0;
        else
            return false;
        op.r1 = low4(rn), op.imm = set, op.amt = uint8_t(n);
        op.kind = uint8_t((ap->_utmp3 ? 1 : 0) | (ap->_utmp0 ? 0 : 2));
        op.writes_pc = pc_in;
        f = !load   ? pick<stm32_direct<false>, stm32_direct<true>>(always)
            : pc_in ? T2_PICK(ldm32_direct, true)
                    : T2_PICK(ldm32_direct, false);
    } else if (h == sem_func_SMULL_T2_0 || h == sem_func_UMULL_T2_0 || h == sem_func_SMLAL_T2_0 ||
               h == sem_func_UMLAL_T2_0) {
        // The accumulating ones keep RdHi before RdLo.
        const bool acc = h == sem_func_SMLAL_T2_0 || h == sem_func_UMLAL_T2_0;
        // Whatever the entry's order, r2 gets the low result register and r3 the high one.
        op.r0 = low4(u0), op.r1 = low4(u1), op.r2 = low4(acc ? u3 : u2), op.r3 = low4(acc ? u2 : u3);
        if (op.r0 == 15 || op.r1 == 15 || op.r2 == 15 || op.r3 == 15) return false;
        f = h == sem_func_SMULL_T2_0   ? T2_PICK(mull_direct, Mull::smull)
            : h == sem_func_UMULL_T2_0 ? T2_PICK(mull_direct, Mull::umull)
            : h == sem_func_SMLAL_T2_0 ? T2_PICK(mull_direct, Mull::smlal)
                                       : T2_PICK(mull_direct, Mull::umlal);
    } else if (h == sem_func_SMULBBACC_F0_T2_0) {
        // The handler runs the action of slot 1 (accumulating) or 0, then adds a cycle to its one.
        const bool slot1 = e->_utmp0 != 15;
        bool acc;
        // hmul_operands works on a copy, so an action it does not accept leaves op as it was.
        fast_op o = op;
        if (!a32_direct::hmul_operands(slot1 ? e->_act_func1 : e->_act_func0, slot1 ? e->_ap1 : e->_ap0, o,
                                       acc))
            return false;
        o.cyc = 2;
        op = o;
        f = acc ? T2_PICK(hmul_direct, true) : T2_PICK(hmul_direct, false);
    } else if (h == sem_func_load_format1_0) {
        // A load into r15 may branch and a base of r15 is not a plain register, so both stay with
        // the handler.
        if ((u0 & 15) == 15 || (u2 & 15) == 15) return false;
        op.r0 = low4(u2), op.r1 = low4(u0), op.imm = u1;
        f = xfer_form<Addr32::off>(u4 != 0, u3, u5, always);
    } else if (h == sem_func_load_format0_0) {
        if ((u2 & 15) == 15) return false;
        op.r0 = low4(u2);
        // The literal's address is computed once, as in the handler: aligned PC plus or minus the
        // offset.
        op.imm = u0 ? (r15 & ~3u) + u1 : (r15 & ~3u) - u1;
        f = xfer_form<Addr32::lit>(true, u3, u4, always);
    } else if (h == sem_func_load_format2_0 || h == sem_func_load_format3_0) {
        const action_struct *ap = e->_ap0;
        if ((u0 & 15) == 15 || !ap) return false;
        op.r0 = low4(u0);
        const bool load = u2 != 0;
        if (h == sem_func_load_format2_0) {
            if (e->_act_func0 != act_func_modeT2F2PW_base_imm8_p_w_0 || (ap->_utmp0 & 15) == 15) return false;
            op.r1 = low4(ap->_utmp0);
            // The sign goes into the offset, so the forms only ever add.
            const uint32_t off = ap->_utmp1 ? ap->_utmp2 : 0u - ap->_utmp2;
            const bool index = ap->_utmp3 != 0, wb = ap->_utmp4 != 0;
            // Neither indexed nor written back means the base is used as it is, so the offset is
            // set to 0. With write-back alone the transfer uses the old base and the offset is
            // applied after it.
            op.imm = index || wb ? off : 0;
            f = !wb     ? xfer_form<Addr32::off>(load, u1, u3, always)
                : index ? xfer_form<Addr32::pre>(load, u1, u3, always)
                        : xfer_form<Addr32::post>(load, u1, u3, always);
        } else {
            if (e->_act_func0 != act_func_modeT2F3ind_base_shfted_index_reg_0 || (ap->_utmp0 & 15) == 15 ||
                (ap->_utmp2 & 15) == 15)
                return false;
            // The index is scaled by a left shift of 0 to 3, that is by 1, 2, 4 or 8.
            op.r1 = low4(ap->_utmp2), op.r2 = low4(ap->_utmp0), op.amt = uint8_t(ap->_utmp1 & 3);
            f = xfer_form<Addr32::idx>(load, u1, u3, always);
        }
    } else if (h == sem_func_LSLS_T2_0 || h == sem_func_LSRS_T2_0 || h == sem_func_ASRS_T2_0 ||
               h == sem_func_RORS_T2_0) {
        // The shift is the action's: the value in its _utmp0, the amount in _utmp1; Rd in u1, S in u2.
        const act_func_t act = e->_act_func0;
        const action_struct *ap = e->_ap0;
        // Value, amount and destination must all be ordinary registers, because the forms have no
        // PC handling for them.
        if (!ap || (u1 & 15) == 15 || (ap->_utmp0 & 15) == 15 || (ap->_utmp1 & 15) == 15) return false;
        op.r0 = low4(u1), op.r1 = low4(ap->_utmp0), op.r2 = low4(ap->_utmp1);
        const bool s = u2 != 0;
        if (act == act_func_modeT2FT01_left_shift_by_reg_0)
            f = s ? T2_PICK(shift_reg_direct, 4, RegShift::lsl, true)
                  : T2_PICK(shift_reg_direct, 4, RegShift::lsl, false);
        else if (act == act_func_modeT2FT01_logical_right_shift_by_reg_0)
            f = s ? T2_PICK(shift_reg_direct, 4, RegShift::lsr, true)
                  : T2_PICK(shift_reg_direct, 4, RegShift::lsr, false);
        else if (act == act_func_modeT2FT01_arith_right_shift_by_reg_0)
            f = s ? T2_PICK(shift_reg_direct, 4, RegShift::asr, true)
                  : T2_PICK(shift_reg_direct, 4, RegShift::asr, false);
        else if (act == act_func_modeT2FT01_rotate_right_by_reg_0)
            f = s ? T2_PICK(shift_reg_direct, 4, RegShift::ror, true)
                  : T2_PICK(shift_reg_direct, 4, RegShift::ror, false);
        else
            return false;
    } else if (h == sem_func_branch_link_t2_0) {
        const uint32_t link = u0 & 1, b12 = u1 & 1, j1 = u2 & 1, s = u3 & 1, j2 = u4 & 1;
        const uint32_t imm11 = u5 & 0x7FF, imm10 = u6 & 0x3FF;
        if (!link && !b12) {
            uint32_t off = (s << 20) | (j2 << 19) | (j1 << 18) | ((imm10 & 0x3F) << 12) | (imm11 << 1);
            if (s) off |= 0xFFE00000u;
            // The sum wraps modulo 2^32, which makes a sign-extended backward offset subtract.
            op.imm = r15 + off;
            f = op.cc < 14 ? bcc_form<4>(op.cc) : T2_PICK(b_direct, 4, 1, false);
        } else {
            if (link && !b12) return false; // BLX: to ARM state
            const uint32_t i1 = (j1 == s) ? 1 : 0, i2 = (j2 == s) ? 1 : 0;
            uint32_t off = (s << 24) | (i1 << 23) | (i2 << 22) | (imm10 << 12) | (imm11 << 1);
            if (s) off |= 0xFE000000u;
            op.imm = r15 + off;
            f = link ? T2_PICK(b_direct, 4, 0, true) : T2_PICK(b_direct, 4, 0, false);
        }
        op.writes_pc = true;
    } else {
        return false;
    }
    // A combination without a form ends here with op.form untouched, although operand fields may
    // already be set.
    if (!f) return false;
    op.form = f;
    return true;
}
#undef T2_PICK
