/*
 * Calls the loader's target helpers directly and compares the commands that reach the fake target,
 * and the memory and registers it holds, with the expected values. The helpers for memory,
 * registers, breakpoints and runs return 1 for success and 0 for a refusal. Byte order is held
 * twice, in fake::T.big and through set_target_byte_order, and tests that change it must set both
 * alike or values will not match the stored bytes. Code-state markers, breakpoints and the
 * loader's variant are global, so the fixture resets them before each test. Paths that end the
 * program run in a child process.
 */
#include "breaks.h"
#include "loader.h"
#include "regs.h"
#include "target.h"

#include "fake_target.h"
#include "helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

class TargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        loader_reset(armofload_variant);
        bp_reset();
        clear_stchanges();
        // bp_reset sends a command of its own; clearing the record afterwards lets tests count
        // calls from zero.
        fake::T.calls.clear();
    }
};

TEST_F(TargetTest, GetMemWidthsAndSignedness) {
    for (bool big : {false, true}) {
        fake::reset();
        fake::T.big = big;
        set_target_byte_order(big);
        // Each byte of this word has its top bit set, so a missing or unwanted sign extension
        // shows at 8 and 16 bits in both byte orders.
        fake::T.put_word(0x100, 0x8081F0FFu);
        // The fake stores bytes in target order; a value read sees the target's order.
        uint32_t b0 = big ? 0x80 : 0xFF, h0 = big ? 0x8081 : 0xF0FF;
        struct {
            int width, type;
            uint32_t want;
        } cases[] = {
            {8, CT_CHAR, 0xFFFFFF00u | b0},
            {8, CT_UCHAR, b0},
            {8, CT_SCHAR, 0xFFFFFF00u | b0},
            {16, CT_SHORT, 0xFFFF0000u | h0},
            {16, CT_USHORT, h0},
            {32, CT_INT, 0x8081F0FFu},
            {32, CT_UINT, 0x8081F0FFu},
            {8, CT_ENUM, 0xFFFFFF00u | b0},
        };
        // The signed types, with CT_CHAR and CT_ENUM among them, fill the upper bits with ones. In
        // little-endian order the byte is 0xFF, giving 0xFFFFFFFF for CT_CHAR and 0xFF for
        // CT_UCHAR.
        for (auto &c : cases) {
            uint32_t v = 0;
            ASSERT_EQ(get_mem(0x100, 0, c.width, 0, &v, c.type), 1);
            EXPECT_EQ(v, c.want) << "big " << big << " width " << c.width << " type " << c.type;
        }
    }
    fake::T.big = false;
    set_target_byte_order(false);
    // Little-endian order puts 0x80 at address 0x200 itself, the smallest byte value whose sign
    // bit is set.
    fake::T.put_word(0x200, 0x00000080u);
    uint32_t v;
    ASSERT_EQ(get_mem(0x200, 0, 8, 0, &v, CT_CHAR), 1);
    EXPECT_EQ(v, 0xFFFFFF80u);
    ASSERT_EQ(get_mem(0x200, 0, 8, 0, &v, CT_UCHAR), 1);
    EXPECT_EQ(v, 0x80u);
    fake::T.bad_addr.insert(0x300);
    EXPECT_EQ(get_mem(0x300, 0, 32, 0, &v, CT_UINT), 0);
    // Widths are in bits; zero and anything past 64, here 96, are refused even at a readable
    // address.
    EXPECT_EQ(get_mem(0x200, 0, 0, 0, &v, CT_UINT), 0);
    EXPECT_EQ(get_mem(0x200, 0, 96, 0, &v, CT_UINT), 0);
}

TEST_F(TargetTest, ValueRecordFields) {
    uint32_t v = 0x5A;
    ASSERT_EQ(put_mem(0x1002, 3, 8, 0, &v), 1);
    ASSERT_EQ(fake::T.calls.size(), 1u);
    const fake::Call &c = fake::T.calls[0];
    EXPECT_EQ(c.cmd, TRG_MVAL_WRITE);
    EXPECT_EQ(c.args.trg_addr, 0x1002u);
    // The length in the record is in bits, so one byte gives 8.
    EXPECT_EQ(c.args.trg_len, 8u);
    EXPECT_EQ(c.args.trg_page, 0); // the page only shows in the trace
    EXPECT_EQ(c.args.trg_attr, 0);
    EXPECT_EQ(c.value, 0x5Au);
    EXPECT_EQ(fake::T.byte(0x1002), 0x5A);
}

TEST_F(TargetTest, PutMemWidthsBothOrders) {
    struct {
        bool big;
        int width;
        uint32_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {false, 8, 0x1A2B3C4D, {0x4D}},
        {false, 16, 0x1A2B3C4D, {0x4D, 0x3C}},
        {false, 32, 0x1A2B3C4D, {0x4D, 0x3C, 0x2B, 0x1A}},
        {true, 8, 0x1A2B3C4D, {0x4D}},
        {true, 16, 0x1A2B3C4D, {0x3C, 0x4D}},
        {true, 32, 0x1A2B3C4D, {0x1A, 0x2B, 0x3C, 0x4D}},
    };
    // A narrow write takes the low bits of the value: 16 bits of 0x1A2B3C4D are 0x3C4D, stored as
    // 4D 3C or, big-endian, 3C 4D.
    for (auto &c : cases) {
        fake::reset();
        fake::T.big = c.big;
        set_target_byte_order(c.big);
        ASSERT_EQ(put_mem(0x40, 0, c.width, 0, &c.value), 1);
        // Collecting only the bytes that exist in the fake's memory also proves that nothing was
        // written beyond the width.
        std::vector<uint8_t> got;
        for (uint32_t i = 0; i < 4; ++i)
            if (fake::T.mem.count(0x40 + i)) got.push_back(fake::T.byte(0x40 + i));
        EXPECT_EQ(got, c.bytes) << "big " << c.big << " width " << c.width;
    }
    // A 64-bit write at 0x40 puts its second word at 0x44, so one bad word makes the whole call
    // fail.
    fake::T.bad_addr.insert(0x44);
    uint32_t v[2] = {1, 2};
    EXPECT_EQ(put_mem(0x40, 0, 64, 0, v), 0);
    EXPECT_EQ(put_mem(0x40, 0, 0, 0, v), 0);
}

// The two programs order the words of a 64-bit value differently.
TEST_F(TargetTest, WideValuesWordOrder) {
    struct {
        const LoaderVariant *variant;
        bool big;
        bool low_word_at_lower_address; // value word 0 goes to addr
    } cases[] = {
        {&armload_variant, false, false},
        {&armload_variant, true, true},
        {&armofload_variant, false, true},
        {&armofload_variant, true, false},
    };
    for (auto &c : cases) {
        fake::reset();
        loader_reset(*c.variant);
        fake::T.big = c.big;
        set_target_byte_order(c.big);
        uint32_t val[2] = {0x11111111u, 0x22222222u};
        ASSERT_EQ(put_mem(0x400, 0, 64, 0, val), 1);
        // A 64-bit value goes out as two commands, lower address first in each case; the variant
        // and byte order decide only which word each one carries.
        auto w = fake::T.calls_of(TRG_MVAL_WRITE);
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[0].args.trg_addr, 0x400u);
        EXPECT_EQ(w[1].args.trg_addr, 0x404u);
        EXPECT_EQ(w[0].value, c.low_word_at_lower_address ? val[0] : val[1])
            << c.variant->name << " big " << c.big;
        // Reading back must undo the same word order, so the caller sees word 0 in back[0]
        // whatever the layout on the target.
        uint32_t back[2] = {};
        ASSERT_EQ(get_mem(0x400, 0, 64, 0, back, CT_ULONG), 1);
        EXPECT_EQ(back[0], val[0]);
        EXPECT_EQ(back[1], val[1]);
    }
}

TEST_F(TargetTest, FillAndBlockWrite) {
    // The size is given in bytes but sent in bits: 16 becomes 128. The range ends at 0x200F, the
    // last address checked below.
    ASSERT_EQ(mem_fill(0x1234, 16, 0x2000, 1), 1);
    auto f = fake::T.calls_of(TRG_MVAL_FILL);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].args.trg_len, 128u);
    EXPECT_EQ(f[0].args.trg_count, 32u);
    EXPECT_EQ(f[0].value, 0x1234u);
    EXPECT_EQ(fake::T.byte(0x2000), 0x34); // the simulator keeps the low byte
    EXPECT_EQ(fake::T.byte(0x200F), 0x34);

    const unsigned char data[] = {1, 2, 3};
    // The last argument only chooses the text attribute; address, data and the length of 3 x 8 =
    // 24 bits are handled alike.
    ASSERT_EQ(mem_write(data, 3, 0x3000, 0, true), 1);
    ASSERT_EQ(mem_write(data, 3, 0x3010, 0, false), 1);
    auto w = fake::T.calls_of(TRG_COFF_WRITE);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].args.trg_len, 24u);
    EXPECT_EQ(w[0].args.trg_attr, TRG_ATTR_TEXT);
    EXPECT_EQ(w[1].args.trg_attr, 0);
    EXPECT_EQ(fake::T.byte(0x3002), 3);

    // Ranges beyond 256 MiB never reach the simulator (and bytes x 8 cannot wrap).
    fake::T.calls.clear();
    EXPECT_EQ(mem_fill(0, 0x10000001u, 0, 0), 0);
    // 0x20000000 x 8 is exactly 2^32, which would become a length of 0 in 32 bits, so the size
    // must be checked before it is multiplied.
    EXPECT_EQ(mem_fill(0, 0x20000000u, 0, 0), 0);
    EXPECT_EQ(mem_write(data, 0xFFFFFFFFu, 0, 0, false), 0);
    EXPECT_TRUE(fake::T.calls.empty());
    fake::T.failing.insert(TRG_MVAL_FILL);
    EXPECT_EQ(mem_fill(0, 4, 0, 0), 0);
}

TEST_F(TargetTest, TraceLines) {
    // Level 2 traces single memory and register accesses as well as block operations; level 1,
    // tried below, keeps only the block operations.
    verbose = 2;
    ChildResult r = capture([] {
        uint32_t v = 7;
        put_mem(0x10, 2, 16, 0, &v);
        get_mem(0x10, 2, 16, 0, &v, CT_UINT);
        // The trace shows a register value both signed and in hex, so all ones reads as -1 and
        // ffffffff.
        put_reg(3, 0xFFFFFFFFu);
        get_reg(3, &v);
        mem_fill(5, 8, 0x20, 1);
        const unsigned char b[2] = {0, 0};
        mem_write(b, 2, 0x30, 0, false);
    });
    EXPECT_EQ(r.out, "Write memory 10:2+0(16)\nRead memory 10:2+0(16)\nWrite register 3 = -1 (ffffffff)\n"
                     "Read register 3\nMEMORY FILL [00000020:1],8\nBLOCK WRITE [00000030:0],2\n");
    verbose = 1;
    r = capture([] {
        uint32_t v = 7;
        put_mem(0x10, 2, 16, 0, &v);
        mem_fill(5, 8, 0x20, 1);
    });
    EXPECT_EQ(r.out, "MEMORY FILL [00000020:1],8\n");
}

TEST_F(TargetTest, RegisterTable) {
    // The result is an index into arm_reg_table, not the interface id: PC is row 19 but has id 15.
    // Case is ignored, and an alias has its own row, so SP gives 17 while R13 gives 13.
    EXPECT_EQ(reg_find("sp"), 17);
    EXPECT_EQ(reg_find("SP"), 17);
    EXPECT_EQ(reg_find("R13"), 13);
    EXPECT_EQ(reg_find("cpsr"), 20);
    EXPECT_EQ(reg_find("clk"), 27);
    EXPECT_EQ(reg_find("D6"), 73);
    EXPECT_EQ(reg_find("XYZ"), -1);
    struct {
        int n;
        const char *name;
        int type, id, size;
    } rows[] = {{0, "R0", 4, 0, 32},        {16, "AP", 4, 7, 32},        {19, "PC", 4, 15, 32},
                {21, "SCLK", 5, 100, 32},   {26, "NINSTR", 5, 105, 32},  {27, "CLK", 5, 213, 32},
                {28, "R8_FIQ", 4, 17, 32},  {34, "R14_FIQ", 4, 23, 32},  {35, "R13_SVC", 4, 24, 32},
                {42, "R14_UND", 4, 31, 32}, {43, "SPSR_FIQ", 4, 32, 32}, {47, "SPSR_UND", 4, 36, 32},
                {48, "FADDR", 0, 210, 32},  {50, "XADDR", 0, 212, 32},   {51, "F0", 6, 0, 32},
                {66, "F15", 6, 15, 32},     {67, "D0", 7, 0, 64},        {68, "D1", 7, 3, 64},
                {73, "D6", 7, 13, 64}};
    for (auto &r : rows) {
        const REG_ENTRY &e = arm_reg_table[r.n];
        EXPECT_STREQ(e.reg_name, r.name);
        EXPECT_EQ(e.reg_type, r.type) << r.name;
        EXPECT_EQ(e.reg_id, r.id) << r.name;
        EXPECT_EQ(e.reg_size, r.size) << r.name;
    }
    // An entry with a null name follows the last register and marks the end of the table.
    EXPECT_EQ(arm_reg_table[REG_COUNT].reg_name, nullptr);

    // An ARM immediate is an 8-bit value rotated by an even amount. 0x3FC is 0xFF shifted left by
    // 2 and costs one, but 0x101 spans nine bits and needs two.
    EXPECT_EQ(arm_imm_cost(0xFF), 1);
    EXPECT_EQ(arm_imm_cost(0x3FC), 1);
    EXPECT_EQ(arm_imm_cost(0x101), 2);
    // Only the low 16 bits are counted, so bit 16 of 0x10001 adds nothing.
    EXPECT_EQ(bit_count(0x10001), 1);
    EXPECT_EQ(bit_count(0xFFFF), 16);
    // Each register in the mask takes 4 bytes, so two set bits give 8.
    EXPECT_EQ(reg_mask_frame_size(0x0006), 8); // LR and R4

    // Registers go through their interface ids.
    ASSERT_EQ(put_reg(reg_find("LR"), 0xABCD), 1);
    EXPECT_EQ(fake::T.regs[14], 0xABCDu);
    fake::T.clk = 777;
    fake::T.regs[3] = 42;
    uint32_t v = 0;
    ASSERT_EQ(get_reg(27, &v), 1);
    EXPECT_EQ(v, 777u);
    EXPECT_EQ(reg_lookup(3), 42u);
    EXPECT_EQ(get_reg(REG_CPSR, &v), 0); // the fake, like the simulator, has no id 16
    // Valid indexes run from 0 to REG_COUNT - 1; the values just outside both ends are refused,
    // which also covers the -1 of a failed reg_find.
    EXPECT_EQ(get_reg(-1, &v), 0);
    EXPECT_EQ(get_reg(REG_COUNT, &v), 0);
}

TEST_F(TargetTest, BreakpointBookkeeping) {
    ASSERT_EQ(bp_set_addr(0x100, BP_CIO), 1);
    auto sets = fake::T.calls_of(TRG_BP_SET);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].args.trg_attr, TRG_BRK_IAQ);
    // With no code-state markers the address counts as 32-bit code, so BP_32 is added to the
    // caller's flags.
    EXPECT_EQ(bp_list[0].bp_flags, BP_CIO | BP_32);

    // A duplicate sends nothing.
    EXPECT_EQ(bp_set_addr(0x100, BP_CIO), 0);
    EXPECT_EQ(fake::T.calls_of(TRG_BP_SET).size(), 1u);

    // Thumb code gets the 16-bit kind.
    insert_stchange(0x0, "$CODE32");
    insert_stchange(0x800, "$CODE16");
    sort_stchanges();
    ASSERT_EQ(bp_set_addr(0x900, 0), 1);
    EXPECT_EQ(fake::T.calls_of(TRG_BP_SET).back().args.trg_attr, TRG_BRK_IAQ | TRG_BRK_SHORT);
    EXPECT_EQ(bp_list[bp_find_addr(0x900)].bp_flags, BP_16);

    // A refused set leaves no entry behind.
    fake::T.refused_bps.insert(0x204);
    EXPECT_EQ(bp_set_addr(0x204, 0), 0);
    // The entry must go when the target refuses, or the list would claim a breakpoint that is not
    // set.
    EXPECT_EQ(bp_find_addr(0x204), -1);

    // The list holds 200; the next one is refused without reaching the target.
    for (uint32_t a = 0x10000; bp_index + 1 < 200; a += 4) ASSERT_EQ(bp_set_addr(a, 0), 1);
    size_t before = fake::T.calls_of(TRG_BP_SET).size();
    EXPECT_EQ(bp_set_addr(0x90000, 0), 0);
    EXPECT_EQ(fake::T.calls_of(TRG_BP_SET).size(), before);
    // bp_index is the index of the last entry, not a count: 199 means 200 entries, and -1 means
    // none.
    EXPECT_EQ(bp_index, 199);
    EXPECT_LE(bp_limit(), TRG_MAX_BREAKS);

    bp_reset();
    EXPECT_EQ(bp_index, -1);
    // The fixture's own reset is not in this count, because SetUp clears the call record after it.
    EXPECT_EQ(fake::T.calls_of(TRG_BP_RESET).size(), 1u);
    EXPECT_TRUE(fake::T.bps.empty());
    // 0x100 was in the list before the reset; a stale entry would make this a duplicate and return
    // 0.
    EXPECT_EQ(bp_set_addr(0x100, 0), 1);
}

TEST_F(TargetTest, CodeStatesAndInstructions) {
    // 0 stands for 32-bit code and 1 for Thumb; without markers an address is taken as 32-bit
    // code.
    EXPECT_EQ(addr2state(0x1234), 0);
    insert_stchange(0x100, "$CODE32");
    insert_stchange(0x200, "$CODE16");
    insert_stchange(0x300, "$CODE16");
    sort_stchanges();
    // A marker holds until the next one, so 0x1FF still belongs to the marker at 0x100. An address
    // below the first marker, such as 0x50, gives 0.
    EXPECT_EQ(addr2state(0x1FF), 0);
    EXPECT_EQ(addr2state(0x200), 1);
    EXPECT_EQ(addr2state(0x300), 1);
    EXPECT_EQ(addr2state(0x50), 0);

    fake::T.put_word(0x100, 0xE1A00000u);
    uint32_t w = 0;
    ASSERT_EQ(get_instr(0x100, &w), 1);
    EXPECT_EQ(w, 0xE1A00000u);
    fake::T.put_bytes(0x200,
                      {0x00, 0xF0, 0x08, 0xF8, 0x00, 0xF0, 0x00, 0x20}); // BL pair, then a prefix + MOVS
    ASSERT_EQ(get_instr(0x200, &w), 1);
    // In Thumb code a BL pair is returned as one word with the first halfword on top: 0xF000 and
    // 0xF808 give 0xF000F808.
    EXPECT_EQ(w, 0xF000F808u);
    ASSERT_EQ(get_instr(0x204, &w), 1);
    // The halfword after this prefix is 0x2000, not the second half of a BL, so the prefix comes
    // back alone.
    EXPECT_EQ(w, 0xF000u);
    fake::T.bad_addr.insert(0x400);
    EXPECT_EQ(get_instr(0x400, &w), 0);

    // The simulator refuses the status register: the state comes from the PC's code.
    fake::T.regs[15] = 0x250;
    // 0x250 lies after the $CODE16 marker at 0x200, and 0x150 below lies after the $CODE32 marker
    // at 0x100.
    EXPECT_EQ(exec_thumb(), 1);
    fake::T.regs[15] = 0x150;
    EXPECT_EQ(exec_thumb(), 0);
}

TEST_F(TargetTest, RunHelpers) {
    fake::T.script = {{0x500, 100, 2}};
    TRG_STATUS st = 0;
    ASSERT_EQ(run_go(0, &st), 1);
    // The script asks for two status reads: run_go makes the first and returns with the program
    // still running, and run_status then sees the stop.
    EXPECT_EQ(st, TRG_STAT_EMU_RUN);
    auto runs = fake::T.calls_of(TRG_RUN);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args.trg_count, 0u);
    EXPECT_EQ(runs[0].args.trg_wait, 0u);
    ASSERT_EQ(run_status(&st), 1);
    EXPECT_EQ(st, TRG_STAT_BREAK | TRG_STAT_HALT);
    fake::T.failing.insert(TRG_RUN);
    EXPECT_EQ(run_go(0, &st), 0);
    // The benchmark run is an ordinary slice: the simulator would answer the benchmark
    // command without running.
    fake::T.failing.clear();
    fake::T.script.push_back({0x600, 200, 1});
    ASSERT_EQ(run_bench(&st), 1);
    EXPECT_EQ(st, TRG_STAT_BREAK | TRG_STAT_HALT);
    EXPECT_EQ(fake::T.calls_of(TRG_RUN_BENCHMARK).size(), 0u);
    // The three are the first run, the one that was made to fail, which is recorded too, and the
    // benchmark run.
    ASSERT_EQ(fake::T.calls_of(TRG_RUN).size(), 3u);
    EXPECT_EQ(fake::T.calls_of(TRG_RUN).back().args.trg_count, 0u);

    // Stepping a Thumb BL pair takes both halves.
    insert_stchange(0, "$CODE16");
    sort_stchanges();
    fake::T.put_bytes(0, {0x00, 0xF0, 0x08, 0xF8});
    fake::T.regs[15] = 0;
    ASSERT_EQ(run_step(1, &st), 1);
    // One step was asked for, but the bytes at PC 0 form a BL pair, so the count sent is 2.
    EXPECT_EQ(fake::T.calls_of(TRG_STEP).back().args.trg_count, 2u);
    size_t steps = fake::T.calls_of(TRG_STEP).size();
    fake::T.put_bytes(0, {0, 0, 0, 0});
    // A request for zero steps succeeds without sending a step command.
    ASSERT_EQ(run_step(0, &st), 1);
    EXPECT_EQ(fake::T.calls_of(TRG_STEP).size(), steps);
}

TEST_F(TargetTest, ErrorDrain) {
    EXPECT_EQ(user_clr_errors(1), 0);
    static char text[] = "bad thing";
    fake::T.errors.push_back({-2001, 0, TRG_RUN, 0x40, nullptr});
    fake::T.errors.push_back({-2002, 0, 0, 0, text});
    fake::T.errors.push_back({-2003, static_cast<TRG_ERR_CLASS>(-1), 0, 0, nullptr});
    int n = 0;
    // capture runs the lambda in this process, unlike run_child, so both n and the shortened queue
    // can be checked afterwards.
    ChildResult r = capture([&] { n = user_clr_errors(1); });
    EXPECT_EQ(n, 2);
    // A record without text is described by its number, command and hex address; one with text
    // prints that text alone.
    EXPECT_EQ(r.out, " --- TARGET ERROR:#-2001,cmd:13,addr:40\nbad thing\n");
    EXPECT_EQ(fake::T.errors.size(), 1u); // a negative class stops the drain and stays queued
    // The argument selects what is drained: -1 takes the entry of negative class that the calls
    // with 1 leave queued.
    r = capture([&] { n = user_clr_errors(-1); });
    EXPECT_EQ(n, 1);
}

// The allocation helper keeps a block's bytes when it grows, and a request that cannot be
// met ends the program with its message on stdout.
TEST_F(TargetTest, MrallocGrowsOrEndsTheProgram) {
    // A null block makes this a first allocation; the next call passes the block back to be grown.
    auto *p = static_cast<unsigned char *>(mralloc(nullptr, 4));
    memcpy(p, "abcd", 4);
    p = static_cast<unsigned char *>(mralloc(p, 1 << 20));
    EXPECT_EQ(memcmp(p, "abcd", 4), 0);
    free(p);
    ChildResult r = run_child([] { mralloc(nullptr, SIZE_MAX); });
    EXPECT_EQ(r.out, ">> Out of memory <mralloc>\n");
    EXPECT_EQ(r.status, 1);
}

// Every target id takes COFF programs.
TEST_F(TargetTest, TargetCoffForEveryId) {
    for (int id : {0, 1, 0x97, 0x99, -1}) EXPECT_EQ(target_coff(id), 1) << id;
}

// Target set-up: the record handed to the simulator and the map requests.
class TargetInitTest : public TargetTest {};

TEST_F(TargetInitTest, ElfLittleAndBigEndian) {
    for (bool big : {false, true}) {
        fake::reset();
        loader_reset(armofload_variant);
        proc_name = "QL600";
        set_target_byte_order(big);
        TargetImage img;
        img.format = TargetImage::elf;
        img.big_endian = big;
        img.segments = {{1, 0x1000, 0x20000, 0x300, 5}, // declared at p_vaddr
                        {1, 0x8000, 0x8000, 0x100, 6},  // loaded where it runs: no map
                        {1, 0, 0x9000, 0x100, 6},       // p_paddr 0: no map
                        {2, 0x4000, 0x5000, 0x100, 6},  // not PT_LOAD
                        {1, 0x3000, 0x30000, 0x40, 6}}; // data
        ASSERT_EQ(target_init(img), 1);
        // Big-endian adds 16 to the value sent for little-endian, 6 + 16 = 22.
        EXPECT_EQ(fake::T.init.trg_parm3, big ? 22u : 6u);
        EXPECT_EQ(fake::T.init.trg_init_opt, big ? 0u : 1u);
        EXPECT_EQ(fake::T.init.trg_emu_addr, 0x240u);
        EXPECT_EQ(fake::T.init.trg_proc_type, 0u);
        // The processor name is passed in lower case, whatever the case the user gave.
        EXPECT_EQ(fake::T.parm1, "ql600");
        EXPECT_EQ(fake::T.parm2, "be8");
        EXPECT_EQ(fake::T.modes, (std::vector<std::pair<int, int>>{{TRG_MODE_MAP, 0}}));
        auto maps = fake::T.calls_of(TRG_MAP_SET);
        // Of the five segments only the first and last are PT_LOAD with a nonzero p_paddr that
        // differs from p_vaddr. The map is set at p_vaddr, with the length in bits.
        ASSERT_EQ(maps.size(), 2u);
        EXPECT_EQ(maps[0].args.trg_addr, 0x20000u);
        EXPECT_EQ(maps[0].args.trg_len, 0x300u * 8);
        // Flags 5 include the execute bit, so this map is marked as text; flags 6, read and write,
        // give the plain attribute.
        EXPECT_EQ(maps[0].args.trg_attr, 11 | TRG_ATTR_TEXT);
        EXPECT_EQ(maps[1].args.trg_addr, 0x30000u);
        EXPECT_EQ(maps[1].args.trg_attr, 11);
    }
}

TEST_F(TargetInitTest, CoffSectionsBothPrograms) {
    for (const LoaderVariant *v : {&armload_variant, &armofload_variant}) {
        fake::reset();
        loader_reset(*v);
        quiet = 1;
        proc_name = "ARM7";
        endian_mode = "BE32";
        set_target_byte_order(true);
        TargetImage img;
        img.format = TargetImage::coff;
        img.f_flags = 0x200 | 0x40; // big-endian, architecture 2
        img.big_endian = true;
        TargetSection text{0x0, 0x0, 0x100, 0, true, false, true};
        TargetSection moved{0x1000, 0x8000, 0x80, 0, true, false, true};
        TargetSection bss{0x4000, 0x4000, 0x200, 1, false, true, false};
        TargetSection noload{0x6000, 0x7000, 0x10, 0, false, false, false};
        img.sections = {text, moved, bss, noload};
        ASSERT_EQ(target_init(img), 1);
        // The 0x10 for big-endian is combined with architecture 2, taken from the 0x40 in f_flags.
        EXPECT_EQ(fake::T.init.trg_parm3, 0x12u);
        EXPECT_EQ(fake::T.init.trg_init_opt, 0u);
        EXPECT_EQ(fake::T.init.trg_parm4, 1u);
        EXPECT_EQ(fake::T.parm1, "arm7");
        // armload passes the path of a board file here, while armofload passes the endian mode.
        if (v == &armload_variant)
            EXPECT_EQ(fake::T.parm2.substr(fake::T.parm2.size() - 10), "/board.dat");
        else
            EXPECT_EQ(fake::T.parm2, "BE32");
        auto maps = fake::T.calls_of(TRG_MAP_SET);
        // text has equal addresses and needs no map, while moved is mapped at its second address,
        // 0x8000. bss is mapped although its addresses are equal, and noload is left out although
        // its addresses differ.
        ASSERT_EQ(maps.size(), 2u) << v->name;
        EXPECT_EQ(maps[0].args.trg_addr, 0x8000u);
        EXPECT_EQ(maps[0].args.trg_attr, 11 | TRG_ATTR_TEXT);
        EXPECT_EQ(maps[1].args.trg_addr, 0x4000u);
        EXPECT_EQ(maps[1].args.trg_len, 0x200u * 8);
        EXPECT_EQ(maps[1].args.trg_page, 1);
        EXPECT_EQ(maps[1].args.trg_attr, 11);
    }
}

TEST_F(TargetInitTest, BoardFileFoundAlongDDir) {
    TempDir d;
    write_file(d.file("board.dat"), "");
    // D_DIR holds directories separated by semicolons; the first does not exist, so the search
    // must go on to the second.
    setenv("D_DIR", ("/nonexistent;" + d.path).c_str(), 1);
    loader_reset(armload_variant);
    TargetImage img;
    ASSERT_EQ(target_init(img), 1);
    EXPECT_EQ(fake::T.parm2, d.file("board.dat"));
    // The environment is shared by the whole process, so the variable must not stay set for later
    // tests.
    unsetenv("D_DIR");
}

TEST_F(TargetInitTest, Refusals) {
    TargetImage img;
    img.format = TargetImage::elf;
    fake::T.init_result = -1;
    // A refusal ends the program, so the call is made in a child.
    ChildResult r = run_child([&] { target_init(img); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Unable to initialize target\n");

    fake::reset();
    fake::T.failing.insert(TRG_MAP_SET);
    // The two addresses differ, so a map is requested and the arranged failure is met.
    img.segments = {{1, 0x100, 0x200, 0x10, 0}};
    r = run_child([&] { target_init(img); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "cannot set map for program\n");

    // A file may not ask for more than 256 MiB of one map.
    fake::reset();
    img.segments = {{1, 0x100, 0x200, 0x10000001u, 0}};
    r = run_child([&] {
        target_init(img);
        // Status 3 or 4 would mean that target_init returned; the expected 1 shows that it ended
        // the program for a size one byte over the limit.
        _exit(fake::T.calls_of(TRG_MAP_SET).size() == 0 ? 3 : 4);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "cannot set map for program\n");
    img.segments = {{1, 0x100, 0x200, 0x10000000u, 0}};
    fake::reset();
    EXPECT_EQ(target_init(img), 1);
    // Exactly 256 MiB is still accepted, and 0x10000000 x 8 = 0x80000000 fits in 32 bits.
    EXPECT_EQ(fake::T.calls_of(TRG_MAP_SET).at(0).args.trg_len, 0x80000000u);
}

} // namespace
