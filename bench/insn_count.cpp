// Linked into armofload_count only: armofload with a report, at process exit, of the
// instructions the simulator executed, so the benchmark can divide a real instruction count
// by the time of a plain armofload run of the same program.
//
// The simulator's own count is 32 bits and wraps on long runs. Every call of the driver
// interface passes through here (the link wraps TRG_call), and no single call runs 2^32
// instructions, so the 32-bit differences add up to the exact 64-bit count.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "mxi.h"
#include "sim_lib.h"

namespace {

uint64_t total;
uint32_t last;

void add_new() {
    total += static_cast<uint32_t>(global.insts - last);
    last = global.insts;
}

void report() {
    add_new();
    std::fprintf(stderr, "armofload_count: %llu instructions\n", static_cast<unsigned long long>(total));
}

const bool registered = [] { return std::atexit(report) == 0; }();

} // namespace

extern "C" int __real_TRG_call(TRG_CMD cmd, TRG_ARGS *args);

extern "C" int __wrap_TRG_call(TRG_CMD cmd, TRG_ARGS *args) {
    const int r = __real_TRG_call(cmd, args);
    add_new();
    return r;
}
