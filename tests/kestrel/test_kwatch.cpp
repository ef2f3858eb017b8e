// Memory watch: the watch file, symbolic addresses kept for after loading, the watched range
// and the value formats.
#include "kestrel_test_util.h"
#include "memwatch.h"

#include <gtest/gtest.h>

#include <cstring>

using ktest::run_child;
using ktest::temp_file;

// The digits after "0x" are decimal text but are read back as hex: i = 10 writes "0x1010", not
// 0x3F2. The addresses still differ from line to line.
static std::string lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "w" + std::to_string(i) + " 0x" + std::to_string(1000 + i) + " 4 lab\n";
    return text;
}

TEST(KestrelWatch, FileLimitsAndErrors) {
    ktest::reset_state();
    temp_file full(lines(128));
    load_mem_watch(full.path.c_str());
    EXPECT_EQ(global.watch_count, 128u);

    // One point over the limit ends the process with status 255, so this load and the other
    // failing ones run in a child.
    temp_file over(lines(129));
    ktest::child_result r = run_child([&] { load_mem_watch(over.path.c_str()); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: Too many memory watch points (> 128)\n");

    r = run_child([] { load_mem_watch(nullptr); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "NULL memory watch filename!\n");
    r = run_child([] { load_mem_watch("/nonexistent/watch.txt"); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Cannot open memory watch file /nonexistent/watch.txt\n");
}

TEST(KestrelWatch, AddressesSymbolsAndShortLines) {
    ktest::reset_state();
    // Longer than a typical line buffer; text and label must both come back whole.
    std::string long_text(600, 't');
    // The first three lines spell 128 in hex, octal and decimal. The short line is skipped with a
    // message, the empty one silently, and the last counts without a newline, which leaves six
    // points.
    temp_file f("hex 0x80 4 a\n"
                "oct 0200 2 b\n"
                "dec 128 1 c\n"
                "sym main 4 d\n"
                "short 0x10 4\n"
                "\n" +
                long_text + " 0x90 4 " + long_text + "\n" + "last 0x94 4 z");
    ktest::child_result r = run_child([&] {
        load_mem_watch(f.path.c_str());
        std::printf("%u", global.watch_count);
        resolve_mem_watch(); // nothing loaded: the symbol stays unresolved
    });
    // Neither a skipped line nor an unresolved symbol is fatal.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "6");
    EXPECT_EQ(r.err, "Memory watch file " + f.path +
                         ": line 5 needs text, address, size and label - skipped\n"
                         "Memory watch file error: Couldn't find symbol main\n");

    // Loaded again here because the child's table is not visible to this process.
    load_mem_watch(f.path.c_str());
    ASSERT_EQ(global.watch_count, 6u);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(global.watch_table[i].addr, 128u) << i;
    EXPECT_STREQ(global.watch_table[3].symbol, "main");
    EXPECT_EQ(global.watch_table[3].addr, 0u); // until it resolves
    EXPECT_EQ(global.watch_table[4].text, long_text);
    EXPECT_EQ(global.watch_table[4].label, long_text);
    EXPECT_STREQ(global.watch_table[5].label, "z");
}

// One watch on 0x1000 of size 4 through the watching access family.
static std::string watched_write(const std::string &line, mem_access_t kind, u32 addr) {
    temp_file f(line + "\n");
    return run_child([&] {
               ktest::reset_state();
               configure_mem_profile(0, 0, 1, nullptr, 0);
               configure_mem(0);
               ktest::add_data(0x1000, 0x10FF);
               u32 init = 0x1234ABCD;
               // Must come before load_mem_watch(): with the watch already set, this store would
               // report too and add a second line to the output.
               maccess(&init, MA_WRITE_W, 0x1000);
               load_mem_watch(f.path.c_str());
               global.pc = 0x2000;
               global.exec_cycles = 42;
               // Two words, so that MA_WRITE_2W has eight bytes to read. The first repeats the
               // value already in memory, so a report does not depend on the value changing.
               u32 v[2] = {0, 0};
               std::memcpy(v, &init, 4);
               maccess(v, kind, addr);
           })
        .out;
}

// A report needs a write, not a read, whose bytes meet the range. A word at 0x0FFE reaches 0x1001
// and reports; one at 0x0FFC ends at 0x0FFF and does not. The upper edge is address plus size,
// inclusive: a byte at 0x1004 reports, one at 0x1005 does not.
TEST(KestrelWatch, WritesMeetingTheRangeReport) {
    struct Case {
        mem_access_t kind;
        u32 addr;
        bool reports;
    };
    const std::string line = "counter 0x1000 4 =%08x";
    const std::string report = "counter         =1234abcd at PC 00002000 in core cycle 42\n";
    for (Case c :
         {Case{MA_WRITE_B, 0x1000, true}, Case{MA_WRITE_B, 0x1004, true}, Case{MA_WRITE_W, 0x0FFE, true},
          Case{MA_WRITE_W, 0x0FFC, false}, Case{MA_WRITE_W, 0x1001, true}, Case{MA_WRITE_B, 0x1005, false},
          Case{MA_WRITE_H, 0x1006, false}, Case{MA_WRITE_2W, 0x0FF8, false}, Case{MA_READ_W, 0x1000, false}})
        EXPECT_EQ(watched_write(line, c.kind, c.addr).empty(), !c.reports) << std::hex << c.addr;
    EXPECT_EQ(watched_write(line, MA_WRITE_W, 0x1000), report);
}

TEST(KestrelWatch, OnlyOneIntegerConversionIsAFormat) {
    struct Case {
        const char *line;
        const char *out;
    };
    // The size picks how many low bytes of 0x1234ABCD are shown: 4 gives 305441741, 2 gives abcd,
    // 1 gives 0xCD = 205, and 3 prints nothing. Text and label are judged as one line, so "%d"
    // with "%x" makes two conversions and both stay literal, as do %s, %n, a precision and a lone
    // "%". The text fills 16 columns.
    const Case cases[] = {
        {"v 0x1000 4 %u", "v               305441741 at PC 00002000 in core cycle 42\n"},
        {"v 0x1000 2 %-6hx|", "v               abcd  | at PC 00002000 in core cycle 42\n"},
        {"v 0x1000 1 %ld", "v               205 at PC 00002000 in core cycle 42\n"},
        // The text is padded before "%%" becomes "%", as the line is built first.
        {"100%% 0x1000 4 %X", "100%           1234ABCD at PC 00002000 in core cycle 42\n"},
        {"v 0x1000 4 %s", "v               %s at PC 00002000 in core cycle 42\n"},
        {"v 0x1000 4 %n", "v               %n at PC 00002000 in core cycle 42\n"},
        {"%d 0x1000 4 %x", "%d              %x at PC 00002000 in core cycle 42\n"},
        {"v 0x1000 4 %.3d", "v               %.3d at PC 00002000 in core cycle 42\n"},
        {"v 0x1000 4 50%", "v               50% at PC 00002000 in core cycle 42\n"},
        {"v 0x1000 3 %x", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(watched_write(c.line, MA_WRITE_W, 0x1000), c.out) << c.line;
}
