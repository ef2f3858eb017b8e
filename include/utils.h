// Run-time diagnostics that end the run, the statistics reset, the time stamps and the one
// reader of the host clock. The diagnostics a plug-in may call are in kestrel_callbacks.h.
#pragma once

#include "kestrel_global.h"

#include <cstdint>

// The options text; exits 1.
[[noreturn]] void usage();
// The error routines print the caller's text (or format) and exit 1.
[[noreturn]] void other_error(const char *text);
[[noreturn]] void kdma_error(const char *text);
[[noreturn]] void wdma_error(const char *text);
[[noreturn]] void tc_error(const char *text);
[[noreturn]] void decode_error(const char *format, u32 a, u32 b);
[[noreturn]] void not_implemented(const char *format, const char *text);
[[noreturn]] void illegal_instruction(const char *format, u32 value);

// Zeroes the statistics record and the statistics of the three caches.
void clear_stats();
void print_timestamp();
void print_time();

// Wall clock: the one reader of the host time (echo line, time stamps, profile headers and
// the C I/O time request); tests may set it.
std::int64_t host_time();
void set_host_time(std::int64_t t); // t < 0 returns to the real clock
