// Run-time diagnostics, statistics reset, the cycle-count query and the time stamps.
#include "utils.h"

#include "kestrel_callbacks.h"
#include "kestrel_global.h"
#include "varzo_pmc_memo.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

// Reports and returns, so the simulation goes on; sim_runtime_error prints the same way but ends
// the process.
extern "C" void runtime_warning(const char *text, unsigned pc) {
    std::fprintf(stderr, "Warning [PC = %08x]: %s\n", pc, text);
}

// Does not return: exit(1) ends the process, so statements a caller places after it are not
// reached.
extern "C" void sim_runtime_error(const char *text, unsigned pc) {
    std::fprintf(stderr, "Error [PC = %08x]: %s\n", pc, text);
    std::exit(1);
}

// The error routines print the caller's own format; the texts belong to the callers.
void decode_error(const char *format, u32 a, u32 b) {
    // The format must consume two u32 values in this order; the compiler cannot check a format
    // that arrives at run time.
    std::fprintf(stderr, format, a, b);
    std::exit(1);
}

void not_implemented(const char *format, const char *text) {
    std::fprintf(stderr, format, text);
    std::exit(1);
}

void illegal_instruction(const char *format, u32 value) {
    std::fprintf(stderr, format, value);
    std::exit(1);
}

// The text is written as it stands: a percent sign is not interpreted and no newline is added, so
// the caller supplies its own.
void other_error(const char *text) {
    std::fputs(text, stderr);
    std::exit(1);
}
void kdma_error(const char *text) { other_error(text); }
void wdma_error(const char *text) { other_error(text); }
void tc_error(const char *text) { other_error(text); }

void usage() {
    std::fputs("options:  * = default\n"
               "  -alloc <addr> N\n"
               "  -clear_stats <addr> N\n"
               "  -dcache S B A W\n"
               "  -exit_sim <addr> [N]\n"
               "  -fast\n"
               "  -icache S B A\n"
               "  -interactive\n"
               "  -varzo\n"
               "  -load_alloc N\n"
               "  -load_ignor\n"
               "  -load_trap\n"
               "  -load_warn\n"
               "  -mem\n"
               "  -mem_alloc N\n"
               "  -mem_ignore\n"
               "  -mem_limit N\n"
               "  -mem_trap\n"
               "  -mem_prof [ref],[read],[write],[miss],[wmiss],\n"
               "            [missrate],[rmissrate],[wmissrate]\n"
               "* -mem_warn\n"
               "  -mvdzva\n"
               "  -mvdzvb\n"
               "  -mvdzvf\n"
               "  -mvvarzo\n"
               "  -new_encoding\n"
               "  -path_limit N\n"
               "  -path_prof N\n"
               "  -pc_trace\n"
               "  -print_stats <addr> [N]\n"
               "  -prof\n"
               "  -start_prof <addr> [N]\n"
               "  -stop_prof <addr> [N]\n"
               "  -quiet\n"
               "  -sim_cache_size N\n"
               "  -start_stats <addr> [N]\n"
               "  -stop_stats <addr> [N]\n"
               "  -store_alloc N\n"
               "  -store_ignore\n"
               "  -store_trap\n"
               "  -store_warn\n"
               "  -timestamp\n"
               "  -time_prof N\n",
               stderr);
    std::exit(1); // only an unknown option shows it: the run did not happen
}

// Zeroes the statistics block of a cache model (refs .. uses_sum).
static void clear_cache_stats(cache_st *c) {
    // A cache level that is not configured has a null pointer, which lets clear_stats pass all
    // three without testing.
    if (!c) return;
    constexpr std::size_t first = offsetof(cache_st, refs);
    // The range includes uses_sum itself. It depends on member order in cache_st: a counter
    // declared outside refs to uses_sum keeps its value, and any other field placed between them
    // is zeroed.
    constexpr std::size_t end = offsetof(cache_st, uses_sum) + sizeof(u32);
    std::memset(reinterpret_cast<char *>(c) + first, 0, end - first);
}

// The fetch memo's pending counts are of the cycles before the clear: settled, then cleared.
void clear_stats() {
    pmcmemo::settle();
    global.stats = stats_t{};
    clear_cache_stats(global.l1p_cache);
    clear_cache_stats(global.l1d_cache);
    clear_cache_stats(global.l2_cache);
}

// The result goes out through the pointer as a double. The count is not part of global.stats, so
// the assignment in clear_stats does not reset it.
extern "C" void master_clock(double *out) { *out = global.cycle_count; }

// Seconds since the epoch to report in place of the real clock; -1 means no override, while 0 is a
// valid fixed time.
static std::int64_t clock_override = -1;

// Source of the time for the stamps below and the profile headers, so one override fixes both.
std::int64_t host_time() {
    if (clock_override >= 0) return clock_override;
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Any negative value returns to the real clock.
void set_host_time(std::int64_t t) { clock_override = t < 0 ? -1 : t; }

static void print_stamp(const char *format) {
    std::time_t now = static_cast<std::time_t>(host_time());
    std::tm local{};
    localtime_r(&now, &local);
    // Ample for both formats: with a four-digit year they give 10 and 19 characters.
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    // Stamps follow the simulated program's output if it has its own stream.
    FILE *out = global.sim_stdout ? global.sim_stdout : stdout;
    std::fprintf(out, "%s", text);
    // Flushed at once so that the stamp is not left in the buffer while other output appears.
    std::fflush(out);
}

void print_timestamp() { print_stamp("%Y%m%d: "); }
void print_time() { print_stamp("%Y%m%d-%H:%M:%S: "); }
