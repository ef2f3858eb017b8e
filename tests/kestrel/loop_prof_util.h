// Hand-made decode entries with profile records, for the loops' profile tests: the records,
// the handlers the programs are made of and the entries' placing.
#pragma once

#include "kestrel_test_util.h"
#include "options.h"
#include "sim_decode_store.h"
#include "sim_pred.h"

#include <cstdio>
#include <cstdlib>

namespace lprof {

constexpr int RECORDS = 8;
inline profile_rec_t recs[RECORDS];

// Prints every record as executions/cycles/bank stalls/cross-path stalls and ends the run.
inline void h_records() {
    for (const profile_rec_t &r : recs)
        std::printf("%u/%u/%u/%u ", r.executions, r.cycles, r.bank_stalls, r.cross_path_stalls);
    std::printf("cycles %.0f\n", global.cycle_count);
    std::fflush(stdout);
    std::exit(0);
}
inline void h_none() {}
inline void h_nop4() { global.nop_left = 4; }
inline void h_nop2() { global.nop_left = 2; }
inline void h_stop_counting() { global.prof_counting = 0; }
// Two accesses in one bank under every rule: half-word banks, word banks and the DZV-F
// geometry (a load and a store, words apart: never one word).
inline void h_two_accesses() {
    const u32 addr[2] = {0x1000, 0x2000};
    global.bank_count = 2;
    global.bank_reads = 1;
    for (u32 k : {0u, 1u}) {
        global.bank_addr[k] = addr[k];
        global.bank_mask[k] = 1;
        global.bank_bytes[k] = 15;
    }
}

struct config {
    const char *name;
    void (*init)();
    u32 isa;
    void (*loop)(int, int);
};

// A run's start: fresh state with the defaults, bank checks on, the decode store made and the
// records cleared.
inline void start_run() {
    ktest::reset_state();
    option_defaults();
    opts.bank_check = 1;
    global.decode_request = 64;
    setup_inst_store();
    for (profile_rec_t &r : recs) r = profile_rec_t{};
}

// The entry of a one-word instruction at addr, charged to recs[rec] (no record for -1).
inline action_t &place(u32 addr, sem_func_t handler, int rec, u8 p_bit, u8 side, u32 xpath, u32 write) {
    action_t &a = global.decode_store[(addr >> global.decode_shift) & global.decode_mask];
    a = action_t{};
    a.addr = addr;
    a.sem_func = handler;
    a.pred = uncond;
    a.size = 4;
    a.write_latency = 1;
    a.p_bit = p_bit;
    a.side = side;
    a.xpath_mask = xpath;
    a.write_mask = write;
    a.prof = rec < 0 ? nullptr : &recs[rec];
    return a;
}

} // namespace lprof
