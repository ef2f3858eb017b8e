// Memory access functions: every simulated load and store, the loader's writes, the C I/O
// transfers and the plug-in call-backs reach target memory here.
#include "dma.h"
#include "kestrel_callbacks.h"
#include "kestrel_mem.h"
#include "memwatch.h"
#include "sim_decode_store.h"
#include "tip.h"

namespace {

enum family { NPROF, WATCH, PROF };

inline bool holds_whole(const tlb_entry_t &s, u32 addr, u64 end) { return s.low <= addr && end <= s.high; }

// The segment that holds the whole access: data segments first, then instruction segments.
// Segments never overlap, so the last one found answers first without changing the result.
inline const tlb_entry_t *find_whole(u32 addr, u64 end) {
    const tlb_entry_t *s = mem.last_hit;
    if (s && holds_whole(*s, addr, end)) return s;
    for (u32 i = 0; i < mem.num_dsegs; ++i)
        if (holds_whole(mem.dsegs[i], addr, end)) return mem.last_hit = &mem.dsegs[i];
    for (u32 i = 0; i < mem.num_isegs; ++i)
        if (holds_whole(mem.isegs[i], addr, end)) return mem.last_hit = &mem.isegs[i];
    return nullptr;
}

// The first segment of a table that holds the first or the last byte of the access.
const tlb_entry_t *find_part(const tlb_entry_t *segs, u32 n, u32 addr, u64 end) {
    for (u32 i = 0; i < n; ++i) {
        const tlb_entry_t &s = segs[i];
        if (s.low <= addr && addr <= s.high) return &s;
        if (end <= 0xFFFFFFFFu && s.low <= end && end <= s.high) return &s;
    }
    return nullptr;
}

// The segment at which an access is split (data segments first); none: the access lies
// outside every segment and fault_address is its first byte.
const tlb_entry_t *find_split(u32 addr, u64 end) {
    const tlb_entry_t *S = find_part(mem.dsegs, mem.num_dsegs, addr, end);
    if (!S) S = find_part(mem.isegs, mem.num_isegs, addr, end);
    if (!S) mem.fault_address = addr;
    return S;
}

inline bool is_data_segment(const tlb_entry_t &s) {
    return &s >= mem.dsegs && &s < mem.dsegs + mem.num_dsegs;
}

// Profile counting and time-interval events of an access wholly inside one segment.
void profile(const tlb_entry_t &s, u32 addr, u32 end, bool store) {
    if (is_data_segment(s) && mem.profile_on && s.profiled && s.r_prof && s.w_prof) {
        u32 base = s.low >> 2;
        u32 *count = store ? s.w_prof : s.r_prof;
        count[(addr >> 2) - base] += 1;
        if (!mem.dcache_on) count[(end >> 2) - base] += (end - addr) >> 2;
    }
    if (mem.tip_on && !mem.dcache_on) {
        u32 bits = store ? 2 : 1;
        tip_event(mem.data_tip, addr, bits);
        if ((end & ~3u) != (addr & ~3u)) tip_event(mem.data_tip, addr + 4, bits);
    }
}

template <int F> inline void after_whole(const tlb_entry_t &s, u32 addr, u32 end, bool store) {
    if constexpr (F == WATCH) {
        if (store)
            mem_watch(addr, end);
        else
            dma_watch(addr, end);
    } else if constexpr (F == PROF) {
        profile(s, addr, end, store);
    }
    (void)s;
}

template <int F> inline void after_split(u32 addr, u32 end, bool store) {
    if constexpr (F == WATCH) {
        if (store)
            mem_watch(addr, end);
        else
            dma_watch(addr, end);
    }
}

// Splits an access at a boundary of S: the part inside S is transferred with S's block
// handler at `inside`, the other part through the installed block access function.
// `tmp` holds the access in target byte order.
void split_parts(const tlb_entry_t &S, u8 *tmp, u32 size, u32 addr, bool store, u32 invalidate_bytes) {
    na_mem_access_t dir = store ? NA_WRITE : NA_READ;
    auto inside = [&](u8 *part, u32 len, u32 at) {
        if (S.holds_code) invalidate_decode(addr, invalidate_bytes);
        S.handler_N[dir](part, len, host_of(S, at));
    };
    if (S.low <= addr) {
        u32 len1 = S.high - addr + 1;
        mem.fault_address = S.high + 1;
        inside(tmp, len1, addr);
        maccess_N(tmp + len1, dir, size - len1, S.high + 1);
    } else {
        u32 len1 = S.low - addr;
        mem.fault_address = addr;
        if (store) {
            inside(tmp + len1, size - len1, S.low);
            maccess_N(tmp, dir, len1, addr);
        } else {
            maccess_N(tmp, dir, len1, addr);
            inside(tmp + len1, size - len1, S.low);
        }
    }
}

template <int F> [[gnu::noinline]] void single_rest(void *buf, mem_access_t kind, u32 addr) {
    u32 size = data_size[kind];
    bool store = kind >= MA_WRITE_B;
    u64 end = static_cast<u64>(addr) + size - 1;
    if (const tlb_entry_t *s = find_whole(addr, end)) {
        if (s->holds_code) invalidate_decode(addr, 8);
        s->handler[kind](buf, host_of(*s, addr));
        after_whole<F>(*s, addr, static_cast<u32>(end), store);
        return;
    }
    const tlb_entry_t *S = find_split(addr, end);
    if (!S) {
        dummy_access(buf, kind);
        return;
    }
    u8 tmp[8] = {};
    if (store) mem.templ.handler[kind](buf, tmp);
    split_parts(*S, tmp, size, addr, store, 8);
    if (!store) mem.templ.handler[kind](buf, tmp);
    after_split<F>(addr, static_cast<u32>(end), store);
}

// The common access lies wholly inside the segment of the last one, which holds no code: the
// segment's handler and the family's own work, what the full path does then.
template <int F> inline void single(void *buf, mem_access_t kind, u32 addr) {
    const tlb_entry_t *s = mem.last_hit;
    const u64 end = static_cast<u64>(addr) + data_size[kind] - 1;
    if (s && !s->holds_code && holds_whole(*s, addr, end)) {
        s->handler[kind](buf, host_of(*s, addr));
        after_whole<F>(*s, addr, static_cast<u32>(end), kind >= MA_WRITE_B);
        return;
    }
    single_rest<F>(buf, kind, addr);
}

// The plain family called directly, the others through the pointer.
inline void direct_access(void *buf, mem_access_t kind, u32 addr) {
    if (maccess == nprof_maccess)
        single<NPROF>(buf, kind, addr);
    else
        maccess(buf, kind, addr);
}

template <int F> void block(void *buf, na_mem_access_t dir, u32 count, u32 addr) {
    if (count == 0) return;
    bool store = dir == NA_WRITE;
    u64 end = static_cast<u64>(addr) + count - 1;
    if (const tlb_entry_t *s = find_whole(addr, end)) {
        if (s->holds_code) invalidate_decode(addr, count);
        s->handler_N[dir](buf, count, host_of(*s, addr));
        after_whole<F>(*s, addr, static_cast<u32>(end), store);
        return;
    }
    const tlb_entry_t *S = find_split(addr, end);
    if (!S) {
        dummy_access_N(buf, dir, count);
        return;
    }
    split_parts(*S, static_cast<u8 *>(buf), count, addr, store, count);
    after_split<F>(addr, static_cast<u32>(end), store);
}

} // namespace

void nprof_maccess(void *buf, mem_access_t kind, u32 addr) { single<NPROF>(buf, kind, addr); }
void watch_maccess(void *buf, mem_access_t kind, u32 addr) { single<WATCH>(buf, kind, addr); }
void prof_maccess(void *buf, mem_access_t kind, u32 addr) { single<PROF>(buf, kind, addr); }
void nprof_maccess_N(void *buf, na_mem_access_t dir, u32 count, u32 addr) {
    block<NPROF>(buf, dir, count, addr);
}
void watch_maccess_N(void *buf, na_mem_access_t dir, u32 count, u32 addr) {
    block<WATCH>(buf, dir, count, addr);
}
void prof_maccess_N(void *buf, na_mem_access_t dir, u32 count, u32 addr) {
    block<PROF>(buf, dir, count, addr);
}

// Miss counters: the first profiled data segment holding the address decides.
static tlb_entry_t *profiled_segment(tlb_entry_t *segs, u32 n, u32 addr) {
    for (u32 i = 0; i < n; ++i)
        if (segs[i].low <= addr && addr <= segs[i].high && segs[i].profiled) return &segs[i];
    return nullptr;
}

static void count_miss(tlb_entry_t *s, u32 *tlb_entry_t::*field, u32 addr) {
    if (s && s->*field) (s->*field)[(addr >> 2) - (s->low >> 2)] += 1;
}

void add_read_miss(u32 address) {
    count_miss(profiled_segment(mem.dsegs, mem.num_dsegs, address), &tlb_entry_t::r_miss, address);
}
void add_write_miss(u32 address) {
    count_miss(profiled_segment(mem.dsegs, mem.num_dsegs, address), &tlb_entry_t::w_miss, address);
}

void add_l2_miss(u32 address) {
    tlb_entry_t *s = profiled_segment(mem.dsegs, mem.num_dsegs, address);
    if (!s) s = profiled_segment(mem.isegs, mem.num_isegs, address);
    count_miss(s, &tlb_entry_t::l2_miss, address);
}

void mwrite(void *buf, u32 size, u32 count, u32 address) {
    if (size == 1 && count == 1)
        direct_access(buf, MA_WRITE_B, address);
    else if (size == 1)
        maccess_N(buf, NA_WRITE, count, address);
    else if (size == 2)
        direct_access(buf, MA_WRITE_H, address);
    else if (size == 4 && count == 1)
        direct_access(buf, MA_WRITE_W, address);
    else if (size == 4)
        direct_access(buf, MA_WRITE_2W, address);
}

extern "C" void iss_mem_read(unsigned addr, unsigned n, unsigned char *buf) {
    maccess_N(buf, NA_READ, n, addr);
}
extern "C" void iss_mem_write(unsigned addr, unsigned n, unsigned char *buf) {
    maccess_N(buf, NA_WRITE, n, addr);
}
