// kestrel's command line: the option reader, its command files and the settings that only
// the start-up sequence reads.
#pragma once

#include "kestrel_global.h"

#include <string>
#include <vector>

// Settings written by the options and read by the start-up sequence only.
struct options_t {
    std::string prog_name;     // argv[0]
    u32 new_encoding_only = 0; // -new_encoding
    u32 isa_test = 0;          // -mvtest
    u32 bank_check = 0;        // -mem and its geometry forms
    u32 icache_state = 0;      // bit 1: a c/nc word was given; bit 0: enabled
    u32 dcache_state = 0;
    u32 call_size_given = 0;
    u32 path_mask = 0;
    std::vector<u32> path_history;
    u32 calls = 0; // -calls (and the conflict-graph options)
    u32 discover_calls = 0;
    u32 l2_bank_given = 0; // any -l2cacheK
    u32 pcache_chosen = 0; // the program-cache routines were chosen by an option
    u32 umc_mode_given = 0;
    u32 kdma = 0;
    u32 pc_trace_file = 0; // -pc_trace, -start_pc_trace, -stop_pc_trace
    u32 mem_prof = 0;
};
extern options_t opts;

// No cache of the family is larger: a cache size above it is refused.
constexpr u32 CACHE_SIZE_MAX = 64u << 20;

// The value of a numeric option word: a whole number in C notation (with size, a K/k or M/m
// after it multiplies by 1,024 or 1,048,576) within [lo, hi]. Anything else, a negative
// number included, ends the run with "invalid value WORD for OPTION", status 1.
u32 option_value(const char *option, const char *word, u32 lo = 0, u32 hi = 0xFFFFFFFF, bool size = false);
[[noreturn]] void refuse_value(const char *option, const char *word);

// Sets every default the options may change (also those in `global`).
void option_defaults();
// Reads argv[start] .. argv[argc - 1]; returns the section count reached.
u32 parse_args(int argc, char **argv, u32 start, u32 section);
// Checks of option combinations that only make sense once every option was read.
void check_options();
