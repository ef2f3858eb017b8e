// Host signals. SIGINT and SIGTERM only set a flag; the loops serve it between cycles. The
// report is built without stdio and written with write(2), so that a handler can write the
// same lines where the loop cannot come back; the fatal handler does the same and ends the
// process with _exit, both safe inside a handler.
#include "sim_run.h"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

volatile std::sig_atomic_t signal_pending = 0;

double monotonic_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double (*signal_clock)() = monotonic_seconds;

namespace {

constexpr std::sig_atomic_t PENDING_REPORT = 1; // SIGINT: report, the run goes on
constexpr std::sig_atomic_t PENDING_END = 2;    // SIGTERM: report, the run ends

// The loops' sign of a pending signal in boundary_devices (the handler runs on the thread it
// interrupts, so the word's other writer is never halfway through a read-modify-write).
void mark_pending() {
    volatile u32 &word = global.boundary_devices;
    word = word | BOUNDARY_SIGNAL;
}

// A second SIGINT ends the run when it comes within either bound of the first: the cycles
// alone pass in a fraction of a second of host time, too fast for a person.
constexpr double SECOND_SIGNAL_CYCLES = 3000000.0;
constexpr double SECOND_SIGNAL_SECONDS = 3.0;

double last_catch = 0.0;      // cycle of the last reported signal minus 1; 0 before the first
double last_catch_host = 0.0; // host seconds of the last report
bool caught = false;

char *put_text(char *p, const char *s) {
    while (*s) *p++ = *s++;
    return p;
}

char *put_hex(char *p, u32 v) {
    static const char digits[] = "0123456789abcdef";
    for (int s = 28; s >= 0; s -= 4) *p++ = digits[(v >> s) & 15];
    return p;
}

// "%10.0f" of a cycle count (a whole number).
char *put_count(char *p, double v) {
    u64 n = v > 0.0 ? (v < 1.8e19 ? static_cast<u64>(v + 0.5) : ~u64{0}) : 0;
    char digits[24];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    for (int pad = 10 - k; pad > 0; --pad) *p++ = ' ';
    while (k) *p++ = digits[--k];
    return p;
}

void write_all(const char *text, std::size_t n) {
    while (n) {
        const ssize_t w = write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

// The status report; the last line only when the run goes on.
void write_report(bool goes_on) {
    char text[400];
    char *p = put_text(text, "** Simulation currently at\n     Stall:      = ");
    p = put_hex(p, global.stall_flags);
    p = put_text(p, "\n     Core cycle: ");
    p = put_count(p, global.exec_cycles);
    p = put_text(p, "\n     Cycle:      ");
    p = put_count(p, global.cycle_count);
    p = put_text(p, "\n     Current  PC = ");
    p = put_hex(p, global.pc);
    p = put_text(p, "\n     Previous PC = ");
    p = put_hex(p, global.last_pc);
    p = put_text(p, "\n");
    if (goes_on) p = put_text(p, "** Press Control-C again within 3M cycles to terminate\n");
    write_all(text, static_cast<std::size_t>(p - text));
}

// SIGTERM while the loop does not come back (a C I/O read waiting on the host): the alarm
// armed by the handler ends the run from here.
void end_on_alarm(int) {
    write_report(false);
    _exit(1);
}

} // namespace

void catch_control_c(int sig) {
    if (sig == SIGTERM) {
        signal_pending = PENDING_END;
        mark_pending();
        alarm(1);
        return;
    }
    // A second signal before the loop served the first: the run waits outside the loop, or
    // the signals came at once. It ends here.
    if (signal_pending) _exit(1);
    signal_pending = PENDING_REPORT;
    mark_pending();
}

void report_signal() {
    const std::sig_atomic_t what = signal_pending;
    signal_pending = 0;
    note_boundary_devices();
    if (what == PENDING_END) {
        alarm(0);
        write_report(false);
        std::exit(1);
    }
    if (what != PENDING_REPORT) return;
    const double now = signal_clock();
    if (caught && (global.cycle_count - last_catch <= SECOND_SIGNAL_CYCLES ||
                   now - last_catch_host <= SECOND_SIGNAL_SECONDS))
        std::exit(1);
    caught = true;
    last_catch = global.cycle_count - 1;
    last_catch_host = now;
    write_report(true);
}

void fatal_error(int) {
    char text[96];
    char *p = put_text(text, "Fatal simulator error detected\nCurrent  PC = ");
    p = put_hex(p, global.pc);
    p = put_text(p, "\nPrevious PC = ");
    p = put_hex(p, global.last_pc);
    p = put_text(p, "\n");
    write_all(text, static_cast<std::size_t>(p - text));
    _exit(1);
}

void install_signal_handlers(bool fatal) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = catch_control_c;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = end_on_alarm;
    sigaction(SIGALRM, &sa, nullptr);
    if (!fatal) return;
    sa.sa_handler = fatal_error;
    sa.sa_flags = 0;
    for (int sig : {SIGSEGV, SIGFPE, SIGABRT, SIGILL}) sigaction(sig, &sa, nullptr);
}
