// Target memory of the ARM simulator: segments, on-demand memory and the access routines.
// Target data lies in host memory in the target's byte order; only the width routines
// (halfword, word, two words) convert. Every handler reaches memory through the routine
// pointers below, chosen once by configure_mem.
#ifndef VQARMSIM_MEM_H
#define VQARMSIM_MEM_H

#include <cstdint>
#include <cstdio>
#include <cstring>

// One segment: inclusive target range [low, high] backed by a host block.
struct tlb_t {
    uint32_t high;
    uint32_t low;
    uintptr_t offset; // host address of the block minus low
    void *ptr;
    uint32_t *r_prof, *w_prof;
    uint32_t *r_miss, *w_miss;
    uint32_t inst;
    // Host bookkeeping: bytes of the block from ptr on, and a retired segment matches nothing.
    size_t blk_size;
    bool retired;
    // The allocation holding the block: it may start before ptr, so that a segment grown
    // by on-demand chunks at either end moves only now and then (never written outside
    // [low, high], so the spare bytes stay zero).
    void *alloc;
    size_t alloc_size;
};

extern tlb_t *iTLB, *dTLB;
extern uint32_t iSegNum, dSegNum, max_mem_segments;

// Settings.
extern int illegal_mem_read, illegal_mem_write;
extern uint32_t illegal_mem_alloc_size;
extern int mem_prof, time_prof, data_cache;
extern uint32_t time_prof_interval;
extern int little_endian_host;
extern int cross_endian;
extern uint32_t g_target_endian;
extern uint32_t dummy[256];

// Access routine pointers. dMap_read/dMap_write return null when the range cannot be held
// by one segment (the width routines then move the bytes one at a time) or by policy.
typedef uint8_t *(*dmap_func_t)(uint32_t addr, uint32_t size);
extern dmap_func_t dMap_read;
extern dmap_func_t dMap_write;
extern void (*mread_b)(uint8_t *buf, uint32_t addr);
extern void (*mread_4_b)(uint8_t *buf, uint32_t addr);
extern void (*mread_8_b)(uint8_t *buf, uint32_t addr);
extern void (*mread_h)(uint16_t *buf, uint32_t addr);
extern void (*mread_w)(uint32_t *buf, uint32_t addr);
extern void (*mread_2_w)(uint32_t *buf, uint32_t addr);
extern void (*mwrite_b)(const uint8_t *buf, uint32_t count, uint32_t addr);
extern void (*mwrite_h)(const uint16_t *buf, uint32_t addr);
extern void (*mwrite_w)(const uint32_t *buf, uint32_t addr);
extern void (*mwrite_2_w)(const uint32_t *buf, uint32_t addr);

// Fast path of the same-order width routines: the data segment that the plain lookup
// returned last, kept only while every address in it would be found there again (no other
// segment overlaps it) and, for writes, while writes into it need no decode-cache
// invalidation. An empty window has base null and span 0. The inline accessors below read
// or write through it and take the routine pointers otherwise.
struct mem_window {
    uint8_t *base; // host address of low
    uint32_t low;
    uint64_t span; // high - low + 1; 0 for an empty window
};
extern mem_window rd_window, wr_window;
// The windows that the probes below moved away from (or that the direct forms put back, where
// they kept finding ranges in the other: sim_fast.h), still valid (every change of the
// segments, or of a segment to one holding instructions, closes them with the others).
extern mem_window rd_window_prev, wr_window_prev;

// Host pointer of [a, a + n - 1] (n at least 1) when the window holds it, else null.
inline uint8_t *window_at(const mem_window &w, uint32_t a, uint32_t n) {
    const uint32_t off = a - w.low;
    if (uint64_t(off) + n <= w.span) {
        // A window with a span has a block: callers that test the pointer need not.
        uint8_t *p = w.base + off;
        if (p == nullptr) __builtin_unreachable();
        return p;
    }
    return nullptr;
}

// On a miss of the window: the window moved to the recently used segment that holds
// [a, a + size - 1], as the routines move it when they find the range there (finding it
// reports nothing and changes nothing else), and the host address; null when no such segment
// holds it or the windows are not in use.
uint8_t *window_probe_read(uint32_t a, uint32_t size);
uint8_t *window_probe_write(uint32_t a, uint32_t size);

// The instruction segment of the last fetch, under the same rule; a fetch may read into the
// spare bytes behind the segment's last address but never past its block.
struct fetch_window {
    uint8_t *base;
    uint32_t low, last;
    size_t blk_size;
};
extern fetch_window if_window;

void configure_mem();
uint8_t *add_iMap(uint32_t high, uint32_t low, uintptr_t offset, void *ptr, size_t blk_size);
uint8_t *add_dMap(uint32_t high, uint32_t low, uintptr_t offset, void *ptr, size_t blk_size);
// Host pointer to the instruction at addr; `bytes` readable bytes are guaranteed.
uint8_t *iMap(uint32_t addr, uint32_t bytes = 4);
uint8_t *inst_dMap_read(uint32_t addr, uint32_t size);
// iMap with the fetch window in front.
inline uint8_t *imap_fast(uint32_t a, uint32_t bytes) {
    const uint32_t off = a - if_window.low;
    if (if_window.base && off <= if_window.last && uint64_t(off) + bytes <= if_window.blk_size)
        return if_window.base + off;
    return iMap(a, bytes);
}
void set_dMap(uint32_t addr, const void *buf, uint32_t size);
void fill_dMap(uint32_t addr, const void *buf, uint32_t size);
void coalesce_tlb_maps();
// True when some segment holds a byte of [lo, hi].
bool mem_range_touched(uint32_t lo, uint32_t hi);
void illegal_mem_alloc(uint32_t addr);

uint8_t *plain_dMap_read(uint32_t addr, uint32_t size);
uint8_t *plain_dMap_write(uint32_t addr, uint32_t size);
uint8_t *prof_dMap_read(uint32_t addr, uint32_t size);
uint8_t *prof_dMap_write(uint32_t addr, uint32_t size);

inline uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// The width routines with the window in front (handlers call these).
inline void mem_read_w(uint32_t *buf, uint32_t a) {
    if (const uint8_t *p = window_at(rd_window, a, 4))
        std::memcpy(buf, p, 4);
    else
        mread_w(buf, a);
}
inline void mem_read_h(uint16_t *buf, uint32_t a) {
    if (const uint8_t *p = window_at(rd_window, a, 2))
        std::memcpy(buf, p, 2);
    else
        mread_h(buf, a);
}
inline void mem_read_b(uint8_t *buf, uint32_t a) {
    if (const uint8_t *p = window_at(rd_window, a, 1))
        *buf = *p;
    else
        mread_b(buf, a);
}
inline void mem_write_w(const uint32_t *buf, uint32_t a) {
    if (uint8_t *p = window_at(wr_window, a, 4))
        std::memcpy(p, buf, 4);
    else
        mwrite_w(buf, a);
}
inline void mem_write_h(const uint16_t *buf, uint32_t a) {
    if (uint8_t *p = window_at(wr_window, a, 2))
        std::memcpy(p, buf, 2);
    else
        mwrite_h(buf, a);
}
inline void mem_write_b(const uint8_t *buf, uint32_t a) {
    if (uint8_t *p = window_at(wr_window, a, 1))
        *p = *buf;
    else
        mwrite_b(buf, 1, a);
}

void mread_h_u(uint16_t *buf, uint32_t addr);
void mread_w_u(uint32_t *buf, uint32_t addr);
void mwrite_h_u(const uint16_t *buf, uint32_t addr);
void mwrite_w_u(const uint32_t *buf, uint32_t addr);
void mwrite(const void *buf, uint32_t size, uint32_t count, uint32_t addr);

// Block copies between target memory and a host buffer (any range, any alignment).
// Return false when part of the range could not be reached.
bool mem_block_read(uint32_t addr, uint8_t *buf, uint32_t n);
bool mem_block_write(uint32_t addr, const uint8_t *buf, uint32_t n);

void add_read_miss(uint32_t addr);
void add_write_miss(uint32_t addr);
void write_prof(FILE *f);
void write_r_prof(FILE *f);
void write_w_prof(FILE *f);
void write_miss(FILE *f);
void write_r_miss(FILE *f);
void write_w_miss(FILE *f);
void write_miss_rate(FILE *f);
void write_r_miss_rate(FILE *f);
void write_w_miss_rate(FILE *f);

// Host allocation that ends the process with a one-line message on failure.
void *sim_calloc(size_t n, size_t size);

#endif
