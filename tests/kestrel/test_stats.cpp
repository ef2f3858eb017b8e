// The statistics report from set counters.
#include "hooks.h"
#include "kestrel_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string report() {
    FILE *f = std::tmpfile();
    global.sim_stdout = f;
    print_stats();
    global.sim_stdout = nullptr;
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;)
        s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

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
    EXPECT_EQ(r.substr(0, head.size()), head);
    EXPECT_TRUE(has(r, "  Total ipc:                               0.000\n"));
    EXPECT_TRUE(has(r, "    A:   0.00%   0.00%   0.00%   0.00%\n"));
    EXPECT_TRUE(has(r, "    9 cycle                       0  (  0.00%)             0 (  0.00%)\n"));
    EXPECT_TRUE(has(r, "    all stores:                   0                        0\n"));
    EXPECT_TRUE(has(r, "    Interrupt 15:             0\n"));
    EXPECT_FALSE(has(r, "nan"));
    EXPECT_FALSE(has(r, "Total stall cycles")); // Varzo only
}

TEST_F(KestrelStats, CountersAndLabels) {
    global.isa_flags = 0x20;
    stats_t &s = global.stats;
    s.cycles = 200;
    s.stall_cycles = 30;
    s.cycles_by_stall[0x03] = 20;
    s.cycles_by_stall[0x08] = 10;
    s.unit_mask_histogram[0] = 40;
    s.unit_mask_histogram[0x401] = 60;  // .L1 plus bit 10: two instructions
    s.unit_mask_histogram[0x4FF] = 100; // nine instructions: no issue row
    s.instructions = 150;
    s.nop_count = 50;
    s.nop_hist[2] = 4; // 3-cycle NOPs
    s.load_count[0] = 1;
    s.load_count[2] = 3;
    s.interrupts_by_level[4] = 2;
    const std::string r = report();
    EXPECT_TRUE(has(r, "    Total stall cycles:                       30  ( 15.00%)\n"));
    EXPECT_TRUE(has(r, "      L1P L1D :                               20  ( 10.00%)\n"));
    EXPECT_TRUE(has(r, "      XP :                                    10  (  5.00%)\n")); // kept on Varzo
    EXPECT_TRUE(has(r, "  Core cycles (excl. stalls):                200  (100.00%)\n"));
    EXPECT_TRUE(has(r, "  Total ipc:                               0.500\n"));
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
    stop_stats();
    global.stats.cycles += 1000;
    EXPECT_TRUE(has(report(), "  Total cycles:                               10\n"));
    EXPECT_EQ(global.stats_enabled, 0u);
}

} // namespace
