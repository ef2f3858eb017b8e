// The statistics report from set counters.
//
// golden/stats_caches.txt is a reviewed text. After a reviewed change, regenerate it with
//   KESTREL_REGEN_GOLDEN=1 build-test/tests/kestrel/kestrel_tests --gtest_filter='KestrelStats.*'
#include "hooks.h"
#include "kestrel_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Sends the report to a temporary file and returns its text. Tests set the counters first, then
// call this, and may call it again after changing them.
std::string report() {
    FILE *f = std::tmpfile();
    global.sim_stdout = f;
    print_stats();
    // Cleared before the stream is closed, so the global never refers to a closed file.
    global.sim_stdout = nullptr;
    // A stream that was just written has to be repositioned before it is read; this also goes back
    // to the first byte.
    std::rewind(f);
    std::string s;
    // The character is kept in an int because EOF has to differ from every byte value, 0xFF
    // included.
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

// Finds the text anywhere in the report. The expected lines end in a newline, so extra characters
// at the end of a line make the check fail.
bool has(const std::string &text, const std::string &line) { return text.find(line) != std::string::npos; }

class KestrelStats : public ::testing::Test {
protected:
    void SetUp() override {
        ktest::reset_state();
        global.stats_enabled = 1;
    }
};

TEST_F(KestrelStats, AllZeroCounters) {
    const std::string r = report();
    const std::string head = "\n  Total cycles:                                0\n"
                             "  Core cycles (excl. stalls):                  0  (  0.00%)\n";
    // Compares from the very first character, so nothing may be printed ahead of the cycle lines.
    EXPECT_EQ(r.substr(0, head.size()), head);
    EXPECT_TRUE(has(r, "  Total ipc:                               0.000\n"));
    EXPECT_TRUE(has(r, "    A:   0.00%   0.00%   0.00%   0.00%\n"));
    EXPECT_TRUE(has(r, "    9 cycle                       0  (  0.00%)             0 (  0.00%)\n"));
    EXPECT_TRUE(has(r, "    all stores:                   0                        0\n"));
    EXPECT_TRUE(has(r, "    Interrupt 15:             0\n"));
    // With every counter at zero each ratio is 0 / 0, which would print as nan if it were divided;
    // the report must show zeros instead.
    EXPECT_FALSE(has(r, "nan"));
    EXPECT_FALSE(has(r, "Total stall cycles")); // Varzo only
}

TEST_F(KestrelStats, CountersAndLabels) {
    global.isa_flags = 0x20;
    stats_t &s = global.stats;
    // The base of most percentages below: the 30 stall cycles are 15 percent of it.
    s.cycles = 200;
    s.stall_cycles = 30;
    // The index is a mask of stall causes, so 0x03 stands for two causes at once and gets a row
    // that names both.
    s.cycles_by_stall[0x03] = 20;
    s.cycles_by_stall[0x08] = 10;
    s.unit_mask_histogram[0] = 40;
    s.unit_mask_histogram[0x401] = 60;  // .L1 plus bit 10: two instructions
    s.unit_mask_histogram[0x4FF] = 100; // nine instructions: no issue row
    s.instructions = 150;
    s.nop_count = 50;
    // The index is the length minus one: four NOPs of 3 cycles make 12 cycles, 6 percent of 200.
    s.nop_hist[2] = 4; // 3-cycle NOPs
    // The index is the log2 of the access size. One byte load and three word loads move 1 + 12 =
    // 13 bytes, so the words are 75 percent of the loads and 92.31 percent of the bytes.
    s.load_count[0] = 1;
    s.load_count[2] = 3;
    s.interrupts_by_level[4] = 2;
    const std::string r = report();
    EXPECT_TRUE(has(r, "    Total stall cycles:                       30  ( 15.00%)\n"));
    EXPECT_TRUE(has(r, "      L1P L1D :                               20  ( 10.00%)\n"));
    EXPECT_TRUE(has(r, "      XP :                                    10  (  5.00%)\n")); // kept on Varzo
    EXPECT_TRUE(has(r, "  Core cycles (excl. stalls):                200  (100.00%)\n"));
    // NOPs are left out: (150 - 50) / 200 = 0.5.
    EXPECT_TRUE(has(r, "  Total ipc:                               0.500\n"));
    // The first unit is in both nonzero masks, 60 + 100 of 200 cycles or 80 percent. The other
    // three are in 0x4FF alone, which gives 50.
    EXPECT_TRUE(has(r, "    A:  80.00%  50.00%  50.00%  50.00%\n"));
    EXPECT_TRUE(has(r, "    2 instructions:           60  ( 30.00%)\n"));
    EXPECT_TRUE(has(r, "    8 instructions:            0  (  0.00%)\n"));
    EXPECT_TRUE(has(r, "    3 cycle                       4  (100.00%)            12 (  6.00%)\n"));
    EXPECT_TRUE(has(r, "    word loads:                   3  ( 75.00%)            12 ( 92.31%)\n"));
    EXPECT_TRUE(has(r, "    all loads:                    4                       13\n"));
    EXPECT_TRUE(has(r, "    Interrupt  4:             2\n"));

    global.isa_flags = 0x01; // the cross-path-only count is not reported outside Varzo and Lumen
    EXPECT_FALSE(has(report(), "XP :"));
}

TEST_F(KestrelStats, PrintShowsFrozenValues) {
    global.stats.cycles = 10;
    // Takes the values to print and turns counting off. The 1000 cycles added afterwards to the
    // live counter must not show up in the report.
    stop_stats();
    global.stats.cycles += 1000;
    EXPECT_TRUE(has(report(), "  Total cycles:                               10\n"));
    EXPECT_EQ(global.stats_enabled, 0u);
}

// Every cache line of the report with all the options that add lines, from hand-set counters.
TEST_F(KestrelStats, CacheSections) {
    global.isa_flags = 0x20;
    // Each switch adds lines to the report, so all of them are on for the golden text.
    global.conflict_miss_on = global.pmc_dmc_on = global.dmc_mode = global.l2_power_down_on = 1;
    cache_st p{}, d{}, l2{};
    // The caches are locals of this test. The pointers are set back to null further down, before
    // the objects go out of scope.
    global.l1p_cache = &p;
    global.l1d_cache = &d;
    global.l2_cache = &l2;
    stats_t &s = global.stats;
    p.refs = 200, p.misses = 20, p.uncached_misses = 5, p.conflict_misses = 4, p.sram_refs = 50;
    p.replacements = 10, p.residence_sum = 1000, p.uses_sum = 55, p.invalidates = 2;
    s.cycles_by_stall[0x01] = 30, s.cycles_by_stall[0x03] = 10; // the miss penalty: odd masks below 64
    // Neither belongs in the miss penalty: 0x02 is even and 0x41 is 65, beyond the limit. The
    // penalty is built from 30 + 10 = 40 cycles, and a 7 or 99 added by mistake would change the
    // golden text.
    s.cycles_by_stall[0x02] = 7, s.cycles_by_stall[0x41] = 99;
    global.exec_cycles = 500;
    s.pmc_dmc_accesses = 11, s.pmc_dmc_blocked = 12;
    s.pmc_branch_refs[1][0] = 3, s.pmc_branch_refs[1][30] = 4, s.pmc_branch_refs[0][2] = 6;
    s.pmc_branch_refs[1][31] = 5, s.pmc_branch_misses[1][31] = 1; // in the totals, no row
    s.pmc_branch_misses[0][2] = 2;
    d.refs = 100, d.writes = 40, d.misses = 6, d.write_misses = 4, d.write_hits = 30;
    d.uncached_misses = 1, d.uncached_write_misses = 2, d.conflict_misses = 3, d.conflict_write_misses = 1;
    d.replacements = 8, d.dirty_replacements = 2, d.residence_sum = 80, d.uses_sum = 16;
    d.invalidates = 1, d.dirty_invalidates = 1, d.dirty_write_backs = 3, d.sram_refs = 10, d.sram_writes = 4;
    s.wb_write_misses = 4, s.wb_merged_parallel = 1, s.wb_merged_queue = 2, s.wb_submitted = 10,
    s.wb_flushed = 3;
    s.umc_wb_requests = 5;
    l2.refs = 30, l2.inst_refs = 20, l2.misses = 5, l2.write_misses = 2, l2.inst_misses = 3, l2.writes = 10;
    l2.write_hits = 8, l2.inst_hits = 17, l2.sram_refs = 12, l2.sram_writes = 2, l2.sram_inst_refs = 4;
    l2.conflict_misses = 4, l2.conflict_write_misses = 1, l2.conflict_inst_misses = 1;
    s.umc_sram_shortcuts = 3, s.umc_sram_shortcut_failed = 1;
    global.l2_pd_hits = 9, global.l2_pd_misses = 1;

    // Cuts out the part from the instruction cache heading up to the interrupt heading. If either
    // is absent the result is empty, which then differs from the golden text.
    auto caches = [](const std::string &r) {
        const std::size_t from = r.find("\n  Instruction cache statistics:");
        const std::size_t to = r.find("\n  Interrupt Statistics:");
        return from == std::string::npos || to == std::string::npos ? std::string()
                                                                    : r.substr(from, to - from);
    };
    const std::string text = caches(report());
    const std::string golden = std::string(TEST_SOURCE_DIR) + "/tests/kestrel/golden/stats_caches.txt";
    // The stream is a temporary, closed at the end of this statement, so the comparison below
    // already reads the new file.
    if (std::getenv("KESTREL_REGEN_GOLDEN")) std::ofstream(golden, std::ios::binary) << text;
    EXPECT_EQ(text, ktest::read_file(golden));

    // Frozen cache blocks are what a print shows.
    stop_stats();
    // One counter in each of the three caches is raised after the stop; an unchanged text shows
    // that all three blocks were copied and not read live.
    p.refs += 1000, d.misses += 1000, l2.inst_refs += 1000;
    EXPECT_EQ(caches(report()), text);

    // Without caches the report goes straight from the store totals to the interrupt section.
    global.l1p_cache = global.l1d_cache = global.l2_cache = nullptr;
    const std::string plain = report();
    EXPECT_TRUE(has(
        plain, "    all stores:                   0                        0\n\n  Interrupt Statistics:\n"));
}

TEST_F(KestrelStats, ConflictFileRewrittenAtEveryPrint) {
    ktest::temp_dir dir;
    const std::string base = dir.path + "/p";
    // The global holds a pointer into this string, so base has to stay alive and unchanged while
    // reports are made.
    global.out_prefix = const_cast<char *>(base.c_str());
    global.conflict_graph_on = 1;
    { std::ofstream(base + ".l1p") << "old contents"; }
    report();
    EXPECT_EQ(ktest::read_file(base + ".l1p"), "Conflict graph empty\n"); // rewritten: the graph only
    // The directory was never created, so opening the file fails. The message goes to standard
    // error and the report still finishes with status 0.
    const std::string bad = dir.path + "/missing/p";
    const ktest::child_result r = ktest::run_child([&] {
        global.out_prefix = const_cast<char *>(bad.c_str());
        report();
    });
    EXPECT_EQ(r.err, "Cannot open " + bad + ".l1p for writing!\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace
