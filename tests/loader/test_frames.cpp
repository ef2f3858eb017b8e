#include "breaks.h"
#include "frames.h"
#include "loader.h"
#include "regs.h"

#include "fake_target.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

std::vector<FRAME_FUNC> funcs;

const FRAME_FUNC *lookup(uint32_t addr) {
    for (const FRAME_FUNC &f : funcs)
        if (addr >= f.f_astart && addr < f.f_aend) return &f;
    return nullptr;
}

// Mask bits: 1 LR, 2-10 R4-R12.
constexpr uint32_t M_LR = 1u << 1, M_R4 = 1u << 2, M_R5 = 1u << 3;

class FramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        loader_reset(armofload_variant);
        set_target_byte_order(false);
        clear_stchanges();
        funcs.clear();
        frame_func_lookup = lookup;
    }
    void TearDown() override {
        frame_func_lookup = nullptr;
        clear_stchanges();
    }
    static void arm(uint32_t addr, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            fake::T.put_word(addr, w);
            addr += 4;
        }
    }
    static void thumb(uint32_t addr, std::initializer_list<uint32_t> halves) {
        for (uint32_t h : halves) {
            fake::T.put_bytes(addr, {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)});
            addr += 2;
        }
    }
    static void at(uint32_t pc, uint32_t sp) {
        fake::T.regs[15] = pc;
        fake::T.regs[13] = sp;
    }
};

TEST_F(FramesTest, ArmPrologueGivesTheCallersStack) {
    // STMFD SP!, {R4, R5, LR}; SUB SP, SP, #16; SUB SP, SP, #0x1000 (rotated immediate)
    arm(0x1000, {0xE92D4030, 0xE24DD010, 0xE24DDA01, 0xE1A00000});
    funcs.push_back({"f", 0x1000, 0x1100, M_LR | M_R4 | M_R5, 12 + 16 + 0x1000, 2});
    struct {
        uint32_t pc, pushed;
    } cases[] = {{0x1000, 0}, {0x1004, 12}, {0x1008, 28}, {0x100C, 28 + 0x1000}, {0x1010, 28 + 0x1000}};
    for (auto &c : cases) {
        at(c.pc, 0x8000 - c.pushed);
        uint32_t pc = 0, csp = 0, sp = 0;
        ASSERT_EQ(reg_context(&pc, &csp, &sp), 1);
        EXPECT_EQ(pc, c.pc);
        EXPECT_EQ(sp, 0x8000 - c.pushed);
        EXPECT_EQ(csp, 0x8000u) << "pc " << std::hex << c.pc;
    }
}

TEST_F(FramesTest, ArmRegisterOperandsAndEpilogue) {
    // LDR R12, [PC, #8]; SUB SP, SP, R12; ADD SP, SP, R2 (live R2); LDMFD SP!, {R4, PC}
    arm(0x2000, {0xE59FC008, 0xE04DD00C, 0xE08DD002, 0xE8BD8010, 0x00000300});
    funcs.push_back({"g", 0x2000, 0x2020, 0, 0, 2});
    fake::T.regs[2] = 0x40;
    at(0x200C, 0x8000 - 0x300 + 0x40);
    uint32_t pc, csp, sp;
    ASSERT_EQ(reg_context(&pc, &csp, &sp), 1);
    EXPECT_EQ(csp, 0x8000u);
    at(0x2010, 0x8000 - 0x300 + 0x40 + 8); // the LDM moved SP up, and counts so
    ASSERT_EQ(reg_context(&pc, &csp, &sp), 1);
    EXPECT_EQ(csp, 0x8000u);
}

TEST_F(FramesTest, ThumbPrologue) {
    insert_stchange(0x3000, "$CODE16");
    sort_stchanges();
    // PUSH {R4-R7, LR}; SUB SP, #8; LDR R3, [PC, #4]; ADD SP, R3; ADD SP, R1 (live); NOP
    // The LDR sits at a word address: its literal is at 0x3004 + 4 + 4.
    thumb(0x3000, {0xB5F0, 0xB082, 0x4B01, 0x449D, 0x448D, 0x46C0});
    fake::T.put_word(0x300C, 0xFFFFFF00u); // -0x100
    funcs.push_back({"t", 0x3000, 0x3020, 0, 0, 2});
    fake::T.regs[1] = 0x10;
    const uint32_t pushed = 20 + 8 + 0x100 - 0x10;
    at(0x300A, 0x8000 - pushed);
    uint32_t pc, csp, sp;
    ASSERT_EQ(reg_context(&pc, &csp, &sp), 1);
    EXPECT_EQ(csp, 0x8000u);

    // The same literal load at a halfword address: the base rounds down to the word.
    clear_stchanges();
    insert_stchange(0x4000, "$CODE16");
    sort_stchanges();
    thumb(0x4000, {0xB082, 0x4B01, 0x449D, 0x46C0}); // LDR at 0x4002: literal at 0x4004 + 4
    fake::T.put_word(0x4008, 0xFFFFFFF0u);
    funcs.push_back({"u", 0x4000, 0x4010, 0, 0, 2});
    at(0x4006, 0x8000 - 8 - 0x10);
    ASSERT_EQ(reg_context(&pc, &csp, &sp), 1);
    EXPECT_EQ(csp, 0x8000u);
}

TEST_F(FramesTest, ContextWithoutFunctionOrRegisters) {
    at(0x9000, 0x7000);
    uint32_t pc, csp = 0, sp;
    ASSERT_EQ(reg_context(&pc, &csp, &sp), 1);
    EXPECT_EQ(csp, 0x7000u);
    frame_func_lookup = nullptr;
    ASSERT_EQ(reg_context(&pc, &csp, &sp), 1);
    EXPECT_EQ(csp, 0x7000u);
    fake::T.refused_regs.insert(13);
    EXPECT_EQ(reg_context(&pc, &csp, &sp), 0);
}

TEST_F(FramesTest, SaveSlotOffsets) {
    // R4, R5 and LR under two extra words at the top of a 40-byte frame.
    FRAME_FUNC f{"f", 0, 0x100, M_LR | M_R4 | M_R5 | 0x20000u, 40, 2};
    struct {
        int reg;
        int32_t off;
    } cases[] = {{14, 40 - 8 - 4}, {18, 40 - 8 - 4}, {5, 40 - 8 - 8}, {4, 40 - 8 - 12}, {0, 40 - 8 - 12}};
    for (auto &c : cases) EXPECT_EQ(regsave_FP_offset(&f, c.reg), c.off) << "reg " << c.reg;
    EXPECT_EQ(regsave_FP_offset(nullptr, 4), 0);
    EXPECT_EQ(regsave_FP_offset(&f, 999), 0);
}

// Two ARM frames: main at 0x1000 calls f at 0x2000, which is stopped in its body.
class TwoFrames : public FramesTest {
protected:
    void SetUp() override {
        FramesTest::SetUp();
        arm(0x1000, {0xE92D4010, 0xE24DD008, 0xEB000000, 0xE1A00000}); // STMFD {R4, LR}; SUB #8; BL
        arm(0x2000, {0xE92D4030, 0xE24DD010, 0xE1A00000});             // STMFD {R4, R5, LR}; SUB #16
        funcs.push_back({"main", 0x1000, 0x1100, M_LR | M_R4, 16, 2});
        funcs.push_back({"f", 0x2000, 0x2100, M_LR | M_R4 | M_R5, 28, 2});
        // main's frame: caller SP 0x8000; R4 of main's caller and the return address at the top.
        fake::T.put_word(0x8000 - 4, 0x5554);
        fake::T.put_word(0x8000 - 8, 0xAAAA0004);
        // f's frame under it: called from 0x100C, so it returns to 0x100C.
        const uint32_t f_top = 0x8000 - 16;
        fake::T.put_word(f_top - 4, 0x100C);
        fake::T.put_word(f_top - 8, 0xBBBB0005);
        fake::T.put_word(f_top - 12, 0xBBBB0004);
        fake::T.regs[4] = 0xCCCC0004;
        fake::T.regs[14] = 0x100C;
        at(0x2008, f_top - 28);
    }
};

TEST_F(TwoFrames, CallerStepsUpAFrame) {
    uint32_t pc = 0x2008, sp = 0x8000 - 16 - 28;
    ASSERT_EQ(reg_caller(&pc, &sp, nullptr, lookup(pc)), 1);
    EXPECT_EQ(pc, 0x100Cu);
    EXPECT_EQ(sp, 0x8000u - 16);
    ASSERT_EQ(reg_caller(&pc, &sp, nullptr, lookup(pc)), 1);
    EXPECT_EQ(pc, 0x5554u);
    EXPECT_EQ(sp, 0x8000u);
    // Outside its function, or with none, there is no caller.
    EXPECT_EQ(reg_caller(&pc, &sp, nullptr, nullptr), 0);
    pc = 0x3000;
    EXPECT_EQ(reg_caller(&pc, &sp, nullptr, &funcs[0]), 0);
}

TEST_F(TwoFrames, CallerBeforeTheSaveTakesLr) {
    uint32_t pc = 0x2000, sp = 0x8000 - 16;
    ASSERT_EQ(reg_caller(&pc, &sp, nullptr, lookup(pc)), 1);
    EXPECT_EQ(pc, 0x100Cu);
    EXPECT_EQ(sp, 0x8000u - 16);
}

TEST_F(TwoFrames, RestoreTakesTheNearestSavedCopy) {
    uint32_t v = 0;
    ASSERT_EQ(reg_restore(4, 1, &v), 1); // main's R4, saved by f
    EXPECT_EQ(v, 0xBBBB0004u);
    ASSERT_EQ(reg_restore(4, 2, &v), 1); // main's caller's R4, saved by main
    EXPECT_EQ(v, 0xAAAA0004u);
    ASSERT_EQ(reg_restore(5, 2, &v), 1); // only f saved R5
    EXPECT_EQ(v, 0xBBBB0005u);
    v = 0;
    EXPECT_EQ(reg_restore(4, 0, &v), 0); // the current frame's R4 is live
    EXPECT_EQ(reg_restore(6, 2, &v), 0); // nobody saved R6
    EXPECT_EQ(reg_restore(0, 2, &v), 0); // R0 is never saved
    EXPECT_EQ(v, 0u);
}

TEST_F(FramesTest, VeneerCaller) {
    fake::T.regs[14] = 0x7777;
    fake::T.put_word(0x8000, 0x1235);
    fake::T.put_word(0x8008, 0x4444);
    arm(0x5000, {0, 0xE92D4000}); // '$' stub: STMFD SP!, {LR} 4 bytes in
    arm(0x5100, {0xE58DE008});    // other stub: STR LR, [SP, #8]
    arm(0x5200, {0xE1A00000});    // saves nothing
    funcs.push_back({"$stub", 0x5000, 0x5040, 0, 0, CT_STUB});
    funcs.push_back({"stub", 0x5100, 0x5140, 0, 0, CT_STUB});
    funcs.push_back({"plain", 0x5200, 0x5240, 0, 0, CT_STUB});
    struct {
        uint32_t pc, want_pc, want_sp;
    } cases[] = {
        {0x5008, 0x1234, 0x8004}, {0x500F, 0x1234, 0x8004}, // saved: read from the stack
        {0x5004, 0x7776, 0x8000}, {0x5010, 0x7776, 0x8000}, // outside 5..15 bytes: LR
        {0x5104, 0x4444, 0x8000}, {0x5117, 0x4444, 0x8000}, {0x5100, 0x7776, 0x8000},
        {0x5118, 0x7776, 0x8000}, {0x5208, 0x7776, 0x8000}, {0x9000, 0x7776, 0x8000},
    };
    for (auto &c : cases) {
        uint32_t pc = c.pc, sp = 0x8000;
        ASSERT_EQ(veneer_caller(&pc, &sp), 1);
        EXPECT_EQ(pc, c.want_pc) << "pc " << std::hex << c.pc;
        EXPECT_EQ(sp, c.want_sp) << "pc " << std::hex << c.pc;
    }
    // reg_caller hands stubs to veneer_caller.
    uint32_t pc = 0x5008, sp = 0x8000;
    ASSERT_EQ(reg_caller(&pc, &sp, nullptr, &funcs[0]), 1);
    EXPECT_EQ(pc, 0x1234u);
    fake::T.bad_addr.insert(0x8000);
    pc = 0x5008;
    sp = 0x8000;
    EXPECT_EQ(veneer_caller(&pc, &sp), 0);
}

} // namespace
