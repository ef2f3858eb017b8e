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

// One cycle's steps in the loops' order, through the model or through the loops' memo steps.
struct steps {
    bool memo;
    pmcstep::run_consts k;

    void fetch() const {
        if (!memo) {
            pmcstep::fetch_cycle(k);
            return;
        }
        pmcmemo::take_landing(); // the loops take any landing in before the cycle's fetch
        pmcmemo::fetch<true>(k);
    }
    void branch(u32 target) const { memo ? pmcmemo::branch(target) : pmcstep::enter_read(target); }
    void land(u32 target) const {
        if (memo) {
            pmcmemo::land_branch_words(target);
            return;
        }
        global.pf_dispatch_pc = target;
        varzo_ds.mcnop = global.DS_dispatch_stall = 0;
        global.DS_branch_target = 1;
    }
    void advance() const {
        if (!memo) {
            pmcstep::advance_pipe();
            return;
        }
        pmcmemo::take_landing();
        pmcmemo::advance<true>();
    }
};

class FetchEpochTest : public ctest::CacheTest {
protected:
    std::vector<action_t> store;

    void TearDown() override {
        global.decode_store = nullptr;
        CacheTest::TearDown();
    }

    // Packets of one to three words, some with NOP cycles; invalidate_decode marks entries,
    // which the walk then finds rewritten with the NOP cycles of the new code.
    void make_code() {
        store.assign(ENTRIES, action_t{});
        for (u32 i = 0; i < ENTRIES; ++i) {
            store[i].addr = i << 2;
            store[i].size = 4;
            store[i].p_bit = i % 3 != 2;
            store[i].nop_cycles = i % 7 == 0 ? 2 : 0;
        }
        global.decode_store = store.data();
        global.decode_shift = 2;
        global.decode_mask = ENTRIES - 1;
    }

    // Controllers, code and an L1P of cache_size bytes, with the start's demand fetch of 0x1000
    // waiting at PR for its line.
    void start(u32 cache_size) {
        vtest::reset_controllers();
        varzo_ds = {};
        global.stats = {};
        // Two requests in flight, three prefetches, the unified controller's mode 2 and an L2
        // of six cycles.
        std::tie(global.max_pmc_requests, global.max_prefetch, global.umc_mode, global.l2_latency) =
            std::tuple(2u, 3u, 2u, 6u);
        make_code();
        init_umc();
        init_pmc();
        l1p_read = i_cache_read;
        global.l1p_cache = make(cache_size, 32, 1);
        process_PMC_pipe();
        enter_inst_read(0x1000, nullptr);
        for (u32 k = 0; k <= 100; ++k) {
            if (k) {
                global.stall_flags = 0;
                global.DS_dispatch_stall = 1;
                process_PMC_pipe();
            }
            advance_PMC_pipe();
            if (k) advance_umc();
            if (is_pr_valid()) break;
        }
        global.stall_flags = global.DS_dispatch_stall = 0;
        global.pf_dispatch_pc = 0x1000;
        global.DS_branch_target = 1;
    }

    // The changes the loops' code can make between steps, each through its routine.
    static void change(std::vector<action_t> &store, u32 c) {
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
        start(cache_size);
        pmcmemo::enable(memo);
        const steps step{memo, pmcstep::consts()};
        outcome o;
        replayed = 0;
        // A pattern of 80 cycles: a data stall, and branches to two targets in turn.
        u32 due = 0, target = 0;
        for (u32 c = 1; c <= 12000; ++c) {
            global.cycle_count = c;
            change(store, c);
            if (c % 40 == 21) global.stall_flags |= 2;
            step.fetch();
            if (memo) replayed += pmcmemo::memo.stale;
            o.stalls.push_back(global.stall_flags);
            if (global.stall_flags) {
                global.stall_flags = 0; // a stall the advance makes holds the next cycle's fetch
            } else {
                if (c % 40 == 3) {
                    target = (c / 40) % 2 ? 0x1044 : 0x1000;
                    due = c + 4;
                    step.branch(target);
                }
                if (c == due) step.land(target);
                step.advance();
            }
            advance_umc();
        }
        pmcmemo::sync();
        record(o);
        pmcmemo::enable(false);
        return o;
    }

    static void record(outcome &o) {
        for (const pmc_rec_t &r : pmc.pmc_q)
            o.records.push_back({r.pq_address, r.pq_valid, r.pq_data, r.pq_wait, r.pq_l2, r.pq_demand,
                                 r.pq_l2_code, r.pq_spanning, r.pq_dist, r.pq_forward});
        const cache_st *l1p = global.l1p_cache;
        // The dispatch words, then the stages and the L1P's counts.
        o.words = {global.DS_branch_target, global.DS_dispatch_stall, global.DS_elastic_valid,
                   global.pf_dispatch_pc,   varzo_ds.stall_run,       varzo_ds.mcnop};
        for (const u32 w :
             {pmc.pmc_PR, pmc.pmc_PW, pmc.pmc_PS, pmc.pmc_PG, pmc.pg_next_address, l1p->refs, l1p->misses})
            o.words.push_back(w);
        for (u32 i = 0; i < l1p->line_count; ++i)
            o.lines.emplace_back(l1p->lines[i].tag, l1p->lines[i].valid, l1p->lines[i].uses,
                                 l1p->lines[i].last_use);
        const stats_t &s = global.stats;
        o.stats = {s.nop_hidden_stalls, s.pmc_seq_refs[0], s.pmc_seq_misses[0]};
        o.stats.insert(o.stats.end(), s.dispatch_ns, s.dispatch_ns + 8);
        o.stats.insert(o.stats.end(), s.dispatch_s, s.dispatch_s + 4);
        for (const auto &side : s.pmc_branch_refs) o.stats.insert(o.stats.end(), side, side + 32);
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
        EXPECT_TRUE(model == memo) << size;
        if (size == 16384) {
            EXPECT_GT(replayed, 6000u); // the comparison covers replayed cycles
        }
    }
}

} // namespace
