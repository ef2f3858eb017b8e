// Address hooks, site hooks, statistics freezing and the PC trace.
#include "hooks.h"
#include "semantics.h"
#include "kestrel_test_util.h"
#include "store_helpers.h"
#include "cache.h"
#include "sim_decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Shared by the tests through the instruction() handler. SetUp zeroes it before each test, and
// loops that check it per case zero it again, so an expected count covers one case only.
u32 executed;
u32 pred_value;
void instruction() {
    // An annulled instruction does nothing: its handler tests the predicate itself.
    if (global.cur_action->pred()) executed++;
}
u32 pred() { return pred_value; }

// Builds a decoded entry by hand, without the decoder. The fields not set here are zero, so hook
// and func_entry start at 0 until splice_hooks changes them.
action_t entry_at(u32 addr) {
    action_t a{};
    a.addr = addr;
    a.sem_func = instruction;
    a.pred = pred;
    return a;
}

// Appends one record with no bounds check, so the caller must stay within the array. The record is
// cleared first because hits, saved_func and saved_hook may hold values from an earlier test, and
// a left-over hit count would shift the pass on which the hook fires.
void add_hook(hook_list_t &list, u32 addr, u32 trigger) {
    hook_rec_t &r = list.rec[list.count++];
    r = hook_rec_t{};
    r.addr = addr;
    r.trigger = trigger;
}

// Handlers find their entry through global.cur_action, so it must be set before the call. After
// splicing, a.sem_func is the head of the hook chain and the call reaches the instruction through
// the saved handlers.
void run(action_t &a) {
    global.cur_action = &a;
    a.sem_func();
}

class KestrelHooks : public ::testing::Test {
protected:
    void SetUp() override {
        ktest::reset_state();
        executed = 0;
        pred_value = 1;
    }
};

// A trigger of t lets t passes go by and fires on the next, then starts over: trigger 2 fires on
// passes 3, 6 and 9. In the third case trigger 0 fires on every pass and trigger 1 on the even
// ones, which gives 1, 2, 1, 2 and so on.
TEST_F(KestrelHooks, FiringPassesByTriggerCount) {
    struct tcase {
        std::vector<u32> triggers;
        std::vector<u32> fires; // firings per pass, passes 1..9
    };
    const tcase cases[] = {
        {{0}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {{2}, {0, 0, 1, 0, 0, 1, 0, 0, 1}},
        {{0, 1}, {1, 2, 1, 2, 1, 2, 1, 2, 1}},
    };
    for (const tcase &c : cases) {
        // Labels a failure with the case: 10 for {0}, 12 for {2} and 21 for {0, 1}.
        SCOPED_TRACE(c.triggers.size() * 10 + c.triggers.back());
        ktest::reset_state();
        executed = 0;
        for (u32 t : c.triggers) add_hook(global.print_stats_hooks, 0x100, t);
        action_t a = entry_at(0x100);
        splice_hooks(a);
        EXPECT_EQ(a.sem_func, print_stats_func);
        for (u32 pass = 0; pass < 9; pass++) {
            pred_value = pass % 2; // a pass counts whether or not the predicate holds
            run(a);
            u32 fired = 0;
            // A record's hit count returns to zero when it fires, so a zero straight after a pass
            // means it fired on that pass. The test is only meaningful after run(), because a
            // fresh record holds zero too.
            for (u32 i = 0; i < global.print_stats_hooks.count; i++)
                fired += global.print_stats_hooks.rec[i].hits == 0;
            EXPECT_EQ(fired, c.fires[pass]) << "pass " << pass + 1;
            // The entry must still lead to the hook after the pass; if running the chain left the
            // plain handler in place, later passes would go uncounted.
            EXPECT_EQ(a.sem_func, print_stats_func);
        }
        // The predicate holds for pass values 1, 3, 5 and 7, so the instruction takes effect four
        // times in nine passes, however many hooks sit in front of it.
        EXPECT_EQ(executed, 4u);
    }
}

TEST_F(KestrelHooks, SpliceOrderLastSplicedRunsFirst) {
    // Listed in splice order, with handlers[i] below belonging to lists[i]. Both arrays must be
    // changed together, since the walk uses one index for the two.
    hook_list_t *lists[] = {
        &global.exit_hooks,        &global.start_pc_trace_hooks, &global.stop_pc_trace_hooks,
        &global.start_prof_hooks,  &global.stop_prof_hooks,      &global.clear_stats_hooks,
        &global.inv_l1p_hooks,     &global.inv_l1d_hooks,        &global.inv_l2_hooks,
        &global.start_stats_hooks, &global.stop_stats_hooks,     &global.print_stats_hooks};
    const sem_func_t handlers[] = {exit_func,          pc_trace_start_func, pc_trace_end_func,
                                   profile_start_func, profile_end_func,    clear_stats_func,
                                   inv_l1p_func,       inv_l1d_func,        inv_l2_func,
                                   start_stats_func,   stop_stats_func,     print_stats_func};
    for (hook_list_t *l : lists) {
        add_hook(*l, 0x200, 0);
        add_hook(*l, 0x204, 0); // other addresses are left alone
    }
    action_t a = entry_at(0x200);
    // An arbitrary marker that is not a record index used here. Finding it again at the end of the
    // walk shows that the innermost record kept the entry's original hook value.
    a.hook = 77;
    splice_hooks(a);
    // Walk the chain from the entry back to the instruction.
    sem_func_t f = a.sem_func;
    u32 h = a.hook;
    // Goes from the last spliced list to the first. At each step h is the index of the record in
    // lists[i], which is 0 because the matching record was added first, and saved_func and
    // saved_hook lead one layer further in.
    for (int i = 11; i >= 0; i--) {
        ASSERT_EQ(f, handlers[i]) << i;
        EXPECT_EQ(h, 0u);
        f = lists[i]->rec[h].saved_func;
        h = lists[i]->rec[h].saved_hook;
    }
    EXPECT_EQ(f, instruction);
    EXPECT_EQ(h, 77u);
}

TEST_F(KestrelHooks, DecoderSplicesOnEveryDecode) {
    ktest::configure(false);
    ktest::add_code(0x1000, 0x1FFF);
    store::setup_store(64, 2);
    add_hook(global.inv_l2_hooks, 0x1004, 0);
    for (int i = 0; i < 2; i++) { // a decode after invalidation splices again
        decode(0x1004, 1);
        EXPECT_EQ(global.cur_action->sem_func, inv_l2_func);
        // The saved handler must be the plain one on the second round as well. Had the second
        // decode spliced on top of the first hook, the record would save inv_l2_func itself and
        // the chain would never reach the instruction.
        EXPECT_EQ(global.inv_l2_hooks.rec[0].saved_func, sem_func_nop_1_S);
    }
    decode(0x1008, 1);
    EXPECT_EQ(global.cur_action->sem_func, sem_func_nop_1_S);
}

TEST_F(KestrelHooks, ActionsRunBeforeTheInstruction) {
    action_t a = entry_at(0x300);
    add_hook(global.start_prof_hooks, 0x300, 0);
    add_hook(global.clear_stats_hooks, 0x300, 0);
    // Seeded so that the clear is visible. The instruction() helper does not touch this counter,
    // so zero afterwards comes from the clear hook alone.
    global.stats.instructions = 5;
    splice_hooks(a);
    run(a);
    // Both hooks share one address, and clearing the statistics is the outer layer, so it runs
    // before profiling starts. The profiling flag is therefore still set once the chain has
    // finished.
    EXPECT_EQ(global.prof_counting, 1u);
    EXPECT_EQ(global.stats.instructions, 0u);
    EXPECT_EQ(executed, 1u);
    // With no cache configured the invalidation hooks only chain.
    action_t b = entry_at(0x304);
    add_hook(global.inv_l1d_hooks, 0x304, 0);
    add_hook(global.inv_l2_hooks, 0x304, 0);
    splice_hooks(b);
    EXPECT_EQ(b.sem_func, inv_l2_func);
    run(b);
    EXPECT_EQ(executed, 2u);
}

// The data-cache and L2 invalidation hooks take effect: each invalidates its own cache only,
// before the instruction runs.
TEST_F(KestrelHooks, InvalidationHooksInvalidateTheirCache) {
    struct tcase {
        // A pointer to member lets the table name a hook list without holding an address; it is
        // applied to global inside the loop, after the state has been reset.
        hook_list_t global_t::*list;
        u32 invalidated; // bit 0 L1P, 1 L1D, 2 L2
    };
    const tcase cases[] = {
        {&global_t::inv_l1p_hooks, 1},
        {&global_t::inv_l1d_hooks, 2},
        {&global_t::inv_l2_hooks, 4},
    };
    for (const tcase &c : cases) {
        ktest::reset_state();
        executed = 0;
        cache_st *caches[3] = {new_cache(1024, 32, 1, 0, 1, 1), new_cache(1024, 32, 1, 0, 1, 1),
                               new_cache(4096, 64, 4, 1, 1, 1)};
        global.l1p_cache = caches[0];
        global.l1d_cache = caches[1];
        global.l2_cache = caches[2];
        // An invalidation can only be seen on a line that was valid, so one line in every cache is
        // marked before the hook runs.
        for (cache_st *k : caches) k->lines[0].valid = 1;
        add_hook(global.*c.list, 0x600, 0);
        action_t a = entry_at(0x600);
        splice_hooks(a);
        run(a);
        EXPECT_EQ(executed, 1u);
        for (u32 i = 0; i < 3; i++) {
            // The shift binds tighter than the mask, so this picks bit i: for the value 4 it gives
            // 0, 0 and 1 for L1P, L1D and L2. Checking all three caches also catches a hook that
            // reaches into a neighbour.
            EXPECT_EQ(caches[i]->lines[0].valid, (c.invalidated >> i & 1) ? 0u : 1u)
                << c.invalidated << " " << i;
            EXPECT_EQ(caches[i]->invalidates, c.invalidated >> i & 1) << c.invalidated << " " << i;
        }
        // The global pointers are dropped before the memory is freed, so the next reset or test
        // cannot follow them into released caches. The line array is a separate allocation and
        // goes before the structure that points to it.
        global.l1p_cache = global.l1d_cache = global.l2_cache = nullptr;
        for (cache_st *k : caches) {
            std::free(k->lines);
            std::free(k);
        }
    }
}

// The exit hook ends the process, so the sequence runs in a child. Trigger 1 lets the first run
// through and exits on the second, ahead of the instruction, which leaves a single output line and
// status 0.
TEST_F(KestrelHooks, ExitHookEndsBeforeTheSecondRun) {
    auto r = ktest::run_child([] {
        global.quiet = 1;
        action_t a = entry_at(0x400);
        add_hook(global.exit_hooks, 0x400, 1);
        splice_hooks(a);
        run(a);
        std::printf("ran %u\n", executed);
        run(a);
        std::printf("not reached\n");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ran 1\n");
}

TEST_F(KestrelHooks, SitesFirstRecordOnlyAndCallDiscovery) {
    // Both records name the same address, and the zeroed saved_func of the second shows later that
    // splicing stopped at the first match.
    hook_rec_t recs[2]{};
    recs[0].addr = 0x500;
    recs[1].addr = 0x500;
    global.return_site_list = site_list_t{recs, 2, 2};
    action_t a = entry_at(0x500);
    splice_hooks(a);
    EXPECT_EQ(a.sem_func, return_point_func);
    EXPECT_EQ(recs[0].saved_func, instruction);
    EXPECT_EQ(recs[1].saved_func, nullptr);
    run(a);
    EXPECT_EQ(executed, 1u);
    EXPECT_EQ(a.sem_func, return_point_func);

    // With function profiling on, the same site list no longer puts a handler in front of the
    // instruction; the entry is marked through func_entry instead.
    global.func_profiling = 1;
    action_t b = entry_at(0x500);
    splice_hooks(b);
    EXPECT_EQ(b.sem_func, instruction);
    EXPECT_EQ(b.func_entry, 2u);
    // The list points into recs on this stack frame, so it is detached before the array goes out
    // of scope.
    global.return_site_list = site_list_t{};
}

TEST_F(KestrelHooks, StopStartFreezesCounters) {
    // A start without a stop clears.
    global.stats.cycles = 50;
    start_stats();
    EXPECT_EQ(global.stats.cycles, 0.0);
    EXPECT_EQ(global.stats_enabled, 1u);
    global.stats.cycles = 10;
    global.stats.instructions = 4;
    stop_stats();
    EXPECT_EQ(global.stats_enabled, 0u);
    // Counting goes on in the live counters while statistics are stopped. The stop kept a copy,
    // and the next start puts it back: cycles return to 10, not 1010, and instructions to 4, not
    // 304.
    global.stats.cycles += 1000;
    global.stats.instructions += 300;
    EXPECT_EQ(global.frozen_stats->cycles, 10.0);
    start_stats();
    EXPECT_EQ(global.stats.cycles, 10.0);
    EXPECT_EQ(global.stats.instructions, 4u);
}

// Redirects the trace to a temporary file for one test. The member initializer opens the file
// before the constructor body installs it, and the destructor uninstalls it before closing, so the
// tracer never holds a closed stream.
struct trace_file {
    FILE *f = std::tmpfile();
    trace_file() {
        pc_trace_reset();
        global.pc_trace_file = f;
    }
    ~trace_file() {
        global.pc_trace_file = nullptr;
        std::fclose(f);
    }
    // Returns everything written so far. Reading to the end leaves the position there, so later
    // trace output is appended and a second call returns the old text followed by the new.
    std::string text() {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        return s;
    }
};

// Equal consecutive records become one line with a repeat count and the cycles they took. The
// first covers cycles 0 to 3, the thousand repeats end at cycle 5010 and so take 5007, and the
// finish at 6000 accounts for the last 990.
TEST_F(KestrelHooks, PcTraceMergesRepeats) {
    trace_file t;
    global.cycle_count = 3;
    write_pc_trace(0x10, 0x20);
    for (u32 i = 1; i <= 1000; i++) {
        global.cycle_count = 10 + 5 * i;
        write_pc_trace(0x40, 0x30);
    }
    global.cycle_count = 6000;
    pc_trace_finish(0x44);
    EXPECT_EQ(t.text(), "<unknown>(<unknown>)\t00000010\t<unknown>(<unknown>)\t00000020\t1\t3\n"
                        "<unknown>(<unknown>)\t00000040\t<unknown>(<unknown>)\t00000030\t1000\t5007\n"
                        "<unknown>(<unknown>)\t00000044\t<unknown>(<unknown>)\tffffffff\t1\t990\n");
}

TEST_F(KestrelHooks, PcTraceAlternationAndStopStart) {
    trace_file t;
    // Only neighbouring repeats merge. The two pairs of addresses alternate here, so each call
    // starts a new record of 10 cycles, although the first pair comes back on the third call.
    for (u32 i = 0; i < 4; i++) {
        global.cycle_count = 10 * (i + 1);
        write_pc_trace(i % 2 ? 0xB0 : 0xA0, i % 2 ? 0xA4 : 0xB4);
    }
    global.pc_trace_on = 1;
    pc_trace_stop();
    EXPECT_EQ(global.pc_trace_on, 0u);
    // Starting again takes the current cycle as the new base. The gap from 40 to 100 is charged to
    // no record, and the first one after the restart, at cycle 130, gets 30 cycles.
    global.cycle_count = 100;
    pc_trace_start();
    EXPECT_EQ(global.pc_trace_on, 1u);
    std::string lines = t.text();
    // Three records are complete. The fourth was still pending at the stop and comes out in the
    // short form, without names and with zero cycles.
    EXPECT_EQ(lines, "<unknown>(<unknown>)\t000000a0\t<unknown>(<unknown>)\t000000b4\t1\t10\n"
                     "<unknown>(<unknown>)\t000000b0\t<unknown>(<unknown>)\t000000a4\t1\t10\n"
                     "<unknown>(<unknown>)\t000000a0\t<unknown>(<unknown>)\t000000b4\t1\t10\n"
                     "000000b0\t000000a4\t1\t0\n");
    global.cycle_count = 130;
    write_pc_trace(0xC0, 0xD0);
    pc_trace_finish(0xD8);
    EXPECT_EQ(t.text().substr(lines.size()),
              "<unknown>(<unknown>)\t000000c0\t<unknown>(<unknown>)\t000000d0\t1\t30\n"
              "<unknown>(<unknown>)\t000000d8\t<unknown>(<unknown>)\tffffffff\t1\t0\n");
}

} // namespace
