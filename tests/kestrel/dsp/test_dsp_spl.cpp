// The software-pipelined loop buffer, cycle by cycle: small loops of hand-made decode-store
// entries run through the loop-buffer cycle (idle cycles through the stepper), and the log
// of issued instructions shows which instruction ran in which cycle.
#include "dsp_stepper.h"
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_pred.h"
#include "sim_run.h"
#include "store_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using dstep::stepper;

namespace {

constexpr u32 CODE = 0x1000;
constexpr u32 ISR = 0x2080; // vector of interrupt 4 with ISTP 0x2000
constexpr u32 L1 = 0x01, S1U = 0x08, D1 = 0x04, M1 = 0x02;

using issue_log = std::vector<std::pair<u32, u32>>; // (cycle, address)
issue_log issued;
std::vector<u32> states; // spl_state after each cycle
bool done = false;
u32 while_passes = 0; // the SPLOOPW condition holds while not 0

void body() { issued.push_back({static_cast<u32>(global.cycle_count), global.cur_action->addr}); }
void finish() {
    body();
    done = true;
}
void filler() {}
u32 while_cond() { return while_passes != 0; }
void count_pass() {
    body();
    if (while_passes) --while_passes;
}
u32 reload_always() { return 1; }

void fresh(u32 lag = 4) {
    ktest::reset_state();
    reset_control_regs(CONFIG_VARZO);
    global.isa_flags = 0x0031;
    global.spl_state = global.spl_next_state = 1;
    global.spl_lag = lag;
    global.last_branch_cycle = -100;
    store::setup_store(1024);
    global.pc = CODE;
    issued.clear();
    states.clear();
    done = false;
}

// The ILC that the loop instruction and SPLOOPD see, in every snapshot and the register.
void set_ilc(u32 n) {
    global.ilc = n;
    for (auto &s : global.spl_snap) s[6] = n;
}
void set_rilc(u32 n) {
    global.rilc = n;
    for (auto &s : global.spl_snap) s[7] = n;
}

// A program laid out one word after another.
struct program {
    u32 next = CODE;
    action_t *add(sem_func_t h, u32 unit = 0, bool more = false, u8 record = 1) {
        action_t *a = store::install(next, h, 4, more ? 1 : 0);
        a->pred = uncond;
        a->unit_bit = unit;
        a->spl_record = record;
        next += 4;
        return a;
    }
    // A loop instruction or a body end, never recorded.
    action_t *control(sem_func_t h, u32 cst, bool more = false, pred_func_t pred = always_false) {
        action_t *a = add(h, 0, more, 0);
        a->cst = cst;
        a->pred = pred;
        return a;
    }
    void fill(u32 packets) {
        for (u32 k = 0; k < packets; ++k) add(filler, 0, false, 0);
    }
};

// One cycle as the Varzo loop runs it.
void cycle(stepper &st) {
    if (!(global.spl_state & 1)) {
        EXPECT_FALSE(spl_buffer_cycle());
        if (global.spl_state & 1) spl_leave_buffer();
    } else {
        st.fetch_cycle();
        if (global.target_fetch) global.spl_next_state = 1;
        global.spl_state = global.spl_next_state;
    }
    states.push_back(global.spl_state);
}

void run(u32 limit = 200) {
    stepper st(CONFIG_VARZO);
    for (u32 k = 0; k < limit && !done; ++k) cycle(st);
    EXPECT_TRUE(done) << "program did not reach its end";
}

u32 times(u32 addr) {
    u32 n = 0;
    for (auto &e : issued) n += e.second == addr;
    return n;
}

// SPLOOP ii 1 with a body of two cycles (A, then B with SPKERNEL), X after the loop.
struct two_stage {
    u32 a, b, x, end;
    explicit two_stage(sem_func_t loop = sem_func_sploop, u32 fetch_field = 0) {
        program p;
        p.control(loop, 1);
        a = p.next;
        p.add(body, L1);
        b = p.next;
        p.add(body, S1U, true);
        p.control(sem_func_spkernel, fetch_field);
        x = p.next;
        p.add(body, D1);
        end = p.next;
        p.add(finish);
    }
};

} // namespace

TEST(DspVarzoSpl, KernelFetchPoint) {
    struct C {
        u32 ii, field, want;
    };
    for (C c :
         {C{4, 0b100001, 5}, C{1, 0b110000, 3}, C{2, 0b100001, 3}, C{8, 0b000111, 7}, C{32, 0b100011, 35}}) {
        fresh();
        global.spl_ii = c.ii;
        global.spl_cycle = 40;
        action_t a = dstep::make(sem_func_spkernel);
        a.cst = c.field;
        global.cur_action = &a;
        sem_func_spkernel();
        EXPECT_EQ(global.spl_fetch_point, c.want) << "ii " << c.ii << " field " << c.field;
        EXPECT_EQ(global.spl_len, 41u);
    }
}

static void start_while_active(sem_func_t h, u32 state, u32 addr) {
    fresh();
    global.spl_state = state;
    action_t a = dstep::make(h, 0, addr);
    a.cst = 1;
    global.cur_action = &a;
    h();
}

TEST(DspVarzoSpl, StartAndLengthErrors) {
    struct C {
        const char *what;
        void (*body)();
        std::string out, err;
    };
    // clang-format off
    const C cases[] = {
        {"dynamic length", [] {
             fresh();
             program p;
             p.control(sem_func_sploop, 2);
             p.add(body, L1);
             p.control(sem_func_spkernel, 0);
             set_ilc(3);
             run();
         },
         "Error: SPLOOP at 00001008 has dynamic length 2 <= II 2\n", ""},
        {"sploop while active", [] { start_while_active(sem_func_sploop, 4, 0x1234); },
         "Error: sploop encountered while not in idle state\n", "PC == 00001234\n"},
        {"sploopd while active", [] { start_while_active(sem_func_sploopd, 16, 0x1238); },
         "Error: sploopd encountered while not in idle state\n", "PC == 00001238\n"},
    };
    // clang-format on
    for (const C &c : cases) {
        ktest::child_result r = ktest::run_child(c.body);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// ILC n starts n iterations; the code after the loop comes with the epilog.
TEST(DspVarzoSpl, CountedLoopRunsItsIterationsAndDrains) {
    fresh();
    two_stage p;
    set_ilc(3);
    run();
    const issue_log want = {{1, p.a}, {2, p.a}, {2, p.b}, {3, p.a}, {3, p.b}, {4, p.x}, {4, p.b}, {5, p.end}};
    EXPECT_EQ(issued, want);
    EXPECT_EQ(states, (std::vector<u32>{4, 4, 16, 8, 1, 1}));
    EXPECT_EQ(global.stats.loop_buffer_instructions, 6u);
    EXPECT_EQ(global.ilc, 3u) << "the loop never counts ILC itself down";
    EXPECT_EQ(global.spl_state, 1u);
    EXPECT_EQ(global.tsr_sploop, 0u);
}

// ILC 0: the body is recorded switched off, nothing issues from the buffer, and the code
// after the loop follows the body at once.
TEST(DspVarzoSpl, CountZeroIssuesNothingFromTheBuffer) {
    fresh();
    two_stage p;
    set_ilc(0);
    run();
    const issue_log want = {{3, p.x}, {4, p.end}};
    EXPECT_EQ(issued, want);
    EXPECT_EQ(global.stats.loop_buffer_instructions, 0u);
}

// SPLOOPD with ILC n runs n + 1 + floor((spl_lag - 1) / ii) iterations.
TEST(DspVarzoSpl, DelayedLoopIterationCounts) {
    for (u32 lag : {4u, 3u})
        for (u32 ii : {1u, 2u, 3u, 4u})
            for (u32 n : {1u, 5u}) {
                SCOPED_TRACE(testing::Message() << "lag " << lag << " ii " << ii << " n " << n);
                fresh(lag);
                program p;
                p.control(sem_func_sploopd, ii);
                const u32 a = p.next;
                p.add(body, L1);
                p.fill(ii - 1);
                p.control(sem_func_spkernel, 0);
                p.add(finish);
                set_ilc(n);
                run();
                EXPECT_EQ(times(a), n + 1 + (lag - 1) / ii);
            }
}

// SPLOOPW stops at the pass end where its condition is found false: no epilog.
TEST(DspVarzoSpl, WhileLoopEndsOnItsConditionWithoutEpilog) {
    fresh();
    program p;
    p.control(sem_func_sploop_while, 1, false, while_cond);
    const u32 a = p.next;
    p.add(count_pass, L1);
    const u32 b = p.next;
    p.add(body, S1U, true);
    p.control(sem_func_spkernel, 0);
    const u32 end = p.next;
    p.add(finish);
    while_passes = 6;
    run();
    // The condition is tested from the fourth pass end on: passes 1 to 6 count it down, the
    // sixth pass end finds it false, and the next cycle fetches after the loop.
    EXPECT_EQ(times(a), 6u);
    EXPECT_EQ(times(b), 5u);
    ASSERT_FALSE(issued.empty());
    EXPECT_EQ(issued.back(), std::make_pair(7u, end));
}

// A 9th instruction at one cycle offset ends the run before the row overflows.
TEST(DspVarzoSpl, RowOverflowEndsTheRun) {
    ktest::child_result r = ktest::run_child([] {
        fresh();
        program p;
        p.control(sem_func_sploop, 1);
        for (u32 k = 0; k < 8; ++k) p.add(body, 1u << k, true);
        p.add(body, 0, true);
        p.control(sem_func_spkernel, 0);
        set_ilc(2);
        run();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error [PC = 00001024]: SPLOOP at 00001000: more than 8 instructions at cycle offset 0\n");
}

// Eight at one offset fit.
TEST(DspVarzoSpl, FullRowRuns) {
    fresh();
    program p;
    p.control(sem_func_sploop, 1);
    for (u32 k = 0; k < 7; ++k) p.add(body, 1u << k, true);
    p.add(body, 0x80);
    p.add(filler, 0, true, 0);
    p.control(sem_func_spkernel, 0);
    p.add(finish);
    set_ilc(2);
    run();
    EXPECT_EQ(global.stats.loop_buffer_instructions, 16u);
}

// A reload with RILC 0 while the epilog runs, or with more epilog left than the new loop
// covers, ends the run with status 255.
TEST(DspVarzoSpl, DrainingErrors) {
    struct C {
        u32 rilc, body_len;
        std::string err;
    };
    const C cases[] = {
        {0, 2, "SPLOOP [00001000]: Draining while draining exception B\n"},
        {1, 3, "SPLOOP [00001000]: Draining while draining exception A\ntime_to_drain 2 > (1 * (0 + 1))\n"},
    };
    for (const C &c : cases) {
        ktest::child_result r = ktest::run_child([&c] {
            fresh();
            program p;
            p.control(sem_func_sploop, 1, false, reload_always);
            p.add(body, L1);
            p.fill(c.body_len - 2);
            p.add(body, S1U, true);
            p.control(sem_func_spkernelr, 0);
            p.add(finish);
            set_ilc(3);
            set_rilc(c.rilc);
            run();
        });
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err);
    }
}

// A branch whose target is fetched during the loop ends it at the end of that cycle.
TEST(DspVarzoSpl, BranchOutOfTheLoop) {
    fresh();
    program p;
    p.control(sem_func_sploop, 1);
    const u32 a = p.next;
    p.add(body, L1);
    p.add(body, S1U, true);
    p.control(sem_func_spkernel, 0);
    p.add(finish);
    store::install(0x1800, finish)->pred = uncond;
    set_ilc(20);
    stepper st(CONFIG_VARZO);
    for (u32 k = 0; k < 6; ++k) cycle(st);
    // the target lands with the next boundary
    enter_word(&global.target_fetch, 1, 1);
    enter_word(&global.pc, 0x1800, 1);
    cycle(st);
    EXPECT_EQ(global.spl_state, 1u);
    const u32 before = times(a);
    run();
    EXPECT_EQ(times(a), before);
    EXPECT_EQ(issued.back().second, 0x1800u);
}

// An interrupt that stays due during the loop drains it: IRP is the loop instruction, ILC
// holds the iterations still to start, and the loop state shows in the saved TSR.
TEST(DspVarzoSpl, InterruptDrainsTheLoop) {
    fresh();
    two_stage p;
    store::install(ISR, finish)->pred = uncond;
    global.istp = 0x2000;
    global.ier = global.ier_eff = 0x12;
    global.csr_int_enable = global.int_enable_eff = 1;
    set_ilc(10);
    stepper st(CONFIG_VARZO);
    for (u32 k = 0; k < 4; ++k) cycle(st);
    global.ifr = 0x10;
    run();
    EXPECT_EQ(global.irp, CODE);
    EXPECT_EQ(global.itsr & (1u << 14), 1u << 14);
    // A issued once per started iteration, and the rest is left to the restart.
    EXPECT_EQ(times(p.a) + global.ilc, 10u);
    EXPECT_EQ(times(p.a), times(p.b));
    EXPECT_EQ(times(p.x), 0u) << "the code after the loop is not fetched";
    EXPECT_EQ(issued.back().second, ISR);
}

// Before the first loop the snapshots carry IFR; after a loop they carry 0 until the first
// cycle of the next loop has passed.
TEST(DspVarzoSpl, SnapshotsHideIfrAroundLoops) {
    fresh();
    global.ifr = 0x10;
    stepper st(CONFIG_VARZO);
    auto ifr_snap = [] { return global.spl_snap[(global.wb_slot + global.spl_lag) & 7][8]; };
    program p;
    p.add(filler, 0, false, 0);
    const u32 loop = p.next;
    p.control(sem_func_sploop, 1);
    p.add(body, L1);
    p.add(body, S1U, true);
    p.control(sem_func_spkernel, 0);
    p.fill(2);
    p.control(sem_func_sploop, 1);
    p.add(body, L1);
    p.add(body, S1U, true);
    p.control(sem_func_spkernel, 0);
    cycle(st);
    EXPECT_EQ(ifr_snap(), 0x10u);
    set_ilc(1);
    while (global.pc != loop + 24 || !(global.spl_state & 1)) cycle(st);
    EXPECT_EQ(ifr_snap(), 0u) << "an idle cycle after the loop";
    cycle(st); // the second loop instruction
    EXPECT_EQ(ifr_snap(), 0u);
    cycle(st); // its first buffer cycle
    EXPECT_EQ(ifr_snap(), 0u);
    cycle(st);
    EXPECT_EQ(ifr_snap(), 0x10u);
}

// SPMASK lets the instructions after it in its packet run as fetched ones (or, on a
// restart, skips them and the branches) and holds the buffered ones of its units for that
// cycle; outside a loop it does nothing.
TEST(DspVarzoSpl, MaskedUnits) {
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restart" : "first run");
        fresh();
        program p;
        p.control(sem_func_sploop, 1);
        const u32 a = p.next;
        p.add(body, L1);
        p.control(sem_func_spmask, L1, true);
        const u32 c = p.next;
        p.add(body, L1, true);
        const u32 br = p.next;
        p.add(body, 0x400, true);
        const u32 b = p.next;
        p.add(body, S1U, true);
        p.control(sem_func_spkernel, 0);
        const u32 end = p.next;
        p.add(finish);
        set_ilc(2);
        global.tsr_sploop = restart;
        run();
        // The buffered A is held in the masked cycle; unmasked, the branch is recorded.
        const issue_log want = restart
                                   ? issue_log{{1, a}, {2, a}, {2, b}, {3, end}, {3, b}}
                                   : issue_log{{1, a}, {2, c}, {2, br}, {2, b}, {3, end}, {3, br}, {3, b}};
        EXPECT_EQ(issued, want);
    }
    fresh();
    action_t m = dstep::make(sem_func_spmask);
    m.cst = L1;
    global.cur_action = &m;
    sem_func_spmask();
    sem_func_spmaskr();
    EXPECT_EQ(global.spl_mask, 0u);
    EXPECT_EQ(global.spl_reload_go, 0u);
}

// A loop whose reload condition holds at its end waits for SPMASKR, then runs RILC
// iterations again from the buffer without fetching its body.
u32 reload_once_left = 0;
u32 reload_once() { return reload_once_left ? reload_once_left-- : 0; }

TEST(DspVarzoSpl, ReloadOnSpmaskr) {
    fresh();
    program p;
    p.control(sem_func_sploop, 1, false, reload_once);
    const u32 a = p.next;
    p.add(body, L1);
    const u32 b = p.next;
    p.add(body, S1U, true);
    p.control(sem_func_spkernel, 0);
    p.control(sem_func_spmaskr, 0);
    p.fill(2);
    const u32 end = p.next;
    p.add(finish);
    set_ilc(1);
    set_rilc(2);
    reload_once_left = 1;
    run();
    const issue_log want = {{1, a}, {2, b}, {4, a}, {5, a}, {5, b}, {6, end}, {6, b}};
    EXPECT_EQ(issued, want);
}

// A debug halt raised by an instruction from the buffer stops the run at once.
void halt_now() { global.halt_req = 2; }

TEST(DspVarzoSpl, HaltRequestFromTheBuffer) {
    fresh();
    program p;
    p.control(sem_func_sploop, 1);
    p.add(body, L1);
    p.add(halt_now, S1U, true);
    p.control(sem_func_spkernel, 0);
    set_ilc(5);
    global.halt_req = 1;
    stepper st(CONFIG_VARZO);
    cycle(st);
    EXPECT_FALSE(spl_buffer_cycle());
    EXPECT_EQ(global.halt_req, 0u) << "cleared after each instruction that does not halt";
    EXPECT_TRUE(spl_buffer_cycle());
    EXPECT_EQ(global.halt_req, 1u);
}
