// Operand decoders and their actions: the shifter operand (addressing mode 1), the load and
// store addresses of modes 2 to 5, and the Thumb-2 shift and address forms. Decoders run
// once per decode and pick an action; actions run on every execution.
#include "sim_lib.h"

namespace {

// Takes an inclusive range, so bits(w, 7, 4) on 0x063 gives 6. A full 32-bit field would shift 1u
// by 32, which C++ leaves undefined; the widest field taken in these decoders is the 16-bit
// register list of mode 4.
inline uint32_t bits(uint32_t w, int hi, int lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }
inline uint32_t bit(uint32_t w, int b) { return (w >> b) & 1; }
using operand::add_sub;
using operand::asr;
using operand::sign_fill;

// Register bits into the usage masks of the entry being decoded.
void mark_used(uint32_t regs) {
    // With no current entry, or on a core below v5, nothing is recorded, so the decoders can call
    // this without checking first.
    if (!global.iptr || !isFeature(archv5_and_higher_FEATURE)) return;
    global.iptr->used_regs |= regs;
    global.iptr->first_exec_cycle_regs |= regs;
}

// The ROR-by-register rule: an amount of 0 leaves value and carry.
void ror_by(uint32_t v, uint32_t s) {
    // Just the low byte of the register counts as the amount: 0x104 rotates by 4, and 0x100 falls
    // into the zero case below even though the register is not zero.
    s &= 0xFF;
    if (s == 0)
        shifter_out(v, carry_in());
    else
        do_rotate_right(v, s);
}

// Amount of a register shift; the first operand reads the instruction address + 12
// when it is the PC.
inline uint32_t reg_shift_amount(const action_struct *ap) {
    // The amount is read before the PC moves, so a shift amount taken from the PC itself does not
    // see the extra 4. The move is made in global.reg[15] and is not undone here, so the
    // instruction's later read of its first operand picks it up.
    uint32_t s = reg(ap->_utmp0) & 0xFF;
    if (ap->_utmp1 == 15) global.reg[15].u += 4;
    return s;
}
inline uint32_t pc_shift_amount(const action_struct *ap) {
    // Used when the shifted register is the PC, so the bump does not depend on the first operand.
    // Callers must take the amount first and read reg(15) afterwards: for an instruction at 0x8000
    // the value to shift is then 0x800C.
    uint32_t s = reg(ap->_utmp0) & 0xFF;
    global.reg[15].u += 4;
    return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Addressing mode 1.

act_func_t decode_mode1(uint32_t ir, action_struct *ap) {
    // The slots are cleared first and then filled in an order that belongs to the chosen action,
    // so _utmp0 is an amount for one form and a register number for another. Change a decoder and
    // its action together.
    clear_action_record(ap);
    act_func_t f = nullptr;
    // The word is a packed operand, not the raw instruction: the immediate flag sits in bit 16,
    // the first operand register in bits 15 to 12 and the shifter operand in bits 11 to 0.
    const uint32_t rm = bits(ir, 3, 0), rs = bits(ir, 11, 8), rn = bits(ir, 15, 12), amt = bits(ir, 11, 7);
    const uint32_t b74 = bits(ir, 7, 4), b64 = bits(ir, 6, 4);
    const uint32_t Rm = 1u << rm, Rs = 1u << rs;
    if (bit(ir, 16)) {
        f = act_func_mode1_immediate;
        ap->_utmp0 = bits(ir, 7, 0);
        // The 4-bit rotate field counts in steps of two, so a field of 4 means 8 and the largest
        // amount is 30. The next slot keeps the field undoubled.
        ap->_utmp1 = 2 * bits(ir, 11, 8);
        ap->_utmp2 = bits(ir, 11, 8);
        return f;
    }
    // Immediate shifts are matched on bits 6 to 4 alone, because bit 7 is the lowest bit of the
    // amount. Register shifts are matched on bits 7 to 4, since there bit 7 has to be 0.
    if (b64 == 0) {
        f = act_func_mode1_lsl_imm, ap->_utmp0 = amt, ap->_utmp1 = rm;
        mark_used(Rm);
    }
    if (b74 == 1) {
        f = act_func_mode1_lsl_reg, ap->_utmp0 = rs, ap->_utmp1 = rn, ap->_utmp2 = rm;
        mark_used(Rs | Rm);
        // With the PC as the shifted register, the variant that always moves the PC on replaces
        // the choice above. It reads just _utmp0, so the other slots may keep their values, and
        // the usage bits already recorded stay set because the masks are only ORed into.
        if (rm == 15) {
            f = act_func_mode1_lsl_reg_pc, ap->_utmp0 = rs;
            mark_used(Rs);
        }
    }
    if (b64 == 2) {
        f = act_func_mode1_lsr_imm, ap->_utmp0 = amt, ap->_utmp1 = rm;
        mark_used(Rm);
    }
    if (b74 == 3) {
        f = act_func_mode1_lsr_reg, ap->_utmp0 = rs, ap->_utmp1 = rn, ap->_utmp2 = rm;
        mark_used(Rm); // only Rm, as the timing model has always counted it
        if (rm == 15) {
            f = act_func_mode1_lsr_reg_pc, ap->_utmp0 = rs;
            mark_used(Rs);
            // This writes to the entry directly instead of through mark_used, so it needs the same
            // guard again. The first operand enters the first-cycle mask only, not used_regs.
            if (global.iptr && isFeature(archv5_and_higher_FEATURE))
                global.iptr->first_exec_cycle_regs |= 1u << rn;
        }
    }
    if (b64 == 4) {
        f = act_func_mode1_asr_imm, ap->_utmp0 = amt, ap->_utmp1 = rm;
        mark_used(Rm);
    }
    if (b74 == 5) {
        f = act_func_mode1_asr_reg, ap->_utmp0 = rs, ap->_utmp1 = rn, ap->_utmp2 = rm;
        mark_used(Rs | Rm);
        if (rm == 15) {
            f = act_func_mode1_asr_reg_pc, ap->_utmp0 = rs;
            mark_used(Rs);
        }
    }
    // The slots are the other way round from the LSL, LSR and ASR immediate forms: register first,
    // then amount.
    if (b64 == 6) {
        f = act_func_mode1_ror_imm, ap->_utmp0 = rm, ap->_utmp1 = amt;
        mark_used(Rm);
    }
    if (b74 == 7) {
        f = act_func_mode1_ror_reg, ap->_utmp0 = rs, ap->_utmp1 = rn, ap->_utmp2 = rm;
        mark_used(Rs | Rm);
        if (rm == 15) {
            f = act_func_mode1_ror_reg_pc, ap->_utmp0 = rs;
            mark_used(Rs);
        }
    }
    // A rotate by an immediate 0 encodes RRX. Such a word also passes the b64 == 6 test above, so
    // this check must come after it to win: 0x063 first selects the ROR action, then is changed
    // here to RRX of r3.
    if (bits(ir, 11, 4) == 6) {
        f = act_func_mode1_ror_ext, ap->_utmp0 = rm;
        mark_used(Rm);
    }
    // Still null when bits 7 and 4 are both set, as in 0x091, because neither the immediate nor
    // the register tests match such a word. Callers have to handle a null action.
    return f;
}

void act_func_mode1_ror_ext(action_struct *ap) { shifter_out(operand::rrx(reg(ap->_utmp0))); }

void act_func_mode1_lsl_reg(action_struct *ap) {
    // Rm is not the PC here, since decode_mode1 sends that case to the _pc action. The call still
    // may move the PC for the first operand, so this action has to run before the instruction
    // reads that operand.
    uint32_t s = reg_shift_amount(ap);
    do_left_shift(reg(ap->_utmp2), s);
    // Shifting by a register costs one cycle more than shifting by an immediate; each of the eight
    // register-shift actions adds it.
    cur_insn_cycle_count += 1;
}
void act_func_mode1_lsr_reg(action_struct *ap) {
    uint32_t s = reg_shift_amount(ap);
    do_logical_right_shift(reg(ap->_utmp2), s);
    cur_insn_cycle_count += 1;
}
void act_func_mode1_asr_reg(action_struct *ap) {
    uint32_t s = reg_shift_amount(ap);
    do_arith_right_shift(reg(ap->_utmp2), s);
    cur_insn_cycle_count += 1;
}
void act_func_mode1_ror_reg(action_struct *ap) {
    uint32_t s = reg_shift_amount(ap);
    // Goes through ror_by rather than straight to do_rotate_right, so that an amount of 0 keeps
    // the carry.
    ror_by(reg(ap->_utmp2), s);
    cur_insn_cycle_count += 1;
}
void act_func_mode1_lsl_reg_pc(action_struct *ap) {
    uint32_t s = pc_shift_amount(ap);
    // reg(15) must be read after pc_shift_amount has moved it; swapping the two lines would shift
    // a value 4 too low.
    do_left_shift(reg(15), s);
    cur_insn_cycle_count += 1;
}
void act_func_mode1_lsr_reg_pc(action_struct *ap) {
    uint32_t s = pc_shift_amount(ap);
    do_logical_right_shift(reg(15), s);
    cur_insn_cycle_count += 1;
}
void act_func_mode1_asr_reg_pc(action_struct *ap) {
    uint32_t s = pc_shift_amount(ap);
    do_arith_right_shift(reg(15), s);
    cur_insn_cycle_count += 1;
}
void act_func_mode1_ror_reg_pc(action_struct *ap) {
    uint32_t s = pc_shift_amount(ap);
    ror_by(reg(15), s);
    cur_insn_cycle_count += 1;
}

// ---------------------------------------------------------------------------------------------
// Addressing mode 2.

act_func_t decode_mode2(uint32_t ir, action_struct *ap) {
    clear_action_record(ap);
    // Bit 20 selects a register offset, P an address formed before the access and U adding over
    // subtracting. Bit 17 is not looked at here.
    const uint32_t flag = bit(ir, 20), P = bit(ir, 19), U = bit(ir, 18), Wb = bit(ir, 16);
    const uint32_t rn = bits(ir, 15, 12), imm = bits(ir, 11, 0);
    const uint32_t type = bits(ir, 6, 5), rm = bits(ir, 3, 0), amt = bits(ir, 11, 7);
    act_func_t f = nullptr;
    // Plain offset and pre-indexed forms share one action, with Wb passed along to tell them
    // apart. The post-indexed forms below drop Wb and put the base register in _utmp0 instead.
    if (P == 1 && flag == 0) {
        f = act_func_mode2_imm_off;
        ap->_utmp0 = U, ap->_utmp1 = rn, ap->_utmp2 = imm, ap->_utmp3 = Wb;
    }
    if (P == 1 && flag == 1 && bit(ir, 4) == 0) {
        f = act_func_mode2_scl_reg_off;
        ap->_utmp0 = type, ap->_utmp1 = rm, ap->_utmp2 = amt, ap->_utmp3 = U, ap->_utmp4 = rn,
        ap->_utmp5 = Wb;
    }
    if (P == 0 && flag == 0) {
        f = act_func_mode2_imm_pst_indx;
        ap->_utmp0 = rn, ap->_utmp1 = U, ap->_utmp2 = imm;
    }
    if (P == 0 && flag == 1 && bit(ir, 4) == 0) {
        f = act_func_mode2_scl_reg_pst_indx;
        ap->_utmp0 = rn, ap->_utmp1 = type, ap->_utmp2 = rm, ap->_utmp3 = amt, ap->_utmp4 = U;
    }
    // A register offset with bit 4 set matches none of the four forms and returns null.
    return f;
}

// ---------------------------------------------------------------------------------------------
// Addressing mode 3.

act_func_t decode_mode3(uint32_t ir, action_struct *ap) {
    clear_action_record(ap);
    const uint32_t P = bit(ir, 15), U = bit(ir, 14), I = bit(ir, 13), Wb = bit(ir, 12);
    const uint32_t rn = bits(ir, 11, 8), imm8 = bits(ir, 7, 0), rm = bits(ir, 3, 0);
    // In the register forms bits 7 to 4 must be zero; otherwise no action is chosen. In the
    // immediate forms the same bits are the upper half of the 8-bit offset.
    const bool reg_ok = bits(ir, 7, 4) == 0;
    act_func_t f = nullptr;
    if (P && I && !Wb) f = act_func_mode3_imm_off, ap->_utmp0 = U, ap->_utmp1 = rn, ap->_utmp2 = imm8;
    if (P && !I && !Wb && reg_ok)
        f = act_func_mode3_reg_off, ap->_utmp0 = U, ap->_utmp1 = rn, ap->_utmp2 = rm;
    if (P && I && Wb) f = act_func_mode3_imm_pre_indx, ap->_utmp0 = U, ap->_utmp1 = rn, ap->_utmp2 = imm8;
    if (P && !I && Wb && reg_ok)
        f = act_func_mode3_reg_pre_indx, ap->_utmp0 = U, ap->_utmp1 = rn, ap->_utmp2 = rm;
    // Post-indexing writes the base back by itself, so Wb must be 0 here. P = 0 with Wb = 1
    // matches no form and yields null.
    if (!P && I && !Wb) f = act_func_mode3_imm_pst_indx, ap->_utmp0 = rn, ap->_utmp1 = U, ap->_utmp2 = imm8;
    if (!P && !I && !Wb && reg_ok)
        f = act_func_mode3_reg_pst_indx, ap->_utmp0 = rn, ap->_utmp1 = U, ap->_utmp2 = rm;
    return f;
}

void act_func_mode3_imm_off(action_struct *ap) {
    global.mode_3_addr = add_sub(reg(ap->_utmp1), ap->_utmp2, ap->_utmp0);
}
void act_func_mode3_reg_off(action_struct *ap) {
    global.mode_3_addr = add_sub(reg(ap->_utmp1), reg(ap->_utmp2), ap->_utmp0);
}
void act_func_mode3_imm_pre_indx(action_struct *ap) {
    global.mode_3_addr = add_sub(reg(ap->_utmp1), ap->_utmp2, ap->_utmp0);
    reg(ap->_utmp1) = global.mode_3_addr;
}
void act_func_mode3_reg_pre_indx(action_struct *ap) {
    // Both registers are read before the base is written, so using one register as base and index
    // gives twice its old value when adding.
    global.mode_3_addr = add_sub(reg(ap->_utmp1), reg(ap->_utmp2), ap->_utmp0);
    reg(ap->_utmp1) = global.mode_3_addr;
}
void act_func_mode3_imm_pst_indx(action_struct *ap) {
    uint32_t rn = reg(ap->_utmp0);
    // The access uses the old base and the offset goes only into the register: base 0x1000 with an
    // added offset of 8 accesses 0x1000 and leaves 0x1008.
    global.mode_3_addr = rn;
    reg(ap->_utmp0) = add_sub(rn, ap->_utmp2, ap->_utmp1);
}
void act_func_mode3_reg_pst_indx(action_struct *ap) {
    uint32_t rn = reg(ap->_utmp0);
    // The index is fetched before the base is overwritten, which keeps the result right when both
    // are the same register.
    uint32_t x = reg(ap->_utmp2);
    global.mode_3_addr = rn;
    reg(ap->_utmp0) = add_sub(rn, x, ap->_utmp1);
}

// ---------------------------------------------------------------------------------------------
// Addressing mode 4.

act_func_t decode_mode4(uint32_t ir, action_struct *ap) {
    clear_action_record(ap);
    const uint32_t P = bit(ir, 22), U = bit(ir, 21), Wb = bit(ir, 20), rn = bits(ir, 19, 16),
                   list = bits(ir, 15, 0);
    // The slot order depends on the direction: the incrementing actions find Wb in _utmp1 and the
    // list in _utmp2, the decrementing ones the reverse. Mixing them up would count the wrong bits
    // and write back on the wrong condition.
    if (U) {
        ap->_utmp0 = rn, ap->_utmp1 = Wb, ap->_utmp2 = list;
        return P ? act_func_mode4_inc_before : act_func_mode4_inc_after;
    }
    ap->_utmp0 = rn, ap->_utmp1 = list, ap->_utmp2 = Wb;
    return P ? act_func_mode4_dec_before : act_func_mode4_dec_after;
}

void act_func_mode4_inc_after(action_struct *ap) {
    uint32_t rn = reg(ap->_utmp0), n = count_set(ap->_utmp2);
    // The address published by all four actions is the lowest word of the block. For three
    // registers and a base of 0x1000 it is 0x1000 here, 0x1004 for increment before, 0xFF8 for
    // decrement after and 0xFF4 for decrement before.
    global.mode_4_addr = rn;
    // Write-back happens in the addressing step, so from here on the base register no longer holds
    // the start value; users of the block address must take it from mode_4_addr. Three registers
    // move a base of 0x1000 to 0x100C.
    if (ap->_utmp1) reg(ap->_utmp0) = rn + 4 * n;
}
void act_func_mode4_inc_before(action_struct *ap) {
    uint32_t rn = reg(ap->_utmp0), n = count_set(ap->_utmp2);
    global.mode_4_addr = rn + 4;
    if (ap->_utmp1) reg(ap->_utmp0) = rn + 4 * n;
}
void act_func_mode4_dec_after(action_struct *ap) {
    uint32_t rn = reg(ap->_utmp0), n = count_set(ap->_utmp1);
    // The block ends at the base itself, hence the + 4: with n = 3 the words lie at base - 8, base
    // - 4 and base, while write-back lowers the base by the full 12.
    global.mode_4_addr = rn - 4 * n + 4;
    if (ap->_utmp2) reg(ap->_utmp0) = rn - 4 * n;
}
void act_func_mode4_dec_before(action_struct *ap) {
    uint32_t rn = reg(ap->_utmp0), n = count_set(ap->_utmp1);
    global.mode_4_addr = rn - 4 * n;
    if (ap->_utmp2) reg(ap->_utmp0) = rn - 4 * n;
}

// ---------------------------------------------------------------------------------------------
// Addressing mode 5.

act_func_t decode_mode5(uint32_t ir, action_struct *ap) {
    // The 8-bit offset counts words, so the stored byte offset runs from 0 to 1020. Each return
    // uses the comma operator: the slots are filled first and the action named last is the value
    // returned.
    clear_action_record(ap);
    const uint32_t P = bit(ir, 14), U = bit(ir, 13), Wb = bit(ir, 12), rn = bits(ir, 11, 8),
                   off = 4 * bits(ir, 7, 0);
    if (P && !Wb) return ap->_utmp0 = U, ap->_utmp1 = rn, ap->_utmp2 = off, act_func_mode5_imm_off;
    if (P && Wb) return ap->_utmp0 = U, ap->_utmp1 = rn, ap->_utmp2 = off, act_func_mode5_imm_pre_indx;
    if (!P && Wb) return ap->_utmp0 = rn, ap->_utmp1 = U, ap->_utmp2 = off, act_func_mode5_imm_pst_indx;
    // With P and Wb both 0 the base is used as it is, so neither U nor the offset is stored.
    return ap->_utmp0 = rn, act_func_mode5_imm_unindx;
}

void act_func_mode5_imm_off(action_struct *ap) {
    global.mode_5_addr = add_sub(reg(ap->_utmp1), ap->_utmp2, ap->_utmp0);
}
void act_func_mode5_imm_pre_indx(action_struct *ap) {
    // The base is updated first and the address copied from it, so both end up equal.
    reg(ap->_utmp1) = add_sub(reg(ap->_utmp1), ap->_utmp2, ap->_utmp0);
    global.mode_5_addr = reg(ap->_utmp1);
}
void act_func_mode5_imm_pst_indx(action_struct *ap) {
    uint32_t rn = reg(ap->_utmp0);
    global.mode_5_addr = rn;
    reg(ap->_utmp0) = add_sub(rn, ap->_utmp2, ap->_utmp1);
}
void act_func_mode5_imm_unindx(action_struct *ap) { global.mode_5_addr = reg(ap->_utmp0); }

// ---------------------------------------------------------------------------------------------
// Thumb-2 forms.

act_func_t decode_modeT2F2PW(uint32_t ir, action_struct *ap) {
    clear_action_record(ap);
    const uint32_t rn = bits(ir, 11, 8);
    // A base of 15 is refused, as is any core without the Thumb-2 feature; both give a null
    // action.
    if (!isFeature(archv6_t2_FEATURE) || rn == 15) return nullptr;
    ap->_utmp0 = rn, ap->_utmp1 = bit(ir, 13), ap->_utmp2 = bits(ir, 7, 0), ap->_utmp3 = bit(ir, 14),
    ap->_utmp4 = bit(ir, 12);
    return act_func_modeT2F2PW_base_imm8_p_w_0;
}

void act_func_modeT2F2PW_base_imm8_p_w_0(action_struct *ap) {
    uint32_t rn = reg(ap->_utmp0);
    // One sum serves both purposes: P chooses whether the access uses it or the old base, and W
    // whether it is written back. With base 0x2000, offset 4 subtracted, P = 0 and W = 1, the
    // access goes to 0x2000 and the base becomes 0x1FFC.
    uint32_t a = add_sub(rn, ap->_utmp2, ap->_utmp1);
    global.mode_2_addr = ap->_utmp3 ? a : rn;
    if (ap->_utmp4) reg(ap->_utmp0) = a;
}

act_func_t decode_modeT2F3ind(uint32_t ir, action_struct *ap) {
    clear_action_record(ap);
    const uint32_t rn = bits(ir, 9, 6);
    if (!isFeature(archv6_t2_FEATURE) || rn == 15) return nullptr;
    ap->_utmp0 = bits(ir, 5, 2), ap->_utmp1 = bits(ir, 1, 0), ap->_utmp2 = rn;
    return act_func_modeT2F3ind_base_shfted_index_reg_0;
}

void act_func_modeT2F3ind_base_shfted_index_reg_0(action_struct *ap) {
    // The address goes to mode_3_addr, unlike the immediate form above, which fills mode_2_addr.
    // Base 0x1000 with index 3 shifted by 2 gives 0x100C.
    global.mode_3_addr = reg(ap->_utmp2) + (reg(ap->_utmp0) << (ap->_utmp1 & 3));
}

act_func_t decode_modeT2FT0(uint32_t ir, action_struct *ap) {
    clear_action_record(ap);
    if (!isFeature(archv6_t2_FEATURE)) return nullptr;
    ap->_utmp0 = bits(ir, 10, 7), ap->_utmp1 = bits(ir, 4, 0);
    switch (bits(ir, 6, 5)) {
    case 0: return act_func_modeT2FT0_left_shift_register_0;
    case 1: return act_func_modeT2FT0_logical_right_shift_register_0;
    case 2: return act_func_modeT2FT0_arith_right_shift_register_0;
    default: return act_func_modeT2FT0_rot_right_register_0;
    }
}

void act_func_modeT2FT0_left_shift_register_0(action_struct *ap) {
    do_left_shift(reg(ap->_utmp0), ap->_utmp1);
}
void act_func_modeT2FT0_logical_right_shift_register_0(action_struct *ap) {
    // An immediate amount of 0 encodes a right shift by 32, for LSR and ASR alike; passing the 0
    // on would leave the value unshifted.
    do_logical_right_shift(reg(ap->_utmp0), ap->_utmp1 ? ap->_utmp1 : 32);
}
void act_func_modeT2FT0_arith_right_shift_register_0(action_struct *ap) {
    do_arith_right_shift(reg(ap->_utmp0), ap->_utmp1 ? ap->_utmp1 : 32);
}
void act_func_modeT2FT0_rot_right_register_0(action_struct *ap) {
    do_rotate_right(reg(ap->_utmp0), ap->_utmp1);
}

act_func_t decode_modeT2FT01(uint32_t ir, action_struct *ap) {
    clear_action_record(ap);
    if (!isFeature(archv6_t2_FEATURE)) return nullptr;
    // Both slots hold register numbers here, whereas in decode_modeT2FT0 the second holds the
    // amount itself. The shift type is settled now, so the actions need not test it on every
    // execution.
    ap->_utmp0 = bits(ir, 9, 6), ap->_utmp1 = bits(ir, 3, 0);
    switch (bits(ir, 5, 4)) {
    case 0: return act_func_modeT2FT01_left_shift_by_reg_0;
    case 1: return act_func_modeT2FT01_logical_right_shift_by_reg_0;
    case 2: return act_func_modeT2FT01_arith_right_shift_by_reg_0;
    default: return act_func_modeT2FT01_rotate_right_by_reg_0;
    }
}

void act_func_modeT2FT01_left_shift_by_reg_0(action_struct *ap) {
    do_left_shift(reg(ap->_utmp0), reg(ap->_utmp1));
}
void act_func_modeT2FT01_logical_right_shift_by_reg_0(action_struct *ap) {
    do_logical_right_shift(reg(ap->_utmp0), reg(ap->_utmp1));
}
void act_func_modeT2FT01_arith_right_shift_by_reg_0(action_struct *ap) {
    do_arith_right_shift(reg(ap->_utmp0), reg(ap->_utmp1));
}
void act_func_modeT2FT01_rotate_right_by_reg_0(action_struct *ap) {
    // The whole register can be passed, since ror_by cuts it to the low byte and handles 0.
    ror_by(reg(ap->_utmp0), reg(ap->_utmp1));
}

act_func_t decode_modeT2ldm(uint32_t ir, action_struct *ap) {
    clear_action_record(ap);
    if (!isFeature(archv6_t2_FEATURE)) return nullptr;
    ap->_utmp0 = bit(ir, 19), ap->_utmp1 = bits(ir, 18, 15), ap->_utmp2 = bits(ir, 14, 0),
    ap->_utmp3 = bit(ir, 20);
    return act_func_modeT2ldm_load_store_mult_0;
}

void act_func_modeT2ldm_load_store_mult_0(action_struct *ap) {
    // The base is read once, before any write-back, and both the start address and the new base
    // are derived from it.
    uint32_t rn = reg(ap->_utmp1), n = count_set(ap->_utmp2);
    uint32_t end;
    if (ap->_utmp0) {
        global.mode_4_addr = rn;
        end = rn + 4 * n;
    } else {
        // Going down, the lowest word is also the final base, so one value serves as both: two
        // registers from 0x1000 give 0xFF8 for the start and the write-back.
        end = rn - 4 * n;
        global.mode_4_addr = end;
    }
    if (ap->_utmp3) reg(ap->_utmp1) = end;
}
