// The A32 decoding table word by word: which handler, which fields, which kind, per core.
#include "a32_fixture.h"

using namespace a32test;

namespace {

struct DecodeCase {
    const char *core;
    uint32_t word;
    sem_func_t handler;
    inst_type_t kind;
};

void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.core << " " << std::hex << c.word; }

class A32Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(A32Decode, HandlerAndKind) {
    const DecodeCase c = GetParam();
    on_core(c.core, [&] {
        inst_type_t kind;
        tid_t *e = decode(c.word, &kind);
        A32_CHECK(e->sem_func == c.handler);
        A32_CHECK_EQ(kind, c.kind);
        A32_CHECK_EQ(e->address, kCode);
        A32_CHECK_EQ(e->size, 4u);
        A32_CHECK_EQ(e->insn_ccode, c.word >> 28);
    });
}

const DecodeCase kCases[] = {
    // MOV R0, R0 matches the NOP row first and the MOV row last; a register MOV with a
    // nonzero first-operand field matches only the NOP row.
    {"arm9e", 0xE1A00000, sem_func_MOV, inst_MOV},
    {"arm9e", 0xE1A10002, sem_func_NOP, inst_NOP},
    // The program-counter rows follow their operation's rows.
    {"arm9e", 0xE28FF004, sem_func_ADD_PC, inst_ADD_PC},
    {"arm9e", 0xE29FF004, sem_func_ADD_PC, inst_ADD_PC},
    {"arm9e", 0xE1B0F00E, sem_func_MOV_S_PC, inst_MOV_S_PC},
    {"arm9e", 0xE0C1F002, sem_func_SBC_PC, inst_SBC_PC},
    // BLX <imm>: a never-passing B on arm7.
    {"arm7", 0xFA000000, sem_func_B, inst_BLX1},
    {"arm9e", 0xFA000000, sem_func_BLX1_0, inst_BLX1},
    {"thumb2", 0xFA000000, sem_func_BLX1_0, inst_BLX1},
    // MSR CPSR_c decodes on no core; E7F000F0 is permanently undefined.
    {"arm7", 0xE121F000, sem_func_default_inst, inst_default_inst},
    {"arm9e", 0xE121F000, sem_func_default_inst, inst_default_inst},
    {"thumb2", 0xE121F000, sem_func_default_inst, inst_default_inst},
    {"arm7", 0xE7F000F0, sem_func_default_inst, inst_default_inst},
    {"arm9e", 0xE7F000F0, sem_func_default_inst, inst_default_inst},
    {"thumb2", 0xE7F000F0, sem_func_default_inst, inst_default_inst},
    {"arm9e", 0xE129F000, sem_func_MSR_RC, inst_MSR_RC},
    {"arm9e", 0xE328F20F, sem_func_MSR_IS, inst_MSR_IS},
    // LDRD and STRD: both words on the DSP cores, undefined on arm7.
    {"arm7", 0xE1C020D0, sem_func_default_inst, inst_LDRD},
    {"arm9e", 0xE1C020D0, sem_func_LDRD_0, inst_LDRD},
    {"thumb2", 0xE1C020D0, sem_func_LDRD_0, inst_LDRD},
    {"arm7", 0xE1C020F0, sem_func_default_inst, inst_STRD},
    {"arm9e", 0xE1C020F0, sem_func_STRD, inst_STRD},
    {"thumb2", 0xE1C020F0, sem_func_STRD, inst_STRD},
    // Gated rows on arm7 keep what an earlier row stored.
    {"arm7", 0xF5D0F000, sem_func_LDRB, inst_PLD},
    {"arm9e", 0xF5D0F000, sem_func_PLD_0, inst_PLD},
    {"arm7", 0xE16F0F11, sem_func_default_inst, inst_CLZ},
    {"arm9e", 0xE16F0F11, sem_func_CLZ_0, inst_CLZ},
    {"arm7", 0xE1020051, sem_func_default_inst, inst_QADD},
    {"arm9e", 0xE1020051, sem_func_QADD_0, inst_QADD},
    {"arm7", 0xEC410100, sem_func_STC, inst_MCRR},
    {"arm9e", 0xEC410100, sem_func_MCRR_0, inst_MCRR},
    // Word loads and stores: the variant of the core's architecture.
    {"arm9e", 0xE5910000, sem_func_LDR_0, inst_LDR},
    {"thumb2", 0xE5910000, sem_func_LDR_1, inst_LDR},
    {"arm7", 0xE580F000, sem_func_STR_0, inst_STR},
    {"thumb2", 0xE580F000, sem_func_STR_1, inst_STR},
    // Media rows decode on thumb2 only; elsewhere the LDR/STR rows refuse them too.
    {"arm9e", 0xE6510F12, sem_func_default_inst, inst_PADDSUB},
    {"thumb2", 0xE6510F12, sem_func_PADDSUB_0, inst_PADDSUB},
    {"thumb2", 0xE6A70011, sem_func_WSAT_0, inst_WSAT},
    {"thumb2", 0xE6AF0F31, sem_func_PHWSAT_0, inst_PHWSAT},
    {"thumb2", 0xE6810FB2, sem_func_SEL_0, inst_SEL},
    {"thumb2", 0xE6A10472, sem_func_SZE_ADD_0, inst_SZE_ADD},
    {"thumb2", 0xE7003211, sem_func_SMPLY_0, inst_SMPLY},
    {"thumb2", 0xE0410392, sem_func_UMAAL_0, inst_UMAAL},
    {"thumb2", 0xE780F211, sem_func_USAD_0, inst_USAD},
    {"thumb2", 0xE6810A52, sem_func_HWPK_0, inst_HWPK},
    {"arm9e", 0xE1203281, sem_func_SMLAWB_0, inst_SMLAWB},
    {"arm9e", 0xE1410382, sem_func_SMLALBB_0, inst_SMLALBB},
    {"arm9e", 0xE12FFF30, sem_func_BLX2_0, inst_BLX2},
    {"arm7", 0xE12FFF30, sem_func_default_inst, inst_BLX2},
    {"arm7", 0xEF000000, sem_func_SWI, inst_SWI},
    {"arm7", 0xE0B10392, sem_func_UMLAL_S, inst_UMLAL_S},
};

INSTANTIATE_TEST_SUITE_P(Words, A32Decode, ::testing::ValuesIn(kCases));

TEST(A32DecodeFields, OperandsAndActions) {
    on_core("arm9e", [] {
        tid_t *e = decode(0xE1A00000); // MOV R0, R0: LSL by immediate 0 of R0
        A32_CHECK(e->_act_func0 == act_func_mode1_lsl_imm);
        A32_CHECK_EQ(e->_ap0->_utmp0, 0u);
        A32_CHECK_EQ(e->_ap0->_utmp1, 0u);
        A32_CHECK_EQ(e->_utmp0, 0u);
        e = decode(0xE28FF004); // ADD PC, PC, #4: Rn, S
        A32_CHECK_EQ(e->_utmp0, 15u);
        A32_CHECK_EQ(e->_utmp1, 0u);
        e = decode(0xE29FF004);
        A32_CHECK_EQ(e->_utmp1, 1u);
        e = decode(0xE09100B2); // LDRH R0, [R1], R2: register post-indexed
        A32_CHECK(e->sem_func == sem_func_LDRH);
        A32_CHECK(e->_act_func0 == act_func_mode3_reg_pst_indx);
        A32_CHECK_EQ(e->_utmp0, 0u);
        A32_CHECK_EQ(e->_utmp1, 1u);
        e = decode(0xE1E120D8); // LDRD R2, R3, [R1, #8]!
        A32_CHECK_EQ(e->_utmp0, 2u);
        A32_CHECK_EQ(e->_utmp1, 3u);
        A32_CHECK(e->_act_func0 == act_func_mode3_imm_pre_indx);
        e = decode(0xEB000010); // BL +0x48: L, offset field, byte offset
        A32_CHECK_EQ(e->_utmp0, 1u);
        A32_CHECK_EQ(e->_utmp1, 0x10u);
        A32_CHECK_EQ(e->_itmp0, 0x40);
        e = decode(0xEAFFFFFE); // B .
        A32_CHECK_EQ(e->_itmp0, -8);
        e = decode(0xE328F20F); // MSR CPSR_f, #0xF0000000: constant, rotation doubled, R
        A32_CHECK_EQ(e->_utmp0, 0x0Fu);
        A32_CHECK_EQ(e->_utmp1, 4u);
        A32_CHECK_EQ(e->_utmp2, 0u);
        e = decode(0xE8BD8001 | 0x00400000); // LDMFD SP!, {R0, PC}^: the exception-return form
        A32_CHECK(e->sem_func == sem_func_LDM_3);
        A32_CHECK_EQ(e->_utmp0, 0x0001u);
        A32_CHECK_EQ(e->_utmp1, 13u);
        A32_CHECK(e->_act_func3 == act_func_setstate_set_state_1);
    });
}

TEST(A32DecodeFields, PresetsOfTheInterlockModel) {
    on_core("arm9e", [] {
        tid_t *e = decode(0xE5910000); // LDR R0, [R1]
        A32_CHECK_EQ(e->used_regs & 0xFFFF, 1u << 1);
        A32_CHECK_EQ(e->set_regs, 1u << 0);
        A32_CHECK_EQ(e->cycle_count, 1);
        e = decode(0xE0000291); // MUL R0, R1, R2
        A32_CHECK_EQ(e->used_regs, (1u << 1) | (1u << 2));
        A32_CHECK_EQ(e->regs_with_next_cycle_latency, 1u << 0);
        // A re-decode starts the masks afresh.
        e = decode(0xE1A00000);
        A32_CHECK_EQ(e->regs_with_next_cycle_latency, 0u);
        A32_CHECK_EQ(e->set_regs, 0u);
    });
    on_core("arm7", [] {
        tid_t *e = decode(0xE5910000);
        A32_CHECK_EQ(e->cycle_count, 3);
        A32_CHECK_EQ(e->used_regs, 0u);
        e = decode(0xE580F000);
        A32_CHECK_EQ(e->cycle_count, 2);
    });
}

// A big-endian target on a little-endian host: the word is swapped before any row is tested.
TEST(A32DecodeFields, CrossEndianFetch) {
    on_core(
        "arm9e",
        [] {
            put_words(kCode, {0xE1A00000}, true, true); // bytes E1 A0 00 00
            global.iptr = &global.tid_store[tid_index(kCode)];
            A32_CHECK_EQ(global.decodeFn(kCode), inst_MOV);
            A32_CHECK(global.iptr->sem_func == sem_func_MOV);
        },
        true);
}

TEST(A32DecodeFields, UndecodableWordReportsAndTakesTheException) {
    on_core_expect(
        // clang-format off
            "arm9e", [&] {
            code({0xE7F000F0});
            step();
            A32_CHECK_EQ(pc(), 4u);
            A32_CHECK_EQ(F().mode, 27u);
            A32_CHECK_EQ(R(14), kCode + 4);
            },
        // clang-format on
        "No valid decode for PC = 00001000\n");
}

} // namespace
