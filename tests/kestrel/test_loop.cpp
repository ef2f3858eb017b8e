// The DZV-A and fast loops on hand-made decode entries: delays, NOP cycles, unit conflicts,
// bank-conflict stalls, and the cycle boundary's timers.
#include "kestrel_test_util.h"
#include "options.h"
#include "sim_pred.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr u32 BASE = 0x100;
std::vector<u32> seen; // regs[0] as each packet saw it
u32 delay = 0;

void h_plain() { seen.push_back(global.regs[0]); }
void h_write() {
    seen.push_back(global.regs[0]);
    enter_word(&global.regs[0], 7, delay);
}
void h_nops() { global.nop_left = 3; }
void h_bank() {
    global.bank_count = 2;
    global.bank_addr[0] = 0x1000;
    global.bank_addr[1] = 0x2008; // same half-word bank
    global.bank_mask[0] = global.bank_mask[1] = 1;
}
void h_exit() {
    std::printf("cycles %.0f core %.0f packets %u insts %u bank %u seen", global.cycle_count, global.exec_cycles,
                global.stats.execute_packets, global.stats.instructions, global.stats.cycles_by_stall[0x10]);
    for (u32 v : seen) std::printf(" %u", v);
    std::printf("\n");
    std::fflush(stdout);
    std::exit(0);
}

// An MVC to ISR for interrupt 4 with interrupts enabled; `branch_at` is the core cycle of the
// last branch.
double branch_at = -100;
void h_isr() {
    global.ier = global.ier_eff = 1 | 2 | 16;
    global.int_enable_eff = 1;
    global.isr_req |= 16;
    global.last_branch_cycle = branch_at;
}

struct inst {
    sem_func_t handler;
    u32 units;
    u8 p_bit;
};

// Lays the instructions out from BASE in the decode store and runs the loop until h_exit.
ktest::child_result run(const std::vector<inst> &code, void (*loop)(int, int), bool noerror = false) {
    return ktest::run_child([&] {
        ktest::reset_state();
        option_defaults();
        global.noerror = noerror;
        opts.bank_check = 1;
        global.decode_request = 64;
        setup_inst_store();
        u32 addr = BASE;
        for (const inst &i : code) {
            action_t &a = global.decode_store[(addr >> global.decode_shift) & global.decode_mask];
            a = action_t{};
            a.addr = addr;
            a.sem_func = i.handler;
            a.pred = uncond;
            a.unit_bit = i.units;
            a.size = 4;
            a.p_bit = i.p_bit;
            addr += 4;
        }
        action_t &v = global.decode_store[(0x80 >> global.decode_shift) & global.decode_mask];
        v = action_t{};
        v.addr = 0x80; // vector of interrupt 4
        v.sem_func = h_exit;
        v.pred = uncond;
        v.size = 4;
        global.pc = BASE;
        global.isa_flags = 1;
        target_init_dzva();
        seen.clear();
        loop(-1, 1);
    });
}

TEST(Loop, DelayedWritesAreSeenByPacketDelay) {
    for (u32 d : {1u, 5u, 6u}) {
        delay = d;
        std::vector<inst> code{{h_write, 0, 0}};
        for (int k = 0; k < 7; ++k) code.push_back({h_plain, 0, 0});
        code.push_back({h_exit, 0, 0});
        const auto r = run(code, target_loop_dzva);
        ASSERT_EQ(r.status, 0) << r.err;
        // The writer's packet, then d - 1 packets still see 0, the d-th sees the value.
        std::string want = " seen 0";
        for (u32 k = 1; k <= 7; ++k) want += k < d ? " 0" : " 7";
        EXPECT_NE(r.out.find(want + "\n"), std::string::npos) << "delay " << d << ": " << r.out;
    }
}

TEST(Loop, NopCyclesAdvanceCoreCyclesOnly) {
    const auto r = run({{h_nops, 0, 0}, {h_exit, 0, 0}}, target_loop_dzva);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "cycles 4 core 4 packets 1 insts 1 bank 0 seen\n");
    const auto f = run({{h_nops, 0, 0}, {h_exit, 0, 0}}, target_loop_fast);
    EXPECT_EQ(f.out, "cycles 4 core 4 packets 0 insts 0 bank 0 seen\n");
}

TEST(Loop, UnitConflicts) {
    const std::vector<inst> code{{h_plain, 0x01, 1}, {h_plain, 0x09, 0}, {h_exit, 0, 0}};
    const auto r = run(code, target_loop_dzva);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "**** Fatal error: Multiple uses of functional units in the same cycle\n"
                     "                  in execute packet preceding 00000108\n"
                     "                  Functional units: .L1 \n");
    const auto ok = run(code, target_loop_dzva, true);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "cycles 1 core 1 packets 1 insts 2 bank 0 seen 0 0\n");
}

// A load and a store in bank 0 of the word-bank rule.
void h_bank_words() {
    global.bank_count = 2;
    global.bank_reads = 1;
    global.bank_addr[0] = 0x1000;
    global.bank_addr[1] = 0x2000;
    global.bank_mask[0] = global.bank_mask[1] = 1;
    global.bank_bytes[0] = global.bank_bytes[1] = 15;
}

TEST(Loop, BankConflicts) {
    // DZV-A: packet in cycle 0, stall in cycle 1, the next packet in cycle 2. DZV-B charges
    // the stall inside cycle 0, with the same totals.
    const struct {
        sem_func_t handler;
        void (*loop)(int, int);
        const char *out;
    } cases[] = {
        {h_bank, target_loop_dzva, "cycles 2 core 1 packets 1 insts 1 bank 1 seen\n"},
        {h_bank_words, target_loop_dzvb, "cycles 2 core 1 packets 1 insts 1 bank 1 seen\n"},
        {h_bank, target_loop_dzvb, "cycles 1 core 1 packets 1 insts 1 bank 0 seen\n"}, // banks 0 and 2
    };
    for (const auto &c : cases) {
        const auto r = run({{c.handler, 0, 0}, {h_exit, 0, 0}}, c.loop);
        EXPECT_EQ(r.out, c.out) << r.err;
    }
}

TEST(Loop, InterruptAfterIsrWriteGivesSixNopCycles) {
    std::vector<inst> code{{h_isr, 0, 0}};
    for (int k = 0; k < 10; ++k) code.push_back({h_plain, 0, 0});
    // IFR takes the bit at the end of cycle 1 and the interrupt is taken there; cycles 2-7
    // refill, the vector runs in cycle 8.
    branch_at = -100;
    auto r = run(code, target_loop_dzva);
    EXPECT_EQ(r.out, "cycles 8 core 8 packets 2 insts 2 bank 0 seen 0\n") << r.err;
    // A branch in core cycle 0 holds it off until its five delay cycles have passed.
    branch_at = 0;
    r = run(code, target_loop_dzva);
    EXPECT_EQ(r.out, "cycles 12 core 12 packets 6 insts 6 bank 0 seen 0 0 0 0 0\n") << r.err;
}

TEST(Boundary, TimersStepOncePerDividerPeriod) {
    ktest::reset_state();
    option_defaults();
    global.timer_divider_mask = 3;
    global.timers[0] = {0, 1000, 1, 0};
    for (int c = 0; c < 8; ++c) {
        do_cycle_boundary(1);
        global.cycle_count += 1;
    }
    EXPECT_EQ(global.timers[0].count, 2u);
    global.cycle_count = 0;
    do_cycle_boundary(5);
    EXPECT_EQ(global.timers[0].count, 3u);
    do_cycle_boundary(0);
    EXPECT_EQ(global.timers[0].count, 3u);
}

TEST(Boundary, TimerAtItsPeriodReadsZeroTwoCyclesLater) {
    ktest::reset_state();
    option_defaults();
    target_init_dzva();
    global.timer_divider_mask = 0;
    global.timers[1] = {4, 5, 1, 0};
    do_cycle_boundary(1);
    EXPECT_EQ(global.timers[1].count, 5u);
    apply_wb_slot();
    EXPECT_EQ(global.timers[1].count, 5u);
    apply_wb_slot();
    EXPECT_EQ(global.timers[1].count, 0u);
}

TEST(Init, DecodeStoreRoundsUpToAPowerOfTwo) {
    ktest::reset_state();
    option_defaults();
    global.decode_request = 100000;
    setup_inst_store();
    EXPECT_EQ(global.decode_size, 131072u);
    std::free(global.decode_store);
    global.decode_store = nullptr;
}

TEST(Init, OutputStem) {
    const std::pair<const char *, const char *> cases[] = {
        {"dir/prog.out", "prog"}, {"prog", "prog"}, {"dir/prog", "dir/prog"},
        {"/prog.out", "/prog"},   {"dir.x/prog", "dir.x/prog"}, {"a/b/c.d.out", "c.d"},
    };
    for (const auto &[file, stem] : cases) EXPECT_EQ(output_stem(file), stem) << file;
}

} // namespace
