// The Varzo fetch steps' own shortcuts against the model they stand for: the plain L1P hit
// answered in the pipe against the access hook, the branch hook's ring words, the demand
// fetch's distance and the data controller's short stall test.
#include "sim_run.h"
#include "test_cache.h"
#include "varzo_mem.h"
#include "varzo_test_util.h"
#include "varzo_pmc_step.h"

#include <tuple>
#include <vector>

namespace {

using ktest::run_child;

using vtest::reset_controllers;

// The standard hook behind another address: the pipe must take its generic path.
u32 hook_copy(u32 address, cache_st *c) { return i_cache_read(address, c); }

// What a run of the pipe leaves that a reader can see.
struct pipe_outcome {
    std::vector<u32> dispatched;
    std::vector<std::tuple<u32, u32, u32, double>> lines; // tag, valid, uses, last use
    u32 refs = 0, misses = 0, replacements = 0, seq_refs = 0, branch_refs = 0, seq_misses = 0;
    bool operator==(const pipe_outcome &) const = default;
};

class FetchStepTest : public ctest::CacheTest {
protected:
    void SetUp() override {
        CacheTest::SetUp();
        reset_controllers();
        global.max_pmc_requests = 2;
        global.l2_latency = 6;
        global.umc_mode = 2;
    }

    // Cycles of the fetch side over a loop of branches that revisit, evict and miss lines.
    pipe_outcome run(u32 size, u32 block, u32 assoc, cache_hook_t hook) {
        reset_controllers();
        global.stats = {};
        global.l1p_cache = make(size, block, assoc);
        l1p_read = hook;
        init_pmc();
        init_umc();
        pipe_outcome o;
        const u32 targets[] = {0x1000, 0x1040, 0x1000, 0x1000 + size, 0x1020, 0x1000, 0x3000};
        for (u32 c = 1; c <= 140; ++c) {
            global.cycle_count = c;
            global.stall_flags = 0;
            process_PMC_pipe();
            if (c % 20 == 1) enter_inst_read(targets[(c / 20) % 7], nullptr);
            const pmc_rec_t &r = pmc.pmc_q[pmc.pmc_PR];
            const u32 pr = pmc.pmc_PR, address = r.pq_address;
            global.DS_dispatch_stall = r.pq_valid && r.pq_data == 0 ? 0 : 1;
            advance_PMC_pipe();
            advance_umc();
            if (pmc.pmc_PR != pr) o.dispatched.push_back(address);
        }
        const cache_st *l1p = global.l1p_cache;
        for (u32 i = 0; i < l1p->size / l1p->block_size; ++i) {
            const cache_line &l = l1p->lines[i];
            o.lines.emplace_back(l.tag, l.valid, l.uses, l.last_use);
        }
        o.refs = l1p->refs;
        o.misses = l1p->misses;
        o.replacements = l1p->replacements;
        o.seq_refs = global.stats.pmc_seq_refs[0];
        o.seq_misses = global.stats.pmc_seq_misses[0];
        for (const auto &side : global.stats.pmc_branch_refs)
            for (u32 n : side) o.branch_refs += n;
        return o;
    }
};

TEST_F(FetchStepTest, PlainHitInThePipeMatchesTheHook) {
    struct gcase {
        u32 size, block, assoc;
    };
    for (const gcase g : {gcase{1024, 32, 1}, gcase{4096, 64, 2}, gcase{512, 32, 4}}) {
        const pipe_outcome own = run(g.size, g.block, g.assoc, i_cache_read);
        const pipe_outcome hooked = run(g.size, g.block, g.assoc, hook_copy);
        EXPECT_TRUE(own == hooked) << g.size << " " << g.block << " " << g.assoc;
        // The run must have seen both kinds of fetch for the comparison to mean anything.
        EXPECT_GT(own.misses, 0u) << g.size;
        EXPECT_GT(own.refs, own.misses + 10) << g.size;
        EXPECT_GT(own.dispatched.size(), 20u) << g.size;
    }
}

TEST_F(FetchStepTest, BranchHookRingWords) {
    // Room for the four words at once, room for exactly four, and room for three: the words
    // go in one by one and the fourth overflows the slot as before.
    for (const u32 used : {0u, WB_SLOT_ENTRIES - 4}) {
        global.wb_slot = 14;
        global.wb_ring_count[2] = used;
        varzo_icache_branch(0x2468);
        ASSERT_EQ(global.wb_ring_count[2], used + 4);
        const wb_entry_t *e = &global.wb_ring[2][used];
        const std::vector<std::pair<reg_t *, u32>> got = {{e[0].cell, e[0].value},
                                                          {e[1].cell, e[1].value},
                                                          {e[2].cell, e[2].value},
                                                          {e[3].cell, e[3].value}};
        const std::vector<std::pair<reg_t *, u32>> want = {{&global.pf_dispatch_pc, 0x2468},
                                                           {&varzo_ds.mcnop, 0},
                                                           {&global.DS_dispatch_stall, 0},
                                                           {&global.DS_branch_target, 1}};
        EXPECT_EQ(got, want) << used;
        EXPECT_EQ(pmc.pmc_q[pmc.pmc_PG].pq_address, 0x2460u);
    }
    const ktest::child_result r = run_child([] {
        global.wb_slot = 0;
        global.wb_ring_count[4] = WB_SLOT_ENTRIES - 3;
        varzo_icache_branch(0x100);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Write-back ring slot overflow"), std::string::npos) << r.err;
}

TEST(FetchSteps, DemandDistanceIsTheFloorLog) {
    for (const u32 v : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 1023u, 1024u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(pmcstep::floor_log2(v), mylog2(v)) << v;
}

TEST(FetchSteps, DataStallTestShortPath) {
    struct scase {
        u32 used_head, victim, idma0, wb_size, want;
    };
    const scase cases[] = {
        {0, 0, 0, 4, 0}, {0, 0, 0, 5, 4}, {0, 1, 0, 0, 0}, {0, 2, 0, 0, 2},
        {0, 3, 0, 5, 6}, {0, 0, 1, 0, 2}, {1, 0, 0, 0, 2}, {1, 1, 0, 5, 6},
    };
    for (const scase &c : cases) {
        dmc = dmc_state_t{};
        dmc.dmc_head = 3;
        if (c.used_head) {
            // The head holds a read still waiting for the L2.
            dmc.dmc_used = 1u << 3;
            dmc.dmc_q[3].dq_valid[1] = dmc.dmc_q[3].dq_miss[1] = 1;
        }
        dmc_victim = c.victim;
        dmc.dmc_idma0_stall = c.idma0;
        dmc.dmc_wb_size = c.wb_size;
        global.wb_size_limit = 4;
        global.stall_flags = 0x10;
        check_dmc_stall();
        EXPECT_EQ(global.stall_flags, 0x10 | c.want)
            << c.used_head << " " << c.victim << " " << c.idma0 << " " << c.wb_size;
    }
    dmc_victim = 0;
}

} // namespace
