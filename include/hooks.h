// Address hooks, function site hooks and the PC trace.
#pragma once

#include "kestrel_global.h"

// Splices every hook record at the entry's address in front of its handler (the record
// spliced last runs first), then the first record of each site list.
void splice_hooks(action_t &a);

void exit_func();
void pc_trace_start_func();
void pc_trace_end_func();
void profile_start_func();
void profile_end_func();
void clear_stats_func();
void inv_l1p_func();
void inv_l1d_func();
void inv_l2_func();
void start_stats_func();
void stop_stats_func();
void print_stats_func();
void call_point_func();
void return_point_func();
void call_return_point_func();

// PC trace
void write_pc_trace(u32 from, u32 to); // one control transfer
void pc_trace_start();
void pc_trace_stop();
void pc_trace_reset();             // drops the pending transfer (start-up and tests)
void pc_trace_finish(u32 last_pc); // end of run: pending transfer, then one to ffffffff

// Statistics freezing
void stop_stats();
void start_stats();

// The statistics report and its parts
void print_stats();
void print_cache_stats(FILE *o);
void write_conflict_file(); // base.l1p, rewritten at every report under -conflict_graph
