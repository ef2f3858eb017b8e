// The instruction profile of the Varzo and Lumen loops on hand-made decode entries: each
// record's executions, cycles, bank and cross-path stalls. A run whose counting can never
// change keeps the record it charges in a local; a run with a start hook reads the globals at
// each count. Both must give the same records, NOP cycles taken at once or one by one.
#include "loop_prof_util.h"
#include "semantics.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace lprof;

constexpr u32 START = 0x200, VECTOR = 0x1000 | 4 << 5;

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

struct word {
    sem_func_t handler;
    int rec; // index into recs, or -1 for an entry without a record
    u8 p_bit = 0;
    u8 side = 0;
    u32 xpath = 0, write = 0;
    inst_type_t type = INST_NOP;
    u32 addr = 0; // 0: after the previous word
};

const config VARZO{"Varzo", target_init_varzo, 0x31, target_loop_varzo};
const config LUMEN{"Lumen", target_init_lumen, 0x45, target_loop_lumen};

// The words from START; `hooked` adds a start hook at an address that never runs, which keeps
// the loop on the globals; `restart` starts with the loop-restart packet due.
ktest::child_result run_words(const config &c, const std::vector<word> &words, bool hooked, bool runs,
                              bool restart = false) {
    return ktest::run_child([&] {
        start_run();
        u32 addr = START;
        for (const word &w : words) {
            if (w.addr) addr = w.addr;
            place(addr, w.handler, w.rec, w.p_bit, w.side, w.xpath, w.write).inst_type = w.type;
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
