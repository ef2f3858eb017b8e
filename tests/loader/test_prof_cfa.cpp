// The profiler's control-flow analysis over instruction words from arm-none-eabi-as, and the
// control-transfer tables of an area found from its code.
#include "helpers.h"
#include "test_prof_fixture.h"

using namespace armload;

namespace {

constexpr uint32_t THUMB = 0x10000; // Thumb code from here on

class ProfCfa : public ProfFixture {
protected:
    void SetUp() override {
        ProfFixture::SetUp();
        insert_stchange(0, "$CODE32");
        insert_stchange(THUMB, "$CODE16");
        sort_stchanges();
        ind_acall_addr = 0x200;
        ind_tcall_addr = THUMB + 0x200;
        func("tfunc", THUMB, THUMB + 0x40);
    }
    // Halfwords of Thumb code, in the target's order.
    static void halves(uint32_t addr, std::initializer_list<uint16_t> hs) {
        for (uint16_t h : hs) {
            fake::T.put_bytes(addr, {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)});
            addr += 2;
        }
    }
};

struct Case {
    uint32_t addr;
    const char *text;
    int form, cls;
    uint32_t target, second;
    int length;
};

// ARM code at 0 (arm-none-eabi-as, .arch armv5te): callee at 0x100, IND_CALL at 0x200,
// a Thumb function at 0x302.
const uint32_t arm_words[] = {0xeb00007e, 0xe1a0f00e, 0xe1a0e00f, 0xe1a0f00e, 0xef123456, 0xeb000039,
                              0xea000038, 0xe49df004, 0xe8bd8010, 0xe0810002, 0xe12fff33, 0xe12fff1e,
                              0xe1a0e00f, 0xe12fff13, 0xf5d0f000, 0xfb0000af, 0xe35f0000, 0xe5910000};

TEST_F(ProfCfa, ArmForms) {
    for (size_t i = 0; i < std::size(arm_words); ++i)
        fake::T.put_word(static_cast<uint32_t>(4 * i), arm_words[i]);
    const Case cases[] = {
        {0x00, "bl IND_CALL", 16, CTS_VENEER, 0x208, 0x218, 4},
        {0x04, "mov pc, lr", 33, CTS_OTHER, 0x04, 0, 4},
        {0x0c, "mov pc, lr after mov lr, pc", 33, CTS_CALLI, 0x0c, 0, 4},
        {0x10, "svc 0x123456", 144, CTS_JUMP, 8, 0, 4},
        {0x14, "bl callee", 16, CTS_CALL, 0x100, 0, 4},
        {0x18, "b callee", 16, CTS_JUMP, 0x100, 0, 4},
        {0x1c, "ldr pc, [sp], #4", 96, CTS_OTHER, 0x1c, 0, 4},
        {0x20, "pop {r4, pc}", 112, CTS_OTHER, 0x20, 0, 4},
        {0x24, "add r0, r1, r2", 32, CTS_NONE, 0x24, 0, 4},
        {0x28, "blx r3", 209, CTS_CALLI, 0x28, 0, 4},
        {0x2c, "bx lr", 208, CTS_OTHER, 0x2c, 0, 4},
        {0x34, "bx r3 after mov lr, pc", 208, CTS_CALLI, 0x34, 0, 4},
        {0x38, "pld [r0]", 96, CTS_NONE, 0x38, 0, 4},
        {0x3c, "blx to Thumb (H bit)", 17, CTS_CALL, 0x302, 0, 4},
        {0x40, "cmp pc, #0", 34, CTS_NONE, 0x40, 0, 4},
        {0x44, "ldr r0, [r1]", 96, CTS_NONE, 0x44, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compute_cform(c.addr, fake::T.word(c.addr)), c.form);
        uint32_t a = c.addr, second = 0;
        int len = 0;
        EXPECT_EQ(pc_dis(&a, &second, &len), c.cls);
        EXPECT_EQ(a, c.target);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(len, c.length);
    }
    fake::T.bad_addr.insert(0x48);
    uint32_t a = 0x48, second = 0;
    int len = 0;
    EXPECT_EQ(pc_dis(&a, &second, &len), CTS_UNREAD);
}

// Thumb code at THUMB (arm-none-eabi-as, .arch armv6t2; the last pair .arch armv5te): its
// function tfunc ends at +0x40, tfar at +0x100, IND$CALL at +0x200, tvfar at +0x600000 and
// ARM code afar after it.
TEST_F(ProfCfa, ThumbForms) {
    halves(THUMB, {0xf000, 0xf87e, 0xf000, 0xf80c, 0xf000, 0xf8fa, 0x4770, 0x46fe, 0x4718, 0xbd10,
                   0xe004, 0xd003, 0xdf05, 0x4798, 0x46f7, 0x4408, 0xf000, 0x2000, 0xf8d1, 0x0004,
                   0xf1ff, 0xf7ea, 0xf1ff, 0xe7ea, 0x46fe, 0x469f, 0xf000, 0xe864});
    const Case cases[] = {
        {0x00, "bl tfar", 544, CTS_CALL, THUMB + 0x100, 0, 4},
        {0x04, "bl into the middle of its own function", 544, CTS_JUMP, THUMB + 0x20, 0, 4},
        {0x08, "bl IND$CALL", 544, CTS_VENEER, THUMB + 0x206, THUMB + 0x20e, 4},
        {0x0c, "bx lr", 336, CTS_OTHER, THUMB + 0x0c, 0, 2},
        {0x10, "bx r3 after mov lr, pc", 336, CTS_CALLI, THUMB + 0x10, 0, 2},
        {0x12, "pop {r4, pc}", 400, CTS_OTHER, THUMB + 0x12, 0, 2},
        {0x14, "b.n", 384, CTS_JUMP, THUMB + 0x20, 0, 2},
        {0x16, "beq.n", 496, CTS_JUMP, THUMB + 0x20, 0, 2},
        {0x18, "svc 5", 528, CTS_JUMP, 8, 0, 2},
        {0x1a, "blx r3", 336, CTS_CALLI, THUMB + 0x1a, 0, 2},
        {0x1c, "mov pc, lr", 336, CTS_OTHER, THUMB + 0x1c, 0, 2},
        {0x1e, "add r0, r1", 336, CTS_NONE, THUMB + 0x1e, 0, 2},
        {0x20, "a lone prefix", THUMB_OTHER_FORM, CTS_NONE, THUMB + 0x20, 0, 2},
        {0x32, "mov pc, r3 after mov lr, pc", 336, CTS_CALLI, THUMB + 0x32, 0, 2},
        {0x34, "blx to ARM code (v5)", 545, CTS_CALL, THUMB + 0x100, 0, 4},
    };
    auto check = [](const Case &c) {
        SCOPED_TRACE(c.text);
        uint32_t w = 0;
        int len = 0;
        ASSERT_EQ(cfa_get_instr(THUMB + c.addr, &w, &len), 1);
        EXPECT_EQ(compute_cform(THUMB + c.addr, w), c.form);
        uint32_t a = THUMB + c.addr, second = 0;
        EXPECT_EQ(pc_dis(&a, &second, &len), c.cls);
        EXPECT_EQ(a, c.target);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(len, c.length);
    };
    for (const Case &c : cases) check(c);

    // The Thumb-2 core reads every 32-bit encoding whole; BL and BLX take the J1/J2 bits.
    cfa_thumb2 = true;
    const Case thumb2[] = {
        {0x00, "bl tfar", 544, CTS_CALL, THUMB + 0x100, 0, 4},
        {0x20, "a prefix and an unrelated halfword", THUMB_OTHER_FORM, CTS_NONE, THUMB + 0x20, 0, 4},
        {0x24, "ldr.w r0, [r1, #4]", THUMB_OTHER_FORM, CTS_NONE, THUMB + 0x24, 0, 4},
        {0x28, "bl tvfar (J1, J2 clear)", 544, CTS_CALL, THUMB + 0x600000, 0, 4},
        {0x2c, "blx afar", 545, CTS_CALL, THUMB + 0x600004, 0, 4},
    };
    for (const Case &c : thumb2) check(c);
}

TEST_F(ProfCfa, StepListsAndTargets) {
    fake::T.put_word(0x00, 0xeb00007e); // bl IND_CALL
    fake::T.put_word(0x14, 0xeb000039); // bl callee
    cts_lists.clear();
    uint32_t next = 0;
    EXPECT_EQ(step_set(0x00, &next), 4);
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(cts_lists.calli_list, (std::vector<uint32_t>{0x208, 0x218}));
    EXPECT_EQ(step_set(0x14, &next), 4);
    EXPECT_EQ(step_set(0x14, &next), 4);
    EXPECT_EQ(cts_lists.call_list, (std::vector<uint32_t>{0x100})) << "no duplicates";

    uint32_t target = 1;
    EXPECT_EQ(step_set_CTS_targets(0x14, &target, &next), 1);
    EXPECT_EQ(target, 0x100u);
    EXPECT_EQ(next, 0x18u);
    EXPECT_EQ(step_set_CTS_targets(0x00, &target, &next), 0);
    EXPECT_EQ(target, 0u);

    for (int i = 0; i < 120; ++i) enter_call(static_cast<uint32_t>(i));
    EXPECT_EQ(cts_lists.call_list.size(), 100u);
    for (int i = 0; i < 20; ++i) enter_step(0);
    EXPECT_EQ(cts_lists.step_list.size(), 10u);

    EXPECT_TRUE(addr_is_function(THUMB));
    EXPECT_FALSE(addr_is_function(THUMB + 2));
}

// An ARM function at 0x1000..0x1020 with a recursive call, a call, an indirect call, a jump
// out, a return, and a call as its last instruction.
TEST_F(ProfCfa, AreaTables) {
    const uint32_t code[] = {0xe92d4010, 0xebfffffd, 0xeb0003fc, 0xe1a0e00f,
                             0xe12fff13, 0xea0007f9, 0xe8bd8010, 0xeb0003f7};
    for (size_t i = 0; i < std::size(code); ++i)
        fake::T.put_word(0x1000 + static_cast<uint32_t>(4 * i), code[i]);
    prof_area *a = create_prof_area(0x1000, 0x1020);
    using V = std::vector<uint32_t>;
    EXPECT_EQ(a->entries.CTS_addr, V{0x1000});
    EXPECT_EQ(a->exits.CTS_addr, (V{0x1008, 0x2000, 0x3000}));
    EXPECT_EQ(a->calls.CTS_addr, (V{0x1000, 0x2000}));
    EXPECT_EQ(a->callis.CTS_addr, V{0x1010});
    EXPECT_EQ(a->jumpis.CTS_addr, V{0x1018});
    EXPECT_EQ(a->rets.CTS_addr, (V{0x100c, 0x1014}));
    EXPECT_EQ(prof_entry_addr(0x1000), a);
    EXPECT_EQ(prof_entry_addr(0x1004), nullptr);

    // An instruction that cannot be read ends the scan with the tables found so far.
    fake::T.bad_addr.insert(0x1018);
    ChildResult r = capture([] {
        prof_area *b = create_prof_area(0x1000, 0x1020);
        EXPECT_EQ(b->jumpis.CTS_count(), 0);
        EXPECT_EQ(b->rets.CTS_count(), 2);
    });
    EXPECT_EQ(r.err, "Cannot step\nInvalid profile area at 1018\n");

    // A function the file places beyond the program's sections gets no area.
    func("outside", 0x1000000, 0x1000010);
    func("backwards", 0x3000, 0x2000);
    r = capture([] { mark_prof_functions(); });
    EXPECT_EQ(r.err, "Invalid profile area at 3000\nInvalid profile area at 1000000\n");
    EXPECT_EQ(prof_entry_addr(0x1000000), nullptr);
    EXPECT_NE(prof_entry_addr(THUMB), nullptr);
}

} // namespace
