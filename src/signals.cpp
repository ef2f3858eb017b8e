// Host signals. An interrupt signal only sets a flag; the loops report it between
// cycles, where stdio is safe. The fatal handler writes a fixed text with write(2) and ends
// the process with _exit, both safe inside a handler.
#include "sim_run.h"

#include <cstdlib>
#include <unistd.h>

volatile std::sig_atomic_t signal_pending = 0;

namespace {

double last_catch = 0.0; // cycle of the last reported signal minus 1; 0 before the first

char *put_text(char *p, const char *s) {
    while (*s) *p++ = *s++;
    return p;
}

char *put_hex(char *p, u32 v) {
    static const char digits[] = "0123456789abcdef";
    for (int s = 28; s >= 0; s -= 4) *p++ = digits[(v >> s) & 15];
    return p;
}

} // namespace

// A second signal before the loop reported the first is within 3,000,000 cycles of it: the
// run ends here, which also ends a run that waits outside the loop (a C I/O read).
void catch_control_c(int) {
    if (signal_pending) _exit(1);
    signal_pending = 1;
}

void report_signal() {
    if (signal_pending) {
        signal_pending = 0;
        if (last_catch != 0.0 && global.cycle_count - last_catch <= 3000000.0) std::exit(1);
        last_catch = global.cycle_count - 1;
        std::fprintf(stderr,
                     "** Simulation currently at\n     Stall:      = %08x\n     Core cycle: %10.0f\n"
                     "     Cycle:      %10.0f\n     Current  PC = %08x\n     Previous PC = %08x\n"
                     "** Press Control-C again within 3M cycles to terminate\n",
                     global.stall_flags, global.exec_cycles, global.cycle_count, global.pc, global.last_pc);
        std::fflush(stderr);
    }
}

void fatal_error(int) {
    char text[96];
    char *p = put_text(text, "Fatal simulator error detected\nCurrent  PC = ");
    p = put_hex(p, global.pc);
    p = put_text(p, "\nPrevious PC = ");
    p = put_hex(p, global.last_pc);
    p = put_text(p, "\n");
    for (const char *q = text; q < p;) {
        const ssize_t n = write(2, q, static_cast<std::size_t>(p - q));
        if (n <= 0) break;
        q += n;
    }
    _exit(1);
}

void install_signal_handlers(bool fatal) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = catch_control_c;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (!fatal) return;
    sa.sa_handler = fatal_error;
    sa.sa_flags = 0;
    for (int sig : {SIGSEGV, SIGFPE, SIGABRT, SIGILL}) sigaction(sig, &sa, nullptr);
}
