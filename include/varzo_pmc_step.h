// The per-cycle steps of the Varzo and Lumen program-fetch model, inline: the dispatch
// decision (new_varzo_icache), the pipe step (process_PMC_pipe) and the advance
// (advance_PMC_pipe). The loops inline them; the out-of-line functions of the same names are
// these bodies, so both run one model.
#pragma once

#include "cache.h"
#include "cache_lines.h"
#include "layout.h"
#include "sim_decode.h"
#include "varzo_mem.h"

#include <array>
#include <bit>
#include <cstring>

// The dispatch side's own words.
struct varzo_dispatch_t {
    u32 mcnop;     // multi-cycle NOP cycles left at the dispatch side
    u32 stall_run; // consecutive dispatch stalls
};
extern varzo_dispatch_t varzo_ds;

// {dispatch needs a valid fetch packet, elastic buffer valid afterwards}
struct dispatch_pair {
    u8 need, elastic;
};
// Indexed [max_prefetch == 3]: the tables of a packet that stays in its 128-byte span (by
// spanning, elastic buffer valid, next packet in another span) and of one that leaves it.
extern const dispatch_pair varzo_table_ns[2][8];
extern const dispatch_pair varzo_table_s[2][4];

[[gnu::noinline]] void pmc_issue(u32 x);
[[gnu::noinline]] void pmc_look_up_other(u32 s, u32 res);
void pmc_drop_into(pmc_rec_t &x, pmc_rec_t &y, const char *overflow);
// The full packet walk, decoding entries that hold another address.
struct packet_walk {
    u32 end, last, nop;
};
[[gnu::noinline]] packet_walk walk_decoding(u32 a);
[[gnu::noinline]] u32 find_fp_spanning(u32 address);

namespace pmcstep {

// What a step reports of its effects outside the pipe records, for the cycle memo
// (varzo_pmc_memo.h); the loops and the out-of-line steps take the silent one.
struct silent {
    static void other() {}                // an answer the memo cannot repeat
    static void hit(cache_st *, u32 *) {} // an L1P look-up (its line last_fetch) and its count
    static void dispatch(u32 *) {}        // the dispatch statistic counted
    static void hidden() {}               // a NOP-hidden stall counted
    static void span(u32, u32) {}         // the spanning word read, by slot
    static void stall() {}                // stall_flags |= 1
    static void clear_elastic() {}        // DS_elastic_valid = 0
};

// What the steps read of the options and hooks, fixed for a run: the loops read it once.
struct run_consts {
    u32 three;       // max_prefetch == 3
    bool plain_hook; // a hook that answers a plain hit first, a program cache, no conflict graph
};

[[gnu::always_inline]] inline run_consts consts() {
    return {global.max_prefetch == 3, (l1p_read == i_cache_read || l1p_read == i_cache_read_dzvfng) &&
                                          global.l1p_cache && !global.conflict_graph_on};
}

// Two adjacent words of a record as one.
[[gnu::always_inline]] inline u64 rec_pair(const u32 &first) {
    u64 v;
    std::memcpy(&v, &first, sizeof v);
    return v;
}
// pq_valid 1 and pq_data 0.
constexpr u64 VALID_WITH_DATA = std::bit_cast<u64>(std::array<u32, 2>{1, 0});
static_assert(offsetof(pmc_rec_t, pq_data) == offsetof(pmc_rec_t, pq_valid) + 4);
static_assert(offsetof(pmc_rec_t, pq_sram) == offsetof(pmc_rec_t, pq_dropped_count) + 4);

// A record that missed and waits to ask the L2 asks it when a request is free.
template <class L = silent> [[gnu::always_inline]] inline void issue_if_ready(u32 x) {
    const pmc_rec_t &r = pmc.pmc_q[x];
    if (rec_pair(r.pq_valid) == VALID_WITH_DATA) return; // the usual answer: a hit, nothing to ask
    if (!r.pq_valid || r.pq_data != 1 || r.pq_l2 != 2 ||
        pmc.pmc_requests_outstanding >= global.max_pmc_requests)
        return;
    L::other();
    pmc_issue(x);
}

// The L1P read of a fetch: with a hook that answers a plain hit first, that hit is answered
// here (a failed test changes nothing).
template <class L = silent> [[gnu::always_inline]] inline void look_up(u32 s, const run_consts &k) {
    pmc_rec_t &r = pmc.pmc_q[s];
    u32 res;
    if (k.plain_hook && cache_detail::plain_program_hit(r.pq_address, global.l1p_cache)) {
        res = 1;
    } else {
        L::other();
        if (global.conflict_graph_on) block_reference(r.pq_address);
        res = l1p_read(r.pq_address, global.l1p_cache);
    }
    u32 *const ref = r.pq_demand ? &global.stats.pmc_branch_refs[r.pq_forward & 1][r.pq_dist & 31]
                                 : &global.stats.pmc_seq_refs[0];
    ++*ref;
    L::hit(global.l1p_cache, ref);
    r.pq_l2_code = l2_result;
    r.pq_l2 = 1;
    if ((res & 3) == 1) {
        r.pq_data = 0;
    } else {
        L::other();
        pmc_look_up_other(s, res);
    }
}

template <class L = silent> [[gnu::always_inline]] inline void process_pipe(const run_consts &k) {
    issue_if_ready<L>(pmc.pmc_PR);

    pmc_rec_t &w = pmc.pmc_q[pmc.pmc_PW];
    if (w.pq_valid) {
        if (w.pq_l2 == 1) {
            w.pq_l2 = 2;
        } else if (w.pq_l2 == 2) {
            w.pq_wait++;
            issue_if_ready<L>(pmc.pmc_PW);
        }
    }

    pmc_rec_t &s = pmc.pmc_q[pmc.pmc_PS];
    if (s.pq_valid) {
        if (s.pq_l2 == 0) {
            look_up<L>(pmc.pmc_PS, k);
        } else if (s.pq_l2 == 1) {
            s.pq_wait++;
            if (s.pq_data == 1) s.pq_l2 = 2;
        }
    }

    pmc_rec_t &g = pmc.pmc_q[pmc.pmc_PG];
    g.pq_address = pmc.pg_next_address;
    g.pq_data = 2;
    g.pq_demand = 0;
    g.pq_valid = 0;
    g.pq_dropped_count = 0;
    g.pq_l2 = 0;
    g.pq_wait = 0;
    g.pq_sram = 0;
}

// is_fp_spanning: the remembered answer of the packet, else the walk that finds it.
template <class L = silent> [[gnu::always_inline]] inline u32 spanning(u32 address) {
    const u32 slot = (address >> 5) & 0xFFFF;
    const u32 m = pmc.spanning_store[slot];
    if ((m & ~1u) == address) {
        L::span(slot, m);
        return m & 1;
    }
    const u32 flag = find_fp_spanning(address);
    // A repeat needs the word the walk left, which makes it answer the same without the walk.
    if (pmc.spanning_store[slot] == ((address & ~1u) | flag))
        L::span(slot, pmc.spanning_store[slot]);
    else
        L::other();
    return flag;
}

[[gnu::always_inline]] inline bool in_flight(const pmc_rec_t &r) {
    return r.pq_valid && r.pq_data != 0 && r.pq_l2 == 3;
}

template <class L = silent> [[gnu::always_inline]] inline void advance_pipe() {
    pmc_rec_t &r = pmc.pmc_q[pmc.pmc_PR];
    pmc_rec_t &w = pmc.pmc_q[pmc.pmc_PW];
    pmc_rec_t &s = pmc.pmc_q[pmc.pmc_PS];
    pmc_rec_t &g = pmc.pmc_q[pmc.pmc_PG];

    const bool ready = rec_pair(r.pq_valid) == VALID_WITH_DATA || (r.pq_valid && r.pq_data == 0);
    const bool go = global.DS_dispatch_stall == 0 && ready && r.pq_sram <= r.pq_wait;
    if (!go) {
        r.pq_wait++;
        if (global.DS_dispatch_stall == 0) {
            L::stall();
            global.stall_flags |= 1;
            if (r.pq_valid) return;
        }
    }

    bool moved = false;
    if (go || (w.pq_valid && w.pq_demand)) {
        if (go && r.pq_demand) {
            L::clear_elastic();
            global.DS_elastic_valid = 0;
        }
        if (!go && in_flight(r)) {
            L::other();
            pmc_drop_into(r, w, "Dropped overflow 1");
        }
        w.pq_spanning = w.pq_data == 0 ? spanning<L>(w.pq_address) : r.pq_spanning;
        pmc.pmc_PR = pmc.pmc_PW;
        moved = true;
    }

    bool moved_s = false;
    if (moved || (s.pq_valid && s.pq_demand)) {
        if (!moved && in_flight(w)) {
            L::other();
            pmc_drop_into(w, s, "Dropped overflow 2");
        }
        pmc.pmc_PW = pmc.pmc_PS;
        moved_s = true;
    }

    if (moved_s || (g.pq_valid && g.pq_demand)) {
        if (!moved_s && in_flight(s)) {
            L::other();
            s.pq_valid = 0;
        }
        pmc.pmc_PS = pmc.pmc_PG;
        g.pq_valid = 1;
        g.pq_dropped_count = 0;
        g.pq_l2 = 0;
        g.pq_data = 2;
        pmc.pg_next_address = g.pq_address + 32;
        pmc.pmc_PG = (pmc.pmc_PG + 1) % PMC_RECORDS;
    }
}

// mylog2: the floor of the base-2 logarithm, 0 for 0 and 1.
[[gnu::always_inline]] inline u32 floor_log2(u32 v) { return v ? 31 - std::countl_zero(v) : 0; }

// A branch to target: the demand fetch of its packet enters PG.
[[gnu::always_inline]] inline void enter_read(u32 target) {
    const u32 pc = global.cur_action ? global.cur_action->addr : global.pc;
    pmc.pg_next_address = (target & ~31u) + 32;
    pmc_rec_t &g = pmc.pmc_q[pmc.pmc_PG];
    g.pq_address = target & ~31u;
    if (pc <= target) {
        g.pq_dist = floor_log2((target - pc) >> 2);
        g.pq_forward = 1;
    } else {
        g.pq_dist = floor_log2((pc - target) >> 2);
        g.pq_forward = 0;
    }
    g.pq_l2 = 0;
    g.pq_demand = 1;
    g.pq_valid = 1;
    g.pq_data = 2;
    g.pq_spanning = 0;
}

// The walk of the packet at a over the decode store: its end, its last instruction and its
// largest NOP count. This one stops, answering false, at an entry that needs a decode: until
// then a walk only reads, so the full walk may start again from a.
[[gnu::always_inline]] inline bool walk_decoded(u32 a, packet_walk &w) {
    const action_t *const store = global.decode_store;
    const u32 shift = global.decode_shift, mask = global.decode_mask;
    u32 l = a, n = 0;
    for (u32 k = 0; k < 256; ++k) {
        const action_t *e = &store[(a >> shift) & mask];
        if (e->addr != a) return false;
        if (e->nop_cycles > n) n = e->nop_cycles;
        l = a;
        a += e->size ? e->size : 4;
        if (!e->p_bit) break;
    }
    w = {a, l, n};
    return true;
}

// The dispatch decision of a cycle without a stall (new_varzo_icache before its pipe step,
// which reads none of the words written here).
template <class L = silent> [[gnu::always_inline]] inline void decide(const run_consts &k) {
    // is_pr_valid, is_pr_branch_target and is_pr_spanning of the record at PR; a valid record
    // with its data, nothing dropped and no SRAM wait is ready at once.
    pmc_rec_t &r = pmc.pmc_q[pmc.pmc_PR];
    u32 v = 1;
    bool bt;
    if (rec_pair(r.pq_valid) == VALID_WITH_DATA && rec_pair(r.pq_dropped_count) == 0) {
        bt = r.pq_demand;
    } else {
        v = 0;
        if (r.pq_valid && (r.pq_data | r.pq_dropped_count) == 0) {
            if (r.pq_wait >= r.pq_sram)
                v = 1;
            else
                r.pq_wait++;
        }
        bt = r.pq_valid && r.pq_demand;
    }
    const u32 sp = r.pq_spanning;
    packet_walk pw;
    if (!walk_decoded(global.pf_dispatch_pc, pw)) pw = walk_decoding(global.pf_dispatch_pc);
    const u32 end = pw.end, last = pw.last, n = pw.nop;
    const u32 three = k.three;
    dispatch_pair pair{1, 0};
    if (!bt) {
        if (((global.pf_dispatch_pc ^ last) & 0x60) == 0) {
            const u32 i = sp * 4 + global.DS_elastic_valid * 2 + (((last ^ end) & 0x60) != 0);
            global.stats.dispatch_ns[i & 7] += 1;
            L::dispatch(&global.stats.dispatch_ns[i & 7]);
            pair = varzo_table_ns[three][i & 7];
        } else {
            const u32 i = sp * 2 + global.DS_elastic_valid;
            global.stats.dispatch_s[i & 3] += 1;
            L::dispatch(&global.stats.dispatch_s[i & 3]);
            pair = varzo_table_s[three][i & 3];
        }
    }
    global.DS_branch_target = 0;
    if (!v && pair.need) {
        global.DS_dispatch_stall = 1;
        L::stall();
        global.stall_flags |= 1;
        if (varzo_ds.mcnop > varzo_ds.stall_run) {
            L::hidden();
            global.stats.nop_hidden_stalls += 1;
        }
        varzo_ds.stall_run += 1;
        return;
    }
    varzo_ds.stall_run = 0;
    if (varzo_ds.mcnop == 0) {
        global.DS_dispatch_stall = pair.need ? 0 : 1;
        global.pf_dispatch_pc = end;
        global.DS_elastic_valid = pair.elastic;
        varzo_ds.mcnop = n;
    } else {
        global.DS_dispatch_stall = 1;
        varzo_ds.mcnop -= 1;
    }
}

// The fetch model's step at a cycle's start: the dispatch decision unless the cycle stalls,
// then the pipe step.
template <class L = silent> [[gnu::always_inline]] inline void fetch_cycle(const run_consts &k) {
    if (!global.stall_flags) decide<L>(k);
    process_pipe<L>(k);
}

} // namespace pmcstep
