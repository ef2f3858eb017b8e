// The A32 decoding table: 125 ordered mask/match rows. Every row is tested and a later
// matching row overrides what an earlier one stored, so the order below is significant.
#include "sim_arm.h"

#include <cstring>

namespace {

// ---- operand words: the instruction bits each operand decoder reads, repacked ----

inline uint32_t bits(uint32_t ir, int hi, int lo) { return (ir >> lo) & ((2u << (hi - lo)) - 1); }

// Operand word of the data-processing rows: the immediate flag goes to bit 16, Rn to bits 15:12,
// and the low twelve bits stay where they are. ADD r0, r1, #4 is 0xE2810004 and packs to 0x11004.
// The layout is a contract with decode_mode1, so neither side can move a field alone.
uint32_t pk_W1(uint32_t ir) { return bits(ir, 25, 25) << 16 | bits(ir, 19, 16) << 12 | bits(ir, 11, 0); }
// MOV and MVN have no first operand register, so bits 15:12 of the operand word stay zero here.
uint32_t pk_W1m(uint32_t ir) { return bits(ir, 25, 25) << 16 | bits(ir, 11, 0); }
// Operand word for word and byte transfers: bits 25, 24 and 23 of the instruction go to bits 20,
// 19 and 18, bit 21 goes to bit 16, and Rn and the offset field fill the low sixteen. Bit 17 is
// left clear for a word transfer. LDR r0, [r1, #4] is 0xE5910004 and packs to 0xC1004.
uint32_t pk_W2(uint32_t ir) {
    return bits(ir, 25, 25) << 20 | bits(ir, 24, 24) << 19 | bits(ir, 23, 23) << 18 | bits(ir, 21, 21) << 16 |
           bits(ir, 19, 16) << 12 | bits(ir, 11, 0);
}
// Setting bit 17 marks a byte transfer, so the LDRB twin of the 0xC1004 example packs to 0xE1004.
uint32_t pk_W2b(uint32_t ir) { return pk_W2(ir) | 1u << 17; }
// The preload row fixes bit 24 as set and bit 21 as clear, so this packer writes the first as a
// constant and leaves the write-back position zero instead of reading them from the word.
uint32_t pk_W2p(uint32_t ir) {
    return bits(ir, 25, 25) << 20 | 1u << 19 | bits(ir, 23, 23) << 18 | bits(ir, 19, 16) << 12 |
           bits(ir, 11, 0);
}
// Operand word for halfword, signed and doubleword transfers. Bits 24:21 travel together to the
// top, followed by Rn and the two nibbles at 11:8 and 3:0, which hold either a split 8-bit offset
// or, in the low one, a register. LDRH r0, [r1, #2] is 0xE1D100B2 and packs to 0xE102.
uint32_t pk_W3(uint32_t ir) {
    return bits(ir, 24, 21) << 12 | bits(ir, 19, 16) << 8 | bits(ir, 11, 8) << 4 | bits(ir, 3, 0);
}
// Operand word for block transfers: bits 24, 23 and 21 go to the top three positions, and Rn with
// the register list stays in the low twenty. Bits 22 and 20 are dropped, as the row has already
// settled them. LDMIA r0!, {r1, r2} is 0xE8B00006 and packs to 0x300006.
uint32_t pk_W4(uint32_t ir) {
    return bits(ir, 24, 24) << 22 | bits(ir, 23, 23) << 21 | bits(ir, 21, 21) << 20 | bits(ir, 19, 0);
}
// STM_2 uses this form, which clears the write-back flag in bit 20 whatever bit 21 of the
// instruction says.
uint32_t pk_W4s(uint32_t ir) { return pk_W4(ir) & ~(1u << 20); }
// Packs the coprocessor fields into 23 contiguous bits, with the coprocessor number from bits 11:8
// at the top. Instruction bit 4 is left out, because the CDP row requires it to be zero.
uint32_t pk_Wc(uint32_t ir) {
    return bits(ir, 11, 8) << 19 | bits(ir, 23, 20) << 15 | bits(ir, 7, 5) << 12 | bits(ir, 19, 12) << 4 |
           bits(ir, 3, 0);
}
// The decoders for register usage, state and block-transfer timing get nothing from the
// instruction but bit 24, the pre-index flag.
uint32_t pk_P(uint32_t ir) { return bits(ir, 24, 24); }
// The timing word holds Rs, whose value can decide how early a multiply ends, above a 3-bit flag.
// As the rows use it, flag bit 0 is the S form, bit 1 a long multiply and bit 2 an accumulate.
// MLAS with Rs = r3 gives 3 * 8 + 5 = 29. Signed and unsigned long multiplies share the same
// flags.
template <uint32_t f> uint32_t pk_Wm(uint32_t ir) { return bits(ir, 11, 8) << 3 | f; }
// Four register fields sit above a 3-bit selector k. In the rows, bit 1 of k means the bottom half
// of the first operand and bit 2 the bottom half of the second: BB is 6, BT is 2, TB is 4 and TT
// is 0.
template <uint32_t k> uint32_t pk_Wsa(uint32_t ir) {
    return bits(ir, 19, 16) << 15 | bits(ir, 15, 12) << 11 | bits(ir, 11, 8) << 7 | bits(ir, 3, 0) << 3 | k;
}
// SMULxy has no accumulator, so bits 15:12 are not packed and the 19:16 field moves down to take
// their place. The selector k has the same meaning as in pk_Wsa.
template <uint32_t k> uint32_t pk_Wsu(uint32_t ir) {
    return bits(ir, 19, 16) << 11 | bits(ir, 11, 8) << 7 | bits(ir, 3, 0) << 3 | k;
}
// The selector here is two bits wide and has the opposite sense: bit 0 means the top half of the
// first operand and bit 1 the top half of the second, so BB is 0 and TT is 3. Values of k for
// pk_Wsa must not be reused, since they would run into the Rm field at bit 2.
template <uint32_t k> uint32_t pk_Wsl(uint32_t ir) {
    return bits(ir, 19, 16) << 14 | bits(ir, 15, 12) << 10 | bits(ir, 11, 8) << 6 | bits(ir, 3, 0) << 2 | k;
}
#define pk_Wm0 pk_Wm<0>
#define pk_Wm1 pk_Wm<1>
#define pk_Wm2 pk_Wm<2>
#define pk_Wm3 pk_Wm<3>
#define pk_Wm4 pk_Wm<4>
#define pk_Wm5 pk_Wm<5>
#define pk_Wm6 pk_Wm<6>
#define pk_Wm7 pk_Wm<7>
#define pk_Wsa0 pk_Wsa<0>
#define pk_Wsa2 pk_Wsa<2>
#define pk_Wsa4 pk_Wsa<4>
#define pk_Wsa6 pk_Wsa<6>
#define pk_Wsu0 pk_Wsu<0>
#define pk_Wsu2 pk_Wsu<2>
#define pk_Wsu4 pk_Wsu<4>
#define pk_Wsu6 pk_Wsu<6>
#define pk_Wsl0 pk_Wsl<0>
#define pk_Wsl1 pk_Wsl<1>
#define pk_Wsl2 pk_Wsl<2>
#define pk_Wsl3 pk_Wsl<3>

// ---- fields: what a row stores in _utmp0.. (in order) and _itmp0 ----

enum FieldKind : uint8_t { F_NONE, F_RANGE, F_B24_21, F_D11_8, F_PAIR, F_PAIR1, F_OFFSET };
// hi and lo matter for F_RANGE alone. F_NONE is zero, so the entries a row leaves out of its list
// are F_NONE by aggregate initialisation, and store_fields stops at the first of them.
struct Field {
    FieldKind kind;
    uint8_t hi, lo;
};
// Both bounds are inclusive, with hi not below lo: RF(19, 16) is the four-bit Rn field and RF(20,
// 20) a single bit.
constexpr Field RF(int hi, int lo) { return Field{F_RANGE, uint8_t(hi), uint8_t(lo)}; }
// This joins the pre-index and write-back flags in one value from 0 to 3. LDR r0, [r1], #4 stores
// 0, LDR r0, [r1, #4] stores 2 and LDR r0, [r1, #4]! stores 3.
constexpr Field B24_21{F_B24_21, 0, 0}; // bit 24 x 2 + bit 21
// An A32 immediate is rotated right by twice its 4-bit rotate field, so the MSR immediate row
// stores the finished amount: a field of 4 is a rotation by 8.
constexpr Field D11_8{F_D11_8, 0, 0};   // bits 11:8 doubled
// Doubleword transfers work on an even and odd register pair. Clearing bit 12 forces the even one,
// so a field of 4 or 5 gives r4 here and r5 through PAIR1.
constexpr Field PAIR{F_PAIR, 0, 0};     // bits 15:12, bit 12 cleared
constexpr Field PAIR1{F_PAIR1, 0, 0};   // that register + 1
// Branch offsets count words, hence the factor of four. The value goes to _itmp0 and takes up none
// of the _utmp slots, so its place in a row's list does not shift the other operands.
constexpr Field OFFSET{F_OFFSET, 0, 0}; // _itmp0: bits 23:0 x 4, sign-extended

// ---- register-usage and cycle presets ----

enum Preset : uint8_t {
    // A row with this preset adds no registers to the usage masks and leaves cycle_count alone.
    // Any timing it has comes from its operand decoders or its handler.
    P_NONE,
    P_DP,
    P_ORR,
    P_RNU,
    P_BX,
    P_LDR,
    P_LDRH,
    P_STR,
    P_STRH,
    P_MUL,
    P_MLA,
    P_LMUL,
    P_MUL_S,
    P_MLA_S,
    P_LMUL_S,
    // Unlike the other presets, this one depends on the DSP feature and not on the ARMv5 test.
    P_Q
};

// A decoder fills the action record and returns the function to run with it. A null return refuses
// the word, and the whole row then counts as not matching.
typedef act_func_t (*decode_fn)(uint32_t, action_struct *);
typedef uint32_t (*pack_fn)(uint32_t);

// Packer and decoder belong together, since the packer alone defines the bit layout the decoder
// receives. A null decode marks the end of a row's list.
struct OpDecoder {
    decode_fn decode;
    pack_fn pack;
};

// If the first variant has no gate it is taken and the second is not looked at. In the second
// position FEATURE_NONE means that there is no such variant.
struct Variant {
    feature_t gate; // FEATURE_NONE: the row has no gate
    sem_func_t handler;
};

// One table line: how to recognise a word, which handler runs it and what to store for that
// handler. The index of an entry in ops is also the action slot it fills, so a handler that calls
// _act_func0 relies on its decoder being listed first.
struct Row {
    inst_type_t kind;
    // A word matches when (word & mask) == match, so match may have no bit set outside mask, or
    // the row could never be chosen.
    uint32_t mask, match;
    Variant variants[2];
    Preset preset;
    OpDecoder ops[4];
    Field fields[7];
};

// clang-format off
const Row rows[] = {
    /*   1 */ {inst_NOP, 0x0FF00000, 0x01A00000, {{FEATURE_NONE, sem_func_NOP}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {}},
    /*   2 */ {inst_ADC, 0x0DF00000, 0x00A00000, {{FEATURE_NONE, sem_func_ADC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*   3 */ {inst_ADCS, 0x0DF00000, 0x00B00000, {{FEATURE_NONE, sem_func_ADCS}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(15, 12), RF(11, 0)}},
    /*   4 */ {inst_ADC_PC, 0x0DE0F000, 0x00A0F000, {{FEATURE_NONE, sem_func_ADC_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(20, 20), RF(11, 0)}},
    /*   5 */ {inst_ADD, 0x0DF00000, 0x00800000, {{FEATURE_NONE, sem_func_ADD}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*   6 */ {inst_ADDS, 0x0DF00000, 0x00900000, {{FEATURE_NONE, sem_func_ADDS}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(15, 12), RF(11, 0)}},
    /*   7 */ {inst_ADD_PC, 0x0DE0F000, 0x0080F000, {{FEATURE_NONE, sem_func_ADD_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(20, 20), RF(11, 0)}},
    /*   8 */ {inst_AND, 0x0DF00000, 0x00000000, {{FEATURE_NONE, sem_func_AND}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*   9 */ {inst_ANDS, 0x0DF00000, 0x00100000, {{FEATURE_NONE, sem_func_ANDS}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*  10 */ {inst_AND_PC, 0x0DE0F000, 0x0000F000, {{FEATURE_NONE, sem_func_AND_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(20, 20), RF(11, 0)}},
    /*  11 */ {inst_B, 0x0E000000, 0x0A000000, {{FEATURE_NONE, sem_func_B}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(24, 24), RF(23, 0), OFFSET}},
    /*  12 */ {inst_BIC, 0x0DF00000, 0x01C00000, {{FEATURE_NONE, sem_func_BIC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16)}},
    /*  13 */ {inst_BICS, 0x0DF00000, 0x01D00000, {{FEATURE_NONE, sem_func_BICS}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*  14 */ {inst_BIC_PC, 0x0DE0F000, 0x01C0F000, {{FEATURE_NONE, sem_func_BIC_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(20, 20), RF(11, 0)}},
    /*  15 */ {inst_BX, 0x0FFFFFF0, 0x012FFF10, {{FEATURE_NONE, sem_func_BX}, {FEATURE_NONE, nullptr}}, P_BX, {}, {RF(3, 0)}},
    /*  16 */ {inst_CDP, 0x0F000010, 0x0E000000, {{FEATURE_NONE, sem_func_CDP}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_coproc, pk_Wc}}, {}},
    /*  17 */ {inst_CMN, 0x0DF00000, 0x01700000, {{FEATURE_NONE, sem_func_CMN}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  18 */ {inst_CMP, 0x0DF00000, 0x01500000, {{FEATURE_NONE, sem_func_CMP}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  19 */ {inst_EOR, 0x0DF00000, 0x00200000, {{FEATURE_NONE, sem_func_EOR}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*  20 */ {inst_EORS, 0x0DF00000, 0x00300000, {{FEATURE_NONE, sem_func_EORS}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*  21 */ {inst_EOR_PC, 0x0DE0F000, 0x0020F000, {{FEATURE_NONE, sem_func_EOR_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(20, 20), RF(11, 0)}},
    /*  22 */ {inst_LDC, 0x0E100000, 0x0C100000, {{FEATURE_NONE, sem_func_LDC}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {}},
    /*  23 */ {inst_LDM_1, 0x0E500000, 0x08100000, {{FEATURE_NONE, sem_func_LDM_1}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode4, pk_W4}, {decode_ruinfo, pk_P}, {decode_setstate, pk_P}, {decode_ldmtiming, pk_P}}, {RF(15, 0), RF(19, 16)}},
    /*  24 */ {inst_LDM_2, 0x0E508000, 0x08500000, {{FEATURE_NONE, sem_func_LDM_2}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode4, pk_W4}, {decode_ruinfo, pk_P}, {decode_ldmtiming, pk_P}}, {RF(14, 0), RF(19, 16)}},
    /*  25 */ {inst_LDM_3, 0x0E508000, 0x08508000, {{FEATURE_NONE, sem_func_LDM_3}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode4, pk_W4}, {decode_ruinfo, pk_P}, {decode_ldmtiming, pk_P}, {decode_setstate, pk_P}}, {RF(14, 0), RF(19, 16)}},
    /*  26 */ {inst_LDR, 0x0C500000, 0x04100000, {{archv5_and_lower_FEATURE, sem_func_LDR_0}, {archv6_and_higher_FEATURE, sem_func_LDR_1}}, P_LDR, {{decode_mode2, pk_W2}, {decode_setstate, pk_P}}, {B24_21, RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*  27 */ {inst_LDRB, 0x0C500000, 0x04500000, {{FEATURE_NONE, sem_func_LDRB}, {FEATURE_NONE, nullptr}}, P_LDR, {{decode_mode2, pk_W2b}}, {B24_21, RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*  28 */ {inst_LDRH, 0x0E1000F0, 0x001000B0, {{FEATURE_NONE, sem_func_LDRH}, {FEATURE_NONE, nullptr}}, P_LDRH, {{decode_mode3, pk_W3}}, {RF(15, 12), RF(19, 16), RF(11, 8), RF(3, 0)}},
    /*  29 */ {inst_LDRSB, 0x0E1000F0, 0x001000D0, {{FEATURE_NONE, sem_func_LDRSB}, {FEATURE_NONE, nullptr}}, P_LDRH, {{decode_mode3, pk_W3}}, {RF(15, 12), RF(19, 16), RF(11, 8), RF(3, 0)}},
    /*  30 */ {inst_LDRSH, 0x0E1000F0, 0x001000F0, {{FEATURE_NONE, sem_func_LDRSH}, {FEATURE_NONE, nullptr}}, P_LDRH, {{decode_mode3, pk_W3}}, {RF(15, 12), RF(19, 16), RF(11, 8), RF(3, 0)}},
    /*  31 */ {inst_MCR, 0x0F100010, 0x0E000010, {{FEATURE_NONE, sem_func_MCR}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {}},
    /*  32 */ {inst_MLA, 0x0FF000F0, 0x00200090, {{FEATURE_NONE, sem_func_MLA}, {FEATURE_NONE, nullptr}}, P_MLA, {{decode_multtiming, pk_Wm4}}, {RF(3, 0), RF(11, 8), RF(15, 12), RF(19, 16)}},
    /*  33 */ {inst_MLA_S, 0x0FF000F0, 0x00300090, {{FEATURE_NONE, sem_func_MLA_S}, {FEATURE_NONE, nullptr}}, P_MLA_S, {{decode_multtiming, pk_Wm5}}, {RF(3, 0), RF(11, 8), RF(15, 12), RF(19, 16)}},
    /*  34 */ {inst_MOV, 0x0DFF0000, 0x01A00000, {{FEATURE_NONE, sem_func_MOV}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_mode1, pk_W1m}}, {RF(15, 12), RF(11, 0)}},
    /*  35 */ {inst_MOV_S, 0x0DFF0000, 0x01B00000, {{FEATURE_NONE, sem_func_MOV_S}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_mode1, pk_W1m}}, {RF(15, 12), RF(11, 0)}},
    /*  36 */ {inst_MOV_PC, 0x0DFFF000, 0x01A0F000, {{FEATURE_NONE, sem_func_MOV_PC}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_mode1, pk_W1m}}, {RF(11, 0)}},
    /*  37 */ {inst_MOV_S_PC, 0x0DFFF000, 0x01B0F000, {{FEATURE_NONE, sem_func_MOV_S_PC}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_mode1, pk_W1m}}, {RF(11, 0)}},
    /*  38 */ {inst_MRC, 0x0F100010, 0x0E100010, {{FEATURE_NONE, sem_func_MRC}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {}},
    /*  39 */ {inst_MRS, 0x0FBF0FFF, 0x010F0000, {{FEATURE_NONE, sem_func_MRS}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(22, 22), RF(15, 12)}},
    /*  40 */ {inst_MSR_IC, 0x0FBFFFF0, 0x0128F000, {{FEATURE_NONE, sem_func_MSR_IC}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(3, 0), RF(22, 22)}},
    /*  41 */ {inst_MSR_IS, 0x0FBFF000, 0x0328F000, {{FEATURE_NONE, sem_func_MSR_IS}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(7, 0), D11_8, RF(22, 22)}},
    /*  42 */ {inst_MSR_RC, 0x0FBFFFF0, 0x0129F000, {{FEATURE_NONE, sem_func_MSR_RC}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(3, 0), RF(22, 22)}},
    /*  43 */ {inst_MSR_RS, 0x0FF0FFF0, 0x0160F000, {{FEATURE_NONE, sem_func_MSR_RS}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(3, 0), RF(19, 16)}},
    /*  44 */ {inst_MUL, 0x0FF0F0F0, 0x00000090, {{FEATURE_NONE, sem_func_MUL}, {FEATURE_NONE, nullptr}}, P_MUL, {{decode_multtiming, pk_Wm0}}, {RF(19, 16), RF(3, 0), RF(11, 8)}},
    /*  45 */ {inst_MUL_S, 0x0FF0F0F0, 0x00100090, {{FEATURE_NONE, sem_func_MUL_S}, {FEATURE_NONE, nullptr}}, P_MUL_S, {{decode_multtiming, pk_Wm1}}, {RF(19, 16), RF(3, 0), RF(11, 8)}},
    /*  46 */ {inst_MVN, 0x0DFF0000, 0x01E00000, {{FEATURE_NONE, sem_func_MVN}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_mode1, pk_W1m}}, {RF(15, 12), RF(11, 0)}},
    /*  47 */ {inst_MVN_S, 0x0DFF0000, 0x01F00000, {{FEATURE_NONE, sem_func_MVN_S}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_mode1, pk_W1m}}, {RF(15, 12), RF(11, 0)}},
    /*  48 */ {inst_MVN_PC, 0x0DFFF000, 0x01E0F000, {{FEATURE_NONE, sem_func_MVN_PC}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_mode1, pk_W1m}}, {RF(11, 0)}},
    /*  49 */ {inst_MVN_S_PC, 0x0DFFF000, 0x01F0F000, {{FEATURE_NONE, sem_func_MVN_S_PC}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_mode1, pk_W1m}}, {RF(11, 0)}},
    /*  50 */ {inst_ORR, 0x0DF00000, 0x01800000, {{FEATURE_NONE, sem_func_ORR}, {FEATURE_NONE, nullptr}}, P_ORR, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*  51 */ {inst_ORR_S, 0x0DF00000, 0x01900000, {{FEATURE_NONE, sem_func_ORR_S}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*  52 */ {inst_ORR_PC, 0x0DF0F000, 0x0180F000, {{FEATURE_NONE, sem_func_ORR_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  53 */ {inst_ORR_S_PC, 0x0DF0F000, 0x0190F000, {{FEATURE_NONE, sem_func_ORR_S_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  54 */ {inst_RSB, 0x0DF00000, 0x00600000, {{FEATURE_NONE, sem_func_RSB}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*  55 */ {inst_RSB_S, 0x0DF00000, 0x00700000, {{FEATURE_NONE, sem_func_RSB_S}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(15, 12), RF(11, 0)}},
    /*  56 */ {inst_RSB_PC, 0x0DF0F000, 0x0060F000, {{FEATURE_NONE, sem_func_RSB_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  57 */ {inst_RSB_S_PC, 0x0DF0F000, 0x0070F000, {{FEATURE_NONE, sem_func_RSB_S_PC}, {FEATURE_NONE, nullptr}}, P_RNU, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  58 */ {inst_RSC, 0x0DF00000, 0x00E00000, {{FEATURE_NONE, sem_func_RSC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*  59 */ {inst_RSC_S, 0x0DF00000, 0x00F00000, {{FEATURE_NONE, sem_func_RSC_S}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(15, 12), RF(11, 0)}},
    /*  60 */ {inst_RSC_PC, 0x0DF0F000, 0x00E0F000, {{FEATURE_NONE, sem_func_RSC_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  61 */ {inst_RSC_S_PC, 0x0DF0F000, 0x00F0F000, {{FEATURE_NONE, sem_func_RSC_S_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  62 */ {inst_SBC, 0x0DF00000, 0x00C00000, {{FEATURE_NONE, sem_func_SBC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*  63 */ {inst_SBC_S, 0x0DF00000, 0x00D00000, {{FEATURE_NONE, sem_func_SBC_S}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(15, 12), RF(11, 0)}},
    /*  64 */ {inst_SBC_PC, 0x0DF0F000, 0x00C0F000, {{FEATURE_NONE, sem_func_SBC_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  65 */ {inst_SBC_S_PC, 0x0DF0F000, 0x00D0F000, {{FEATURE_NONE, sem_func_SBC_S_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  66 */ {inst_SMLAL, 0x0FF000F0, 0x00E00090, {{FEATURE_NONE, sem_func_SMLAL}, {FEATURE_NONE, nullptr}}, P_LMUL, {{decode_multtiming, pk_Wm6}}, {RF(3, 0), RF(11, 8), RF(19, 16), RF(15, 12)}},
    /*  67 */ {inst_SMLAL_S, 0x0FF000F0, 0x00F00090, {{FEATURE_NONE, sem_func_SMLAL_S}, {FEATURE_NONE, nullptr}}, P_LMUL_S, {{decode_multtiming, pk_Wm7}}, {RF(3, 0), RF(11, 8), RF(19, 16), RF(15, 12)}},
    /*  68 */ {inst_SMULL, 0x0FF000F0, 0x00C00090, {{FEATURE_NONE, sem_func_SMULL}, {FEATURE_NONE, nullptr}}, P_LMUL, {{decode_multtiming, pk_Wm2}}, {RF(3, 0), RF(11, 8), RF(15, 12), RF(19, 16)}},
    /*  69 */ {inst_SMULL_S, 0x0FF000F0, 0x00D00090, {{FEATURE_NONE, sem_func_SMULL_S}, {FEATURE_NONE, nullptr}}, P_LMUL_S, {{decode_multtiming, pk_Wm3}}, {RF(3, 0), RF(11, 8), RF(15, 12), RF(19, 16)}},
    /*  70 */ {inst_STC, 0x0E100000, 0x0C000000, {{FEATURE_NONE, sem_func_STC}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {}},
    /*  71 */ {inst_STM_1, 0x0E500000, 0x08000000, {{FEATURE_NONE, sem_func_STM_1}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode4, pk_W4}, {decode_ruinfo, pk_P}, {decode_stmtiming, pk_P}}, {RF(19, 16), RF(15, 0)}},
    /*  72 */ {inst_STM_2, 0x0E500000, 0x08400000, {{FEATURE_NONE, sem_func_STM_2}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode4, pk_W4s}, {decode_ruinfo, pk_P}, {decode_stmtiming, pk_P}}, {RF(19, 16), RF(15, 0)}},
    /*  73 */ {inst_STR, 0x0C500000, 0x04000000, {{archv5_and_lower_FEATURE, sem_func_STR_0}, {archv6_and_higher_FEATURE, sem_func_STR_1}}, P_STR, {{decode_mode2, pk_W2}}, {RF(15, 12), B24_21, RF(19, 16), RF(11, 0)}},
    /*  74 */ {inst_STRB, 0x0C500000, 0x04400000, {{FEATURE_NONE, sem_func_STRB}, {FEATURE_NONE, nullptr}}, P_STR, {{decode_mode2, pk_W2b}}, {RF(15, 12), B24_21, RF(19, 16), RF(11, 0)}},
    /*  75 */ {inst_STRH, 0x0E1000F0, 0x000000B0, {{FEATURE_NONE, sem_func_STRH}, {FEATURE_NONE, nullptr}}, P_STRH, {{decode_mode3, pk_W3}}, {RF(15, 12), RF(19, 16), RF(11, 8), RF(3, 0)}},
    /*  76 */ {inst_SUB, 0x0DF00000, 0x00400000, {{FEATURE_NONE, sem_func_SUB}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(15, 12), RF(19, 16), RF(11, 0)}},
    /*  77 */ {inst_SUBS, 0x0DF00000, 0x00500000, {{FEATURE_NONE, sem_func_SUBS}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(15, 12), RF(11, 0)}},
    /*  78 */ {inst_SUB_PC, 0x0DF0F000, 0x0040F000, {{FEATURE_NONE, sem_func_SUB_PC}, {FEATURE_NONE, nullptr}}, P_RNU, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  79 */ {inst_SUBS_PC, 0x0DF0F000, 0x0050F000, {{FEATURE_NONE, sem_func_SUBS_PC}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  80 */ {inst_CLZ, 0x0FFF0FF0, 0x016F0F10, {{archv5_and_higher_FEATURE, sem_func_CLZ_0}, {FEATURE_NONE, nullptr}}, P_BX, {}, {RF(15, 12), RF(3, 0)}},
    /*  81 */ {inst_SWI, 0x0F000000, 0x0F000000, {{FEATURE_NONE, sem_func_SWI}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(23, 0)}},
    /*  82 */ {inst_SWP, 0x0FF00FF0, 0x01000090, {{FEATURE_NONE, sem_func_SWP}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(19, 16), RF(3, 0), RF(15, 12)}},
    /*  83 */ {inst_SWPB, 0x0FF00FF0, 0x01400090, {{FEATURE_NONE, sem_func_SWPB}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(19, 16), RF(3, 0), RF(15, 12)}},
    /*  84 */ {inst_TEQ, 0x0DF00000, 0x01300000, {{FEATURE_NONE, sem_func_TEQ}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  85 */ {inst_TST, 0x0DF0F000, 0x01100000, {{FEATURE_NONE, sem_func_TST}, {FEATURE_NONE, nullptr}}, P_DP, {{decode_mode1, pk_W1}}, {RF(19, 16), RF(11, 0)}},
    /*  86 */ {inst_UMLAL, 0x0FF000F0, 0x00A00090, {{FEATURE_NONE, sem_func_UMLAL}, {FEATURE_NONE, nullptr}}, P_LMUL, {{decode_multtiming, pk_Wm6}}, {RF(11, 8), RF(3, 0), RF(19, 16), RF(15, 12)}},
    /*  87 */ {inst_UMLAL_S, 0x0FF000F0, 0x00B00090, {{FEATURE_NONE, sem_func_UMLAL_S}, {FEATURE_NONE, nullptr}}, P_LMUL_S, {{decode_multtiming, pk_Wm7}}, {RF(11, 8), RF(3, 0), RF(19, 16), RF(15, 12)}},
    /*  88 */ {inst_UMULL, 0x0FF000F0, 0x00800090, {{FEATURE_NONE, sem_func_UMULL}, {FEATURE_NONE, nullptr}}, P_LMUL, {{decode_multtiming, pk_Wm2}}, {RF(11, 8), RF(3, 0), RF(15, 12), RF(19, 16)}},
    /*  89 */ {inst_UMULL_S, 0x0FF000F0, 0x00900090, {{FEATURE_NONE, sem_func_UMULL_S}, {FEATURE_NONE, nullptr}}, P_LMUL_S, {{decode_multtiming, pk_Wm3}}, {RF(11, 8), RF(3, 0), RF(15, 12), RF(19, 16)}},
    /*  90 */ {inst_LDRD, 0x0E1010F0, 0x000000D0, {{DSP_FEATURE, sem_func_LDRD_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_mode3, pk_W3}}, {PAIR, PAIR1}},
    /*  91 */ {inst_MCRR, 0x0FF00000, 0x0C400000, {{DSP_FEATURE, sem_func_MCRR_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {}},
    /*  92 */ {inst_MRRC, 0x0FF00000, 0x0C500000, {{DSP_FEATURE, sem_func_MRRC_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {}},
    /*  93 */ {inst_PLD, 0xFD70F000, 0xF550F000, {{DSP_FEATURE, sem_func_PLD_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_mode2, pk_W2p}}, {}},
    /*  94 */ {inst_QADD, 0x0FF00FF0, 0x01000050, {{DSP_FEATURE, sem_func_QADD_0}, {FEATURE_NONE, nullptr}}, P_Q, {}, {RF(3, 0), RF(19, 16), RF(15, 12)}},
    /*  95 */ {inst_QDADD, 0x0FF00FF0, 0x01400050, {{DSP_FEATURE, sem_func_QDADD_0}, {FEATURE_NONE, nullptr}}, P_Q, {}, {RF(3, 0), RF(19, 16), RF(15, 12)}},
    /*  96 */ {inst_QDSUB, 0x0FF00FF0, 0x01600050, {{DSP_FEATURE, sem_func_QDSUB_0}, {FEATURE_NONE, nullptr}}, P_Q, {}, {RF(3, 0), RF(19, 16), RF(15, 12)}},
    /*  97 */ {inst_QSUB, 0x0FF00FF0, 0x01200050, {{DSP_FEATURE, sem_func_QSUB_0}, {FEATURE_NONE, nullptr}}, P_Q, {}, {RF(3, 0), RF(19, 16), RF(15, 12)}},
    /*  98 */ {inst_SMLABB, 0x0FF000F0, 0x01000080, {{DSP_FEATURE, sem_func_SMLABB_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_smlasub, pk_Wsa6}}, {}},
    /*  99 */ {inst_SMLABT, 0x0FF000F0, 0x010000C0, {{DSP_FEATURE, sem_func_SMLABT_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_smlasub, pk_Wsa2}}, {}},
    /* 100 */ {inst_SMLATB, 0x0FF000F0, 0x010000A0, {{DSP_FEATURE, sem_func_SMLATB_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_smlasub, pk_Wsa4}}, {}},
    /* 101 */ {inst_SMLATT, 0x0FF000F0, 0x010000E0, {{DSP_FEATURE, sem_func_SMLATT_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_smlasub, pk_Wsa0}}, {}},
    /* 102 */ {inst_SMLALBB, 0x0FF000F0, 0x01400080, {{DSP_FEATURE, sem_func_SMLALBB_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_smlalsub, pk_Wsl0}}, {}},
    /* 103 */ {inst_SMLALBT, 0x0FF000F0, 0x014000C0, {{DSP_FEATURE, sem_func_SMLALBT_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_smlalsub, pk_Wsl2}}, {}},
    /* 104 */ {inst_SMLALTB, 0x0FF000F0, 0x014000A0, {{DSP_FEATURE, sem_func_SMLALTB_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_smlalsub, pk_Wsl1}}, {}},
    /* 105 */ {inst_SMLALTT, 0x0FF000F0, 0x014000E0, {{DSP_FEATURE, sem_func_SMLALTT_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_smlalsub, pk_Wsl3}}, {}},
    /* 106 */ {inst_SMLAWB, 0x0FF000F0, 0x01200080, {{DSP_FEATURE, sem_func_SMLAWB_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(3, 0), RF(11, 8), RF(15, 12), RF(19, 16)}},
    /* 107 */ {inst_SMLAWT, 0x0FF000F0, 0x012000C0, {{DSP_FEATURE, sem_func_SMLAWT_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(3, 0), RF(11, 8), RF(15, 12), RF(19, 16)}},
    /* 108 */ {inst_SMULBB, 0x0FF0F0F0, 0x01600080, {{DSP_FEATURE, sem_func_SMULBB_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_smulsub, pk_Wsu6}}, {}},
    /* 109 */ {inst_SMULBT, 0x0FF0F0F0, 0x016000C0, {{DSP_FEATURE, sem_func_SMULBT_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_smulsub, pk_Wsu2}}, {}},
    /* 110 */ {inst_SMULTB, 0x0FF0F0F0, 0x016000A0, {{DSP_FEATURE, sem_func_SMULTB_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_smulsub, pk_Wsu4}}, {}},
    /* 111 */ {inst_SMULTT, 0x0FF0F0F0, 0x016000E0, {{DSP_FEATURE, sem_func_SMULTT_0}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_smulsub, pk_Wsu0}}, {}},
    /* 112 */ {inst_SMULWB, 0x0FF0F0F0, 0x012000A0, {{DSP_FEATURE, sem_func_SMULWB_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(3, 0), RF(11, 8), RF(19, 16)}},
    /* 113 */ {inst_SMULWT, 0x0FF0F0F0, 0x012000E0, {{DSP_FEATURE, sem_func_SMULWT_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(3, 0), RF(11, 8), RF(19, 16)}},
    /* 114 */ {inst_STRD, 0x0E1000F0, 0x000000F0, {{DSP_FEATURE, sem_func_STRD}, {FEATURE_NONE, nullptr}}, P_NONE, {{decode_mode3, pk_W3}}, {PAIR, PAIR1}},
    /* 115 */ {inst_BLX1, 0xFE000000, 0xFA000000, {{archv5_and_higher_FEATURE, sem_func_BLX1_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(24, 24), RF(23, 0), OFFSET}},
    /* 116 */ {inst_BLX2, 0x0FFFFFF0, 0x012FFF30, {{archv5_and_higher_FEATURE, sem_func_BLX2_0}, {FEATURE_NONE, nullptr}}, P_BX, {}, {RF(3, 0)}},
    /* 117 */ {inst_PADDSUB, 0x0F800F10, 0x06000F10, {{media_FEATURE, sem_func_PADDSUB_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(19, 16), RF(3, 0), RF(22, 20), RF(7, 5), RF(15, 12)}},
    /* 118 */ {inst_HWPK, 0x0FF00030, 0x06800010, {{media_FEATURE, sem_func_HWPK_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(19, 16), RF(11, 7), RF(3, 0), RF(6, 6), RF(15, 12)}},
    /* 119 */ {inst_WSAT, 0x0FA00030, 0x06A00010, {{media_FEATURE, sem_func_WSAT_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(20, 16), RF(3, 0), RF(6, 6), RF(11, 7), RF(22, 22), RF(15, 12)}},
    /* 120 */ {inst_PHWSAT, 0x0FB00FF0, 0x06A00F30, {{media_FEATURE, sem_func_PHWSAT_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(19, 16), RF(3, 0), RF(22, 22), RF(15, 12)}},
    /* 121 */ {inst_SEL, 0x0FF00F70, 0x06800F30, {{media_FEATURE, sem_func_SEL_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(19, 16), RF(3, 0), RF(7, 7), RF(15, 12)}},
    /* 122 */ {inst_SZE_ADD, 0x0F8003F0, 0x06800070, {{media_FEATURE, sem_func_SZE_ADD_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(3, 0), RF(19, 16), RF(11, 10), RF(15, 12), RF(22, 20)}},
    /* 123 */ {inst_SMPLY, 0x0F800010, 0x07000010, {{media_FEATURE, sem_func_SMPLY_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(3, 0), RF(11, 8), RF(22, 20), RF(15, 12), RF(7, 5), RF(19, 16)}},
    /* 124 */ {inst_UMAAL, 0x0FF000F0, 0x00400090, {{media_FEATURE, sem_func_UMAAL_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(3, 0), RF(11, 8), RF(15, 12), RF(19, 16)}},
    /* 125 */ {inst_USAD, 0x0FF000F0, 0x07800010, {{media_FEATURE, sem_func_USAD_0}, {FEATURE_NONE, nullptr}}, P_NONE, {}, {RF(11, 8), RF(3, 0), RF(15, 12), RF(19, 16)}},
};
// clang-format on

static_assert(sizeof rows / sizeof rows[0] == A32_ROW_COUNT, "one row per A32 kind");

// Turns the four-bit register field that starts at bit lo into a one-bit mask, the form in which
// the usage sets are kept. With r3 in bits 19:16, regbit(ir, 16) is 8.
inline uint32_t regbit(uint32_t ir, int lo) { return 1u << ((ir >> lo) & 15); }

// Adds the timing facts of a matched row to the entry: the registers used at all, those needed in
// the first execute cycle or the first memory cycle, those set, and those whose result comes a
// cycle late. The switch only collects values in locals; the feature tests at the end decide
// whether they are stored.
void apply_preset(Preset p, tid_t *e, uint32_t ir, bool v5, bool arm7, bool dsp) {
    // The locals are named after the data-processing positions. Multiplies put the destination in
    // bits 19:16 and the accumulator or low result in 15:12, so in the multiply cases rn is the
    // destination and rd is not.
    const uint32_t rn = regbit(ir, 16), rd = regbit(ir, 12), rs = regbit(ir, 8), rm = regbit(ir, 0);
    uint32_t used = 0, first = 0, mem = 0, set = 0, late = 0;
    // Minus one means that the preset has no cycle count, and the entry then keeps the one it has.
    int32_t cycles = -1, cycles_arm7 = -1;
    switch (p) {
    case P_NONE: break;
    case P_DP: used = first = rn; break;
    case P_ORR: used = first = rn | rd; break;
    case P_RNU: used = rn; break;
    case P_BX: used = first = rm; break;
    // A load needs its base at once and sets the register in bits 15:12. The cycle count is 1
    // under the ARMv5 test and 3 under the ARM7 test.
    case P_LDR:
        used = first = rn;
        set = rd;
        cycles = 1;
        cycles_arm7 = 3;
        break;
    case P_LDRH:
        used = first = rn | rs;
        set = rd;
        cycles = 1;
        cycles_arm7 = 3;
        break;
    // A store needs its base in the first execute cycle but the data register only in the first
    // memory cycle, so rd goes into used and mem and stays out of first.
    case P_STR:
        used = rd | rn;
        first = rn;
        mem = rd;
        cycles = 1;
        cycles_arm7 = 2;
        break;
    case P_STRH:
        used = rd | rn | rs;
        first = rn;
        mem = rd;
        cycles = 1;
        cycles_arm7 = 2;
        break;
    // Both operands are needed at the start. The product goes to the register in bits 19:16, which
    // is marked as available one cycle late.
    case P_MUL:
        used = first = rm | rs;
        late = rn;
        break;
    // The accumulator, in bits 15:12, counts as used but not as needed in the first execute cycle.
    // That way it is told apart from the two factors.
    case P_MLA:
        used = rm | rs | rd;
        first = rm | rs;
        late = rn;
        break;
    // Both halves of the 64-bit result count as used registers, but only the high half, in bits
    // 19:16, is marked as late.
    case P_LMUL:
        used = rm | rs | rd | rn;
        first = rm | rs;
        late = rn;
        break;
    // The three flag-setting presets match their plain counterparts except that they mark no late
    // register.
    case P_MUL_S: used = first = rm | rs; break;
    case P_MLA_S:
        used = rm | rs | rd;
        first = rm | rs;
        break;
    case P_LMUL_S:
        used = rm | rs | rd | rn;
        first = rm | rs;
        break;
    case P_Q:
        // The saturating group's presets follow the row's own gate.
        if (dsp) {
            // Sources are Rn and Rm, and the result in bits 15:12 is marked as late. These lines
            // write straight to the entry because the case returns before the common code below.
            e->used_regs |= rn | rm;
            e->first_exec_cycle_regs |= rn | rm;
            e->regs_with_next_cycle_latency |= rd;
        }
        // Returning here skips the ARMv5 and ARM7 blocks, so this group never touches cycle_count.
        return;
    }
    // Register usage is recorded for ARMv5 and higher only; below that the masks stay as they
    // were.
    if (v5) {
        // The masks are ORed in, so bits added by an earlier matching row survive a later one.
        // cycle_count below is assigned and therefore replaced.
        e->used_regs |= used;
        e->first_exec_cycle_regs |= first;
        e->first_mem_cycle_regs |= mem;
        e->set_regs |= set;
        e->regs_with_next_cycle_latency |= late;
        if (cycles >= 0) e->cycle_count = cycles;
    }
    // This test stands outside the ARMv5 block, so an ARM7 gets its load and store counts without
    // any register masks. Coming last, it would also win if both tests held.
    if (arm7 && cycles_arm7 >= 0) e->cycle_count = cycles_arm7;
}

// Copies the row's operands into consecutive _utmp slots in list order. For ADCS the list is Rn,
// Rd and bits 11:0, so these land in _utmp0, _utmp1 and _utmp2, which is where its handler expects
// them.
void store_fields(const Row &row, tid_t *e, uint32_t ir) {
    // Field position maps to entry member through this array. Its length equals that of
    // Row::fields, so a full list still has a slot for every value.
    uint32_t *slot[7] = {&e->_utmp0, &e->_utmp1, &e->_utmp2, &e->_utmp3, &e->_utmp4, &e->_utmp5, &e->_utmp6};
    int n = 0;
    for (const Field &f : row.fields) {
        uint32_t v;
        switch (f.kind) {
        // The first empty entry ends the list. Slots after it are not written, so they keep what
        // the entry held before.
        case F_NONE: return;
        case F_RANGE: v = bits(ir, f.hi, f.lo); break;
        case F_B24_21: v = bits(ir, 24, 24) * 2 + bits(ir, 21, 21); break;
        case F_D11_8: v = 2 * bits(ir, 11, 8); break;
        case F_PAIR: v = bits(ir, 15, 12) & ~1u; break;
        // Clearing the low bit before adding one keeps the pair adjacent even for an odd field: 5
        // gives 4 and then 5, not 6.
        case F_PAIR1: v = (bits(ir, 15, 12) & ~1u) + 1; break;
        case F_OFFSET: {
            // The 24-bit field becomes a 26-bit byte offset whose sign is bit 25.
            uint32_t off = bits(ir, 23, 0) << 2;
            // Copies the sign into bits 31:26. A branch to itself has the field 0xFFFFFE: shifted
            // it is 0x03FFFFF8, and extended it is 0xFFFFFFF8, or -8, which cancels the two
            // instructions by which the A32 PC reads ahead.
            if (off & 0x02000000u) off |= 0xFC000000u;
            e->_itmp0 = int32_t(off);
            // The continue skips the slot write below, so n does not advance and v, which has no
            // value here, is not read.
            continue;
        }
        // A kind that the switch does not know stores nothing and uses no slot; falling through to
        // the write would read v unset.
        default: continue;
        }
        if (n < 7) *slot[n++] = v;
    }
}

// The rows that can match a word, by its bits 27:20, in table order: a decode scans only
// those (a later match still overrides an earlier one).
struct RowIndex {
    // The count is taken from the table, so the array sizes and the checks below follow when rows
    // are added.
    static constexpr int kRows = int(sizeof rows / sizeof rows[0]);
    static_assert(kRows <= 256, "row numbers are stored in bytes");
    // Bucket k covers row[start[k]] up to but not including row[start[k + 1]]. The 257th entry
    // gives bucket 255 an end, so a lookup needs no special case, and two equal neighbours mean an
    // empty bucket.
    uint16_t start[257];
    // Sized for the worst case of every row in every bucket, 256 * 125 = 32000 bytes, so the
    // constructor needs no bounds check.
    uint8_t row[256 * kRows];

    // Runs 256 passes over the table, one for each value of bits 27:20, and appends the row
    // numbers that are possible for it.
    RowIndex() {
        int n = 0;
        for (uint32_t k = 0; k < 256; ++k) {
            start[k] = uint16_t(n);
            // Going through i in ascending order keeps table order within a bucket, which the rule
            // that a later match wins relies on. The test compares only those mask bits that lie
            // in 27:20, so a bucket holds candidates, not certain matches. Rows that also fix the
            // condition field, such as BLX1 and PLD, are listed under any condition.
            for (int i = 0; i < kRows; ++i)
                if ((((k << 20) ^ rows[i].match) & rows[i].mask & 0x0FF00000u) == 0) row[n++] = uint8_t(i);
        }
        // Closes the last bucket, because the loop writes only the starts 0 to 255.
        start[256] = uint16_t(n);
    }
};
// With 125 rows the largest possible offset is 32000, so the casts to uint16_t lose nothing. The
// limit would be reached at 256 rows, just as row numbers stop being a problem for bytes.
static_assert(256 * RowIndex::kRows < 65536, "bucket offsets fit 16 bits");

// The index is built on the first call and kept for the rest of the run. Since C++11 the language
// guarantees that a local static is initialised once even when threads arrive together.
const RowIndex &row_index() {
    static const RowIndex index;
    return index;
}

} // namespace

// Decodes the A32 word at addr into the entry global.iptr points to and returns the kind of the
// last matching row, or inst_default_inst when none matches. MOV pc, lr (0xE1A0F00E) shows the
// overriding: its bits fit the masks of rows 1, 34 and 36, and when the operand decoder accepts
// it, row 36, inst_MOV_PC, has the last word.
inst_type_t arm_mode_decode(uint32_t addr) {
    // This comes first, and the entry pointer is read after it, because all the code below writes
    // through that pointer.
    tid_begin_decode(addr);
    tid_t *e = global.iptr;
    uint32_t ir;
    // Copying the four bytes avoids any assumption about the alignment or the type of the memory
    // behind the pointer.
    std::memcpy(&ir, iMap(addr, 4), 4);
    // The swap has to come before any field is read: masks, packers and fields all number the bits
    // as the ARM encoding does.
    if (cross_endian) ir = swap32(ir);

    e->size = 4;
    // The top four bits give a code from 0 to 15, which picks the condition test. Code 15 is not
    // filtered out here; rows such as BLX1 and PLD recognise it through their own masks.
    e->insn_ccode = ir >> 28;
    e->cond = cond_func[e->insn_ccode];
    // Handler and kind start out as undecoded, so a word that matches no row needs no separate
    // path after the loop.
    e->sem_func = sem_func_default_inst;
    inst_type_t kind = inst_default_inst;

    // These three features steer the presets, not the choice of rows; they are queried once for
    // all candidates of the word.
    const bool v5 = isFeature(archv5_and_higher_FEATURE);
    const bool arm7 = isFeature(arm7_FEATURE);
    const bool dsp = isFeature(DSP_FEATURE);

    const RowIndex &index = row_index();
    // Bits 27:20 have to be extracted just as the RowIndex constructor numbers its buckets. For
    // 0xE1A0F00E this is 0x1A.
    const uint32_t bucket = (ir >> 20) & 0xFF;
    for (int k = index.start[bucket]; k < index.start[bucket + 1]; ++k) {
        const Row &row = rows[index.row[k]];
        // The full comparison is still needed, because a bucket looks at eight bits only: BX and
        // QSUB share bucket 0x12 and differ in the low bits of the word.
        if ((ir & row.mask) != row.match) continue;
        // The variant whose gate holds (the last one, when a row has two); none: the row
        // still matches but stores neither handler nor operands.
        int variant = -1;
        // An ungated row takes its first handler without a feature query. Only LDR and STR have
        // two gates to try.
        if (row.variants[0].gate == FEATURE_NONE) {
            variant = 0;
        } else {
            for (int v = 0; v < 2; ++v)
                if (row.variants[v].gate != FEATURE_NONE && isFeature(row.variants[v].gate)) variant = v;
        }
        // Action records and functions are gathered in locals first. A decoder can still refuse
        // the word at a later operand, and the entry must then keep what an earlier row stored.
        action_struct recs[4];
        act_func_t acts[4] = {nullptr, nullptr, nullptr, nullptr};
        bool match = true;
        // With no open gate the operand decoders are not run, so they cannot refuse the word and
        // match stays true.
        if (variant >= 0) {
            // The test on decode ends the loop at the first unused entry; the bound of 4 covers a
            // row that fills all of them, such as LDM_1.
            for (int i = 0; i < 4 && row.ops[i].decode; ++i) {
                // Each record starts zeroed, so a member that a decoder leaves alone reads as zero
                // and not as leftover stack contents.
                std::memset(&recs[i], 0, sizeof recs[i]);
                acts[i] = row.ops[i].decode(row.ops[i].pack(ir), &recs[i]);
                if (!acts[i]) {
                    // One refusal is enough to drop the row, and the remaining decoders are not
                    // called.
                    match = false;
                    break;
                }
            }
        }
        // The scan goes on after a refusal, since a later candidate may accept the word. Nothing
        // has been written to the entry for this row yet.
        if (!match) continue;
        e->size = 4;
        if (variant >= 0) {
            // From here on the row is accepted and may overwrite handler, actions and operands of
            // an earlier match. The register masks are the exception, as apply_preset adds to
            // them.
            apply_preset(row.preset, e, ir, v5, arm7, dsp);
            e->sem_func = row.variants[variant].handler;
            // Slot i receives the result of ops[i]. The multiply handlers call slot 0 for their
            // cycle count, which is why their rows list decode_multtiming first. A row with fewer
            // decoders than an earlier match does not touch the higher slots.
            for (int i = 0; i < 4 && row.ops[i].decode; ++i) tid_set_action(e, i, acts[i], recs[i]);
            store_fields(row, e, ir);
        }
        // The kind is taken even when no gate was open. In that case it comes from this row, while
        // the handler is still the default one or that of an earlier match.
        kind = row.kind;
    }
    clearAltInsStack();
    return kind;
}
