// Cache records and the L1 program and data caches: geometry, SRAM ranges and their busy
// model, the uncacheable window, replacement, write policy, the conflict shadow with its
// profile events, and what a miss hands to the L2.
#include "test_cache.h"

namespace {

using ctest::CacheTest;
using ctest::tip_bits;
using ctest::tip_probe;

TEST(KestrelCacheLog2, FloorOfLog2) {
    const std::pair<u32, u32> cases[] = {{0, 0}, {1, 0},    {2, 1},     {3, 1},
                                         {4, 2}, {1023, 9}, {1024, 10}, {0xFFFFFFFF, 31}};
    for (auto [v, want] : cases) EXPECT_EQ(mylog2(v), want) << v;
}

TEST_F(CacheTest, Geometry) {
    struct gcase {
        u32 size, block, assoc;
        u32 set_mask, block_shift, way_shift, assoc_kept, lines;
    };
    const gcase cases[] = {
        {4096, 32, 4, 31, 5, 2, 4, 128}, {64, 1, 1, 63, 0, 0, 1, 64}, // one line per set, block size 1
        {0, 4, 0, 0, 0, 0, 0, 0},                                     // SRAM ranges only
        {64, 32, 4, 0, 5, 0, 0, 2},                                   // set larger than the cache: no ways
        {64, 16, 0, 0, 4, 0, 0, 4},                                   // associativity 0
        {64, 0, 2, 0, 0, 0, 0, 0},                                    // block size 0
    };
    for (const gcase &g : cases) {
        SCOPED_TRACE(testing::Message() << g.size << " " << g.block << " " << g.assoc);
        cache_st *c = make(g.size, g.block, g.assoc, 1);
        EXPECT_EQ(c->set_mask, g.set_mask);
        EXPECT_EQ(c->block_shift, g.block_shift);
        EXPECT_EQ(c->way_shift, g.way_shift);
        EXPECT_EQ(c->assoc, g.assoc_kept);
        EXPECT_EQ(c->line_count, g.lines);
        EXPECT_EQ(c->fetch_blocks, 1u);
        EXPECT_EQ(c->mode, 1u);
        if (g.assoc_kept == 0) {
            // Every access outside the SRAM ranges misses and nothing is allocated.
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(d_cache_write(0x100, c), 0u);
                EXPECT_EQ(d_cache_read(0x100, c), 0u);
                EXPECT_EQ(i_cache_read(0x100, c), 0u);
            }
            EXPECT_EQ(c->misses, 4u);
            EXPECT_EQ(c->write_misses, 2u);
        }
    }
}

TEST_F(CacheTest, SramRangesGrowAndKeepOrder) {
    cache_st *c = make(0, 4, 0);
    for (u32 i = 0; i < 4; ++i) add_sram_range(c, 0x1000 * i, 0x1000, i);
    EXPECT_EQ(c->sram_capacity, 4u);
    add_sram_range(c, 0x800, 0x100, 9); // overlaps the first: the first added wins
    EXPECT_EQ(c->sram_capacity, 8u);
    ASSERT_EQ(c->sram_count, 5u);
    EXPECT_EQ(c->sram_ranges[3].lo, 0x3000u);
    EXPECT_EQ(c->sram_ranges[3].hi, 0x3FFFu);
    EXPECT_EQ(c->sram_ranges[4].latency, 9u);
    EXPECT_EQ(d_cache_read(0x880, c), 0u << 8 | 2);
    EXPECT_EQ(d_cache_read(0x2FFF, c), 2u << 8 | 2);
    EXPECT_EQ(d_cache_read(0x4000, c), 0u); // size 0: misses
    EXPECT_EQ(c->sram_refs, 2u);
}

TEST_F(CacheTest, FetchSize) {
    cache_st *c = make(1024, 32, 1);
    set_fetch_size(c, 64);
    EXPECT_EQ(c->fetch_blocks, 2u);
    set_fetch_size(c, 16); // smaller than a block: unchanged
    EXPECT_EQ(c->fetch_blocks, 2u);
}

TEST_F(CacheTest, DefectOptionInstallsOnlyTheL2Hooks) {
    global.birch_lru_bug = 1;
    make(1024, 32, 1); // an L1: the L2 hooks change all the same
    EXPECT_EQ(l2p_read, &birch_bug_l2_cache_inst_read);
    EXPECT_EQ(l2d_read, &birch_bug_l2_cache_data_read);
    EXPECT_EQ(l2d_write, &birch_bug_l2_cache_data_write);
    EXPECT_EQ(l1p_read, &i_cache_read);
    EXPECT_EQ(l1d_read, &d_cache_read);
    EXPECT_EQ(l1d_write, &d_cache_write);
}

TEST_F(CacheTest, AlternativeL2HasLinesFromTheStart) {
    cache_st *alt = keep(new_l2_mode_cache(3, 4096, 32, 4));
    ASSERT_EQ(global.l2_mode_caches[3], alt);
    ASSERT_NE(alt->lines, nullptr);
    EXPECT_EQ(alt->line_count, 128u);
    EXPECT_EQ(alt->write_allocate, 1u);
    EXPECT_EQ(alt->primary, 1u);
    global.l2_cache = alt; // as a mode switch does
    EXPECT_EQ(l2_cache_data_read(0x2000, alt), 0u);
    EXPECT_EQ(l2_cache_data_read(0x2000, alt), 1u);
    cache_st *none = keep(new_l2_mode_cache(4, 0, 4, 0));
    EXPECT_EQ(none->lines, nullptr);
    EXPECT_EQ(l2_cache_data_read(0x2000, none), 0u);
    EXPECT_EQ(new_l2_mode_cache(8, 4096, 32, 4), nullptr);
}

TEST_F(CacheTest, ProgramSramBusyModel) {
    struct fetch {
        double cycle;
        u32 want;
        double busy_after;
    };
    struct scase {
        u32 latency;
        std::vector<fetch> fetches;
    };
    const scase cases[] = {
        {3, {{100, 3u << 8 | 2, 104}, {101, 6u << 8 | 2, 108}, {200, 3u << 8 | 2, 204}}},
        {0, {{100, 2, 0}, {100, 2, 0}}},
    };
    for (const scase &s : cases) {
        SCOPED_TRACE(s.latency);
        cache_st *c = make(1024, 32, 1, 0);
        add_sram_range(c, 0x10000, 0x1000, s.latency);
        for (const fetch &f : s.fetches) {
            global.cycle_count = f.cycle;
            EXPECT_EQ(i_cache_read(0x10040, c), f.want) << f.cycle;
            EXPECT_EQ(c->sram_ranges[0].busy_until, f.busy_after);
        }
        EXPECT_EQ(c->sram_refs, s.fetches.size());
        EXPECT_EQ(c->refs, 0u);
    }
}

// One access routine with the counter that a miss in the window grows.
struct routine {
    const char *name;
    u32 (*access)(u32, cache_st *);
    u32 cache_st::*uncached;
};
const routine l1_routines[] = {
    {"i_cache_read", i_cache_read, &cache_st::uncached_misses},
    {"d_cache_read", d_cache_read, &cache_st::uncached_misses},
    {"d_cache_write", d_cache_write, &cache_st::uncached_write_misses},
};

// A plain program hit (no SRAM range, shadow or profile) takes a shorter way than the full
// lookup; both must leave the same counts and lines, also across replacements and an
// invalidation of the line a hit was last served from.
TEST_F(CacheTest, PlainProgramHitsCountAsTheFullLookup) {
    cache_st *plain = make(128, 32, 2), *full = make(128, 32, 2);
    add_sram_range(full, 0x80000000, 0x100, 0); // never fetched from: the full lookup every time
    const u32 fetches[] = {0x000, 0x000, 0x040, 0x000, 0x080, 0x040, 0x0C0, 0x000, 0x000, ~0u,
                           0x000, 0x000, 0x100, 0x140, 0x180, 0x100, 0x000, 0x040, 0x040};
    for (u32 a : fetches) {
        global.cycle_count += 3;
        if (a == ~0u) {
            cache_inv_l1(plain);
            cache_inv_l1(full);
            continue;
        }
        EXPECT_EQ(i_cache_read(a, plain), i_cache_read(a, full)) << std::hex << a;
    }
    EXPECT_EQ(plain->refs, full->refs);
    EXPECT_EQ(plain->misses, full->misses);
    EXPECT_EQ(plain->replacements, full->replacements);
    EXPECT_EQ(plain->residence_sum, full->residence_sum);
    EXPECT_EQ(plain->uses_sum, full->uses_sum);
    for (u32 i = 0; i < plain->line_count; ++i) {
        const cache_line &p = plain->lines[i], &f = full->lines[i];
        EXPECT_EQ(p.valid, f.valid) << i;
        if (!p.valid) continue;
        EXPECT_EQ(p.tag, f.tag) << i;
        EXPECT_EQ(p.uses, f.uses) << i;
        EXPECT_EQ(p.last_use, f.last_use) << i;
    }
}

TEST_F(CacheTest, UncacheableWindow) {
    struct wcase {
        u32 address;
        bool uncached;
    };
    const wcase cases[] = {{0x0183FFFF, false}, {0x01840000, true}, {0x02040000, true}, {0x02040001, false}};
    for (const routine &r : l1_routines)
        for (const wcase &w : cases) {
            SCOPED_TRACE(testing::Message() << r.name << " " << std::hex << w.address);
            cache_st *c = make(1024, 32, 2);
            l2_result = 7;
            EXPECT_EQ(r.access(w.address, c), 0u);
            EXPECT_EQ(l2_result, w.uncached ? 1u : 0u); // no L2: 0 outside the window
            EXPECT_EQ(r.access(w.address, c), w.uncached ? 0u : 1u);
            EXPECT_EQ(c->*r.uncached, w.uncached ? 2u : 0u);
        }
}

// The L1 routines never read the mode: an L1 whose enable bit is clear still hits.
TEST_F(CacheTest, L1ModeIsNotAnEnable) {
    for (u32 mode : {0u, 2u}) {
        SCOPED_TRACE(mode);
        cache_st *p = make(1024, 32, 1, 0);
        cache_st *d = make(1024, 32, 1);
        p->mode = d->mode = mode;
        i_cache_read(0x100, p);
        d_cache_write(0x100, d);
        EXPECT_EQ(i_cache_read(0x100, p), 1u);
        EXPECT_EQ(d_cache_read(0x100, d), 1u);
    }
}

TEST_F(CacheTest, VictimIsFirstInvalidThenOldestLowestWay) {
    struct vcase {
        const char *what;
        std::vector<double> stamps; // ways 0-3; negative: invalid
        u32 victim;
    };
    const vcase cases[] = {
        {"equal stamps", {50, 50, 50, 50}, 0},
        {"oldest, lowest on ties", {50, 30, 30, 60}, 1},
        {"first invalid", {10, -1, 20, -1}, 1},
    };
    for (const vcase &v : cases) {
        SCOPED_TRACE(v.what);
        cache_st *c = make(128, 32, 4);
        for (u32 w = 0; w < 4; ++w) {
            cache_line *l = way(c, 0, w);
            *l = {w, v.stamps[w] >= 0, 0, v.stamps[w], w + 1};
        }
        global.cycle_count = 100;
        EXPECT_EQ(d_cache_read(4 * 32, c), 0u);
        EXPECT_EQ(way(c, 0, v.victim)->tag, 4u);
        EXPECT_EQ(way(c, 0, v.victim)->last_use, 100.0);
        EXPECT_EQ(way(c, 0, v.victim)->uses, 1u);
        const bool replaced = v.stamps[v.victim] >= 0;
        EXPECT_EQ(c->replacements, replaced ? 1u : 0u);
        EXPECT_EQ(c->residence_sum, replaced ? 100 - v.stamps[v.victim] : 0);
        EXPECT_EQ(c->uses_sum, replaced ? v.victim + 1 : 0u);
    }
}

TEST_F(CacheTest, WritePolicy) {
    for (u32 wa : {0u, 1u}) {
        SCOPED_TRACE(wa);
        cache_st *l1 = make(1024, 32, 2, wa);
        global.l2_cache = make(4096, 32, 4);
        EXPECT_EQ(d_cache_write(0x200, l1), 0u);
        EXPECT_EQ(l1->write_misses, 1u);
        EXPECT_EQ(global.l2_cache->writes, 1u); // the L2 is asked either way
        EXPECT_EQ(l2_result, 0u);
        const cache_line *l = way(l1, 0x200 >> 5 & l1->set_mask, 0);
        EXPECT_EQ(l->valid, wa);
        EXPECT_EQ(l->dirty, wa);
        EXPECT_EQ(d_cache_read(0x200, l1), wa); // a read hit leaves the line dirty
        EXPECT_EQ(l->dirty, wa);
        EXPECT_EQ(d_cache_write(0x200, l1), 1u); // the read allocated in any case
        EXPECT_EQ(l1->write_hits, 1u);
        EXPECT_EQ(l->dirty, 1u);
    }
}

TEST_F(CacheTest, DirtyVictimWriteBack) {
    // Direct-mapped, one set of one line: every new block replaces the last.
    cache_st *l1 = make(32, 32, 1);
    cache_st *l2 = global.l2_cache = make(4096, 32, 4);
    d_cache_write(0x000, l1);
    l2->lines[0].dirty = 0; // the L2 holds the block clean
    d_cache_read(0x040, l1);
    EXPECT_EQ(l1->dirty_replacements, 1u);
    EXPECT_EQ(l2->lines[0].tag, 0u);
    EXPECT_EQ(l2->lines[0].dirty, 1u); // marked, nothing allocated
    EXPECT_EQ(l2->refs, 2u);
    EXPECT_EQ(l2->misses, 1u);

    // In the data controller's mode the victims wait for it, two at most.
    global.dmc_mode = 1;
    for (u32 i = 0; i < 4; ++i) {
        d_cache_write(0x1000 + i * 0x40, l1);
        d_cache_read(0x1020 + i * 0x40, l1);
    }
    EXPECT_EQ(dmc_victim, 2u);
    EXPECT_EQ(dmc_victim_address[0], 0x1000u);
    EXPECT_EQ(dmc_victim_address[1], 0x1040u);
}

// Conflict classification through the shadow and the profile events of each L1 routine.
TEST_F(CacheTest, ConflictMissesAndEvents) {
    struct ecase {
        const char *what;
        u32 (*access)(u32, cache_st *);
        bool shadow;
        int step; // 0 first miss, 1 conflict miss, 2 hit
        tip_bits want;
        u32 conflicts;
    };
    // Blocks 0x000 and 0x040 share the one set of a two-set direct-mapped cache.
    const ecase cases[] = {
        {"i first miss, shadow", i_cache_read, true, 0, {1, 0, 16}, 0},
        {"i conflict miss", i_cache_read, true, 1, {4, 0, 16}, 1},
        {"i miss, no shadow", i_cache_read, false, 1, {4, 0, 16}, 0},
        {"i hit", i_cache_read, true, 2, {1, 0, 16}, 0},
        {"d r first miss, shadow", d_cache_read, true, 0, {0, 1, 1}, 0},
        {"d r conflict miss", d_cache_read, true, 1, {0, 4, 4}, 1},
        {"d r miss, no shadow", d_cache_read, false, 1, {0, 4, 4}, 0},
        {"d r hit", d_cache_read, true, 2, {0, 1, 1}, 0},
        {"d w first miss, shadow", d_cache_write, true, 0, {0, 2, 2}, 0},
        {"d w conflict miss", d_cache_write, true, 1, {0, 8, 8}, 1},
        {"d w miss, no shadow", d_cache_write, false, 1, {0, 8, 8}, 0},
        {"d w hit", d_cache_write, true, 2, {0, 2, 2}, 0},
    };
    action_t insn{};
    insn.addr = 0x8000; // the cross profile of data accesses sees the instruction
    global.cur_action = &insn;
    for (const ecase &e : cases) {
        SCOPED_TRACE(e.what);
        cache_st *c = make(64, 32, 1);
        if (e.shadow) add_shadow(c);
        if (e.step >= 1) {
            e.access(0x000, c);
            e.access(0x040, c);
        }
        if (e.step == 2) e.access(0x000, c);
        const u32 before = c->conflict_misses, write_before = c->conflict_write_misses;
        tip_probe probe;
        e.access(0x000, c);
        EXPECT_EQ(probe.bits(), e.want);
        EXPECT_EQ(c->conflict_misses - before, e.conflicts);
        EXPECT_EQ(c->conflict_write_misses - write_before, e.access == d_cache_write ? e.conflicts : 0u);
    }
}

TEST_F(CacheTest, SramEvents) {
    action_t insn{};
    insn.addr = 0x8000;
    global.cur_action = &insn;
    struct scase {
        u32 (*access)(u32, cache_st *);
        tip_bits want;
    };
    const scase cases[] = {{i_cache_read, {1, 0, 16}}, {d_cache_read, {0, 1, 1}}, {d_cache_write, {0, 2, 2}}};
    for (const scase &s : cases) {
        cache_st *c = make(1024, 32, 1);
        add_sram_range(c, 0x10000, 0x100, 1);
        tip_probe probe;
        EXPECT_NE(s.access(0x10000, c), 0u);
        EXPECT_EQ(probe.bits(), s.want);
    }
}

TEST_F(CacheTest, MissHandsOnToTheL2AndProfiles) {
    profile_rec_t heads[1];
    heads[0].addr = 0xFFFFFFFF;
    heads[0].next = nullptr;
    global.profile_table = heads;
    global.decode_mask = 0;
    global.decode_shift = 2;
    profile_rec_t insn_prof{};
    action_t insn{};
    insn.prof = &insn_prof;
    global.cur_action = &insn;
    global.prof_counting = 1;
    global.l2_cache = make(4096, 32, 4);
    cache_st *p = make(1024, 32, 1, 0);
    cache_st *d = make(1024, 32, 1);

    EXPECT_EQ(i_cache_read(0x300, p), 0u);
    EXPECT_EQ(l2_result, 0u); // the L2 missed too
    EXPECT_EQ(global.l2_cache->inst_misses, 1u);
    EXPECT_EQ(heads[0].addr, 0x300u);
    EXPECT_EQ(heads[0].icache_misses, 1u);
    global.l2_cache->lines[0].valid = 1; // the L2 has block 0 for the data side
    global.l2_cache->lines[0].tag = 0;
    EXPECT_EQ(d_cache_read(0x000, d), 0u);
    EXPECT_EQ(l2_result, 1u);
    EXPECT_EQ(d_cache_write(0x420, d), 0u);
    EXPECT_EQ(insn_prof.dcache_misses, 2u);

    // Hits and SRAM accesses leave the last L2 answer; so does a shadow's miss.
    l2_result = 77;
    EXPECT_EQ(d_cache_read(0x000, d), 1u);
    cache_st *s = add_shadow(p);
    EXPECT_EQ(i_cache_read(0x500, s), 0u);
    EXPECT_EQ(d_cache_read(0x600, s), 0u);
    EXPECT_EQ(l2_result, 77u);
    EXPECT_EQ(heads[0].next, nullptr);
    EXPECT_EQ(insn_prof.dcache_misses, 2u);
    for (profile_rec_t *r = heads[0].next; r;) {
        profile_rec_t *n = r->next;
        std::free(r);
        r = n;
    }
}

TEST_F(CacheTest, MissTraces) {
    const ktest::child_result r = ktest::run_child([this] {
        cache_st *c = make(1024, 32, 1);
        global.run_cycle_count = 1234;
        global.miss_trace_on = 1;
        i_cache_read(0x100, c); // not counting yet: no line
        global.prof_counting = 1;
        i_cache_read(0x200, c);
        d_cache_read(0x300, c);
        d_cache_write(0x400, c);
        d_cache_read(0x300, c); // hit: no line
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "i miss = 00000200       1234\n"
                     "d r miss = 00000300       1234\n"
                     "d w miss = 00000400       1234\n");
}

TEST_F(CacheTest, LumenProgramFetch) {
    global.l1d_cache = make(0, 4, 0);
    add_sram_range(global.l1d_cache, 0x00800000, 0x1000, 0);
    cache_st *p = make(1024, 32, 1, 0);
    add_sram_range(p, 0x10000, 0x1000, 5);
    global.l2_cache = make(4096, 32, 4);

    EXPECT_EQ(i_cache_read_dzvfng(0x10000, p), 2u); // no busy model
    EXPECT_EQ(i_cache_read_dzvfng(0x10000, p), 2u);
    l2_result = 9;
    global.pmc_dmc_on = 1;
    EXPECT_EQ(i_cache_read_dzvfng(0x00800040, p), 3u); // served by the data controller
    EXPECT_EQ(l2_result, 9u);
    EXPECT_EQ(global.l2_cache->inst_refs, 0u);
    // The window is not counted and the L2 is asked without a window test.
    EXPECT_EQ(i_cache_read_dzvfng(0x01900000, p), 0u);
    EXPECT_EQ(p->uncached_misses, 0u);
    EXPECT_EQ(l2_result, 1u);
    EXPECT_EQ(global.l2_cache->inst_misses, 1u);
    EXPECT_EQ(p->misses, 2u);
}

TEST_F(CacheTest, LumenDataSramOnly) {
    cache_st *d = make(1024, 32, 1);
    add_sram_range(d, 0x10000, 0x1000, 4);
    global.l2_cache = make(4096, 32, 4);
    EXPECT_EQ(d_cache_read_dzvfng(0x10000, d), 2u);
    EXPECT_EQ(d_cache_write_dzvfng(0x10000, d), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(d_cache_read_dzvfng(0x200, d), 0u);
        EXPECT_EQ(d_cache_write_dzvfng(0x01900000, d), 0u);
    }
    EXPECT_EQ(d->misses, 2u);
    EXPECT_EQ(d->write_misses, 2u);
    EXPECT_EQ(d->refs, 4u);
    EXPECT_EQ(d->sram_writes, 1u);
    for (u32 i = 0; i < d->line_count; ++i) EXPECT_EQ(d->lines[i].valid, 0u);
    EXPECT_EQ(global.l2_cache->refs, 4u);
    EXPECT_EQ(global.l2_cache->write_misses, 2u); // the window is never allocated
    EXPECT_EQ(l2_result, 1u);
}

TEST_F(CacheTest, Snoops) {
    EXPECT_EQ(snoop_read(0x100, nullptr), 0u);
    EXPECT_EQ(snoop_write(0x100, nullptr), 0u);
    global.l2_cache = make(4096, 32, 4);
    add_sram_range(global.l2_cache, 0x1000, 0x100, 0);
    add_sram_range(global.l2_cache, 0x2000, 0x100, 0);
    cache_st *d = global.l1d_cache = make(1024, 32, 1);
    d_cache_write(0x2040, d);
    d_cache_write(0x0080, d);
    const cache_line *in_sram = way(d, 0x2040 >> 5 & d->set_mask, 0);
    EXPECT_EQ(snoop_read_birch(0x0080, nullptr), 0u); // not an L2 SRAM address
    EXPECT_EQ(snoop_read_birch(0x2060, nullptr), 0u); // not held
    EXPECT_EQ(snoop_read_birch(0x2040, nullptr), 1u);
    EXPECT_EQ(in_sram->dirty, 0u);
    EXPECT_EQ(in_sram->valid, 1u);
    EXPECT_EQ(snoop_write_birch(0x2044, nullptr), 1u);
    EXPECT_EQ(in_sram->valid, 0u);
}

} // namespace
