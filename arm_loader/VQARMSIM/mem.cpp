// Target memory: segment tables, map creation and joining, lookups with on-demand memory,
// and the access routines by width and byte order.
#include "mem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim_lib.h"

// Both tables share the capacity max_mem_segments but have their own counts. A slot is not removed
// when its segment goes; it is marked retired and still counts in iSegNum or dSegNum.
tlb_t *iTLB, *dTLB;
uint32_t iSegNum, dSegNum, max_mem_segments = 100;

// Policy for accesses outside all segments: 1 uses the scratch area silently, 2 warns and uses it,
// 3 reports and exits, 4 creates memory on demand. Other values make the lookup return null.
int illegal_mem_read = 4, illegal_mem_write = 4;
// Size and alignment of the chunks made under policy 4; zero is treated as 4096.
uint32_t illegal_mem_alloc_size = 4096;
int mem_prof, time_prof, data_cache;
uint32_t time_prof_interval = 1000;
int little_endian_host = 1;
int cross_endian;
uint32_t g_target_endian;
// Scratch area of 1024 bytes shared by all out-of-range reads and writes, so such a read returns
// whatever the last such write left there.
uint32_t dummy[256];

dmap_func_t dMap_read = plain_dMap_read;
dmap_func_t dMap_write = plain_dMap_write;

// Zero counts and sizes are raised to 1 and failure ends the process, so the result is not null
// and callers need no check.
void *sim_calloc(size_t n, size_t size) {
    void *p = std::calloc(n ? n : 1, size ? size : 1);
    if (!p) {
        std::fprintf(stderr, "Out of host memory in the ARM simulator\n");
        std::exit(1);
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// Segment helpers.

// Last segments found by the lookups. Cached only when no other live segment overlaps,
// so a hit gives the same answer as a scan in table order.
// Two entries each for reads and writes (code or stack next to data), one for fetches.
struct seg_cache {
    tlb_t *seg[2];
    bool inst[2]; // the segment is an instruction segment
    void put(tlb_t *s, bool is_inst) {
        // The older entry must be shifted before slot 0 is overwritten; what was in slot 1 drops
        // out.
        seg[1] = seg[0], inst[1] = inst[0];
        seg[0] = s, inst[0] = is_inst;
    }
    // The cached segment holding [a, a + size - 1], or -1.
    int find(uint32_t a, uint32_t size) const {
        for (int i = 0; i < 2; ++i) {
            const tlb_t *c = seg[i];
            // The end is computed in 64 bits so that it cannot wrap: four bytes at 0xFFFFFFFE end
            // at 0x100000001, above any segment. A zero size is a miss and goes on to lookup,
            // which treats it as 1.
            if (c && a >= c->low && size && uint64_t(a) + size - 1 <= c->high) return i;
        }
        return -1;
    }
};
static seg_cache rd_cache, wr_cache;
static tlb_t *if_cache;
mem_window rd_window, wr_window;
mem_window rd_window_prev, wr_window_prev;
fetch_window if_window;

// Drops all cached pointers into the tables and their blocks. It has to run whenever a segment is
// added, moved or retired, or a table is reallocated; otherwise a cache or window would still
// point to freed memory.
static void mem_changed() {
    rd_cache = seg_cache{};
    wr_cache = seg_cache{};
    if_cache = nullptr;
    rd_window = rd_window_prev = mem_window{};
    wr_window = wr_window_prev = mem_window{};
    if_window = fetch_window{};
}
static void select_access_routines();

// Bounds are inclusive on both ends. The whole range must lie in this one segment, whereas
// overlaps is satisfied by a single shared byte.
static inline bool holds(const tlb_t &s, uint32_t lo, uint32_t hi) {
    return !s.retired && s.low <= lo && hi <= s.high;
}
static inline bool overlaps(const tlb_t &s, uint32_t lo, uint32_t hi) {
    return !s.retired && s.low <= hi && lo <= s.high;
}
static inline uint8_t *host_of(const tlb_t &s, uint32_t a) {
    return static_cast<uint8_t *>(s.ptr) + (a - s.low);
}
// Needs 64 bits: the full range from 0 to 0xFFFFFFFF has 4294967296 bytes.
static inline uint64_t span(uint32_t lo, uint32_t hi) { return uint64_t(hi) - lo + 1; }
// Leaves 13 to 16 spare bytes behind the data, which iMap lets a fetch run into. For example 10
// bytes give 8 + 16 = 24, so 14 are spare.
static inline size_t map_block_size(uint64_t n) { return static_cast<size_t>((n / 4) * 4 + 16); }

static uint8_t *alloc_block(size_t n) { return static_cast<uint8_t *>(sim_calloc(n, 1)); }

// Chosen so that offset plus a target address gives the host address. It depends on both ptr and
// low, so it must be set again when either changes.
static void set_offset(tlb_t &s) { s.offset = reinterpret_cast<uintptr_t>(s.ptr) - s.low; }

// Both tables grow together because they share one capacity. The old arrays are freed, so any
// tlb_t pointer or reference taken earlier is dead; callers therefore grow before they look into a
// table.
static void grow_tables() {
    uint32_t n = max_mem_segments + 16;
    for (tlb_t **t : {&iTLB, &dTLB}) {
        auto *nt = static_cast<tlb_t *>(sim_calloc(n, sizeof(tlb_t)));
        // Copies by the old capacity, which is why max_mem_segments is raised only after both
        // tables have been moved.
        if (*t) std::memcpy(nt, *t, sizeof(tlb_t) * max_mem_segments);
        std::free(*t);
        *t = nt;
    }
    max_mem_segments = n;
    mem_changed();
}

static void free_prof(tlb_t &s) {
    std::free(s.r_prof);
    std::free(s.w_prof);
    std::free(s.r_miss);
    std::free(s.w_miss);
    s.r_prof = s.w_prof = s.r_miss = s.w_miss = nullptr;
}

// Frees alloc rather than ptr, since ptr may point inside the block once there is spare room in
// front. The slot stays in place and is skipped by holds and overlaps.
static void retire(tlb_t &s) {
    std::free(s.alloc);
    s.alloc = s.ptr = nullptr;
    free_prof(s);
    s.retired = true;
}

// Spare room given to a side of a segment that grows: as much as it holds, up to a bound, so
// that growth by small chunks copies each byte a bounded number of times.
static constexpr uint64_t GROW_ROOM_MAX = 64u << 20;

// Give s the range [lo, hi] (which contains its old range), bytes kept. Inside the spare
// room of its allocation it only moves ptr; otherwise a new allocation gets spare room on
// the sides that grew.
static void rebase(tlb_t &s, uint32_t lo, uint32_t hi) {
    // Spare bytes in front of ptr, used up when the segment grows downwards.
    const uint64_t front =
        static_cast<uint64_t>(static_cast<uint8_t *>(s.ptr) - static_cast<uint8_t *>(s.alloc));
    const uint64_t grow_lo = s.low - lo, grow_hi = hi - s.high;
    const uint64_t n = span(lo, hi);
    const uint64_t tail = map_block_size(n) - n; // the spare bytes every block keeps
    // Example: [0x2000, 0x2FFF] widened to 0x3FFF may get a block of 8208 bytes plus 8192 of room,
    // 16400 in total. Widening again to 0x4FFF needs 12288 + 16 = 12304 bytes, which fits, so
    // nothing is copied.
    if (grow_lo <= front && front - grow_lo + n + tail <= s.alloc_size) {
        s.ptr = static_cast<uint8_t *>(s.ptr) - grow_lo;
    } else {
        const uint64_t room_lo = grow_lo ? std::min(n, GROW_ROOM_MAX) : 0;
        const uint64_t room_hi = grow_hi ? std::min(n, GROW_ROOM_MAX) : 0;
        const size_t size = static_cast<size_t>(room_lo + map_block_size(n) + room_hi);
        uint8_t *blk = alloc_block(size);
        // Still uses the old low and high to place and size the copy, so those fields may be
        // updated only further down, and the old block may be freed only after this.
        std::memcpy(blk + room_lo + (s.low - lo), s.ptr, static_cast<size_t>(span(s.low, s.high)));
        std::free(s.alloc);
        s.alloc = blk;
        s.alloc_size = size;
        s.ptr = blk + room_lo;
    }
    // Counted from ptr to the end of the block, spare room included; iMap uses it as the limit for
    // fetches.
    s.blk_size =
        s.alloc_size - static_cast<size_t>(static_cast<uint8_t *>(s.ptr) - static_cast<uint8_t *>(s.alloc));
    s.low = lo;
    s.high = hi;
    set_offset(s);
}

// Copy the bytes of src into dst at their addresses (src lies inside dst).
static void absorb(tlb_t &dst, tlb_t &src) {
    std::memcpy(host_of(dst, src.low), src.ptr, static_cast<size_t>(span(src.low, src.high)));
    // The mark must survive the join, otherwise writes to code that came from src would no longer
    // invalidate its decodings.
    if (dst.inst || src.inst) dst.inst = 1;
    retire(src);
}

// Starts the counts of a segment again at zero. rebase does not resize these arrays, so a data
// segment that was widened needs this call before the next access is counted.
static void give_profiles(tlb_t &s) {
    free_prof(s);
    if (!mem_prof) return;
    // Rounds up to whole words: [0x100, 0x109] holds 10 bytes and gives (9 + 4) / 4 = 3 counters.
    size_t words = static_cast<size_t>((uint64_t(s.high) - s.low + 4) / 4);
    s.r_prof = static_cast<uint32_t *>(std::calloc(words, 4));
    if (!s.r_prof) {
        std::fprintf(stderr, "Failed to allocate memory for load profiling\n");
        std::exit(1);
    }
    s.w_prof = static_cast<uint32_t *>(std::calloc(words, 4));
    if (!s.w_prof) {
        std::fprintf(stderr, "Failed to allocate memory for store profiling\n");
        std::exit(1);
    }
    // Miss counters exist only with a data cache; add_miss and the writers check for null.
    if (data_cache) {
        s.r_miss = static_cast<uint32_t *>(std::calloc(words, 4));
        if (!s.r_miss) {
            std::fprintf(stderr, "Failed to allocate memory for load miss profiling\n");
            std::exit(1);
        }
        s.w_miss = static_cast<uint32_t *>(std::calloc(words, 4));
        if (!s.w_miss) {
            std::fprintf(stderr, "Failed to allocate memory for store miss profiling\n");
            std::exit(1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Map creation.

static uint8_t *add_map(bool data, uint32_t high, uint32_t low, void *ptr, size_t blk_size) {
    if (iSegNum == max_mem_segments || dSegNum == max_mem_segments) grow_tables();
    tlb_t *tab = data ? dTLB : iTLB;
    uint32_t &num = data ? dSegNum : iSegNum;
    mem_changed();
    // Kept because low is widened below to the start of the segment that was found.
    const uint32_t req_low = low;

    // S is the first segment that overlaps the request. If it does not hold the whole request it
    // is widened, and any others it then reaches are merged into it.
    tlb_t *S = nullptr;
    for (uint32_t i = 0; i < num; ++i) {
        tlb_t &s = tab[i];
        if (!overlaps(s, low, high)) continue;
        S = &s;
        if (!holds(s, low, high)) {
            uint32_t lo = std::min(s.low, low), hi = std::max(s.high, high);
            rebase(s, lo, hi);
            // Segments the widened range now covers are taken in, so none overlap.
            for (uint32_t j = 0; j < num; ++j)
                if (&tab[j] != S && overlaps(tab[j], lo, hi)) {
                    tlb_t &o = tab[j];
                    // The other segment may stick out of S, and absorb needs a destination that
                    // contains its source.
                    if (o.low < S->low || o.high > S->high)
                        rebase(*S, std::min(S->low, o.low), std::max(S->high, o.high));
                    absorb(*S, o);
                    // The unsigned value wraps, so the loop increment restarts at 0. This ends
                    // because each round retires one segment.
                    j = static_cast<uint32_t>(-1); // rescan: the range may have grown
                }
        }
        low = S->low;
        high = S->high;
        break;
    }

    // T is a segment that directly touches the range. It is widened over the range, so [0x2000,
    // 0x2FFF] followed by a request for [0x3000, 0x3FFF] becomes [0x2000, 0x3FFF]. At most one
    // neighbour is joined here; one on the other side stays separate until a later join.
    tlb_t *T = nullptr;
    for (uint32_t i = 0; i < num; ++i) {
        tlb_t &t = tab[i];
        if (t.retired || &t == S) continue;
        // At low 0 there is no address below, and low - 1 would wrap to 0xFFFFFFFF and match a
        // segment at the top. The test for high below guards the opposite end.
        if (low != 0 && t.high == low - 1) {
            T = &t;
            rebase(t, t.low, high);
            break;
        }
        if (high != 0xFFFFFFFFu && t.low == high + 1) {
            T = &t;
            rebase(t, low, t.high);
            break;
        }
    }

    tlb_t *res;
    // T has already been widened over S, so the bytes of S can be copied into it and S retired.
    if (T) {
        if (S) absorb(*T, *S);
        res = T;
        std::free(ptr);
    } else if (S) {
        res = S;
        std::free(ptr);
    } else {
        tlb_t &n = tab[num++];
        std::memset(&n, 0, sizeof n);
        n.high = high;
        n.low = low;
        n.ptr = n.alloc = ptr;
        n.blk_size = n.alloc_size = blk_size;
        set_offset(n);
        res = &n;
    }
    // The segment may have been widened, so its counters are rebuilt, which also clears counts
    // gathered so far.
    if (data) give_profiles(*res);
    return host_of(*res, req_low);
}

// Bounds may come in either order. The unnamed offset argument is ignored, since set_offset
// derives it from the block that is finally used.
uint8_t *add_iMap(uint32_t high, uint32_t low, uintptr_t, void *ptr, size_t blk_size) {
    if (low > high) std::swap(low, high);
    return add_map(false, high, low, ptr, blk_size);
}

uint8_t *add_dMap(uint32_t high, uint32_t low, uintptr_t, void *ptr, size_t blk_size) {
    if (low > high) std::swap(low, high);
    return add_map(true, high, low, ptr, blk_size);
}

void configure_mem() {
    // A second set-up in one process starts from nothing: the old segments' blocks go too.
    for (uint32_t i = 0; i < iSegNum; ++i)
        if (!iTLB[i].retired) retire(iTLB[i]);
    for (uint32_t i = 0; i < dSegNum; ++i)
        if (!dTLB[i].retired) retire(dTLB[i]);
    std::free(iTLB);
    std::free(dTLB);
    iTLB = static_cast<tlb_t *>(sim_calloc(max_mem_segments, sizeof(tlb_t)));
    dTLB = static_cast<tlb_t *>(sim_calloc(max_mem_segments, sizeof(tlb_t)));
    iSegNum = dSegNum = 0;
    mem_changed();
    // The routines are picked here, so cross_endian, time_prof and mem_prof must have their values
    // before this call.
    select_access_routines();
}

// ---------------------------------------------------------------------------------------------
// Coalescing.

static void coalesce(tlb_t *tab, uint32_t num) {
    for (uint32_t i = 0; i < num; ++i) {
        for (uint32_t j = 0; j < num; ++j) {
            if (i == j || tab[i].retired || tab[j].retired) continue;
            tlb_t &si = tab[i], &sj = tab[j];
            if (sj.high != 0xFFFFFFFFu && si.low == sj.high + 1) {
                rebase(si, sj.low, si.high);
                absorb(si, sj);
            }
            // sj may just have been merged into si, and its block is gone, so the opposite test
            // must not run on it.
            if (sj.retired) continue;
            if (si.high != 0xFFFFFFFFu && sj.low == si.high + 1) {
                rebase(sj, si.low, sj.high);
                absorb(sj, si);
            }
            // si has been merged away; its remaining partners are found when the loop reaches the
            // surviving segment.
            if (si.retired) break;
        }
    }
}

void coalesce_tlb_maps() {
    coalesce(iTLB, iSegNum);
    coalesce(dTLB, dSegNum);
    // Joined segments need counters for their new length, so profiling counts start again from
    // zero here.
    for (uint32_t i = 0; i < dSegNum; ++i)
        if (!dTLB[i].retired && mem_prof) give_profiles(dTLB[i]);
    mem_changed();
}

// ---------------------------------------------------------------------------------------------
// On-demand memory.

static tlb_t *find_holder(tlb_t *tab, uint32_t num, uint32_t a) {
    for (uint32_t i = 0; i < num; ++i)
        if (holds(tab[i], a, a)) return &tab[i];
    return nullptr;
}

// Creates zeroed data memory around a. With the size 4096, address 0x12345 gives [0x12000,
// 0x12FFF]; if a segment already ends at 0x122FF, the start moves up to 0x12300. Segments may move
// or merge, so callers must look up again afterwards.
void illegal_mem_alloc(uint32_t a) {
    if (iSegNum == max_mem_segments || dSegNum == max_mem_segments) grow_tables();
    const uint32_t size = illegal_mem_alloc_size ? illegal_mem_alloc_size : 4096;
    uint32_t min = a - a % size;
    // With a chunk size that does not divide the address space, the last chunk would pass
    // 0xFFFFFFFF, so it is cut there.
    uint32_t max = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(min) + size - 1, 0xFFFFFFFFu));
    // Shrink [min, max] to the gap around a that no segment holds.
    for (tlb_t *tab : {dTLB, iTLB}) {
        uint32_t num = tab == dTLB ? dSegNum : iSegNum;
        for (uint32_t i = 0; i < num; ++i) {
            const tlb_t &s = tab[i];
            if (!overlaps(s, min, max)) continue;
            if (s.high < a)
                min = std::max(min, s.high + 1);
            else if (s.low > a)
                max = std::min(max, s.low - 1);
            else
                return; // a is held already
        }
    }
    uint64_t n = span(min, max);
    // Keeps 9 to 16 spare bytes behind the data; the same size has to be passed on to add_dMap as
    // the block size.
    void *blk = std::calloc(static_cast<size_t>(8 * (n / 8) + 16), 1);
    if (!blk) {
        std::fprintf(stderr, "Memory allocation error for simulated data address %08x\n", min);
        std::exit(1);
    }
    add_dMap(max, min, reinterpret_cast<uintptr_t>(blk) - min, blk, static_cast<size_t>(8 * (n / 8) + 16));
}

// Join the data segments that together hold [lo, hi] into one. False when they do not.
static bool join_data_range(uint32_t lo, uint32_t hi) {
    tlb_t *first = find_holder(dTLB, dSegNum, lo);
    if (!first) return false;
    // While high is below hi, high + 1 cannot wrap. Data segments do not overlap, so the holder of
    // high + 1 is a different segment and starts exactly there.
    while (first->high < hi) {
        tlb_t *next = find_holder(dTLB, dSegNum, first->high + 1);
        if (!next) return false;
        rebase(*first, first->low, next->high);
        absorb(*first, *next);
    }
    // The joined segment is longer than its old counter arrays.
    if (mem_prof) give_profiles(*first);
    mem_changed();
    return true;
}

// Make every byte of [a, a + size - 1] held by a data or instruction segment, then join the
// data segments over it. Bounded: each pass fills one gap.
static void ensure_range(uint32_t a, uint32_t hi) {
    uint32_t x = a;
    for (;;) {
        tlb_t *s = find_holder(iTLB, iSegNum, x);
        if (!s) s = find_holder(dTLB, dSegNum, x);
        if (!s) {
            illegal_mem_alloc(x);
            // Looked up again because the new memory may have been merged into a neighbour, and
            // the tables may have been reallocated.
            s = find_holder(dTLB, dSegNum, x);
            if (!s) return;
        }
        // Tested before stepping on, so that high + 1 is not formed for a segment ending at
        // 0xFFFFFFFF when hi is reached.
        if (s->high >= hi) break;
        x = s->high + 1;
    }
    // The result is not needed: when an instruction segment holds part of the range the join
    // fails, the second scan in lookup finds no single holder, and the access is done byte by
    // byte.
    join_data_range(a, hi);
}

// ---------------------------------------------------------------------------------------------
// Lookups.

static bool exclusive(const tlb_t *s) {
    for (tlb_t *tab : {iTLB, dTLB}) {
        uint32_t num = tab == iTLB ? iSegNum : dSegNum;
        for (uint32_t i = 0; i < num; ++i)
            if (&tab[i] != s && overlaps(tab[i], s->low, s->high)) return false;
    }
    return true;
}

// Invalidate decodings of a written range, one halfword early so that a write into the
// second half of a 32-bit Thumb instruction reaches it.
static void invalidate_write(uint32_t a, uint32_t size) {
    // Example: two bytes written at 0x1006 give start 0x1002 and end 0x1007, so 6 bytes are
    // invalidated.
    uint32_t start = (a & ~3u) - 2;
    uint64_t end = (uint64_t(a) + size - 1) | 3;
    invalidate_decode_new(start, static_cast<uint32_t>(end + 1 - start));
}

// An instruction segment wins over a data segment that holds the same range; the data result is
// used only if no instruction segment matches. Null means no single segment holds all of it.
static tlb_t *scan(uint32_t a, uint32_t hi, bool &is_inst) {
    tlb_t *d = nullptr;
    for (uint32_t i = 0; i < dSegNum; ++i)
        if (holds(dTLB[i], a, hi)) {
            d = &dTLB[i];
            break;
        }
    for (uint32_t i = 0; i < iSegNum; ++i)
        if (holds(iTLB[i], a, hi)) {
            is_inst = true;
            return &iTLB[i];
        }
    is_inst = false;
    return d;
}

// Applies policies 1 to 3. The scratch area serves at most 1024 bytes, so a longer request gets
// null, as does any other policy value.
static uint8_t *policy(int pol, uint32_t a, uint32_t size, bool write) {
    switch (pol) {
    case 1: return size <= sizeof dummy ? reinterpret_cast<uint8_t *>(dummy) : nullptr;
    case 2:
    case 3:
        std::fprintf(stderr, pol == 2 ? "Warning: " : "Error: ");
        std::fprintf(stderr,
                     write ? "Memory address %08x out of range for store at pc: %08x\n"
                           : "Memory address %08x out of range for load at pc: %08x\n",
                     a, get_pc());
        if (pol == 3) std::exit(1);
        return size <= sizeof dummy ? reinterpret_cast<uint8_t *>(dummy) : nullptr;
    default: return nullptr;
    }
}

// Finds the host address for a range, with side effects: it may create memory, invalidate
// decodings, fill the cache, warn or exit. Null tells the caller that no single block serves the
// range.
static uint8_t *lookup(uint32_t a, uint32_t size, bool write) {
    if (size == 0) size = 1;
    uint64_t end64 = uint64_t(a) + size - 1;
    seg_cache &cache = write ? wr_cache : rd_cache;
    if (end64 <= 0xFFFFFFFFu) {
        uint32_t hi = static_cast<uint32_t>(end64);
        // The first pass may miss; under policy 4 ensure_range then creates and joins memory and
        // the second pass finds it. Two passes suffice, since a second miss means one segment
        // cannot hold the range.
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool is_inst;
            tlb_t *s = scan(a, hi, is_inst);
            if (s) {
                // Done even though the bytes are not written yet: the caller writes through the
                // returned pointer straight afterwards.
                if (write && (is_inst || s->inst)) invalidate_write(a, size);
                if (exclusive(s)) cache.put(s, is_inst);
                return host_of(*s, a);
            }
            int pol = write ? illegal_mem_write : illegal_mem_read;
            if (pol != 4) return policy(pol, a, size, write);
            if (attempt == 0) ensure_range(a, hi);
        }
        return nullptr; // the range cannot be one segment: callers go byte by byte
    }
    // The range runs past 0xFFFFFFFF. Under policy 4 null makes rd and wr go byte by byte, and
    // their 32-bit addresses wrap to 0.
    int pol = write ? illegal_mem_write : illegal_mem_read;
    return pol == 4 ? nullptr : policy(pol, a, size, write);
}

static void open_window(mem_window &w, const tlb_t &s) {
    w.base = static_cast<uint8_t *>(s.ptr);
    w.low = s.low;
    w.span = uint64_t(s.high - s.low) + 1;
}

static void r_b(uint8_t *buf, uint32_t a);
template <bool Swap> static void r_h(uint16_t *buf, uint32_t a);
template <bool Swap> static void r_w(uint32_t *buf, uint32_t a);
static void w_b(const uint8_t *buf, uint32_t count, uint32_t a);
template <bool Swap> static void w_h(const uint16_t *buf, uint32_t a);
template <bool Swap> static void w_w(const uint32_t *buf, uint32_t a);

// The window serves the inline accessors only while they would do what the routines do.
static bool read_window_ok() {
    return dMap_read == plain_dMap_read && mread_w == r_w<false> && mread_h == r_h<false> && mread_b == r_b;
}
static bool write_window_ok() {
    return dMap_write == plain_dMap_write && mwrite_w == w_w<false> && mwrite_h == w_h<false> &&
           mwrite_b == w_b;
}

uint8_t *plain_dMap_read(uint32_t a, uint32_t size) {
    int i = rd_cache.find(a, size);
    if (i < 0) {
        uint8_t *p = lookup(a, size, false);
        if (!p) return p;
        i = rd_cache.find(a, size);
        // The pointer may be the scratch area or belong to a segment that overlaps another and was
        // not cached. Then there is no matching cache entry and no window may be opened for it.
        if (i < 0 || host_of(*rd_cache.seg[i], a) != p) return p;
    }
    if (read_window_ok()) open_window(rd_window, *rd_cache.seg[i]);
    return host_of(*rd_cache.seg[i], a);
}

uint8_t *plain_dMap_write(uint32_t a, uint32_t size) {
    int i = wr_cache.find(a, size);
    if (i < 0) {
        uint8_t *p = lookup(a, size, true);
        if (!p) return p;
        i = wr_cache.find(a, size);
        if (i < 0 || host_of(*wr_cache.seg[i], a) != p) return p;
        // lookup has invalidated what needed it
        tlb_t *c = wr_cache.seg[i];
        // Segments that hold instructions get no write window, because writes through it would not
        // invalidate decodings.
        if (!wr_cache.inst[i] && !c->inst && write_window_ok()) open_window(wr_window, *c);
        return p;
    }
    tlb_t *c = wr_cache.seg[i];
    // On a cache hit lookup has not run, so the invalidation has to be done here.
    if (wr_cache.inst[i] || c->inst)
        invalidate_write(a, size);
    else if (write_window_ok())
        open_window(wr_window, *c);
    return host_of(*c, a);
}

// Answers from the cache alone: it creates nothing and reports nothing. Null means the caller has
// to take the full path.
uint8_t *window_probe_read(uint32_t a, uint32_t size) {
    const int i = rd_cache.find(a, size);
    if (i < 0 || !read_window_ok()) return nullptr;
    // The window being replaced is kept as the second one, so accesses that alternate between two
    // segments can find both.
    if (rd_window.base) rd_window_prev = rd_window;
    open_window(rd_window, *rd_cache.seg[i]);
    return host_of(*rd_cache.seg[i], a);
}

uint8_t *window_probe_write(uint32_t a, uint32_t size) {
    const int i = wr_cache.find(a, size);
    if (i < 0 || !write_window_ok()) return nullptr;
    tlb_t *c = wr_cache.seg[i];
    // Refused so that the caller goes through the full write path, which invalidates decodings.
    if (wr_cache.inst[i] || c->inst) return nullptr;
    if (wr_window.base) wr_window_prev = wr_window;
    open_window(wr_window, *c);
    return host_of(*c, a);
}

// Used by the profiling routines. It searches the data table first, without the cache, so that
// each access is seen and counted; ranges no data segment holds go to lookup uncounted.
static uint8_t *prof_lookup(uint32_t a, uint32_t size, bool write) {
    if (size == 0) size = 1;
    uint64_t end64 = uint64_t(a) + size - 1;
    if (end64 <= 0xFFFFFFFFu) {
        uint32_t hi = static_cast<uint32_t>(end64);
        for (uint32_t i = 0; i < dSegNum; ++i) {
            tlb_t &s = dTLB[i];
            if (!holds(s, a, hi)) continue;
            if (mem_prof) {
                uint32_t *cnt = write ? s.w_prof : s.r_prof;
                if (cnt) {
                    cnt[(a - s.low) / 4] += 1;
                    // Counts an access by words: 4 bytes add 3 / 4 = 0 here and so count once,
                    // while 8 bytes add 1 to the last word as well. With a data cache an access
                    // counts once, on its first word.
                    if (!data_cache) cnt[(hi - s.low) / 4] += (size - 1) / 4;
                }
            }
            if (write && s.inst) invalidate_write(a, size);
            return host_of(s, a);
        }
    }
    return lookup(a, size, write);
}

uint8_t *prof_dMap_read(uint32_t a, uint32_t size) { return prof_lookup(a, size, false); }
uint8_t *prof_dMap_write(uint32_t a, uint32_t size) { return prof_lookup(a, size, true); }

// Serves fetches that no instruction segment could. A data segment that is fetched from is marked,
// so that later writes to it invalidate decodings. Fetches do not create memory: apart from
// policies 1 and 2, a miss ends the process, even under policy 4.
uint8_t *inst_dMap_read(uint32_t a, uint32_t size) {
    if (size == 0) size = 1;
    uint64_t end64 = uint64_t(a) + size - 1;
    if (end64 <= 0xFFFFFFFFu)
        for (uint32_t i = 0; i < dSegNum; ++i)
            if (holds(dTLB[i], a, static_cast<uint32_t>(end64))) {
                dTLB[i].inst = 1;
                wr_window = wr_window_prev = mem_window{}; // writes there now invalidate
                return host_of(dTLB[i], a);
            }
    if (illegal_mem_read == 1) return reinterpret_cast<uint8_t *>(dummy);
    if (illegal_mem_read == 2) {
        std::fprintf(stderr, "Warning: ");
        std::fprintf(stderr, "Memory address %08x out of range for load at pc: %08x\n", a, get_pc());
        return reinterpret_cast<uint8_t *>(dummy);
    }
    std::fprintf(stderr, "Reading instruction from unitialized memory at address 0x%08x\n", a);
    std::exit(1);
}

// Only the first byte must lie inside the segment; the rest may reach into the spare bytes. The
// limit is blk_size, so a fetch at the last address still works if the block is long enough.
uint8_t *iMap(uint32_t a, uint32_t bytes) {
    if (bytes == 0) bytes = 1;
    tlb_t *c = if_cache;
    // The fetch may read into the spare bytes behind a segment, never past its block.
    if (c && a >= c->low && a <= c->high && uint64_t(a - c->low) + bytes <= c->blk_size)
        return host_of(*c, a);
    for (uint32_t i = 0; i < iSegNum; ++i) {
        tlb_t &s = iTLB[i];
        if (holds(s, a, a) && uint64_t(a - s.low) + bytes <= s.blk_size) {
            // Only the instruction table matters here, since a fetch searches it before any data
            // segment. Without overlap, the cached segment gives the same answer as the scan.
            bool excl = true;
            for (uint32_t j = 0; j < iSegNum; ++j)
                if (j != i && overlaps(iTLB[j], s.low, s.high)) excl = false;
            if (excl) {
                if_cache = &s;
                // The third value is the distance from the first to the last address, one less
                // than the size, which fits in 32 bits even for the full range.
                if_window = fetch_window{static_cast<uint8_t *>(s.ptr), s.low, s.high - s.low, s.blk_size};
            }
            return host_of(s, a);
        }
    }
    return inst_dMap_read(a, bytes);
}

bool mem_range_touched(uint32_t lo, uint32_t hi) {
    for (uint32_t i = 0; i < dSegNum; ++i)
        if (overlaps(dTLB[i], lo, hi)) return true;
    for (uint32_t i = 0; i < iSegNum; ++i)
        if (overlaps(iTLB[i], lo, hi)) return true;
    return false;
}

static tlb_t *data_holder(uint32_t a) { return find_holder(dTLB, dSegNum, a); }

// Fills memory with the low byte of the 32-bit value at buf, so buf must have four readable bytes
// whatever size is. Nothing happens if no data segment holds a, and the fill stops at the end of
// that segment.
void set_dMap(uint32_t a, const void *buf, uint32_t size) {
    tlb_t *s = data_holder(a);
    if (!s) return;
    uint32_t v;
    std::memcpy(&v, buf, 4);
    uint64_t room = span(a, s->high);
    std::memset(host_of(*s, a), static_cast<int>(v & 0xFF),
                static_cast<size_t>(std::min<uint64_t>(size, room)));
}

// Copies size bytes but stops at the end of the data segment that holds a; without such a segment
// nothing is copied.
void fill_dMap(uint32_t a, const void *buf, uint32_t size) {
    tlb_t *s = data_holder(a);
    if (!s) return;
    uint64_t room = span(a, s->high);
    std::memcpy(host_of(*s, a), buf, static_cast<size_t>(std::min<uint64_t>(size, room)));
}

// ---------------------------------------------------------------------------------------------
// Block copies, piece by piece over the segments.

static bool block_copy(uint32_t a, uint8_t *rbuf, const uint8_t *wbuf, uint32_t n) {
    const bool write = wbuf != nullptr;
    while (n) {
        bool is_inst;
        // Asks for one byte only, so a piece may start anywhere and run to the end of its segment;
        // the next round finds the following one.
        tlb_t *s = scan(a, a, is_inst);
        if (s) {
            uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n, span(a, s->high)));
            if (write) {
                if (is_inst || s->inst) invalidate_write(a, k);
                std::memcpy(host_of(*s, a), wbuf, k);
                wbuf += k;
            } else {
                std::memcpy(rbuf, host_of(*s, a), k);
                rbuf += k;
            }
            n -= k;
            if (n == 0) break;
            a += k;
            continue;
        }
        int pol = write ? illegal_mem_write : illegal_mem_read;
        if (pol == 4) {
            illegal_mem_alloc(a);
            // Without this check the loop would repeat forever if no memory came into being at a.
            if (!data_holder(a)) return false;
            continue;
        }
        // Scratch policies: at most the scratch area at a time, up to the next segment.
        uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n, sizeof dummy));
        uint8_t *p = policy(pol, a, k, write);
        if (!p) return false;
        if (write) {
            std::memcpy(p, wbuf, k);
            wbuf += k;
        } else {
            std::memcpy(rbuf, p, k);
            rbuf += k;
        }
        n -= k;
        a += k;
    }
    return true;
}

bool mem_block_read(uint32_t a, uint8_t *buf, uint32_t n) { return block_copy(a, buf, nullptr, n); }
bool mem_block_write(uint32_t a, const uint8_t *buf, uint32_t n) {
    if (n == 0) return true;
    return block_copy(a, nullptr, buf, n);
}

// ---------------------------------------------------------------------------------------------
// Access routines. A range that no single segment can hold is moved byte by byte.

static inline const uint8_t *rd(uint32_t a, uint32_t n, uint8_t *tmp) {
    const uint8_t *p = dMap_read(a, n);
    if (p) return p;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *q = dMap_read(a + i, 1);
        tmp[i] = q ? *q : 0;
    }
    return tmp;
}

// Counterpart of rd. Bytes for which no address is found are dropped without notice to the caller.
static inline void wr(uint32_t a, const uint8_t *src, uint32_t n) {
    uint8_t *p = dMap_write(a, n);
    if (p) {
        std::memcpy(p, src, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t *q = dMap_write(a + i, 1);
        if (q) *q = src[i];
    }
}

static void r_b(uint8_t *buf, uint32_t a) {
    uint8_t t[1];
    *buf = *rd(a, 1, t);
}
static void r_4_b(uint8_t *buf, uint32_t a) {
    uint8_t t[4];
    std::memcpy(buf, rd(a, 4, t), 4);
}
static void r_8_b(uint8_t *buf, uint32_t a) {
    uint8_t t[8];
    std::memcpy(buf, rd(a, 8, t), 8);
}
static void w_b(const uint8_t *buf, uint32_t count, uint32_t a) {
    // Short writes go through dMap_write and so through its cache or profiling; longer ones are
    // copied segment by segment and are not counted in the profiles.
    if (count <= 8)
        wr(a, buf, count);
    else
        mem_block_write(a, buf, count);
}

// Swap is fixed at compile time and the version is chosen once by select_access_routines, so an
// access does not test the byte order.
template <bool Swap> static void r_h(uint16_t *buf, uint32_t a) {
    uint8_t t[2];
    uint16_t v;
    // Copied by bytes because the host address may not be aligned for the type.
    std::memcpy(&v, rd(a, 2, t), 2);
    *buf = Swap ? swap16(v) : v;
}
template <bool Swap> static void r_w(uint32_t *buf, uint32_t a) {
    uint8_t t[4];
    uint32_t v;
    std::memcpy(&v, rd(a, 4, t), 4);
    *buf = Swap ? swap32(v) : v;
}
// Each word is swapped by itself; their order stays, with buf[0] from a and buf[1] from a + 4.
template <bool Swap> static void r_2_w(uint32_t *buf, uint32_t a) {
    uint8_t t[8];
    uint32_t v[2];
    std::memcpy(v, rd(a, 8, t), 8);
    buf[0] = Swap ? swap32(v[0]) : v[0];
    buf[1] = Swap ? swap32(v[1]) : v[1];
}
template <bool Swap> static void w_h(const uint16_t *buf, uint32_t a) {
    uint16_t v = Swap ? swap16(*buf) : *buf;
    uint8_t b[2];
    std::memcpy(b, &v, 2);
    wr(a, b, 2);
}
template <bool Swap> static void w_w(const uint32_t *buf, uint32_t a) {
    uint32_t v = Swap ? swap32(*buf) : *buf;
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    wr(a, b, 4);
}
template <bool Swap> static void w_2_w(const uint32_t *buf, uint32_t a) {
    uint32_t v[2] = {Swap ? swap32(buf[0]) : buf[0], Swap ? swap32(buf[1]) : buf[1]};
    uint8_t b[8];
    std::memcpy(b, v, 8);
    wr(a, b, 8);
}

// These defaults apply until configure_mem selects others. The byte routines have no swapped
// version, as single bytes have no order.
void (*mread_b)(uint8_t *, uint32_t) = r_b;
void (*mread_4_b)(uint8_t *, uint32_t) = r_4_b;
void (*mread_8_b)(uint8_t *, uint32_t) = r_8_b;
void (*mread_h)(uint16_t *, uint32_t) = r_h<false>;
void (*mread_w)(uint32_t *, uint32_t) = r_w<false>;
void (*mread_2_w)(uint32_t *, uint32_t) = r_2_w<false>;
void (*mwrite_b)(const uint8_t *, uint32_t, uint32_t) = w_b;
void (*mwrite_h)(const uint16_t *, uint32_t) = w_h<false>;
void (*mwrite_w)(const uint32_t *, uint32_t) = w_w<false>;
void (*mwrite_2_w)(const uint32_t *, uint32_t) = w_2_w<false>;

static void select_access_routines() {
    if (cross_endian) {
        mread_h = r_h<true>;
        mread_w = r_w<true>;
        mread_2_w = r_2_w<true>;
        mwrite_h = w_h<true>;
        mwrite_w = w_w<true>;
        mwrite_2_w = w_2_w<true>;
    } else {
        mread_h = r_h<false>;
        mread_w = r_w<false>;
        mread_2_w = r_2_w<false>;
        mwrite_h = w_h<false>;
        mwrite_w = w_w<false>;
        mwrite_2_w = w_2_w<false>;
    }
    // The profiling lookups are also used for time_prof alone; they then bypass the segment cache
    // but count nothing, as the counters depend on mem_prof.
    if (time_prof || mem_prof) {
        dMap_read = prof_dMap_read;
        dMap_write = prof_dMap_write;
    } else {
        dMap_read = plain_dMap_read;
        dMap_write = plain_dMap_write;
    }
}

// ---------------------------------------------------------------------------------------------
// Unaligned accesses.

static inline bool target_big() { return g_target_endian == TARG_BIG_ENDIAN; }

// An odd address is read as two bytes and put together in target order: 0x12 followed by 0x34
// gives 0x1234 on a big-endian target and 0x3412 otherwise.
void mread_h_u(uint16_t *buf, uint32_t a) {
    if ((a & 1) == 0) {
        mem_read_h(buf, a);
        return;
    }
    uint8_t b0, b1;
    mread_b(&b0, a);
    mread_b(&b1, a + 1);
    *buf = target_big() ? static_cast<uint16_t>(b0 << 8 | b1) : static_cast<uint16_t>(b1 << 8 | b0);
}

// An unaligned word is gathered from its four bytes and then rotated left by 8 bits per byte of
// misalignment. Little-endian bytes 11 22 33 44 at 0x1001 give 0x44332211, returned as 0x33221144.
// A caller that wants the plain value must rotate right by the same amount.
void mread_w_u(uint32_t *buf, uint32_t a) {
    if ((a & 3) == 0) {
        mem_read_w(buf, a);
        return;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t b;
        mread_b(&b, a + i);
        v |= target_big() ? uint32_t(b) << (24 - 8 * i) : uint32_t(b) << (8 * i);
    }
    *buf = rotate_left(v, 8 * (a & 3));
}

void mwrite_h_u(const uint16_t *buf, uint32_t a) {
    if ((a & 1) == 0) {
        mem_write_h(buf, a);
        return;
    }
    uint16_t v = *buf;
    uint8_t b[2];
    if (target_big()) {
        b[0] = static_cast<uint8_t>(v >> 8);
        b[1] = static_cast<uint8_t>(v);
    } else {
        b[0] = static_cast<uint8_t>(v);
        b[1] = static_cast<uint8_t>(v >> 8);
    }
    mwrite_b(&b[0], 1, a);
    mwrite_b(&b[1], 1, a + 1);
}

// Unlike mread_w_u there is no rotation: the bytes go straight to a up to a + 3. On a
// little-endian target 0x11223344 is stored as 44 33 22 11.
void mwrite_w_u(const uint32_t *buf, uint32_t a) {
    if ((a & 3) == 0) {
        mem_write_w(buf, a);
        return;
    }
    uint32_t v = *buf;
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t b = static_cast<uint8_t>(target_big() ? v >> (24 - 8 * i) : v >> (8 * i));
        mwrite_b(&b, 1, a + i);
    }
}

// For size 1, count is the number of bytes. For size 4, count 1 writes one word and any other
// count writes exactly two. For size 2 it is ignored, and other sizes write nothing.
void mwrite(const void *buf, uint32_t size, uint32_t count, uint32_t a) {
    switch (size) {
    case 1: mwrite_b(static_cast<const uint8_t *>(buf), count, a); break;
    case 2: mwrite_h(static_cast<const uint16_t *>(buf), a); break;
    case 4:
        if (count == 1)
            mwrite_w(static_cast<const uint32_t *>(buf), a);
        else
            mwrite_2_w(static_cast<const uint32_t *>(buf), a);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Miss counts and profile writers.

static void add_miss(uint32_t a, bool write) {
    tlb_t *s = data_holder(a);
    if (!s) return;
    uint32_t *m = write ? s->w_miss : s->r_miss;
    if (m) m[(a - s->low) / 4] += 1;
}
void add_read_miss(uint32_t a) { add_miss(a, false); }
void add_write_miss(uint32_t a) { add_miss(a, true); }

// Bit flags, so that reads and writes can be combined in one output.
enum { P_R = 1, P_W = 2 };

// Writes one line per word with a nonzero sum: the address in decimal, rounded down to a multiple
// of 4, and the count.
static void write_counts(FILE *f, bool miss, int which) {
    for (uint32_t i = 0; i < dSegNum; ++i) {
        const tlb_t &s = dTLB[i];
        if (s.retired) continue;
        const uint32_t *r = miss ? s.r_miss : s.r_prof;
        const uint32_t *w = miss ? s.w_miss : s.w_prof;
        // Must match the length that give_profiles allocated.
        uint32_t words = static_cast<uint32_t>((uint64_t(s.high) - s.low + 4) / 4);
        for (uint32_t k = 0; k < words; ++k) {
            uint32_t v = 0;
            if ((which & P_R) && r) v += r[k];
            if ((which & P_W) && w) v += w[k];
            if (v) std::fprintf(f, "%u\t%u\n", ((s.low + 4 * k) / 4) * 4, v);
        }
    }
}

// Writes misses as a percentage of accesses per word: 3 misses in 8 accesses give 37.50. Missing
// counter arrays count as zero.
static void write_rate(FILE *f, int which) {
    for (uint32_t i = 0; i < dSegNum; ++i) {
        const tlb_t &s = dTLB[i];
        if (s.retired) continue;
        uint32_t words = static_cast<uint32_t>((uint64_t(s.high) - s.low + 4) / 4);
        for (uint32_t k = 0; k < words; ++k) {
            uint32_t acc = 0, miss = 0;
            if (which & P_R) {
                acc += s.r_prof ? s.r_prof[k] : 0;
                miss += s.r_miss ? s.r_miss[k] : 0;
            }
            if (which & P_W) {
                acc += s.w_prof ? s.w_prof[k] : 0;
                miss += s.w_miss ? s.w_miss[k] : 0;
            }
            // Words without counted accesses are left out, which also keeps the division from
            // dividing by zero.
            if (acc) std::fprintf(f, "%u\t%.2f\n", ((s.low + 4 * k) / 4) * 4, 100.0 * miss / acc);
        }
    }
}

void write_prof(FILE *f) { write_counts(f, false, P_R | P_W); }
void write_r_prof(FILE *f) { write_counts(f, false, P_R); }
void write_w_prof(FILE *f) { write_counts(f, false, P_W); }
void write_miss(FILE *f) { write_counts(f, true, P_R | P_W); }
void write_r_miss(FILE *f) { write_counts(f, true, P_R); }
void write_w_miss(FILE *f) { write_counts(f, true, P_W); }
void write_miss_rate(FILE *f) { write_rate(f, P_R | P_W); }
void write_r_miss_rate(FILE *f) { write_rate(f, P_R); }
void write_w_miss_rate(FILE *f) { write_rate(f, P_W); }
