// The unified controller's cycles with L2 reads in flight, and the data controller's stall test
// while its head waits for one: the steps that only move the ring, and the stall causes kept
// from one test to the next, must give what a full step and a full test give in every cycle.
// Each access sequence runs once as the loops step it and once with every controller step
// full and every stall test made afresh; the two must agree on the stalls of every cycle, the
// controller's counts and where the rings stand.
#include "test_cache.h"
#include "varzo_mem.h"
#include "varzo_test_util.h"

#include <random>
#include <tuple>
#include <vector>

namespace {

struct access {
    u32 address, write;
};

struct timing {
    u32 latency, rbusy, rstall, wbusy, wstall, wb_limit, write_allocate;
};

struct outcome {
    std::vector<u32> stalls; // stall flags of every cycle
    u32 busy_cycles, stalled_cycles, reads, victims, wb_requests, wb_submitted;
    u32 tail, head_d, head_p, phase, drain;
    bool operator==(const outcome &) const = default;
};

class VarzoFlightTest : public ctest::CacheTest {
protected:
    void start(const timing &t) {
        CacheTest::SetUp();
        vtest::reset_controllers();
        global.max_pmc_requests = 3;
        std::tie(global.l2_latency, global.l2_rbusy, global.l2_rstall, global.l2_wbusy, global.l2_wstall) =
            std::tie(t.latency, t.rbusy, t.rstall, t.wbusy, t.wstall);
        global.umc_mode = 2;
        global.wb_drain = 1;
        global.wb_size_limit = t.wb_limit;
        global.dmc_mode = 1;
        // Few lines: misses, dirty victims and (without write-allocate) buffered writes.
        global.l1d_cache = make(256, 32, 2, t.write_allocate);
        init_pmc();
        init_dmc();
        init_umc();
    }

    // One cycle's accesses per element, entered in a cycle that does not stall. full: every
    // controller step a full one (the controller never left quiet, idle or in flight) and
    // every stall test made anew.
    outcome run(const std::vector<std::vector<access>> &cycles, bool full) {
        outcome o{};
        std::size_t next = 0;
        u32 pending = 0; // the stall causes the last cycle's end found
        // As the loops step: a stall cycle only tests and steps the controller; a cycle that
        // runs enters its accesses and steps the ring first.
        for (u32 cycle = 0, after = 0; after < 400 && cycle < 200000; ++cycle) {
            if (next == cycles.size()) ++after;
            if (pending == 0) {
                if (next < cycles.size()) {
                    for (const access &a : cycles[next])
                        (a.write ? enter_data_write : enter_data_read)(a.address, global.l1d_cache);
                    ++next;
                }
                advance_dmc_stage();
            }
            global.stall_flags = 0;
            if (full) dmc.stall_memo = 0;
            check_dmc_stall();
            pending = global.stall_flags;
            o.stalls.push_back(pending);
            if (full) umc.umc_quiet = 0;
            advance_umc();
            if (umc.umc_quiet == UMC_FLIGHT) ++flight_calls;
            global.cycle_count += 1.0;
        }
        EXPECT_EQ(next, cycles.size());
        umc_wake();
        const u32 lag = umc.umc_lag;
        o.busy_cycles = global.stats.umc_busy_cycles;
        o.stalled_cycles = global.stats.umc_stalled_cycles;
        o.reads = umc.umc_read_requests;
        o.victims = umc.umc_victim_requests;
        o.wb_requests = global.stats.umc_wb_requests;
        o.wb_submitted = global.stats.wb_submitted;
        o.tail = (umc.umc_tail + lag) % UMC_ENTRIES;
        o.head_d = (umc.umc_head_d + lag) % UMC_ENTRIES;
        o.head_p = (umc.umc_head_p + lag) % UMC_ENTRIES;
        o.phase = umc.umc_cycle;
        o.drain = dmc.dmc_l2_wb_drain_count + lag;
        return o;
    }

    u32 flight_calls = 0; // calls left in flight, over the runs
};

TEST_F(VarzoFlightTest, ReadsInFlightStepAsFullSteps) {
    // Latencies from none to the longest, answers that keep the controller busy or stopped,
    // write buffers that fill at once or never, with and without write-allocate.
    const timing timings[] = {
        {10, 0, 0, 0, 0, 4, 1}, {10, 0, 0, 0, 0, 1, 0}, {6, 4, 2, 0, 0, 4, 1},   {20, 0, 6, 2, 4, 2, 0},
        {0, 0, 0, 0, 0, 4, 1},  {1, 2, 0, 0, 0, 0, 0},  {255, 0, 0, 0, 0, 4, 1}, {40, 3, 3, 3, 3, 4, 0},
    };
    for (u32 k = 0; k < std::size(timings); ++k) {
        const timing &t = timings[k];
        for (u32 seed = 1; seed <= 6; ++seed) {
            std::mt19937 gen(seed * 31 + k);
            auto rng = [&gen] { return static_cast<u32>(gen()); };
            // Mostly lone accesses with gaps, so that reads are in flight alone and together.
            std::vector<std::vector<access>> cycles(300);
            for (auto &accesses : cycles) {
                const u32 n = rng() % 3 == 0 ? 0u : 1u + (rng() % 4 == 0);
                for (u32 a = 0; a < n; ++a)
                    accesses.push_back({0x8000 + (rng() % 24) * 32 + 4 * (rng() % 8), rng() % 3 == 0});
            }
            start(t);
            const outcome full = run(cycles, true);
            start(t);
            const outcome fast = run(cycles, false);
            EXPECT_EQ(fast.stalls, full.stalls) << k << ' ' << seed;
            EXPECT_TRUE(fast == full)
                << k << ' ' << seed << ": busy " << fast.busy_cycles << " vs " << full.busy_cycles
                << ", stalled " << fast.stalled_cycles << " vs " << full.stalled_cycles << ", tail "
                << fast.tail << " vs " << full.tail << ", drain " << fast.drain << " vs " << full.drain;
            EXPECT_GT(full.reads, 0u) << k << ' ' << seed;
        }
    }
    EXPECT_GT(flight_calls, 0u);
}

} // namespace
