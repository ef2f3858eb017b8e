// Register dumps, disassembly lines, the PC trace, the usage text and the alternate-
// instruction stack with the address sets.
#include <cstdio>

#include "fixture.h"
#include "sim_test_util.h"

namespace {

// Checks the text printed by the simulator's reporting functions, then the alternate-instruction
// stack and the named address sets. The output tests set globals, capture standard output or point
// pc_trace_file at a memory stream, and compare strings exactly, so column widths matter. Calls
// that exit or initialise a target run in a child process. Counters and list nodes changed in the
// test process itself are zeroed or freed at the end of their tests.
TEST_F(SimState, RegisterDumpFormats) {
    for (int i = 0; i < 16; ++i) r(i) = 0x10 * i;
    r(15) = 0xABCDEF12;
    global.shadow_cpsr.flag_c = 1;
    global.shadow_cpsr.flag_v = 1;
    tot_cycl_count = 42;
    tot_cycl_latency = 3;
    global.cycles = 99;
    const std::string regs = "\n"
                             "              A1=       0  A2=      10  A3=      20  A4=      30\n"
                             "              V1=      40  V2=      50  V3=      60  V4=      70\n"
                             "              V5=      80  V6=      90  V7=      A0  V8=      B0\n"
                             "              IP=      C0  SP=      D0  LR=      E0  PC=ABCDEF12\n";
    testing::internal::CaptureStdout();
    dump_registerinfo(global.reg);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              regs + "              FLAG_C=1  FLAG_Z=0  FLAG_N=0  FLAG_V=1\n"
                     "              TOTAL CYCLE COUNT=42\n"
                     "              TOTAL LATENCY = 3\n\n");
    // This dump shares the register block but ends with global.cycles in place of the flags and
    // totals.
    testing::internal::CaptureStdout();
    dump_reg_info();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), regs + "              CLOCK = 99\n\n");
    tot_cycl_count = 0;
    tot_cycl_latency = 0;
}

TEST_F(SimState, DisassemblyLines) {
    current_pc = 0x8004;
    tot_cycl_count = 17;
    testing::internal::CaptureStdout();
    disassemble_arm_instrn("ADD", "AL");
    cur_insn_cycle_count = 3;
    disassemble_arm_instrn("ADD", "EQ");
    // Must print nothing: the expected text holds just the two ARM lines, where AL adds no suffix
    // and EQ does.
    disassemble_thumb_instrn("ADD", "EQ", 1, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "              PC =   8004:   ADD\tCC= 1\tTC=17\n"
                                                      "              PC =   8004: ADDEQ\tCC= 3\tTC=17\n");
    tot_cycl_count = 0;
}

TEST(Trace, OneLinePerDiscontinuity) {
    in_child([] {
        init_target("arm7");
        use_test_decoder();
        map_text(0x8000, 64);
        // The jump at 0x8004 goes to the next word anyway, and the one at 0x8008 loops to itself,
        // so a run with count 10 still traces only two lines.
        write_words(0x8000, {op(OP_NOP), op(OP_JUMP, 0x8008), op(OP_JUMP, 0x8008)});
        write_reg(15, 0x8000);
        char *buf = nullptr;
        size_t len = 0;
        pc_trace_file = open_memstream(&buf, &len);
        pc_trace = 1;
        TRG_ARGS a = args_at(0);
        a.trg_count = 10;
        TRG_call(TRG_RUN, &a);
        // Closing the memory stream completes buf, so it comes before the comparison. The pointer
        // is cleared so that nothing writes to the closed stream.
        std::fclose(pc_trace_file);
        pc_trace_file = nullptr;
        EXPECT_STREQ(buf, "         0 0x00000000\n         1 0x00008008\n");
        std::free(buf);
    });
}

TEST(Trace, UsageText) {
    EXPECT_EXIT(help("armsim"), ::testing::ExitedWithCode(1), "");
    // clang-format off
    in_child([] {
        testing::internal::CaptureStdout();
        // help ends its process, so it runs in a fork that inherits the captured standard output;
        // the wait makes sure the text is complete. The exit test above matches standard error
        // only.
        pid_t pid = fork();
        if (pid == 0) help("armsim");
        int st;
        waitpid(pid, &st, 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.substr(0, 40), "armsim [options] executeable.out\n\nOption");
        EXPECT_NE(out.find("  -{arm7,arm9e,arm11}      Architecture to simulate. Default is arm7\n"), std::string::npos);
        EXPECT_NE(out.find("  -dbg\t  Output debug information\n"), std::string::npos);
    });
    // clang-format on
}

TEST(Trace, DisplaySwitches) {
    set_reg_display(0);
    EXPECT_EQ(use_basic_regs, 1);
    // The flag is the inverse of the argument: 0 turns it on and 5 turns it off.
    set_reg_display(5);
    EXPECT_EQ(use_basic_regs, 0);
    switch_to_thumb_mode();
    EXPECT_EQ(is_thumb_mode(), 1);
    switch_to_arm_mode();
    EXPECT_EQ(is_thumb_mode(), 0);
}

void h_a() {}
void h_b() {}

TEST_F(SimState, AlternateInstructionStack) {
    EXPECT_EQ(popAltInsStack(), nullptr);
    EXPECT_TRUE(atEndAltInsStack());
    pushAltInsStack(h_a);
    pushAltInsStack(h_b);
    EXPECT_EQ(nextAltInsStack(), h_b);
    EXPECT_EQ(popAltInsStack(), h_b);
    EXPECT_EQ(popAltInsStack(), h_a);
    EXPECT_TRUE(atEndAltInsStack());
    // Popping only moves a position and keeps the nodes, so after a reset the last one pushed is
    // next again.
    resetAltInsStack();
    EXPECT_EQ(nextAltInsStack(), h_b);
    // Decoding empties it; nodes are reused afterwards.
    clearAltInsStack();
    EXPECT_EQ(popAltInsStack(), nullptr);
    // Clearing keeps the head node, and the push below must refill it, not allocate another.
    AltInsStack_t *first = rec.sem_func_stack;
    pushAltInsStack(h_a);
    EXPECT_EQ(rec.sem_func_stack, first);
    EXPECT_EQ(popAltInsStack(), h_a);
    // Reads next before each free and leaves the head null, so rec keeps no dangling pointer.
    while (rec.sem_func_stack) {
        AltInsStack_t *n = rec.sem_func_stack;
        rec.sem_func_stack = n->next;
        std::free(n);
    }
}

TEST(AddressSets, NamedSets) {
    in_child([] {
        addAltInsAddr("loop", 0x100);
        addAltInsAddr("loop", 0x100);
        addAltInsAddr("loop", 0x200);
        ASSERT_NE(memberAltInsAddr("loop", 0x100), nullptr);
        int n = 0;
        for (AddrSet_t *s = getInsAddr("loop"); s; s = s->next) ++n;
        // Three adds give two members because the repeated 0x100 is kept once.
        EXPECT_EQ(n, 2);
        removeAltInsAddr("loop", 0x100);
        EXPECT_EQ(memberAltInsAddr("loop", 0x100), nullptr);
        EXPECT_EQ(memberAltInsAddr("other", 0x200), nullptr);
        // Drops the whole set with its name. For an unknown name findInsAddr returns null, whereas
        // getInsAddr ends the process with status 1.
        removeInsAddr("loop");
        EXPECT_EQ(findInsAddr("loop"), nullptr);
    });
    EXPECT_EXIT(getInsAddr("nokey"), ::testing::ExitedWithCode(1),
                "ERROR: InsAddr object: nokey - not found.\n");
}

} // namespace
