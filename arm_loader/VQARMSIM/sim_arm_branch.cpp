// A32 branch, multiply, coprocessor, software-interrupt and default handlers, and the forms
// that are recognised but not carried out (MCRR, MRRC, PLD).
#include "sim_arm.h"
#include "sim_fast_a32.h"

using namespace a32_direct;

#include <array>
#include <cstdio>
#include <utility>

namespace {

inline void set_nz64(uint64_t v) {
    global.shadow_cpsr.flag_n = uint32_t(v >> 63);
    global.shadow_cpsr.flag_z = v == 0;
}

inline void set_nz32(uint32_t v) {
    global.shadow_cpsr.flag_n = v >> 31;
    global.shadow_cpsr.flag_z = v == 0;
}

} // namespace

void sem_func_B() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        if (e->_utmp0 & 1) reg(14) = e->address + 4;
        branch_to(global.reg[15].u + uint32_t(e->_itmp0));
        cur_insn_cycle_count += 3;
    }
    a32_trace((e->_utmp0 & 1) ? "BL" : "B");
}

// The direct forms of B and BL, one per condition: the target in imm.
namespace {
template <bool link, uint32_t... CC>
constexpr std::array<uint16_t, 16> b_forms(std::integer_sequence<uint32_t, CC...>) {
    return {form_of<b_direct<link, CC>>()...};
}
constexpr std::array<uint16_t, 16> kB = b_forms<false>(std::make_integer_sequence<uint32_t, 16>{});
constexpr std::array<uint16_t, 16> kBL = b_forms<true>(std::make_integer_sequence<uint32_t, 16>{});

} // namespace

bool a32_fast_branch(const tid_t *e, fast_op &op) {
    if (e->sem_func == sem_func_BX) {
        op.r0 = uint8_t(e->_utmp0 & 15);
        if (op.r0 == 15) return false;
        op.form = op.cc == 14 ? form_of<bx_direct<true>>() : form_of<bx_direct<false>>();
        return true;
    }
    if (e->sem_func != sem_func_B) return false;
    op.imm = e->address + global.sz_2_inst + uint32_t(e->_itmp0);
    op.form = ((e->_utmp0 & 1) ? kBL : kB)[op.cc & 15];
    return true;
}

void sem_func_BX() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t v = reg(e->_utmp0);
        global.shadow_cpsr.flag_t = v & 1;
        if (v & 1) set_thumb_mode();
        branch_to(v & ~1u);
        cur_insn_cycle_count += 3;
    }
    a32_trace("BX");
}

// ---- multiplies: the timing action in slot 0 adds all the cycles ----

namespace {

template <bool S, bool acc> inline void mul32(const char *name) {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        e->_act_func0(e->_ap0);
        uint32_t r, rd;
        if (acc) { // MLA: Rm, Rs, Rn, Rd
            r = reg(e->_utmp0) * reg(e->_utmp1) + reg(e->_utmp2);
            rd = e->_utmp3;
        } else { // MUL: Rd, Rm, Rs
            r = reg(e->_utmp1) * reg(e->_utmp2);
            rd = e->_utmp0;
        }
        reg(rd) = r;
        if (S) set_nz32(r);
    }
    a32_trace(name);
}

template <bool S, bool acc, bool early> constexpr uint16_t mul_pick(bool always) {
    return always ? form_of<mul_direct<S, acc, early, true>>() : form_of<mul_direct<S, acc, early, false>>();
}
template <bool S, bool acc> constexpr uint16_t mul_pick(bool early, bool always) {
    return early ? mul_pick<S, acc, true>(always) : mul_pick<S, acc, false>(always);
}

// A 64-bit multiply with its operands and destinations in the entry's own field order.
template <bool S, bool is_signed, bool acc>
inline void mul64(const char *name, uint32_t rm, uint32_t rs, uint32_t rdlo, uint32_t rdhi) {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        e->_act_func0(e->_ap0);
        uint64_t p = is_signed ? uint64_t(int64_t(int32_t(reg(rm))) * int64_t(int32_t(reg(rs))))
                               : uint64_t(reg(rm)) * reg(rs);
        if (acc) p += uint64_t(reg(rdhi)) << 32 | reg(rdlo);
        reg(rdlo) = uint32_t(p);
        reg(rdhi) = uint32_t(p >> 32);
        if (S) set_nz64(p);
    }
    a32_trace(name);
}

} // namespace

namespace {

template <bool S, bool Signed, bool acc, bool early> constexpr uint16_t mull_pick(bool always) {
    return always ? form_of<mull_direct<S, Signed, acc, early, true>>()
                  : form_of<mull_direct<S, Signed, acc, early, false>>();
}

// The long multiplies: UMULL and SMULL keep (Rs, Rm, RdLo, RdHi) in _utmp0.._utmp3 (SMULL
// with the operands swapped), UMLAL and SMLAL (Rs, Rm, RdHi, RdLo) (SMLAL the same way).
struct mull_row {
    sem_func_t base;
    bool s, is_signed, acc;
    uint16_t form[2][2]; // [early][always]
};
template <bool S, bool Signed, bool acc> constexpr mull_row mull(sem_func_t base) {
    return {base,
            S,
            Signed,
            acc,
            {{mull_pick<S, Signed, acc, false>(false), mull_pick<S, Signed, acc, false>(true)},
             {mull_pick<S, Signed, acc, true>(false), mull_pick<S, Signed, acc, true>(true)}}};
}
// clang-format off
constexpr mull_row kMull[] = {
    mull<false, false, false>(sem_func_UMULL), mull<true, false, false>(sem_func_UMULL_S),
    mull<false, false, true>(sem_func_UMLAL),  mull<true, false, true>(sem_func_UMLAL_S),
    mull<false, true, false>(sem_func_SMULL),  mull<true, true, false>(sem_func_SMULL_S),
    mull<false, true, true>(sem_func_SMLAL),   mull<true, true, true>(sem_func_SMLAL_S),
};
// clang-format on

bool a32_fast_mull(const tid_t *e, fast_op &op) {
    const mull_row *row = nullptr;
    for (const mull_row &m : kMull)
        if (m.base == e->sem_func) row = &m;
    const action_struct *ap = e->_ap0;
    if (!row || !ap) return false;
    // The handlers' field order, as mul64 takes them: the operands, then RdLo and RdHi.
    const uint32_t a = row->is_signed ? e->_utmp0 : e->_utmp1, b = row->is_signed ? e->_utmp1 : e->_utmp0;
    const uint32_t lo = row->acc ? e->_utmp3 : e->_utmp2, hi = row->acc ? e->_utmp2 : e->_utmp3;
    bool early;
    uint32_t timed = b; // the operand the early-termination timing reads
    if (e->_act_func0 == act_func_multtiming_timing_mult_1) {
        timed = ap->_utmp0 & 15;
        if (timed != (a & 15) && timed != (b & 15)) return false;
        op.imm = 1 + ap->_utmp1 + ap->_utmp2;
        early = true;
    } else if (e->_act_func0 == act_func_multtiming_timing_mult_0) {
        op.imm = 2 + ap->_utmp1 + 2 * ap->_utmp0;
        early = false;
    } else {
        return false;
    }
    // The product is the same either way round: r1 is the operand the timing reads.
    op.r1 = uint8_t(timed & 15);
    op.r0 = uint8_t((timed & 15) == (b & 15) ? a & 15 : b & 15);
    op.r2 = uint8_t(lo & 15), op.r3 = uint8_t(hi & 15);
    if (op.r0 == 15 || op.r1 == 15 || op.r2 == 15 || op.r3 == 15) return false;
    op.form = row->form[early][op.cc == 14];
    return true;
}

} // namespace

bool a32_fast_mul(const tid_t *e, fast_op &op) {
    if (a32_fast_mull(e, op)) return true;
    const sem_func_t base = e->sem_func;
    const bool mla = base == sem_func_MLA || base == sem_func_MLA_S;
    const bool s = base == sem_func_MUL_S || base == sem_func_MLA_S;
    if (!mla && base != sem_func_MUL && base != sem_func_MUL_S) return false;
    const action_struct *ap = e->_ap0;
    if (!ap) return false;
    bool early;
    if (e->_act_func0 == act_func_multtiming_timing_mult_1) {
        if ((ap->_utmp0 & 15) != (mla ? e->_utmp1 : e->_utmp2)) return false; // the timing reads Rs
        op.imm = 1 + ap->_utmp1 + ap->_utmp2;
        early = true;
    } else if (e->_act_func0 == act_func_multtiming_timing_mult_0) {
        op.imm = 2 + ap->_utmp1 + 2 * ap->_utmp0;
        early = false;
    } else {
        return false;
    }
    if (mla) {
        op.r0 = uint8_t(e->_utmp0 & 15), op.r1 = uint8_t(e->_utmp1 & 15);
        op.r2 = uint8_t(e->_utmp2 & 15), op.r3 = uint8_t(e->_utmp3 & 15);
    } else {
        op.r3 = uint8_t(e->_utmp0 & 15), op.r0 = uint8_t(e->_utmp1 & 15), op.r1 = uint8_t(e->_utmp2 & 15);
    }
    if (op.r0 == 15 || op.r1 == 15 || op.r3 == 15 || (mla && op.r2 == 15)) return false;
    const bool always = op.cc == 14;
    op.form = mla ? (s ? mul_pick<true, true>(early, always) : mul_pick<false, true>(early, always))
                  : (s ? mul_pick<true, false>(early, always) : mul_pick<false, false>(early, always));
    return true;
}

void sem_func_MUL() { mul32<false, false>("MUL"); }
void sem_func_MUL_S() { mul32<true, false>("MULS"); }
void sem_func_MLA() { mul32<false, true>("MLA"); }
void sem_func_MLA_S() { mul32<true, true>("MLAS"); }

// UMULL: Rs, Rm, RdLo, RdHi. UMLAL: Rs, Rm, RdHi, RdLo. SMULL: Rm, Rs, RdLo, RdHi.
// SMLAL: Rm, Rs, RdHi, RdLo.
#define E global.iptr
void sem_func_UMULL() { mul64<false, false, false>("UMULL", E->_utmp1, E->_utmp0, E->_utmp2, E->_utmp3); }
void sem_func_UMULL_S() { mul64<true, false, false>("UMULLS", E->_utmp1, E->_utmp0, E->_utmp2, E->_utmp3); }
void sem_func_UMLAL() { mul64<false, false, true>("UMLAL", E->_utmp1, E->_utmp0, E->_utmp3, E->_utmp2); }
void sem_func_UMLAL_S() { mul64<true, false, true>("UMLALS", E->_utmp1, E->_utmp0, E->_utmp3, E->_utmp2); }
void sem_func_SMULL() { mul64<false, true, false>("SMULL", E->_utmp0, E->_utmp1, E->_utmp2, E->_utmp3); }
void sem_func_SMULL_S() { mul64<true, true, false>("SMULLS", E->_utmp0, E->_utmp1, E->_utmp2, E->_utmp3); }
void sem_func_SMLAL() { mul64<false, true, true>("SMLAL", E->_utmp0, E->_utmp1, E->_utmp3, E->_utmp2); }
void sem_func_SMLAL_S() { mul64<true, true, true>("SMLALS", E->_utmp0, E->_utmp1, E->_utmp3, E->_utmp2); }
#undef E

// ---- coprocessor instructions: there is no coprocessor ----

void sem_func_CDP() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) e->_act_func0(e->_ap0);
    a32_trace("CDP");
}

void sem_func_LDC() {
    if (cond_passes(global.iptr)) undef_instruction();
    a32_trace("LDC");
}

void sem_func_STC() {
    if (cond_passes(global.iptr)) undef_instruction();
    a32_trace("STC");
}

// The condition is evaluated and its result ignored: register transfers change nothing.
void sem_func_MCR() {
    (void)global.iptr->cond();
    a32_trace("MCR");
}

void sem_func_MRC() {
    (void)global.iptr->cond();
    a32_trace("MRC");
}

// ---- software interrupt: supervisor mode at the fixed vector 8 ----

void sem_func_SWI() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        read_cpsr();
        uint32_t saved = global.cpsr;
        set_arm_mode();
        set_cpu_mode(supervisor_mode);
        read_cpsr();
        reg(14) = e->address + 4;
        global.spsr = saved;
        global.cpsr = (global.cpsr & ~0x3Fu) | 0x13u | 0x80u;
        write_cpsr();
        branch_to(8);
        cur_insn_cycle_count += 3;
    }
    a32_trace("SWI");
}

// ---- words that no row decodes ----

void sem_func_default_inst() {
    std::fprintf(stderr, "No valid decode for PC = %08x\n", global.iptr->address);
    undef_instruction();
}

void sem_func_default_inst_t() {
    std::fprintf(stderr, "No valid decode for PC = %08x\n", global.iptr->address);
    undef_instruction();
}

// ---- recognised, not carried out; no condition test ----

void sem_func_MCRR_0() { std::fputs("mcrr not implemented, yet\n", stdout); }

void sem_func_MRRC_0() { std::fputs("mrrc not implemented, yet\n", stdout); }

void sem_func_PLD_0() {
    tid_t *e = global.iptr;
    e->_act_func0(e->_ap0);
    std::fputs("pld not implemented, yet\n", stdout);
}
