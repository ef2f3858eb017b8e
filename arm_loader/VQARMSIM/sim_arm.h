// A32 (ARM-state) instruction kinds and handlers, and the DSP and media handlers that the
// A32 and Thumb tables install.
#ifndef VQARMSIM_SIM_ARM_H
#define VQARMSIM_SIM_ARM_H

#include "sim_lib.h"

// Instruction kinds of the A32 rows, in row order.
enum a32_inst_kind : inst_type_t {
    // Starting at the base plus one makes each kind minus INST_KIND_A32_BASE equal to its
    // one-based row number in the decoding table: inst_ADC is base + 2 and sits in row 2. A new
    // kind needs its row at the same position; the static_assert beside the table compares the
    // counts but not the order.
    inst_NOP = INST_KIND_A32_BASE + 1,
    inst_ADC,
    inst_ADCS,
    // ADC, ADD, AND, BIC and EOR have one kind for a PC destination, with the S bit handed to the
    // handler as an operand. MOV, MVN, ORR, RSB, RSC, SBC and SUB have two PC kinds, split by the
    // S bit in the row's match.
    inst_ADC_PC,
    inst_ADD,
    inst_ADDS,
    inst_ADD_PC,
    inst_AND,
    inst_ANDS,
    inst_AND_PC,
    inst_B,
    inst_BIC,
    inst_BICS,
    inst_BIC_PC,
    inst_BX,
    inst_CDP,
    inst_CMN,
    inst_CMP,
    inst_EOR,
    inst_EORS,
    inst_EOR_PC,
    inst_LDC,
    // LDM_1 is the form with bit 22 clear. With bit 22 set, bit 15 of the word, which is r15 in
    // the register list, separates LDM_2 (clear) from LDM_3 (set).
    inst_LDM_1,
    inst_LDM_2,
    inst_LDM_3,
    inst_LDR,
    inst_LDRB,
    inst_LDRH,
    inst_LDRSB,
    inst_LDRSH,
    inst_MCR,
    inst_MLA,
    inst_MLA_S,
    inst_MOV,
    inst_MOV_S,
    inst_MOV_PC,
    inst_MOV_S_PC,
    inst_MRC,
    inst_MRS,
    inst_MSR_IC,
    inst_MSR_IS,
    inst_MSR_RC,
    inst_MSR_RS,
    inst_MUL,
    inst_MUL_S,
    inst_MVN,
    inst_MVN_S,
    inst_MVN_PC,
    inst_MVN_S_PC,
    inst_ORR,
    inst_ORR_S,
    inst_ORR_PC,
    inst_ORR_S_PC,
    inst_RSB,
    inst_RSB_S,
    inst_RSB_PC,
    inst_RSB_S_PC,
    inst_RSC,
    inst_RSC_S,
    inst_RSC_PC,
    inst_RSC_S_PC,
    inst_SBC,
    inst_SBC_S,
    inst_SBC_PC,
    inst_SBC_S_PC,
    inst_SMLAL,
    inst_SMLAL_S,
    inst_SMULL,
    inst_SMULL_S,
    inst_STC,
    inst_STM_1,
    inst_STM_2,
    inst_STR,
    inst_STRB,
    inst_STRH,
    inst_SUB,
    inst_SUBS,
    inst_SUB_PC,
    inst_SUBS_PC,
    inst_CLZ,
    inst_SWI,
    inst_SWP,
    inst_SWPB,
    inst_TEQ,
    inst_TST,
    inst_UMLAL,
    inst_UMLAL_S,
    inst_UMULL,
    inst_UMULL_S,
    inst_LDRD,
    inst_MCRR,
    inst_MRRC,
    inst_PLD,
    inst_QADD,
    inst_QDADD,
    inst_QDSUB,
    inst_QSUB,
    inst_SMLABB,
    inst_SMLABT,
    inst_SMLATB,
    inst_SMLATT,
    inst_SMLALBB,
    inst_SMLALBT,
    inst_SMLALTB,
    inst_SMLALTT,
    inst_SMLAWB,
    inst_SMLAWT,
    inst_SMULBB,
    inst_SMULBT,
    inst_SMULTB,
    inst_SMULTT,
    inst_SMULWB,
    inst_SMULWT,
    inst_STRD,
    inst_BLX1,
    inst_BLX2,
    inst_PADDSUB,
    inst_HWPK,
    inst_WSAT,
    inst_PHWSAT,
    inst_SEL,
    inst_SZE_ADD,
    inst_SMPLY,
    inst_UMAAL,
    // This kind has to stay last, because A32_ROW_COUNT is computed from it: 125 kinds, so 125
    // rows.
    inst_USAD,
};

// Number of rows of the A32 table.
constexpr int A32_ROW_COUNT = inst_USAD - INST_KIND_A32_BASE;

// Data processing, status register, CLZ, no-operation.
void sem_func_NOP();
void sem_func_ADC();
// Handlers take no arguments and depend on the slot order their row stored. ADC has the
// destination in _utmp0 and the first operand in _utmp1, but ADCS has them the other way round, so
// a row and its handler must be changed together.
void sem_func_ADCS();
void sem_func_ADC_PC();
void sem_func_ADD();
void sem_func_ADDS();
void sem_func_ADD_PC();
void sem_func_AND();
void sem_func_ANDS();
void sem_func_AND_PC();
void sem_func_BIC();
void sem_func_BICS();
void sem_func_BIC_PC();
void sem_func_CMN();
void sem_func_CMP();
void sem_func_EOR();
void sem_func_EORS();
void sem_func_EOR_PC();
void sem_func_MOV();
void sem_func_MOV_S();
void sem_func_MOV_PC();
void sem_func_MOV_S_PC();
void sem_func_MVN();
void sem_func_MVN_S();
void sem_func_MVN_PC();
void sem_func_MVN_S_PC();
void sem_func_ORR();
void sem_func_ORR_S();
void sem_func_ORR_PC();
void sem_func_ORR_S_PC();
void sem_func_RSB();
void sem_func_RSB_S();
void sem_func_RSB_PC();
void sem_func_RSB_S_PC();
void sem_func_RSC();
void sem_func_RSC_S();
void sem_func_RSC_PC();
void sem_func_RSC_S_PC();
void sem_func_SBC();
void sem_func_SBC_S();
void sem_func_SBC_PC();
void sem_func_SBC_S_PC();
void sem_func_SUB();
void sem_func_SUBS();
void sem_func_SUB_PC();
void sem_func_SUBS_PC();
void sem_func_TEQ();
void sem_func_TST();
void sem_func_MRS();
void sem_func_MSR_IC();
void sem_func_MSR_IS();
void sem_func_MSR_RC();
void sem_func_MSR_RS();
void sem_func_CLZ_0();

// Loads, stores, swaps.
void sem_func_LDR_0();
// LDR and STR each have two handlers for a single row: the _0 form is chosen by the gate for ARMv5
// and lower, the _1 form by the gate for ARMv6 and higher.
void sem_func_LDR_1();
void sem_func_LDRB();
void sem_func_LDRH();
void sem_func_LDRSB();
void sem_func_LDRSH();
void sem_func_STR_0();
void sem_func_STR_1();
void sem_func_STRB();
void sem_func_STRH();
void sem_func_LDM_1();
void sem_func_LDM_2();
void sem_func_LDM_3();
void sem_func_STM_1();
void sem_func_STM_2();
void sem_func_SWP();
void sem_func_SWPB();
void sem_func_LDRD_0();
void sem_func_STRD();

// Branches, multiplies, coprocessor, exceptions, defaults.
void sem_func_B();
// Bit 0 of the register becomes the T flag and is cleared from the target, so 0x8001 continues in
// Thumb state at 0x8000.
void sem_func_BX();
void sem_func_MUL();
void sem_func_MUL_S();
void sem_func_MLA();
void sem_func_MLA_S();
void sem_func_UMULL();
void sem_func_UMULL_S();
void sem_func_UMLAL();
void sem_func_UMLAL_S();
void sem_func_SMULL();
void sem_func_SMULL_S();
void sem_func_SMLAL();
void sem_func_SMLAL_S();
void sem_func_CDP();
void sem_func_LDC();
void sem_func_STC();
void sem_func_MCR();
void sem_func_MRC();
// The CPSR is read before the mode changes, and r14 and the SPSR are written after it, so that the
// return state belongs to supervisor mode. The other order would record the wrong CPSR.
void sem_func_SWI();
// The decoder installs this handler before it scans the table, so it stays in place for a word
// whose handler no row supplies. It prints the address and then raises the undefined instruction.
void sem_func_default_inst();
void sem_func_default_inst_t();
void sem_func_MCRR_0();
void sem_func_MRRC_0();
void sem_func_PLD_0();

// DSP extension and ARMv5 branches with exchange.
void sem_func_QADD_0();
void sem_func_QSUB_0();
void sem_func_QDADD_0();
void sem_func_QDSUB_0();
void sem_func_SMLABB_0();
void sem_func_SMLABT_0();
void sem_func_SMLATB_0();
void sem_func_SMLATT_0();
void sem_func_SMLALBB_0();
void sem_func_SMLALBT_0();
void sem_func_SMLALTB_0();
void sem_func_SMLALTT_0();
void sem_func_SMULBB_0();
void sem_func_SMULBT_0();
void sem_func_SMULTB_0();
void sem_func_SMULTT_0();
void sem_func_SMLAWB_0();
void sem_func_SMLAWT_0();
void sem_func_SMULWB_0();
void sem_func_SMULWT_0();
void sem_func_BLX1_0();
void sem_func_BLX2_0();

// ARMv6 media instructions, and the 16-bit Thumb extends of the media extension.
void sem_func_PADDSUB_0();
void sem_func_HWPK_0();
void sem_func_WSAT_0();
void sem_func_PHWSAT_0();
void sem_func_SEL_0();
void sem_func_SZE_ADD_0();
void sem_func_SMPLY_0();
void sem_func_UMAAL_0();
void sem_func_USAD_0();
void sem_func_SEXT16_0();
void sem_func_SEXT8_0();
void sem_func_UEXT16_0();
void sem_func_UEXT8_0();

// Shared by the A32 handlers: the disassembly line of the trace switch.
inline void a32_trace(const char *mnemonic) {
    // The hint keeps the usual untraced path short. Masking with 15 bounds the index to the
    // sixteen condition codes whatever insn_ccode holds.
    if (__builtin_expect(dump_disasm != 0, 0))
        disassemble_arm_instrn(mnemonic, ccode_array[global.iptr->insn_ccode & 15]);
}

// Exception return: restore the CPSR from the SPSR (where the mode has one), switch to the
// restored mode's registers, and continue in the instruction set of the restored T flag.
void a32_exception_return(uint32_t target);

#endif
