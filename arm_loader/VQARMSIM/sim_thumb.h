// Thumb and Thumb-2 decoders, handlers, IT-block state and BE-8 instruction swapping.
#ifndef VQARMSIM_SIM_THUMB_H
#define VQARMSIM_SIM_THUMB_H

#include "sim_arm.h" // the handlers the Thumb table shares with the A32 side
#include "sim_lib.h"

#include <cstdint>

// The IT-block state and the BE-8 services are declared in sim_lib.h.

// Kinds of the fallback rows (the other rows' kinds follow their table positions).
constexpr inst_type_t inst_default_inst_t = 96;
// thumb2_mode_decode starts from this kind, so it is also the result when no row matches. The rows
// are numbered from here: row 1 gives 203 + 1 = 204.
constexpr inst_type_t inst_default_inst_t2 = 203;
// The 16-bit Thumb kinds, of the decoder's rows: inst_ and the handler's name without
// sem_func_ and a final _0. Rows 1 to 67 lie at 97 to 163.
constexpr inst_type_t inst_ADC_T = 97;
// Within this run a kind is its row number plus 96, so row 2 is 98. A kind inserted in the middle
// would shift the ones after it away from their rows.
constexpr inst_type_t inst_ADD1_T = 98;
constexpr inst_type_t inst_ADD2_T = 99;
constexpr inst_type_t inst_ADD3_T = 100;
constexpr inst_type_t inst_ADD4_T = 101;
constexpr inst_type_t inst_ADD5_T = 102;
constexpr inst_type_t inst_ADD6_T = 103;
constexpr inst_type_t inst_ADD7_T = 104;
constexpr inst_type_t inst_AND_T = 105;
constexpr inst_type_t inst_ASR1_T = 106;
constexpr inst_type_t inst_ASR2_T = 107;
constexpr inst_type_t inst_B1_T = 108;
constexpr inst_type_t inst_B2_T = 109;
constexpr inst_type_t inst_BIC_T = 110;
constexpr inst_type_t inst_BKPT_T = 111;
constexpr inst_type_t inst_BL1a_T = 112;
constexpr inst_type_t inst_BL1b_T = 113;
constexpr inst_type_t inst_BL1c_T = 114;
constexpr inst_type_t inst_BX_T = 115;
constexpr inst_type_t inst_BX2_T = 116;
constexpr inst_type_t inst_CMN_T = 117;
constexpr inst_type_t inst_CMP1_T = 118;
constexpr inst_type_t inst_CMP2_T = 119;
constexpr inst_type_t inst_CMP3_T = 120;
constexpr inst_type_t inst_EOR_T = 121;
constexpr inst_type_t inst_LDMIA_T = 122;
constexpr inst_type_t inst_LDR1_T = 123;
constexpr inst_type_t inst_LDR2_T = 124;
constexpr inst_type_t inst_LDR3_T = 125;
constexpr inst_type_t inst_LDR4_T = 126;
constexpr inst_type_t inst_LDRB1_T = 127;
constexpr inst_type_t inst_LDRB2_T = 128;
constexpr inst_type_t inst_LDRH1_T = 129;
constexpr inst_type_t inst_LDRH2_T = 130;
constexpr inst_type_t inst_LDRSB_T = 131;
constexpr inst_type_t inst_LDRSH_T = 132;
constexpr inst_type_t inst_LSL1_T = 133;
constexpr inst_type_t inst_LSL2_T = 134;
constexpr inst_type_t inst_LSR1_T = 135;
constexpr inst_type_t inst_LSR2_T = 136;
constexpr inst_type_t inst_MOV1_T = 137;
constexpr inst_type_t inst_MOV2_T = 138;
constexpr inst_type_t inst_MOV3_T = 139;
constexpr inst_type_t inst_MOV3_PC_T = 140;
constexpr inst_type_t inst_MUL_T = 141;
constexpr inst_type_t inst_MVN_T = 142;
constexpr inst_type_t inst_NEG_T = 143;
constexpr inst_type_t inst_ORR_T = 144;
constexpr inst_type_t inst_POP1_T = 145;
constexpr inst_type_t inst_POP2_T = 146;
constexpr inst_type_t inst_PUSH_T = 147;
constexpr inst_type_t inst_ROR_T = 148;
constexpr inst_type_t inst_SBC_T = 149;
constexpr inst_type_t inst_STMIA_T = 150;
constexpr inst_type_t inst_STR1_T = 151;
constexpr inst_type_t inst_STR2_T = 152;
constexpr inst_type_t inst_STR3_T = 153;
constexpr inst_type_t inst_STRB1_T = 154;
constexpr inst_type_t inst_STRB2_T = 155;
constexpr inst_type_t inst_STRH1_T = 156;
constexpr inst_type_t inst_STRH2_T = 157;
constexpr inst_type_t inst_SUB1_T = 158;
constexpr inst_type_t inst_SUB2_T = 159;
constexpr inst_type_t inst_SUB3_T = 160;
constexpr inst_type_t inst_SUB4_T = 161;
constexpr inst_type_t inst_SWI_T = 162;
constexpr inst_type_t inst_TST_T = 163;
// This kind lies outside the run 97 to 163, so a range test on the 16-bit rows does not cover it.
constexpr inst_type_t inst_BLX2_T = 187;
constexpr inst_type_t inst_SEXT16 = 197;
constexpr inst_type_t inst_SEXT8 = 198;
constexpr inst_type_t inst_UEXT16 = 199;
constexpr inst_type_t inst_UEXT8 = 200;
// Row 51 of the 32-bit decoder has kind 254 and row 52 has 206 + 52 = 258. kind_of steps over this
// value and the next one, so IT and CBZ/CBNZ cannot collide with a 32-bit row.
constexpr inst_type_t inst_ITEHDR = 255;
constexpr inst_type_t inst_CZB_T2 = 256;

// 16-bit Thumb handlers.
void sem_func_ADC_T();
void sem_func_ADD1_T();
void sem_func_ADD2_T();
void sem_func_ADD3_T();
void sem_func_ADD4_T();
void sem_func_ADD5_T();
void sem_func_ADD6_T();
void sem_func_ADD7_T();
void sem_func_AND_T();
void sem_func_ASR1_T();
void sem_func_ASR2_T();
void sem_func_B1_T();
void sem_func_B2_T();
void sem_func_BIC_T();
void sem_func_BKPT_T();
void sem_func_BL1a_T();
void sem_func_BL1b_T();
void sem_func_BL1c_T();
void sem_func_BX_T();
void sem_func_BX2_T_0();
void sem_func_CMN_T();
void sem_func_CMP1_T();
void sem_func_CMP2_T();
void sem_func_CMP3_T();
void sem_func_EOR_T();
void sem_func_LDMIA_T();
void sem_func_LDR1_T();
void sem_func_LDR2_T();
void sem_func_LDR3_T();
void sem_func_LDR4_T();
void sem_func_LDRB1_T();
void sem_func_LDRB2_T();
void sem_func_LDRH1_T();
void sem_func_LDRH2_T();
void sem_func_LDRSB_T();
void sem_func_LDRSH_T();
void sem_func_LSL1_T();
void sem_func_LSL2_T();
void sem_func_LSR1_T();
void sem_func_LSR2_T();
void sem_func_MOV1_T();
void sem_func_MOV2_T();
void sem_func_MOV3_T();
void sem_func_MOV3_PC_T();
void sem_func_MUL_T();
void sem_func_MVN_T();
void sem_func_NEG_T();
void sem_func_ORR_T();
void sem_func_POP1_T_0();
void sem_func_POP2_T_0();
void sem_func_PUSH_T();
void sem_func_ROR_T();
void sem_func_SBC_T();
void sem_func_STMIA_T();
void sem_func_STR1_T();
void sem_func_STR2_T();
void sem_func_STR3_T();
void sem_func_STRB1_T();
void sem_func_STRB2_T();
void sem_func_STRH1_T();
void sem_func_STRH2_T();
void sem_func_SUB1_T();
void sem_func_SUB2_T();
void sem_func_SUB3_T();
void sem_func_SUB4_T();
void sem_func_SWI_T();
void sem_func_TST_T();
void sem_func_BLX2_T_0();

// Thumb-2 handlers: the 32-bit forms, CBZ/CBNZ, IT, the hints and the fallback.
void sem_func_ADCS_T2_0();
// The order of the fields in an entry differs from row to row: ADDS and SUBS have Rd first, ADCS
// has Rn first. The decoder row, the handler and dp_fields_of must agree on it, so a change to one
// needs the same change in the others.
void sem_func_ADDS_T2_0();
void sem_func_RSBS_T2_0();
void sem_func_SBCS_T2_0();
void sem_func_SUBS_T2_0();
void sem_func_ANDS_T2_0();
void sem_func_BICS_T2_0();
void sem_func_EORS_T2_0();
void sem_func_ORRS_T2_0();
void sem_func_ORNS_T2_0();
void sem_func_ADDW_T2_0();
void sem_func_SUBW_T2_0();
void sem_func_MOVW_T2_0();
void sem_func_MOVT_T2_0();
// The register forms carry just three fields. Their shifted operand comes from the action in slot
// 0, which the handler runs before it reads global.shifter.
void sem_func_ADCS_3REG_T2_0();
void sem_func_ADDS_3REG_T2_0();
void sem_func_RSBS_3REG_T2_0();
void sem_func_SBCS_3REG_T2_0();
void sem_func_SUBS_3REG_T2_0();
void sem_func_ANDS_3REG_T2_0();
void sem_func_BICS_3REG_T2_0();
void sem_func_EORS_3REG_T2_0();
void sem_func_ORRS_3REG_T2_0();
void sem_func_ORNS_3REG_T2_0();
void sem_func_ASRS_T2_0();
void sem_func_LSRS_T2_0();
void sem_func_LSLS_T2_0();
void sem_func_RORS_T2_0();
void sem_func_SADD16TO32_T2_0();
void sem_func_SUNPK16TO32_T2_0();
void sem_func_UADD16TO32_T2_0();
void sem_func_UUNPK16TO32_T2_0();
void sem_func_SADD8TO16_T2_0();
void sem_func_SUNPK8TO16_T2_0();
void sem_func_UADD8TO16_T2_0();
void sem_func_UUNPK8TO16_T2_0();
void sem_func_UADD8TO32_T2_0();
void sem_func_SADD8TO32_T2_0();
void sem_func_MULACC_F0_T2_0();
void sem_func_MULSUB_F0_T2_0();
void sem_func_SMULBBACC_F0_T2_0();
// The load_format handlers 1 to 3 also store: a field taken from bit 4 of the first halfword
// selects the direction. Format 0, the PC-relative one, only loads.
void sem_func_load_format1_0();
void sem_func_load_format0_0();
void sem_func_load_format2_0();
void sem_func_load_format3_0();
void sem_func_ldm_t2_0();
void sem_func_stm_t2_0();
// One handler serves conditional B, plain B, BL and BLX, told apart by bits 14 and 12 of the
// second halfword.
void sem_func_branch_link_t2_0();
void sem_func_MRS_T2();
// The decoder picks this handler or the next by bit 4 of the first halfword: set writes the SPSR,
// clear writes the CPSR flags. MRS has one handler and receives the same bit as a field.
void sem_func_MSR_RS_T2();
void sem_func_MSR_RC_T2();
void sem_func_SDIV_T2_0();
void sem_func_UDIV_T2_0();
void sem_func_SMULL_T2_0();
void sem_func_UMULL_T2_0();
void sem_func_SMLAL_T2_0();
void sem_func_UMLAL_T2_0();
void sem_func_UMAAL_T2_0();
// Its row comes after those of the separate extend handlers and matches their encodings too, so
// with the media feature on, this handler replaces them in the entry.
void sem_func_SZE_ADD_T2_0();
void sem_func_CZB_T2_0();
void sem_func_ITEHDR_0();
// The decoder presets this handler before trying the rows. It therefore stays both when no row
// matches and when a matching row's feature gate is off, because apply installs a handler only
// with the gate on.
void sem_func_default_inst_t2();
void sem_func_HINT_T2();

// ---- direct forms (sim_fast_thumb.h) ----

// Builders of the 16- and 32-bit forms (thumb_fast picks by the entry's size): each sets
// op.form to a form's number.
bool thumb16_fast(const tid_t *e, fast_op &op);
// A false result means the entry keeps its handler. Some operand fields of op may have been
// written by then, so op counts only after a true result.
bool thumb32_fast(const tid_t *e, fast_op &op);
// Accepts only entries whose handler is sem_func_ITEHDR_0, and succeeds for each of those, even
// with a mask of 0.
bool thumb_it_fast(const tid_t *e, fast_op &op);

#endif
