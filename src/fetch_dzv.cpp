// Program-fetch models of the fixed-point sets: the DZV-A model (raw words, a fixed miss
// cost; also used by DZV-F) and the four-stage DZV-B model; and the choice of model.
#include "cache_lines.h"
#include "kestrel_mem.h"
#include "semantics.h"
#include "sim_decode.h"
#include "sim_decode_store.h"
#include "sim_run.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr u32 DZVA_MISS_CYCLES = 5;
// Packets are walked at most this far: memory whose p-bits never end cannot hold a walk.
constexpr u32 WALK_LIMIT = 256;

// Stall cycles of a fetch model, spent at once.
[[gnu::noinline]] void spend_stall(u32 stall, u32 cause) {
    global.l1p_cache->stall_cycles += stall;
    do_cycle_boundary(stall);
    global.cycle_count += stall;
    global.stats.cycles += stall;
    if (cause) global.stats.cycles_by_stall[cause] += stall;
}

// The p-bit of the raw word at a, false when a is not mapped.
bool mapped_with_p_bit(u32 a, bool *mapped) {
    u8 *host = iMap(a);
    *mapped = host && iMap(a + 3) == host + 3;
    if (!*mapped) return false;
    u32 word = 0;
    if (mem.templ.handler[MA_READ_W])
        mem.templ.handler[MA_READ_W](&word, host);
    else
        std::memcpy(&word, host, 4);
    return word & 1;
}

inline void spend_fetch_stall(u32 stall, u32 cause) {
    if (stall) spend_stall(stall, cause);
}

// Walks already made, by start address: a walk reads only code words and the segment table,
// so the table stands until a store into code or a new segment, and is emptied then.
struct walk_memo {
    u32 start = 0xFFFFFFFF;
    u32 next = 0;
};
walk_memo walks[256];
u32 walks_code_gen = 0, walks_segments = 0;

void clear_walks() {
    for (walk_memo &m : walks) m = walk_memo{};
    walks_code_gen = code_generation;
    walks_segments = mem.num_isegs + (mem.num_dsegs << 16);
}

// The DZV-A model steps over a packet by the raw words' p-bits.
[[gnu::noinline]] void walk_dispatch_pc() {
    if (walks_code_gen != code_generation || walks_segments != mem.num_isegs + (mem.num_dsegs << 16))
        clear_walks();
    const u32 start = global.pf_dispatch_pc;
    u32 a = start;
    bool mapped = false;
    for (u32 k = 0; k < WALK_LIMIT && mapped_with_p_bit(a, &mapped); ++k) a += 4;
    global.pf_dispatch_pc = a + 4;
    walks[(start >> 2) & 255] = {start, a + 4};
}

inline void step_dispatch_pc() {
    const walk_memo &m = walks[(global.pf_dispatch_pc >> 2) & 255];
    if (m.start == global.pf_dispatch_pc && walks_code_gen == code_generation &&
        walks_segments == mem.num_isegs + (mem.num_dsegs << 16))
        global.pf_dispatch_pc = m.next;
    else
        walk_dispatch_pc();
}

[[gnu::noinline]] u32 dzva_read_full(u32 address) {
    return l1p_read(address, global.l1p_cache) == 0 ? DZVA_MISS_CYCLES : 0;
}

// One fetch packet read of the DZV-A model; the stall it costs. A plain hit is answered in
// line.
[[gnu::always_inline]] inline u32 dzva_read(u32 address) {
    if (l1p_read == i_cache_read && cache_detail::plain_program_hit(address, global.l1p_cache)) return 0;
    return dzva_read_full(address);
}

} // namespace

void init_dzva_icache() {
    // A run starts from a segment table of its own: walks of an earlier one do not count.
    clear_walks();
    global.pf_fetch_addr = global.pc & ~31u;
    for (int k = 0; k < 3; ++k) {
        dzva_read(global.pf_fetch_addr);
        global.pf_fetch_addr += 32;
    }
    global.pf_dispatch_pc = global.pc;
    dzva_read(global.pf_fetch_addr);
    step_dispatch_pc();
    if (global.pf_dispatch_pc % 32 == 0) {
        global.pf_fetch_addr += 32;
        dzva_read(global.pf_fetch_addr);
    }
    step_dispatch_pc();
    if (global.pf_dispatch_pc % 32 == 0) {
        global.pf_fetch_addr += 32;
        global.pf_request = 1;
    }
}

void dzva_icache() {
    global.pf_in_flight = global.pf_in_flight - global.pf_branch_end + global.pf_branch_start;
    u32 stall = 0;
    if (global.pf_fetch_needed) {
        if (global.pf_request || global.pf_in_flight) {
            stall = dzva_read(global.pf_fetch_addr);
            global.pf_request = 0;
        }
        step_dispatch_pc();
        if (global.pf_in_flight || global.pf_dispatch_pc % 32 == 0) {
            global.pf_fetch_addr += 32;
            global.pf_request = 1;
        }
    } else if (global.pf_in_flight) {
        stall = dzva_read(global.pf_fetch_addr);
        global.pf_fetch_addr += 32;
        global.pf_request = 0;
    }
    spend_fetch_stall(stall, 0);
    global.pf_fetch_needed = global.pf_branch_start = global.pf_branch_end = 0;
}

void dzva_icache_branch(u32 target) {
    enter_word(&global.pf_fetch_addr, target & ~31u, 2);
    enter_word(&global.pf_dispatch_pc, target, 5);
    enter_word(&global.pf_request, 1, 5);
    enter_word(&global.pf_branch_end, 1, 5);
    enter_word(&global.pf_branch_start, 1, 2);
    enter_word(&global.pf_fetch_needed, 1, 5);
    enter_word(&global.pf_fetch_needed, 1, 6);
}

namespace {

// Latency of one DZV-B fetch-packet read; a miss also keeps the cache busy for the next.
u32 dzvb_read(u32 address) {
    if (l1p_read(address, global.l1p_cache) != 0) return 0;
    const u32 latency = global.l1p_cache->miss_penalty + global.zpf_miss_wait;
    global.zpf_miss_wait += global.l1p_cache->miss_occupancy;
    return latency;
}

// The code segment of the last walk. It answers while it is still an entry of the current
// tables and holds the address: segments never overlap, so it is the one iMap would find.
const tlb_entry_t *code_seg = nullptr;

bool in_table(const tlb_entry_t *s, const tlb_entry_t *segs, u32 n) {
    const auto p = reinterpret_cast<std::uintptr_t>(s), base = reinterpret_cast<std::uintptr_t>(segs);
    return segs && p >= base && p < base + n * sizeof(tlb_entry_t);
}

bool code_mapped(u32 a) {
    const tlb_entry_t *s = code_seg;
    if (s && (in_table(s, mem.isegs, mem.num_isegs) || in_table(s, mem.dsegs, mem.num_dsegs)) &&
        s->low <= a && a <= s->high)
        return true;
    if (!iMap(a)) return false;
    for (const auto &[segs, n] : {std::pair{mem.isegs, mem.num_isegs}, std::pair{mem.dsegs, mem.num_dsegs}})
        for (u32 i = 0; i < n; ++i)
            if (segs[i].low <= a && a <= segs[i].high) {
                code_seg = &segs[i];
                return true;
            }
    return true;
}

// Dispatch step: walks the packet at stage 2; returns whether the next packet starts in the
// same fetch packet.
u32 dzvb_dispatch() {
    if (global.zpf_hold) {
        global.zpf_hold -= 1;
        return 1;
    }
    action_t *const saved = global.cur_action;
    u32 a = global.zpf_stage_addr[2] & ~1u, o = global.zpf_stage_addr[2] & 30, n = 0;
    for (u32 k = 0; k < WALK_LIMIT; ++k) {
        if (!code_mapped(a)) {
            a += 4, o += 4;
            break;
        }
        action_t *e = &global.decode_store[(a >> global.decode_shift) & global.decode_mask];
        global.cur_action = e;
        if (e->addr != a) decode(a, 0);
        if (e->nop_cycles > n) n = e->nop_cycles;
        const u32 size = e->size ? e->size : 4;
        a += size, o += size;
        if (!e->p_bit || o >= 64) break;
    }
    global.cur_action = saved;
    global.zpf_hold = global.zpf_hold_next;
    global.zpf_hold_next = n;
    global.zpf_stage_addr[2] = a;
    return o < 32;
}

} // namespace

void z_dzvb_icache() {
    u32 *addr = global.zpf_stage_addr, *wait = global.zpf_stage_wait;
    u32 stall = 0;
    if (global.zpf_miss_wait) global.zpf_miss_wait -= 1;
    const u32 room = dzvb_dispatch();
    int k = -1;
    for (int s = 2; s >= 0; --s)
        if (addr[s] & 1) {
            k = s;
            break;
        }
    bool fetch_due = false;
    if (k >= 0 || !room) {
        if (addr[1] & 1) {
            global.zpf_hold = global.zpf_hold ? 1 : 0;
            global.zpf_hold_next = 0;
            if (room) wait[2] = 0;
            addr[1] &= ~1u;
        } else {
            addr[1] = addr[2];
        }
        stall = wait[2];
        // Stages top down to 0 move one on (top is at most 2).
        switch (room ? k : 1) {
        case 2: addr[3] = addr[2], wait[3] = wait[2]; [[fallthrough]];
        case 1: addr[2] = addr[1], wait[2] = wait[1]; [[fallthrough]];
        case 0: addr[1] = addr[0], wait[1] = wait[0]; break;
        default: break;
        }
        wait[0] = 0;
        fetch_due = true;
    }
    if (wait[0] | wait[1] | wait[2]) {
        const u32 passed = stall + 1;
        for (int s = 0; s < 3; ++s) wait[s] = wait[s] > passed ? wait[s] - passed : 0;
    }
    if (fetch_due || (global.zpf_next_fetch & 1)) {
        const u32 next = global.zpf_next_fetch;
        addr[0] = next;
        u32 latency = dzvb_read((next + 32) & ~31u);
        if (next & 1) {
            const u32 target = dzvb_read(next & ~31u);
            if (target > latency) latency = target;
        }
        wait[1] = latency;
        global.zpf_next_fetch = (next + 32) & ~1u;
    }
    if (stall) global.zpf_miss_wait = 0;
    spend_fetch_stall(stall, 0x01);
}

void z_dzvb_icache_branch(u32 target) { global.zpf_next_fetch = target | 1; }

void init_z_dzvb_icache() {
    code_seg = nullptr;
    global.zpf_hold = global.zpf_hold_next = 10000;
    for (u32 s = 0; s < 7; ++s) global.zpf_stage_addr[s] = global.zpf_stage_wait[s] = 0;
    global.zpf_miss_wait = 0;
    z_dzvb_icache_branch(global.pc);
    for (int k = 0; k < 6; ++k) z_dzvb_icache();
}

void install_fetch_model() {
    if (!global.l1p_cache || global.pcache_access) return;
    switch (global.pcache_kind) {
    case 0:
        global.pcache_init = init_dzva_icache;
        global.pcache_access = dzva_icache;
        global.icache_branch_hook = dzva_icache_branch;
        break;
    case 1:
        global.pcache_init = init_z_dzvb_icache;
        global.pcache_access = z_dzvb_icache;
        global.icache_branch_hook = z_dzvb_icache_branch;
        break;
    default:
        global.pcache_init = init_varzo_icache;
        global.icache_branch_hook = varzo_icache_branch;
        break;
    }
}
