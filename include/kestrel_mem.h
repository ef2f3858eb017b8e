// The simulated address space: segment tables, the access functions every load, store and
// loader write goes through, the stray-access policy and the per-address memory profiles.
#pragma once

#include "kestrel_global.h"

#include <cstdio>
#include <vector>

struct mem_attr {
    u32 first;
    u32 last;
    u32 attribute; // stored, not read
    u32 mergeable;
};

struct mem_t {
    tlb_entry_t *isegs;
    tlb_entry_t *dsegs;
    tlb_entry_t templ; // same_dTLB or cross_dTLB
    u32 warnings;
    u32 num_dsegs;
    u32 num_isegs;
    u32 capacity;
    std::vector<mem_attr> attributes; // ascending, never overlapping
    void *trace_handle;
    u32 trace_on;
    u32 profile_on;
    u32 tip_on;
    u32 watch_on;
    u32 dcache_on;
    u32 alloc_size;
    u32 read_mode;
    u32 write_mode;
    u32 fault_address;
    time_prof_t *data_tip;
    const tlb_entry_t *last_hit; // segment of the last whole access (segments never overlap)
};

extern mem_t mem;
extern const tlb_entry_t same_dTLB;
extern const tlb_entry_t cross_dTLB;

// Every access of the program and of the models: the family in force (plain, watched or
// profiled).
extern maccess_t maccess;
extern maccess_N_t maccess_N;

// Configuration: the access family, the segment template, the stray-access policy.
void configure_mem_profile(u32 profile_on, u32 tip_on, u32 watch_on, time_prof_t *data_tip, u32 dcache_on);
void configure_mem(u32 cross);
void configure_mem_illegal(u32 alloc_size, u32 read_mode, u32 write_mode);
void enable_mem_trace(void *handle);
void disable_mem_trace();

// Segments
void setMemAttribute(u32 first, u32 last, u32 attribute, u32 mergeable);
u32 canMerge(u32 next_low, u32 next_high, u32 cur_low, u32 cur_high);
u32 add_iMap(u32 low, u32 high, std::ptrdiff_t offset, const mem_handler_t *handlers,
             const mem_handler_N_t *block_handlers);
u32 add_dMap(u32 low, u32 high, std::ptrdiff_t offset, u8 *store, const mem_handler_t *handlers,
             const mem_handler_N_t *block_handlers, u32 profiled);
u8 *iMap(u32 address);
u8 *illegal_mem_alloc(u32 address);
void memdump(FILE *stream);

// Per-address memory profiles: the counters and the files written from them.
void write_prof(FILE *f);
void write_r_prof(FILE *f);
void write_w_prof(FILE *f);
void write_miss(FILE *f);
void write_r_miss(FILE *f);
void write_w_miss(FILE *f);
void write_l2_miss(FILE *f);
void write_miss_rate(FILE *f);
void write_r_miss_rate(FILE *f);
void write_w_miss_rate(FILE *f);
void add_read_miss(u32 address);
void add_write_miss(u32 address);
void add_l2_miss(u32 address);

// The loader's writes, through maccess.
void mwrite(void *buf, u32 size, u32 count, u32 address);
u32 swap32(u32 v);
u16 swap16(u16 v);

// The three access families.
void nprof_maccess(void *buf, mem_access_t kind, u32 addr);
void nprof_maccess_N(void *buf, na_mem_access_t dir, u32 count, u32 addr);
void watch_maccess(void *buf, mem_access_t kind, u32 addr);
void watch_maccess_N(void *buf, na_mem_access_t dir, u32 count, u32 addr);
void prof_maccess(void *buf, mem_access_t kind, u32 addr);
void prof_maccess_N(void *buf, na_mem_access_t dir, u32 count, u32 addr);

// Accesses that hit no segment (fault_address set by the caller).
void dummy_access(void *buf, mem_access_t kind);
void dummy_access_N(void *buf, na_mem_access_t dir, u32 count);

constexpr u32 data_size[8] = {1, 2, 4, 8, 1, 2, 4, 8};

inline u8 *host_of(const tlb_entry_t &s, u32 addr) {
    return reinterpret_cast<u8 *>(static_cast<std::uintptr_t>(addr) + static_cast<std::uintptr_t>(s.offset));
}

// The segment of the last whole access when the plain family is installed, the access lies
// wholly inside it and it holds no code: the case the plain family serves with the segment's
// handler and nothing else. Null when the access needs the installed family's full path.
[[gnu::always_inline]] inline const tlb_entry_t *plain_segment(mem_access_t kind, u32 addr) {
    const tlb_entry_t *s = mem.last_hit;
    if (maccess != nprof_maccess || !s || s->holds_code || addr < s->low ||
        static_cast<u64>(addr) + data_size[kind] - 1 > s->high)
        return nullptr;
    return s;
}

// What the plain family does with such an access, in line for the loads and the store queue;
// false when the access needs the full path.
[[gnu::always_inline]] inline bool plain_access(void *buf, mem_access_t kind, u32 addr) {
    const tlb_entry_t *s = plain_segment(kind, addr);
    if (!s) return false;
    s->handler[kind](buf, host_of(*s, addr));
    return true;
}

// The host bytes of such a read, when the segment's handler is the plain copy of the target's
// own byte order (so the bytes can be read in place); null when the access needs a handler or
// the full path.
[[gnu::always_inline]] inline const u8 *plain_host(mem_access_t kind, u32 addr) {
    const tlb_entry_t *s = plain_segment(kind, addr);
    if (!s || s->handler[kind] != same_dTLB.handler[kind]) return nullptr;
    return host_of(*s, addr);
}
