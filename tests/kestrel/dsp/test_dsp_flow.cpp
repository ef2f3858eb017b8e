// Branches and calls in execute packets: targets, the delay-6 landing, counters, the
// per-branch extras and CALLP's return address.
#include "dsp_stepper.h"
#include "hooks.h"
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_pred.h"
#include "store_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using dstep::make;
using dstep::stepper;

namespace {

reg_t &A1 = global.regs[1];
reg_t &A3 = global.regs[3];
reg_t &B3 = global.regs[35];

std::vector<u32> hooked; // targets reported to the program-cache hook

void fresh(dsp_config_t config) {
    ktest::configure(false);
    global.cpu_id_option = 0xFFFFFFFF;
    reset_control_regs(config);
    global.spl_state = 1;
    global.exec_cycles = 100;
    global.pc = 0x1000;
    global.icache_branch_hook = [](u32 t) { hooked.push_back(t); };
    hooked.clear();
}

action_t other = make([] {});

// Runs cycles until pc leaves the straight line; returns the cycle count after the branch's.
u32 cycles_to_land(stepper &s, u32 target) {
    for (u32 n = 1; n <= 10; ++n) {
        s.cycle({&other});
        if (global.pc == target) return n;
    }
    return 0;
}

} // namespace

TEST(DspFlowBranch, TargetsCountersAndLanding) {
    struct Case {
        const char *what;
        sem_func_t handler;
        u32 addr;
        i32 imm;
        u32 cst2, reg; // target mask; value of the register, IRP, NRP or ARP
        u32 target, indirect;
    };
    const Case cases[] = {
        {"b counts from its fetch packet", sem_func_b_S, 0x1004, 0x40, 0, 0, 0x1040, 0},
        {"b backwards", sem_func_b_cache_S, 0x1038, -0x40, 0, 0, 0x0FE0, 0},
        {"b reg DZV-B mask", sem_func_b_r_S, 0x1000, 0, 0xFFFFFFFC, 0x2003, 0x2000, 1},
        {"b reg Varzo mask", sem_func_b_r_cache_S, 0x1000, 0, 0xFFFFFFFE, 0x2003, 0x2002, 1},
        {"b irp", sem_func_b_irp_cache_S, 0x1000, 0, 0xFFFFFFFC, 0x3006, 0x3004, 1},
        {"b nrp", sem_func_b_nrp_S, 0x1000, 0, 0xFFFFFFFC, 0x3008, 0x3008, 1},
        {"b arp", sem_func_b_arp_S, 0x1000, 0, 0xFFFFFFFE, 0x300B, 0x300A, 1},
        {"bnop reg", sem_func_bnop_r_S, 0x1000, 0, 0xFFFFFFFC, 0x5000, 0x5000, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh(CONFIG_VARZO);
        global.tsr_in_interrupt = 1;
        A1 = global.irp = global.nrp = global.arp = c.reg;
        action_t br = make(c.handler, 0, c.addr);
        br.imm = c.imm;
        br.cst2 = c.cst2;
        br.src2 = &A1;
        global.pc = c.addr;
        stepper s(CONFIG_VARZO);
        s.cycle({&br});
        EXPECT_EQ(global.branch_target, c.target);
        EXPECT_EQ(global.stats.taken_branches, 1u);
        EXPECT_EQ(global.stats.indirect_branches, c.indirect);
        EXPECT_EQ(global.last_branch_cycle, 100.0);
        EXPECT_EQ(cycles_to_land(s, c.target), 5u); // the packet of cycle t + 6 is the target's
        EXPECT_EQ(global.target_fetch, 1u);
        bool cached = c.handler == sem_func_b_cache_S || c.handler == sem_func_b_r_cache_S ||
                      c.handler == sem_func_b_irp_cache_S;
        EXPECT_EQ(hooked, cached ? std::vector<u32>{c.target} : std::vector<u32>{});
    }
}

// An annulled branch counts nothing and lands nowhere, but its shadow still holds a pending
// interrupt for five cycles.
TEST(DspFlowBranch, AnnulledBranchStillBlocksInterrupts) {
    fresh(CONFIG_DZVB);
    global.istp = 0x8000;
    global.ier = global.ier_eff = 1u << 14 | 3;
    global.csr_int_enable = global.int_enable_eff = 1;
    global.ifr = 1u << 14;
    action_t br = make(sem_func_b_cache_S);
    br.pred = always_false;
    br.imm = 0x400;
    stepper s(CONFIG_DZVB);
    s.cycle({&br});
    u32 cycles = 1;
    while (!s.interrupts && cycles < 10) {
        s.cycle({&other});
        ++cycles;
    }
    EXPECT_EQ(cycles, 6u);
    EXPECT_EQ(global.stats.taken_branches, 0u);
    EXPECT_EQ(global.branch_seen, 0u);
    EXPECT_TRUE(hooked.empty());
    EXPECT_EQ(global.pc, 0x8000u + 14 * 32);
    EXPECT_EQ(global.irp, 0x1018u); // sequential: nothing landed
}

TEST(DspFlowBranch, CountedBranches) {
    struct Case {
        sem_func_t handler;
        u32 counter;
        bool cond, taken;
        u32 after;
    };
    const Case cases[] = {
        {sem_func_bdec_S, 0, true, true, 0xFFFFFFFF},
        {sem_func_bdec_cache_S, 5, true, true, 4},
        {sem_func_bdec_S, 0xFFFFFFFF, true, false, 0xFFFFFFFF},
        {sem_func_bdec_S, 3, false, false, 3},
        {sem_func_bpos_S, 0, true, true, 0},
        {sem_func_bpos_cache_S, 0x80000000, true, false, 0x80000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.counter);
        fresh(CONFIG_DZVB);
        A1 = c.counter;
        action_t br = make(c.handler);
        br.pred = c.cond ? uncond : always_false;
        br.imm = 0x200;
        br.dst = &A1;
        u32 writes = 0;
        global.wb_ring_count[(global.wb_slot + 1) & 15] = 0;
        stepper s(CONFIG_DZVB);
        global.cur_action = &br;
        br.sem_func();
        writes = global.wb_ring_count[(global.wb_slot + 1) & 15];
        s.cycle();
        EXPECT_EQ(A1, c.after);
        // BDEC writes its counter back when its condition holds, even untaken; BPOS never.
        EXPECT_EQ(writes,
                  c.cond && (c.handler == sem_func_bdec_S || c.handler == sem_func_bdec_cache_S) ? 1u : 0u);
        EXPECT_EQ(global.stats.taken_branches, c.taken ? 1u : 0u);
        EXPECT_EQ(cycles_to_land(s, 0x1200) != 0, c.taken);
    }
}

TEST(DspFlowBranch, ImpliedNopsAndLandingEndsANop) {
    // BNOP with a false condition: no branch, still three cycles without a packet.
    fresh(CONFIG_DZVB);
    action_t bnop = make(sem_func_bnop_c_S);
    bnop.pred = always_false;
    bnop.nop_cycles = 3;
    bnop.imm = 0x100;
    stepper s(CONFIG_DZVB);
    s.cycle({&bnop});
    u32 idle = 0;
    while (!s.cycle({&other})) ++idle;
    EXPECT_EQ(idle, 3u);
    EXPECT_EQ(global.stats.taken_branches, 0u);

    // Inside the loop buffer the NOP cycles do not apply.
    fresh(CONFIG_DZVB);
    global.spl_state = 4;
    bnop.pred = uncond;
    global.cur_action = &bnop;
    bnop.sem_func();
    EXPECT_EQ(global.nop_left, 0u);

    // A branch, then NOP 9 in its delay slots: the NOP ends when the target arrives.
    fresh(CONFIG_DZVB);
    action_t br = make(sem_func_b_S);
    br.imm = 0x400;
    action_t nop9 = make(sem_func_nop_n);
    nop9.nop_cycles = 9;
    stepper t(CONFIG_DZVB);
    t.cycle({&br});
    t.cycle({&nop9});
    u32 n = 0;
    while (!t.cycle({&other}) && n < 20) ++n;
    EXPECT_EQ(n, 4u); // cycles t+2 .. t+5 idle, t+6 issues at the target
    EXPECT_EQ(global.pc, 0x1404u);
}

// CALLP's return address is the first instruction after its execute packet, past a
// fetch-packet header.
TEST(DspFlowBranch, CallpReturnAddress) {
    struct Case {
        const char *what;
        bool header_after;
        u32 expected;
    };
    for (Case c : {Case{"mid packet", false, 0x1010}, Case{"before a header", true, 0x1014}}) {
        SCOPED_TRACE(c.what);
        fresh(CONFIG_VARZO);
        store::setup_store(64, 1); // halfword entries, as in Varzo
        action_t *call = store::install(0x1004, sem_func_callp_cache_S, 4, 1);
        store::install(0x1008, sem_func_NULL, 2, 1);
        store::install(0x100A, sem_func_NULL, 2, 1);
        store::install(0x100C, sem_func_NULL, 4, 0);
        action_t *next = store::install(0x1010, sem_func_compact_hdr_32);
        next->inst_type = c.header_after ? INST_COMPACT_HEADER : INST_NOP;
        call->imm = 0x800;
        call->dst = &B3;
        call->pred = always_false; // never consulted
        action_t mark = make(sem_func_NULL, 0, 0x1010);
        stepper s(CONFIG_VARZO);
        s.cycle({call, &mark});
        EXPECT_EQ(B3, 0u);
        s.cycle({&other});
        EXPECT_EQ(B3, c.expected); // delay 2
        EXPECT_EQ(global.stats.taken_branches, 1u);
        EXPECT_EQ(hooked, std::vector<u32>{0x1800});
        global.decode_store = nullptr;
    }
}

// B IRP restores the task state at the landing, keeps a saturation bit set in its delay
// slots and re-enables interrupts from PGIE; B NRP re-enables NMIs.
TEST(DspFlowBranch, ReturnsFromInterruptAndNmi) {
    fresh(CONFIG_VARZO);
    global.irp = 0x2001;
    global.csr_prev_int_enable = 1;
    global.itsr = 1;
    global.tsr_in_interrupt = 1;
    action_t birp = make(sem_func_b_irp_S);
    birp.cst2 = 0xFFFFFFFE;
    action_t saturate = make([] { enter_word(&global.sat_req, 1, 1); });
    stepper s(CONFIG_VARZO);
    s.cycle({&birp, &saturate});
    EXPECT_EQ(global.csr_int_enable, 1u);
    EXPECT_EQ(global.int_enable_eff, 0u);
    s.cycle({&other});
    EXPECT_EQ(global.int_enable_eff, 1u);
    for (int i = 0; i < 4; ++i) s.cycle({&other});
    EXPECT_EQ(global.pc, 0x2000u);
    EXPECT_EQ(global.csr_sat, 1u);
    EXPECT_EQ(global.tsr_in_interrupt, 0u);
    EXPECT_EQ(global.int_return, 1u);
    EXPECT_EQ(global.halt_req, 4u); // bit 0 of IRP
    EXPECT_EQ(global.csr_int_enable, 1u);

    fresh(CONFIG_VARZO);
    global.nrp = 0x3000;
    global.ier = global.ier_eff = 1;
    global.tsr_global_exc_enable = 1;
    global.tsr_in_exception = 1;
    global.ntsr = 1u << 2; // saved as the exception was entered
    action_t bnrp = make(sem_func_b_nrp_cache_S);
    bnrp.cst2 = 0xFFFFFFFE;
    stepper t(CONFIG_VARZO);
    t.cycle({&bnrp});
    EXPECT_EQ(global.ier, 3u);
    EXPECT_EQ(global.ier_eff, 1u);
    t.cycle({&other});
    EXPECT_EQ(global.ier_eff, 3u);
    for (int i = 0; i < 4; ++i) t.cycle({&other});
    EXPECT_EQ(global.tsr_in_exception, 0u);
    EXPECT_EQ(global.tsr_global_exc_enable, 1u);
    EXPECT_EQ(global.int_return, 1u);
    EXPECT_EQ(global.halt_req, 0u);
}

TEST(DspFlowBranch, PcTraceRecordsOnlyTakenBranches) {
    fresh(CONFIG_DZVB);
    pc_trace_reset();
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    global.pc_trace_file = f;
    global.pc_trace_on = 1;
    action_t taken = make(sem_func_b_S, 0, 0x1020);
    taken.imm = 0x100;
    action_t annulled = make(sem_func_b_S, 0, 0x1040);
    annulled.pred = always_false;
    action_t other_taken = make(sem_func_b_r_S, 0, 0x1060);
    other_taken.src2 = &A3;
    other_taken.cst2 = 0xFFFFFFFC;
    A3 = 0x4444;
    for (action_t *a : {&taken, &annulled, &other_taken}) {
        global.cur_action = a;
        a->sem_func();
    }
    pc_trace_stop();
    global.pc_trace_file = nullptr;
    std::rewind(f);
    char buf[256] = {};
    std::string text(buf, std::fread(buf, 1, sizeof buf - 1, f));
    std::fclose(f);
    EXPECT_EQ(text, "<unknown>(<unknown>)\t00001020\t<unknown>(<unknown>)\t00001120\t1\t0\n"
                    "00001060\t00004444\t1\t0\n");
}
