// The unified controller's idle run: the calls it only counts must come out as the phase, ring
// moves and drain counts that full stepping gives. Each case steps the same calls twice, once
// with the run allowed and once kept out (a write buffer over its limit bars it), and the two
// must agree on when a later request is answered and where the ring stands.
#include "test_cache.h"
#include "varzo_mem.h"
#include "varzo_test_util.h"
#include "varzo_pmc_step.h"

namespace {

struct outcome {
    u32 answered_after; // calls from the request to its answer
    u32 umc_tail, umc_head_d, umc_head_p, umc_cycle, drain_count;
    bool operator==(const outcome &) const = default;
};

class VarzoIdleTest : public ctest::CacheTest {
protected:
    void SetUp() override {
        CacheTest::SetUp();
        vtest::reset_controllers();
        global.max_pmc_requests = 3;
        global.l2_latency = 10;
        global.umc_mode = 2;
        global.wb_drain = 1;
        global.dmc_mode = 1;
        global.l1d_cache = make(1024, 32, 1, 1);
        init_pmc();
        init_dmc();
        init_umc();
    }

    // Steps the controller `idle` calls with nothing to do, then a read that misses the L1D,
    // until it is answered.
    outcome run(u32 idle, bool barred) {
        global.wb_size_limit = barred ? 0 : 4;
        dmc.dmc_wb_size = barred ? 1 : 0;
        for (u32 i = 0; i < idle; ++i) advance_umc();
        const u32 e = dmc.dmc_tail;
        enter_data_read(0x100, global.l1d_cache);
        advance_dmc_stage();
        outcome o{};
        for (u32 call = 1; call <= 200 && !o.answered_after; ++call) {
            advance_umc();
            if (dmc.dmc_q[e].dq_miss[0] == 0) o.answered_after = call;
        }
        o.umc_tail = umc.umc_tail;
        o.umc_head_d = umc.umc_head_d;
        o.umc_head_p = umc.umc_head_p;
        o.umc_cycle = umc.umc_cycle;
        o.drain_count = dmc.dmc_l2_wb_drain_count;
        return o;
    }
};

TEST_F(VarzoIdleTest, IdleRunsOfEitherParityStepAsTheFullSteps) {
    for (u32 idle : {0u, 1u, 2u, 3u, 6u, 7u, 40u, 41u}) {
        SetUp();
        const outcome barred = run(idle, true);
        SetUp();
        const outcome allowed = run(idle, false);
        EXPECT_NE(barred.answered_after, 0u) << idle;
        EXPECT_TRUE(allowed == barred)
            << "after " << idle << " idle calls: answered " << allowed.answered_after << " vs "
            << barred.answered_after << ", tail " << allowed.umc_tail << " vs " << barred.umc_tail
            << ", phase " << allowed.umc_cycle << " vs " << barred.umc_cycle << ", drain "
            << allowed.drain_count << " vs " << barred.drain_count;
    }
}

// A request of the program controller ends the run in an off cycle as in a working one. The
// third way is the loops' with caches: the idle calls are taken as quiet cycles, counted apart
// until the request, queued as the program controller queues it, wakes the controller.
TEST_F(VarzoIdleTest, ProgramRequestEndsTheRunAtAnyPhase) {
    enum { BARRED, ALLOWED, QUIET };
    for (u32 idle : {4u, 5u, 6u, 7u}) {
        u32 taken[3], tail[3], quiet = 0;
        for (const int way : {BARRED, ALLOWED, QUIET}) {
            SetUp();
            global.wb_size_limit = way == BARRED ? 0 : 4;
            dmc.dmc_wb_size = way == BARRED ? 1 : 0;
            for (u32 i = 0; i < idle; ++i) {
                if (way == QUIET && umcstep::data_side_quiet()) {
                    umcstep::quiet_ring_step();
                    ++quiet;
                } else {
                    advance_umc();
                }
            }
            if (way == QUIET) {
                pmc.pmc_q[0].pq_address = 0x400;
                pmc.pmc_q[0].pq_l2_code = 1;
                pmc_issue(0);
            } else {
                pmc.pmc_l2_q[pmc.pmc_l2_tail] = {0x400, 1, 0, 1};
                pmc.pmc_l2_tail = (pmc.pmc_l2_tail + 1) % PMC_L2_ENTRIES;
            }
            u32 call = 0;
            while (pmc.pmc_l2_head != pmc.pmc_l2_tail && call < 20) {
                if (way == QUIET && umcstep::data_side_quiet())
                    umcstep::quiet_ring_step();
                else
                    advance_umc();
                ++call;
            }
            taken[way] = call;
            tail[way] = umc.umc_tail;
        }
        EXPECT_EQ(taken[ALLOWED], taken[BARRED]) << idle;
        EXPECT_EQ(taken[QUIET], taken[BARRED]) << idle;
        EXPECT_EQ(tail[QUIET], tail[BARRED]) << idle;
        EXPECT_LT(taken[BARRED], 20u) << idle;
        EXPECT_GT(quiet, 0u) << idle;
    }
}

} // namespace
