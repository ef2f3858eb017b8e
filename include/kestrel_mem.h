// Segment tables and stray-access policy of the simulated address space.
#pragma once

#include "kestrel_global.h"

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
