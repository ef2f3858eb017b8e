// Cycle-level behaviour of the execution core: handlers in execute packets and the cycle
// boundary run in the loops' order, per configuration.
#include "dsp_stepper.h"
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_pred.h"
#include "store_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using dstep::make;
using dstep::stepper;

namespace {

reg_t &A1 = global.regs[1];
reg_t &B0 = global.regs[32];
reg_t &B3 = global.regs[35];

std::vector<u32> seen; // what the recording handlers saw, in order

// A fresh state with the control registers as a configuration's initialiser leaves them, in
// the middle of a run (no branch within reach).
void fresh(dsp_config_t config) {
    ktest::configure(false);
    global.cpu_id_option = 0xFFFFFFFF;
    reset_control_regs(config);
    global.spl_state = 1;
    global.spl_lag = 4;
    global.exec_cycles = 100;
    global.pc = 0x1000;
    seen.clear();
}

void see_a1() { seen.push_back(A1); }
void see_b3() { seen.push_back(B3); }
void see_tsr() {
    read_TSR();
    seen.push_back(global.tsr);
}

} // namespace

TEST(DspCoreCycle, DelayedWritesAreSeenFromTheirCycleOn) {
    fresh(CONFIG_DZVA);
    A1 = 10;
    action_t write = make([] { enter_word(&A1, 11, 1); });
    action_t read = make(see_a1);
    stepper s(CONFIG_DZVA);
    s.cycle({&write, &read}); // the packet reads the state of its start
    s.cycle({&read});
    EXPECT_EQ(seen, (std::vector<u32>{10, 11}));

    // Two writes landing at one boundary: the one entered later stays, whatever its delay.
    seen.clear();
    action_t two = make([] { enter_word(&B3, 1, 2); });
    action_t one = make([] { enter_word(&B3, 2, 1); });
    action_t read_b3 = make(see_b3);
    s.cycle({&two});
    s.cycle({&one, &read_b3});
    s.cycle({&read_b3});
    EXPECT_EQ(seen, (std::vector<u32>{0, 2}));
}

static void store_word(u32 value) { enter_store(&value, 4, 1, 0x100); }

TEST(DspCoreCycle, StoresCommitAfterThePacketAndTheD2StoreWins) {
    fresh(CONFIG_DZVB);
    u8 *mem = ktest::add_data(0x100, 0x1FF);
    std::memset(mem, 0x55, 4);
    action_t d2 = make([] { store_word(0xD2D2D2D2); }, 64);
    action_t d1 = make([] { store_word(0xD1D1D1D1); }, 4);
    action_t load = make([] {
        u32 v;
        maccess(&v, MA_READ_W, 0x100);
        seen.push_back(v);
    });
    stepper s(CONFIG_DZVB);
    s.cycle({&d2, &load, &d1});
    s.cycle({&load});
    EXPECT_EQ(seen, (std::vector<u32>{0x55555555, 0xD2D2D2D2}));
    EXPECT_EQ(global.store_count, 0u);
}

// An MVC to ISR or ICR reaches IFR at the end of the cycle after it; a set and a clear of one
// bit at one boundary leave it clear.
TEST(DspCoreCycle, InterruptSetAndClearRequests) {
    struct Case {
        const char *what;
        u32 ifr_before;
        std::vector<std::vector<int>> packets; // 1 set, 0 clear of bit 6, per cycle
        std::vector<u32> ifr_after;            // bit 6 after each cycle
    } cases[] = {
        {"set and clear in one cycle", 0, {{1, 0}, {}, {}}, {0, 0, 0}},
        {"clear and set in one cycle, bit set before", 1, {{0, 1}, {}, {}}, {1, 0, 0}},
        {"set, then clear a cycle later", 0, {{1}, {0}, {}, {}}, {0, 1, 0, 0}},
        {"clear, then set a cycle later", 1, {{0}, {1}, {}, {}}, {1, 0, 1, 1}},
    };
    action_t set = make([] { global.isr_req |= 1u << 6; });
    action_t clear = make([] { global.icr_req |= 1u << 6; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh(CONFIG_DZVB);
        global.ifr = c.ifr_before << 6;
        stepper s(CONFIG_DZVB);
        std::vector<u32> after;
        for (const auto &p : c.packets) {
            std::vector<action_t *> packet;
            for (int v : p) packet.push_back(v ? &set : &clear);
            s.cycle(packet);
            after.push_back(global.ifr >> 6 & 1);
        }
        EXPECT_EQ(after, c.ifr_after);
        EXPECT_EQ(s.interrupts, 0u); // IER enables none of them
    }
}

namespace {

constexpr u32 VECTORS = 0x8000;

// Interrupts 1 (NMI) and 14 enabled, GIE on.
void enable_interrupts() {
    global.istp = VECTORS;
    global.ier = global.ier_eff = 1u << 14 | 3;
    global.csr_int_enable = global.int_enable_eff = 1;
}

// Counts the cycles until a packet issues again.
u32 idle_cycles(stepper &s, action_t *a) {
    u32 n = 0;
    while (!s.cycle({a})) ++n;
    return n;
}

} // namespace

TEST(DspCoreCycle, MaskableInterruptEntry) {
    fresh(CONFIG_DZVB);
    enable_interrupts();
    action_t request = make([] { interrupt_by_level(14); });
    action_t other = make([] {});
    stepper s(CONFIG_DZVB);
    s.cycle({&request});
    EXPECT_EQ(s.interrupts, 0u);
    EXPECT_EQ(global.ifr, 0u);
    s.cycle({&other}); // the flag is set at this boundary and the interrupt taken there
    EXPECT_EQ(s.interrupts, 1u);
    EXPECT_EQ(global.irp, 0x1008u); // the next packet's address
    EXPECT_EQ(global.pc, VECTORS + 14 * 32);
    EXPECT_EQ(global.ifr, 0u);
    EXPECT_EQ(global.itsr & 1, 1u);
    EXPECT_EQ(global.csr_prev_int_enable, 1u);
    EXPECT_EQ(global.csr_int_enable + global.int_enable_eff, 0u);
    EXPECT_EQ(global.tsr_in_interrupt, 1u);
    EXPECT_EQ(global.stats.interrupts_by_level[14], 1u);
    EXPECT_EQ(idle_cycles(s, &other), 6u); // then the packet at the vector issues

    // With GIE off a second request stays pending.
    s.cycle({&request});
    for (int i = 0; i < 3; ++i) s.cycle({&other});
    EXPECT_EQ(s.interrupts, 1u);
    EXPECT_EQ(global.ifr, 1u << 14);
}

// An NMI is taken before a maskable interrupt of the same boundary and leaves GIE alone; it clears
// NMIE, which holds every interrupt back until software sets it again (an MVC to IER: IER at
// delay 1, the effective copy at delay 2).
TEST(DspCoreCycle, NmiEntryAndNmieReenable) {
    fresh(CONFIG_DZVB);
    enable_interrupts();
    action_t request = make([] {
        interrupt_by_level(14);
        interrupt_by_level(1);
    });
    action_t other = make([] {});
    stepper s(CONFIG_DZVB);
    s.cycle({&request});
    s.cycle({&other});
    EXPECT_EQ(s.interrupts, 1u);
    EXPECT_EQ(global.pc, VECTORS + 32);
    EXPECT_EQ(global.nrp, 0x1008u);
    EXPECT_EQ(global.ntsr & 1, 1u); // GIE as it was: an NMI leaves it alone
    EXPECT_EQ(global.csr_int_enable, 1u);
    EXPECT_EQ(global.ier & 2, 0u);
    EXPECT_EQ(global.ier_eff & 2, 0u);
    EXPECT_EQ(global.ifr, 1u << 14);
    EXPECT_EQ(idle_cycles(s, &other), 6u);
    for (int i = 0; i < 4; ++i) s.cycle({&other});
    EXPECT_EQ(s.interrupts, 1u); // level 14 waits for NMIE

    action_t set_nmie = make([] {
        enter_word(&global.ier, global.ier | 2, 1);
        enter_word(&global.ier_eff, global.ier | 2, 2);
    });
    s.cycle({&set_nmie});
    EXPECT_EQ(s.interrupts, 1u);
    s.cycle({&other});
    EXPECT_EQ(s.interrupts, 2u);
    EXPECT_EQ(global.pc, VECTORS + 14 * 32);
    EXPECT_EQ(global.irp, VECTORS + 32 + 7 * 4); // seven packets from the NMI vector on
}

// A branch blocks interrupts for five cycles: TSR bit 15 reads 1 in the branch's own cycle and
// the five after it, and a pending interrupt is taken at the boundary of the last of them,
// returning to the branch target that lands there.
TEST(DspCoreCycle, BranchShadowHoldsInterruptsAndShowsInTsr) {
    fresh(CONFIG_VARZO);
    action_t branch = make([] {
        global.last_branch_cycle = global.exec_cycles;
        enter_word(&global.pc, 0x4000, 6);
    });
    action_t tsr = make(see_tsr);
    stepper s(CONFIG_VARZO);
    s.cycle({&branch, &tsr});
    for (int i = 0; i < 6; ++i) s.cycle({&tsr});
    std::vector<u32> bit15;
    for (u32 t : seen) bit15.push_back(t >> 15 & 1);
    EXPECT_EQ(bit15, (std::vector<u32>{1, 1, 1, 1, 1, 1, 0}));

    fresh(CONFIG_VARZO);
    enable_interrupts();
    global.ifr = 1u << 14; // pending before the branch issues
    action_t other = make([] {});
    stepper t(CONFIG_VARZO);
    t.cycle({&branch});
    u32 cycles = 1;
    while (!t.interrupts && cycles < 10) {
        t.cycle({&other});
        ++cycles;
    }
    EXPECT_EQ(cycles, 6u);
    EXPECT_EQ(global.irp, 0x4000u);
}

// Exceptions are taken only by the Varzo and Lumen boundaries. A bit-30 request with NMIE
// clear gives an EFR of 0: nothing is taken and the request waits until NMIE is set.
TEST(DspCoreCycle, ExceptionsWaitForNmieAndNestAtOffsetZero) {
    for (dsp_config_t config : {CONFIG_DZVB, CONFIG_VARZO, CONFIG_LUMEN}) {
        SCOPED_TRACE(config);
        const bool taken = config != CONFIG_DZVB;
        fresh(config);
        global.istp = VECTORS;
        global.tsr_global_exc_enable = global.tsr_exc_enable = 1;
        action_t raise = make([] { raise_exception(0x40000000); });
        action_t set_nmie = make([] {
            enter_word(&global.ier, global.ier | 2, 1);
            enter_word(&global.ier_eff, global.ier | 2, 2);
        });
        action_t other = make([] {});
        stepper s(config);
        s.cycle({&raise});
        s.cycle({&other});
        EXPECT_EQ(s.exceptions, 0u);
        EXPECT_EQ(global.exc_req, 0x40000000u);
        EXPECT_EQ(global.pc, 0x1008u); // the program goes on
        s.cycle({&set_nmie});
        s.cycle({&other});
        EXPECT_EQ(s.exceptions, taken ? 1u : 0u);
        if (!taken) {
            EXPECT_EQ(global.exc_req, 0x40000000u);
            continue;
        }
        EXPECT_EQ(global.efr, 0x40000000u);
        EXPECT_EQ(global.exc_req, 0u);
        EXPECT_EQ(global.pc, VECTORS + 32);
        EXPECT_EQ(global.nrp, 0x1010u);
        EXPECT_EQ(global.ntsr >> 2 & 3, 3u); // GEE and XEN before entry
        EXPECT_EQ(global.tsr_exc_enable, 0u);
        EXPECT_EQ(global.tsr_in_exception, 1u);
        EXPECT_EQ(idle_cycles(s, &other), 6u);

        // A second exception while the first is processed: vector offset 0, bit 31 first.
        action_t both = make([] { raise_exception(0x80000001); });
        s.cycle({&both});
        EXPECT_EQ(s.exceptions, 2u);
        EXPECT_EQ(global.efr, 0x80000001u);
        EXPECT_EQ(global.pc, VECTORS);
        EXPECT_EQ(global.nrp, VECTORS + 32 + 8);
    }
}

// MVC writes set their dirty bit in the cycle they schedule the packed word; the boundary of
// that cycle unpacks it where the configuration's loop serves the register.
TEST(DspCoreCycle, ControlWritesUnpackPerConfiguration) {
    struct Case {
        dsp_config_t config;
        u32 fp, tsr;
    } cases[] = {
        {CONFIG_DZVA, 0, 0},  {CONFIG_DZVB, 0, 0},  {CONFIG_DZVF, 1, 0},
        {CONFIG_VARZO, 0, 1}, {CONFIG_LUMEN, 1, 1},
    };
    static u32 value;
    action_t mvc_amr = make([] {
        enter_word(&global.amr, value, 1);
        global.ctl_dirty |= 2;
    });
    action_t mvc_fadcr = make([] {
        enter_word(&global.fadcr, value, 1);
        global.ctl_dirty |= 4;
    });
    action_t mvc_tsr = make([] {
        enter_word(&global.tsr, value, 1);
        global.ctl_dirty |= 0x20;
    });
    action_t read = make([] { seen.push_back(global.amr_mode[5]); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        fresh(c.config);
        stepper s(c.config);
        value = 1u << 2;
        s.cycle({&mvc_amr, &read});
        s.cycle({&read});
        EXPECT_EQ(seen, (std::vector<u32>{0, 1})); // every loop serves AMR
        value = 1u << 9 | 1;
        s.cycle({&mvc_fadcr});
        EXPECT_EQ(global.fadcr, value);
        EXPECT_EQ(global.fadcr_round_mode[0] + global.fadcr_src1_nan[0], c.fp ? 2u : 0u);
        value = 1u << 2 | 2u << 6; // GEE, exec mode 2
        s.cycle({&mvc_tsr});
        EXPECT_EQ(global.tsr_global_exc_enable, c.tsr);
        EXPECT_EQ(global.tsr_exec_mode, c.tsr ? 2u : 0u);
        value = 0;
        s.cycle({&mvc_tsr});
        EXPECT_EQ(global.tsr_global_exc_enable, c.tsr); // GEE is sticky
        EXPECT_EQ(global.tsr_exec_mode, 0u);
        EXPECT_EQ(global.ctl_dirty, 0u);
    }
}

// A return from interrupt refreshes CSR and TSR through ctl_req. CSR's packed word is older
// than its fields (a saturation and the restored GIE came since), so the refresh packs it
// first; an MVC to CSR landing at the same boundary is unpacked as written.
TEST(DspCoreCycle, ReturnFromInterruptKeepsNewerCsrFields) {
    struct Case {
        dsp_config_t config;
        bool mvc_at_return;
        u32 sat, gie;
    } cases[] = {
        {CONFIG_DZVB, false, 1, 1},
        {CONFIG_VARZO, false, 1, 1},
        {CONFIG_DZVB, true, 0, 0},
        {CONFIG_VARZO, true, 0, 1}, // TSR's GIE (from ITSR) is unpacked after CSR
    };
    action_t b_irp = make([] {
        enter_word(&global.tsr, global.itsr, 6);
        enter_word(&global.ctl_req, 0x21, 6);
        enter_word(&global.csr_int_enable, global.csr_prev_int_enable, 1);
        enter_word(&global.int_enable_eff, global.csr_prev_int_enable, 2);
    });
    action_t saturate = make([] { enter_word(&global.sat_req, 1, 1); });
    action_t mvc_csr = make([] {
        enter_word(&global.csr, 0, 1);
        global.ctl_dirty |= 1;
    });
    action_t other = make([] {});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config + 10 * c.mvc_at_return);
        fresh(c.config);
        global.csr_prev_int_enable = 1; // inside an interrupt entered with GIE on
        global.itsr = 1;
        stepper s(c.config);
        s.cycle({&b_irp});
        s.cycle({&other});
        s.cycle({&saturate});
        s.cycle({&other});
        s.cycle({&other});
        EXPECT_EQ(global.csr_sat, 1u);
        s.cycle({c.mvc_at_return ? &mvc_csr : &other}); // the refresh lands here
        EXPECT_EQ(global.csr_sat, c.sat);
        EXPECT_EQ(global.csr_int_enable, c.gie);
        EXPECT_EQ(global.ctl_dirty, 0u);
    }
}

// A loop-buffer condition on B0 sees a change spl_lag cycles after the first packet that
// saw it, not before.
TEST(DspCoreCycle, SnapshotsLagBySplLag) {
    for (u32 lag : {4u, 3u}) {
        SCOPED_TRACE(lag);
        fresh(CONFIG_VARZO);
        global.spl_lag = lag;
        action_t write = make([] { enter_word(&B0, 9, 1); });
        action_t test = make([] { seen.push_back(spl_is_b0_1()); });
        stepper s(CONFIG_VARZO);
        s.cycle({&write, &test});
        for (int cycle = 1; cycle < 8; ++cycle) s.cycle({&test});
        std::vector<u32> want(8, 0);
        for (u32 i = 1 + lag; i < 8; ++i) want[i] = 1;
        EXPECT_EQ(seen, want);
    }
}

// Staged functions run at the end of the cycle in the floating-point loops only, with the
// issuing action; their own delays count from the next cycle.
TEST(DspCoreCycle, FunctionRingRunsOnlyInTheFloatingPointLoops) {
    static action_t *stage_action;
    action_t issue = make([] {
        enter_func(
            [] {
                stage_action = global.cur_action;
                enter_word(&A1, 7, 1);
            },
            1);
    });
    action_t other = make(see_a1);
    for (dsp_config_t config : {CONFIG_DZVA, CONFIG_DZVB, CONFIG_DZVF, CONFIG_VARZO, CONFIG_LUMEN}) {
        SCOPED_TRACE(config);
        const bool runs = config == CONFIG_DZVF || config == CONFIG_LUMEN;
        fresh(config);
        stage_action = nullptr;
        stepper s(config);
        s.cycle({&issue});
        EXPECT_EQ(stage_action, runs ? &issue : nullptr);
        s.cycle({&other});
        s.cycle({&other});
        EXPECT_EQ(seen, (std::vector<u32>{0, runs ? 7u : 0u}));
        EXPECT_EQ(global.cur_action, &other);
    }
}

// Idle cycles from the fetched code: a multi-cycle NOP idles for its count; IDLE warns but
// takes one cycle; a hardware breakpoint set on an instruction changes nothing when reached.
TEST(DspCoreCycle, FetchedNopsIdleAndBreakpointsPassThrough) {
    ktest::child_result r = ktest::run_child([] {
        fresh(CONFIG_DZVB);
        ktest::add_code(0x1000, 0x10FF); // zero words: one-cycle NOPs
        store::setup_store(64);
        store::install(0x1000, sem_func_nop_n)->nop_cycles = 5;
        store::install(0x1004, sem_func_idle);
        stepper s(CONFIG_DZVB);
        std::vector<int> issued;
        for (int i = 0; i < 8; ++i) issued.push_back(s.fetch_cycle());
        set_hw_bpt(0x100C, 0);
        for (int i = 0; i < 3; ++i) issued.push_back(s.fetch_cycle());
        for (int v : issued) std::printf("%d", v);
        std::printf(" pc %x nops %u halt %u\n", global.pc, global.stats.nop_count, global.halt_req);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: IDLE (PC = 00001004) treated as NOP 12\n");
    EXPECT_EQ(r.out, "setting hwbp at 0000100c\n10000011111 pc 1018 nops 6 halt 0\n");
}
