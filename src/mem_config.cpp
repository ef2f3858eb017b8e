// Segment tables, access templates, memory attributes, the stray-access policy and the
// per-word memory profile writers.
#include "kestrel_callbacks.h"
#include "kestrel_mem.h"
#include "utils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The single memory state shared by the code below. configure_mem_profile records the switches,
// configure_mem then builds empty tables and picks the template, and add_iMap and add_dMap fill
// the tables. The stray handlers take their address from mem.fault_address, so it must be set
// before they are called.
mem_t mem;

// Both pointers are replaced as a pair, so single and block accesses stay in the same family.
maccess_t maccess = nprof_maccess;
maccess_N_t maccess_N = nprof_maccess_N;

// ---------------------------------------------------------------------------------------------
// Per-width handlers: host stores hold target bytes in target order.

u32 swap32(u32 v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }
// The left shift runs on a promoted int and spills past 16 bits, which the cast cuts off: 0x1234
// gives 0x123412, then 0x3412.
u16 swap16(u16 v) { return static_cast<u16>((v >> 8) | (v << 8)); }

// In all these handlers v is the caller's value and h the host address, for reads and writes
// alike. memcpy keeps the copy valid when either pointer is unaligned.
static void both_mread_b(void *v, u8 *h) { std::memcpy(v, h, 1); }
static void both_mwrite_b(void *v, u8 *h) { std::memcpy(h, v, 1); }
static void same_mread_h(void *v, u8 *h) { std::memcpy(v, h, 2); }
static void same_mwrite_h(void *v, u8 *h) { std::memcpy(h, v, 2); }
static void same_mread_w(void *v, u8 *h) { std::memcpy(v, h, 4); }
static void same_mwrite_w(void *v, u8 *h) { std::memcpy(h, v, 4); }
static void same_mread_2_w(void *v, u8 *h) { std::memcpy(v, h, 8); }
static void same_mwrite_2_w(void *v, u8 *h) { std::memcpy(h, v, 8); }

// Swaps in a local copy, so neither the store nor the caller's buffer is ever read through a
// wrongly aligned or typed pointer.
static void cross_mread_h(void *v, u8 *h) {
    u16 x;
    std::memcpy(&x, h, 2);
    x = swap16(x);
    std::memcpy(v, &x, 2);
}
static void cross_mwrite_h(void *v, u8 *h) {
    u16 x;
    std::memcpy(&x, v, 2);
    x = swap16(x);
    std::memcpy(h, &x, 2);
}
// Target bytes 12 34 56 78 load on a little-endian host as 0x78563412, and the swap turns that
// into 0x12345678.
static void cross_mread_w(void *v, u8 *h) {
    u32 x;
    std::memcpy(&x, h, 4);
    x = swap32(x);
    std::memcpy(v, &x, 4);
}
// The swap is its own inverse, so a value written here and read back through cross_mread_w is
// unchanged.
static void cross_mwrite_w(void *v, u8 *h) {
    u32 x;
    std::memcpy(&x, v, 4);
    x = swap32(x);
    std::memcpy(h, &x, 4);
}
// Each word byte-reversed, word order kept.
static void cross_mread_2_w(void *v, u8 *h) {
    cross_mread_w(v, h);
    cross_mread_w(static_cast<u8 *>(v) + 4, h + 4);
}
static void cross_mwrite_2_w(void *v, u8 *h) {
    cross_mwrite_w(v, h);
    cross_mwrite_w(static_cast<u8 *>(v) + 4, h + 4);
}
// Block copies serve both byte orders without swapping, because the caller receives raw bytes in
// target order rather than a value.
static void both_mread_N_b(void *buf, u32 n, u8 *h) { std::memcpy(buf, h, n); }
static void both_mwrite_N_b(void *buf, u32 n, u8 *h) { std::memcpy(h, buf, n); }

// Builds the entry that new_segment copies for each segment, so a segment without handlers of its
// own gets these.
static constexpr tlb_entry_t make_template(bool cross) {
    tlb_entry_t t{};
    t.high = 0xFFFFFFFF;
    t.low = 0;
    t.profiled = 1;
    // Slots follow the access kind: reads of 1, 2, 4 and 8 bytes in 0 to 3, then writes in the
    // same order in 4 to 7. Custom handler tables must use the same order.
    t.handler[0] = both_mread_b;
    t.handler[1] = cross ? cross_mread_h : same_mread_h;
    t.handler[2] = cross ? cross_mread_w : same_mread_w;
    t.handler[3] = cross ? cross_mread_2_w : same_mread_2_w;
    t.handler[4] = both_mwrite_b;
    t.handler[5] = cross ? cross_mwrite_h : same_mwrite_h;
    t.handler[6] = cross ? cross_mwrite_w : same_mwrite_w;
    t.handler[7] = cross ? cross_mwrite_2_w : same_mwrite_2_w;
    t.handler_N[0] = both_mread_N_b;
    t.handler_N[1] = both_mwrite_N_b;
    return t;
}

const tlb_entry_t same_dTLB = make_template(false);
const tlb_entry_t cross_dTLB = make_template(true);

// ---------------------------------------------------------------------------------------------
// Configuration

void configure_mem_profile(u32 profile_on, u32 tip_on, u32 watch_on, time_prof_t *data_tip, u32 dcache_on) {
    // Only stores the switches. configure_mem normalises them and acts on them, so it has to run
    // afterwards.
    mem.profile_on = profile_on;
    mem.tip_on = tip_on;
    mem.watch_on = watch_on;
    mem.data_tip = data_tip;
    mem.dcache_on = dcache_on;
}

// Profiling and tip take precedence over watching; the plain family is used only when all three
// are off.
static void install_family() {
    if (mem.tip_on || mem.profile_on) {
        maccess = prof_maccess;
        maccess_N = prof_maccess_N;
    } else if (mem.watch_on) {
        maccess = watch_maccess;
        maccess_N = watch_maccess_N;
    } else {
        maccess = nprof_maccess;
        maccess_N = nprof_maccess_N;
    }
}

void configure_mem(u32 cross) {
    // Tip data is kept only together with profiling, and both switches must be exactly 1; any
    // other value turns tip off. This has to happen before install_family reads the flag.
    mem.tip_on = (mem.tip_on == 1 && mem.profile_on == 1) ? 1 : 0;
    mem.dcache_on = mem.dcache_on == 1 ? 1 : 0;
    mem.capacity = 64;
    mem.warnings = 0;
    // The start-up applies 4096 after loading; the same size here keeps earlier strays alike.
    mem.alloc_size = 4096;
    // Strays start out as zero-filled reads and dropped writes, each with a warning.
    // configure_mem_illegal must therefore be called after this function, or its modes are
    // overwritten.
    mem.read_mode = mem.write_mode = 2;
    // Reconfiguring drops every segment added so far, so the maps have to be added again
    // afterwards. free accepts null.
    std::free(mem.isegs);
    std::free(mem.dsegs);
    mem.isegs = static_cast<tlb_entry_t *>(std::calloc(mem.capacity, sizeof(tlb_entry_t)));
    mem.dsegs = static_cast<tlb_entry_t *>(std::calloc(mem.capacity, sizeof(tlb_entry_t)));
    if (!mem.isegs || !mem.dsegs)
        sim_runtime_error("Internal memory error: TLB Memory realloc failed\n", get_pc());
    mem.num_isegs = mem.num_dsegs = 0;
    // It points into a table, so it must not outlive the one just freed.
    mem.last_hit = nullptr;
    install_family();
    // Segments copy the template when they are added, so the byte order has to be settled before
    // the first add_iMap or add_dMap.
    mem.templ = cross ? cross_dTLB : same_dTLB;
}

void configure_mem_illegal(u32 alloc_size, u32 read_mode, u32 write_mode) {
    mem.alloc_size = alloc_size;
    mem.read_mode = read_mode;
    mem.write_mode = write_mode;
}

void enable_mem_trace(void *handle) {
    mem.trace_on = 1;
    mem.trace_handle = handle;
    // Tracing runs in the profiling family. With profiling or tip on, that family is already
    // installed and the pointers stay as they are.
    if (!mem.profile_on && !mem.tip_on) {
        maccess = prof_maccess;
        maccess_N = prof_maccess_N;
    }
}

void disable_mem_trace() {
    mem.trace_on = 0;
    if (!mem.profile_on && !mem.tip_on) {
        maccess = nprof_maccess;
        maccess_N = nprof_maccess_N;
    }
}

// ---------------------------------------------------------------------------------------------
// Memory attributes

void setMemAttribute(u32 first, u32 last, u32 attribute, u32 mergeable) {
    std::vector<mem_attr> &list = mem.attributes;
    mem_attr add{first, last, attribute, mergeable};
    // Entries stand in ascending address order, so the search can stop at the first one that ends
    // above the new start. If there is none, the range goes at the end.
    auto r = std::find_if(list.begin(), list.end(), [&](const mem_attr &a) { return a.last > first; });
    if (r == list.end()) {
        list.push_back(add);
        return;
    }
    // The new range must lie wholly inside r or wholly below it. With r at [0x1000,0x1FFF], adding
    // [0x1800,0x27FF] is an error because it runs past the end of r.
    if (last > r->last || (first < r->first && last >= r->first)) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "Memory attribute initialization failure: [%08x,%08x] spans [%08x,%08x]\n", first, last,
                      r->first, r->last);
        other_error(text);
    }
    // The range falls in the gap below r, so nothing needs splitting.
    if (last < r->first) {
        list.insert(r, add);
    } else if (first > r->first && last < r->last) {
        // The range cuts r in three. Adding [0x1000,0x1FFF] to [0x0,0xFFFF] leaves [0x0,0xFFF],
        // the new range and [0x2000,0xFFFF]. The lower part is copied first, because the next line
        // overwrites r->first.
        mem_attr before{r->first, first - 1, r->attribute, r->mergeable};
        r->first = last + 1;
        // Inserting may move the vector's storage, so r is renewed from the result. It then points
        // at the new range, and the lower part goes in ahead of it.
        r = list.insert(r, add);
        list.insert(r, before);
    } else if (first > r->first) {
        // Both ranges end at the same address, so r keeps only the part below.
        r->last = first - 1;
        list.insert(r + 1, add);
    } else {
        // Both ranges start at the same address, so r keeps only the part above.
        r->first = last + 1;
        list.insert(r, add);
    }
}

// Returns 1 only if a single mergeable attribute range covers both the current and the next
// access.
u32 canMerge(u32 next_low, u32 next_high, u32 cur_low, u32 cur_high) {
    for (const mem_attr &a : mem.attributes) {
        // With ascending entries, the first one that reaches next_high is the only candidate, so
        // its answer is final.
        if (a.last >= next_high)
            return (a.first <= next_low && a.first <= cur_low && a.last >= cur_high && a.mergeable) ? 1 : 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Segment tables

static void grow_tables() {
    u32 cap = mem.capacity + 64;
    auto *i = static_cast<tlb_entry_t *>(std::realloc(mem.isegs, cap * sizeof(tlb_entry_t)));
    // Stored at once, because a successful realloc has already released the old block even if the
    // second one fails.
    if (i) mem.isegs = i;
    auto *d = i ? static_cast<tlb_entry_t *>(std::realloc(mem.dsegs, cap * sizeof(tlb_entry_t))) : nullptr;
    if (!i || !d) sim_runtime_error("Internal memory error: TLB Memory realloc failed\n", get_pc());
    mem.dsegs = d;
    // realloc leaves the added 64 entries undefined, while configure_mem starts with zeroed ones.
    std::memset(mem.isegs + mem.capacity, 0, 64 * sizeof(tlb_entry_t));
    std::memset(mem.dsegs + mem.capacity, 0, 64 * sizeof(tlb_entry_t));
    mem.capacity = cap;
    // The tables may have moved, which would leave the cached entry pointing into released memory.
    mem.last_hit = nullptr;
}

static u32 *counters(u32 low, u32 high, const char *failure) {
    // Counts every word the range touches, including partial ones at the ends: [0x1002,0x1009]
    // gives 0x402 - 0x400 + 1 = 3.
    std::size_t words = (high >> 2) - (low >> 2) + 1;
    auto *p = static_cast<u32 *>(std::calloc(words, sizeof(u32)));
    if (!p) {
        std::fputs(failure, stderr);
        std::exit(1);
    }
    return p;
}

static tlb_entry_t new_segment(u32 low, u32 high, std::ptrdiff_t offset, const mem_handler_t *handlers,
                               const mem_handler_N_t *block_handlers) {
    tlb_entry_t s = mem.templ;
    // A null table keeps the template's handlers; otherwise all eight, or both block handlers, are
    // replaced together.
    if (handlers) std::copy(handlers, handlers + 8, s.handler);
    if (block_handlers) std::copy(block_handlers, block_handlers + 2, s.handler_N);
    s.low = low;
    s.high = high;
    s.offset = offset;
    return s;
}

u32 add_iMap(u32 low, u32 high, std::ptrdiff_t offset, const mem_handler_t *handlers,
             const mem_handler_N_t *block_handlers) {
    if (mem.num_isegs == mem.capacity) grow_tables();
    tlb_entry_t s = new_segment(low, high, offset, handlers, block_handlers);
    s.holds_code = 1;
    s.has_memory = 1;
    if (mem.profile_on) {
        s.profiled = 1;
        // Instruction segments carry L2 counters whenever profiling is on, whether or not the data
        // cache is modelled.
        s.l2_miss = counters(low, high, "Failed to allocate memory for L2 miss profiling\n");
    }
    mem.isegs[mem.num_isegs++] = s;
    return high;
}

// Returns high, or the number of counted words when load and store counters were allocated. A null
// store marks a segment with no host memory, such as a register window.
u32 add_dMap(u32 low, u32 high, std::ptrdiff_t offset, u8 *store, const mem_handler_t *handlers,
             const mem_handler_N_t *block_handlers, u32 profiled) {
    // Growing comes first, since the table must have a free slot before the entry is stored at the
    // end.
    if (mem.num_dsegs == mem.capacity) grow_tables();
    tlb_entry_t s = new_segment(low, high, offset, handlers, block_handlers);
    s.holds_code = 0;
    s.store = store;
    s.has_memory = store != nullptr;
    s.profiled = profiled;
    u32 result = high;
    if (mem.profile_on && profiled) {
        s.r_prof = counters(low, high, "Failed to allocate memory for load profiling\n");
        s.w_prof = counters(low, high, "Failed to allocate memory for store profiling\n");
        // Miss counters exist only with the data cache on, so users of these pointers have to
        // check for null.
        if (mem.dcache_on) {
            s.r_miss = counters(low, high, "Failed to allocate memory for load miss profiling\n");
            s.w_miss = counters(low, high, "Failed to allocate memory for store miss profiling\n");
            s.l2_miss = counters(low, high, "Failed to allocate memory for L2 miss profiling\n");
        }
        result = (high >> 2) - (low >> 2) + 1;
    }
    mem.dsegs[mem.num_dsegs++] = s;
    return result;
}

// Register blocks have no host memory behind them: they map no instruction words.
u8 *iMap(u32 address) {
    // Instruction segments are searched first, so they win over a data segment holding the same
    // address.
    for (u32 i = 0; i < mem.num_isegs; ++i) {
        const tlb_entry_t &s = mem.isegs[i];
        if (s.low <= address && address <= s.high) return host_of(s, address);
    }
    for (u32 i = 0; i < mem.num_dsegs; ++i) {
        tlb_entry_t &s = mem.dsegs[i];
        if (s.low <= address && address <= s.high) {
            if (!s.has_memory) return nullptr;
            // Code is being fetched from a data segment, and the flag records that on the table
            // entry itself, hence the non-const reference.
            s.holds_code = 1;
            return host_of(s, address);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Accesses outside every segment

static void stray_report(bool store, bool trap) {
    char line[96];
    if (store)
        std::snprintf(line, sizeof line, "Memory addr. %08x out of range for store prior to pc: %08x\n",
                      mem.fault_address, get_pc());
    else
        std::snprintf(line, sizeof line, "Memory addr. %08x out of range for load at pc: %08x\n",
                      mem.fault_address, get_pc());
    if (trap) {
        std::fprintf(stderr, "Error: %s", line);
        std::exit(1);
    }
    std::fprintf(stderr, "Warning: %s", line);
    // Loads and stores share this count; the 10001st warning since configure_mem raises the error.
    if (++mem.warnings > 10000) sim_runtime_error("Too many memory warnings\n", get_pc());
}

// Returns true when the access is to be repeated at fault_address in a new block.
static bool stray(void *buf, u32 bytes, bool store) {
    // Loads and stores have separate modes: 1 is silent, 2 warns, 3 ends the program, 4 allocates
    // a block, and any other value ignores the access.
    u32 mode = store ? mem.write_mode : mem.read_mode;
    switch (mode) {
    case 1:
    case 2:
        // A tolerated load yields zeros instead of whatever the caller's buffer held.
        if (!store) std::memset(buf, 0, bytes);
        if (mode == 2) stray_report(store, false);
        return false;
    case 3: stray_report(store, true); return false;
    case 4: illegal_mem_alloc(mem.fault_address); return true;
    default: return false;
    }
}

void dummy_access(void *buf, mem_access_t kind) {
    // Saved before the repeated access, which goes through the access family again.
    u32 at = mem.fault_address;
    // Write kinds follow all read kinds in the enumeration, so one comparison tells them apart.
    if (stray(buf, data_size[kind], kind >= MA_WRITE_B)) maccess(buf, kind, at);
}

void dummy_access_N(void *buf, na_mem_access_t dir, u32 count) {
    u32 at = mem.fault_address;
    if (stray(buf, count, dir == NA_WRITE)) maccess_N(buf, dir, count, at);
}

// Trims the window [low, high] by a segment that overlaps it; the address stays inside.
static void trim(u32 address, const tlb_entry_t &s, u32 &low, u32 &high) {
    if (s.high < low || s.low > high) return;
    // The segment lies wholly inside the window, so the side without the address is cut. For
    // address 0x5000 in [0x4800,0x57FF], a segment [0x4C00,0x4CFF] moves low to 0x4D00.
    if (s.low >= low && s.high <= high) {
        if (s.high >= address)
            high = s.low - 1;
        else
            low = s.high + 1;
    } else if (s.low <= low) {
        // The segment covers the window's lower edge; as it does not hold the address, it must end
        // below it.
        low = s.high + 1;
    } else {
        high = s.low - 1;
    }
}

// Adds a zeroed data segment around an address that no segment holds. The return value is the
// start of the block, not the host byte of the address.
u8 *illegal_mem_alloc(u32 address) {
    if (mem.num_dsegs == mem.capacity) grow_tables();
    // A block smaller than two bytes would leave no window to align to.
    u32 size = std::max<u32>(mem.alloc_size, 2);
    u32 half = size / 2;
    // Aligning to half the size leaves at least half a block above the address before trimming.
    // With size 4096, address 0x12900 gives the window [0x12800,0x137FF].
    u32 low = address - address % half;
    // Computed in 64 bits so that a block at the top of the address space is clamped rather than
    // wrapping to a low address.
    u64 end = static_cast<u64>(low) + size - 1;
    u32 high = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(end);
    // Every overlapping segment trims the window, so no two segments ever share an address.
    for (u32 i = 0; i < mem.num_dsegs; ++i) trim(address, mem.dsegs[i], low, high);
    for (u32 i = 0; i < mem.num_isegs; ++i) trim(address, mem.isegs[i], low, high);
    // Rounds to whole 8-byte units with spare room past the end: 4096 bytes become 4112.
    std::size_t bytes = ((static_cast<u64>(high) - low + 1) / 8 + 2) * 8;
    auto *store = static_cast<u8 *>(std::calloc(bytes, 1));
    if (!store) {
        std::fprintf(stderr, "Memory allocation error for simulated data address %08x\n", low);
        std::exit(1);
    }
    // The offset is host minus target address, so adding a target address to it gives the host
    // byte.
    add_dMap(low, high, static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(store) - low), store,
             nullptr, nullptr, 1);
    return store;
}

// Raw contents go to the stream while the segment list goes to standard output. Segments without a
// store are skipped.
void memdump(FILE *stream) {
    for (u32 i = 0; i < mem.num_isegs; ++i) {
        const tlb_entry_t &s = mem.isegs[i];
        if (!s.store) continue;
        std::printf("iseg[%u] = <%08x,%08x>\n", i, s.low, s.high);
        std::fwrite(s.store, 1, static_cast<std::size_t>(s.high - s.low) + 1, stream);
    }
    for (u32 i = 0; i < mem.num_dsegs; ++i) {
        const tlb_entry_t &s = mem.dsegs[i];
        if (!s.store) continue;
        std::printf("dseg[%u] = <%08x,%08x>\n", i, s.low, s.high);
        std::fwrite(s.store, 1, static_cast<std::size_t>(s.high - s.low) + 1, stream);
    }
}

// ---------------------------------------------------------------------------------------------
// Memory profile writers: one line per word of each profiled segment.

template <typename Value> static void write_counts(FILE *f, const tlb_entry_t *segs, u32 n, Value value) {
    for (u32 k = 0; k < n; ++k) {
        const tlb_entry_t &s = segs[k];
        if (!s.profiled) continue;
        // Must match the word count in counters, since i indexes those arrays directly.
        u32 words = (s.high >> 2) - (s.low >> 2) + 1;
        for (u32 i = 0; i < words; ++i) value(f, s, i, (s.low & ~3u) + 4 * i);
    }
}

static void count_line(FILE *f, u32 addr, u64 count) {
    if (count) std::fprintf(f, "%u\t%u\n", addr, static_cast<u32>(count));
}

// Words without accesses get no line, which also avoids dividing by zero. Three misses in eight
// accesses print 37.50.
static void rate_line(FILE *f, u32 addr, u64 num, u64 den) {
    if (den) std::fprintf(f, "%u\t%.2f\n", addr, static_cast<double>(num) / static_cast<double>(den) * 100.0);
}

// Each writer supplies only a per-word statement using o, s, i and a; it must check its counters
// for null, because a profiled segment may have been added without them.
#define COUNT_WRITER(name, ...)                                                                              \
    void name(FILE *f) {                                                                                     \
        write_counts(f, mem.dsegs, mem.num_dsegs,                                                            \
                     [](FILE *o, const tlb_entry_t &s, u32 i, u32 a) { __VA_ARGS__; });                      \
    }

// The sum is widened first, so two large 32-bit counts do not wrap to zero and lose their line.
COUNT_WRITER(write_prof,
             if (s.r_prof && s.w_prof) count_line(o, a, static_cast<u64>(s.r_prof[i]) + s.w_prof[i]))
COUNT_WRITER(write_r_prof, if (s.r_prof) count_line(o, a, s.r_prof[i]))
COUNT_WRITER(write_w_prof, if (s.w_prof) count_line(o, a, s.w_prof[i]))
COUNT_WRITER(write_miss,
             if (s.r_miss && s.w_miss) count_line(o, a, static_cast<u64>(s.r_miss[i]) + s.w_miss[i]))
COUNT_WRITER(write_r_miss, if (s.r_miss) count_line(o, a, s.r_miss[i]))
COUNT_WRITER(write_w_miss, if (s.w_miss) count_line(o, a, s.w_miss[i]))
COUNT_WRITER(write_miss_rate, if (s.r_miss && s.w_miss && s.r_prof && s.w_prof)
                                  rate_line(o, a, static_cast<u64>(s.r_miss[i]) + s.w_miss[i],
                                            static_cast<u64>(s.r_prof[i]) + s.w_prof[i]))
COUNT_WRITER(write_r_miss_rate, if (s.r_miss && s.r_prof) rate_line(o, a, s.r_miss[i], s.r_prof[i]))
COUNT_WRITER(write_w_miss_rate, if (s.w_miss && s.w_prof) rate_line(o, a, s.w_miss[i], s.w_prof[i]))

void write_l2_miss(FILE *f) {
    auto line = [](FILE *o, const tlb_entry_t &s, u32 i, u32 a) {
        if (s.l2_miss) count_line(o, a, s.l2_miss[i]);
    };
    write_counts(f, mem.dsegs, mem.num_dsegs, line);
    // Instruction segments follow the data segments, so addresses are not ascending over the whole
    // output.
    write_counts(f, mem.isegs, mem.num_isegs, line);
}
