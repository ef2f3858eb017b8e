// The target-driver interface: target selection, registers, unit accesses, maps, runs,
// status words, breakpoints and the undefined-instruction exception.
#include <csignal>

#include "sim_test_util.h"

namespace {

// One row of the selection test. The banner is compared with everything written to stderr, so an
// extra warning or a missing newline fails the row.
struct TargetCase {
    const char *name;
    uintptr_t flags;
    const char *banner;
    uint32_t features; // bit per feature_t
};

// The shift is done in 32 bits, so a feature_t value has to stay below 32 to be usable here.
constexpr uint32_t F(feature_t f) { return 1u << f; }

class TargetSelection : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetSelection, BannerAndFeatures) {
    const TargetCase &c = GetParam();
    in_child([&] {
        // Capture has to start before init_target(), which prints the banner while it selects the
        // core.
        testing::internal::CaptureStderr();
        EXPECT_EQ(init_target(c.name, c.flags, 0), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.banner);
        EXPECT_EQ(feature_set, feature_set_t(c.features));
    });
}

// Three rows share a name that leaves the core to the flags: low bits 3, 2 and 1 give Thumb-2,
// arm9e and arm7, and the name is accepted in either case. In the other rows the name picks the
// core. Bit 0x8 or bit 0x10 alone is enough for a big-endian banner.
INSTANTIATE_TEST_SUITE_P(
    Names, TargetSelection,
    ::testing::Values(TargetCase{"arm7", 0, "TARGET CPU: arm7, ENDIANNESS: LITTLE\n",
                                 F(archv5_and_lower_FEATURE) | F(arm7_FEATURE)},
                      TargetCase{"arm9e", 0x8, "TARGET CPU: arm9e, ENDIANNESS: BIG\n",
                                 F(archv5_and_lower_FEATURE) | F(archv5_and_higher_FEATURE) | F(DSP_FEATURE) |
                                     F(archv5_FEATURE)},
                      TargetCase{"QL600", 0x1B, "TARGET CPU: ARM11/Thumb-2, ENDIANNESS: BIG\n",
                                 F(archv6_t2_FEATURE) | F(media_FEATURE) | F(DSP_FEATURE) |
                                     F(archv5_and_higher_FEATURE) | F(archv6_and_higher_FEATURE)},
                      TargetCase{"ql600", 0x2, "TARGET CPU: arm9e, ENDIANNESS: LITTLE\n",
                                 F(archv5_and_lower_FEATURE) | F(archv5_and_higher_FEATURE) | F(DSP_FEATURE) |
                                     F(archv5_FEATURE)},
                      TargetCase{"QL600", 0x1, "TARGET CPU: arm7, ENDIANNESS: LITTLE\n",
                                 F(archv5_and_lower_FEATURE) | F(arm7_FEATURE)},
                      TargetCase{"arm11", 0x10,
                                 "TARGET CPU: arm11, ENDIANNESS: BIG\nNo cycles measurement for ARM11\n",
                                 F(archv5_and_lower_FEATURE) | F(archv6_FEATURE)},
                      TargetCase{"archv6", 0, "TARGET CPU: archv6, ENDIANNESS: LITTLE\n",
                                 F(archv5_and_lower_FEATURE) | F(archv6_FEATURE)}));

// A name that selects no instruction set would leave every run at its first instruction
// forever: the target refuses it.
TEST(TargetSelection, NameWithoutInstructionSetIsRefused) {
    // The core name is case-sensitive here. The warning ends without a newline, so the banner
    // follows it directly in the expected text.
    in_child([] {
        testing::internal::CaptureStderr();
        EXPECT_EQ(init_target("Arm7", 0, 0), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "WARNING: Invalid FEATURE: Arm7 will be ignoredTARGET CPU: Arm7, ENDIANNESS: LITTLE\n"
                  "No instruction set for processor \"Arm7\": use arm7, arm9e or thumb2\n");
    });
    // The third argument silences the banner but not the refusal, which is still printed in full.
    in_child([] {
        testing::internal::CaptureStderr();
        EXPECT_EQ(init_target("thumb", 0, 1), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "No instruction set for processor \"thumb\": use arm7, arm9e or thumb2\n");
    });
    // A null name is refused before any banner, even though quiet is 0, and leaves no feature
    // selected.
    in_child([] {
        testing::internal::CaptureStderr();
        EXPECT_EQ(init_target(nullptr, 0x18, 0), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "No instruction set for processor \"\": use arm7, arm9e or thumb2\n");
        EXPECT_TRUE(feature_set.none());
    });
}

TEST(TargetSelection, Quiet) {
    in_child([] {
        testing::internal::CaptureStderr();
        init_target("arm7", 0, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    });
}

TEST(TargetSelection, MemoryModeString) {
    in_child([] {
        init_target("thumb2", 0x18, 1, "be32");
        EXPECT_TRUE(isFeature(be32_FEATURE));
        // Store merge of the Thumb-2 core.
        EXPECT_EQ(isa_mode_tid_stores[thumb2], isa_mode_tid_stores[thumb]);
    });
    // Same core and flags as above, so only the mode string can account for the difference in
    // be32_FEATURE.
    in_child([] {
        init_target("thumb2", 0x18, 1, "be8");
        EXPECT_FALSE(isFeature(be32_FEATURE));
    });
}

TEST(Driver, StubEntryPointsAndNullArguments) {
    in_child([] {
        init_target("arm7");
        EXPECT_EQ(TRG_quit(), 0);
        EXPECT_EQ(TRG_mode(TRG_MODE_MAP, 0), 0);
        EXPECT_EQ(TRG_check(0, 0), nullptr);
        TRG_dequeue(nullptr);
        // The null argument block is deliberate: halting needs no parameters and still has to
        // update the simulator status.
        EXPECT_EQ(TRG_call(TRG_HALT, nullptr), 0);
        EXPECT_EQ(global.sim.status, TRG_STAT_HALT);
        EXPECT_EQ(TRG_call(TRG_RESET, nullptr), 0);
        // Each number, including a negative and a very large one, must return 0 without needing an
        // argument block. The streamed value names the one that fails.
        for (TRG_CMD c : {11, 12, 17, 18, 22, 23, 26, 31, 45, 60, 61, -1, 1000})
            EXPECT_EQ(TRG_call(c, nullptr), 0) << c;
    });
}

TEST(Driver, Revision) {
    in_child([] {
        init_target("arm7");
        // Every field starts with a recognizable value, which shows what the command writes: the
        // silicon name is replaced, the other two names become null, and the numbers 7, 8 and 9
        // survive.
        TRG_REVISION r{7, 8, 9, "x", "y", "z"};
        EXPECT_EQ(call(TRG_REV, args_at(0, 0, &r)), 0);
        EXPECT_STREQ(r.trg_silicon_name, "ARM V4/5E/6 SIMULATOR, Revision 0.1");
        EXPECT_EQ(r.trg_target_name, nullptr);
        EXPECT_EQ(r.trg_misc_name, nullptr);
        EXPECT_EQ(r.trg_silicon_rev, 7);
        EXPECT_EQ(r.trg_target_rev, 8);
        EXPECT_EQ(r.trg_misc_rev, 9);
    });
}

TEST(Driver, Registers) {
    in_child([] {
        init_target("arm7");
        // Each register gets its own value, so a write that lands in the wrong one is noticed;
        // register 7 must read back 0x107. Register 15 is written separately because it has to
        // reach global.pc.
        for (uint32_t id = 0; id <= 14; ++id) EXPECT_EQ(write_reg(id, 0x100 + id), 0);
        EXPECT_EQ(write_reg(15, 0x8000), 0);
        EXPECT_EQ(global.pc, 0x8000u);
        int rc;
        EXPECT_EQ(read_reg(7, &rc), 0x107u);
        EXPECT_EQ(read_reg(15, &rc), 0x8000u);
        // The counter is wider than a register read, so only its low 32 bits come back:
        // 0x123456789 reads as 0x23456789.
        global.cycles = 0x123456789ull;
        EXPECT_EQ(read_reg(TRG_CLK_ID, &rc), 0x23456789u);
        EXPECT_EQ(rc, 0);
        // Ids just above the program counter must fail in both directions. Reads report that
        // through rc, writes through the return value.
        for (uint32_t id = 16; id <= 36; ++id) {
            read_reg(id, &rc);
            EXPECT_EQ(rc, -1) << id;
            EXPECT_EQ(write_reg(id, 1), -1) << id;
        }
        EXPECT_EQ(write_reg(TRG_CLK_ID, 1), -1);
    });
}

// Lengths and offsets are in bits, as in the argument block they are copied to.
struct UnitCase {
    uintptr_t flags;
    uint32_t len, off, expect;
};
class UnitRead : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitRead, WidthOffsetAndByteOrder) {
    const UnitCase c = GetParam();
    in_child([c] {
        init_target("arm7", c.flags);
        map_data(0x100, 16);
        uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
        ASSERT_EQ(call(TRG_MBLOCK_WRITE, args_at(0x100, 32, bytes)), 0);
        // The filler shows whether the read stored anything: a width of 12 bits must leave it as
        // it is, although the call still returns 0.
        uint32_t v = 0xCCCCCCCC;
        TRG_ARGS a = args_at(0x100, c.len, &v);
        // The offset shifts the loaded unit right after byte order is applied. Little-endian, the
        // four bytes load as 0x78563412, and an offset of 28 leaves 7. An offset of 40 on a 16-bit
        // unit gives 0.
        a.trg_off = c.off;
        EXPECT_EQ(TRG_call(TRG_MVAL_READ, &a), 0);
        EXPECT_EQ(v, c.expect);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitRead,
                         ::testing::Values(UnitCase{0x18, 16, 0, 0x1234}, UnitCase{0, 16, 0, 0x3412},
                                           UnitCase{0x8, 32, 0, 0x12345678}, UnitCase{0, 32, 0, 0x78563412},
                                           UnitCase{0, 8, 0, 0x12}, UnitCase{0, 8, 4, 0x1},
                                           UnitCase{0, 32, 28, 0x7}, UnitCase{0, 16, 40, 0},
                                           UnitCase{0, 12, 0, 0xCCCCCCCC}));

TEST(Driver, UnitWrite) {
    in_child([] {
        init_target("arm7");
        map_data(0x100, 16);
        // v is a by-value parameter, so its address stays valid for the whole call and the
        // caller's value is untouched.
        auto put = [](uint32_t addr, uint32_t len, uint32_t off, uint32_t v) {
            TRG_ARGS a = args_at(addr, len, &v);
            a.trg_off = off;
            return TRG_call(TRG_MVAL_WRITE, &a);
        };
        uint8_t b = 0xAB;
        mwrite_b(&b, 1, 0x100);
        // The value moves left by the offset and the bits below it are kept: 0x5 << 4 is 0x50, and
        // the old low nibble 0xB makes 0x5B.
        EXPECT_EQ(put(0x100, 8, 4, 0x5), 0);
        mread_b(&b, 0x100);
        EXPECT_EQ(b, 0x5B);
        // Bits shifted past the unit are lost.
        EXPECT_EQ(put(0x104, 16, 12, 0xFFFF), 0);
        uint16_t h;
        mread_h(&h, 0x104);
        EXPECT_EQ(h, 0xF000);
        EXPECT_EQ(put(0x108, 32, 0, 0xDEADBEEF), 0);
        uint32_t w;
        mread_w(&w, 0x108);
        EXPECT_EQ(w, 0xDEADBEEFu);
        // Odd widths write nothing.
        EXPECT_EQ(put(0x10C, 24, 0, 0xFFFFFFFF), 0);
        mread_w(&w, 0x10C);
        EXPECT_EQ(w, 0u);
    });
}

TEST(Driver, MapsAndContents) {
    // clang-format off
    in_child([] {
        init_target("arm7");
        // High bounds are inclusive. A data map is rounded up to whole 4-byte words, so 2 bytes at
        // 0x200 end at 0x203, while the 2-byte text map below ends at 0x401.
        map_data(0x200, 2);
        ASSERT_EQ(dSegNum, 1u);
        EXPECT_EQ(dTLB[0].low, 0x200u);
        EXPECT_EQ(dTLB[0].high, 0x203u);
        map_text(0x400, 2);
        ASSERT_EQ(iSegNum, 1u);
        EXPECT_EQ(iTLB[0].high, 0x401u);
        // COFF write in loader-sized chunks joins one segment.
        std::vector<uint8_t> buf(512);
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i);
        TRG_ARGS a = args_at(0x1000, 512 * 8, buf.data());
        a.trg_attr = TRG_ATTR_TEXT;
        EXPECT_EQ(TRG_call(TRG_COFF_WRITE, &a), 0);
        // The second chunk starts right after 0x11FF, the end of the first, so the segment grows
        // to 0x13FF and the count stays at 2 instead of reaching 3.
        a.trg_addr = 0x1200;
        EXPECT_EQ(TRG_call(TRG_COFF_WRITE, &a), 0);
        EXPECT_EQ(iSegNum, 2u);
        EXPECT_EQ(iTLB[1].low, 0x1000u);
        EXPECT_EQ(iTLB[1].high, 0x13FFu);
        std::vector<uint8_t> back(1024);
        EXPECT_EQ(call(TRG_MBLOCK_READ, args_at(0x1000, 1024 * 8, back.data())), 0);
        // Byte 0x1FF is the last of the first chunk (511 truncated to 0xFF) and byte 0x201 is the
        // second byte of the next, so the read crosses the seam between them.
        EXPECT_EQ(back[0x1FF], 0xFF);
        EXPECT_EQ(back[0x201], 0x01);
        // A data COFF write of 1 byte keeps the rest of its 4 bytes zero.
        uint8_t one = 0x77;
        EXPECT_EQ(call(TRG_COFF_WRITE, args_at(0x3000, 8, &one)), 0);
        uint32_t w;
        mread_w(&w, 0x3000);
        EXPECT_EQ(w, 0x77u);
        // Fill.
        uint32_t fill = 0x1234A5;
        TRG_ARGS f = args_at(0x4000, 6 * 8, &fill);
        f.trg_count = 32;
        EXPECT_EQ(TRG_call(TRG_MVAL_FILL, &f), 0);
        uint8_t b6[8] = {};
        call(TRG_MBLOCK_READ, args_at(0x4000, 64, b6));
        EXPECT_EQ(std::vector<uint8_t>(b6, b6 + 8), (std::vector<uint8_t>{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0, 0}));
    });
    // clang-format on
}

TEST(Driver, EmptyAndWrappingMaps) {
    in_child([] {
        init_target("arm7");
        TRG_ARGS a = args_at(0, 7); // 0 bytes
        a.trg_attr = TRG_ATTR_TEXT;
        EXPECT_EQ(TRG_call(TRG_MAP_SET, &a), 0);
        EXPECT_EQ(iSegNum, 0u);
        EXPECT_EQ(call(TRG_MAP_SET, args_at(0x500, 0)), 0);
        EXPECT_EQ(dSegNum, 0u);
        uint8_t buf[32];
        std::memset(buf, 0x5A, sizeof buf);
        // 32 bytes from this address would pass the top of the 32-bit space. The segment has to
        // end at 0xFFFFFFFF, with 16 bytes in it, and must not wrap round to 0.
        a = args_at(0xFFFFFFF0u, 32 * 8, buf);
        a.trg_attr = TRG_ATTR_TEXT;
        EXPECT_EQ(TRG_call(TRG_COFF_WRITE, &a), 0);
        ASSERT_EQ(iSegNum, 1u);
        EXPECT_EQ(iTLB[0].low, 0xFFFFFFF0u);
        EXPECT_EQ(iTLB[0].high, 0xFFFFFFFFu);
        uint8_t b = 0;
        mread_b(&b, 0xFFFFFFFFu);
        EXPECT_EQ(b, 0x5A);
    });
}

// ---------------------------------------------------------------------------------------------
// Runs.

void setup_program(const char *core, std::initializer_list<uint32_t> words, uint32_t at = 0x8000) {
    // The order matters: the core is selected before the test decoder is installed, and the text
    // is mapped before words are written into it. The map is 0x100 bytes, room for 64 words. The
    // program counter is left at the first word, ready for a run or step.
    init_target(core);
    use_test_decoder();
    map_text(at, 0x100);
    write_words(at, words);
    write_reg(15, at);
}

TEST(Run, StatusWords) {
    in_child([] {
        setup_program("arm7", {op(OP_NOP), op(OP_JUMP, 0x8000)});
        EXPECT_EQ(status(), 0u);
        // A run executes 500 instructions and returns. While the target is running, each status()
        // call executes another 500, so polling is what drives the program; after a halt it adds
        // none. Tests that count instructions have to account for their own status() calls.
        EXPECT_EQ(call(TRG_RUN, args_at(0)), 0);
        EXPECT_EQ(global.insts, 500u);
        EXPECT_EQ(status(), TRG_STAT_EMU_RUN);
        EXPECT_EQ(global.insts, 1000u);
        EXPECT_EQ(TRG_call(TRG_HALT, nullptr), 0);
        EXPECT_EQ(status(), TRG_STAT_HALT);
        EXPECT_EQ(global.insts, 1000u);
        TRG_ARGS a = args_at(0);
        // A nonzero count replaces the batch of 500, giving 1000 + 7. The step that follows adds
        // exactly one.
        a.trg_count = 7;
        TRG_call(TRG_RUN, &a);
        EXPECT_EQ(global.insts, 1007u);
        EXPECT_EQ(TRG_call(TRG_STEP, nullptr), 0);
        EXPECT_EQ(global.insts, 1008u);
        EXPECT_EQ(status(), TRG_STAT_EMU_RUN);
    });
}

TEST(Run, BreakpointStopAndResume) {
    in_child([] {
        setup_program("arm7", {op(OP_COUNT), op(OP_COUNT), op(OP_COUNT), op(OP_JUMP, 0x8000)});
        call(TRG_BP_SET, args_at(0x8008));
        call(TRG_BP_SET, args_at(0x8008)); // one slot
        EXPECT_EQ(cur_bp_index, 1u);
        // The stop comes before the instruction at 0x8008 runs: two counting instructions have
        // executed and the program counter rests on the breakpoint.
        call(TRG_RUN, args_at(0));
        EXPECT_EQ(status(), TRG_STAT_HALT | TRG_STAT_BREAK);
        EXPECT_EQ(read_reg(15), 0x8008u);
        EXPECT_EQ(test_exec_count, 2);
        EXPECT_EQ(global.insts, 2u);
        // Resuming executes the instruction at the breakpoint.
        call(TRG_STEP, args_at(0));
        EXPECT_EQ(test_exec_count, 3);
        EXPECT_EQ(read_reg(15), 0x800Cu);
        // From 0x800C the jump goes back to 0x8000, and two more counting instructions run before
        // the same breakpoint stops it, so the count goes from 3 to 5.
        call(TRG_RUN, args_at(0));
        EXPECT_EQ(read_reg(15), 0x8008u);
        EXPECT_EQ(test_exec_count, 5);
        // Cleared: no longer stops.
        call(TRG_BP_CLR, args_at(0x8008));
        call(TRG_STEP, args_at(0));
        TRG_ARGS a = args_at(0);
        // The loop is four instructions long, so 40 of them pass the cleared address ten times.
        a.trg_count = 40;
        TRG_call(TRG_RUN, &a);
        EXPECT_EQ(status(), TRG_STAT_EMU_RUN);
    });
}

TEST(Run, ClearedBreakpointAtZeroDoesNotStop) {
    in_child([] {
        // The program alternates between 0x8000 and 0, four instructions a round, so 40
        // instructions execute the counting one at address 0 ten times. A cleared slot that still
        // matched address 0 would stop it on the first visit.
        setup_program("arm7", {op(OP_NOP), op(OP_JUMP, 0)});
        map_text(0, 16);
        write_words(0, {op(OP_COUNT), op(OP_JUMP, 0x8000)});
        call(TRG_BP_SET, args_at(0));
        call(TRG_BP_CLR, args_at(0));
        TRG_ARGS a = args_at(0);
        a.trg_count = 40;
        TRG_call(TRG_RUN, &a);
        EXPECT_EQ(test_exec_count, 10);
        // The field is read directly because status() would run another batch.
        EXPECT_EQ(global.sim.status, TRG_STAT_EMU_RUN);
    });
}

TEST(Run, ManyBreakpointsReuseClearedSlots) {
    in_child([] {
        setup_program("arm7", {op(OP_NOP)});
        for (uint32_t i = 0; i < 600; ++i) call(TRG_BP_SET, args_at(0x10000 + 4 * i));
        EXPECT_EQ(cur_bp_index, 600u);
        // Clearing every second breakpoint frees 300 slots, and the 300 new ones must fill exactly
        // those, so the index stays at 600 instead of growing to 900.
        for (uint32_t i = 0; i < 600; i += 2) call(TRG_BP_CLR, args_at(0x10000 + 4 * i));
        for (uint32_t i = 0; i < 300; ++i) call(TRG_BP_SET, args_at(0x20000 + 4 * i));
        EXPECT_EQ(cur_bp_index, 600u);
        EXPECT_TRUE(breakpoint_set_at_addr(0x20000 + 4 * 299));
        // 0x10004 belongs to i = 1, which was not cleared, so reuse must not have overwritten it;
        // 0x10000 belongs to i = 0 and is gone.
        EXPECT_TRUE(breakpoint_set_at_addr(0x10004));
        EXPECT_FALSE(breakpoint_set_at_addr(0x10000));
        call(TRG_BP_RESET, args_at(0));
        EXPECT_FALSE(breakpoint_set_at_addr(0x10004));
        EXPECT_EQ(cur_bp_index, 0u);
    });
}

TEST(Run, FirstInstructionAtZeroDecodesOnce) {
    for (const char *core : {"arm7", "arm9e", "archv6", "thumb2"})
        in_child([core] {
            // The program counter is not set: the test relies on it being 0 after init_target().
            // Address 0 is the special case, since an empty decode record could pass for one that
            // already belongs to it.
            init_target(core);
            use_test_decoder();
            map_text(0, 64);
            write_words(0, {op(OP_COUNT), op(OP_COUNT), op(OP_JUMP, 0x100)});
            TRG_ARGS a = args_at(0);
            a.trg_count = 3;
            TRG_call(TRG_RUN, &a);
            EXPECT_EQ(test_exec_count, 2) << core;
            EXPECT_EQ(global.pc, 0x100u) << core;
            // Three instructions, three decodes: a skipped decode at address 0 would give 2, a
            // repeated one 4. The jump target 0x100 is unmapped but never fetched, because the
            // count ends the run first.
            EXPECT_EQ(test_decode_count, 3) << core;
        });
}

TEST(Run, CyclesPerCore) {
    struct C {
        const char *core;
        uint64_t cycles;
    };
    // The sum is one cycle for the NOP, five for the second instruction and one for the jump. The
    // last two cores keep no cycle count, yet must still count instructions.
    for (C c :
         {C{"arm7", 1 + 5 + 1}, C{"arm9e", 1 + 5 + 1}, C{"thumb2", 1 + 5 + 1}, C{"archv6", 0}, C{"arm11", 0}})
        in_child([c] {
            setup_program(c.core, {op(OP_NOP), op(OP_CYCLES, 5), op(OP_JUMP, 0x9000)});
            TRG_ARGS a = args_at(0);
            a.trg_count = 3;
            TRG_call(TRG_RUN, &a);
            EXPECT_EQ(global.cycles, c.cycles) << c.core;
            EXPECT_EQ(global.insts, 3u) << c.core;
            EXPECT_EQ(global.pc, 0x9000u) << c.core;
            EXPECT_EQ(read_reg(TRG_CLK_ID), static_cast<uint32_t>(c.cycles));
        });
}

TEST(Run, SameIndexAddressesKeepTheirOwnRecords) {
    in_child([] {
        init_target("arm7");
        use_test_decoder();
        map_text(0x8000, 16);
        map_text(0xC000, 16);
        write_words(0x8000, {op(OP_JUMP, 0xC000)});
        write_words(0xC000, {op(OP_JUMP, 0x8000)});
        write_reg(15, 0x8000);
        TRG_ARGS a = args_at(0);
        a.trg_count = 6;
        TRG_call(TRG_RUN, &a);
        // The two jumps compete for one decode slot, so each of the 6 executions decodes again.
        // Their persistent records are separate and still count 3 executions each.
        EXPECT_EQ(test_decode_count, 6);
        persist_t *p1 = get_persist_ptr(0x8000), *p2 = get_persist_ptr(0xC000);
        EXPECT_NE(p1, p2);
        EXPECT_EQ(p1->e_count, 3u);
        EXPECT_EQ(p2->e_count, 3u);
        // Records keep their identity when a smaller address joins the chain.
        persist_t *p0 = get_persist_ptr(0x4000);
        EXPECT_EQ(get_persist_ptr(0x8000), p1);
        EXPECT_EQ(get_persist_ptr(0xC000), p2);
        EXPECT_EQ(p0->address, 0x4000u);
        EXPECT_EQ(p1->address, 0x8000u);
    });
}

TEST(Run, CodeWritesInvalidate) {
    in_child([] {
        setup_program("arm7", {op(OP_COUNT), op(OP_JUMP, 0x8000)});
        map_data(0x20000, 16);
        TRG_ARGS a = args_at(0);
        // Two instructions make one pass of the loop and return to 0x8000, so the same argument
        // block can be reused for each later pass.
        a.trg_count = 2;
        TRG_call(TRG_RUN, &a);
        EXPECT_EQ(test_decode_count, 2);
        uint32_t w = 0x1234;
        mwrite_w(&w, 0x20000); // unrelated data
        TRG_call(TRG_RUN, &a);
        EXPECT_EQ(test_decode_count, 2);
        // A 2-byte write into the instruction segment.
        uint8_t bytes[2] = {OP_NOP, 0};
        call(TRG_MBLOCK_WRITE, args_at(0x8000, 16, bytes));
        TRG_call(TRG_RUN, &a);
        EXPECT_EQ(test_decode_count, 3);
        EXPECT_EQ(test_exec_count, 2);
    });
}

TEST(Run, WriteIntoSecondHalfwordInvalidatesTheInstruction) {
    in_child([] {
        init_target("arm7");
        use_test_decoder();
        map_text(0x8000, 64);
        set_thumb_mode();
        write_reg(15, 0x8002);
        write_words(0x8000, {0, 0});
        call(TRG_STEP, args_at(0));
        // A reference into the store, not a copy, so the check after the write sees the slot
        // change in place.
        tid_t &e = global.tid_store[tid_index(0x8002)];
        EXPECT_EQ(e.address, 0x8002u);
        EXPECT_NE(e.sem_func, sem_func_undecoded);
        uint16_t h = 0;
        // The written address differs from the one the record is filed under, so clearing only the
        // slot of 0x8004 would leave the stale instruction at 0x8002 in use.
        mwrite_h(&h, 0x8004); // the second halfword of a 32-bit instruction at 0x8002
        EXPECT_EQ(e.sem_func, sem_func_undecoded);
    });
}

TEST(Run, UndefinedInstructionFromThumb) {
    in_child([] {
        setup_program("arm9e", {op(OP_SETFLAGS), op(OP_THUMB, 0x8010)});
        // The exception vector at address 4 needs mapped memory, because this test later writes an
        // instruction there and executes it.
        map_text(0, 64);
        write_words(0x8010, {op(OP_UNDEF)});
        call(TRG_RUN, args_at(0));
        EXPECT_EQ(status(), TRG_STAT_HALT | TRG_STAT_BREAK);
        EXPECT_EQ(read_reg(15), 4u);
        EXPECT_EQ(global.cpu_mode, uint32_t(undefined_mode));
        EXPECT_EQ(global.sz_1_inst, 4u);
        EXPECT_EQ(current_mode, 1);
        // The link register holds the address of the undefined instruction plus 4: 0x8010 + 4.
        EXPECT_EQ(global.reg[14].u, 0x8014u);
        // The saved status keeps the state before the exception: all four condition flags, the
        // Thumb bit 0x20 and supervisor mode, 19. The current status keeps the flags, drops the
        // Thumb bit, sets the IRQ mask 0x80 and enters undefined mode, 27.
        EXPECT_EQ(global.spsr, 0xF0000000u | 0x20u | 19u);
        read_cpsr();
        EXPECT_EQ(global.cpsr, 0xF0000000u | 0x80u | 27u);
        // The next step executes the vector without stopping again.
        write_words(4, {op(OP_COUNT)});
        call(TRG_STEP, args_at(0));
        EXPECT_EQ(test_exec_count, 1);
        EXPECT_EQ(read_reg(15), 8u);
    });
}

TEST(Run, UndecodableWordTakesTheUndefinedException) {
    in_child([] {
        // The test decoder is left out on purpose: the word has to go through the real decode
        // tables.
        init_target("arm7");
        map_text(0x8000, 16);
        write_words(0x8000, {0xE7F000F0}); // no A32 row claims it
        write_reg(15, 0x8000);
        testing::internal::CaptureStderr();
        call(TRG_STEP, args_at(0));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "No valid decode for PC = 00008000\n");
        // Nothing is mapped at address 4, so the stop must come before the vector is fetched.
        EXPECT_EQ(read_reg(15), 4u);
        EXPECT_EQ(status(), TRG_STAT_HALT | TRG_STAT_BREAK);
    });
}

// EXPECT_EXIT runs the block in a process of its own, so the simulator's exit does not end the
// test program. Nothing is mapped, so the first fetch is the one that fails.
TEST(Run, FetchFromUnmappedMemoryEnds) {
    EXPECT_EXIT(
        {
            init_target("arm7");
            write_reg(15, 0x7000);
            call(TRG_STEP, args_at(0));
        },
        ::testing::ExitedWithCode(1), "Reading instruction from unitialized memory at address 0x00007000\n");
}

// The expected message gives 0x8000, the instruction just stepped, and not 0x8004, the next one.
// The message is matched as a regular expression, hence the escaped parentheses.
TEST(Run, HostSignalReportsThePc) {
    EXPECT_EXIT(
        {
            setup_program("arm7", {op(OP_NOP), op(OP_NOP)});
            call(TRG_STEP, args_at(0));
            std::raise(SIGTERM);
        },
        ::testing::ExitedWithCode(SIGTERM), "ERROR\\(15\\): Illegal operation at pc = 0x00008000\n");
}

// ---------------------------------------------------------------------------------------------
// Thumb-2 loop.

TEST(Thumb2Loop, KeptFlagsAndItStateAtBreakpoints) {
    // The first instruction sets the flags but also asks to keep the old ones, so all four must
    // still be 0. The second sets them without that request, and Z becomes 1.
    in_child([] {
        setup_program("thumb2", {op(OP_SETFLAGS | OP_KEEPFLAGS), op(OP_SETFLAGS), op(OP_JUMP, 0x9000)});
        call(TRG_STEP, args_at(0));
        EXPECT_EQ(global.shadow_cpsr.flag_n | global.shadow_cpsr.flag_z | global.shadow_cpsr.flag_c |
                      global.shadow_cpsr.flag_v,
                  0u);
        call(TRG_STEP, args_at(0));
        EXPECT_EQ(global.shadow_cpsr.flag_z, 1u);
        // A breakpoint stop inside an IT block leaves the block's state as it was.
        set_thumb2_condition(0, 0x8); // one instruction
        call(TRG_BP_SET, args_at(0x8008));
        // The program counter is already at 0x8008, but this breakpoint is new, so the step stops
        // before executing anything and the block's counters stay at 2 and -1. The next step
        // resumes past it, executes the jump and uses up one count.
        call(TRG_STEP, args_at(0));
        EXPECT_EQ(status(), TRG_STAT_HALT | TRG_STAT_BREAK);
        EXPECT_EQ(num_thumb2_cond, 2);
        EXPECT_EQ(cur_thumb2_pred_condn, -1);
        call(TRG_STEP, args_at(0));
        EXPECT_EQ(num_thumb2_cond, 1);
        EXPECT_EQ(cur_thumb2_pred_condn, 0);
    });
}

} // namespace
