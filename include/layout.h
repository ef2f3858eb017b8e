// Program-cache conflict graph: an ideal fully associative LRU list of program blocks fed by
// the program memory controller, counting which functions (or sections) evict each other,
// written at the end of the run as a weighted undirected graph.
#pragma once

#include "kestrel_global.h"

#include <cstdio>

struct conflict_vertex_t {
    u32 number;
    const char *name;
    const char *file;
    u32 size;
    u32 neighbours;
    u64 last_seq;
    u32 mark;
};

struct conflict_edge_t {
    u32 src, dst, weight;
};

// Makes the function (or section) of address the active one.
void set_active_function(u32 address);
// The graph, written at the end of the run.
void print_conflicts(FILE *stream);

void block_reference(u32 address);
void add_conflict(u32 i, u32 j);
void init_functions();
void init_sections();
u64 get_next_seq_no();
int cmp_edges(const void *a, const void *b);

// Observers and a reset of the whole model (a fresh run).
u32 conflict_count(u32 i, u32 j);
u32 conflict_resident_blocks();
u32 conflict_edge_count(); // also: num_conflict_edges
double conflict_total();   // also: total_conflicts
void reset_conflict_graph();
