// The L1D hits that the data controller serves at the end of their cycle without keeping them in
// the ring: each access sequence runs once through advance_dmc_stage and once through a step
// that keeps every entry in the ring until the head retires it, and the two runs must agree on
// the stalls of every cycle, the L1D's lines and counters and the controllers' state. A third
// run takes the loops' quiet cycles as they do: a cycle whose data side is quiet only counts,
// skipping the ring's, the stall test's and the controller's steps.
#include "test_cache.h"
#include "varzo_mem.h"
#include "varzo_test_util.h"

#include <cstring>
#include <random>
#include <vector>

namespace {

// The ring's step with no entry leaving early.
void ring_step() {
    const u32 t = dmc.dmc_tail, h = dmc.dmc_head;
    std::memset(&dmc.num_data_accesses, 0, 2 * sizeof(u32));
    if ((dmc.dmc_used >> t) & 1) process_dmc_stage(t);
    const u32 u = dmc.dmc_used;
    if ((u >> h) & 1) {
        if (umc.umc_quiet != UMC_IDLE && dmc_head_waits()) return;
        dmc_entry_t &d = dmc.dmc_q[h];
        d.dq_valid[0] = d.dq_valid[1] = 0;
        dmc.dmc_used = u & ~(1u << h);
    }
    dmc.dmc_tail = (t + 1) % DMC_ENTRIES;
    dmc.dmc_head = (h + 1) % DMC_ENTRIES;
}

// The ring with what an empty slot still holds cleared: a lone access taken as a hit at the
// ring's step never reaches its slot.
dmc_state_t live(dmc_state_t d) {
    for (dmc_entry_t &e : d.dmc_q)
        for (u32 s = 0; s < 2; ++s)
            if (!e.dq_valid[s]) e.dq_address[s] = e.dq_write[s] = e.dq_miss[s] = e.dq_submitted[s] = 0;
    return d;
}

struct access {
    u32 address, write;
};

struct line_state {
    u32 tag, valid, dirty, uses;
    double last_use;
    bool operator==(const line_state &) const = default;
};

struct outcome {
    std::vector<u32> stalls; // stall flags of every cycle
    std::vector<line_state> lines;
    std::vector<double> counters;
    dmc_state_t dmc;
    umc_state_t umc;
    u32 victims, victim_address[2];
    u32 wb_write_misses, wb_submitted, wb_flushed;
};

class VarzoDmcHitsTest : public ctest::CacheTest {
protected:
    void start(u32 assoc, u32 write_allocate) {
        CacheTest::SetUp();
        vtest::reset_controllers();
        handler_entry = false;
        global.max_pmc_requests = 3;
        global.l2_latency = 6;
        global.umc_mode = 2;
        global.wb_drain = 1;
        global.wb_size_limit = 4;
        global.dmc_mode = 1;
        global.l1d_cache = make(512, 32, assoc, write_allocate);
        init_pmc();
        init_dmc();
        init_umc();
    }

    enum mode { RING, SHORTCUT, QUIET };

    // One cycle's accesses per element; a cycle that stalls enters none and keeps them.
    outcome run(const std::vector<std::vector<access>> &cycles, mode m) {
        outcome o{};
        std::size_t next = 0;
        bool quiet = false; // the cycle before was quiet: its stall test is not made
        // Every cycle entered, then time for the last answers (a cap keeps a hang finite).
        for (u32 cycle = 0, after = 0; after < 300 && cycle < 100000; ++cycle) {
            if (next == cycles.size()) ++after;
            global.stall_flags = 0;
            if (!quiet) check_dmc_stall();
            o.stalls.push_back(global.stall_flags);
            if (global.stall_flags == 0 && next < cycles.size()) {
                for (const access &a : cycles[next]) {
                    if (handler_entry)
                        dmc_enter(a.address, a.write);
                    else
                        (a.write ? enter_data_write : enter_data_read)(a.address, global.l1d_cache);
                }
                ++next;
            }
            quiet = m == QUIET && umcstep::data_side_quiet();
            if (quiet) {
                umcstep::quiet_ring_step();
                ++quiet_cycles;
            } else if (m == RING) {
                ring_step();
            } else {
                advance_dmc_stage();
            }
            if (!quiet) advance_umc();
            global.cycle_count += 1.0;
        }
        settle_quiet();
        EXPECT_EQ(next, cycles.size());
        const cache_st *c = global.l1d_cache;
        for (u32 i = 0; i < c->line_count; ++i) {
            const cache_line &l = c->lines[i];
            o.lines.push_back({l.tag, l.valid, l.dirty, l.uses, l.last_use});
        }
        o.counters = {double(c->refs),
                      double(c->writes),
                      double(c->write_hits),
                      double(c->misses),
                      double(c->write_misses),
                      double(c->replacements),
                      double(c->dirty_replacements),
                      c->residence_sum,
                      double(c->uses_sum)};
        dmc_catch_up();
        umc_wake();
        o.dmc = dmc;
        o.dmc.alone_address = o.dmc.alone_write = 0; // read only within the access's cycle
        o.umc = umc;
        o.victims = dmc_victim;
        std::memcpy(o.victim_address, dmc_victim_address, sizeof o.victim_address);
        o.wb_write_misses = global.stats.wb_write_misses;
        o.wb_submitted = global.stats.wb_submitted;
        o.wb_flushed = global.stats.wb_flushed;
        return o;
    }

    u32 quiet_cycles = 0;
    bool handler_entry = false; // accesses entered as the handlers enter them
};

TEST_F(VarzoDmcHitsTest, HitsLeavingTheRingEarlyStepAsTheRing) {
    for (u32 seed = 1; seed <= 24; ++seed) {
        std::mt19937 gen(seed);
        auto rng = [&gen] { return static_cast<u32>(gen()); };
        // Few lines over few sets: hits on the last line, on other lines, misses and victims.
        const u32 assoc = seed % 3 == 0 ? 1 : 2, write_allocate = seed % 2;
        std::vector<std::vector<access>> cycles(400);
        for (auto &accesses : cycles) {
            const u32 n = rng() % 4 == 0 ? 0u : 1u + (rng() % 3 == 0);
            for (u32 k = 0; k < n; ++k) {
                const u32 line = rng() % 8 < 6 ? 0 : rng() % 8;
                accesses.push_back(
                    {0x8000 + (line % 3) * 32 + (line / 3) * 256 + 4 * (rng() % 8), rng() % 2});
            }
        }
        start(assoc, write_allocate);
        const outcome plain = run(cycles, RING);
        // Entered through the hooks, and as the handlers enter them (a cycle's lone access kept
        // aside until the ring's step).
        for (const auto &[m, aside] :
             {std::pair{SHORTCUT, false}, {QUIET, false}, {SHORTCUT, true}, {QUIET, true}}) {
            start(assoc, write_allocate);
            quiet_cycles = 0;
            handler_entry = aside;
            const outcome fast = run(cycles, m);
            EXPECT_EQ(fast.stalls, plain.stalls) << seed << ' ' << m << aside;
            EXPECT_TRUE(fast.lines == plain.lines) << seed << ' ' << m << aside;
            EXPECT_EQ(fast.counters, plain.counters) << seed << ' ' << m << aside;
            const dmc_state_t a = aside ? live(fast.dmc) : fast.dmc, b = aside ? live(plain.dmc) : plain.dmc;
            EXPECT_EQ(std::memcmp(&a, &b, sizeof b), 0) << seed << ' ' << m << aside;
            EXPECT_EQ(std::memcmp(&fast.umc, &plain.umc, sizeof plain.umc), 0) << seed << ' ' << m << aside;
            EXPECT_EQ(fast.victims, plain.victims) << seed << ' ' << m << aside;
            EXPECT_EQ(std::memcmp(fast.victim_address, plain.victim_address, 8), 0)
                << seed << ' ' << m << aside;
            EXPECT_EQ(fast.wb_write_misses, plain.wb_write_misses) << seed << ' ' << m << aside;
            EXPECT_EQ(fast.wb_submitted, plain.wb_submitted) << seed << ' ' << m << aside;
            EXPECT_EQ(fast.wb_flushed, plain.wb_flushed) << seed << ' ' << m << aside;
            // The quiet run met quiet stretches, ended by an access or a request.
            if (m == QUIET) {
                EXPECT_GT(quiet_cycles, 0u) << seed;
            }
        }
        EXPECT_GT(plain.counters[3] + plain.counters[4], 0.0) << seed; // the sequence missed
    }
}

} // namespace
