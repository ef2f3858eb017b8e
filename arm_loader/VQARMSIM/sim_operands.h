// Operand decoders and their actions: decoders run once per decode and pick an action;
// actions run on every execution and leave their result in global.shifter or
// global.mode_N_addr.
#ifndef VQARMSIM_SIM_OPERANDS_H
#define VQARMSIM_SIM_OPERANDS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "sim_decode_cache.h"
#include "sim_vocab.h"

// ---------------------------------------------------------------------------------------------
// Operand decoders and actions (addressing modes, Thumb-2 forms).

act_func_t decode_mode1(uint32_t ir, action_struct *ap);
act_func_t decode_mode2(uint32_t ir, action_struct *ap);
act_func_t decode_mode3(uint32_t ir, action_struct *ap);
act_func_t decode_mode4(uint32_t ir, action_struct *ap);
act_func_t decode_mode5(uint32_t ir, action_struct *ap);
act_func_t decode_modeT2F2PW(uint32_t ir, action_struct *ap);
act_func_t decode_modeT2F3ind(uint32_t ir, action_struct *ap);
act_func_t decode_modeT2FT0(uint32_t ir, action_struct *ap);
act_func_t decode_modeT2FT01(uint32_t ir, action_struct *ap);
act_func_t decode_modeT2ldm(uint32_t ir, action_struct *ap);

void act_func_mode1_lsl_reg(action_struct *ap);
void act_func_mode1_lsl_reg_pc(action_struct *ap);
void act_func_mode1_lsr_reg(action_struct *ap);
void act_func_mode1_lsr_reg_pc(action_struct *ap);
void act_func_mode1_asr_reg(action_struct *ap);
void act_func_mode1_asr_reg_pc(action_struct *ap);
void act_func_mode1_ror_reg(action_struct *ap);
void act_func_mode1_ror_reg_pc(action_struct *ap);
void act_func_mode1_ror_ext(action_struct *ap);
void act_func_mode3_imm_off(action_struct *ap);
void act_func_mode3_reg_off(action_struct *ap);
void act_func_mode3_imm_pre_indx(action_struct *ap);
void act_func_mode3_reg_pre_indx(action_struct *ap);
void act_func_mode3_imm_pst_indx(action_struct *ap);
void act_func_mode3_reg_pst_indx(action_struct *ap);
void act_func_mode4_inc_after(action_struct *ap);
void act_func_mode4_inc_before(action_struct *ap);
void act_func_mode4_dec_after(action_struct *ap);
void act_func_mode4_dec_before(action_struct *ap);
void act_func_mode5_imm_off(action_struct *ap);
void act_func_mode5_imm_pre_indx(action_struct *ap);
void act_func_mode5_imm_pst_indx(action_struct *ap);
void act_func_mode5_imm_unindx(action_struct *ap);
void act_func_modeT2F2PW_base_imm8_p_w_0(action_struct *ap);
void act_func_modeT2F3ind_base_shfted_index_reg_0(action_struct *ap);
void act_func_modeT2FT0_left_shift_register_0(action_struct *ap);
void act_func_modeT2FT0_logical_right_shift_register_0(action_struct *ap);
void act_func_modeT2FT0_arith_right_shift_register_0(action_struct *ap);
void act_func_modeT2FT0_rot_right_register_0(action_struct *ap);
void act_func_modeT2FT01_left_shift_by_reg_0(action_struct *ap);
void act_func_modeT2FT01_logical_right_shift_by_reg_0(action_struct *ap);
void act_func_modeT2FT01_arith_right_shift_by_reg_0(action_struct *ap);
void act_func_modeT2FT01_rotate_right_by_reg_0(action_struct *ap);
void act_func_modeT2ldm_load_store_mult_0(action_struct *ap);

// Timing, register-usage, set-state, halfword-multiply and coprocessor forms.
act_func_t decode_ldmtiming(uint32_t ir, action_struct *ap);
act_func_t decode_stmtiming(uint32_t ir, action_struct *ap);
act_func_t decode_multtiming(uint32_t ir, action_struct *ap);
act_func_t decode_ruinfo(uint32_t ir, action_struct *ap);
act_func_t decode_setstate(uint32_t ir, action_struct *ap);
act_func_t decode_smlasub(uint32_t ir, action_struct *ap);
act_func_t decode_smulsub(uint32_t ir, action_struct *ap);
act_func_t decode_smlalsub(uint32_t ir, action_struct *ap);
act_func_t decode_coproc(uint32_t ir, action_struct *ap);
act_func_t decode_coprocdata(uint32_t ir, action_struct *ap);
act_func_t decode_coprocload(uint32_t ir, action_struct *ap);
act_func_t decode_coprocstore(uint32_t ir, action_struct *ap);
act_func_t decode_mov2arm(uint32_t ir, action_struct *ap);
act_func_t decode_mov2coproc(uint32_t ir, action_struct *ap);

void act_func_ldmtiming_timing_ldm_0(action_struct *ap);
void act_func_ldmtiming_timing_ldm_1(action_struct *ap);
void act_func_stmtiming_timing_stm_0(action_struct *ap);
void act_func_stmtiming_timing_stm_1(action_struct *ap);
// The significant bytes of a multiplier operand (arm7's early termination).
// The bytes from the bottom up to the last one that differs from the sign-filled rest: those
// of v with its sign folded away (0 for 0 and for all ones).
inline uint32_t mult_early_bytes(uint32_t v) {
    const uint32_t x = v ^ (v & 0x80000000u ? 0xFFFFFFFFu : 0u);
    return x == 0 ? 0u : (39u - uint32_t(__builtin_clz(x))) >> 3;
}
void act_func_multtiming_timing_mult_0(action_struct *ap);
void act_func_multtiming_timing_mult_1(action_struct *ap);
void act_func_ruinfo_reg_usage_info_0(action_struct *ap);
void act_func_ruinfo_reg_usage_info_1(action_struct *ap);
void act_func_setstate_set_state_0(action_struct *ap);
void act_func_setstate_set_state_1(action_struct *ap);
void act_func_smlasub_sub_smla_0(action_struct *ap);
void act_func_smulsub_sub_smul_0(action_struct *ap);
void act_func_smlalsub_sub_smlal_0(action_struct *ap);
void act_func_coproc_default_cpdata(action_struct *ap);
void act_func_coprocdata_default_cpdata(action_struct *ap);
void act_func_coprocload_default_cpld(action_struct *ap);
void act_func_coprocstore_default_cpst(action_struct *ap);
void act_func_mov2arm_default_mv2arm(action_struct *ap);
void act_func_mov2coproc_default_mv2cp(action_struct *ap);

// A decoder's record starts with no fields and no child records.
inline void clear_action_record(action_struct *ap) {
    ap->_itmp0 = 0;
    ap->_utmp0 = ap->_utmp1 = ap->_utmp2 = ap->_utmp3 = ap->_utmp4 = ap->_utmp5 = ap->_utmp6 = 0;
    ap->_ap0 = ap->_ap1 = ap->_ap2 = ap->_ap3 = nullptr;
}

// Value helpers of the operand actions, shared with the direct forms (sim_fast_a32.h).
namespace operand {
// A flag through the low byte of its field, as the direct forms write and read it: every
// writer stores 0 or 1, so the other bytes stay 0, and a byte load after a byte store takes
// its value from the store (a word load would wait for the store to reach the cache).
constexpr size_t kFlagByte = std::endian::native == std::endian::little ? 0 : sizeof(uint32_t) - 1;
inline uint8_t &flag_byte(uint32_t &f) { return reinterpret_cast<uint8_t *>(&f)[kFlagByte]; }
inline uint32_t flag(const uint32_t &f) { return reinterpret_cast<const uint8_t *>(&f)[kFlagByte]; }
inline uint32_t carry_flag() { return flag(global.shadow_cpsr.flag_c); }
inline uint32_t sign_fill(uint32_t v) { return (v & 0x80000000u) ? 0xFFFFFFFFu : 0; }
inline uint32_t asr(uint32_t v, uint32_t a) { // 1 <= a <= 31
    return (v >> a) | (sign_fill(v) << (32 - a));
}
inline uint32_t add_sub(uint32_t base, uint32_t x, uint32_t up) { return up ? base + x : base - x; }
// The scaled register index of addressing mode 2 (shift type, value, amount).
inline uint32_t scaled_index(uint32_t type, uint32_t v, uint32_t amt) {
    amt &= 31;
    switch (type & 3) {
    case 0: return v << amt;
    case 1: return amt ? v >> amt : 0;
    case 2: return amt ? asr(v, amt) : sign_fill(v);
    default: return amt ? rotate_right(v, amt) : (v >> 1) | (carry_flag() << 31);
    }
}
} // namespace operand

// The mode-1 immediate shifts and the mode-2 addresses as values, for the actions below and
// for the direct forms (sim_fast.h), which keep them out of the globals.
namespace operand {
struct shifted {
    uint32_t value, carry; // carry: bit 0
};
inline shifted lsl_imm(uint32_t v, uint32_t a) {
    if (a == 0) return {v, carry_flag()};
    return {v << a, v >> (32 - a)};
}
inline shifted lsr_imm(uint32_t v, uint32_t a) {
    if (a == 0) return {0, v >> 31};
    return {v >> a, v >> (a - 1)};
}
inline shifted asr_imm(uint32_t v, uint32_t a) {
    if (a == 0) return {sign_fill(v), v >> 31};
    return {asr(v, a), v >> (a - 1)};
}
inline shifted ror_imm(uint32_t v, uint32_t a) {
    if (a == 0) return {v, carry_flag()};
    return {rotate_right(v, a), v >> (a - 1)};
}
inline shifted rrx(uint32_t v) { return {(v >> 1) | (carry_flag() << 31), v}; }
} // namespace operand

inline void shifter_out(const operand::shifted &s) { shifter_out(s.value, s.carry); }

inline void act_func_mode1_immediate(action_struct *ap) {
    const uint32_t v = rotate_right(ap->_utmp0, ap->_utmp1);
    shifter_out(v, ap->_utmp2 ? v >> 31 : carry_in());
}
inline void act_func_mode1_lsl_imm(action_struct *ap) {
    shifter_out(operand::lsl_imm(reg(ap->_utmp1), ap->_utmp0 & 31));
}
inline void act_func_mode1_lsr_imm(action_struct *ap) {
    shifter_out(operand::lsr_imm(reg(ap->_utmp1), ap->_utmp0 & 31));
}
inline void act_func_mode1_asr_imm(action_struct *ap) {
    shifter_out(operand::asr_imm(reg(ap->_utmp1), ap->_utmp0 & 31));
}
inline void act_func_mode1_ror_imm(action_struct *ap) {
    shifter_out(operand::ror_imm(reg(ap->_utmp0), ap->_utmp1 & 31));
}

inline void act_func_mode2_imm_off(action_struct *ap) {
    global.mode_2_addr = operand::add_sub(reg(ap->_utmp1), ap->_utmp2, ap->_utmp0);
    if (ap->_utmp3) reg(ap->_utmp1) = global.mode_2_addr;
}
inline void act_func_mode2_scl_reg_off(action_struct *ap) {
    const uint32_t x = operand::scaled_index(ap->_utmp0, reg(ap->_utmp1), ap->_utmp2);
    global.mode_2_addr = operand::add_sub(reg(ap->_utmp4), x, ap->_utmp3);
    if (ap->_utmp5) reg(ap->_utmp4) = global.mode_2_addr;
}
inline void act_func_mode2_imm_pst_indx(action_struct *ap) {
    const uint32_t rn = reg(ap->_utmp0);
    global.mode_2_addr = rn;
    reg(ap->_utmp0) = operand::add_sub(rn, ap->_utmp2, ap->_utmp1);
}
inline void act_func_mode2_scl_reg_pst_indx(action_struct *ap) {
    const uint32_t rn = reg(ap->_utmp0);
    const uint32_t x = operand::scaled_index(ap->_utmp1, reg(ap->_utmp2), ap->_utmp3);
    global.mode_2_addr = rn;
    reg(ap->_utmp0) = operand::add_sub(rn, x, ap->_utmp4);
}

#endif
