// PC trace: each control transfer written once, with its consecutive repetitions and the
// cycles they took.
#include "cload.h"
#include "hooks.h"

namespace {

// Holds the one open record, a transfer not yet written. last_cycle is the stamp of the newest
// transfer or trace start, prev_cycle the stamp before it.
struct pc_trace_state_t {
    u32 from, to, count, pending;
    double start_cycle, last_cycle, prev_cycle;
};
pc_trace_state_t pct;

void function_of(u32 address, const char **name, const char **file) {
    char *f = nullptr;
    char *n = nullptr;
    u32 first = 0, last = 0, entry = 0;
    if (global.exec_file) n = function_lookup_address(global.exec_file, address, &first, &last, &entry, &f);
    *name = n ? n : "<unknown>";
    *file = n && f ? f : "<unknown>";
}

void write_full() {
    if (!global.pc_trace_file) return;
    const char *fn, *ff, *tn, *tf;
    function_of(pct.from, &fn, &ff);
    function_of(pct.to, &tn, &tf);
    std::fprintf(global.pc_trace_file, "%s(%s)\t%08x\t%s(%s)\t%08x\t%u\t%.0f\n", fn, ff, pct.from, tn, tf,
                 pct.to, pct.count, pct.prev_cycle - pct.start_cycle);
    std::fflush(global.pc_trace_file);
}

} // namespace

void write_pc_trace(u32 from, u32 to) {
    if (pct.pending && from == pct.from && to == pct.to) {
        pct.count += 1;
        pct.prev_cycle = pct.last_cycle;
        pct.last_cycle = global.cycle_count;
        return;
    }
    // Both stamps move before the old record is written, so its span ends at its own last
    // repetition. With A at cycle 10, B at 20 and 30, and C at 45, the arrival of C writes B with
    // count 2 and 30 - 10 = 20 cycles.
    pct.prev_cycle = pct.last_cycle;
    pct.last_cycle = global.cycle_count;
    if (pct.pending) write_full();
    pct.from = from;
    pct.to = to;
    pct.count = 1;
    pct.pending = 1;
    pct.start_cycle = pct.prev_cycle;
}

// Stamps the current cycle, so the first new record is timed from here and leaves out the untraced
// stretch before.
void pc_trace_start() {
    global.pc_trace_on = 1;
    pct.prev_cycle = pct.last_cycle;
    pct.last_cycle = global.cycle_count;
}

void pc_trace_stop() {
    if (pct.pending) {
        if (global.pc_trace_file)
            std::fprintf(global.pc_trace_file, "%08x\t%08x\t%u\t%.0f\n", pct.from, pct.to, pct.count,
                         pct.prev_cycle - pct.start_cycle);
        pct.pending = 0;
    }
    global.pc_trace_on = 0;
}

void pc_trace_reset() { pct = pc_trace_state_t{}; }

void pc_trace_finish(u32 last_pc) {
    write_pc_trace(last_pc, 0xFFFFFFFF);
    write_pc_trace(0xFFFFFFFF, 0xFFFFFFFF); // a different transfer writes the final one
    // Drops the marker record opened by the second call, which is never printed.
    pct.pending = 0;
}
