// A control-register request that lands through the write-back ring in the Varzo and Lumen
// loops (as the returns from interrupt bring theirs): the slot that lands it is marked, the
// cycles before it are quiet, and its side effect must be served in the write-back of the
// landing cycle, with the loops' shortcuts and without, counting or not. A request taken late
// or never leaves AMR's fields as they were when the next packet reads them.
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

void place(sem_func_t f, u32 addr) {
    action_t &a = global.decode_store[(addr >> global.decode_shift) & global.decode_mask];
    a = action_t{};
    a.addr = addr;
    a.sem_func = f;
    a.pred = uncond;
    a.size = 4;
    a.unit_bit = 1;
}

std::string run(void (*init)(), u32 isa, void (*loop)(int, int), bool shortcuts, bool profile) {
    const auto r = ktest::run_child([&] {
        ktest::reset_state();
        option_defaults();
        global.decode_request = 64;
        setup_inst_store();
        // Quiet cycles first, which find nothing staged and so stop reading the staging words.
        u32 at = BASE;
        for (int k = 0; k < 4; ++k, at += 4) place(h_idle, at);
        place(h_request, at);
        place(h_idle, at + 4); // the landing cycle
        place(h_check, at + 8);
        global.pc = BASE;
        global.isa_flags = isa;
        init();
        global.prof_enabled = profile;
        varzo_nop_runs = varzo_lazy_snapshots = shortcuts;
        loop(-1, 1);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(VarzoRingRequests, ServedInTheCycleTheyLand) {
    const struct {
        void (*init)();
        u32 isa;
        void (*loop)(int, int);
        const char *name;
    } configs[] = {{target_init_varzo, 0x31, target_loop_varzo, "Varzo"},
                   {target_init_lumen, 0x45, target_loop_lumen, "Lumen"}};
    for (const auto &k : configs)
        for (bool shortcuts : {false, true})
            for (bool profile : {false, true})
                EXPECT_EQ(run(k.init, k.isa, k.loop, shortcuts, profile), "A4 1 A5 1 BK0 7\n")
                    << k.name << " shortcuts " << shortcuts << " profile " << profile;
}

} // namespace
