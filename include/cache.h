// Cache models of the DSP: L1 program and data caches, the unified L2 with its power-down
// table, the maintenance operations and the timed invalidation. Every access is
// hook(address, cache) through the access hooks below; the result codes are
// 0 miss, 1 hit, (extra cycles << 8) | 2 for an SRAM range, 3 for a Lumen fetch that the data
// memory controller serves; L2 results carry a queued victim slot from bit 16 up.
#pragma once

#include "kestrel_global.h"

// Addresses in this window are never allocated in any cache (both ends included).
constexpr u32 UNCACHED_LO = 0x01840000;
constexpr u32 UNCACHED_HI = 0x02040000;

using cache_hook_t = u32 (*)(u32 address, cache_st *cache);
// The access hooks in force, and the L2 result the last L1 access left (kept in global, which
// the loops address from one base).
extern cache_hook_t l1p_read, l1d_read, l1d_write, l2p_read, l2d_read, l2d_write, snoop_read, snoop_write;
inline u32 &l2_result = global.l2_result;

// Construction
cache_st *new_cache(u32 size, u32 line_size, u32 assoc, u32 write_allocate, u32 primary, u32 with_lines);
void add_sram_range(cache_st *cache, u32 base, u32 size, u32 latency);
void set_fetch_size(cache_st *cache, u32 bytes);
void alloc_cache_lines(cache_st *cache, u32 count);
u32 mylog2(u32 v);
// Alternative L2 number n (0 to 7) of the L2 mode register, stored in l2_mode_caches[n]; it
// gets its lines at once so that a mode switch never meets a model without them. Null for
// n above 7.
cache_st *new_l2_mode_cache(u32 n, u32 size, u32 block_size, u32 assoc);

// L1 access
u32 i_cache_read(u32 address, cache_st *cache);
u32 i_cache_read_dzvfng(u32 address, cache_st *cache);
u32 d_cache_read(u32 address, cache_st *cache);
u32 d_cache_write(u32 address, cache_st *cache);
u32 d_cache_read_dzvfng(u32 address, cache_st *cache);
u32 d_cache_write_dzvfng(u32 address, cache_st *cache);
// The line a data access hits when the L1D serves it as a plain hit (no SRAM range, shadow or
// time-profile event), else null; nothing is counted.
cache_line *d_cache_plain_line(u32 address, cache_st *cache);

// A plain data hit: the counters and the line's use.
[[gnu::always_inline]] inline void d_cache_plain_hit(cache_line *line, u32 write, cache_st *c) {
    c->refs++;
    if (write) {
        c->writes++;
        c->write_hits++;
        line->dirty = 1;
    }
    line->last_use = global.cycle_count;
    line->uses++;
}
// A data cache found to serve plain hits (no SRAM range, shadow or time profile, none of which
// changes once the run is set up), or null; new_cache and add_sram_range clear it.
extern cache_st *plain_data_cache;

[[gnu::always_inline]] inline bool serves_plain_hits(cache_st *c) {
    if (c == plain_data_cache) return true;
    if (c->sram_count || c->shadow || global.time_prof_on) return false;
    plain_data_cache = c;
    return true;
}

// The line of the last plain hit of c when address falls in it, still valid with the tag,
// else null.
[[gnu::always_inline]] inline cache_line *last_hit_line(cache_st *c, u32 address) {
    cache_line *l = c->last_fetch;
    return l && l->tag == address >> c->block_shift && l->valid ? l : nullptr;
}

// d_cache_read and d_cache_write when the access hits the line of the last plain hit: that
// hit counted, and true. Else nothing changes.
[[gnu::always_inline]] inline bool d_cache_last_hit(u32 address, u32 write, cache_st *c) {
    if (!serves_plain_hits(c)) return false;
    cache_line *l = last_hit_line(c, address);
    if (!l) return false;
    d_cache_plain_hit(l, write, c);
    return true;
}
u32 snoop_read_null(u32 address, cache_st *cache);
u32 snoop_write_null(u32 address, cache_st *cache);
u32 snoop_read_varzo(u32 address, cache_st *cache);
u32 snoop_write_varzo(u32 address, cache_st *cache);
u32 snoop_read_birch(u32 address, cache_st *cache);
u32 snoop_write_birch(u32 address, cache_st *cache);

// Dirty L1D victims waiting for the data memory controller (its mode only).
extern u32 dmc_victim;
extern u32 dmc_victim_address[2];

// L2 access
u32 l2_cache_inst_read(u32 address, cache_st *cache);
u32 l2_cache_data_read(u32 address, cache_st *cache);
u32 l2_cache_data_write(u32 address, cache_st *cache);
u32 birch_bug_l2_cache_inst_read(u32 address, cache_st *cache);
u32 birch_bug_l2_cache_data_read(u32 address, cache_st *cache);
u32 birch_bug_l2_cache_data_write(u32 address, cache_st *cache);
void l2_mark_dirty(u32 address, cache_st *cache);
u32 new_lru(u32 state, u32 way);

// Dirty L2 victims for the unified memory controller: entries 1 to 32, used in rotation.
extern u32 umc_victim_table[33];
extern u32 umc_victim_indx;

// L2 power-down model
struct l2_pd_entry {
    u32 pd_tag;
    u32 pd_valid;
    double pd_time;
};
struct l2_pd_t {
    u32 pd_count;
    u32 pd_block;
    u32 pd_hold;
    u32 pd_penalty;
    l2_pd_entry *pd_entries;
};
extern l2_pd_t l2_pd;
void l2_pd_new(u32 count, u32 block_size, u32 hold, u32 penalty);
u32 l2_pd_ref(u32 address);

// Maintenance (ranges are a word count from the start address)
void cache_invalidate(cache_st *cache, double *next_time); // timed invalidation (-tansy)
void cache_inv_l1(cache_st *cache);
void cache_inv(cache_st *cache);
void cache_wb(cache_st *cache);
void cache_wb_l1(cache_st *cache);
void cache_wb_block(cache_st *cache, u32 start, u32 words);
void cache_wb_block_l1(cache_st *cache, u32 start, u32 words);
void cache_inv_block(cache_st *cache, u32 start, u32 words);
void cache_inv_block_l1(cache_st *cache, u32 start, u32 words);
void cache_clr_block(cache_st *cache, u32 start, u32 end);
