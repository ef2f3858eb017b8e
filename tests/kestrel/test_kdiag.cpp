// Run-time diagnostics: error and warning lines, the options text, statistics reset and the
// clock seam.
#include "kestrel_callbacks.h"
#include "kestrel_test_util.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using ktest::run_child;

// One row per fatal routine. The body ends its process, so it is kept as a callable and run in a
// child, whose exit status and error text are compared with the other fields.
struct DiagCase {
    const char *name;
    std::function<void()> body;
    int status;
    const char *err;
};

TEST(KestrelDiag, FatalRoutinesPrintTheirLineAndExit) {
    // sim_runtime_error adds a prefix and a newline of its own, so a message that already ends in
    // one yields a blank line. The other routines print the formatted text unchanged, and their
    // callers supply the newline.
    const DiagCase cases[] = {
        {"sim_runtime_error", [] { sim_runtime_error("x", 0x1234); }, 1, "Error [PC = 00001234]: x\n"},
        {"message with its own newline", [] { sim_runtime_error("Invalid interrupt level\n", 0x1000); }, 1,
         "Error [PC = 00001000]: Invalid interrupt level\n\n"},
        {"decode_error", [] { decode_error("op %08x pc 0x%08x\n", 0xdeadbeef, 0x20); }, 1,
         "op deadbeef pc 0x00000020\n"},
        {"not_implemented", [] { not_implemented("%s not implemented\n", "MVC TCR"); }, 1,
         "MVC TCR not implemented\n"},
        {"illegal_instruction", [] { illegal_instruction("Illegal opcode at pc = 0x%08x\n", 0x40); }, 1,
         "Illegal opcode at pc = 0x00000040\n"},
        {"other_error", [] { other_error("boom\n"); }, 1, "boom\n"},
        {"kdma_error", [] { kdma_error("k\n"); }, 1, "k\n"},
        {"wdma_error", [] { wdma_error("w\n"); }, 1, "w\n"},
        {"tc_error", [] { tc_error("t\n"); }, 1, "t\n"},
    };
    for (const DiagCase &c : cases) {
        ktest::child_result r = run_child(c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // Nothing may reach standard output, where a diagnostic would mix with the output of the
        // simulated program.
        EXPECT_EQ(r.out, "") << c.name;
    }
}

// Unlike the fatal routines, a warning returns to its caller: the text after it is printed and the
// child ends with status 0.
TEST(KestrelDiag, WarningGoesOn) {
    ktest::child_result r = run_child([] {
        runtime_warning("x", 0x1234);
        std::fputs("after\n", stdout);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning [PC = 00001234]: x\n");
    EXPECT_EQ(r.out, "after\n");
}

TEST(KestrelDiag, UsageIsTheFixedOptionsText) {
    ktest::child_result r = run_child([] { usage(); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 43);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The last check compares the final 15 characters, the length of the closing option line.
    EXPECT_EQ(r.err.rfind("options:  * = default\n  -alloc <addr> N\n", 0), 0u);
    for (const char *line : {"\n  -interactive\n  -varzo\n", "\n  -load_ignor\n",
                             "\n            [missrate],[rmissrate],[wmissrate]\n* -mem_warn\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line;
    EXPECT_EQ(r.err.substr(r.err.size() - 15), "  -time_prof N\n");
}

// Each cache mixes counters with settings in one structure, so clearing must be selective: refs,
// uses_sum and the write-back count go to zero, while size and inv_period survive. The enable flag
// is kept too, so counting goes on after a clear.
TEST(KestrelDiag, ClearStatsZeroesCountersOnly) {
    ktest::reset_state();
    cache_st l1p{}, l2{};
    l1p.size = 4096;
    l1p.refs = 5;
    l1p.uses_sum = 7;
    l1p.inv_period = 100;
    l2.dirty_write_backs = 3;
    global.l1p_cache = &l1p;
    global.l2_cache = &l2;
    global.stats.cycles = 10;
    global.stats.unit_mask_histogram[2047] = 1;
    global.stats_enabled = 1;
    clear_stats();
    EXPECT_EQ(global.stats.cycles, 0.0);
    EXPECT_EQ(global.stats.unit_mask_histogram[2047], 0u);
    EXPECT_EQ(l1p.refs, 0u);
    EXPECT_EQ(l1p.uses_sum, 0u);
    EXPECT_EQ(l2.dirty_write_backs, 0u);
    EXPECT_EQ(l1p.size, 4096u);
    EXPECT_EQ(l1p.inv_period, 100u);
    EXPECT_EQ(global.stats_enabled, 1u);
}

TEST(KestrelDiag, TimeStampsReadTheSettableClock) {
    ktest::reset_state();
    // The stamps are broken down in local time, so the zone is fixed before the child is started
    // and inherits it.
    setenv("TZ", "UTC", 1);
    tzset();
    // One day plus 1 hour, 1 minute and 1 second after the epoch, which prints as 2 January 1970,
    // 01:01:01.
    set_host_time(86400 + 3661);
    ktest::child_result r = run_child([] {
        print_timestamp();
        print_time();
    });
    // A negative value goes back to the real clock. The last check then expects a time more than
    // fifty 365-day years after the epoch, which the value set above would fail.
    set_host_time(-1);
    EXPECT_EQ(r.out, "19700102: 19700102-01:01:01: ");
    EXPECT_GT(host_time(), 86400 * 365 * 50);
}

TEST(KestrelDiag, MasterClockIsTheCycleCount) {
    ktest::reset_state();
    // Larger than 32 bits can hold, so a cycle count cut to a 32-bit integer on the way would be
    // noticed.
    global.cycle_count = 12345678901.0;
    double c = 0;
    master_clock(&c);
    EXPECT_EQ(c, 12345678901.0);
}
