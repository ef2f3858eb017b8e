// The Varzo memory controllers driven cycle by cycle in the loop's order: the program
// pipeline (hits, misses, request limit, overtaking, SRAM cycles, spanning flags, the Lumen
// fetch path), the data controller (stall timing, slot order, write buffer, victims) and the
// unified controller (delay line, stops, shortcut, order, trace).
#include "test_cache.h"
#include "store_helpers.h"
#include "varzo_mem.h"
#include "varzo_test_util.h"

#include <map>

namespace {

using ktest::run_child;

// L1P results by packet address (default: hit), with the L2 code each leaves.
std::map<u32, u32> l1p_results;
u32 fake_l1p(u32 address, cache_st *) {
    auto it = l1p_results.find(address);
    const u32 r = it == l1p_results.end() ? 1 : it->second;
    l2_result = 1;
    return r;
}

void reset_controllers() {
    vtest::reset_controllers();
    dmc_victim_address[0] = dmc_victim_address[1] = 0;
}

class VarzoTest : public ctest::CacheTest {
protected:
    void SetUp() override {
        CacheTest::SetUp();
        reset_controllers();
        l1p_results.clear();
        l1p_read = fake_l1p;
        global.max_pmc_requests = 3;
        global.l2_latency = 10;
        global.umc_mode = 2;
        global.wb_size_limit = 4;
        global.wb_drain = 1;
        global.dmc_mode = 1;
        init_pmc();
        init_dmc();
        init_umc();
    }

    // Emulates the dispatch model asking about PR before the end of the cycle.
    bool dispatch_model = false;

    // One cycle of the fetch side; returns the packet that entered dispatch, or ~0.
    u32 cycle(u32 branch_to = ~0u, bool with_umc = false) {
        global.stall_flags = 0;
        process_PMC_pipe();
        if (branch_to != ~0u) enter_inst_read(branch_to, nullptr);
        if (dispatch_model) global.DS_dispatch_stall = is_pr_valid() ? 0 : 1;
        const pmc_rec_t &r = pmc.pmc_q[pmc.pmc_PR];
        const u32 pr = pmc.pmc_PR, address = r.pq_address;
        const bool ready = r.pq_valid && r.pq_data == 0 && global.DS_dispatch_stall == 0;
        advance_PMC_pipe();
        if (with_umc) advance_umc();
        return ready && pmc.pmc_PR != pr ? address : ~0u;
    }
    pmc_rec_t &rec_at(u32 address) {
        for (pmc_rec_t &r : pmc.pmc_q)
            if (r.pq_address == address) return r;
        return pmc.pmc_q[0];
    }
    static u32 index_of(const pmc_rec_t &r) { return static_cast<u32>(&r - pmc.pmc_q); }
};

TEST_F(VarzoTest, HitStreamDispatchesOnePacketPerCycle) {
    std::vector<u32> dispatched, stalls;
    for (u32 c = 1; c <= 6; ++c) {
        dispatched.push_back(cycle(c == 1 ? 0x1000 : ~0u));
        stalls.push_back(global.stall_flags);
    }
    const u32 none = ~0u;
    EXPECT_EQ(dispatched, (std::vector<u32>{none, none, none, 0x1000, 0x1020, 0x1040}));
    EXPECT_EQ(stalls, (std::vector<u32>{1, 1, 1, 0, 0, 0}));
    // A forward branch of 0x400 words from pc 0; the rest are sequential lookups.
    EXPECT_EQ(global.stats.pmc_branch_refs[1][10], 1u);
    EXPECT_EQ(global.stats.pmc_seq_refs[0], 4u);
}

TEST_F(VarzoTest, MissWaitsForItsResponse) {
    l1p_results[0x1000] = 0;
    cycle(0x1000);
    pmc_rec_t &r = rec_at(0x1000);
    cycle();
    EXPECT_EQ(r.pq_data, 1u);
    EXPECT_EQ(r.pq_l2, 1u);
    cycle();
    EXPECT_EQ(r.pq_l2, 2u);
    cycle(); // issued from PR
    EXPECT_EQ(r.pq_l2, 3u);
    EXPECT_EQ(pmc.pmc_requests_outstanding, 1u);
    EXPECT_EQ(global.stats.pmc_branch_misses[1][10], 1u);
    ASSERT_EQ(get_pmc_request(), 100u);
    EXPECT_EQ(pmc.pmc_l2_address, 0x1000u);
    EXPECT_EQ(pmc.pmc_l2_id, index_of(r));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cycle(), ~0u);
        EXPECT_EQ(global.stall_flags, 1u);
    }
    l2_pmc_response(0x1000, index_of(r));
    EXPECT_EQ(pmc.pmc_requests_outstanding, 0u);
    EXPECT_EQ(cycle(), 0x1000u);
}

TEST_F(VarzoTest, RequestLimitHoldsSecondMiss) {
    global.max_pmc_requests = 1;
    l1p_results[0x1000] = l1p_results[0x1020] = 0;
    for (int c = 0; c < 6; ++c) cycle(c == 0 ? 0x1000 : ~0u);
    pmc_rec_t &second = rec_at(0x1020);
    EXPECT_EQ(second.pq_l2, 2u);
    EXPECT_EQ(pmc.pmc_requests_outstanding, 1u);
    l2_pmc_response(0x1000, index_of(rec_at(0x1000)));
    cycle();
    EXPECT_EQ(second.pq_l2, 3u);
    EXPECT_EQ(pmc.pmc_l2_q[1].pl_address, 0x1020u);
}

TEST_F(VarzoTest, OvertakingTargetWaitsForDroppedResponses) {
    l1p_results[0x1000] = l1p_results[0x1020] = l1p_results[0x1040] = 0;
    global.DS_dispatch_stall = 1; // the dispatch stage is busy: prefetches stand
    for (int c = 1; c <= 4; ++c) cycle(c == 1 ? 0x1000 : ~0u);
    cycle(0x2000); // the branch: the older prefetches have requests in flight
    pmc_rec_t &target = rec_at(0x2000);
    cycle();
    cycle();
    EXPECT_EQ(pmc.pmc_q[pmc.pmc_PR].pq_address, 0x2000u);
    EXPECT_EQ(rec_at(0x1000).pq_valid, 0u);
    EXPECT_EQ(rec_at(0x1020).pq_valid, 0u);
    ASSERT_EQ(target.pq_dropped_count, 2u);
    EXPECT_EQ(target.pq_dropped[0].address, 0x1020u); // dropped from PW first, then from PR
    EXPECT_EQ(target.pq_dropped[1].address, 0x1000u);
    EXPECT_EQ(pmc.pmc_requests_outstanding, 2u);

    dispatch_model = true;
    EXPECT_EQ(cycle(), ~0u);
    l2_pmc_response(0x1000, 3);
    EXPECT_EQ(cycle(), ~0u);
    l2_pmc_response(0x1020, index_of(rec_at(0x1020)));
    EXPECT_EQ(target.pq_dropped_count, 0u);
    EXPECT_EQ(pmc.pmc_requests_outstanding, 0u);
    EXPECT_EQ(cycle(), 0x2000u);
    EXPECT_EQ(global.DS_elastic_valid, 0u);
}

TEST_F(VarzoTest, SramCyclesDelayDispatch) {
    l1p_results[0x1000] = 3u << 8 | 2;
    std::vector<u32> at;
    for (u32 c = 1; c <= 8; ++c)
        if (cycle(c == 1 ? 0x1000 : ~0u) == 0x1000) at.push_back(c);
    EXPECT_EQ(at, (std::vector<u32>{7})); // a hit would leave in cycle 4
    // The record's next use starts without extra cycles.
    const u32 idx = index_of(rec_at(0x1000));
    for (int c = 0; c < 40 && pmc.pmc_PG != idx; ++c) cycle();
    cycle();
    EXPECT_EQ(pmc.pmc_q[idx].pq_sram, 0u);
}

TEST_F(VarzoTest, SpanningFlagFromDecodeStore) {
    store::setup_store(1u << 12);
    auto nothing = [] {};
    struct scase {
        const char *what;
        u32 packet;
        u8 first_size, first_p;
        bool header;
        u32 want;
    };
    const scase cases[] = {
        {"plain word, p-bit set", 0x1000, 4, 1, false, 1},
        {"plain word, p-bit clear", 0x1020, 4, 0, false, 0},
        {"compact: the second half decides", 0x1040, 2, 0, false, 1},
        {"header packet: the word before it", 0x1060, 4, 0, true, 1},
    };
    for (const scase &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.header) {
            store::install(c.packet, nothing)->inst_type = INST_COMPACT_HEADER;
            store::install(c.packet - 4, nothing, 4, 1);
        } else {
            store::install(c.packet, nothing, c.first_size, c.first_p);
            if (c.first_size == 2) store::install(c.packet + 2, nothing, 2, 1);
        }
        action_t *before = global.cur_action;
        EXPECT_EQ(is_fp_spanning(c.packet), c.want);
        EXPECT_EQ(global.cur_action, before);
    }
    // The memo answers without the store; packets alike in bits 5 to 20 share one word and
    // replace each other's answer.
    store::install(0x1000, nothing, 4, 0);
    EXPECT_EQ(is_fp_spanning(0x1000), 1u);
    store::install(0x1000 + (1u << 21), nothing, 4, 0);
    EXPECT_EQ(is_fp_spanning(0x1000 + (1u << 21)), 0u);
    EXPECT_EQ(pmc.spanning_store[(0x1000 >> 5) & 0xFFFF], 0x1000u + (1u << 21));
    store::install(0x1000, nothing, 4, 1);
    EXPECT_EQ(is_fp_spanning(0x1000), 1u);
}

TEST_F(VarzoTest, LumenFetchFromDataSramCompletes) {
    global.pmc_dmc_on = 1;
    l1p_results[0x1000] = 3;
    u32 at = 0;
    for (u32 c = 1; c <= 30 && !at; ++c) {
        if (c == 2) dmc.dmc_num_sram_hits = 1; // the L1D SRAM is busy in the cycle of the lookup
        if (cycle(c == 1 ? 0x1000 : ~0u, true) == 0x1000) at = c;
    }
    EXPECT_GT(at, 0u);
    EXPECT_LE(at, 12u);
    EXPECT_EQ(global.stats.pmc_dmc_accesses, 1u);
    EXPECT_EQ(global.stats.pmc_dmc_blocked, 1u);
    EXPECT_EQ(pmc.pmc_requests_outstanding, 0u);
}

TEST_F(VarzoTest, ProgramControllerErrors) {
    struct ecase {
        const char *err;
        std::function<void()> body;
    };
    const ecase cases[] = {
        {"Error [PC = 00000000]: PMC request underflow!!\n\n", [] { l2_pmc_response(0x40, 5); }},
        {"Error [PC = 00000000]: Failed dmc_pmc_response\n\n", [] { dmc_pmc_response(0x40, 5); }},
        {"Error [PC = 00000000]: Shouldn't get here (1)\n\n", [] { pmc_l2_ack(7); }},
    };
    for (const ecase &c : cases) {
        auto r = run_child(c.body);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(run_child([] { pmc_l2_ack(7); }).out, "type == 7\n");
    // A response to a fetch abandoned without a record only settles the count.
    pmc.pmc_requests_outstanding = 1;
    l2_pmc_response(0x40, 5);
    EXPECT_EQ(pmc.pmc_requests_outstanding, 0u);
}

// ---------------------------------------------------------------------------------------------
// Data memory controller

class DmcTest : public VarzoTest {
protected:
    void SetUp() override {
        VarzoTest::SetUp();
        global.l1d_cache = make(1024, 32, 1, 0);
    }
    u32 end_cycle() {
        global.stall_flags = 0;
        advance_dmc_stage();
        check_dmc_stall();
        return global.stall_flags;
    }
    static std::vector<std::pair<u32, u32>> queue() {
        std::vector<std::pair<u32, u32>> q;
        for (u32 i = dmc.dmc_l2_head; i != dmc.dmc_l2_tail; i = (i + 1) % DMC_L2_ENTRIES)
            q.emplace_back(dmc.dmc_l2_q[i].dl_type, dmc.dmc_l2_q[i].dl_address);
        return q;
    }
};

TEST_F(DmcTest, LoadMissStallsFromSecondCycle) {
    const u32 e = dmc.dmc_tail;
    enter_data_read(0x100, global.l1d_cache);
    EXPECT_EQ(end_cycle(), 0u); // cycle c
    EXPECT_EQ(end_cycle(), 2u); // cycle c + 1 runs; c + 2 stalls
    EXPECT_EQ(end_cycle(), 2u);
    l2_dmc_response(0x100, e, 0);
    EXPECT_EQ(end_cycle(), 0u);
    EXPECT_EQ(dmc.dmc_head, e + 1);
}

TEST_F(DmcTest, SlotOneGoesFirst) {
    enter_data_read(0x100, global.l1d_cache);
    enter_data_read(0x200, global.l1d_cache);
    end_cycle();
    EXPECT_EQ(queue(), (std::vector<std::pair<u32, u32>>{{8, 0x200}, {8, 0x100}}));
    EXPECT_EQ(dmc.dmc_l2_q[0].dl_slot, 1u);
}

TEST_F(DmcTest, WriteBufferMerging) {
    // Two stores of a cycle in one 16-byte block: one buffered write.
    enter_data_write(0x104, nullptr);
    enter_data_write(0x108, nullptr);
    EXPECT_EQ(end_cycle(), 0u);
    EXPECT_EQ(queue(), (std::vector<std::pair<u32, u32>>{{1, 0x108}}));
    EXPECT_EQ(global.stats.wb_merged_parallel, 1u);
    EXPECT_EQ(global.stats.wb_write_misses, 2u);
    EXPECT_EQ(dmc.dmc_wb_size, 1u);
    // A single store into the last write's block is queued on its own.
    enter_data_write(0x10C, nullptr);
    end_cycle();
    EXPECT_EQ(queue().size(), 2u);
    // Two stores of which one falls into the last block: one new write.
    enter_data_write(0x300, nullptr);
    enter_data_write(0x100, nullptr);
    end_cycle();
    EXPECT_EQ(queue().size(), 3u);
    EXPECT_EQ(queue().back(), (std::pair<u32, u32>{1, 0x300}));
    EXPECT_EQ(global.stats.wb_merged_queue, 1u);
    EXPECT_EQ(global.stats.wb_submitted, 3u);
    EXPECT_EQ(dmc.dmc_wb_size, 3u);
    // Over the limit the loop stalls; a read miss counts the writes before it, not the head.
    global.wb_size_limit = 2;
    EXPECT_EQ(end_cycle(), 4u);
    enter_data_read(0x500, nullptr);
    end_cycle();
    EXPECT_EQ(global.stats.wb_flushed, 2u);
}

TEST_F(DmcTest, WriteAllocateStoreWaitsForFill) {
    global.l1d_cache = make(1024, 32, 1, 1);
    enter_data_write(0x100, nullptr);
    end_cycle();
    EXPECT_EQ(queue(), (std::vector<std::pair<u32, u32>>{{8, 0x100}}));
    EXPECT_EQ(dmc.dmc_wb_size, 0u);
    EXPECT_EQ(global.stats.wb_write_misses, 0u);
    EXPECT_EQ(end_cycle(), 2u);
}

TEST_F(DmcTest, OlderVictimGoesBeforeTheRead) {
    global.l1d_cache = make(32, 32, 1, 1);
    global.l1d_cache->lines[0] = {0x200 >> 5, 1, 1, 0.0, 1};
    dmc_victim = 1;
    dmc_victim_address[0] = 0x800;
    enter_data_read(0x400, nullptr);
    end_cycle();
    EXPECT_EQ(queue(), (std::vector<std::pair<u32, u32>>{{4, 0x800}, {8, 0x400}}));
    EXPECT_EQ(dmc_victim, 1u);
    EXPECT_EQ(get_dmc_request(), 4u);
    dmc_l2_ack(4);
    EXPECT_EQ(get_dmc_request(), 8u);
    dmc_l2_ack(8);
    EXPECT_EQ(get_dmc_request(), 2u); // the newer victim once the queue is empty
    EXPECT_EQ(dmc.dmc_l2_address, 0x200u);
    EXPECT_EQ(dmc_victim, 0u);
}

// A lone access that a handler keeps aside, to the line of the last hit, while a second dirty
// victim waits: performed on the L1D, it pushes the older victim as any access does.
TEST_F(DmcTest, LoneHitStillPushesTheSecondVictim) {
    cache_st *c = global.l1d_cache = make(32, 32, 1, 1);
    c->lines[0] = {0x200 >> 5, 1, 0, 0.0, 1};
    c->last_fetch = &c->lines[0];
    dmc_victim = 2;
    dmc_victim_address[0] = 0x800;
    dmc_victim_address[1] = 0x900;
    dmc_enter(0x204, 1);
    EXPECT_EQ(end_cycle(), 0u);
    EXPECT_EQ(queue(), (std::vector<std::pair<u32, u32>>{{4, 0x800}}));
    EXPECT_EQ(dmc_victim, 1u);
    EXPECT_EQ(dmc_victim_address[0], 0x900u);
    EXPECT_EQ(c->write_hits, 1u);
    EXPECT_EQ(c->lines[0].dirty, 1u);
}

TEST_F(DmcTest, DrainWaitsForWorkingCycles) {
    global.wb_drain = 3;
    enter_data_write(0x100, nullptr);
    end_cycle();
    u32 taken_at = 0;
    for (u32 call = 1; call <= 8 && !taken_at; ++call) {
        advance_umc();
        if (global.stats.umc_wb_requests) taken_at = call;
    }
    EXPECT_EQ(taken_at, 5u); // the third working cycle
    EXPECT_EQ(dmc.dmc_wb_size, 0u);
}

TEST_F(DmcTest, DataControllerErrors) {
    const auto mismatch = run_child([] {
        enter_data_read(0x100, nullptr);
        advance_dmc_stage();
        l2_dmc_response(0x104, 2, 0);
    });
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_EQ(mismatch.err, "DMC record:\n  valid =            1\n  submitted =        1\n"
                            "  address =   00000100 vs 00000104\n  miss =             1 vs        1\n"
                            "Error [PC = 00000000]: Failed l2_dmc_response\n\n");
    struct ecase {
        const char *err;
        std::function<void()> body;
    };
    const ecase cases[] = {
        {"Too many data accesses -- internal error 1\n",
         [] {
             for (u32 a : {0u, 4u, 8u}) enter_data_read(a, nullptr);
         }},
        {"Too many data accesses -- internal error 2\n",
         [] {
             for (u32 a : {0u, 4u, 8u}) enter_data_write(a, nullptr);
         }},
        {"dmc_wb_size == 0", [] { dmc_l2_ack(1); }},
        {"Shouldn't get here (1)\n", [] { dmc_l2_ack(3); }},
    };
    for (const ecase &c : cases) {
        auto r = run_child(c.body);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Error [PC = 00000000]: ") + c.err + "\n");
    }
}

// ---------------------------------------------------------------------------------------------
// Unified memory controller

class UmcTest : public DmcTest {
protected:
    // A waiting data read in DMC entry 5, slot 0, queued with its L2 code.
    static void queue_read(u32 address, u32 code) {
        dmc_entry_t &d = dmc.dmc_q[5];
        d.dq_address[0] = address;
        d.dq_valid[0] = d.dq_submitted[0] = d.dq_miss[0] = 1;
        dmc.dmc_l2_q[dmc.dmc_l2_tail] = {address, 1, DL_READ, 5, 0, code};
        dmc.dmc_l2_tail = (dmc.dmc_l2_tail + 1) % DMC_L2_ENTRIES;
    }
    // A program fetch waiting in record 9 for its L2 answer.
    static void queue_fetch(u32 address, u32 code) {
        pmc_rec_t &r = pmc.pmc_q[9];
        r.pq_address = address;
        r.pq_valid = 1;
        r.pq_data = 1;
        r.pq_l2 = 3;
        pmc.pmc_requests_outstanding++;
        pmc.pmc_l2_q[pmc.pmc_l2_tail] = {address, 1, 9, code};
        pmc.pmc_l2_tail = (pmc.pmc_l2_tail + 1) % PMC_L2_ENTRIES;
    }
    // Calls advance_umc until the read of queue_read (or the fetch) is answered; the call count.
    static u32 calls_until_answer(bool fetch, u32 limit = 80) {
        for (u32 call = 1; call <= limit; ++call) {
            global.cycle_count = call;
            advance_umc();
            if (fetch ? pmc.pmc_q[9].pq_data == 0 : dmc.dmc_q[5].dq_miss[0] == 0) return call;
        }
        return 0;
    }
};

TEST_F(UmcTest, DelayLineTiming) {
    struct tcase {
        u32 latency;
        bool fetch;
        u32 mode;
        u32 calls; // CPU cycle of the delivery; the request is taken in call 1
    };
    const tcase cases[] = {
        {10, false, 2, 14}, // head_d in working cycle w + 5 (call 11), then the second latch
        {11, false, 2, 14}, {10, false, 1, 13}, // one latch: two cycles after
        {10, true, 2, 10},                      // head_p in w + 4 (call 9), answered in the next cycle
        {11, true, 2, 10},  {1, false, 2, 4},   // tail on head_d: answered in the working cycle it enters
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "latency " << c.latency << (c.fetch ? " fetch" : " data") << " mode " << c.mode);
        reset_controllers();
        global.l2_latency = c.latency;
        global.umc_mode = c.mode;
        init_umc();
        if (c.fetch)
            queue_fetch(0x4000, 1);
        else
            queue_read(0x4000, 1);
        EXPECT_EQ(calls_until_answer(c.fetch), c.calls);
    }
    // With latency below 2 a fetch goes round the whole ring.
    reset_controllers();
    global.l2_latency = 0;
    init_umc();
    queue_fetch(0x4000, 1);
    EXPECT_EQ(calls_until_answer(true, 300), 2 * 127u + 2);
}

TEST_F(UmcTest, ReadMissStopsTheRing) {
    global.l2_rstall = 20;
    global.l2_rbusy = 8;
    queue_read(0x4000, 0);
    std::vector<u32> busy;
    for (u32 call = 1; call <= 7; ++call) {
        advance_umc();
        if (call % 2) busy.push_back(global.umc_busy);
    }
    EXPECT_EQ(busy, (std::vector<u32>{3, 2, 1, 0}));
    EXPECT_EQ(calls_until_answer(false) + 7, 31u + 3); // w + 15 instead of w + 5, then the latch
    EXPECT_EQ(global.stats.umc_stalled_cycles, 20u);
    EXPECT_EQ(global.stats.umc_busy_cycles, 6u + 2); // CPU cycles: six of the miss's, two of the answer's
}

TEST_F(UmcTest, SramShortcut) {
    struct scase {
        const char *what;
        u32 mode;
        bool data_first; // a data hit taken the working cycle before the fetch
        u32 shortcuts, failed, calls;
    };
    const scase cases[] = {
        {"shortcut: one working cycle sooner", 2, false, 1, 0, 8},
        {"place taken: failed, normal timing", 2, true, 0, 1, 12},
        {"not in mode 1", 1, false, 0, 0, 10},
    };
    for (const scase &c : cases) {
        SCOPED_TRACE(c.what);
        reset_controllers();
        global.stats = {};
        global.umc_mode = c.mode;
        init_umc();
        if (c.data_first) {
            dmc.dmc_q[6] = {{0x8000, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}};
            dmc.dmc_l2_q[0] = {0x8000, 1, DL_READ, 6, 0, 1};
            dmc.dmc_l2_tail = 1;
        }
        queue_fetch(0x4000, 2);
        EXPECT_EQ(calls_until_answer(true), c.calls);
        EXPECT_EQ(global.stats.umc_sram_shortcuts, c.shortcuts);
        EXPECT_EQ(global.stats.umc_sram_shortcut_failed, c.failed);
    }
}

TEST_F(UmcTest, DataBeforeProgramAndTrace) {
    FILE *trace = std::tmpfile();
    global.umc_trace_on = 1;
    global.umc_trace_file = trace;
    queue_fetch(0x4000, 1);
    queue_read(0x3000, 1);
    dmc.dmc_l2_q[dmc.dmc_l2_tail] = {0x5000, 1, DL_WRITE, 0, 0, 1}; // a buffered write that hit
    dmc.dmc_l2_tail++;
    dmc.dmc_wb_size = 1;
    dmc.dmc_l2_q[dmc.dmc_l2_tail] = {0x6000, 1, DL_VICTIM, 0, 0, 0}; // no trace line
    dmc.dmc_l2_tail++;
    EXPECT_EQ(calls_until_answer(true), 16u);
    EXPECT_EQ(umc.umc_victim_requests, 1u);
    std::rewind(trace);
    char buf[256] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, trace);
    std::fclose(trace);
    global.umc_trace_file = nullptr;
    EXPECT_EQ(std::string(buf, n), "1\tDRD\t00003000\n3\tWRT\t00005000\n"
                                   "7\tPRD\t00004000\n");
}

} // namespace
