// Handlers of the Thumb-2 instructions: the 32-bit encodings, CBZ/CBNZ and IT.
#include "sim_thumb.h"

#include <cstdio>


namespace {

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

inline uint32_t imm12(uint32_t i, uint32_t imm3, uint32_t imm8) {
    return ((i & 1) << 11) | ((imm3 & 7) << 8) | (imm8 & 0xFF);
}
inline uint32_t mod_imm(uint32_t i, uint32_t imm3, uint32_t imm8) {
    return uint32_t(modify_constant(imm12(i, imm3, imm8)));
}

// Arithmetic with the flags written only when S is set.
uint32_t add_s(uint32_t a, uint32_t b, uint32_t cin, uint32_t s) {
    if (s) return add_with_flags(a, b, cin);
    return a + b + cin;
}
uint32_t sub_s(uint32_t a, uint32_t b, uint32_t bin, uint32_t s) {
    if (s) return sub_with_flags(a, b, bin);
    return a - b - bin;
}
// Logical result: N and Z; C from the shifter only for register operands.
void logic_flags(uint32_t r, uint32_t s, bool carry_from_shifter) {
    if (!s) return;
    set_nz(r);
    if (carry_from_shifter) flags().flag_c = global.shifter.carry;
}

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

inline uint32_t op2() {
    return global.shifter.out.u;
}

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
    uint32_t v = reg(15);
    if (isFeature(archv5_and_higher_FEATURE)) {
        if (v & 1)
            set_thumb_mode();
        else
            set_arm_mode();
    }
    v &= load_pc_mask;
    reg(15) = v;
    branch_to(v);
    cycles(2);
}

void mem_op(uint32_t rt, uint32_t sign, uint32_t load, uint32_t size, uint32_t addr) {
    do_mem_op(rt, sign, load, size, addr);
    cycles(1);
    if (load && rt == 15 && size == 2) load_into_pc();
}

} // namespace

// ---- data processing with a modified immediate -----------------------------------------

void sem_func_ADCS_T2_0() {
    if (!passes()) return;
    uint32_t r = add_s(reg(u(0)), mod_imm(u(1), u(2), u(3)), flags().flag_c, u(5));
    reg(u(4)) = r;
    cycles(1);
}
void sem_func_ADDS_T2_0() {
    if (!passes()) return;
    uint32_t r = add_s(reg(u(1)), mod_imm(u(2), u(3), u(4)), 0, u(5));
    if (u(0) != 15) reg(u(0)) = r;
    cycles(1);
}
void sem_func_RSBS_T2_0() {
    if (!passes()) return;
    reg(u(5)) = sub_s(mod_imm(u(1), u(2), u(3)), reg(u(0)), 0, u(4));
    cycles(1);
}
void sem_func_SBCS_T2_0() {
    if (!passes()) return;
    reg(u(5)) = sub_s(reg(u(0)), mod_imm(u(1), u(2), u(3)), 1 - flags().flag_c, u(4));
    cycles(1);
}
void sem_func_SUBS_T2_0() {
    if (!passes()) return;
    uint32_t r = sub_s(reg(u(1)), mod_imm(u(2), u(3), u(4)), 0, u(5));
    if (u(0) != 15) reg(u(0)) = r;
    cycles(1);
}
void sem_func_ANDS_T2_0() {
    if (!passes()) return;
    uint32_t r = reg(u(3)) & mod_imm(u(0), u(1), u(2));
    logic_flags(r, u(5), false);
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
    uint32_t r = u(3) == 15 ? imm : (reg(u(3)) | imm);
    logic_flags(r, u(5), false);
    reg(u(4)) = r;
    cycles(1);
}
void sem_func_ORNS_T2_0() {
    if (!passes()) return;
    uint32_t imm = ~mod_imm(u(0), u(1), u(2));
    uint32_t r = u(3) == 15 ? imm : (reg(u(3)) | imm);
    logic_flags(r, u(5), false);
    reg(u(4)) = r;
}

// ---- plain immediates ------------------------------------------------------------------

void sem_func_ADDW_T2_0() {
    if (!passes()) return;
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
    reg(u(4)) = ((u(0) & 15) << 12) | imm12(u(1), u(2), u(3));
    cycles(1);
}
void sem_func_MOVT_T2_0() {
    if (!passes()) return;
    uint32_t hi = ((u(0) & 15) << 12) | imm12(u(1), u(2), u(3));
    reg(u(4)) = (hi << 16) | (reg(u(4)) & 0xFFFFu);
    cycles(1);
}

// ---- data processing with a shifted register -------------------------------------------

void sem_func_ADCS_3REG_T2_0() {
    if (!passes()) return;
    run_action(0);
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
void shift_by_reg() {
    if (!passes()) return;
    run_action(0);
    uint32_t r = op2();
    reg(u(1)) = r;
    logic_flags(r, u(2), true);
    cycles(1);
}
} // namespace
void sem_func_ASRS_T2_0() {
    shift_by_reg();
}
void sem_func_LSRS_T2_0() {
    shift_by_reg();
}
void sem_func_LSLS_T2_0() {
    shift_by_reg();
}
void sem_func_RORS_T2_0() {
    shift_by_reg();
}

// ---- extend and extend-and-add ---------------------------------------------------------

namespace {
inline uint32_t sx16(uint32_t v) {
    return uint32_t(int32_t(int16_t(uint16_t(v))));
}
inline uint32_t sx8(uint32_t v) {
    return uint32_t(int32_t(int8_t(uint8_t(v))));
}
// Two independent 16-bit lanes: lo and hi added modulo 2^16.
inline uint32_t lanes16(uint32_t lo, uint32_t hi) {
    return (lo & 0xFFFFu) | ((hi & 0xFFFFu) << 16);
}
} // namespace

void sem_func_SADD16TO32_T2_0() {
    if (!passes()) return;
    run_action(0);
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
    reg(u(0)) = op2() & 0xFF;
    cycles(1);
}
void sem_func_SZE_ADD_T2_0() {
    if (!passes()) return;
    uint32_t m = reg(u(0)), n = u(1), rot = u(2) & 3, rd = u(3);
    switch (u(4) & 7) {
    case 0: reg(rd) = uint32_t(do_S16TO32(m, n, rot)); break;
    case 1: reg(rd) = uint32_t(do_U16TO32(m, n, rot)); break;
    case 2: reg(rd) = uint32_t(do_S8TO16(m, n, rot)); break;
    case 3: reg(rd) = uint32_t(do_U8TO16(m, n, rot)); break;
    case 4: reg(rd) = uint32_t(do_S8TO32(m, n, rot)); break;
    case 5: reg(rd) = uint32_t(do_U8TO32(m, n, rot)); break;
    default: break;
    }
}

// ---- multiplies and divides ------------------------------------------------------------

void sem_func_MULACC_F0_T2_0() {
    if (!passes()) return;
    uint32_t p = reg(u(0)) * reg(u(1));
    reg(u(3)) = u(2) == 15 ? p : p + reg(u(2));
    cycles(3);
}
void sem_func_MULSUB_F0_T2_0() {
    if (!passes()) return;
    reg(u(2)) = reg(u(3)) - reg(u(0)) * reg(u(1));
    cycles(1);
}
void sem_func_SMULBBACC_F0_T2_0() {
    if (!passes()) return;
    run_action(u(0) != 15 ? 1 : 0);
    cycles(1);
}
namespace {
void write64(uint32_t lo, uint32_t hi, uint64_t v) {
    reg(lo) = uint32_t(v);
    reg(hi) = uint32_t(v >> 32);
}
inline uint64_t pair(uint32_t lo, uint32_t hi) {
    return (uint64_t(reg(hi)) << 32) | reg(lo);
}
inline uint64_t smul64(uint32_t a, uint32_t b) {
    return uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b)));
}
} // namespace
void sem_func_SMULL_T2_0() {
    if (!passes()) return;
    write64(u(2), u(3), smul64(reg(u(0)), reg(u(1))));
}
void sem_func_UMULL_T2_0() {
    if (!passes()) return;
    write64(u(2), u(3), uint64_t(reg(u(0))) * reg(u(1)));
}
void sem_func_SMLAL_T2_0() {
    if (!passes()) return;
    write64(u(3), u(2), pair(u(3), u(2)) + smul64(reg(u(1)), reg(u(0))));
}
void sem_func_UMLAL_T2_0() {
    if (!passes()) return;
    write64(u(3), u(2), pair(u(3), u(2)) + uint64_t(reg(u(0))) * reg(u(1)));
}
void sem_func_UMAAL_T2_0() {
    if (!passes()) return;
    uint64_t v = uint64_t(reg(u(1))) * reg(u(0)) + reg(u(2)) + reg(u(3));
    write64(u(2), u(3), v);
}
// The quotient of INT_MIN / -1 does not fit: the result is INT_MIN, as the architecture gives.
void sem_func_SDIV_T2_0() {
    if (!passes()) return;
    int32_t n = int32_t(reg(u(0))), m = int32_t(reg(u(1)));
    uint32_t q;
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
    uint32_t base = (entry()->address + 4) & ~3u;
    uint32_t addr = u(0) ? base + u(1) : base - u(1);
    mem_op(u(2), u(3), 1, u(4), addr);
}
void sem_func_load_format1_0() {
    if (!passes()) return;
    mem_op(u(2), u(3), u(4), u(5), reg(u(0)) + u(1));
}
void sem_func_load_format2_0() {
    if (!passes()) return;
    run_action(0);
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
    uint32_t set = (u(2) & 0x1FFFu) | ((u(1) & 1) << 14);
    run_action(0);
    uint32_t a = global.mode_4_addr & ~3u, n = 0;
    for (uint32_t r = 0; r < 15; ++r) {
        if (set & (1u << r)) {
            reg(r) = mem_read<uint32_t>(a);
            a += 4;
            ++n;
        }
    }
    e->pcset = 0;
    if (u(0) & 1) {
        reg(15) = mem_read<uint32_t>(a);
        ++n;
        run_action(1);
        reg(15) &= load_pc_mask;
        branch_to(reg(15));
        e->pcset = 1;
    }
    e->nregs = int16_t(n);
    run_action(2);
}
void sem_func_stm_t2_0() {
    if (!passes()) return;
    tid_t *e = entry();
    uint32_t set = (u(1) & 0x1FFFu) | ((u(0) & 1) << 14), rn = u(2) & 15;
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
    run_action(1);
}

// ---- branches --------------------------------------------------------------------------

void sem_func_branch_link_t2_0() {
    tid_t *e = entry();
    uint32_t link = u(0) & 1, b12 = u(1) & 1, j1 = u(2) & 1, s = u(3) & 1, j2 = u(4) & 1;
    uint32_t imm11 = u(5) & 0x7FF, imm10 = u(6) & 0x3FF;
    if (!link && !b12) {
        if (!passes()) {
            cycles(1);
            return;
        }
        uint32_t off = (s << 20) | (j2 << 19) | (j1 << 18) | ((imm10 & 0x3F) << 12) | (imm11 << 1);
        if (s) off |= 0xFFE00000u;
        uint32_t target = e->address + 4 + off;
        reg(15) = target;
        branch_to(target);
        cycles(3);
        return;
    }
    if (!passes()) return;
    uint32_t i1 = (j1 == s) ? 1 : 0, i2 = (j2 == s) ? 1 : 0;
    uint32_t off = (s << 24) | (i1 << 23) | (i2 << 22) | (imm10 << 12) | (imm11 << 1);
    if (s) off |= 0xFE000000u;
    uint32_t target = e->address + 4 + off;
    if (link) {
        if (!b12) {
            if (imm11 & 1) {
                undef_instruction();
                return;
            }
            target = ((e->address + 4) & ~3u) + off;
        }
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
    if ((v == 0) == (op == 0)) {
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
            if (CurrentModeHasSPSR()) {
                v = global.spsr;
            } else {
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
        if (CurrentModeHasSPSR()) {
            uint32_t sp = global.spsr;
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
        global.cpsr = (global.cpsr & 0x0FFFFFFFu) | (v & 0xF0000000u);
        write_cpsr();
        set_cpu_mode(global.shadow_cpsr.mode);
    }
    disasm("MSRRC");
}

// ---- IT, hints and fallback ------------------------------------------------------------

void sem_func_ITEHDR_0() {
    uint32_t mask = u(0) & 15;
    if (mask != 0) set_thumb2_condition(int(u(1) & 15), int(mask));
}
// NOP.W, YIELD, WFE, WFI, SEV and the barriers: nothing to do, but the IT condition counts.
void sem_func_HINT_T2() {
    if (!passes()) return;
    cycles(1);
}
void sem_func_default_inst_t2() {
    std::fprintf(stderr, "No valid decode for PC = %08x\n", unsigned(entry()->address));
    undef_instruction();
}
