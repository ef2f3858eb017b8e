// The four-stage DZV-B program-fetch model's cycle step, in line for the DZV-B loop: the
// packet walk comes from its memo and a plain hit is answered here; walks, misses and
// stalls are the model's own (fetch_dzv.cpp).
#pragma once

#include "fetch_dzva.h"
#include "sim_decode.h"

namespace dzvb_fetch {

// Packet walks already made, by start address. A walk's answer stands while the code, the
// segment table and the decode entries it read stand: an entry still holding its address was
// decoded from the same code, and one that is gone sends the step back to the walk, which
// decodes it again. Entries change only by a decode or with the code generation, so a memo
// found to hold them holds while the sum of the two counts (its stamp) is unchanged. A new
// segment maps only addresses that were not mapped, so it cannot change a walk whose every
// word was: only such a memo is stamped.
struct packet_memo {
    static constexpr u32 MAX_WORDS = 6;
    u32 start = 0xFFFFFFFF;
    u32 end = 0;
    u32 nop = 0;
    u32 words = 0;
    u32 room = 0;                          // whether the packet after it starts in the same fetch packet
    u32 mapped = 0;                        // whether every word walked was mapped
    u32 stamp = 0;                         // the decode stamp its entries were last found to hold at
    const action_t *entry[MAX_WORDS] = {}; // the decode entry of each word, by its address
};
// The table with the code generation and segment counts it stands for, side by side.
struct packet_table {
    u32 code_gen = 0;
    u64 segments = 0;
    packet_memo packets[64];
};
inline packet_table packet_memos;

inline packet_memo &packet_slot(u32 start) { return packet_memos.packets[(start >> 2) & 63]; }

[[gnu::always_inline]] inline u32 decode_stamp() { return code_generation + decode_count; }

// The memo's entries still hold their addresses, each word following the last by its size.
inline bool entries_hold(const packet_memo &m) {
    u32 a = m.start;
    for (u32 k = 0; k < m.words; ++k) {
        const action_t *e = m.entry[k];
        if (e->addr != a) return false;
        a += e->size ? e->size : 4;
    }
    return true;
}

// The memo checked again under the current code and segments: whether it holds, stamped if
// it can be.
bool restamp(packet_memo &m);

[[gnu::always_inline]] inline const packet_memo *find_packet(u32 start) {
    packet_memo &m = packet_slot(start);
    if (m.start != start) return nullptr;
    if (m.stamp == decode_stamp()) return &m;
    return restamp(m) ? &m : nullptr;
}

// The packet after the one at start, at end, starts in the same fetch packet.
[[gnu::always_inline]] inline bool same_fetch_packet(u32 start, u32 end) {
    return (start & 30) + (end - start) < 32;
}

u32 walk_packet(u32 start, u32 *nop); // the walk, remembered when it can be
u32 read_full(u32 address);           // a read that is no plain hit: its latency
void spend_stall(u32 stall);          // the stall of a stage, spent at once

// Latency of one fetch-packet read; a miss also keeps the cache busy for the next.
[[gnu::always_inline]] inline u32 read(cache_st *plain, u32 address) {
    if (plain && dzva_fetch::plain_hit_of(plain, address)) return 0;
    return read_full(address);
}

// Dispatch step: walks the packet at stage 2; returns whether the next packet starts in the
// same fetch packet.
[[gnu::always_inline]] inline u32 dzvb_dispatch() {
    if (global.zpf_hold) {
        global.zpf_hold -= 1;
        return 1;
    }
    const u32 start = global.zpf_stage_addr[2] & ~1u;
    u32 a, n, room;
    if (const packet_memo *m = find_packet(start)) {
        a = m->end;
        n = m->nop;
        room = m->room;
    } else {
        a = walk_packet(start, &n);
        room = same_fetch_packet(start, a);
    }
    global.zpf_hold = global.zpf_hold_next;
    global.zpf_hold_next = n;
    global.zpf_stage_addr[2] = a;
    return room;
}

// The cycle step; plain is the L1P when its hits can be answered here, else null.
[[gnu::always_inline]] inline void step(cache_st *plain) {
    u32 *addr = global.zpf_stage_addr, *wait = global.zpf_stage_wait;
    u32 stall = 0;
    if (global.zpf_miss_wait) global.zpf_miss_wait -= 1;
    const u32 room = dzvb_dispatch();
    // The top stage of 0 to 2 that is marked, -1 for none.
    const int k = !((addr[0] | addr[1] | addr[2]) & 1) ? -1 : addr[2] & 1 ? 2 : addr[1] & 1 ? 1 : 0;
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
        u32 latency = read(plain, (next + 32) & ~31u);
        if (next & 1) {
            const u32 target = read(plain, next & ~31u);
            if (target > latency) latency = target;
        }
        wait[1] = latency;
        global.zpf_next_fetch = (next + 32) & ~1u;
    }
    if (stall) global.zpf_miss_wait = 0;
    if (stall) spend_stall(stall);
}

// The plain L1P when its hits can be answered in line, else null.
inline cache_st *plain_cache() {
    cache_st *c = global.l1p_cache;
    return c && c == dzva_fetch::plain_l1p ? c : nullptr;
}

} // namespace dzvb_fetch
