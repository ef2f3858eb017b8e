// The instruction profile of the Varzo and Lumen loops on hand-made decode entries: each
// record's executions, cycles, bank and cross-path stalls. A run whose counting can never
// change keeps the record it charges in a local; a run with a start hook reads the globals at
// each count. Both must give the same records, NOP cycles taken at once or one by one.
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
#include <vector>

namespace {

constexpr u32 START = 0x200, VECTOR = 0x1000 | 4 << 5;
constexpr int RECORDS = 8;
profile_rec_t recs[RECORDS];

// Prints every record as executions/cycles/bank stalls/cross-path stalls and ends the run.
void h_records() {
    for (const profile_rec_t &r : recs)
        std::printf("%u/%u/%u/%u ", r.executions, r.cycles, r.bank_stalls, r.cross_path_stalls);
    std::printf("cycles %.0f\n", global.cycle_count);
    std::fflush(stdout);
    std::exit(0);
}
void h_none() {}
void h_nop4() { global.nop_left = 4; }
void h_nop2() { global.nop_left = 2; }
void h_stop_counting() { global.prof_counting = 0; }
void h_interrupt() { interrupt_by_level(4); }
// The loop buffer's cycles from the next one on, as a loop's last cycles leave it: fetching
// again after its epilog, back to the plain cycles after one. The hold-off keeps the cycle's
// end from being a quiet one (as a loop start's does).
void h_buffer_tail() {
    global.spl_next_state = 0;
    global.spl_post_fetch = 1;
    global.spl_phase = 2;
    global.spl_fetch_due = 65535; // no fetch point armed
    global.intr_holdoff = 1;
    note_staging();
}
// Two accesses in one bank under the word-bank rule and the geometry: a load and a store,
// words apart.
void h_two_accesses() {
    const u32 addr[2] = {0x1000, 0x2000};
    global.bank_count = 2;
    global.bank_reads = 1;
    for (u32 k : {0u, 1u}) {
        global.bank_addr[k] = addr[k];
        global.bank_mask[k] = 1;
        global.bank_bytes[k] = 15;
    }
}

struct word {
    sem_func_t handler;
    int rec; // index into recs, or -1 for an entry without a record
    u8 p_bit = 0;
    u8 side = 0;
    u32 xpath = 0, write = 0;
    inst_type_t type = INST_NOP;
    u32 addr = 0; // 0: after the previous word
};

struct config {
    const char *name;
    void (*init)();
    u32 isa;
    void (*loop)(int, int);
};
const config VARZO{"Varzo", target_init_varzo, 0x31, target_loop_varzo};
const config LUMEN{"Lumen", target_init_lumen, 0x45, target_loop_lumen};

// The words from START; `hooked` adds a start hook at an address that never runs, which keeps
// the loop on the globals; `restart` starts with the loop-restart packet due.
ktest::child_result run_words(const config &c, const std::vector<word> &words, bool hooked, bool runs,
                              bool restart = false) {
    return ktest::run_child([&] {
        ktest::reset_state();
        option_defaults();
        opts.bank_check = 1;
        global.decode_request = 64;
        setup_inst_store();
        for (profile_rec_t &r : recs) r = profile_rec_t{};
        u32 addr = START;
        for (const word &w : words) {
            if (w.addr) addr = w.addr;
            action_t &a = global.decode_store[(addr >> global.decode_shift) & global.decode_mask];
            a = action_t{};
            a.addr = addr;
            a.sem_func = w.handler;
            a.pred = uncond;
            a.size = 4;
            a.write_latency = 1;
            a.p_bit = w.p_bit;
            a.side = w.side;
            a.xpath_mask = w.xpath;
            a.write_mask = w.write;
            a.inst_type = w.type;
            a.prof = w.rec < 0 ? nullptr : &recs[w.rec];
            addr += 4;
        }
        global.pc = START;
        global.isa_flags = c.isa;
        c.init();
        global.istp = 0x1000;
        global.ier_eff = 0x13;
        global.int_enable_eff = 1;
        global.prof_counting = 1;
        if (hooked) {
            global.start_prof_hooks.count = 1;
            global.start_prof_hooks.rec[0].addr = 0xFFFFFF00;
        }
        if (restart) global.tsr_sploop = global.int_return = 1;
        varzo_nop_runs = runs;
        c.loop(-1, 1);
    });
}

// A packet of two, NOP cycles after it, a bank conflict, a word without a record followed by
// NOP cycles (charged to no record), the cross-path read of a register the other side writes,
// and an interrupt raised, taken after the next packet, whose NOP cycles go to that packet's
// record; the report at the interrupt's vector.
const std::vector<word> program = {
    {h_none, 0, 1},
    {h_nop4, 1},
    {h_two_accesses, 2},
    {h_nop2, -1},
    {h_none, 3, 0, 0, 0, 1},
    {h_none, 4, 0, 1, 1},
    {h_interrupt, 5},
    {h_none, 6},
    {h_none, 6},
    {h_none, 6},
    {h_none, 6},
    {h_records, 7, 0, 0, 0, 0, INST_NOP, VECTOR},
};

TEST(VarzoLoopProfile, RecordsOfEachLoop) {
    const struct {
        const config &c;
        const char *out;
    } cases[] = {
        // Varzo takes the bank and cross-path stalls in the next cycle, charged to the packet
        // that caused them.
        {VARZO, "1/0/0/0 1/5/0/0 1/2/1/0 1/1/0/0 1/2/0/1 1/1/0/0 1/7/0/0 0/0/0/0 cycles 21\n"},
        // Lumen spends the bank stall at once and makes no cross-path test.
        {LUMEN, "1/0/0/0 1/5/0/0 1/1/1/0 1/1/0/0 1/1/0/0 1/1/0/0 1/7/0/0 0/0/0/0 cycles 20\n"},
    };
    for (const auto &k : cases)
        for (bool runs : {true, false})
            for (bool hooked : {false, true}) {
                const auto r = run_words(k.c, program, hooked, runs);
                EXPECT_EQ(r.out, k.out) << k.c.name << (runs ? " NOP runs" : " NOP cycles one by one")
                                        << (hooked ? ", hooked" : "") << r.err;
            }
}

// The loop-restart packet runs only its SPLOOP-type instruction; those up to it count as
// executed, and the cycle goes to the packet's last entry, which did not run.
TEST(VarzoLoopProfile, RestartPacketChargesItsLastEntry) {
    const std::vector<word> words = {
        {h_none, 0, 1}, {h_none, 1, 1, 0, 0, 0, INST_SPLOOPD}, {h_none, 2}, {h_nop2, 3}, {h_records, 4}};
    for (bool hooked : {false, true}) {
        const auto r = run_words(VARZO, words, hooked, true, true);
        EXPECT_EQ(r.out, "1/0/0/0 1/0/0/0 0/1/0/0 1/3/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 cycles 4\n")
            << (hooked ? "hooked" : "lean") << r.err;
    }
}

// A packet fetched in the loop buffer's last cycle, whose NOP cycles the plain cycles spend
// after it: the buffer's cycle and the NOP cycles go to its record.
TEST(VarzoLoopProfile, NopCyclesAfterTheLoopBuffer) {
    const std::vector<word> words = {{h_none, 0}, {h_buffer_tail, 1}, {h_nop4, 2}, {h_records, 3}};
    for (bool runs : {true, false})
        for (bool hooked : {false, true}) {
            const auto r = run_words(VARZO, words, hooked, runs);
            EXPECT_EQ(r.out, "1/1/0/0 1/1/0/0 1/5/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 cycles 7\n")
                << (runs ? "NOP runs" : "NOP cycles one by one") << (hooked ? ", hooked" : "") << r.err;
        }
}

// Counting turned off by an instruction: nothing after it is counted, not even the cycles of
// its own packet; the loop that reads the globals sees it at once.
TEST(VarzoLoopProfile, CountingTurnedOffStopsEveryCount) {
    const std::vector<word> words = {{h_none, 0}, {h_stop_counting, 1}, {h_nop4, 2}, {h_records, 3}};
    for (const config *c : {&VARZO, &LUMEN}) {
        const auto r = run_words(*c, words, true, true);
        EXPECT_EQ(r.out, "1/1/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 cycles 7\n")
            << c->name << r.err;
    }
}

} // namespace
