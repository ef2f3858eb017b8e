// The program-fetch memo against the model it replays: the same cycles, through the model's
// steps and through the memo, leave the same pipe, dispatch words, statistics, stalls and
// cache lines, also when a line is evicted, code is rewritten or a fetch misses.
#include "sim_decode.h"
#include "sim_decode_store.h"
#include "sim_run.h"
#include "test_cache.h"
#include "varzo_mem.h"
#include "varzo_test_util.h"
#include "varzo_pmc_memo.h"

#include <tuple>
#include <vector>

namespace {

constexpr u32 STORE_ENTRIES = 1u << 14; // every word address below 64K has its own entry

void reset_controllers() {
    vtest::reset_controllers();
    varzo_ds = {};
}

// Everything of the fetch side a later step or a report reads.
struct outcome {
    std::vector<std::vector<u32>> records;
    std::vector<u32> words, stalls, spanning;
    std::vector<std::tuple<u32, u32, u32, double>> lines;
    u32 refs = 0, misses = 0;
    std::vector<u32> stats;
    bool operator==(const outcome &) const = default;
};

class FetchMemoTest : public ctest::CacheTest {
protected:
    std::vector<action_t> store;
    // The memo's runs enter a branch as the hook does, its words in a ring slot, and land them
    // as the loops do a slot that holds them alone.
    bool ring_words = false;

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

    // Packets of one to three words, some with NOP cycles.
    void make_code() {
        store.assign(STORE_ENTRIES, action_t{});
        global.decode_store = store.data();
        global.decode_shift = 2;
        global.decode_mask = STORE_ENTRIES - 1;
        for (u32 i = 0; i < STORE_ENTRIES; ++i) {
            action_t &e = store[i];
            e.addr = i << 2;
            e.size = 4;
            e.p_bit = i % 3 != 2;
            e.nop_cycles = i % 7 == 0 ? 2 : 0;
        }
    }

    // Cycles of the loops' order: the fetch step, then (without a stall) a branch now and then
    // with its ring words four cycles on, and the advance; the unified controller every cycle.
    // Returns what is left and counts the cycles the memo replayed. event, when given, runs at
    // each cycle's start.
    using event_fn = void (*)(std::vector<action_t> &store, u32 cycle);
    outcome run(u32 cache_size, bool memo, u32 &replayed, event_fn event = nullptr) {
        reset_controllers();
        global.stats = {};
        global.l1p_cache = make(cache_size, 32, 1);
        l1p_read = i_cache_read;
        make_code();
        init_pmc();
        init_umc();
        // The demand fetch of the start moves up to PR and waits there for its line.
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
        // A pattern of 80 cycles, so that the pipe's states repeat.
        const u32 targets[] = {0x1000, 0x1044};
        u32 due = 0, target = 0;
        for (u32 c = 1; c <= 3000; ++c) {
            global.cycle_count = c;
            if (event) event(store, c);
            if (c % 40 == 21) global.stall_flags |= 2; // a data stall
            if (c == 1200) {                           // the loop's first line evicted
                cache_line *l = cache_detail::set_of(global.l1p_cache, 0x1000 >> 5);
                l->valid = 0;
            }
            if (c == 1800) { // code rewritten: a packet gains NOP cycles
                store[(0x1008 >> 2)].nop_cycles = 3;
                code_generation++;
            }
            if (c == 2400) pmc.spanning_store[(0x1020 >> 5) & 0xFFFF] = 0; // forgotten: walked again
            if (memo) {
                pmcmemo::fetch(k);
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
                    if (memo && ring_words) {
                        global.wb_slot = 0;
                        global.wb_ring_count[4] = 0;
                        varzo_icache_branch(target);
                    } else if (memo) {
                        pmcmemo::branch(target);
                    } else {
                        pmcstep::enter_read(target);
                    }
                }
                if (c == due && memo && ring_words) {
                    EXPECT_EQ(global.wb_ring_count[4], 4u);
                    EXPECT_TRUE(pmcmemo::branch_words(global.wb_ring[4])) << c;
                    pmcmemo::land_branch_words(global.wb_ring[4][0].value);
                    global.wb_ring_count[4] = 0;
                    if (c > 2000 && c < 2100) pmcmemo::sync();
                } else if (c == due) {
                    global.pf_dispatch_pc = target;
                    varzo_ds.mcnop = 0;
                    global.DS_dispatch_stall = 0;
                    global.DS_branch_target = 1;
                    // A reader of the model between the ring's words and the next step.
                    if (memo && c > 2000 && c < 2100) pmcmemo::sync();
                }
                if (memo)
                    pmcmemo::advance();
                else
                    pmcstep::advance_pipe();
            }
            advance_umc(); // answers misses, through l2_pmc_response
        }
        pmcmemo::sync();
        for (const pmc_rec_t &r : pmc.pmc_q) {
            std::vector<u32> f = {r.pq_address,
                                  r.pq_valid,
                                  r.pq_data,
                                  r.pq_dropped_count,
                                  r.pq_sram,
                                  r.pq_wait,
                                  r.pq_l2,
                                  r.pq_demand,
                                  r.pq_l2_code,
                                  r.pq_spanning,
                                  r.pq_dist,
                                  r.pq_forward,
                                  r.pq_dropped[0].valid};
            o.records.push_back(f);
        }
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
                   pmc.pmc_requests_outstanding};
        o.spanning.assign(pmc.spanning_store, pmc.spanning_store + 512);
        const cache_st *l1p = global.l1p_cache;
        for (u32 i = 0; i < l1p->line_count; ++i) {
            const cache_line &l = l1p->lines[i];
            o.lines.emplace_back(l.tag, l.valid, l.uses, l.last_use);
        }
        o.refs = l1p->refs;
        o.misses = l1p->misses;
        const stats_t &s = global.stats;
        o.stats.assign(s.dispatch_ns, s.dispatch_ns + 8);
        o.stats.insert(o.stats.end(), s.dispatch_s, s.dispatch_s + 4);
        o.stats.push_back(s.nop_hidden_stalls);
        o.stats.push_back(s.pmc_seq_refs[0]);
        o.stats.push_back(s.pmc_seq_misses[0]);
        for (const auto &side : s.pmc_branch_refs) o.stats.insert(o.stats.end(), side, side + 32);
        for (const auto &side : s.pmc_branch_misses) o.stats.insert(o.stats.end(), side, side + 32);
        pmcmemo::enable(false);
        return o;
    }
};

TEST_F(FetchMemoTest, ReplayLeavesWhatTheModelLeaves) {
    // A cache that holds the loop, and one so small that fetches miss and wait for the L2.
    for (const u32 size : {16384u, 64u}) {
        u32 none = 0, replayed = 0;
        const outcome model = run(size, false, none);
        const outcome memo = run(size, true, replayed);
        EXPECT_EQ(model.stalls, memo.stalls) << size;
        EXPECT_EQ(model.records, memo.records) << size;
        EXPECT_EQ(model.words, memo.words) << size;
        EXPECT_EQ(model.spanning, memo.spanning) << size;
        EXPECT_TRUE(model.lines == memo.lines) << size;
        EXPECT_EQ(model.refs, memo.refs) << size;
        EXPECT_EQ(model.misses, memo.misses) << size;
        EXPECT_EQ(model.stats, memo.stats) << size;
        EXPECT_GT(model.refs, 500u) << size;
        if (size == 16384) {
            EXPECT_GT(replayed, 1500u); // the comparison covers replayed cycles
        }
    }
}

TEST_F(FetchMemoTest, RingSlotLandingLeavesWhatTheModelLeaves) {
    // The branch's words landed from their ring slot straight into the memo, with and without
    // misses, and a reader right after some landings.
    ring_words = true;
    for (const u32 size : {16384u, 64u}) {
        u32 none = 0, replayed = 0;
        const outcome model = run(size, false, none);
        const outcome memo = run(size, true, replayed);
        EXPECT_TRUE(model == memo) << size;
        EXPECT_GT(model.refs, 500u) << size;
        if (size == 16384) {
            EXPECT_GT(replayed, 1500u) << size;
        }
    }
}

} // namespace

namespace {

// Decodes between the steps: the loop's second word taken by a decode of another address with
// NOP cycles (the next walk decodes the word back, here as an entry that keeps them), and
// decodes that leave every walked entry as it was.
void decodes(std::vector<action_t> &store, u32 c) {
    if (c == 700) {
        store[0x1004 >> 2].addr = 0x9004;
        store[0x1004 >> 2].nop_cycles = 3;
        ++decode_count;
    }
    if (c == 900 || c == 901) ++decode_count;
}

TEST_F(FetchMemoTest, ReplayNoticesDecodes) {
    u32 none = 0, replayed = 0;
    const outcome model = run(16384, false, none, decodes);
    const outcome memo = run(16384, true, replayed, decodes);
    EXPECT_EQ(model.stalls, memo.stalls);
    EXPECT_EQ(model.records, memo.records);
    EXPECT_EQ(model.words, memo.words);
    EXPECT_TRUE(model.lines == memo.lines);
    EXPECT_EQ(model.stats, memo.stats);
    EXPECT_GT(replayed, 1500u);
}

} // namespace

namespace {

// A branch's words for address 0 landing in the middle of a pass, where the state has landed
// nothing before: the memo takes the landing the longer way, as the model's words would.
void landing_at_zero(std::vector<action_t> &, u32 c) {
    if (c != 500 && c != 1300) return;
    if (pmcmemo::memo.enabled) {
        pmcmemo::land_branch_words(0);
        return;
    }
    global.pf_dispatch_pc = 0;
    varzo_ds.mcnop = 0;
    global.DS_dispatch_stall = 0;
    global.DS_branch_target = 1;
}

TEST_F(FetchMemoTest, LandingWithoutAnEdgeGoesTheLongerWay) {
    u32 none = 0, replayed = 0;
    const outcome model = run(16384, false, none, landing_at_zero);
    const outcome memo = run(16384, true, replayed, landing_at_zero);
    EXPECT_TRUE(model == memo);
    EXPECT_GT(replayed, 1500u);
}

} // namespace
