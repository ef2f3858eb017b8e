// Thumb and Thumb-2 decoders, handlers, IT-block state and BE-8 instruction swapping.
#ifndef VQARMSIM_SIM_THUMB_H
#define VQARMSIM_SIM_THUMB_H

#include "sim_arm.h" // the handlers the Thumb table shares with the A32 side
#include "sim_lib.h"

#include <cstdint>

// The IT-block state and the BE-8 services are declared in sim_lib.h.

// Kinds of the fallback rows (the other rows' kinds follow their table positions).
constexpr inst_type_t inst_default_inst_t = 96;
constexpr inst_type_t inst_default_inst_t2 = 203;


// ---- 16-bit Thumb handlers -----------------------------------------------------------
#define THUMB_HANDLERS(X)                                                                         \
    X(ADC_T) X(ADD1_T) X(ADD2_T) X(ADD3_T) X(ADD4_T) X(ADD5_T) X(ADD6_T) X(ADD7_T) X(AND_T)       \
    X(ASR1_T) X(ASR2_T) X(B1_T) X(B2_T) X(BIC_T) X(BKPT_T) X(BL1a_T) X(BL1b_T) X(BL1c_T) X(BX_T)  \
    X(BX2_T_0) X(CMN_T) X(CMP1_T) X(CMP2_T) X(CMP3_T) X(EOR_T) X(LDMIA_T) X(LDR1_T) X(LDR2_T)     \
    X(LDR3_T) X(LDR4_T) X(LDRB1_T) X(LDRB2_T) X(LDRH1_T) X(LDRH2_T) X(LDRSB_T) X(LDRSH_T)         \
    X(LSL1_T) X(LSL2_T) X(LSR1_T) X(LSR2_T) X(MOV1_T) X(MOV2_T) X(MOV3_T) X(MOV3_PC_T) X(MUL_T)   \
    X(MVN_T) X(NEG_T) X(ORR_T) X(POP1_T_0) X(POP2_T_0) X(PUSH_T) X(ROR_T) X(SBC_T) X(STMIA_T)     \
    X(STR1_T) X(STR2_T) X(STR3_T) X(STRB1_T) X(STRB2_T) X(STRH1_T) X(STRH2_T) X(SUB1_T) X(SUB2_T) \
    X(SUB3_T) X(SUB4_T) X(SWI_T) X(TST_T) X(BLX2_T_0)

// ---- Thumb-2 handlers (32-bit forms, CBZ/CBNZ and IT) --------------------------------
#define THUMB2_HANDLERS(X)                                                                        \
    X(ADCS_T2_0) X(ADDS_T2_0) X(RSBS_T2_0) X(SBCS_T2_0) X(SUBS_T2_0) X(ANDS_T2_0) X(BICS_T2_0)    \
    X(EORS_T2_0) X(ORRS_T2_0) X(ORNS_T2_0) X(ADDW_T2_0) X(SUBW_T2_0) X(MOVW_T2_0) X(MOVT_T2_0)    \
    X(ADCS_3REG_T2_0) X(ADDS_3REG_T2_0) X(RSBS_3REG_T2_0) X(SBCS_3REG_T2_0) X(SUBS_3REG_T2_0)     \
    X(ANDS_3REG_T2_0) X(BICS_3REG_T2_0) X(EORS_3REG_T2_0) X(ORRS_3REG_T2_0) X(ORNS_3REG_T2_0)     \
    X(ASRS_T2_0) X(LSRS_T2_0) X(LSLS_T2_0) X(RORS_T2_0) X(SADD16TO32_T2_0) X(SUNPK16TO32_T2_0)    \
    X(UADD16TO32_T2_0) X(UUNPK16TO32_T2_0) X(SADD8TO16_T2_0) X(SUNPK8TO16_T2_0)                   \
    X(UADD8TO16_T2_0) X(UUNPK8TO16_T2_0) X(UADD8TO32_T2_0) X(SADD8TO32_T2_0) X(MULACC_F0_T2_0)    \
    X(MULSUB_F0_T2_0) X(SMULBBACC_F0_T2_0) X(load_format1_0) X(load_format0_0) X(load_format2_0)  \
    X(load_format3_0) X(ldm_t2_0) X(stm_t2_0) X(branch_link_t2_0) X(MRS_T2) X(MSR_RS_T2)          \
    X(MSR_RC_T2) X(SDIV_T2_0) X(UDIV_T2_0) X(SMULL_T2_0) X(UMULL_T2_0) X(SMLAL_T2_0)              \
    X(UMLAL_T2_0) X(UMAAL_T2_0) X(SZE_ADD_T2_0) X(CZB_T2_0) X(ITEHDR_0) X(default_inst_t2)        \
    X(HINT_T2)

#define THUMB_DECLARE_HANDLER(name) void sem_func_##name();
THUMB_HANDLERS(THUMB_DECLARE_HANDLER)
THUMB2_HANDLERS(THUMB_DECLARE_HANDLER)
#undef THUMB_DECLARE_HANDLER

#endif
