// The instruction profile of the fixed-point loops on hand-made decode entries: each record's
// executions, cycles, bank and cross-path stalls. A run whose counting can never change keeps
// the record it charges in a local; a run with a start hook reads the globals at each count.
// Both must give the same records.
#include "loop_prof_util.h"
#include "loop_steps.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace lprof;

constexpr u32 START = 0x200;

struct word {
    sem_func_t handler;
    int rec; // index into recs, or -1 for an entry without a record
    u8 p_bit = 0;
    u8 side = 0;
    u32 xpath = 0, write = 0;
};

// The words from START, one packet unless p_bit chains them; `hooked` adds a start hook at an
// address that never runs, which keeps the loop on the globals.
ktest::child_result run_words(const config &c, const std::vector<word> &words, bool hooked) {
    return ktest::run_child([&] {
        start_run();
        u32 addr = START;
        for (const word &w : words) {
            place(addr, w.handler, w.rec, w.p_bit, w.side, w.xpath, w.write);
            addr += 4;
        }
        global.pc = START;
        global.isa_flags = c.isa;
        global.prof_counting = 1;
        if (hooked) {
            global.start_prof_hooks.count = 1;
            global.start_prof_hooks.rec[0].addr = 0xFFFFFF00;
        }
        c.init();
        c.loop(-1, 1);
    });
}

const config DZVA{"DZV-A", target_init_dzva, 0x01, target_loop_dzva};
const config DZVB{"DZV-B", target_init_dzvb, 0x11, target_loop_dzvb};
const config DZVF{"DZV-F", target_init_dzvf, 0x05, target_loop_dzvf};

// A packet of two, NOP cycles after it (run at once and one by one), a bank conflict, a word
// without a record followed by NOP cycles (charged to no record), the cross-path read of a
// register the other side writes, and the report.
const std::vector<word> program = {
    {h_none, 0, 1},          {h_nop4, 1},          {h_two_accesses, 2}, {h_nop2, -1},
    {h_none, 3, 0, 0, 0, 1}, {h_none, 4, 0, 1, 1}, {h_records, 5},
};

TEST(LoopProfile, RecordsOfEachLoop) {
    const struct {
        const config &c;
        const char *out;
    } cases[] = {
        // DZV-A takes the bank stall in the next cycle, which no record is charged.
        {DZVA, "1/0/0/0 1/5/0/0 1/1/1/0 1/1/0/0 1/1/0/0 0/0/0/0 0/0/0/0 0/0/0/0 cycles 12\n"},
        // DZV-B spends both stalls at once; the cross-path stall's cycle goes to the reader.
        {DZVB, "1/0/0/0 1/5/0/0 1/1/1/0 1/1/0/0 1/2/0/1 0/0/0/0 0/0/0/0 0/0/0/0 cycles 13\n"},
        {DZVF, "1/0/0/0 1/5/0/0 1/1/1/0 1/1/0/0 1/1/0/0 0/0/0/0 0/0/0/0 0/0/0/0 cycles 12\n"},
    };
    for (const auto &k : cases)
        for (bool runs : {true, false})
            for (bool hooked : {false, true}) {
                loopstep::nop_runs = runs;
                const auto r = run_words(k.c, program, hooked);
                EXPECT_EQ(r.out, k.out) << k.c.name << (runs ? " NOP runs" : " NOP cycles one by one")
                                        << (hooked ? ", hooked" : "") << r.err;
            }
    loopstep::nop_runs = true;
}

// Counting turned off by an instruction: nothing after it is counted, not even the cycles of
// its own packet; the loop that reads the globals sees it at once.
TEST(LoopProfile, CountingTurnedOffStopsEveryCount) {
    const std::vector<word> words = {{h_none, 0}, {h_stop_counting, 1}, {h_nop4, 2}, {h_records, 3}};
    for (const config *c : {&DZVA, &DZVB, &DZVF}) {
        const auto r = run_words(*c, words, true);
        EXPECT_EQ(r.out, "1/1/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 0/0/0/0 cycles 7\n")
            << c->name << r.err;
    }
}

} // namespace
