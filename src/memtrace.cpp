// Memory-trace entry points: offered with the other global functions, they record nothing.
#include "memtrace.h"

#include "kestrel_global.h"

#include <string>

static std::string output_base() {
    const char *base = global.out_prefix ? global.out_prefix : global.prog_base;
    return base ? base : "";
}

mem_trace_t *open_mem_trace() {
    auto *rec = new mem_trace_t{};
    rec->stream = std::fopen((output_base() + ".mem_trace").c_str(), "ab");
    return rec;
}

void close_mem_trace(mem_trace_t *) {}
void mem_trace(mem_trace_t *, void *, u32, mem_access_t) {}
void mem_trace_N(mem_trace_t *, void *, u32, na_mem_access_t, u32) {}
void mem_trace_cycle(mem_trace_t *) {}
