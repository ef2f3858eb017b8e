// The shortcuts of the plain Varzo and Lumen loops against their plain path: NOP runs taken at
// once, loop-buffer snapshots left to a journal until settled and (Varzo, whose quiet cycle
// end needs the journal) cycles that end in one test when nothing is left to do. A program of
// ring writes to snapshot registers, ILC, RILC, IFR, SSR and SAT staging, a control-register
// side effect through the ring, NOP runs of many lengths (some with a branch landing in them)
// runs with the shortcuts and without, and at its end the snapshots are settled as a loop
// instruction would; every word of the state must agree.
#include "kestrel_test_util.h"
#include "options.h"
#include "semantics.h"
#include "sim_decode_store.h"
#include "sim_pred.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr u32 BASE = 0x100;
u32 round_no = 0, last_round = 0;

// The state as hashes of its 4 KiB blocks, one line each, so that a difference names where.
// The host's addresses of the decode store and the profile table depend on the heap the test
// process had when it forked; the current entry is kept by its index.
void report() {
    varzo_settle_snapshots();
    global.cur_action = reinterpret_cast<action_t *>(global.cur_action - global.decode_store);
    global.decode_store = nullptr;
    global.profile_table = nullptr;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&global);
    for (std::size_t at = 0; at < sizeof global; at += 4096) {
        u64 h = 1469598103934665603ull;
        for (std::size_t k = at; k < at + 4096 && k < sizeof global; ++k)
            h = (h ^ bytes[k]) * 1099511628211ull;
        std::printf("%06zx %016llx\n", at, static_cast<unsigned long long>(h));
    }
    std::fflush(stdout);
    std::exit(0);
}

// Ring writes into snapshot words and others, IFR staged up and down, ILC and RILC, SSR and
// SAT staged, AMR written with its side effect requested through the ring.
void h_work() {
    const u32 n = ++round_no;
    enter_word(&global.regs[1], n, 1);
    enter_word(&global.regs[33], n * 3, 2);
    enter_word(&global.regs[5], n, 4);
    if (n % 3 == 0) global.isr_req |= 0x20;
    if (n % 4 == 0) global.icr_req |= 0x20;
    if (n % 5 == 0) enter_word(&global.ilc, n, 1);
    if (n % 6 == 0) enter_word(&global.rilc, n + 1, 3);
    if (n % 7 == 0) enter_word(&global.regs[2], n, 5);
    if (n % 8 == 0) global.sat_req = 1;
    if (n % 9 == 0) global.ssr_req |= 1u << (n % 5);
    if (n % 10 == 0) {
        enter_word(&global.amr, n & 0xFF, 2);
        enter_word(&global.ctl_req, 2, 2);
    }
}
void h_nops() { global.nop_left = round_no % 11; }
// The branch back, landing in the NOP cycles that follow it; the last round ends the run, after
// round_no % 11 NOP cycles (those that end a round early have ring stores, ILC and IFR moves
// among the last snapshots).
void h_branch() {
    if (round_no == last_round) report();
    enter_word(&global.pc, BASE, 6);
    enter_word(&global.target_fetch, 1, 6);
    enter_word(&global.nop_left, 0, 6);
    global.branch_seen = 1;
    global.branch_target = BASE;
}
void h_nop5() { global.nop_left = round_no % 2 ? 5 : 9; }

void place(sem_func_t f, u32 addr, bool p_bit) {
    action_t &a = global.decode_store[(addr >> global.decode_shift) & global.decode_mask];
    a = action_t{};
    a.addr = addr;
    a.sem_func = f;
    a.pred = uncond;
    a.size = 4;
    a.p_bit = p_bit;
    a.unit_bit = p_bit ? 1 : 2;
}

struct run_case {
    void (*init)();
    u32 isa;
    void (*loop)(int, int);
    u32 lag;
    bool profile;
    u32 rounds;
};

std::string run(const run_case &c, bool shortcuts) {
    const auto r = ktest::run_child([&] {
        ktest::reset_state();
        option_defaults();
        global.decode_request = 64;
        setup_inst_store();
        place(h_work, BASE, true);
        place(h_nops, BASE + 4, false);
        place(h_branch, BASE + 8, false);
        place(h_nop5, BASE + 12, false);
        global.pc = BASE;
        global.isa_flags = c.isa;
        c.init();
        global.spl_lag = c.lag;
        global.prof_enabled = c.profile;
        varzo_nop_runs = varzo_lazy_snapshots = shortcuts;
        round_no = 0;
        last_round = c.rounds;
        c.loop(-1, 1);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(VarzoLoopShortcuts, LeaveTheStateOfThePlainPath) {
    const struct {
        void (*init)();
        u32 isa;
        void (*loop)(int, int);
        const char *name;
    } configs[] = {{target_init_varzo, 0x31, target_loop_varzo, "Varzo"},
                   {target_init_lumen, 0x45, target_loop_lumen, "Lumen"}};
    for (const auto &k : configs)
        for (u32 lag : {3u, 4u})
            for (u32 rounds : {40u, 44u, 45u}) {
                const run_case c{k.init, k.isa, k.loop, lag, rounds == 45, rounds};
                const std::string plain = run(c, false), quick = run(c, true);
                EXPECT_NE(plain.find("000000 "), std::string::npos) << k.name;
                EXPECT_EQ(quick, plain) << k.name << " lag " << lag << " rounds " << rounds;
            }
}

// An interrupt whose flag is up, enabled through the ring while every other word is quiet,
// is taken in the cycle the enable lands: the return address is the packet after that
// cycle's. The flag goes up five packets earlier, while it is still masked, so that the quiet
// cycle ends in between find nothing pending.
constexpr u32 IRQ_ENABLE = BASE + 40, IRQ_VECTOR = 0x1000 | 4 << 5;
void h_step() {}
void h_raise() { interrupt_by_level(4); }
void h_enable() { enter_staging_word(&global.ier_eff, global.ier_eff | 0x12, 2); }
void h_isr() {
    std::printf("irp %08x taken %u\n", global.irp, global.stats.interrupts_by_level[4]);
    std::fflush(stdout);
    std::exit(0);
}
void h_missed() {
    std::printf("not taken\n");
    std::fflush(stdout);
    std::exit(0);
}

// The program on one loop, with the shortcuts or without; what the handlers printed.
std::string run_interrupt(void (*init)(), u32 isa, void (*loop)(int, int), bool shortcuts) {
    const auto r = ktest::run_child([&] {
        ktest::reset_state();
        option_defaults();
        global.decode_request = 4096;
        setup_inst_store();
        for (u32 a = BASE; a < IRQ_ENABLE + 40; a += 4) place(h_step, a, false);
        place(h_raise, IRQ_ENABLE - 20, false);
        place(h_enable, IRQ_ENABLE, false);
        place(h_missed, IRQ_ENABLE + 40, false);
        place(h_isr, IRQ_VECTOR, false);
        global.pc = BASE;
        global.isa_flags = isa;
        init();
        global.istp = 0x1000;
        global.ier_eff = 1;
        global.int_enable_eff = 1;
        varzo_nop_runs = varzo_lazy_snapshots = shortcuts;
        loop(-1, 1);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(VarzoLoopShortcuts, TakeAnInterruptEnabledThroughTheRing) {
    char want[64];
    std::snprintf(want, sizeof want, "irp %08x taken 1\n", IRQ_ENABLE + 8);
    for (bool shortcuts : {false, true}) {
        const char *const with = shortcuts ? " with the shortcuts" : " without the shortcuts";
        EXPECT_EQ(run_interrupt(target_init_varzo, 0x31, target_loop_varzo, shortcuts), want)
            << "Varzo" << with;
        EXPECT_EQ(run_interrupt(target_init_lumen, 0x45, target_loop_lumen, shortcuts), want)
            << "Lumen" << with;
    }
}

} // namespace
