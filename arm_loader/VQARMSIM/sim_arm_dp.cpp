// A32 data-processing, status-register, CLZ and no-operation handlers.
#include "sim_arm.h"
#include "sim_fast_a32.h"

using namespace a32_direct;

namespace {

// Plain form: Rd in _utmp0, Rn in _utmp1.
template <Op op> inline void dp_plain(const char *name) {
    tid_t *e = entry();
    if (cond_passes(e)) {
        // The action must run first: it leaves the second operand in global.shifter.out, which the
        // next line reads. An entry whose condition fails writes no register and charges no cycles
        // here, but is still traced.
        e->_act_func0(e->_ap0);
        reg(e->_utmp0) = compute<op, false>(reg(e->_utmp1), global.shifter.out.u);
        cycles(1);
    }
    a32_trace(name);
}

// Flag-setting form; the arithmetic ones keep Rn in _utmp0 and Rd in _utmp1.
template <Op op, bool rn_first> inline void dp_s(const char *name) {
    tid_t *e = entry();
    if (cond_passes(e)) {
        e->_act_func0(e->_ap0);
        // Picks which field is which register at compile time. With _utmp0 = 2 and _utmp1 = 5,
        // ADDS (rn_first) reads R2 and writes R5, while ANDS reads R5 and writes R2.
        uint32_t rn = rn_first ? e->_utmp0 : e->_utmp1, rd = rn_first ? e->_utmp1 : e->_utmp0;
        reg(rd) = compute<op, true>(reg(rn), global.shifter.out.u);
        cycles(1);
    }
    a32_trace(name);
}

// Compare forms: Rn in _utmp0, no destination.
template <Op op> inline void dp_cmp(const char *name) {
    tid_t *e = entry();
    if (cond_passes(e)) {
        e->_act_func0(e->_ap0);
        // The result is dropped on purpose; the call is made for the flags that the true argument
        // asks for.
        compute<op, true>(reg(e->_utmp0), global.shifter.out.u);
        cycles(1);
    }
    a32_trace(name);
}

// Program-counter destination: Rn in _utmp0; the S bit comes from the row (s < 0: from _utmp1).
template <Op op, int s> inline void dp_pc(const char *name) {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        e->_act_func0(e->_ap0);
        // Computed without flags even for the S forms, because those hand the result to
        // a32_exception_return, which takes the flags from the SPSR where the mode has one.
        uint32_t r = compute<op, false>(reg(e->_utmp0), global.shifter.out.u);
        // Rows with s = 0 or 1 settle this at compile time and never look at _utmp1; rows with s =
        // -1 serve both encodings and read bit 0 of _utmp1 on each run.
        bool setflags = s < 0 ? (e->_utmp1 & 1) != 0 : s != 0;
        if (setflags) {
            a32_exception_return(r);
        } else {
            // Without the S bit the instruction set does not change, so the target is cut to a
            // word boundary: 0x8003 becomes 0x8000.
            reg(15) = r & ~3u;
            branch_to(reg(15));
        }
        cycles(3);
    }
    a32_trace(name);
}

} // namespace

// Shared ending for the S forms that write R15. The order matters: the SPSR is copied while the
// mode being left is still current, write_cpsr then makes the new status take effect, and only
// after that are the mode and T flag read from shadow_cpsr.
void a32_exception_return(uint32_t target) {
    if (CurrentModeHasSPSR()) global.cpsr = global.spsr;
    write_cpsr();
    // Reads the mode after write_cpsr, so this switches to the mode being returned to, not the one
    // being left.
    set_cpu_mode(global.shadow_cpsr.mode);
    // The restored T flag chooses the instruction set of the code returned to.
    if (global.shadow_cpsr.flag_t) {
        // Thumb code is halfword aligned, so only bit 0 is cleared here, against two bits for ARM:
        // 0x8003 becomes 0x8002 in this branch and 0x8000 in the other.
        set_thumb_mode();
        global.reg[15].u = target & ~1u;
    } else {
        set_arm_mode();
        global.reg[15].u = target & ~3u;
    }
    branch_to(global.reg[15].u);
}

// These plain handlers, and the flag-setting and compare ones below, are also the keys of kDirect.
// A change to where a handler keeps Rd or Rn must be matched in its row there, or the direct form
// will use the wrong registers.
void sem_func_AND() { dp_plain<Op::AND>("AND"); }
void sem_func_EOR() { dp_plain<Op::EOR>("EOR"); }
void sem_func_SUB() { dp_plain<Op::SUB>("SUB"); }
void sem_func_RSB() { dp_plain<Op::RSB>("RSB"); }
void sem_func_ADD() { dp_plain<Op::ADD>("ADD"); }
void sem_func_ADC() { dp_plain<Op::ADC>("ADC"); }
void sem_func_SBC() { dp_plain<Op::SBC>("SBC"); }
void sem_func_RSC() { dp_plain<Op::RSC>("RSC"); }
void sem_func_ORR() { dp_plain<Op::ORR>("ORR"); }
void sem_func_BIC() { dp_plain<Op::BIC>("BIC"); }

// MOV and MVN keep Rd in _utmp0 and have no first operand.
void sem_func_MOV() { dp_plain<Op::MOV>("MOV"); }
void sem_func_MVN() { dp_plain<Op::MVN>("MVN"); }
void sem_func_MOV_S() { dp_s<Op::MOV, false>("MOVS"); }
void sem_func_MVN_S() { dp_s<Op::MVN, false>("MVNS"); }

void sem_func_ANDS() { dp_s<Op::AND, false>("ANDS"); }
void sem_func_EORS() { dp_s<Op::EOR, false>("EORS"); }
void sem_func_ORR_S() { dp_s<Op::ORR, false>("ORRS"); }
void sem_func_BICS() { dp_s<Op::BIC, false>("BICS"); }
// The arithmetic group passes true for rn_first, which pairs with RN_RD in kDirect; the logical
// group above passes false and pairs with RD_RN.
void sem_func_SUBS() { dp_s<Op::SUB, true>("SUBS"); }
void sem_func_RSB_S() { dp_s<Op::RSB, true>("RSBS"); }
void sem_func_ADDS() { dp_s<Op::ADD, true>("ADDS"); }
void sem_func_ADCS() { dp_s<Op::ADC, true>("ADCS"); }
void sem_func_SBC_S() { dp_s<Op::SBC, true>("SBCS"); }
void sem_func_RSC_S() { dp_s<Op::RSC, true>("RSCS"); }

void sem_func_TST() { dp_cmp<Op::TST>("TST"); }
void sem_func_TEQ() { dp_cmp<Op::TEQ>("TEQ"); }
void sem_func_CMP() { dp_cmp<Op::CMP>("CMP"); }
void sem_func_CMN() { dp_cmp<Op::CMN>("CMN"); }

// These five get the S bit from the entry, so one handler covers both encodings and traces the
// same name for both. The operations after them have a separate handler for each.
void sem_func_AND_PC() { dp_pc<Op::AND, -1>("AND"); }
void sem_func_EOR_PC() { dp_pc<Op::EOR, -1>("EOR"); }
void sem_func_ADD_PC() { dp_pc<Op::ADD, -1>("ADD"); }
void sem_func_ADC_PC() { dp_pc<Op::ADC, -1>("ADC"); }
void sem_func_BIC_PC() { dp_pc<Op::BIC, -1>("BIC"); }
void sem_func_SUB_PC() { dp_pc<Op::SUB, 0>("SUB"); }
void sem_func_SUBS_PC() { dp_pc<Op::SUB, 1>("SUBS"); }
void sem_func_RSB_PC() { dp_pc<Op::RSB, 0>("RSB"); }
void sem_func_RSB_S_PC() { dp_pc<Op::RSB, 1>("RSBS"); }
void sem_func_SBC_PC() { dp_pc<Op::SBC, 0>("SBC"); }
void sem_func_SBC_S_PC() { dp_pc<Op::SBC, 1>("SBCS"); }
void sem_func_RSC_PC() { dp_pc<Op::RSC, 0>("RSC"); }
void sem_func_RSC_S_PC() { dp_pc<Op::RSC, 1>("RSCS"); }
void sem_func_ORR_PC() { dp_pc<Op::ORR, 0>("ORR"); }
void sem_func_ORR_S_PC() { dp_pc<Op::ORR, 1>("ORRS"); }
void sem_func_MOV_PC() { dp_pc<Op::MOV, 0>("MOV"); }
void sem_func_MOV_S_PC() { dp_pc<Op::MOV, 1>("MOVS"); }
void sem_func_MVN_PC() { dp_pc<Op::MVN, 0>("MVN"); }
void sem_func_MVN_S_PC() { dp_pc<Op::MVN, 1>("MVNS"); }

// ---- status register ----

void sem_func_MRS() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t v;
        // A request for the SPSR in a mode that has none falls through to the CPSR.
        if (e->_utmp0 && CurrentModeHasSPSR()) {
            v = global.spsr;
        } else {
            // Brings global.cpsr up to date before it is copied out, since the running state is
            // also held in shadow_cpsr.
            read_cpsr();
            v = global.cpsr;
        }
        global.reg[e->_utmp1 & 15].u = v;
        cur_insn_cycle_count += 1;
    }
    a32_trace("MRS");
}

namespace {

// The flags-only forms write N, Z, C and V of the SPSR or, failing the test, of the CPSR.
void msr_flags(uint32_t v, uint32_t r) {
    // Needed before the merge below, which keeps the low 28 bits of global.cpsr and would
    // otherwise write back old ones.
    read_cpsr();
    if (InAPrivilegedMode() && r && CurrentModeHasSPSR()) {
        // Only the top four bits change: an SPSR of 0x600000D3 with v = 0x80000010 becomes
        // 0x800000D3. The running status is untouched, so write_cpsr is not called.
        global.spsr = (global.spsr & 0x0FFFFFFFu) | (v & 0xF0000000u);
    } else {
        // Mode bits are carried over unchanged, which is why no set_cpu_mode follows, unlike in
        // sem_func_MSR_RC.
        global.cpsr = (global.cpsr & 0x0FFFFFFFu) | (v & 0xF0000000u);
        write_cpsr();
    }
    cur_insn_cycle_count += 1;
}

} // namespace

void sem_func_MSR_IC() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) msr_flags(reg(e->_utmp0), e->_utmp1);
    a32_trace("MSR");
}

void sem_func_MSR_IS() {
    tid_t *e = global.iptr;
    // The immediate is an 8-bit value rotated right: 0xF0 with a rotation of 8 gives 0xF0000000,
    // which sets all four flags. _utmp2 takes the part that _utmp1 plays in the register form: it
    // selects the SPSR.
    if (cond_passes(e)) msr_flags(rotate_right(e->_utmp0 & 0xFF, e->_utmp1), e->_utmp2);
    a32_trace("MSR");
}

void sem_func_MSR_RC() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t v = reg(e->_utmp0);
        read_cpsr();
        bool write = true;
        // User mode may change only the top four bits. Privileged modes replace the whole word, in
        // the SPSR if it is selected and present, otherwise in the CPSR.
        if (!InAPrivilegedMode()) {
            global.cpsr = (global.cpsr & 0x0FFFFFFFu) | (v & 0xF0000000u);
        } else if (e->_utmp1 && CurrentModeHasSPSR()) {
            global.spsr = v;
            write = false;
        } else {
            global.cpsr = v;
        }
        if (write) write_cpsr();
        // After a CPSR write this switches to the mode just written. On the SPSR path write_cpsr
        // was skipped, so the mode passed is the one already running.
        set_cpu_mode(global.shadow_cpsr.mode);
        cur_insn_cycle_count += 1;
    }
    a32_trace("MSR");
}

void sem_func_MSR_RS() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t v = reg(e->_utmp0), mask = e->_utmp1;
        // In a mode without an SPSR nothing is written, yet the cycle is still charged.
        if (CurrentModeHasSPSR()) {
            uint32_t s = global.spsr;
            // Each mask bit selects one byte. Bit 4 is forced on in the lowest, as it is set in
            // every 32-bit ARM mode number. With mask 9, an SPSR of 0x60000010 and v = 0x800000C3
            // the result is 0x800000D3.
            if (mask & 1) s = (s & ~0xFFu) | (v & 0xFFu) | 0x10u;
            if (mask & 2) s = (s & ~0xFF00u) | (v & 0xFF00u);
            if (mask & 4) s = (s & ~0xFF0000u) | (v & 0xFF0000u);
            if (mask & 8) s = (s & ~0xFF000000u) | (v & 0xFF000000u);
            global.spsr = s;
        }
        cur_insn_cycle_count += 1;
    }
    a32_trace("MSR");
}

// The operand is a plain register, so no shifter action is run. For the same reason a32_fast_dp
// handles this one apart from the kDirect search.
void sem_func_CLZ_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        global.reg[e->_utmp0 & 15].u = calc_clz(reg(e->_utmp1));
        cur_insn_cycle_count += 1;
    }
    a32_trace("CLZ");
}

// No condition, no action, no cycles: the loop charges one.
void sem_func_NOP() { a32_trace("NOP"); }

// ---- direct forms (sim_fast.h) ----

namespace {

// Where a handler keeps Rd and Rn among _utmp0/_utmp1 (MOV and MVN read no Rn).
enum class Fields : uint8_t { rd_rn, rn_rd, rn, rd };

// Links one handler to the direct forms that can replace it. The second index of form is 1 for the
// variant built without a condition test.
struct direct_row {
    sem_func_t base;
    Fields fields;
    uint16_t form[kShapes][2]; // [shape][always]
};

// Both variants are instantiated at compile time, and form_of gives the 16-bit number that
// a32_fast_dp stores in op.form.
template <Op op, DForm form, Shape sh> constexpr uint16_t pick(bool always) {
    return always ? form_of<dp_direct<op, form, sh, true>>() : form_of<dp_direct<op, form, sh, false>>();
}
template <Op op, DForm form> constexpr direct_row row(sem_func_t base, Fields fields) {
    // The lines below must stay in the order of the Shape enumerators, because a32_fast_dp indexes
    // form with int(sh). A new shape needs a line at its own position.
    return {base,
            fields,
            {{pick<op, form, Shape::imm>(false), pick<op, form, Shape::imm>(true)},
             {pick<op, form, Shape::imm_c>(false), pick<op, form, Shape::imm_c>(true)},
             {pick<op, form, Shape::lsl>(false), pick<op, form, Shape::lsl>(true)},
             {pick<op, form, Shape::lsr>(false), pick<op, form, Shape::lsr>(true)},
             {pick<op, form, Shape::asr>(false), pick<op, form, Shape::asr>(true)},
             {pick<op, form, Shape::ror>(false), pick<op, form, Shape::ror>(true)},
             {pick<op, form, Shape::rrx>(false), pick<op, form, Shape::rrx>(true)},
             {pick<op, form, Shape::lsl_reg>(false), pick<op, form, Shape::lsl_reg>(true)},
             {pick<op, form, Shape::lsr_reg>(false), pick<op, form, Shape::lsr_reg>(true)},
             {pick<op, form, Shape::asr_reg>(false), pick<op, form, Shape::asr_reg>(true)},
             {pick<op, form, Shape::ror_reg>(false), pick<op, form, Shape::ror_reg>(true)}}};
}

constexpr Fields RD_RN = Fields::rd_rn, RN_RD = Fields::rn_rd, RN = Fields::rn, RD = Fields::rd;
using D = DForm;
// clang-format off
constexpr direct_row kDirect[] = {
    row<Op::AND, D::plain>(sem_func_AND, RD_RN),      row<Op::EOR, D::plain>(sem_func_EOR, RD_RN),
    row<Op::SUB, D::plain>(sem_func_SUB, RD_RN),      row<Op::RSB, D::plain>(sem_func_RSB, RD_RN),
    row<Op::ADD, D::plain>(sem_func_ADD, RD_RN),      row<Op::ADC, D::plain>(sem_func_ADC, RD_RN),
    row<Op::SBC, D::plain>(sem_func_SBC, RD_RN),      row<Op::RSC, D::plain>(sem_func_RSC, RD_RN),
    row<Op::ORR, D::plain>(sem_func_ORR, RD_RN),      row<Op::BIC, D::plain>(sem_func_BIC, RD_RN),
    row<Op::MOV, D::plain>(sem_func_MOV, RD),         row<Op::MVN, D::plain>(sem_func_MVN, RD),
    row<Op::MOV, D::flags>(sem_func_MOV_S, RD),       row<Op::MVN, D::flags>(sem_func_MVN_S, RD),
    row<Op::AND, D::flags>(sem_func_ANDS, RD_RN),     row<Op::EOR, D::flags>(sem_func_EORS, RD_RN),
    row<Op::ORR, D::flags>(sem_func_ORR_S, RD_RN),    row<Op::BIC, D::flags>(sem_func_BICS, RD_RN),
    row<Op::SUB, D::flags>(sem_func_SUBS, RN_RD),     row<Op::RSB, D::flags>(sem_func_RSB_S, RN_RD),
    row<Op::ADD, D::flags>(sem_func_ADDS, RN_RD),     row<Op::ADC, D::flags>(sem_func_ADCS, RN_RD),
    row<Op::SBC, D::flags>(sem_func_SBC_S, RN_RD),    row<Op::RSC, D::flags>(sem_func_RSC_S, RN_RD),
    row<Op::TST, D::compare>(sem_func_TST, RN),       row<Op::TEQ, D::compare>(sem_func_TEQ, RN),
    row<Op::CMP, D::compare>(sem_func_CMP, RN),       row<Op::CMN, D::compare>(sem_func_CMN, RN),
};
// clang-format on

} // namespace

// Turns a decoded entry into a direct step, or returns false so that the entry keeps its handler.
// The caller must have set op.cc, and r0 and r1 must not come in as 15, since some rows fill only
// one of them and both are tested. On false, op may be partly overwritten, but op.form is not.
bool a32_fast_dp(const tid_t *e, fast_op &op) {
    const sem_func_t base = e->sem_func;
    if (base == sem_func_CLZ_0) {
        // The handler writes Rd as a register and reads Rm as one: R15 keeps it.
        if ((e->_utmp0 & 15) == 15 || (e->_utmp1 & 15) == 15) return false;
        op.r0 = uint8_t(e->_utmp0 & 15), op.r1 = uint8_t(e->_utmp1 & 15);
        // Condition 14 is AL, which always passes, so the variant without a test can be used.
        op.form = op.cc == 14 ? form_of<clz_direct<true>>() : form_of<clz_direct<false>>();
        return true;
    }
    const direct_row *r = nullptr;
    for (const direct_row &d : kDirect)
        if (d.base == base) r = &d;
    // The R15-destination, MRS, MSR and NOP handlers have no row in kDirect and leave here, as do
    // entries with no shifter operand.
    if (!r || !e->_ap0) return false;
    const act_func_t act = e->_act_func0;
    const action_struct *ap = e->_ap0;
    Shape sh;
    if (act == act_func_mode1_immediate) {
        // The rotation is done once here instead of on each run: 0xFF rotated right by 24 is
        // stored as 0xFF00.
        op.imm = rotate_right(ap->_utmp0, ap->_utmp1);
        sh = ap->_utmp2 ? Shape::imm_c : Shape::imm;
    } else if (act == act_func_mode1_lsl_imm || act == act_func_mode1_lsr_imm ||
               act == act_func_mode1_asr_imm) {
        op.r2 = uint8_t(ap->_utmp1 & 15);
        op.amt = uint8_t(ap->_utmp0 & 31);
        sh = act == act_func_mode1_lsl_imm   ? Shape::lsl
             : act == act_func_mode1_lsr_imm ? Shape::lsr
                                             : Shape::asr;
    } else if (act == act_func_mode1_ror_imm) {
        // The ROR action keeps its fields the other way round from LSL, LSR and ASR: register in
        // _utmp0, amount in _utmp1.
        op.r2 = uint8_t(ap->_utmp0 & 15);
        op.amt = uint8_t(ap->_utmp1 & 31);
        // ROR #0 keeps value and carry, as LSL #0 does (the ROR form takes amounts above 0).
        sh = op.amt == 0 ? Shape::lsl : Shape::ror;
    } else if (act == act_func_mode1_ror_ext) {
        op.r2 = uint8_t(ap->_utmp0 & 15);
        sh = Shape::rrx;
    } else if (act == act_func_mode1_lsl_reg || act == act_func_mode1_lsr_reg ||
               act == act_func_mode1_asr_reg || act == act_func_mode1_ror_reg) {
        // With bits 15..12 naming R15 the shifter moves R15 on, which direct steps do not keep.
        if ((ap->_utmp1 & 15) == 15) return false;
        // The shifted register goes to r2 and the register holding the amount to r3; no constant
        // amount is stored for these shapes.
        op.r2 = uint8_t(ap->_utmp2 & 15);
        op.r3 = uint8_t(ap->_utmp0 & 15);
        sh = act == act_func_mode1_lsl_reg   ? Shape::lsl_reg
             : act == act_func_mode1_lsr_reg ? Shape::lsr_reg
             : act == act_func_mode1_asr_reg ? Shape::asr_reg
                                             : Shape::ror_reg;
    } else {
        // An action not listed above has no matching shape, so the entry stays with its handler.
        return false;
    }
    // Evens out the handlers' layouts so that r0 is the destination and r1 the first operand for
    // every row. With _utmp0 = 2 and _utmp1 = 5, ADD gives r0 = 2, r1 = 5 and ADDS gives r0 = 5,
    // r1 = 2.
    switch (r->fields) {
    case Fields::rd_rn: op.r0 = uint8_t(e->_utmp0 & 15), op.r1 = uint8_t(e->_utmp1 & 15); break;
    case Fields::rn_rd: op.r1 = uint8_t(e->_utmp0 & 15), op.r0 = uint8_t(e->_utmp1 & 15); break;
    case Fields::rn: op.r1 = uint8_t(e->_utmp0 & 15); break;
    case Fields::rd: op.r0 = uint8_t(e->_utmp0 & 15); break;
    }
    // Direct steps do not keep R15: an unshifted R15 operand becomes the constant it reads as,
    // other uses keep the handler.
    if (sh == Shape::lsl && op.r2 == 15 && op.amt == 0) {
        // The value is fixed because an entry belongs to one address: at 0x8000, with sz_2_inst at
        // 8, it is 0x8008. ROR #0 of R15 also arrives here, having been mapped to LSL #0 above.
        op.imm = e->address + global.sz_2_inst;
        sh = Shape::imm;
    }
    // r2 is skipped for immediates, as it still holds 15 after the conversion just above, and r3
    // counts only when a register gives the shift amount.
    if (op.r0 == 15 || op.r1 == 15 || (sh != Shape::imm && sh != Shape::imm_c && op.r2 == 15) ||
        (by_register(sh) && op.r3 == 15))
        return false;
    op.form = r->form[int(sh)][op.cc == 14];
    return true;
}
