// The L2: dirty victims queued for the memory controller, pseudo-LRU, inclusion, the routines
// of the defective revision, the per-address profile count and the power-down table.
#include "test_cache.h"

namespace {

using ctest::CacheTest;

TEST_F(CacheTest, L2VictimSlotsRotate) {
    // One line: each write to a new block replaces the dirty block before it.
    cache_st *l2 = make(32, 32, 1);
    EXPECT_EQ(l2_cache_data_write(0, l2), 0u);
    std::vector<u32> slots;
    for (u32 i = 1; i <= 33; ++i) {
        const u32 r = l2_cache_data_write(i * 32, l2);
        EXPECT_EQ(r & 0xFFFF, 0u);
        slots.push_back(r >> 16);
        EXPECT_EQ(umc_victim_table[r >> 16], (i - 1) * 32);
    }
    std::vector<u32> want;
    for (u32 s = 2; s <= 32; ++s) want.push_back(s);
    want.insert(want.end(), {1, 2});
    EXPECT_EQ(slots, want);
    EXPECT_EQ(l2->dirty_replacements, 33u);
}

TEST_F(CacheTest, L2QueuesOnlyDirtyVictimsWithoutShadow) {
    cache_st *l2 = make(32, 32, 1);
    l2_cache_data_read(0x000, l2);
    EXPECT_EQ(l2_cache_data_write(0x000, l2), 1u); // a write hit leaves the line clean
    EXPECT_EQ(l2->lines[0].dirty, 0u);
    EXPECT_EQ(l2_cache_data_read(0x020, l2), 0u); // its replacement queues nothing
    EXPECT_EQ(l2->replacements, 1u);
    EXPECT_EQ(l2->dirty_replacements, 0u);

    cache_st *with_shadow = make(32, 32, 1);
    add_shadow(with_shadow);
    l2_cache_data_write(0x000, with_shadow);
    EXPECT_EQ(l2_cache_data_write(0x020, with_shadow), 0u);
    EXPECT_EQ(with_shadow->dirty_replacements, 1u);
    EXPECT_EQ(umc_victim_indx, 0u);
}

TEST_F(CacheTest, L2PseudoLru) {
    struct pcase {
        double stamps[4];
        u32 victim;
    };
    const pcase cases[] = {
        {{10, 20, 30, 40}, 0},
        {{40, 30, 20, 10}, 3},
        {{10, 10, 30, 30}, 1},              // ties take the pair's second way
        {{20, 10, 20, 10}, 3},              // equal newest times: the second pair
        {{4294967296.0 + 5, 1, 20, 30}, 1}, // newest times compared as 32-bit cycles
    };
    global.l2_pseudo_lru = 1;
    for (const pcase &p : cases) {
        SCOPED_TRACE(p.victim);
        cache_st *l2 = make(128, 32, 4);
        for (u32 w = 0; w < 4; ++w) *way(l2, 0, w) = {w, 1, 0, p.stamps[w], 1};
        EXPECT_EQ(l2_cache_inst_read(4 * 32, l2), 0u);
        EXPECT_EQ(way(l2, 0, p.victim)->tag, 4u);
    }
}

TEST_F(CacheTest, L2ReplacementInvalidatesL1Copies) {
    cache_st *l2 = global.l2_cache = make(64, 64, 1);
    cache_st *p = global.l1p_cache = make(1024, 32, 1, 0);
    cache_st *d = global.l1d_cache = make(1024, 32, 1);
    l2_cache_inst_read(0x000, l2);
    i_cache_read(0x020, p);
    d_cache_write(0x000, d); // the L1D copy is dirty
    d_cache_read(0x020, d);
    const u32 r = l2_cache_data_read(0x040, l2);
    EXPECT_EQ(p->lines[1].valid, 0u);
    EXPECT_EQ(d->lines[0].valid, 0u);
    EXPECT_EQ(d->lines[1].valid, 0u);
    EXPECT_EQ(p->invalidates, 1u);
    EXPECT_EQ(d->invalidates, 2u);
    // The dirty L1 copy reaches the L2 line before it goes, so the victim is queued.
    EXPECT_EQ(l2->dirty_replacements, 1u);
    EXPECT_EQ(r >> 16, 2u);

    // An L1 whose mode is 0 keeps its lines.
    p->mode = 0;
    i_cache_read(0x060, p);
    l2_cache_inst_read(0x080, l2);
    EXPECT_EQ(p->lines[3].valid, 1u);
}

class BirchL2 : public CacheTest {
protected:
    cache_st *l2 = nullptr;
    // Four sets of four ways, all lines valid and of state 0.
    void make_l2(u32 lru_bug, u32 sram_bug) {
        global.birch_lru_bug = lru_bug;
        global.birch_sram_bug = sram_bug;
        l2 = make(512, 32, 4);
        for (u32 set = 0; set < 4; ++set)
            for (u32 w = 0; w < 4; ++w) *way(l2, set, w) = {(0x40 + w) << 2 | set, 1, 0, 0.0, 1};
    }
    // Address of a block of the given set that no way holds, and of the block in a way.
    static u32 new_block(u32 set) { return (0x400 + set) << 5; }
    u32 held(u32 set, u32 w) const { return way(l2, set, w)->tag << 5; }
    double state(u32 set) const { return way(l2, set, 0)->last_use; }
};

TEST_F(BirchL2, LruStateOnHitAndMiss) {
    struct bcase {
        const char *what;
        u32 lru_bug;
        double start;
        bool hit;
        u32 w;            // hit way, or expected victim
        double own, rest; // state of set 1 and of sets 0, 2, 3 afterwards
    };
    const bcase cases[] = {
        {"hit way 2", 0, 0, true, 2, 4, 0},
        {"hit way 2, group rule", 1, 0, true, 2, 0, 4},
        {"miss, state 6", 0, 6, false, 1, 5, 0},
        {"miss, state 6, group rule", 1, 6, false, 1, 6, 5},
    };
    for (const bcase &b : cases) {
        SCOPED_TRACE(b.what);
        make_l2(b.lru_bug, 0);
        way(l2, 1, 0)->last_use = b.start;
        global.cycle_count = 500;
        const u32 address = b.hit ? held(1, b.w) : new_block(1);
        const u32 uses = way(l2, 1, b.w)->uses;
        EXPECT_EQ(birch_bug_l2_cache_data_read(address, l2), b.hit ? 1u : 0u);
        EXPECT_EQ(state(1), b.own);
        for (u32 s : {0u, 2u, 3u}) EXPECT_EQ(state(s), b.rest) << s;
        EXPECT_EQ(way(l2, 1, b.w)->tag, address >> 5);
        EXPECT_EQ(way(l2, 1, b.w)->uses, b.hit ? uses + 1 : 1u);
        EXPECT_EQ(l2->replacements, b.hit ? 0u : 1u);
        EXPECT_EQ(l2->residence_sum, 0.0);
    }
}

TEST_F(BirchL2, FirstInvalidWayWithoutStateChangeAndWriteFill) {
    make_l2(0, 0);
    way(l2, 2, 3)->valid = 0;
    way(l2, 2, 0)->last_use = 6;
    EXPECT_EQ(birch_bug_l2_cache_data_write(new_block(2), l2), 0u);
    EXPECT_EQ(way(l2, 2, 3)->tag, new_block(2) >> 5);
    EXPECT_EQ(way(l2, 2, 3)->dirty, 1u);
    EXPECT_EQ(state(2), 6.0);
    EXPECT_EQ(l2->write_misses, 1u);
    EXPECT_EQ(umc_victim_indx, 0u);
}

TEST_F(BirchL2, SramAccess) {
    for (u32 sram_bug : {0u, 1u}) {
        SCOPED_TRACE(sram_bug);
        make_l2(0, sram_bug);
        add_sram_range(l2, 0x80000, 0x1000, 0);
        way(l2, 0, 0)->last_use = 0;
        EXPECT_EQ(birch_bug_l2_cache_inst_read(0x80000, l2), 2u);
        EXPECT_EQ(l2->sram_inst_refs, 1u);
        // With the SRAM defect the access moves the state as a use of way 0 would.
        EXPECT_EQ(state(0), sram_bug ? 3.0 : 0.0);
    }
}

TEST_F(CacheTest, BirchRoutinesServeOtherGeometriesAsUsual) {
    global.birch_lru_bug = 1;
    cache_st *l2 = make(128, 32, 2); // two ways: the ordinary routines
    global.cycle_count = 42;
    EXPECT_EQ(l2d_read(0x000, l2), 0u);
    EXPECT_EQ(l2d_read(0x000, l2), 1u);
    EXPECT_EQ(l2->lines[0].last_use, 42.0);
    cache_st *none = make(0, 4, 0);
    EXPECT_EQ(l2p_read(0x000, none), 0u);
    EXPECT_EQ(none->inst_misses, 1u);
}

TEST_F(CacheTest, L2MissCountedOncePerAddress) {
    struct mcase {
        const char *what;
        u32 (*access)(u32, cache_st *);
        bool shadow;
        u32 address;
        u32 want;
    };
    const mcase cases[] = {
        {"data read", l2_cache_data_read, false, 0x100, 1},
        {"data write", l2_cache_data_write, false, 0x100, 1},
        {"data read, shadow", l2_cache_data_read, true, 0x100, 1},
        {"data read, window", l2_cache_data_read, false, 0x01900000, 0},
        {"program read", l2_cache_inst_read, false, 0x100, 1},
        {"program read, window", l2_cache_inst_read, false, 0x01900000, 0},
    };
    for (const mcase &m : cases) {
        SCOPED_TRACE(m.what);
        profile_rec_t prof{};
        action_t insn{};
        insn.prof = &prof;
        global.cur_action = &insn;
        global.prof_counting = 1;
        cache_st *l2 = make(4096, 32, 4);
        if (m.shadow) add_shadow(l2);
        EXPECT_EQ(m.access(m.address, l2), m.address == 0x100 ? 0u : 1u);
        EXPECT_EQ(prof.l2_misses, m.want);
    }
}

TEST_F(CacheTest, L2SizeZeroAndSram) {
    cache_st *l2 = make(0, 4, 0);
    add_sram_range(l2, 0x1000, 0x100, 0);
    EXPECT_EQ(l2_cache_data_write(0x1000, l2), 2u);
    EXPECT_EQ(l2_cache_data_read(0x1000, l2), 2u);
    EXPECT_EQ(l2_cache_data_write(0x2000, l2), 0u);
    EXPECT_EQ(l2_cache_data_read(0x2000, l2), 0u);
    EXPECT_EQ(l2->sram_refs, 2u);
    EXPECT_EQ(l2->sram_writes, 1u);
    EXPECT_EQ(l2->refs, 2u);
    EXPECT_EQ(l2->writes, 1u);
    EXPECT_EQ(l2->write_misses, 1u);
    EXPECT_EQ(l2->misses, 1u);
    l2_mark_dirty(0x1000, l2);
    l2_mark_dirty(0x2000, l2); // no lines: nothing happens
    EXPECT_EQ(l2->sram_writes, 2u);
}

TEST_F(CacheTest, L2MarkDirtyAllocatesNothing) {
    cache_st *l2 = make(4096, 32, 4);
    l2_mark_dirty(0x300, l2);
    EXPECT_EQ(l2->lines[(0x300 >> 5 & l2->set_mask) << 2].valid, 0u);
    l2_cache_data_read(0x300, l2);
    l2_mark_dirty(0x31C, l2);
    EXPECT_EQ(l2->lines[(0x300 >> 5 & l2->set_mask) << 2].dirty, 1u);
    EXPECT_EQ(l2->misses, 1u);
    EXPECT_EQ(l2->refs, 1u);
}

TEST_F(CacheTest, PowerDown) {
    struct dcase {
        const char *what;
        u32 hold;
        double second;
        u32 penalty, hits, misses;
    };
    const dcase cases[] = {
        {"last powered-up cycle", 100, 1100, 0, 1, 1},
        {"powered down", 100, 1101, 7, 0, 2},
        {"hold 0: for ever", 0, 1e9, 0, 1, 1},
    };
    for (const dcase &c : cases) {
        SCOPED_TRACE(c.what);
        global.l2_pd_hits = global.l2_pd_misses = 0;
        l2_pd_new(2, 0x1000, c.hold, 7);
        global.cycle_count = 1000;
        EXPECT_EQ(l2_pd_ref(0x5123), 7u);
        EXPECT_EQ(l2_pd.pd_entries[1].pd_tag, 0x5000u); // the last invalid entry
        global.cycle_count = c.second;
        EXPECT_EQ(l2_pd_ref(0x5FFC), c.penalty);
        EXPECT_EQ(global.l2_pd_hits, c.hits);
        EXPECT_EQ(global.l2_pd_misses, c.misses);
        if (c.misses == 2) { // a new entry; the powered-down one stays
            EXPECT_EQ(l2_pd.pd_entries[0].pd_tag, 0x5000u);
            EXPECT_EQ(l2_pd.pd_entries[0].pd_time, c.second);
            EXPECT_EQ(l2_pd.pd_entries[1].pd_time, 1000.0);
        }
    }
}

TEST_F(CacheTest, PowerDownVictimIsOldestOtherBlock) {
    l2_pd_new(3, 0x100, 0, 1);
    const std::pair<double, u32> refs[] = {{10, 0x000}, {20, 0x100}, {30, 0x200}, {40, 0x100}, {50, 0x300}};
    for (auto [cycle, address] : refs) {
        global.cycle_count = cycle;
        l2_pd_ref(address);
    }
    // 0x000 (cycle 10) was the oldest; 0x100 was refreshed at 40.
    EXPECT_EQ(l2_pd.pd_entries[2].pd_tag, 0x300u);
    EXPECT_EQ(l2_pd.pd_entries[1].pd_tag, 0x100u);
    EXPECT_EQ(l2_pd.pd_entries[0].pd_tag, 0x200u);
    EXPECT_EQ(global.l2_pd_misses, 4u);
}

} // namespace
