// Maintenance operations, the timed invalidation and the statistics reset of the caches.
#include "test_cache.h"

namespace {

using ctest::CacheTest;

class Maint : public CacheTest {
protected:
    cache_st *l1 = nullptr, *l2 = nullptr;
    // An L1D of 8 sets of 2 ways and the L2 behind it, both holding blocks 0x000 (dirty in
    // the L1) and 0x020 (clean).
    void SetUp() override {
        CacheTest::SetUp();
        l2 = global.l2_cache = make(4096, 32, 4);
        l1 = global.l1d_cache = make(512, 32, 2);
        d_cache_write(0x000, l1);
        d_cache_read(0x020, l1);
        for (u32 i = 0; i < l2->line_count; ++i) l2->lines[i].dirty = 0;
    }
    cache_line *l1_line(u32 address) { return way(l1, address >> 5 & l1->set_mask, 0); }
    cache_line *l2_line(u32 address) { return way(l2, address >> 5 & l2->set_mask, 0); }
};

TEST_F(Maint, WriteBackL1) {
    cache_wb_l1(l1);
    EXPECT_EQ(l1_line(0x000)->valid, 0u);
    EXPECT_EQ(l1_line(0x000)->dirty, 0u);
    EXPECT_EQ(l1_line(0x020)->valid, 1u);
    EXPECT_EQ(l2_line(0x000)->dirty, 1u);
    EXPECT_EQ(l2_line(0x020)->dirty, 0u);
    EXPECT_EQ(l1->dirty_write_backs, 1u);
    EXPECT_EQ(l1->invalidates, 0u);
}

TEST_F(Maint, WriteBackKeepsLinesValid) {
    l2_line(0x020)->dirty = 1;
    cache_wb(l2);
    EXPECT_EQ(l2_line(0x020)->dirty, 0u);
    EXPECT_EQ(l2_line(0x020)->valid, 1u);
    EXPECT_EQ(l2->dirty_write_backs, 1u);
}

TEST_F(Maint, InvalidateKeepsDirtyBit) {
    cache_st *shadow = add_shadow(l1);
    d_cache_read(0x100, l1); // also fills the shadow
    cache_inv(l1);
    EXPECT_EQ(l1->invalidates, 3u);
    EXPECT_EQ(l1->dirty_invalidates, 1u);
    EXPECT_EQ(l1->dirty_write_backs, 1u);
    EXPECT_EQ(l1_line(0x000)->valid, 0u);
    EXPECT_EQ(l1_line(0x000)->dirty, 1u); // until the line is filled again
    EXPECT_EQ(l2_line(0x000)->dirty, 0u); // no write-back into the L2
    EXPECT_EQ(shadow->invalidates, 1u);
    EXPECT_EQ(d_cache_read(0x000, l1), 0u);
    EXPECT_EQ(l1_line(0x000)->dirty, 0u);
}

TEST_F(Maint, InvalidateL1WritesDirtyLinesBack) {
    cache_inv_l1(l1);
    EXPECT_EQ(l2_line(0x000)->dirty, 1u);
    EXPECT_EQ(l2_line(0x020)->dirty, 0u);
    EXPECT_EQ(l1->invalidates, 2u);
    EXPECT_EQ(l1->dirty_invalidates, 1u);
}

TEST_F(Maint, RangeOperations) {
    struct rcase {
        const char *what;
        void (*op)(cache_st *, u32, u32);
        u32 start, words;
        u32 valid0, dirty0, valid20; // afterwards: block 0x000 and block 0x020
        u32 l2_dirty0;
    };
    const rcase cases[] = {
        {"0 words", cache_inv_block_l1, 0x000, 0, 1, 1, 1, 0},
        {"inv from mid-block", cache_inv_block_l1, 0x01C, 1, 0, 1, 1, 1},
        {"inv two blocks", cache_inv_block, 0x000, 16, 0, 1, 0, 0},
        {"wb", cache_wb_block, 0x000, 16, 1, 0, 1, 0},
        {"wb l1", cache_wb_block_l1, 0x000, 8, 0, 0, 1, 1},
        {"other block", cache_inv_block_l1, 0x040, 8, 1, 1, 1, 0},
    };
    for (const rcase &r : cases) {
        SCOPED_TRACE(r.what);
        SetUp();
        r.op(l1, r.start, r.words);
        EXPECT_EQ(l1_line(0x000)->valid, r.valid0);
        EXPECT_EQ(l1_line(0x000)->dirty, r.dirty0);
        EXPECT_EQ(l1_line(0x020)->valid, r.valid20);
        EXPECT_EQ(l2_line(0x000)->dirty, r.l2_dirty0);
    }
}

TEST_F(Maint, RangeOperationsReachTheShadowFirst) {
    cache_st *shadow = add_shadow(l1);
    d_cache_write(0x040, l1);
    cache_wb_block_l1(l1, 0x040, 8);
    EXPECT_EQ(shadow->dirty_write_backs, 1u);
    EXPECT_EQ(shadow->lines[0].valid, 1u); // the shadow is only written back
    cache_inv_block_l1(l1, 0x040, 8);
    EXPECT_EQ(shadow->invalidates, 1u);
}

TEST_F(Maint, ClearBlockTakesTheOldestLineOfAFullSet) {
    cache_st *c = make(128, 32, 4); // one set of four ways
    for (u32 w = 0; w < 4; ++w) *way(c, 0, w) = {w, 1, w == 2, 10.0 - w, 1};
    way(c, 0, 1)->valid = 0;
    cache_clr_block(c, 0x1000, 0x1020); // a free way: nothing happens
    EXPECT_EQ(c->invalidates, 0u);
    way(c, 0, 1)->valid = 1;
    cache_clr_block(c, 0x1000, 0x1000); // an empty range
    EXPECT_EQ(c->invalidates, 0u);
    cache_clr_block(c, 0x1000, 0x1040); // two blocks of the one set
    EXPECT_EQ(way(c, 0, 3)->valid, 0u);
    EXPECT_EQ(c->invalidates, 1u); // the second finds the way that the first freed
    way(c, 0, 3)->valid = 1;
    way(c, 0, 3)->last_use = 20;
    cache_clr_block(c, 0x0, 0x20);
    EXPECT_EQ(way(c, 0, 2)->valid, 0u);
    EXPECT_EQ(c->dirty_invalidates, 1u);
    EXPECT_EQ(c->dirty_write_backs, 0u);
}

// Timed invalidation of a 4 KiB cache; the run is in a child so that the generator starts
// from its initial state (all zero: never seeded). The expected draws were worked out apart
// from this code with the generator's formula.
cache_st *schedule(cache_st *c) {
    c->inv_on = 1.0;
    c->inv_blocks = 8;
    c->inv_blocks_range = 4;
    c->inv_base = 0x100;
    c->inv_base_range = 64;
    c->inv_run = 3;
    c->inv_run_range = 2;
    c->inv_period = 1000;
    c->inv_period_range = 100;
    return c;
}

TEST_F(CacheTest, TimedInvalidationGolden) {
    const ktest::child_result r = ktest::run_child([this] {
        cache_st *c = schedule(make(4096, 32, 2));
        for (u32 i = 0; i < c->line_count; ++i) c->lines[i] = {i, 1, 0, 0.0, 1};
        global.exec_cycles = 0;
        cache_invalidate(c, &c->inv_next);
        global.exec_cycles = c->inv_next;
        cache_invalidate(c, &c->inv_next);
        std::printf("next %.0f invalidates %u\n", c->inv_next, c->invalidates);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Invalidation at cycle          0\n"
                     "  blocks        8 \n"
                     "  base        120\n"
                     "    inv 00000120 - 0000017f\n"
                     "    inv 000003c0 - 0000041f\n"
                     "    inv 00000160 - 0000019f\n" // set 11 has a free way: only set 12 is cleared
                     "Invalidation at cycle        928\n"
                     "  blocks        9 \n"
                     "  base        120\n"
                     "    inv 00000120 - 0000017f\n"
                     "    inv fffff440 - fffff47f\n" // a negative remainder: the top of the space
                     "    inv fffff2a0 - fffff31f\n"
                     "next 1990 invalidates 13\n");
}

TEST_F(CacheTest, TimedInvalidationPeriodWithoutRandomParts) {
    const ktest::child_result r = ktest::run_child([this] {
        cache_st *c = make(4096, 32, 2);
        c->inv_on = 1.0;
        c->inv_blocks = 8;
        c->inv_base = 0x200;
        c->inv_period = 1000;
        for (double cycle = 0; cycle <= 2500; ++cycle) {
            global.exec_cycles = cycle;
            if (c->inv_next <= global.exec_cycles) cache_invalidate(c, &c->inv_next);
        }
    });
    const std::string one = "  blocks        8 \n"
                            "  base        200\n"
                            "    inv 00000200 - 000002ff\n";
    EXPECT_EQ(r.out, "Invalidation at cycle          0\n" + one + "Invalidation at cycle       1000\n" + one +
                         "Invalidation at cycle       2000\n" + one);
}

TEST_F(CacheTest, TimedInvalidationWithOnlyEmptyRunsStops) {
    const ktest::child_result r = ktest::run_child([this] {
        cache_st *c = make(4096, 32, 2);
        c->inv_blocks = 4;
        c->inv_run_range = 1; // every run has length 0
        global.pc = 0x1234;
        cache_invalidate(c, &c->inv_next);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error [PC = 00001234]: Timed invalidation makes no progress: 4 blocks left after 1004 runs\n");
    // Each empty run is printed and draws the next base.
    EXPECT_NE(r.out.find("    inv 00000000 - ffffffff\n"), std::string::npos);
}

TEST_F(CacheTest, ClearStatsTouchesOnlyConfiguredCaches) {
    cache_st *p = global.l1p_cache = make(1024, 32, 1, 0);
    cache_st *idle = make(4096, 32, 4); // an L2 mode model not in use
    for (cache_st *c : {p, idle}) {
        i_cache_read(0x100, c);
        i_cache_read(0x100, c);
        c->stall_cycles = 5;
        c->residence_sum = 2.5;
        c->uses_sum = 3;
        c->miss_penalty = 6;
        c->inv_period = 1000;
    }
    clear_stats();
    EXPECT_EQ(p->refs, 0u);
    EXPECT_EQ(p->misses, 0u);
    EXPECT_EQ(p->stall_cycles, 0u);
    EXPECT_EQ(p->residence_sum, 0.0);
    EXPECT_EQ(p->uses_sum, 0u);
    EXPECT_EQ(p->miss_penalty, 6u);
    EXPECT_EQ(p->inv_period, 1000u);
    EXPECT_EQ(p->lines[0x100 >> 5].valid, 1u); // the contents stay
    EXPECT_EQ(idle->refs, 2u);
    EXPECT_EQ(idle->uses_sum, 3u);
}

} // namespace
