// Core-dependent operand actions: load/store multiple and multiply timing, register-usage
// bookkeeping, interworking after a load into the PC, the signed halfword multiplies of the
// DSP extension and the coprocessor forms.
#include "sim_lib.h"

namespace {

// Inclusive range, as in bits(ir, 6, 3) for a 4-bit register number. The width must stay below 32
// to keep the shift defined.
inline uint32_t bits(uint32_t w, int hi, int lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }
inline uint32_t bit(uint32_t w, int b) { return (w >> b) & 1; }

inline bool arm7() { return isFeature(arm7_FEATURE); }
inline bool v5() { return isFeature(archv5_and_higher_FEATURE); }

// The cast to int16_t sign-extends the chosen half: 0x80007FFF gives 32767 for the low half and
// -32768 for the high one.
inline int32_t half(uint32_t v, bool low) {
    return low ? static_cast<int16_t>(v & 0xFFFF) : static_cast<int16_t>(v >> 16);
}

void add_usage(uint32_t used, uint32_t first_exec, uint32_t next_cycle) {
    // Without a current entry the usage is dropped. The masks are ORed in, so marks made by other
    // operand decoders of the same instruction survive.
    if (!global.iptr) return;
    global.iptr->used_regs |= used;
    global.iptr->first_exec_cycle_regs |= first_exec;
    global.iptr->regs_with_next_cycle_latency |= next_cycle;
}

} // namespace

act_func_t decode_ldmtiming(uint32_t, action_struct *ap) {
    clear_action_record(ap);
    // The ARM7 test comes first and wins if both features are present. A core with neither gets a
    // null action.
    if (arm7()) return act_func_ldmtiming_timing_ldm_1;
    if (v5()) return act_func_ldmtiming_timing_ldm_0;
    return nullptr;
}

act_func_t decode_stmtiming(uint32_t, action_struct *ap) {
    clear_action_record(ap);
    if (arm7()) return act_func_stmtiming_timing_stm_1;
    if (v5()) return act_func_stmtiming_timing_stm_0;
    return nullptr;
}

void act_func_ldmtiming_timing_ldm_0(action_struct *) {
    const tid_t *e = global.iptr;
    // A single register costs a flat 2 cycles, whether or not it is the PC. Otherwise it is one
    // cycle per register plus 4 when pcset is 1, so five registers including the PC take 9.
    cur_insn_cycle_count += e->nregs == 1 ? 2 : e->nregs + 4 * e->pcset;
}
void act_func_ldmtiming_timing_ldm_1(action_struct *) {
    const tid_t *e = global.iptr;
    // One cycle per register plus 2, and 2 more when pcset is 1: three registers without the PC
    // take 5.
    cur_insn_cycle_count += e->nregs + 2 * e->pcset + 2;
}
void act_func_stmtiming_timing_stm_0(action_struct *) {
    const tid_t *e = global.iptr;
    cur_insn_cycle_count += e->nregs == 1 ? 2 : e->nregs;
}
void act_func_stmtiming_timing_stm_1(action_struct *) { cur_insn_cycle_count += global.iptr->nregs + 1; }

act_func_t decode_multtiming(uint32_t ir, action_struct *ap) {
    clear_action_record(ap);
    act_func_t f = nullptr;
    if (v5()) {
        f = act_func_multtiming_timing_mult_0;
        ap->_utmp0 = bit(ir, 0);
        ap->_utmp1 = bit(ir, 1);
    }
    // Tested after v5, so the ARM7 form wins when both hold. It overwrites the slots too, because
    // here _utmp0 is a register number and no longer a flag.
    if (arm7()) {
        f = act_func_multtiming_timing_mult_1;
        ap->_utmp0 = bits(ir, 6, 3);
        ap->_utmp1 = bit(ir, 2);
        ap->_utmp2 = bit(ir, 1);
    }
    return f;
}

void act_func_multtiming_timing_mult_0(action_struct *ap) {
    // Ranges from 2 cycles with both flags clear to 5 with both set, as bit 0 of the operand word
    // weighs double.
    cur_insn_cycle_count += static_cast<int32_t>(2 + ap->_utmp1 + 2 * ap->_utmp0);
}

// The multiplier is read at execution time, so the count is right only while that register still
// holds it. An instruction that writes its result there must run this first.
void act_func_multtiming_timing_mult_1(action_struct *ap) {
    // Early termination: one cycle per significant byte of the multiplier operand.
    cur_insn_cycle_count +=
        static_cast<int32_t>(1 + mult_early_bytes(reg(ap->_utmp0)) + ap->_utmp1 + ap->_utmp2);
}

act_func_t decode_ruinfo(uint32_t, action_struct *ap) {
    clear_action_record(ap);
    if (arm7()) return act_func_ruinfo_reg_usage_info_1;
    if (v5()) return act_func_ruinfo_reg_usage_info_0;
    return nullptr;
}

void act_func_ruinfo_reg_usage_info_0(action_struct *) {
    tid_t *e = global.iptr;
    // Uses whichever register cur_reg names when the action runs, not one fixed at decode. The
    // mask keeps the shift below 32. The entry is used unchecked, so global.iptr must be set.
    e->used_regs |= 1u << (static_cast<uint32_t>(e->cur_reg) & 31);
}
void act_func_ruinfo_reg_usage_info_1(action_struct *) {}

act_func_t decode_setstate(uint32_t, action_struct *ap) {
    clear_action_record(ap);
    // Here v5 is tested before ARM7, the reverse of the load and store timing. The ARM7 action is
    // empty, so on such a core a load into the PC leaves the instruction set state alone.
    if (v5()) return act_func_setstate_set_state_1;
    if (arm7()) return act_func_setstate_set_state_0;
    return nullptr;
}

void act_func_setstate_set_state_1(action_struct *) {
    // Runs after the PC has been loaded, as bit 0 of the new value picks the state: 0x8001 enters
    // Thumb, 0x8000 ARM. The bit is only tested and remains in the register.
    if (global.reg[15].u & 1) {
        global.shadow_cpsr.flag_t = 1;
        set_thumb_mode();
    } else {
        global.shadow_cpsr.flag_t = 0;
        set_arm_mode();
    }
}
void act_func_setstate_set_state_0(action_struct *) {}

act_func_t decode_smlasub(uint32_t ir, action_struct *ap) {
    clear_action_record(ap);
    if (!isFeature(DSP_FEATURE)) return nullptr;
    const uint32_t rd = bits(ir, 18, 15), rn = bits(ir, 14, 11), rs = bits(ir, 10, 7), rm = bits(ir, 6, 3);
    // The accumulator rn counts as used but not as needed in the first execute cycle, unlike the
    // two factors. The result register is marked as available a cycle late.
    add_usage(1u << rn | 1u << rm | 1u << rs, 1u << rm | 1u << rs, 1u << rd);
    // Bit 1 of the word picks the half of rm and bit 2 the half of rs, with 1 meaning the low
    // half.
    ap->_utmp0 = bit(ir, 1), ap->_utmp1 = bit(ir, 2), ap->_utmp2 = bit(ir, 0);
    ap->_utmp3 = rm, ap->_utmp4 = rs, ap->_utmp5 = rn, ap->_utmp6 = rd;
    return act_func_smlasub_sub_smla_0;
}

void act_func_smlasub_sub_smla_0(action_struct *ap) {
    int32_t a = half(reg(ap->_utmp3), ap->_utmp0), b = half(reg(ap->_utmp4), ap->_utmp1);
    int32_t p = a * b; // 16 x 16 bits always fits
    // The sum is formed twice: in 64 bits to get the true value, and in unsigned 32 bits, where
    // wrapping is defined. Both read the accumulator before the result is written, since the
    // destination may be the same register.
    int64_t wide = int64_t(p) + int64_t(static_cast<int32_t>(reg(ap->_utmp5)));
    uint32_t res = static_cast<uint32_t>(p) + reg(ap->_utmp5);
    global.reg[ap->_utmp6 & 15].u = res;
    // A mismatch means signed overflow. -32768 squared plus 0x7FFFFFFF wraps to 0xBFFFFFFF, which
    // is negative, so Q is set. The result stays wrapped, not saturated, and Q is not cleared when
    // the sum fits.
    if (wide != int64_t(static_cast<int32_t>(res))) global.shadow_cpsr.flag_q = 1;
    cur_insn_cycle_count += 1;
}

act_func_t decode_smulsub(uint32_t ir, action_struct *ap) {
    clear_action_record(ap);
    if (!isFeature(DSP_FEATURE)) return nullptr;
    const uint32_t rd = bits(ir, 14, 11), rs = bits(ir, 10, 7), rm = bits(ir, 6, 3);
    add_usage(1u << rm | 1u << rs, 1u << rm | 1u << rs, 1u << rd);
    ap->_utmp0 = bit(ir, 1), ap->_utmp1 = bit(ir, 2), ap->_utmp2 = bit(ir, 0);
    ap->_utmp3 = rm, ap->_utmp4 = rs, ap->_utmp5 = rd;
    return act_func_smulsub_sub_smul_0;
}

void act_func_smulsub_sub_smul_0(action_struct *ap) {
    int32_t a = half(reg(ap->_utmp3), ap->_utmp0), b = half(reg(ap->_utmp4), ap->_utmp1);
    // The product of two signed halfwords fits in 32 bits, so unlike the accumulating form there
    // is no Q flag to update.
    global.reg[ap->_utmp5 & 15].u = static_cast<uint32_t>(a * b);
    cur_insn_cycle_count += 1;
}

act_func_t decode_smlalsub(uint32_t ir, action_struct *ap) {
    clear_action_record(ap);
    if (!isFeature(DSP_FEATURE)) return nullptr;
    // The register fields sit one bit lower than in the two decoders above, because this word
    // carries two selector bits instead of three.
    const uint32_t rdhi = bits(ir, 17, 14), rdlo = bits(ir, 13, 10), rs = bits(ir, 9, 6), rm = bits(ir, 5, 2);
    add_usage(1u << rm | 1u << rs, 1u << rm | 1u << rs, 1u << rdhi);
    ap->_utmp0 = bit(ir, 0), ap->_utmp1 = bit(ir, 1);
    ap->_utmp2 = rm, ap->_utmp3 = rs, ap->_utmp4 = rdhi, ap->_utmp5 = rdlo;
    return act_func_smlalsub_sub_smlal_0;
}

void act_func_smlalsub_sub_smlal_0(action_struct *ap) {
    // Here x and y = 1 select the top halves.
    int32_t a = half(reg(ap->_utmp2), !ap->_utmp0), b = half(reg(ap->_utmp3), !ap->_utmp1);
    // The high register is widened before the shift; shifting a 32-bit value by 32 would be
    // undefined.
    uint64_t acc = uint64_t(reg(ap->_utmp4)) << 32 | reg(ap->_utmp5);
    // The signed product is extended to 64 bits and added modulo 2^64, with no flag touched. A
    // product of -1 added to 0 leaves 0xFFFFFFFF in both registers.
    acc += static_cast<uint64_t>(int64_t(a) * b);
    // The sum is complete before either half is stored, so overwriting a source register does no
    // harm. If both halves name the same register, the high word remains.
    global.reg[ap->_utmp5 & 15].u = static_cast<uint32_t>(acc);
    global.reg[ap->_utmp4 & 15].u = static_cast<uint32_t>(acc >> 32);
    cur_insn_cycle_count += 4;
}

act_func_t decode_coproc(uint32_t, action_struct *ap) {
    // The coprocessor decoders ignore the word and check no feature. They return a real action,
    // not null, so the undefined instruction is raised when the action runs, not at decode.
    clear_action_record(ap);
    return act_func_coproc_default_cpdata;
}
act_func_t decode_coprocdata(uint32_t, action_struct *ap) {
    clear_action_record(ap);
    return act_func_coprocdata_default_cpdata;
}
act_func_t decode_coprocload(uint32_t, action_struct *ap) {
    clear_action_record(ap);
    return act_func_coprocload_default_cpld;
}
act_func_t decode_coprocstore(uint32_t, action_struct *ap) {
    clear_action_record(ap);
    return act_func_coprocstore_default_cpst;
}
act_func_t decode_mov2arm(uint32_t, action_struct *ap) {
    clear_action_record(ap);
    return act_func_mov2arm_default_mv2arm;
}
act_func_t decode_mov2coproc(uint32_t, action_struct *ap) {
    clear_action_record(ap);
    return act_func_mov2coproc_default_mv2cp;
}

// No coprocessor answers: every coprocessor form is undefined.
void act_func_coproc_default_cpdata(action_struct *) { undef_instruction(); }
void act_func_coprocdata_default_cpdata(action_struct *) { undef_instruction(); }
void act_func_coprocload_default_cpld(action_struct *) { undef_instruction(); }
void act_func_coprocstore_default_cpst(action_struct *) { undef_instruction(); }
void act_func_mov2arm_default_mv2arm(action_struct *) { undef_instruction(); }
void act_func_mov2coproc_default_mv2cp(action_struct *) { undef_instruction(); }
