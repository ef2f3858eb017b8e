// The loops' replay of the program-fetch memo, which trusts the fetch epoch for the decode
// store and the L1P's lines: cycles run through the model's steps and through the loops' memo
// steps leave the same pipe, words, stalls, lines and counts when lines are invalidated or
// filled and code is rewritten through the cache and decode routines.
#include "sim_decode_store.h"
#include "test_cache.h"
#include "varzo_mem.h"
#include "varzo_pmc_memo.h"
#include "varzo_test_util.h"

#include <tuple>
#include <vector>

namespace {

constexpr u32 ENTRIES = 1u << 14;

struct outcome {
    std::vector<std::vector<u32>> records;
    std::vector<u32> words, stalls, stats;
    std::vector<std::tuple<u32, u32, u32, double>> lines;
    bool operator==(const outcome &) const = default;
};

class FetchEpochTest : public ctest::CacheTest {
protected:
    std::vector<action_t> store;

    void SetUp() override {
        CacheTest::SetUp();
        global.max_pmc_requests = 2;
        global.l2_latency = 6;
        global.umc_mode = 2;
        global.max_prefetch = 3;
    }
    void TearDown() override {
        pmcmemo::enable(false);
        global.decode_store = nullptr;
        CacheTest::TearDown();
    }

    // Packets of one to three words; invalidate_decode marks entries, which the walk then
    // finds rewritten with the NOP cycles of the new code.
    void make_code() {
        store.assign(ENTRIES, action_t{});
        global.decode_store = store.data();
        global.decode_shift = 2;
        global.decode_mask = ENTRIES - 1;
        for (u32 i = 0; i < ENTRIES; ++i) {
            store[i].addr = i << 2;
            store[i].size = 4;
            store[i].p_bit = i % 3 != 2;
            store[i].nop_cycles = i % 7 == 0 ? 2 : 0;
        }
    }

    // The changes the loops' code can make between steps, each through its routine.
    void change(u32 c) {
        if (c == 6000) { // lines of the loop's straight runs
            cache_inv_block_l1(global.l1p_cache, 0x1020, 8);
            cache_inv_block(global.l1p_cache, 0x1060, 8);
        }
        if (c == 8000) cache_inv(global.l1p_cache);
        if (c == 10000) {
            invalidate_decode(0x1008, 4);
            store[0x1008 >> 2] = store[0x100C >> 2];
            store[0x1008 >> 2].addr = 0x1008;
            store[0x1008 >> 2].nop_cycles = 3;
        }
    }

    outcome run(u32 cache_size, bool memo, u32 &replayed) {
        vtest::reset_controllers();
        varzo_ds = {};
        global.stats = {};
        global.l1p_cache = make(cache_size, 32, 1);
        l1p_read = i_cache_read;
        make_code();
        init_pmc();
        init_umc();
        process_PMC_pipe();
        enter_inst_read(0x1000, nullptr);
        advance_PMC_pipe();
        for (u32 k = 0; k < 100 && !is_pr_valid(); ++k) {
            global.stall_flags = 0;
            global.DS_dispatch_stall = 1;
            process_PMC_pipe();
            advance_PMC_pipe();
            advance_umc();
        }
        global.stall_flags = global.DS_dispatch_stall = 0;
        global.pf_dispatch_pc = 0x1000;
        global.DS_branch_target = 1;
        pmcmemo::enable(memo);
        const pmcstep::run_consts k = pmcstep::consts();
        outcome o;
        replayed = 0;
        const u32 targets[] = {0x1000, 0x1044};
        u32 due = 0, target = 0;
        for (u32 c = 1; c <= 12000; ++c) {
            global.cycle_count = c;
            change(c);
            if (c % 40 == 21) global.stall_flags |= 2;
            if (memo) {
                // The loops' order: any landing is taken in before the cycle's fetch.
                pmcmemo::take_landing();
                pmcmemo::fetch<true>(k);
                replayed += pmcmemo::memo.stale;
            } else {
                pmcstep::fetch_cycle(k);
            }
            o.stalls.push_back(global.stall_flags);
            if (global.stall_flags) {
                global.stall_flags = 0;
            } else {
                if (c % 40 == 3) {
                    target = targets[(c / 40) % 2];
                    due = c + 4;
                    if (memo)
                        pmcmemo::branch(target);
                    else
                        pmcstep::enter_read(target);
                }
                if (c == due) {
                    if (memo) {
                        pmcmemo::land_branch_words(target);
                    } else {
                        global.pf_dispatch_pc = target;
                        varzo_ds.mcnop = 0;
                        global.DS_dispatch_stall = 0;
                        global.DS_branch_target = 1;
                    }
                }
                if (memo) {
                    pmcmemo::take_landing();
                    pmcmemo::advance<true>();
                } else {
                    pmcstep::advance_pipe();
                }
            }
            advance_umc();
        }
        pmcmemo::sync();
        for (const pmc_rec_t &r : pmc.pmc_q)
            o.records.push_back({r.pq_address, r.pq_valid, r.pq_data, r.pq_wait, r.pq_l2, r.pq_demand,
                                 r.pq_l2_code, r.pq_spanning, r.pq_dist, r.pq_forward});
        o.words = {pmc.pmc_PG,
                   pmc.pmc_PS,
                   pmc.pmc_PW,
                   pmc.pmc_PR,
                   pmc.pg_next_address,
                   global.pf_dispatch_pc,
                   global.DS_dispatch_stall,
                   global.DS_elastic_valid,
                   global.DS_branch_target,
                   varzo_ds.mcnop,
                   varzo_ds.stall_run,
                   global.l1p_cache->refs,
                   global.l1p_cache->misses};
        for (u32 i = 0; i < global.l1p_cache->line_count; ++i) {
            const cache_line &l = global.l1p_cache->lines[i];
            o.lines.emplace_back(l.tag, l.valid, l.uses, l.last_use);
        }
        const stats_t &s = global.stats;
        o.stats.assign(s.dispatch_ns, s.dispatch_ns + 8);
        o.stats.insert(o.stats.end(), s.dispatch_s, s.dispatch_s + 4);
        o.stats.push_back(s.nop_hidden_stalls);
        o.stats.push_back(s.pmc_seq_refs[0]);
        o.stats.push_back(s.pmc_seq_misses[0]);
        for (const auto &side : s.pmc_branch_refs) o.stats.insert(o.stats.end(), side, side + 32);
        pmcmemo::enable(false);
        return o;
    }
};

TEST_F(FetchEpochTest, LoopReplayFollowsInvalidationsFillsAndRewrittenCode) {
    // A cache that holds the loop, one whose fills evict lines that later cycles hit, and one
    // so small that fetches miss and fill all the time. The pipe's states repeat once PR has
    // come round every position, so the changes come late enough for the replay to meet them.
    for (const u32 size : {16384u, 256u, 64u}) {
        u32 none = 0, replayed = 0;
        const outcome model = run(size, false, none);
        const outcome memo = run(size, true, replayed);
        EXPECT_EQ(model.stalls, memo.stalls) << size;
        EXPECT_EQ(model.records, memo.records) << size;
        EXPECT_EQ(model.words, memo.words) << size;
        EXPECT_TRUE(model.lines == memo.lines) << size;
        EXPECT_EQ(model.stats, memo.stats) << size;
        if (size == 16384) {
            EXPECT_GT(replayed, 6000u); // the comparison covers replayed cycles
        }
    }
}

} // namespace
