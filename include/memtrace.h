// Memory-trace entry points: offered with the other global functions, they record nothing.
#pragma once

#include "kestrel_global.h"

#include <cstdio>

struct mem_trace_t {
    FILE *stream;
};
mem_trace_t *open_mem_trace();
void close_mem_trace(mem_trace_t *rec);
void mem_trace(mem_trace_t *rec, void *data, u32 addr, mem_access_t kind);
void mem_trace_N(mem_trace_t *rec, void *data, u32 addr, na_mem_access_t kind, u32 count);
void mem_trace_cycle(mem_trace_t *rec);
