// Operand decoders and addressing-mode actions.
#include "fixture.h"

namespace {

// Feeds hand-built operand words straight to the operand decoders and runs the action each one
// returns, without executing a whole instruction. A decoder fills an action_struct and returns a
// function; calling that function with the same struct leaves its results in global (shifter value
// and carry, or a mode address), in the registers and in the cycle count, which the tests then
// compare. Registers, carry and the feature set must be in place before decoding and running. Two
// tables cover the ordinary forms, and single tests cover refused words, register-usage masks, PC
// operands and decoding into an entry a second time.
constexpr uint32_t LSL = 0, LSR = 1, ASR = 2, ROR = 3;
// The amount is not masked, so it must stay in 0..31: 32 << 7 would spill into bit 12, where the
// first-operand register starts. A shift by 32 is therefore written as amount 0. Example:
// imm_shift(LSL, 4) is 0x200 | 1 = 0x201.
constexpr uint32_t imm_shift(uint32_t type, uint32_t amount, uint32_t rm = 1) {
    return amount << 7 | type << 5 | rm;
}
// Bit 4 marks the shift-by-register form, and bit 7 stays clear, which keeps the word apart from
// the ones decode_mode1 refuses. Example: reg_shift(LSR) is 0x200 | 0x20 | 0x10 | 1 = 0x231.
constexpr uint32_t reg_shift(uint32_t type, uint32_t rs = 2, uint32_t rm = 1) {
    return rs << 8 | type << 5 | 1u << 4 | rm;
}

// One row of the shifter table: rm, rs and c are inputs, while action, out, carry and cycles are
// expectations. The test loads rm into r1 and rs into r2, so a word has to name those registers,
// as the helpers do by default.
struct ShiftCase {
    const char *what;
    uint32_t word; // mode-1 operand word
    uint32_t rm, rs, c;
    act_func_t action;
    uint32_t out, carry;
    int32_t cycles;
};

class Mode1 : public SimState, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(Mode1, ShifterOperandAndCarry) {
    const ShiftCase &k = GetParam();
    r(1) = k.rm;
    r(2) = k.rs;
    // The incoming carry matters even for plain shifts: LSL #0, an unrotated immediate and a
    // register amount whose low byte is 0 must pass it through unchanged, while RRX shifts it into
    // bit 31.
    carry(k.c);
    action_struct ap{};
    act_func_t f = decode_mode1(k.word, &ap);
    // A fatal check, because the next step calls f; a null or different action must not be run.
    ASSERT_EQ(f, k.action) << k.what;
    f(&ap);
    EXPECT_EQ(global.shifter.out.u, k.out) << k.what;
    EXPECT_EQ(global.shifter.carry, k.carry) << k.what;
    // Rows that take the amount from a register expect one extra cycle; immediate amounts and
    // constants expect none.
    EXPECT_EQ(cur_insn_cycle_count, k.cycles) << k.what;
}

// The rows concentrate on amounts where the result or carry changes its rule. LSL by 32 of 3 gives
// 0 with bit 0 as carry, but by 33 the carry is 0 too. ASR by 32 or more fills the word with the
// sign. ROR by 36 acts as ROR by 4: 0x1F becomes 0xF0000001 with carry 1, while ROR by 32 keeps
// the value and takes bit 31 as carry. A register amount of 0x100 has a zero low byte, so nothing
// changes. The immediate's rotate field counts in twos: 4 rotates 0xFF right by 8.
INSTANTIATE_TEST_SUITE_P(
    Forms, Mode1,
    ::testing::Values(
        ShiftCase{"mov r0 r0", imm_shift(LSL, 0), 0x1234, 0, 1, act_func_mode1_lsl_imm, 0x1234, 1, 0},
        ShiftCase{"lsl #4", imm_shift(LSL, 4), 0x18000000, 0, 0, act_func_mode1_lsl_imm, 0x80000000, 1, 0},
        ShiftCase{"lsr #32", imm_shift(LSR, 0), 0x80000000, 0, 0, act_func_mode1_lsr_imm, 0, 1, 0},
        ShiftCase{"lsr #1", imm_shift(LSR, 1), 3, 0, 0, act_func_mode1_lsr_imm, 1, 1, 0},
        ShiftCase{"asr #32", imm_shift(ASR, 0), 0x80000000, 0, 0, act_func_mode1_asr_imm, 0xFFFFFFFF, 1, 0},
        ShiftCase{"asr #4", imm_shift(ASR, 4), 0x80000010, 0, 1, act_func_mode1_asr_imm, 0xF8000001, 0, 0},
        ShiftCase{"ror #8", imm_shift(ROR, 8), 0xFF, 0, 0, act_func_mode1_ror_imm, 0xFF000000, 1, 0},
        ShiftCase{"rrx c0", imm_shift(ROR, 0), 3, 0, 0, act_func_mode1_ror_ext, 1, 1, 0},
        ShiftCase{"rrx c1", imm_shift(ROR, 0), 2, 0, 1, act_func_mode1_ror_ext, 0x80000001, 0, 0},
        ShiftCase{"imm ror 8", 1u << 16 | 4u << 8 | 0xFF, 0, 0, 0, act_func_mode1_immediate, 0xFF000000, 1,
                  0},
        ShiftCase{"imm no rot", 1u << 16 | 0x80, 0, 0, 1, act_func_mode1_immediate, 0x80, 1, 0},
        ShiftCase{"imm no rot c0", 1u << 16 | 0x80, 0, 0, 0, act_func_mode1_immediate, 0x80, 0, 0},
        ShiftCase{"lsl by 0x100", reg_shift(LSL), 0x1234, 0x100, 1, act_func_mode1_lsl_reg, 0x1234, 1, 1},
        ShiftCase{"lsl by 1", reg_shift(LSL), 0x80000001, 1, 0, act_func_mode1_lsl_reg, 2, 1, 1},
        ShiftCase{"lsl by 32", reg_shift(LSL), 0x3, 32, 0, act_func_mode1_lsl_reg, 0, 1, 1},
        ShiftCase{"lsl by 33", reg_shift(LSL), 0xFFFFFFFF, 33, 1, act_func_mode1_lsl_reg, 0, 0, 1},
        ShiftCase{"lsr by 32", reg_shift(LSR), 0x80000000, 32, 0, act_func_mode1_lsr_reg, 0, 1, 1},
        ShiftCase{"lsr by 200", reg_shift(LSR), 0xFFFFFFFF, 200, 1, act_func_mode1_lsr_reg, 0, 0, 1},
        ShiftCase{"asr by 40", reg_shift(ASR), 0x80000000, 40, 0, act_func_mode1_asr_reg, 0xFFFFFFFF, 1, 1},
        ShiftCase{"asr by 32 pos", reg_shift(ASR), 0x7FFFFFFF, 32, 1, act_func_mode1_asr_reg, 0, 0, 1},
        ShiftCase{"ror by 0", reg_shift(ROR), 0x1234, 0, 1, act_func_mode1_ror_reg, 0x1234, 1, 1},
        ShiftCase{"ror by 32", reg_shift(ROR), 0x80000001, 32, 0, act_func_mode1_ror_reg, 0x80000001, 1, 1},
        ShiftCase{"ror by 36", reg_shift(ROR), 0x0000001F, 36, 0, act_func_mode1_ror_reg, 0xF0000001, 1, 1},
        ShiftCase{"ror by 4", reg_shift(ROR), 0x0000001F, 4, 0, act_func_mode1_ror_reg, 0xF0000001, 1, 1}));

// These words have bit 4 set like a shift by register, but bit 7 as well; a null result tells the
// caller that this is no shifter operand.
TEST_F(SimState, Mode1RejectsMultiplyAndExtraLoadStoreWords) {
    action_struct ap{};
    EXPECT_EQ(decode_mode1(0x0000 | 0x9 << 4 | 1, &ap), nullptr); // bit 7 and bit 4
    EXPECT_EQ(decode_mode1(0x0000 | 0xB << 4 | 1, &ap), nullptr);
    EXPECT_EQ(decode_mode1(0x0000 | 0xF << 4 | 1, &ap), nullptr);
}

TEST_F(SimState, Mode1ProgramCounterOperands) {
    // ADD R0, PC, R1, LSL R2: the first operand reads the address + 12.
    const uint32_t A = 0x8000;
    // The register starts at the address + 8, and the action itself has to move it on by 4.
    r(15) = A + 8;
    r(1) = 1;
    r(2) = 2;
    action_struct ap{};
    act_func_t f = decode_mode1(15u << 12 | reg_shift(LSL), &ap);
    ASSERT_EQ(f, act_func_mode1_lsl_reg);
    f(&ap);
    // The check is on r15 itself, not on the shifter: the first operand is read from the register
    // later, so the extra 4 must be stored there.
    EXPECT_EQ(r(15), A + 12);
    EXPECT_EQ(global.shifter.out.u, 4u);
    EXPECT_EQ(cur_insn_cycle_count, 1);
    // MOV R0, PC, LSR R1 shifts the address + 12.
    r(15) = A + 8;
    // r15 was set back first, since the earlier action left it at A + 12. With Rm = 15 a separate
    // action is expected; r1 still holds 1, so the result is 0x800C >> 1 = 0x4006.
    f = decode_mode1(reg_shift(LSR, 1, 15), &ap);
    ASSERT_EQ(f, act_func_mode1_lsr_reg_pc);
    f(&ap);
    EXPECT_EQ(global.shifter.out.u, (A + 12) >> 1);
}

TEST_F(SimState, Mode1UsageMasks) {
    // In both masks bit n stands for register n, so 0x6 means r1 and r2.
    struct C {
        uint32_t word;
        uint32_t used, first_exec;
    };
    features({archv5_and_higher_FEATURE});
    // The two masks may differ. With Rm = 15, Rs = 2 and 3 in the first-operand field, LSR expects
    // r15 and r2 in used_regs, but r3 in addition in first_exec_cycle_regs. A constant operand
    // reads no register and leaves both at 0.
    for (C c : {C{imm_shift(LSL, 3, 5), 1u << 5, 1u << 5}, C{reg_shift(LSL, 2, 1), 0x6, 0x6},
                C{reg_shift(LSR, 2, 1), 0x2, 0x2}, // Rm only, as the timing model counts it
                C{reg_shift(LSR, 2, 15) | 3u << 12, 1u << 15 | 1u << 2, 1u << 15 | 1u << 2 | 1u << 3},
                C{reg_shift(ASR, 2, 15), 1u << 15 | 1u << 2, 1u << 15 | 1u << 2}, C{1u << 16 | 0xFF, 0, 0},
                C{imm_shift(ROR, 0, 4), 1u << 4, 1u << 4}}) {
        // Cleared for each word, so that bits left by the previous case cannot satisfy or spoil
        // the comparison.
        entry.used_regs = entry.first_exec_cycle_regs = 0;
        action_struct ap{};
        decode_mode1(c.word, &ap);
        EXPECT_EQ(entry.used_regs, c.used) << std::hex << c.word;
        EXPECT_EQ(entry.first_exec_cycle_regs, c.first_exec) << std::hex << c.word;
    }
    // The same LSL by register that gave 0x6 above must record nothing in used_regs under this
    // feature set.
    features({arm7_FEATURE});
    entry.used_regs = 0;
    action_struct ap{};
    decode_mode1(reg_shift(LSL), &ap);
    EXPECT_EQ(entry.used_regs, 0u);
}

// One row for any addressing mode. The decoder is a function pointer and result a pointer to a
// member of global_t, so a single test body can check decoders that leave their address in
// different fields.
struct AddrCase {
    const char *what;
    act_func_t (*decoder)(uint32_t, action_struct *);
    uint32_t word;
    uint32_t r1, r2;
    uint32_t global_t::*result;
    uint32_t addr, r1_after;
};

class Addressing : public SimState, public ::testing::WithParamInterface<AddrCase> {};

TEST_P(Addressing, EffectiveAddressAndWriteBack) {
    const AddrCase &k = GetParam();
    // The Thumb-2 rows need this feature; without it their decoders return null.
    features({archv6_t2_FEATURE});
    r(1) = k.r1;
    r(2) = k.r2;
    // Used by the RRX row: r2 = 2 with carry 1 gives an offset of 0x80000001.
    carry(1);
    action_struct ap{};
    act_func_t f = k.decoder(k.word, &ap);
    ASSERT_NE(f, nullptr) << k.what;
    f(&ap);
    EXPECT_EQ(global.*k.result, k.addr) << k.what;
    // Checked for every row, so forms without write-back must also leave the base register
    // untouched.
    EXPECT_EQ(r(1), k.r1_after) << k.what;
}

constexpr uint32_t M2P = 1u << 19, M2U = 1u << 18, M2W = 1u << 16, M2R = 1u << 20, M2RN1 = 1u << 12;
constexpr uint32_t M3P = 1u << 15, M3U = 1u << 14, M3I = 1u << 13, M3W = 1u << 12, M3RN1 = 1u << 8;
constexpr uint32_t M4P = 1u << 22, M4U = 1u << 21, M4W = 1u << 20, M4RN1 = 1u << 16;

// Block transfers expect the lowest address, whatever the direction. For ldmda r1!,{r2,r3} from
// 0x1000 that is 0x1000 - 8 + 4 = 0xFFC, with 0xFF8 written back. Post-indexed mode 2 and 3 rows
// write back without W being set. A mode-5 offset counts words, so 2 means 8 bytes. Shift amount 0
// keeps its special meaning here: LSR #32 gives offset 0, and ASR #32 of 0x80000000 gives -1,
// which subtracted yields 0x1001.
INSTANTIATE_TEST_SUITE_P(
    Modes, Addressing,
    ::testing::Values(
        AddrCase{"ldr [r1,#-4]!", decode_mode2, M2P | M2W | M2RN1 | 4, 0x1000, 0, &global_t::mode_2_addr,
                 0xFFC, 0xFFC},
        AddrCase{"ldr [r1,#4]", decode_mode2, M2P | M2U | M2RN1 | 4, 0x1000, 0, &global_t::mode_2_addr,
                 0x1004, 0x1000},
        AddrCase{"ldr [r1],#4", decode_mode2, M2U | M2RN1 | 4, 0x1000, 0, &global_t::mode_2_addr, 0x1000,
                 0x1004},
        AddrCase{"ldr [r1,r2,lsr #32]", decode_mode2, M2R | M2P | M2U | M2RN1 | imm_shift(LSR, 0, 2), 0x1000,
                 0x80, &global_t::mode_2_addr, 0x1000, 0x1000},
        AddrCase{"ldr [r1,r2,lsl #2]!", decode_mode2, M2R | M2P | M2U | M2W | M2RN1 | imm_shift(LSL, 2, 2),
                 0x1000, 3, &global_t::mode_2_addr, 0x100C, 0x100C},
        AddrCase{"ldr [r1,-r2,asr #32]", decode_mode2, M2R | M2P | M2RN1 | imm_shift(ASR, 0, 2), 0x1000,
                 0x80000000, &global_t::mode_2_addr, 0x1001, 0x1000},
        AddrCase{"ldr [r1],r2,rrx", decode_mode2, M2R | M2U | M2RN1 | imm_shift(ROR, 0, 2), 0x1000, 2,
                 &global_t::mode_2_addr, 0x1000, 0x1000 + 0x80000001},
        AddrCase{"ldrh [r1],-r2", decode_mode3, M3RN1 | 2, 0x1000, 0x10, &global_t::mode_3_addr, 0x1000,
                 0xFF0},
        AddrCase{"ldrh [r1,#0x24]!", decode_mode3, M3P | M3U | M3I | M3W | M3RN1 | 0x24, 0x1000, 0,
                 &global_t::mode_3_addr, 0x1024, 0x1024},
        AddrCase{"ldrh [r1,-r2]", decode_mode3, M3P | M3RN1 | 2, 0x1000, 8, &global_t::mode_3_addr, 0xFF8,
                 0x1000},
        AddrCase{"ldrh [r1,r2]!", decode_mode3, M3P | M3U | M3W | M3RN1 | 2, 0x1000, 8,
                 &global_t::mode_3_addr, 0x1008, 0x1008},
        AddrCase{"ldrh [r1],#-3", decode_mode3, M3I | M3RN1 | 3, 0x1000, 0, &global_t::mode_3_addr, 0x1000,
                 0xFFD},
        AddrCase{"ldmdb r1!,{r2-r4}", decode_mode4, M4P | M4W | M4RN1 | 0x1C, 0x1000, 0,
                 &global_t::mode_4_addr, 0xFF4, 0xFF4},
        AddrCase{"ldmda r1,{r2}", decode_mode4, M4RN1 | 0x4, 0x1000, 0, &global_t::mode_4_addr, 0x1000,
                 0x1000},
        AddrCase{"ldmda r1!,{r2,r3}", decode_mode4, M4W | M4RN1 | 0xC, 0x1000, 0, &global_t::mode_4_addr,
                 0xFFC, 0xFF8},
        AddrCase{"ldmib r1!,{r2,r3}", decode_mode4, M4P | M4U | M4W | M4RN1 | 0xC, 0x1000, 0,
                 &global_t::mode_4_addr, 0x1004, 0x1008},
        AddrCase{"ldmia r1,{r2,r3}", decode_mode4, M4U | M4RN1 | 0xC, 0x1000, 0, &global_t::mode_4_addr,
                 0x1000, 0x1000},
        AddrCase{"ldc [r1,#8]!", decode_mode5, 1u << 14 | 1u << 13 | 1u << 12 | 1u << 8 | 2, 0x1000, 0,
                 &global_t::mode_5_addr, 0x1008, 0x1008},
        AddrCase{"ldc [r1,#-8]", decode_mode5, 1u << 14 | 1u << 8 | 2, 0x1000, 0, &global_t::mode_5_addr,
                 0xFF8, 0x1000},
        AddrCase{"ldc [r1],#8", decode_mode5, 1u << 13 | 1u << 12 | 1u << 8 | 2, 0x1000, 0,
                 &global_t::mode_5_addr, 0x1000, 0x1008},
        AddrCase{"ldc [r1],{}", decode_mode5, 1u << 8 | 2, 0x1000, 0, &global_t::mode_5_addr, 0x1000, 0x1000},
        AddrCase{"t2 [r1,#-4]!", decode_modeT2F2PW, 1u << 14 | 1u << 12 | 1u << 8 | 4, 0x1000, 0,
                 &global_t::mode_2_addr, 0xFFC, 0xFFC},
        AddrCase{"t2 [r1],#4", decode_modeT2F2PW, 1u << 13 | 1u << 12 | 1u << 8 | 4, 0x1000, 0,
                 &global_t::mode_2_addr, 0x1000, 0x1004},
        AddrCase{"t2 [r1,r2,lsl #3]", decode_modeT2F3ind, 1u << 6 | 2u << 2 | 3, 0x1000, 2,
                 &global_t::mode_3_addr, 0x1010, 0x1000},
        AddrCase{"t2 ldmia r1!", decode_modeT2ldm, 1u << 20 | 1u << 19 | 1u << 15 | 0x7, 0x1000, 0,
                 &global_t::mode_4_addr, 0x1000, 0x100C},
        AddrCase{"t2 ldmdb r1!", decode_modeT2ldm, 1u << 20 | 1u << 15 | 0x7, 0x1000, 0,
                 &global_t::mode_4_addr, 0xFF4, 0xFF4},
        AddrCase{"t2 ldmdb r1", decode_modeT2ldm, 1u << 15 | 0x3, 0x1000, 0, &global_t::mode_4_addr, 0xFF8,
                 0x1000}));

TEST_F(SimState, InvalidAddressingWords) {
    action_struct ap{};
    features({archv6_t2_FEATURE});
    // A register offset in mode 2 takes only an immediate shift amount, so bit 4 must be clear.
    EXPECT_EQ(decode_mode2(M2R | M2P | 1u << 4 | 2, &ap), nullptr);
    EXPECT_EQ(decode_mode3(M3W | M3RN1 | 2, &ap), nullptr);              // P = 0, W = 1
    EXPECT_EQ(decode_mode3(M3P | M3RN1 | 0x10 | 2, &ap), nullptr);       // register form, bits 7:4 set
    EXPECT_EQ(decode_modeT2F2PW(1u << 14 | 15u << 8 | 4, &ap), nullptr); // Rn = 15
    EXPECT_EQ(decode_modeT2F3ind(15u << 6 | 2u << 2, &ap), nullptr);
    // From here on the Thumb-2 decoders must refuse by feature alone; the checks above need the
    // Thumb-2 set and so have to come first.
    features({archv5_and_higher_FEATURE});
    EXPECT_EQ(decode_modeT2F2PW(1u << 14 | 1u << 8 | 4, &ap), nullptr);
    EXPECT_EQ(decode_modeT2F3ind(1u << 6, &ap), nullptr);
    EXPECT_EQ(decode_modeT2FT0(0, &ap), nullptr);
    EXPECT_EQ(decode_modeT2FT01(0, &ap), nullptr);
    EXPECT_EQ(decode_modeT2ldm(0, &ap), nullptr);
}

TEST_F(SimState, DecodersClearChildRecords) {
    action_struct ap{};
    action_struct child{};
    // Stale pointers stand in for an action_struct that was used before; a decoder that left them
    // would make the new action appear to own old child records.
    ap._ap0 = ap._ap1 = ap._ap2 = ap._ap3 = &child;
    decode_mode4(0, &ap);
    EXPECT_EQ(ap._ap0, nullptr);
    EXPECT_EQ(ap._ap3, nullptr);
}

// The zero amounts follow the same rules as the mode-1 immediates. By register, only the low byte
// counts: 0x100 leaves value and carry alone, and ROR of 0x1F by 36 gives the result of ROR by 4.
TEST_F(SimState, Thumb2Shifts) {
    features({archv6_t2_FEATURE});
    struct C {
        uint32_t word;
        bool by_reg;
        uint32_t v, amount_or_reg, c, out, carry;
    };
    // FT0 word: Rm 10:7, type 6:5, amount 4:0. FT01 word: value reg 9:6, type 5:4, amount reg 3:0.
    for (C c : {C{1u << 7 | 1u << 5 | 0, false, 0x80000000, 0, 0, 0, 1},          // LSR #0 means 32
                C{1u << 7 | 2u << 5 | 0, false, 0x80000000, 0, 0, 0xFFFFFFFF, 1}, // ASR #32
                C{1u << 7 | 3u << 5 | 0, false, 0x2, 0, 1, 0x80000001, 0},        // ROR #0 is RRX
                C{1u << 7 | 0u << 5 | 4, false, 0x1, 0, 0, 0x10, 0},
                C{1u << 6 | 3u << 4 | 2, true, 0x1234, 0x100, 1, 0x1234, 1}, // ROR by low byte 0
                C{1u << 6 | 3u << 4 | 2, true, 0x1F, 36, 0, 0xF0000001, 1},
                C{1u << 6 | 0u << 4 | 2, true, 0x3, 32, 0, 0, 1},
                C{1u << 6 | 1u << 4 | 2, true, 0x80000000, 33, 1, 0, 0}}) {
        r(1) = c.v;
        // Only the by-register words read r2; for the others the field is 0 and has no effect.
        r(2) = c.amount_or_reg;
        carry(c.c);
        action_struct ap{};
        act_func_t f = c.by_reg ? decode_modeT2FT01(c.word, &ap) : decode_modeT2FT0(c.word, &ap);
        ASSERT_NE(f, nullptr);
        f(&ap);
        EXPECT_EQ(global.shifter.out.u, c.out) << std::hex << c.word;
        EXPECT_EQ(global.shifter.carry, c.carry) << std::hex << c.word;
    }
}

TEST_F(SimState, RedecodeClearsTheEntryAndReusesRecords) {
    // Every field is made dirty first, so that a zero after tid_begin_decode proves it was cleared
    // and not merely never set.
    entry.used_regs = entry.set_regs = 0xFF;
    entry.first_exec_cycle_regs = entry.first_mem_cycle_regs = entry.regs_with_next_cycle_latency = 0xFF;
    entry.cycle_count = 7;
    entry._act_func2 = act_func_mode3_imm_off;
    entry.be8_swap_done = true;
    entry.last_addr = 0x40;
    action_struct local{};
    // Filled with 0xFF so that the address 0x100 found later must have been written by
    // tid_begin_decode. The test owns this array.
    std::memset(global.persist_store = new persist_t[TID_STORE_SIZE], 0xFF,
                sizeof(persist_t) * TID_STORE_SIZE);
    // Size minus one works as an index mask only while TID_STORE_SIZE is a power of two.
    global.tid_mask = TID_STORE_SIZE - 1;
    tid_begin_decode(0x100);
    // Or-ing the five masks lets one comparison catch a leftover bit in any of them.
    EXPECT_EQ(entry.used_regs | entry.set_regs | entry.first_exec_cycle_regs | entry.first_mem_cycle_regs |
                  entry.regs_with_next_cycle_latency,
              0u);
    EXPECT_EQ(entry.cycle_count, 0);
    EXPECT_EQ(entry._act_func2, nullptr);
    EXPECT_TRUE(entry.be8_swap_done); // BE-8 bookkeeping belongs to the swap logic
    EXPECT_EQ(entry.last_addr, 0x40u);
    EXPECT_EQ(entry.persist->address, 0x100u);
    act_func_t f = decode_mode2(M2P | M2U | M2RN1 | 4, &local);
    tid_set_action(&entry, 1, f, local);
    // Remembered to compare with the record after the second decode. Its _utmp2 holds the offset,
    // 4 now and 8 after that.
    action_struct *first = entry._ap1;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->_utmp2, 4u);
    tid_begin_decode(0x100);
    f = decode_mode2(M2P | M2U | M2RN1 | 8, &local);
    tid_set_action(&entry, 1, f, local);
    // The same pointer must come back with new contents: decoding an address again reuses the
    // record instead of allocating another.
    EXPECT_EQ(entry._ap1, first);
    EXPECT_EQ(first->_utmp2, 8u);
    EXPECT_EQ(entry._act_func1, act_func_mode2_imm_off);
    // The record and the store are released here, and both pointers are reset so that nothing
    // later follows them into freed memory.
    free_ap(entry._ap1);
    entry._ap1 = nullptr;
    delete[] global.persist_store;
    global.persist_store = nullptr;
}

} // namespace
