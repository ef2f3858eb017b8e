// The counts and line use that the loops' fetch replays leave pending on their edges: cycles
// run through the model's steps and through the loops' memo steps leave the same pipe, lines,
// counts and cache report when something reads or changes them midway: the fills of a
// two-way L1P, which evict the least recently used way, a timed clear of such a way,
// statistics stopped and started again, a report, and statistics cleared.
#include "hooks.h"
#include "sim_decode_store.h"
#include "test_cache.h"
#include "varzo_mem.h"
#include "varzo_pmc_memo.h"
#include "varzo_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr u32 ENTRIES = 1u << 14;

struct outcome {
    std::vector<std::vector<u32>> records;
    std::vector<std::tuple<u32, u32, u32, double>> lines;
    std::vector<u32> counts;
    std::string report; // the cache report, midway (when asked for) and at the end
    bool operator==(const outcome &) const = default;
};

std::string cache_report() {
    char *text = nullptr;
    std::size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    print_cache_stats(f);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

// What a case does at a cycle's start, through the routines the simulator calls.
using event_fn = void (*)(u32 cycle, outcome &o);

struct settle_case {
    const char *name;
    u32 size, assoc;
    event_fn event;
};

class FetchSettleTest : public ctest::CacheTest {
protected:
    std::vector<action_t> store;

    void TearDown() override {
        pmcmemo::enable(false);
        global.decode_store = nullptr;
        CacheTest::TearDown();
    }

    // Packets of one to three words, some with NOP cycles, and the controllers with the
    // start's demand fetch of 0x1000 waiting at PR for its line.
    void start(const settle_case &t) {
        vtest::reset_controllers();
        varzo_ds = {};
        global.stats = {};
        std::tie(global.max_pmc_requests, global.max_prefetch, global.umc_mode, global.l2_latency) =
            std::tuple(2u, 3u, 2u, 6u);
        store.assign(ENTRIES, action_t{});
        for (u32 i = 0; i < ENTRIES; ++i) {
            action_t &e = store[i];
            std::tie(e.addr, e.size, e.p_bit, e.nop_cycles) =
                std::tuple(i << 2, 4, i % 3 != 2, i % 7 == 0 ? 2 : 0);
        }
        global.decode_store = store.data();
        global.decode_shift = 2;
        global.decode_mask = ENTRIES - 1;
        init_umc();
        init_pmc();
        l1p_read = i_cache_read;
        global.l1p_cache = make(t.size, 32, t.assoc);
        global.isa_flags = 0x20;
        // The first cycle enters the demand fetch; held dispatch cycles follow until its line
        // is in.
        for (u32 k = 0; k <= 100 && !is_pr_valid(); ++k) {
            if (k == 0) {
                process_PMC_pipe();
                enter_inst_read(0x1000, nullptr);
            } else {
                std::tie(global.stall_flags, global.DS_dispatch_stall) = std::tuple(0u, 1u);
                process_PMC_pipe();
            }
            advance_PMC_pipe();
            if (k) advance_umc();
        }
        std::tie(global.stall_flags, global.DS_dispatch_stall, global.pf_dispatch_pc,
                 global.DS_branch_target) = std::tuple(0u, 0u, 0x1000u, 1u);
    }

    // The loops' order: the fetch step, then (without a stall) a branch now and then with its
    // words landing four cycles on, and the advance; the unified controller every cycle.
    outcome run(const settle_case &t, bool memo, u32 &replayed) {
        start(t);
        pmcmemo::enable(memo);
        const pmcstep::run_consts k = pmcstep::consts();
        outcome o;
        replayed = 0;
        u32 due = 0, target = 0;
        for (u32 c = 1; c <= 10000; ++c) {
            global.cycle_count = c;
            if (t.event) t.event(c, o);
            if (c % 40 == 21) global.stall_flags |= 2;
            if (memo) {
                pmcmemo::fetch<true>(k);
                replayed += pmcmemo::memo.stale;
            } else {
                pmcstep::fetch_cycle(k);
            }
            if (global.stall_flags) {
                global.stall_flags = 0;
            } else {
                if (c % 40 == 3) {
                    target = (c / 40) % 2 ? 0x1044 : 0x1000;
                    due = c + 4;
                    memo ? pmcmemo::branch(target) : pmcstep::enter_read(target);
                }
                if (c == due && memo) {
                    pmcmemo::land_branch_words(target);
                } else if (c == due) {
                    global.pf_dispatch_pc = target;
                    varzo_ds.mcnop = global.DS_dispatch_stall = 0;
                    global.DS_branch_target = 1;
                }
                memo ? pmcmemo::advance<true>() : pmcstep::advance_pipe();
            }
            advance_umc();
        }
        o.report += cache_report();
        pmcmemo::sync();
        for (const pmc_rec_t &r : pmc.pmc_q)
            o.records.push_back({r.pq_address, r.pq_valid, r.pq_data, r.pq_l2, r.pq_l2_code, r.pq_spanning});
        const cache_st *l1p = global.l1p_cache;
        for (u32 i = 0; i < l1p->line_count; ++i)
            o.lines.emplace_back(l1p->lines[i].tag, l1p->lines[i].valid, l1p->lines[i].uses,
                                 l1p->lines[i].last_use);
        const stats_t &s = global.stats;
        o.counts = {l1p->refs, l1p->misses, l1p->replacements, l1p->uses_sum, s.pmc_seq_refs[0]};
        o.counts.insert(o.counts.end(), s.dispatch_ns, s.dispatch_ns + 8);
        o.counts.insert(o.counts.end(), s.dispatch_s, s.dispatch_s + 4);
        for (const auto &side : s.pmc_branch_refs) o.counts.insert(o.counts.end(), side, side + 32);
        pmcmemo::enable(false);
        return o;
    }
};

TEST_F(FetchSettleTest, PendingCountsAreSettledBeforeTheyAreReadOrChanged) {
    const settle_case cases[] = {
        // The loop's lines fill the sets' two ways over and over: each fill's victim is the way
        // replays used least recently.
        {"lru fills", 256, 2, nullptr},
        {"timed clear of the lru way", 16384, 2,
         [](u32 c, outcome &) {
             if (c % 2500 == 0) cache_clr_block(global.l1p_cache, 0x1000, 0x1100);
         }},
        {"statistics stopped and started", 16384, 2,
         [](u32 c, outcome &) {
             if (c == 3000) stop_stats();
             if (c == 7000) start_stats();
         }},
        {"report midway", 16384, 1,
         [](u32 c, outcome &o) {
             if (c == 6000) o.report += cache_report();
         }},
        {"statistics cleared", 16384, 1,
         [](u32 c, outcome &) {
             if (c == 5000) clear_stats();
         }},
    };
    for (const settle_case &t : cases) {
        u32 none = 0, replayed = 0;
        const outcome model = run(t, false, none);
        const outcome memo = run(t, true, replayed);
        EXPECT_EQ(model.records, memo.records) << t.name;
        EXPECT_TRUE(model.lines == memo.lines) << t.name;
        EXPECT_EQ(model.counts, memo.counts) << t.name;
        EXPECT_EQ(model.report, memo.report) << t.name;
        EXPECT_GT(replayed, 1000u) << t.name; // the comparison covers replayed cycles
    }
}

} // namespace
