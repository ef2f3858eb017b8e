// Cache model records: construction, SRAM ranges, line arrays and the access hooks.
#include "cache.h"

#include "utils.h"

#include <cstdlib>

// Every cache access goes through a pointer of this type, so a variant can replace a routine
// without touching its callers; new_cache redirects the three L2 hooks.
cache_hook_t snoop_read = snoop_read_null;
cache_hook_t snoop_write = snoop_write_null;
cache_hook_t l1p_read = i_cache_read;
cache_hook_t l1d_read = d_cache_read;
cache_hook_t l1d_write = d_cache_write;
cache_hook_t l2p_read = l2_cache_inst_read;
cache_hook_t l2d_read = l2_cache_data_read;
cache_hook_t l2d_write = l2_cache_data_write;

// Rounds down: 8 gives 3, 6 gives 2, and both 0 and 1 give 0.
u32 mylog2(u32 v) {
    u32 n = 0;
    while (v >= 2) {
        v >>= 1;
        ++n;
    }
    return n;
}

// A count of 0 still allocates one element, so a null result can only mean that memory ran out.
static void *zalloc(std::size_t count, std::size_t size) {
    void *p = std::calloc(count ? count : 1, size);
    if (!p) other_error("Internal memory allocation error - cache model\n");
    return p;
}

void alloc_cache_lines(cache_st *cache, u32 count) {
    std::free(cache->lines);
    // last_fetch points into the array just freed, and the hit shortcuts would read through it.
    cache->last_fetch = nullptr;
    cache->lines = static_cast<cache_line *>(zalloc(count, sizeof(cache_line)));
    cache->line_count = count;
    note_fetch_inputs();
}

cache_st *plain_data_cache = nullptr;

cache_st *new_cache(u32 size, u32 line_size, u32 assoc, u32 write_allocate, u32 primary, u32 with_lines) {
    plain_data_cache = nullptr;
    auto *c = static_cast<cache_st *>(zalloc(1, sizeof(cache_st))); // statistics and schedule zero
    if (with_lines) alloc_cache_lines(c, line_size ? size / line_size : 0);
    c->fetch_blocks = 1;
    c->mode = 1;
    c->size = size;
    c->block_size = line_size;
    c->assoc = assoc;
    c->write_allocate = write_allocate;
    if (size) {
        // A geometry that forms no set keeps no ways: nothing divides by zero and every access
        // outside the SRAM ranges misses, as for size 0.
        const u64 set_bytes = u64(line_size) * assoc;
        if (set_bytes == 0 || set_bytes > size) {
            c->set_mask = 0;
            c->assoc = 0;
            c->way_shift = 0;
        } else {
            // The set count becomes an index mask, so it has to be a power of two: 16384 bytes
            // with 64-byte lines and 4 ways give 64 sets, mask 63 and way_shift 2.
            c->set_mask = static_cast<u32>(size / set_bytes) - 1;
            c->way_shift = mylog2(assoc);
        }
        c->block_shift = mylog2(line_size);
    } else {
        c->set_mask = c->block_shift = c->way_shift = c->assoc = 0;
    }
    c->primary = primary;
    // The hooks are global, so the flags must be set before a cache is built to take effect here.
    if (global.birch_lru_bug || global.birch_sram_bug) {
        l2p_read = birch_bug_l2_cache_inst_read;
        l2d_read = birch_bug_l2_cache_data_read;
        l2d_write = birch_bug_l2_cache_data_write;
    }
    return c;
}

cache_st *new_l2_mode_cache(u32 n, u32 size, u32 block_size, u32 assoc) {
    if (n >= 8) return nullptr;
    cache_st *c = new_cache(size, block_size, assoc, 1, 1, 0);
    // With a size of 0 lines stays null, which l2_mark_dirty and the range maintenance test for.
    if (size && block_size) alloc_cache_lines(c, size / block_size);
    global.l2_mode_caches[n] = c;
    return c;
}

void add_sram_range(cache_st *cache, u32 base, u32 size, u32 latency) {
    plain_data_cache = nullptr;
    if (cache->sram_count == cache->sram_capacity) {
        const u32 room = cache->sram_capacity + 4;
        void *p = std::realloc(cache->sram_ranges, room * sizeof(sram_range));
        if (!p) other_error("Internal memory allocation error - cache model\n");
        cache->sram_ranges = static_cast<sram_range *>(p);
        cache->sram_capacity = room;
    }
    // The upper bound is inclusive: base 0x1000 with size 0x400 ends at 0x13FF.
    cache->sram_ranges[cache->sram_count++] = {base, base + size - 1, latency, 0.0};
}

void set_fetch_size(cache_st *cache, u32 bytes) {
    // A 64-byte fetch over 32-byte blocks counts 2; a block larger than the fetch leaves the count
    // unchanged, 1 from new_cache.
    if (cache->block_size && cache->block_size <= bytes) cache->fetch_blocks = bytes / cache->block_size;
}
