// Linked into armofload_count only: armofload with a report, at process exit, of the
// instructions the simulator executed, so the benchmark can divide a real instruction count
// by the time of a plain armofload run of the same program.
#include <cstdio>
#include <cstdlib>

#include "sim_lib.h"

namespace {

void report() { std::fprintf(stderr, "armofload_count: %u instructions\n", global.insts); }

const bool registered = [] { return std::atexit(report) == 0; }();

} // namespace
