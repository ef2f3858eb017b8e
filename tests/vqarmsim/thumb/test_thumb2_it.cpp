// IT blocks, the Thumb-2 loop's per-step services and BE-8 instruction swapping.
#include "exec_case.h"

using namespace th;

TEST(ItState, SlotConditions) {
    struct Slot {
        int firstcond, mask;
        std::vector<int> conds;
    };
    const Slot slots[] = {
        {0, 0x8, {0}},          // IT EQ
        {0, 0xC, {0, 1}},       // ITE EQ
        {1, 0x3, {1, 0, 0, 1}}, // ITEET NE
        {14, 0xC, {14, 15}},    // an else slot of AL never holds
        {10, 0x1, {10, 10, 10, 10}},
    };
    // clang-format off
    in_child([&] {
        init("thumb2");
        for (const Slot &s : slots) {
            set_thumb2_condition(s.firstcond, s.mask);
            EXPECT_EQ(num_thumb2_cond, int(s.conds.size()) + 1);
            EXPECT_EQ(cur_thumb2_pred_condn, -1);
            for (size_t i = 0; i < s.conds.size(); ++i)
                EXPECT_EQ(thumb2_cond[i], cond_func[s.conds[i]]) << i;
        }
    });
    // clang-format on
}

TEST(ItState, BlocksRunUnderTheirConditions) {
    in_child([&] {
        init("thumb2");
        load_thumb({0xBF00});
        const ExecCase cases[] = {
            // CMP sets Z; MOVS inside the block keeps it, so the else slot is skipped.
            {"ITE EQ", {0x2800, 0xBF0C, 0x2101, 0x2102, 0x1C42}, {{0, 0}, {1, 0}}, 0, {{1, 1}, {2, 1}}, 0, 5},
            {"ITEET NE",
             {0x2800, 0xBF13, 0x3301, 0x3301, 0x3301, 0x3301, 0x3301},
             {{0, 0}, {3, 0}},
             0,
             {{3, 3}},
             0,
             7},
            {"ITE AL: the else slot never runs",
             {0xBFEC, 0x3301, 0x3301, 0x3301},
             {{3, 0}},
             0,
             {{3, 2}},
             kAny,
             4},
            // A 16-bit B inside a block whose condition fails falls through.
            {"IT EQ; B", {0x2801, 0xBF08, 0xE7FE, 0x2105}, {{0, 0}, {1, 0}}, 0, {{1, 5}}, kAny, 4, 8},
            // SUB SP inside a block whose condition fails leaves SP.
            {"IT EQ; SUB sp", {0x2801, 0xBF08, 0xB082, 0xBF00}, {{0, 0}}, 0, {{13, kStack}}, kAny, 3, 6},
            // A 32-bit ADDS inside the block sets the flags.
            {"IT EQ; ADDS.W", {0x2800, 0xBF08, 0xF110, 0x0001}, {{0, 0}}, 0, {{0, 1}}, 0, 3},
            // A CMP inside the block updates the flags for the next slot.
            {"ITT EQ; CMP", {0x2800, 0xBF04, 0x2801, 0x2107}, {{0, 0}, {1, 0}}, 0, {{1, 0}}, N, 4},
            // The hint form of IT (mask 0) changes nothing.
            {"NOP (IT mask 0)", {0xBF00, 0x2101}, {{1, 0}}, 0, {{1, 1}}, 0, 2},
            // NOP.W inside a block honours the condition and runs straight on.
            {"IT NE; NOP.W",
             {0x2800, 0xBF18, 0xF3AF, 0x8000, 0x2109},
             {{0, 0}, {1, 0}},
             0,
             {{1, 9}},
             kAny,
             4,
             10},
        };
        for (const ExecCase &c : cases) {
            num_thumb2_cond = 0;
            run_case(c);
        }
    });
}

TEST(ItState, BreakpointInsideABlockDoesNotAdvanceItTwice) {
    in_child([&] {
        init("thumb2");
        // CMP r0,#0; ITTE EQ; ADDS r3,#1 x3; B .
        load_thumb({0x2800, 0xBF06, 0x3301, 0x3301, 0x3301, 0xE7FE});
        global.reg[0].u = 0;
        global.reg[3].u = 0;
        sim_set_breakpoint(kCode + 6);
        step(3);
        uint64_t insts = global.insts;
        step(); // stops at the breakpoint
        EXPECT_EQ(global.pc, kCode + 6);
        EXPECT_EQ(global.insts, insts);
        step(2);
        EXPECT_EQ(global.reg[3].u, 2u); // the else slot was skipped
        EXPECT_EQ(global.pc, kCode + 10);
    });
}

TEST(ThumbLoop, FirstInstructionAtAddressZeroRunsOnce) {
    for (const char *core : {"arm7", "arm9e", "thumb2"}) {
        in_child([&] {
            init(core);
            load_thumb({0x3001, 0xF110, 0x0001, 0xE7FE}, 0);
            global.reg[0].u = 0;
            step(1);
            EXPECT_EQ(global.reg[0].u, 1u);
            EXPECT_EQ(global.pc, 2u);
            if (std::string(core) == "thumb2") {
                step(1); // ADDS.W r0, r0, #1 is 4 bytes long
                EXPECT_EQ(global.reg[0].u, 2u);
                EXPECT_EQ(global.pc, 6u);
            }
        });
    }
}

TEST(ThumbLoop, StoresAreMerged) {
    in_child([&] {
        init("thumb2");
        EXPECT_EQ(isa_mode_tid_stores[thumb2], isa_mode_tid_stores[thumb]);
    });
    in_child([&] {
        init("arm9e");
        EXPECT_NE(isa_mode_tid_stores[thumb2], isa_mode_tid_stores[thumb]);
    });
}

TEST(Be8, InstructionsSwapInPlaceAndWritesRestoreThem) {
    in_child([&] {
        init("thumb2", true);
        // MOVW r0, #0x1234; MOVS r1, #5; B .   (BE-8 image: instructions little-endian)
        load_thumb({0xF241, 0x2034, 0x2105, 0xE7FE});
        step(2);
        EXPECT_EQ(global.reg[0].u, 0x1234u);
        EXPECT_EQ(global.reg[1].u, 5u);
        // Executed code reads back with each halfword's bytes reversed; data stays big-endian.
        EXPECT_EQ(read_bytes(kCode, 6), (std::vector<uint8_t>{0xF2, 0x41, 0x20, 0x34, 0x21, 0x05}));
        EXPECT_EQ(read_bytes(kCode + 6, 2), (std::vector<uint8_t>{0xFE, 0xE7})); // not executed yet

        // Writing over executed code: the old bytes are put back first, the new ones stay as
        // written and are swapped again when they run.
        write_bytes(kCode + 4, le16({0x2107}));
        EXPECT_EQ(read_bytes(kCode + 4, 2), (std::vector<uint8_t>{0x07, 0x21}));
        global.pc = kCode;
        step(2);
        EXPECT_EQ(global.reg[1].u, 7u);
        EXPECT_EQ(read_bytes(kCode + 4, 2), (std::vector<uint8_t>{0x21, 0x07}));

        // A data word in big-endian order loads as such.
        write_bytes(0x10000, {0x12, 0x34, 0x56, 0x78});
        run_case({"LDR.W", {0xF8D1, 0x0000}, {{1, 0x10000}}, 0, {{0, 0x12345678}}});
    });
}

TEST(Be8, SwapHelpersAreInverse) {
    in_child([&] {
        init("thumb2", true);
        load_thumb({0xF241, 0x2034, 0x2105, 0xBF00});
        const std::vector<uint8_t> before = read_bytes(kCode, 8);
        readin_swap_be8_memory(2, kCode);     // a 32-bit instruction: both halfwords
        readin_swap_be8_memory(2, kCode + 4); // a 16-bit one: one halfword
        EXPECT_EQ(read_bytes(kCode, 8),
                  (std::vector<uint8_t>{0xF2, 0x41, 0x20, 0x34, 0x21, 0x05, 0x00, 0xBF}));
        writeback_swap_be8_memory(2, kCode + 4);
        writeback_swap_be8_memory(2, kCode);
        EXPECT_EQ(read_bytes(kCode, 8), before);
        readin_swap_be8_memory(1, kCode); // ARM state: the whole word
        EXPECT_EQ(read_bytes(kCode, 4), (std::vector<uint8_t>{0x20, 0x34, 0xF2, 0x41}));
    });
}
