// A control-register request that lands through the write-back ring in the Varzo and Lumen
// loops (as the returns from interrupt bring theirs): the slot that lands it is marked, the
// cycles before it are quiet, and its side effect must be served in the write-back of the
// landing cycle, with the loops' shortcuts and without, counting or not. A request taken late
// or never leaves AMR's fields as they were when the next packet reads them.
#include "kestrel_test_util.h"
#include "options.h"
#include "semantics.h"
#include "sim_decode_store.h"
#include "sim_run.h"
#include "store_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {

constexpr u32 BASE = 0x100;
constexpr u32 AMR = 0x5 | 0x7u << 16; // A4 and A5 circular by BK0, BK0 of 7

void h_idle() {}
// AMR and the request for its side effect land together, two cycles on.
void h_request() {
    enter_word(&global.amr, AMR, 2);
    enter_staging_word(&global.ctl_req, 2, 2);
}
// The first packet after the landing cycle.
void h_check() {
    std::printf("A4 %u A5 %u BK0 %u\n", global.amr_mode[4], global.amr_mode[5], global.blk_size[1]);
    std::fflush(stdout);
    std::exit(0);
}

// The program: quiet cycles first, which find nothing staged and so stop reading the staging
// words, then the request, the landing cycle and the check. Lumen or Varzo, with the loops'
// shortcuts or without, counting or not.
std::string run(bool lumen, bool shortcuts, bool profile) {
    const auto r = ktest::run_child([&] {
        ktest::reset_state();
        option_defaults();
        global.decode_request = 64;
        setup_inst_store();
        const sem_func_t program[] = {h_idle, h_idle, h_idle, h_idle, h_request, h_idle, h_check};
        for (u32 k = 0; k < std::size(program); ++k) store::install(BASE + 4 * k, program[k]);
        global.pc = BASE;
        global.isa_flags = lumen ? 0x45 : 0x31;
        (lumen ? target_init_lumen : target_init_varzo)();
        global.prof_enabled = profile;
        varzo_nop_runs = varzo_lazy_snapshots = shortcuts;
        (lumen ? target_loop_lumen : target_loop_varzo)(-1, 1);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(VarzoRingRequests, ServedInTheCycleTheyLand) {
    for (bool lumen : {false, true})
        for (bool shortcuts : {false, true})
            for (bool profile : {false, true})
                EXPECT_EQ(run(lumen, shortcuts, profile), "A4 1 A5 1 BK0 7\n")
                    << (lumen ? "Lumen" : "Varzo") << " shortcuts " << shortcuts << " profile " << profile;
}

} // namespace
