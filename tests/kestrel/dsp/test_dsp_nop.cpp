// No-operation, IDLE and compact-header handlers.
#include "kestrel_test_util.h"
#include "semantics.h"

#include <gtest/gtest.h>

// A hist_index of 99 matches none of the 16 bins, so those rows require the histogram to stay
// empty: the single-cycle forms raise nop_count alone. A multi-cycle count of 0 still lands in bin
// 0.
TEST(DspCoreNop, CountsAndIdleCycles) {
    struct Case {
        sem_func_t handler;
        u8 nop_cycles;
        u32 spl_state;
        u32 nop_left, hist_index;
    };
    // clang-format off
    const Case cases[] = {
        {sem_func_nop_n, 5, 1, 5, 5},    // normal fetch: the fetch idles
        {sem_func_nop_n, 5, 4, 0, 5},    // loop buffer loading: no idle cycles
        {sem_func_nop_n, 15, 1, 15, 15}, // the largest count stays inside the histogram
        {sem_func_nop_n, 0, 1, 0, 0},
        {sem_func_nop_1_S, 0, 1, 0, 99},
        {sem_func_nop_1_P, 0, 1, 0, 99},
    };
    // clang-format on
    for (const Case &c : cases) {
        ktest::reset_state();
        action_t a{};
        a.nop_cycles = c.nop_cycles;
        global.cur_action = &a;
        global.spl_state = c.spl_state;
        c.handler();
        EXPECT_EQ(global.stats.nop_count, 1u);
        EXPECT_EQ(global.nop_left, c.nop_left);
        for (u32 i = 0; i < 16; ++i) EXPECT_EQ(global.stats.nop_hist[i], i == c.hist_index ? 1u : 0u) << i;
    }
}

TEST(DspCoreNop, IdleWarnsAndTakesOneCycle) {
    // The counters are printed after the first call, so they describe one IDLE: one no-operation
    // counted and no idle cycles left over. The second call runs with quiet set and must add no
    // second warning to the error text.
    ktest::child_result r = ktest::run_child([] {
        ktest::reset_state();
        static action_t a{};
        a.addr = 0x1234;
        global.cur_action = &a;
        global.spl_state = 1;
        sem_func_idle();
        std::printf("%u %u", global.nop_left, global.stats.nop_count);
        global.quiet = 1;
        sem_func_idle();
    });
    EXPECT_EQ(r.err, "Warning: IDLE (PC = 00001234) treated as NOP 12\n");
    EXPECT_EQ(r.out, "0 1");
}

// The header is not an executed no-operation, so it has its own counter and must leave nop_count
// alone.
TEST(DspCoreNop, CompactHeaderCountsOnlyItself) {
    ktest::reset_state();
    sem_func_compact_hdr_32();
    EXPECT_EQ(global.stats.hdr_count, 1u);
    EXPECT_EQ(global.stats.nop_count, 0u);
}
