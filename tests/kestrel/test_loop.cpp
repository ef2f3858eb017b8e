// The DZV-A and fast loops on hand-made decode entries: delays, NOP cycles, unit conflicts,
// bank-conflict stalls, and the cycle boundary's timers.
#include "cache.h"
#include "hooks.h"
#include "kestrel_test_util.h"
#include "loop_steps.h"
#include "varzo_mem.h"
#include "options.h"
#include "sim_pred.h"
#include "sim_run.h"
#include "semantics.h"
#include "sim_decode_store.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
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
    std::printf("cycles %.0f core %.0f packets %u insts %u bank %u seen", global.cycle_count,
                global.exec_cycles, global.stats.execute_packets, global.stats.instructions,
                global.stats.cycles_by_stall[0x10]);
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
    u32 addr = 0; // 0: after the previous instruction
    u8 side = 0;
    u32 xpath = 0, write = 0;
    u8 latency = 0;
    inst_type_t type = INST_UNKNOWN;
    u8 nops = 0;
    u8 path_point = 0;
};

// How a run is set up: the configuration's initialiser and flag word, and a step that runs
// after the initialiser (caches, registers, fetch models).
struct run_cfg {
    void (*init)() = target_init_dzva;
    u32 isa = 1;
    void (*setup)() = nullptr;
    u32 decode_entries = 64;
    void (*before_init)() = nullptr;
};

void place(const inst &i, u32 addr) {
    action_t &a = global.decode_store[(addr >> global.decode_shift) & global.decode_mask];
    a = action_t{};
    a.addr = addr;
    a.sem_func = i.handler;
    a.pred = uncond;
    a.unit_bit = i.units;
    a.size = 4;
    a.p_bit = i.p_bit;
    a.side = i.side;
    a.xpath_mask = i.xpath;
    a.write_mask = i.write;
    a.write_latency = i.latency;
    a.inst_type = i.type;
    a.nop_cycles = i.nops;
    a.cond_branch = i.path_point;
}

// Lays the instructions out from BASE in the decode store and runs the loop until h_exit.
ktest::child_result run(const std::vector<inst> &code, void (*loop)(int, int), bool noerror = false,
                        const run_cfg &cfg = {}) {
    return ktest::run_child([&] {
        ktest::reset_state();
        option_defaults();
        global.noerror = noerror;
        opts.bank_check = 1;
        global.decode_request = cfg.decode_entries;
        setup_inst_store();
        u32 addr = BASE;
        for (const inst &i : code) {
            if (i.addr) addr = i.addr;
            place(i, addr);
            addr += 4;
        }
        place({h_exit, 0, 0}, 0x80); // vector of interrupt 4
        global.pc = BASE;
        global.isa_flags = cfg.isa;
        if (cfg.before_init) cfg.before_init();
        cfg.init();
        if (cfg.setup) cfg.setup();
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
    // clang-format off
    const std::pair<const char *, const char *> cases[] = {
        {"dir/prog.out", "prog"}, {"prog", "prog"}, {"dir/prog", "dir/prog"},
        {"/prog.out", "/prog"},   {"dir.x/prog", "dir.x/prog"}, {"a/b/c.d.out", "c.d"},
    };
    // clang-format on
    for (const auto &[file, stem] : cases) EXPECT_EQ(output_stem(file), stem) << file;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The other loops, the fetch models, the SPLOOP hold-off, path profiles and host signals.

namespace {

// Counters of the run so far and what the packets saw; ends the run.
void h_report() {
    std::printf("cycles %.0f core %.0f insts %u xpath %u bank %u stalls %u seen", global.cycle_count,
                global.exec_cycles, global.stats.instructions, global.stats.cycles_by_stall[0x08],
                global.stats.cycles_by_stall[0x10], global.stats.stall_cycles);
    for (u32 v : seen) std::printf(" %u", v);
    std::printf("\n");
    std::fflush(stdout);
    std::exit(0);
}

struct loop_case {
    const char *name;
    void (*init)();
    u32 isa;
    void (*loop)(int, int);
};
const loop_case DZVA{"DZV-A", target_init_dzva, 0x01, target_loop_dzva};
const loop_case DZVB{"DZV-B", target_init_dzvb, 0x11, target_loop_dzvb};
const loop_case DZVF{"DZV-F", target_init_dzvf, 0x05, target_loop_dzvf};
const loop_case VARZO{"Varzo", target_init_varzo, 0x31, target_loop_varzo};
const loop_case LUMEN{"Lumen", target_init_lumen, 0x45, target_loop_lumen};

ktest::child_result run_on(const loop_case &lc, const std::vector<inst> &code, run_cfg cfg = {}) {
    cfg.init = lc.init;
    cfg.isa = lc.isa;
    return run(code, lc.loop, false, cfg);
}

TEST(LoopCore, CrossPathStalls) {
    // Side A writes register bit 0 with latency 1; side B reads it through the cross path in
    // the next packet. DZV-B spends the stall at once, Varzo in the following cycle; the
    // other loops have no cross-path test. A read from the writer's own side never stalls.
    const inst writer{h_plain, 0, 0, 0, 0, 0, 1, 1};
    const struct {
        const loop_case &lc;
        u8 reader_side;
        const char *out;
    } cases[] = {
        {DZVB, 1, "cycles 3 core 2 insts 2 xpath 1 bank 0 stalls 0 seen 0 0\n"},
        {VARZO, 1, "cycles 3 core 2 insts 2 xpath 1 bank 0 stalls 1 seen 0 0\n"},
        {DZVA, 1, "cycles 2 core 2 insts 2 xpath 0 bank 0 stalls 0 seen 0 0\n"},
        {LUMEN, 1, "cycles 2 core 2 insts 2 xpath 0 bank 0 stalls 0 seen 0 0\n"},
        {DZVB, 0, "cycles 2 core 2 insts 2 xpath 0 bank 0 stalls 0 seen 0 0\n"},
    };
    for (const auto &c : cases) {
        const inst reader{h_plain, 0, 0, 0, c.reader_side, 1};
        const auto r = run_on(c.lc, {writer, reader, {h_report, 0, 0}});
        EXPECT_EQ(r.out, c.out) << c.lc.name << " reader side " << int(c.reader_side) << r.err;
    }
}

struct bank_case {
    u32 addr[2], bytes[2], reads;
};
bank_case bank_now;
void h_bank_case() {
    global.bank_count = 2;
    global.bank_reads = bank_now.reads;
    for (int k = 0; k < 2; ++k) {
        global.bank_addr[k] = bank_now.addr[k];
        global.bank_mask[k] = 1;
        global.bank_bytes[k] = bank_now.bytes[k];
    }
}

u32 bank_stalls(const loop_case &lc, const bank_case &b, run_cfg cfg = {}) {
    bank_now = b;
    const auto r = run_on(lc, {{h_bank_case, 0, 0}, {h_report, 0, 0}}, cfg);
    u32 n = ~0u;
    const auto at = r.out.find("bank ");
    if (at != std::string::npos) n = static_cast<u32>(std::stoul(r.out.substr(at + 5)));
    return n;
}

TEST(LoopCore, WordBankRule) {
    const struct {
        bank_case b;
        u32 stalls;
    } cases[] = {
        {{{0x1000, 0x1002}, {3, 3}, 2}, 0},   // two loads of one word
        {{{0x1000, 0x1020}, {15, 15}, 2}, 1}, // two loads, one bank, two words
        {{{0x1000, 0x1001}, {1, 1}, 0}, 0},   // byte stores to two bytes of a double word
        {{{0x1001, 0x1000}, {1, 15}, 0}, 1},  // a byte and the word store covering it
        {{{0x1000, 0x1004}, {15, 15}, 1}, 0}, // two banks
    };
    for (const loop_case *lc : {&DZVB, &VARZO})
        for (const auto &c : cases)
            EXPECT_EQ(bank_stalls(*lc, c.b), c.stalls)
                << lc->name << " " << std::hex << c.b.addr[0] << " " << c.b.addr[1];
}

const char *bank_option = nullptr;
void parse_bank_option() {
    if (!bank_option) return;
    char prog[] = "kestrel", file[] = "x.out";
    char *argv[] = {prog, const_cast<char *>(bank_option), file};
    parse_args(3, argv, 1, 0);
}

TEST(LoopCore, BankGeometryOfTheMemOptions) {
    // Per option, the distance of two addresses in one bank and in neighbouring banks.
    const struct {
        const char *option;
        u32 same, next;
    } cases[] = {
        {nullptr, 16, 2},    {"-mem", 16, 2},     {"-mem4x64", 32, 8},
        {"-mem4x32", 16, 4}, {"-mem8x32", 32, 4}, {"-mem8x16", 16, 2},
    };
    run_cfg cfg;
    cfg.before_init = parse_bank_option;
    for (const auto &c : cases) {
        bank_option = c.option;
        const char *name = c.option ? c.option : "default";
        EXPECT_EQ(bank_stalls(DZVF, {{0x1000, 0x1000 + c.same}, {15, 15}, 1}, cfg), 1u) << name;
        EXPECT_EQ(bank_stalls(DZVF, {{0x1000, 0x1000 + c.next}, {15, 15}, 1}, cfg), 0u) << name;
    }
}

void make_sram_data_cache() {
    global.l1d_cache = new_cache(4096, 32, 1, 0, 1, 1);
    add_sram_range(global.l1d_cache, 0x1000, 0x1000, 0);
}

TEST(LoopCore, LumenBankRuleSparesAFirstAccessInSram) {
    run_cfg cfg;
    cfg.before_init = make_sram_data_cache;
    const struct {
        u32 a0, a1, stalls;
    } cases[] = {{0x1000, 0x2000, 0}, {0x2000, 0x1000, 1}, {0x1000, 0x1020, 1}, {0x2000, 0x2020, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(bank_stalls(LUMEN, {{c.a0, c.a1}, {15, 15}, 1}, cfg), c.stalls)
            << std::hex << c.a0 << " " << c.a1;
}

// Floating-point configuration words written with their side-effect bits; the next packet
// sees the unpacked fields.
void h_fp_write() {
    global.fadcr = 2u << 9;
    global.faucr = 1u << 10;
    global.fmcr = 1u << 9;
    global.ctl_dirty |= 0x1C;
}
void h_fp_seen() {
    seen.push_back(global.fadcr_round_mode[0]);
    seen.push_back(global.faucr_div_by_zero[0]);
    seen.push_back(global.fmcr_round_mode[0]);
}

// A staged function that stages another into the slot being drained.
void stage_b() { seen.push_back(200); }
void stage_a() {
    seen.push_back(100);
    enter_func(stage_b, 0);
}
void h_stage() { enter_func(stage_a, 1); }

// Saturation status staged into SSR.
void h_ssr_set() { global.ssr_req |= 4; }
void h_ssr_seen() { seen.push_back(global.ssr); }

TEST(LoopCore, ConfigurationSpecificWriteBack) {
    const struct {
        const char *what;
        std::vector<inst> code;
        const char *with, *without;
        std::vector<const loop_case *> having, lacking;
    } cases[] = {
        {"FP side effects",
         {{h_fp_write, 0, 0}, {h_fp_seen, 0, 0}, {h_report, 0, 0}},
         " seen 2 1 1\n",
         " seen 0 0 0\n",
         {&DZVF, &LUMEN},
         {&DZVA, &VARZO}},
        {"function ring",
         {{h_stage, 0, 0}, {h_plain, 0, 0}, {h_report, 0, 0}},
         " seen 100 200 0\n",
         " seen 0\n",
         {&DZVF, &LUMEN},
         {&DZVA, &DZVB}},
        {"SSR staging",
         {{h_ssr_set, 0, 0}, {h_ssr_seen, 0, 0}, {h_ssr_seen, 0, 0}, {h_ssr_seen, 0, 0}, {h_report, 0, 0}},
         " seen 0 4 4\n",
         " seen 0 0 0\n",
         {&VARZO, &LUMEN},
         {&DZVA, &DZVF}},
    };
    for (const auto &c : cases) {
        for (const loop_case *lc : c.having) {
            const auto r = run_on(*lc, c.code);
            EXPECT_NE(r.out.find(c.with), std::string::npos)
                << c.what << " " << lc->name << ": " << r.out << r.err;
        }
        for (const loop_case *lc : c.lacking) {
            const auto r = run_on(*lc, c.code);
            EXPECT_NE(r.out.find(c.without), std::string::npos)
                << c.what << " " << lc->name << ": " << r.out << r.err;
        }
    }
}

// Exceptions of the Varzo cycle: the vector, the saved state and the request left pending.
struct exc_case {
    u32 cause, nested, swenr, nmie;
};
exc_case exc_now;
void h_raise() {
    global.exc_req |= exc_now.cause;
    global.tsr_in_exception = exc_now.nested;
    global.swenr_flag = exc_now.swenr;
}
void h_vector() {
    std::printf("at %x nrp %x efr %x xen %u pending %x\n", global.pc, global.nrp, global.efr,
                global.tsr_exc_enable, global.exc_req);
    std::exit(0);
}
void exception_setup() {
    global.istp = 0x400;
    global.rep = 0x500;
    global.nrp = 0x777;
    global.tsr_global_exc_enable = 1;
    global.tsr_exc_enable = 1;
    if (exc_now.nmie) global.ier_eff |= 2;
}

TEST(LoopCore, VarzoExceptions) {
    const struct {
        exc_case c;
        const char *out;
    } cases[] = {
        {{0xC0000003, 0, 0, 1}, "at 420 nrp 104 efr c0000003 xen 1 pending 0\n"}, // bit 31 first
        {{0x40000002, 0, 0, 1}, "at 420 nrp 104 efr 40000002 xen 0 pending 0\n"}, // bit 30 clears XEN
        {{0x00000003, 0, 1, 1}, "at 420 nrp 104 efr 3 xen 1 pending 0\n"}, // bit 1 before SWENR's bit 0
        {{0x00000002, 1, 0, 1}, "at 400 nrp 104 efr 2 xen 1 pending 0\n"}, // nested: offset 0
        {{0x00000001, 0, 1, 1}, "at 500 nrp 777 efr 1 xen 1 pending 0\n"}, // SWENR: REP, NRP kept
        {{0x40000000, 0, 0, 0}, "at 124 nrp 777 efr 0 xen 1 pending 40000000\n"}, // NMIE clear: none taken
    };
    std::vector<inst> code{{h_raise, 0, 0}};
    for (int k = 0; k < 8; ++k) code.push_back({h_plain, 0, 0});
    code.push_back({h_vector, 0, 0});
    for (u32 v : {0x400u, 0x420u, 0x500u}) code.push_back({h_vector, 0, 0, v});
    run_cfg cfg;
    cfg.setup = exception_setup;
    cfg.decode_entries = 1024;
    for (const auto &c : cases) {
        exc_now = c.c;
        const auto r = run_on(VARZO, code, cfg);
        EXPECT_EQ(r.out, c.out) << std::hex << c.c.cause << r.err;
    }
}

u32 hold_off(u32 nop_left, std::vector<inst> code) {
    ktest::reset_state();
    global.decode_request = 64;
    setup_inst_store();
    u32 addr = 0x200;
    for (const inst &i : code) place(i, addr), addr += 4;
    global.nop_left = nop_left;
    global.pc = 0x1234;
    action_t *const before = global.cur_action = &global.decode_store[1];
    const u32 r = interrupt_test_for_sploop(0x200);
    EXPECT_EQ(global.pc, 0x1234u);
    EXPECT_EQ(global.cur_action, before);
    std::free(global.decode_store);
    global.decode_store = nullptr;
    return r;
}

TEST(LoopCore, InterruptHoldOffBeforeSploop) {
    const inst p{h_plain, 0, 0}, spl{h_plain, 0, 0, 0, 0, 0, 0, 0, INST_SPLOOP};
    const inst spl_c{h_plain, 0, 0, 0, 0, 0, 0, 0, INST_C_SPLOOPD},
        nop2{h_plain, 0, 0, 0, 0, 0, 0, 0, INST_NOP_N, 1};
    const inst spl_in_packet{h_plain, 0, 1, 0, 0, 0, 0, 0, INST_SPLOOPW};
    const struct {
        u32 nop_left;
        std::vector<inst> code;
        u32 want;
    } cases[] = {
        {2, {spl, p, p}, 0},    {0, {spl, p, p}, 1},   {0, {p, spl, p}, 2},
        {0, {p, p, spl}, 0},    {1, {spl, p, p}, 2},   {1, {p, spl, p}, 0},
        {0, {nop2, spl, p}, 0}, {0, {spl_c, p, p}, 1}, {0, {spl_in_packet, p, p}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hold_off(c.nop_left, c.code), c.want) << c.nop_left << " " << &c - cases;
}

void h_sploop_marker() {
    std::printf("SPLOOP packet ran, hold-off %u\n", global.intr_holdoff);
    std::exit(0);
}

TEST(LoopCore, VarzoDefersAnInterruptBeforeSploop) {
    // The interrupt is due at the end of cycle 1, when the next packet is a SPLOOP: Varzo
    // holds it off for a cycle and runs the packet; DZV-A takes it (vector 0x80).
    branch_at = -100;
    const std::vector<inst> code{
        {h_isr, 0, 0}, {h_plain, 0, 0}, {h_sploop_marker, 0, 0, 0, 0, 0, 0, 0, INST_SPLOOP}};
    EXPECT_EQ(run_on(VARZO, code).out, "SPLOOP packet ran, hold-off 1\n");
    EXPECT_EQ(run_on(DZVA, code).out.rfind("cycles ", 0), 0u);
}

void restart_setup() {
    global.tsr_sploop = 1;
    global.int_return = 1;
}
void h_sploop_run() { seen.push_back(99); }

TEST(LoopCore, RestartPacketRunsOnlyTheSploop) {
    const std::vector<inst> code{{h_plain, 0, 1},
                                 {h_sploop_run, 0, 1, 0, 0, 0, 0, 0, INST_SPLOOPD},
                                 {h_plain, 0, 0},
                                 {h_report, 0, 0}};
    run_cfg cfg;
    cfg.setup = restart_setup;
    EXPECT_EQ(run_on(VARZO, code, cfg).out, "cycles 1 core 1 insts 2 xpath 0 bank 0 stalls 0 seen 99\n");
    EXPECT_EQ(run_on(VARZO, code).out, "cycles 1 core 1 insts 3 xpath 0 bank 0 stalls 0 seen 0 99 0\n");
}

void h_raise_flag() { global.stall_flags |= 0x40; }
void h_flags() {
    std::printf("cycles %.0f flags %x by flag %u\n", global.cycle_count, global.stall_flags,
                global.stats.cycles_by_stall[0x40]);
    std::exit(0);
}

// Multi-cycle NOPs whose quiet cycles the DZV-A and DZV-F loops count at once: a NOP count
// from the entry, a ring write and a staged function landing `latency` cycles on, and the
// state the loop leaves, printed at the end.
void h_nop_count() { global.nop_left = global.cur_action->nop_cycles; }
void h_late_write() {
    seen.push_back(global.regs[0]);
    enter_word(&global.regs[0], global.regs[0] + 1, global.cur_action->write_latency);
}
void h_staged() { seen.push_back(100 + global.regs[0]); }
void h_late_stage() { enter_func(h_staged, global.cur_action->write_latency); }
void h_state() {
    u32 sum = 2166136261u; // FNV-1a of every statistic
    const auto *b = reinterpret_cast<const unsigned char *>(&global.stats);
    for (std::size_t k = 0; k < sizeof global.stats; ++k) sum = (sum ^ b[k]) * 16777619u;
    std::printf("cycles %.0f core %.0f stats %08x slot %u pc %x prev %x nops %u branch %u req %u fetch %u "
                "units %u seen",
                global.cycle_count, global.exec_cycles, sum, global.wb_slot, global.pc, global.prev_pc,
                global.nop_left, global.branch_seen, global.ctl_req, global.target_fetch, global.units_used);
    for (u32 v : seen) std::printf(" %u", v);
    std::printf("\n");
    std::fflush(stdout);
    std::exit(0);
}

TEST(LoopCore, QuietNopCyclesCountedAtOnceMatchCyclesOneByOne) {
    auto nops = [](u8 n) { return inst{.handler = h_nop_count, .units = 0, .p_bit = 0, .nops = n}; };
    auto late = [](void (*h)(), u8 d) { return inst{.handler = h, .units = 0x10, .p_bit = 1, .latency = d}; };
    const inst p{h_plain, 0x01, 0};
    for (const loop_case *lc : {&DZVA, &DZVF}) {
        std::vector<inst> code{p,       nops(9), late(h_late_write, 3), nops(6), p, late(h_late_write, 6),
                               nops(2), nops(1), late(h_late_write, 1), nops(5), p, nops(15),
                               p};
        if (lc == &DZVF) {
            const std::vector<inst> staged{late(h_late_stage, 4), nops(7), late(h_late_stage, 2), nops(3), p};
            code.insert(code.end(), staged.begin(), staged.end());
        }
        code.push_back(late(h_late_write, 2));
        code.push_back(nops(4));
        code.push_back({h_state, 0, 0});
        const auto counted = run_on(*lc, code);
        run_cfg one_by_one;
        one_by_one.before_init = [] { loopstep::nop_runs = false; };
        const auto plain = run_on(*lc, code, one_by_one);
        ASSERT_EQ(counted.status, 0) << lc->name << counted.err;
        EXPECT_EQ(counted.out, plain.out) << lc->name;
        EXPECT_EQ(counted.err, plain.err) << lc->name;
        EXPECT_EQ(counted.out.rfind("cycles ", 0), 0u) << lc->name << counted.out;
    }
}

// The statistics' cycle counts through a clear, a stop and a start in the middle of a run: the
// loops leave counts unsettled in the record, which the whole-record steps must take along.
double at_clear = 0, at_stop = 0, at_start = 0;
void h_clear_stats() {
    at_clear = global.cycle_count;
    clear_stats();
}
void h_stop_stats() {
    at_stop = global.cycle_count;
    stop_stats();
}
void h_start_stats() {
    at_start = global.cycle_count;
    start_stats();
}
void h_stats_cycles() {
    settle_cycles(global.stats);
    std::printf("%.0f %.0f %u %u\n", global.stats.cycles,
                global.cycle_count - at_clear - (at_start - at_stop), global.stats.cycles_by_stall[0],
                global.stats.cycles_by_stall[0x10]);
    std::fflush(stdout);
    std::exit(0);
}

TEST(LoopCore, StatisticsCyclesFollowClearStopAndStart) {
    const inst p{h_plain, 0x01, 0};
    const inst nops{.handler = h_nop_count, .units = 0, .p_bit = 0, .nops = 5};
    const std::vector<inst> code{p,
                                 {h_clear_stats, 0, 0},
                                 p,
                                 nops,
                                 {h_bank, 0x04, 0},
                                 p,
                                 {h_stop_stats, 0, 0},
                                 nops,
                                 {h_bank, 0x04, 0},
                                 p,
                                 {h_start_stats, 0, 0},
                                 nops,
                                 p,
                                 {h_stats_cycles, 0, 0}};
    for (const loop_case *lc : {&DZVA, &DZVB, &DZVF, &VARZO, &LUMEN}) {
        const auto r = run_on(*lc, code);
        ASSERT_EQ(r.status, 0) << lc->name << r.err;
        double cycles = -1, want = -2;
        u32 core = 0, bank = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf %u %u", &cycles, &want, &core, &bank), 4) << r.out;
        EXPECT_EQ(cycles, want) << lc->name;
        EXPECT_GT(cycles, 10) << lc->name;
        // DZV-A counts its core cycles in the first stall cell too, and a bank stall there.
        if (lc == &DZVA) {
            EXPECT_EQ(core + bank, cycles) << lc->name;
            EXPECT_GT(bank, 0u) << lc->name;
        }
    }
}

TEST(LoopCore, DzvbQuietNopCyclesClearTheCrossPathRowsTheyPass) {
    // A side-A write in flight marks the cross-path row of a slot that a run of quiet NOP
    // cycles passes; a row left set would stall a side-B reader when the ring comes round. The
    // writes landing just after a run stall their readers as they do cycle by cycle.
    auto nops = [](u8 n) { return inst{.handler = h_nop_count, .units = 0, .p_bit = 0, .nops = n}; };
    auto writer = [](u8 latency) { return inst{h_plain, 0x01, 0, 0, 0, 0, 1, latency}; };
    const inst reader{h_plain, 0x10, 0, 0, 1, 1};
    std::vector<inst> code{writer(3), nops(9)};
    for (int k = 0; k < 20; ++k) code.push_back(reader);
    for (const inst &i : {writer(6), nops(4), reader, reader, writer(7), nops(5), reader}) code.push_back(i);
    code.push_back({h_report, 0, 0});
    const auto counted = run_on(DZVB, code);
    run_cfg one_by_one;
    one_by_one.before_init = [] { loopstep::nop_runs = false; };
    const auto plain = run_on(DZVB, code, one_by_one);
    ASSERT_EQ(counted.status, 0) << counted.err;
    EXPECT_EQ(counted.out, plain.out);
    EXPECT_NE(counted.out.find(" xpath 2 "), std::string::npos) << counted.out;
}

// Words of the quiet test that arrive after quiet cycles, in which the fixed-point loops stop
// reading them: an interrupt requested while its level is disabled is taken once the enable
// lands through the ring, and a saturation that lands the same way reaches CSR. Missing either
// landing, the run would never reach the vector (h_exit) or would see no saturation.
void h_idle() {}
void h_gie_request() {
    global.int_enable_eff = global.csr_int_enable = 1;
    global.last_branch_cycle = -100;
    interrupt_by_level(4); // IER holds only bit 0 after the reset
}
void h_saturate() { enter_staging_word(&global.sat_req, 1, 1); }
void h_csr_sat() { seen.push_back(global.csr_sat); }
void h_enable_4() { enter_staging_word(&global.ier_eff, 1 | 2 | 16, 2); }

TEST(LoopCore, WordsLandingAfterQuietCyclesAreSeen) {
    auto nops = [](u8 n) { return inst{.handler = h_nop_count, .units = 0, .p_bit = 0, .nops = n}; };
    const inst idle{h_idle, 0, 0}, request{h_gie_request, 0, 0}, saturate{h_saturate, 0, 0},
        sat_seen{h_csr_sat, 0, 0}, enable{h_enable_4, 0, 0};
    std::vector<inst> code{request, nops(9), idle, idle, saturate, nops(6), sat_seen, nops(7), idle, enable};
    for (int k = 0; k < 12; ++k) code.push_back(idle);
    // Counting from 0, the enable issues in cycle 31 and lands at the end of cycle 32, where
    // the request, in IFR since cycle 1, is taken; the vector runs after the six refill cycles.
    for (const loop_case *lc : {&DZVA, &DZVB, &DZVF}) {
        for (bool runs : {true, false}) {
            run_cfg cfg;
            if (!runs) cfg.before_init = [] { loopstep::nop_runs = false; };
            const auto r = run_on(*lc, code, cfg);
            EXPECT_EQ(r.out, "cycles 39 core 39 packets 11 insts 11 bank 0 seen 1\n")
                << lc->name << (runs ? "" : " cycle by cycle") << r.err;
        }
    }
}

TEST(LoopCore, OnlySomeLoopsReadStallFlags) {
    // DZV-B and DZV-F never read stall_flags: a raised bit costs nothing and stays set.
    const std::vector<inst> code{{h_raise_flag, 0, 0}, {h_flags, 0, 0}};
    EXPECT_EQ(run_on(DZVB, code).out, "cycles 1 flags 40 by flag 0\n");
    EXPECT_EQ(run_on(DZVF, code).out, "cycles 1 flags 40 by flag 0\n");
    EXPECT_EQ(run_on(DZVA, code).out, "cycles 2 flags 0 by flag 1\n");
    EXPECT_EQ(run_on(LUMEN, code).out, "cycles 2 flags 0 by flag 1\n");
}

void endless_data_stall() {
    make_sram_data_cache();
    set_idma0_stall();
}

TEST(LoopCore, StallThatNeverEndsIsReported) {
    run_cfg cfg;
    cfg.before_init = endless_data_stall;
    const auto r = run_on(LUMEN, {{h_plain, 0, 0}, {h_report, 0, 0}}, cfg);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error [PC = 00000104]: stalled for 10000000 consecutive cycles (stall flags 02)\n");
}

// ---------------------------------------------------------------------------------------------
// Program-fetch models

std::vector<u32> fetches;
u32 miss_at = ~0u;
u32 fake_l1p(u32 address, cache_st *) {
    fetches.push_back(address);
    return address == miss_at ? 0 : 1;
}

void dzva_fetch_model() {
    ktest::add_code(0x100, 0x1FF);
    global.l1p_cache = new_cache(4096, 32, 1, 0, 1, 1);
    global.pcache_kind = 0;
    install_fetch_model();
    l1p_read = fake_l1p;
}

TEST(FetchModel, DzvaMissCostsFiveCyclesOutsideTheCore) {
    std::vector<inst> code;
    for (int k = 0; k < 16; ++k) code.push_back({h_plain, 0, 0});
    code.push_back({h_report, 0, 0});
    run_cfg cfg;
    cfg.before_init = dzva_fetch_model;
    for (u32 miss : {~0u, 0x180u}) {
        miss_at = miss;
        const auto r = run_on(DZVA, code, cfg);
        double cycles = 0, core = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "cycles %lf core %lf", &cycles, &core), 2) << r.out << r.err;
        EXPECT_EQ(core, 16);
        EXPECT_EQ(cycles - core, miss == ~0u ? 0 : 5) << std::hex << miss;
    }
}

// The walk over a packet's p-bits is kept from one pass to the next: a store into the packet
// ends that, and so does a new run over the same addresses.
TEST(FetchModel, DzvaDispatchWalkSeesAStoreIntoCode) {
    for (int run = 0; run < 2; ++run) {
        ktest::configure(false);
        u8 *code = ktest::add_code(0x100, 0x1FF);
        const u32 p_bits[3] = {1, 0, 0}; // a packet of two words
        std::memcpy(code, p_bits, sizeof p_bits);
        cache_st *c = global.l1p_cache = new_cache(4096, 32, 1, 0, 1, 1);
        l1p_read = fake_l1p;
        miss_at = ~0u;
        global.pc = 0x100;
        init_dzva_icache();
        const auto walk = [] {
            global.pf_dispatch_pc = 0x100;
            global.pf_fetch_needed = 1;
            global.pf_request = global.pf_in_flight = global.pf_branch_start = global.pf_branch_end = 0;
            dzva_icache();
            return global.pf_dispatch_pc;
        };
        EXPECT_EQ(walk(), 0x108u) << run;
        EXPECT_EQ(walk(), 0x108u) << run;
        u32 go_on = 1; // the second word now has its p-bit: three words
        maccess(&go_on, MA_WRITE_W, 0x104);
        EXPECT_EQ(walk(), 0x10Cu) << run;
        l1p_read = i_cache_read;
        std::free(c->lines);
        std::free(c);
        global.l1p_cache = nullptr;
    }
}

TEST(FetchModel, DzvbBranchReadsBothFetchPackets) {
    ktest::reset_state();
    cache_st *c = global.l1p_cache = new_cache(4096, 32, 1, 0, 1, 1);
    c->miss_penalty = 6;
    c->miss_occupancy = 2;
    l1p_read = fake_l1p;
    fetches.clear();
    miss_at = ~0u;
    // Both miss: the packet after the target waits 6, the target's own 6 + 2 behind it.
    cache_hook_t both_miss = [](u32 address, cache_st *) -> u32 {
        fetches.push_back(address);
        return 0;
    };
    l1p_read = both_miss;
    z_dzvb_icache_branch(0x104);
    z_dzvb_icache();
    EXPECT_EQ(fetches, (std::vector<u32>{0x120, 0x100}));
    EXPECT_EQ(global.zpf_stage_wait[1], 8u);
    EXPECT_EQ(global.zpf_stage_addr[0], 0x105u);
    EXPECT_EQ(global.zpf_next_fetch, 0x124u);
    l1p_read = i_cache_read;
    std::free(c->lines);
    std::free(c);
    global.l1p_cache = nullptr;
}

TEST(FetchModel, VarzoDispatchTableIndexZero) {
    // A packet inside one fetch packet, no branch target, nothing elastic: index 0 of the
    // ns table, which with three prefetches dispatches without a valid fetch packet.
    for (u32 prefetch : {3u, 4u}) {
        ktest::reset_state();
        global.decode_request = 64;
        setup_inst_store();
        place({h_plain, 0, 0}, 0x100);
        init_pmc();
        global.max_prefetch = prefetch;
        global.pf_dispatch_pc = 0x100;
        new_varzo_icache();
        EXPECT_EQ(global.stats.dispatch_ns[0], 1u);
        EXPECT_EQ(global.stall_flags, prefetch == 3 ? 0u : 1u) << prefetch;
        EXPECT_EQ(global.pf_dispatch_pc, prefetch == 3 ? 0x104u : 0x100u) << prefetch;
        std::free(global.decode_store);
        global.decode_store = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Path profiles and host signals

TEST(PathProfile, CountsTheOutcomesAfterEachPathPoint) {
    const auto r = ktest::run_child([] {
        ktest::reset_state();
        global.path_prof_depth = 2;
        profile_rec_t rec[6]{};
        action_t act[6]{};
        const u32 taken[6] = {1, 0, 1, 1, 0, 1};
        for (int k = 0; k < 6; ++k) {
            act[k].prof = &rec[k];
            global.cur_action = &act[k];
            global.branch_seen = taken[k];
            do_path_profile();
        }
        // Point k counts the pattern of outcomes k and k + 1 (the older in the high bit).
        for (int k = 0; k < 6; ++k) {
            if (!rec[k].path_counts) continue;
            std::printf("%d:", k);
            for (int p = 0; p < 4; ++p) std::printf(" %u", rec[k].path_counts[p]);
            std::printf("\n");
        }
        global.path_limit = 16; // room for one array only: the next one exceeds it
        profile_rec_t more[3]{};
        for (auto &m : more) {
            act[0].prof = &m;
            global.cur_action = &act[0];
            do_path_profile();
        }
        std::exit(0);
    });
    EXPECT_EQ(r.out, "0: 0 0 1 0\n1: 0 1 0 0\n2: 0 0 0 1\n3: 0 0 1 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Exceeded space allowed for path profiling\n");
}

// Path points through the loop: branches taken, not taken, taken, and a path point that is
// not the branch of its cycle (not counted).
profile_rec_t path_recs[4];
u32 path_step = 0;
void h_branch() {
    static const u32 taken[4] = {1, 0, 1, 1};
    if (path_step != 3) global.last_branch_cycle = global.exec_cycles;
    global.branch_seen = taken[path_step++];
}
void path_setup() {
    global.prof_counting = 1;
    global.path_prof_depth = 1;
    for (u32 k = 0; k < 4; ++k)
        global.decode_store[((BASE + 4 * k) >> global.decode_shift) & global.decode_mask].prof =
            &path_recs[k];
}
void h_path_report() {
    for (const profile_rec_t &r : path_recs)
        if (r.path_counts)
            std::printf("%u %u,", r.path_counts[0], r.path_counts[1]);
        else
            std::printf("-,");
    std::printf(" executions %u\n", path_recs[3].executions);
    std::exit(0);
}

TEST(PathProfile, LoopsStepAtPathPointsRunInTheirBranchCycle) {
    const inst b{h_branch, 0, 0, 0, 0, 0, 0, 0, INST_UNKNOWN, 0, 1};
    run_cfg cfg;
    cfg.setup = path_setup;
    // Depth 1: the next path step counts a point's own outcome into it; the last point is not
    // a path step, so the third point's count stays open.
    for (const loop_case *lc : {&DZVA, &DZVB, &VARZO, &LUMEN}) {
        path_step = 0;
        const auto r = run_on(*lc, {b, b, b, b, {h_path_report, 0, 0}}, cfg);
        EXPECT_EQ(r.out, "0 1,1 0,-,-, executions 1\n") << lc->name << r.err;
    }
}

void h_sigint() { std::raise(SIGINT); }
void h_sigint_twice() {
    std::raise(SIGINT);
    std::raise(SIGINT);
}
void h_sigterm() { std::raise(SIGTERM); }
double fake_seconds = 0.0;
double fake_clock() { return fake_seconds; }
void h_later() {
    global.cycle_count += 4000000;
    fake_seconds += 4.0;
}
void h_later_cycles() { // far in cycles, soon for a person
    global.cycle_count += 4000000;
    fake_seconds += 1.0;
}
void h_segv() { std::raise(SIGSEGV); }

TEST(HostSignals, InterruptSignalReportsAndASecondSoonEndsTheRun) {
    const std::string lines =
        "** Simulation currently at\n     Stall:      = 00000000\n     Core cycle:          2\n"
        "     Cycle:               2\n     Current  PC = 00000108\n     Previous PC = 00000104\n";
    const std::string report = lines + "** Press Control-C again within 3M cycles to terminate\n";
    const inst p{h_plain, 0, 0}, sig{h_sigint, 0, 0}, rep{h_report, 0, 0};
    signal_clock = fake_clock;
    auto r = run_on(DZVA, {p, sig, p, p, sig, p, rep});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report);
    EXPECT_EQ(r.out, "");
    // Two signals before the loop serves the first: the second ends the run at once.
    r = run_on(DZVB, {p, {h_sigint_twice, 0, 0}, p, rep});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // SIGTERM reports where the run was and ends it.
    r = run_on(DZVF, {p, {h_sigterm, 0, 0}, p, rep});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, lines);
    // 4,000,000 cycles and 4 s later the second signal reports again and the run goes on.
    r = run_on(VARZO, {p, sig, p, {h_later, 0, 0}, sig, p, rep});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind(report, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Cycle:         4000005\n", 1), std::string::npos) << r.err;
    // Within 3 s of host time the second signal ends the run, however many cycles passed.
    r = run_on(LUMEN, {p, sig, p, {h_later_cycles, 0, 0}, sig, p, rep});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(report, 0), 0u) << r.err;
    EXPECT_EQ(r.err.size(), report.size()) << r.err;
    signal_clock = monotonic_seconds;
}

TEST(HostSignals, FatalSignalPrintsWhereTheRunWas) {
    const auto r = run_on(DZVF, {{h_plain, 0, 0}, {h_segv, 0, 0}, {h_report, 0, 0}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Fatal simulator error detected\nCurrent  PC = 00000104\nPrevious PC = 00000100\n");
}

} // namespace
