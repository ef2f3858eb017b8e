// Decoding of 16-bit Thumb halfwords and 32-bit Thumb-2 instructions, per core.
#include "thumb_harness.h"

#include <string>

using namespace th;

namespace {

struct Case {
    std::vector<uint16_t> hw; // one halfword, or the two of a 32-bit instruction
    sem_func_t handler;
    std::vector<uint32_t> fields; // _utmp0.. as far as given
    int32_t itmp0 = 0;
    bool check_itmp0 = false;
};

void check_case(const Case &c, const char *core) {
    std::vector<uint8_t> img = le16({});
    for (uint16_t h : c.hw) {
        img.push_back(uint8_t(h));
        img.push_back(uint8_t(h >> 8));
    }
    write_bytes(kCode, img);
    tid_t *e = decode_at(kCode);
    char what[64];
    std::snprintf(what, sizeof what, "%s %04x%s%04x", core, c.hw[0], c.hw.size() > 1 ? " " : "",
                  c.hw.size() > 1 ? c.hw[1] : 0);
    SCOPED_TRACE(what);
    EXPECT_EQ(e->sem_func, c.handler);
    EXPECT_EQ(e->size, 2u * c.hw.size());
    const uint32_t got[7] = {e->_utmp0, e->_utmp1, e->_utmp2, e->_utmp3, e->_utmp4, e->_utmp5, e->_utmp6};
    for (size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(got[i], c.fields[i]) << "field u" << i;
    if (c.check_itmp0) {
        EXPECT_EQ(e->_itmp0, c.itmp0);
    }
}

void setup(const char *core) {
    init(core);
    load_thumb({0xBF00});
}

} // namespace

TEST(ThumbDecode, CommonRowsOnEveryCore) {
    for (const char *core : {"arm7", "arm9e", "thumb2"}) {
        // clang-format off
        in_child([&] {
            setup(core);
            const Case cases[] = {
                {{0x1C00}, sem_func_MOV2_T, {0, 0}},     // ADDS r0, r0, #0 is MOV2
                {{0x1C40}, sem_func_ADD1_T, {0, 1, 0}},  // imm3 = 1 stays ADD1
                {{0xDF05}, sem_func_SWI_T, {}},          // condition 1111 is SWI
                {{0xD1FE}, sem_func_B1_T, {}, -4, true}, // BNE to itself
                {{0xE7FE}, sem_func_B2_T, {}, -4, true}, // B to itself
                {{0x4687}, sem_func_MOV3_PC_T, {0}},     // MOV pc, r0
                {{0x4607}, sem_func_MOV3_T, {7, 0}},     // MOV r7, r0
                {{0xBA00}, sem_func_default_inst_t, {}}, // REV: no row
                {{0xDEFF}, sem_func_default_inst_t, {}}, // UDF (__builtin_trap)
                {{0xDE05}, sem_func_default_inst_t, {}}, // condition 1110 is UDF too
                {{0x44C8}, sem_func_ADD4_T, {8, 9}},     // ADD r8, r9
                {{0xC80E}, sem_func_LDMIA_T, {0, 0x0E}}, // LDMIA r0!, {r1-r3}
                {{0xB5F0}, sem_func_PUSH_T, {0xF0, 1}},  // PUSH {r4-r7, lr}
                {{0x8843}, sem_func_LDRH1_T, {0, 2, 3}}, // LDRH r3, [r0, #2]
            };
            for (const Case &c : cases)
                check_case(c, core);
            if (std::string(core) != "thumb2") {
                // The BL and BLX halves are instructions of their own only outside Thumb-2.
                check_case({{0xF7FF}, sem_func_BL1a_T, {}, -4096, true}, core);
                check_case({{0xE800}, sem_func_BL1c_T, {0, 0}}, core);
            }
        });
        // clang-format on
    }
}

TEST(ThumbDecode, GatedRowsDependOnTheCore) {
    in_child([&] {
        setup("arm7");
        check_case({{0x4788}, sem_func_BX2_T_0, {1}}, "arm7");
        EXPECT_EQ(last_kind, 187); // the kind of the later, gated-off BLX row
        check_case({{0xBD01}, sem_func_POP1_T_0, {1, 1}}, "arm7");
        check_case({{0xB210}, sem_func_default_inst_t, {}}, "arm7");
    });
    in_child([&] {
        setup("arm9e");
        check_case({{0x4788}, sem_func_BLX2_T_0, {1}}, "arm9e");
        check_case({{0xBD01}, sem_func_POP2_T_0, {1, 1}}, "arm9e");
        check_case({{0xB210}, sem_func_default_inst_t, {}}, "arm9e");
        EXPECT_EQ(last_kind, 197); // SXTH's kind, without its handler
        check_case({{0xBF08}, sem_func_default_inst_t, {}}, "arm9e");
        check_case({{0xB93A}, sem_func_default_inst_t, {}}, "arm9e");
    });
    in_child([&] {
        setup("thumb2");
        check_case({{0x4788}, sem_func_BLX2_T_0, {1}}, "thumb2");
        check_case({{0xB210}, sem_func_SEXT16_0, {2, 0}}, "thumb2");
        check_case({{0xBF08}, sem_func_ITEHDR_0, {8, 0}}, "thumb2");
        check_case({{0xBF00}, sem_func_ITEHDR_0, {0, 0}}, "thumb2");
        check_case({{0xB93A}, sem_func_CZB_T2_0, {2, 1, 0, 7}}, "thumb2");
    });
}

TEST(ThumbDecode, InterlockDataOnTheArm9eCore) {
    in_child([&] {
        setup("arm9e");
        tid_t *e;
        write_bytes(kCode, le16({0x6848})); // LDR r0, [r1, #4]
        e = decode_at(kCode);
        EXPECT_EQ(e->used_regs, 1u << 1);
        EXPECT_EQ(e->first_exec_cycle_regs, 1u << 1);
        EXPECT_EQ(e->set_regs, 1u << 0);
        EXPECT_EQ(e->cycle_count, 1);
        write_bytes(kCode, le16({0x6008})); // STR r0, [r1]: masks of the earlier decode cleared
        e = decode_at(kCode);
        EXPECT_EQ(e->used_regs, (1u << 0) | (1u << 1));
        EXPECT_EQ(e->set_regs, 0u);
        EXPECT_EQ(e->first_mem_cycle_regs, 1u << 0);
    });
    in_child([&] {
        setup("arm7");
        write_bytes(kCode, le16({0x6848}));
        tid_t *e = decode_at(kCode);
        EXPECT_EQ(e->cycle_count, 3);
        EXPECT_EQ(e->used_regs, 0u);
        write_bytes(kCode, le16({0x6008}));
        EXPECT_EQ(decode_at(kCode)->cycle_count, 2);
    });
}

TEST(Thumb2Decode, Rows) {
    // clang-format off
    in_child([&] {
        setup("thumb2");
        const Case cases[] = {
            {{0xF110, 0x0101}, sem_func_ADDS_T2_0, {1, 0, 0, 0, 1, 1}},           // ADDS.W r1, r0, #1
            {{0xFA0F, 0xF082}, sem_func_SZE_ADD_T2_0, {2, 15, 0, 0, 0}},          // SXTH.W r0, r2
            {{0xF8DF, 0x1004}, sem_func_load_format0_0, {1, 4, 1, 0, 2}},         // LDR r1, [pc, #4]
            {{0xF000, 0xF800}, sem_func_branch_link_t2_0, {1, 1, 1, 0, 1, 0, 0}}, // BL +0
            {{0xE850, 0x0F00}, sem_func_default_inst_t2, {}},                     // LDREX: no row
            {{0xF3AF, 0x8000}, sem_func_HINT_T2, {}},                             // NOP.W
            {{0xF3AF, 0x8003}, sem_func_HINT_T2, {}},                             // WFI
            {{0xF3BF, 0x8F5F}, sem_func_HINT_T2, {}},                             // DMB
            {{0xF3BF, 0x8F4F}, sem_func_HINT_T2, {}},                             // DSB
            {{0xF3BF, 0x8F6F}, sem_func_HINT_T2, {}},                             // ISB
            {{0xF3EF, 0x8000}, sem_func_MRS_T2, {0, 0}},                          // MRS r0, CPSR
            {{0xF380, 0x8800}, sem_func_MSR_RC_T2, {0}},                          // MSR CPSR_f, r0
            {{0xF7F0, 0xA000}, sem_func_default_inst_t2, {}},                     // UDF.W
            {{0xF240, 0x0C2A}, sem_func_MOVW_T2_0, {0, 0, 0, 0x2A, 12}},          // MOVW ip, #42
            {{0xE92D, 0x41F0}, sem_func_stm_t2_0, {1, 0x01F0, 13}},               // PUSH.W {r4-r8, lr}
            {{0xE8BD, 0x81F0}, sem_func_ldm_t2_0, {1, 0, 0x01F0}},                // POP.W {r4-r8, pc}
            {{0xFB90, 0xF0F1}, sem_func_SDIV_T2_0, {0, 1, 0}},                    // SDIV r0, r0, r1
            {{0xEA4F, 0x0141}, sem_func_ORRS_3REG_T2_0, {15, 1, 0}},              // MOV.W r1, r1, LSL #1
        };
        for (const Case &c : cases)
            check_case(c, "thumb2");
    });
    // clang-format on
}

TEST(Thumb2Decode, ConditionsFromTheInstructionAndTheItBlock) {
    in_child([&] {
        setup("thumb2");
        // The conditional branch takes its condition from H1[9:6].
        write_bytes(kCode, le16({0xF040, 0x8001})); // BNE.W
        tid_t *e = decode_at(kCode);
        EXPECT_EQ(e->sem_func, sem_func_branch_link_t2_0);
        EXPECT_EQ(e->cond, cond_func[1]);
        EXPECT_EQ(e->insn_ccode, 1u);

        set_thumb2_condition(0, 8); // IT EQ
        num_thumb2_cond--;          // as the loop does before the next instruction
        cur_thumb2_pred_condn++;
        write_bytes(kCode, le16({0xF380, 0x8800})); // MSR CPSR_f, r0 keeps the block's condition
        e = decode_at(kCode);
        EXPECT_EQ(e->sem_func, sem_func_MSR_RC_T2);
        EXPECT_EQ(e->cond, cond_func[0]);
        write_bytes(kCode, le16({0xF3EF, 0x8000})); // MRS r0, CPSR
        EXPECT_EQ(decode_at(kCode)->cond, cond_func[0]);
        write_bytes(kCode, le16({0xF3AF, 0x8000})); // NOP.W under the block's condition
        EXPECT_EQ(decode_at(kCode)->cond, cond_func[0]);
        write_bytes(kCode, le16({0xF110, 0x0101})); // ADDS.W sets flags inside the block
        e = decode_at(kCode);
        EXPECT_EQ(e->cond, cond_func[0]);
        EXPECT_EQ(e->dont_set_cc, 0u);
        write_bytes(kCode, le16({0x1C41})); // 16-bit ADDS does not
        e = decode_at(kCode);
        EXPECT_EQ(e->cond, cond_func[0]);
        EXPECT_EQ(e->dont_set_cc, 1u);
        write_bytes(kCode, le16({0x2800})); // CMP does
        EXPECT_EQ(decode_at(kCode)->dont_set_cc, 0u);
        write_bytes(kCode, le16({0xD0FE})); // B1 keeps its own condition
        EXPECT_EQ(decode_at(kCode)->cond, cond_func[0]);
        write_bytes(kCode, le16({0xD1FE}));
        EXPECT_EQ(decode_at(kCode)->cond, cond_func[1]);
    });
}
