// No-operations, IDLE and the compact fetch-packet header.
#include "semantics.h"
#include "semantics_vocab.h"

// A multi-cycle NOP idles the fetch for its count, except while a loop runs from the buffer.
void sem_func_nop_n() {
    action_t *a = sem::act();
    global.stats.nop_count += 1;
    global.stats.nop_hist[a->nop_cycles & 15] += 1;
    if (a->nop_cycles && (global.spl_state & 1)) global.nop_left = a->nop_cycles;
}

void sem_func_nop_1_S() { global.stats.nop_count += 1; }
void sem_func_nop_1_P() { global.stats.nop_count += 1; }

// The decoder gives IDLE a count of 0, so it takes its one cycle whatever the warning says.
void sem_func_idle() {
    if (!global.quiet)
        std::fprintf(stderr, "Warning: IDLE (PC = %08x) treated as NOP 12\n", sem::act()->addr);
    sem_func_nop_n();
}

void sem_func_compact_hdr_32() { global.stats.hdr_count += 1; }
