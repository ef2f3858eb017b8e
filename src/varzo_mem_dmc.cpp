// Data memory controller: the cycle's loads and stores are recorded in an eight-entry ring,
// performed on the L1D at the end of the cycle, and their misses, buffered writes and dirty
// victims queued for the unified memory controller. The head runs two entries behind the
// tail; while the head still waits for data the loop stalls.
#include "varzo_mem.h"

#include "cache.h"
#include "kestrel_callbacks.h"

#include <cstring>
#include <initializer_list>

static constexpr u32 BLOCK16 = ~15u;

void init_dmc() {
    dmc.dmc_l2_request = dmc.dmc_l2_address = dmc.dmc_l2_sram = 0;
    dmc.dmc_head = 0;
    dmc.dmc_tail = 2;
    dmc.dmc_lag = 0;
    dmc.dmc_l2_wb_drain_count = 0;
    dmc_victim = 0;
    dmc.dmc_l2_head = dmc.dmc_l2_tail = 0;
    std::memset(dmc.dmc_q, 0, sizeof dmc.dmc_q);
    dmc.dmc_used = 0;
    dmc.stall_memo = 0;
    std::memset(dmc.dmc_l2_q, 0, sizeof dmc.dmc_l2_q);
}

static u32 enter_access(u32 address, u32 write) {
    const u32 n = dmc.num_data_accesses;
    if (n >= 2) {
        sim_runtime_error(write ? "Too many data accesses -- internal error 2\n"
                                : "Too many data accesses -- internal error 1\n",
                          get_pc());
        return 0;
    }
    // settle_quiet and dmc_catch_up in one: the quiet cycles join their counts, and their ring
    // moves are made with the lag's.
    u32 lag = dmc.dmc_lag;
    if (const u32 q = umc.quiet_lag) {
        umc.quiet_lag = 0;
        umc.umc_idle_calls += q;
        if (global.pmc_dmc_on) umc.forward_lag += q;
        lag += q;
    }
    if (lag) {
        dmc.dmc_tail = (dmc.dmc_tail + lag) % DMC_ENTRIES;
        dmc.dmc_head = (dmc.dmc_head + lag) % DMC_ENTRIES;
        dmc.dmc_lag = 0;
    }
    dmc_entry_t &t = dmc.dmc_q[dmc.dmc_tail];
    if (t.dq_valid[n]) {
        sim_runtime_error(write ? "W Entry already valid\n" : "R Entry already valid\n", get_pc());
        return 0;
    }
    t.dq_address[n] = address;
    t.dq_write[n] = write;
    t.dq_valid[n] = 1;
    t.dq_submitted[n] = 0;
    t.dq_miss[n] = 2;
    dmc.num_data_accesses = n + 1;
    dmc.dmc_used |= 1u << dmc.dmc_tail;
    dmc.stall_memo = 0;
    return 0;
}

// The access kept aside entered at the tail, as it would have been as it came.
void dmc_enter_alone() {
    dmc.dmc_used = 0;
    dmc.num_data_accesses = 0;
    enter_access(dmc.alone_address, dmc.alone_write);
}

void enter_access_full(u32 address, u32 write) {
    if (dmc.dmc_used & DMC_ALONE) dmc_enter_alone();
    enter_access(address, write);
}

// Through the hook an access goes to the tail at once (the handlers keep a lone one aside).
u32 enter_data_read(u32 address, cache_st *) {
    enter_access_full(address, 0);
    return 0;
}
u32 enter_data_write(u32 address, cache_st *) {
    enter_access_full(address, 1);
    return 0;
}

// The ring's requests end the unified controller's idle run (umc_wake) where the ring queues
// them; the controller's own step, which queues victims, never runs in one.
static void append(const dmc_l2_entry_t &req, const char *overflow) {
    dmc.dmc_l2_q[dmc.dmc_l2_tail] = req;
    dmc.dmc_l2_tail = (dmc.dmc_l2_tail + 1) % DMC_L2_ENTRIES;
    if (dmc.dmc_l2_tail == dmc.dmc_l2_head) sim_runtime_error(overflow, get_pc());
}

static void push_victim() {
    if (dmc_victim < 2) return;
    append({dmc_victim_address[0], 1, DL_VICTIM, 0, 0, 0}, "dmc_l2 overflow 3\n");
    dmc_victim_address[0] = dmc_victim_address[1];
    dmc_victim = 1;
    dmc.stall_memo = 0;
}

// Buffered writes queued right before the tail; the head entry is never counted.
static u32 writes_before_tail() {
    u32 n = 0;
    for (u32 i = (dmc.dmc_l2_tail + DMC_L2_ENTRIES - 1) % DMC_L2_ENTRIES; i != dmc.dmc_l2_head;
         i = (i + DMC_L2_ENTRIES - 1) % DMC_L2_ENTRIES) {
        const dmc_l2_entry_t &q = dmc.dmc_l2_q[i];
        if (!q.dl_valid || q.dl_type != DL_WRITE) break;
        ++n;
    }
    return n;
}

// The L1D's answer to an access: 0 a miss (l2_result holds the L2 code), 2 an SRAM hit, else a hit.
static inline u32 l1d_access(u32 address, bool write) {
    cache_st *c = global.l1d_cache;
    if (global.pmc_dmc_on) return write ? d_cache_write_dzvfng(address, c) : d_cache_read_dzvfng(address, c);
    return write ? d_cache_write(address, c) : d_cache_read(address, c);
}

// The outcome common to reads and writes: the slot is submitted, a second victim queued.
static inline void note_result(dmc_entry_t &d, u32 s, u32 r) {
    d.dq_miss[s] = r == 0 ? 1 : 0;
    d.dq_submitted[s] = 1;
    if (dmc_victim >= 2) push_victim();
    if (r == 2) dmc.dmc_num_sram_hits++;
}

[[gnu::noinline]] static void read_miss(u32 e, u32 s) {
    umc_wake();
    const cache_st *c = global.l1d_cache;
    if (c && c->write_allocate == 0) global.stats.wb_flushed += writes_before_tail();
    append({dmc.dmc_q[e].dq_address[s], 1, DL_READ, e, s, l2_result}, "dmc_l2 overflow 2\n");
}

static inline void perform_read(u32 e, u32 s) {
    dmc_entry_t &d = dmc.dmc_q[e];
    const u32 r = l1d_access(d.dq_address[s], false);
    note_result(d, s, r);
    if (r == 0) read_miss(e, s);
}

// A store that missed: with write-allocate its line is read; else it leaves the ring for the
// write buffer (k counts the cycle's buffered stores).
[[gnu::noinline]] static void write_miss(u32 e, u32 s, u32 *waddr, u32 *wmiss, u32 *wvalid, u32 &k) {
    dmc_entry_t &d = dmc.dmc_q[e];
    const cache_st *c = global.l1d_cache;
    if (c && c->write_allocate == 1) {
        umc_wake();
        append({d.dq_address[s], 1, DL_READ, e, s, l2_result}, "dmc_l2 overflow 4\n");
        return;
    }
    waddr[k] = d.dq_address[s];
    wmiss[k] = l2_result;
    wvalid[k] = 1;
    ++k;
    d.dq_valid[s] = 0; // the store leaves the ring
    if (!d.dq_valid[s ^ 1]) dmc.dmc_used &= ~(1u << e);
}

[[gnu::noinline]] static void perform_stage(u32 e) {
    dmc_entry_t &d = dmc.dmc_q[e];
    // Reads before writes; of two alike, slot 1 first.
    if (d.dq_valid[1] && !d.dq_write[1]) perform_read(e, 1);
    if (d.dq_valid[0] && !d.dq_write[0]) perform_read(e, 0);
    u32 waddr[2], wmiss[2], wvalid[2] = {0, 0}, wentry[2] = {~0u, ~0u};
    u32 k = 0;
    for (u32 s = 2; s-- > 0;) {
        if (!d.dq_valid[s] || !d.dq_write[s] || d.dq_submitted[s]) continue;
        const u32 r = l1d_access(d.dq_address[s], true);
        note_result(d, s, r);
        if (r == 0) write_miss(e, s, waddr, wmiss, wvalid, k);
    }
    if (k == 0 || (global.l1d_cache && global.l1d_cache->write_allocate != 0)) return;
    dmc_wb_enter(waddr, wmiss, wvalid, wentry);
}

// The common entry, one access in slot 0 (the two-slot order rules do not arise).
[[gnu::noinline]] static void one_write_miss(u32 e) {
    u32 waddr[2], wmiss[2], wvalid[2] = {0, 0}, wentry[2] = {~0u, ~0u};
    u32 k = 0;
    write_miss(e, 0, waddr, wmiss, wvalid, k);
    if (k == 0 || (global.l1d_cache && global.l1d_cache->write_allocate != 0)) return;
    dmc_wb_enter(waddr, wmiss, wvalid, wentry);
}

static void perform_one(u32 e) {
    dmc_entry_t &d = dmc.dmc_q[e];
    const u32 w = d.dq_write[0];
    const u32 r = l1d_access(d.dq_address[0], w);
    note_result(d, 0, r);
    if (r != 0) return;
    if (w)
        one_write_miss(e);
    else
        read_miss(e, 0);
}

void process_dmc_stage(u32 e) {
    dmc.dmc_num_sram_hits = 0;
    dmc.stall_memo = 0;
    e %= DMC_ENTRIES;
    const dmc_entry_t &d = dmc.dmc_q[e];
    if (!((dmc.dmc_used >> e) & 1) || d.dq_submitted[0] ||
        (d.dq_valid[0] && d.dq_valid[1] && d.dq_submitted[1]))
        return;
    // Past the test slot 0 is unsubmitted, so with slot 1 empty it holds the one access.
    if (d.dq_valid[1])
        perform_stage(e);
    else
        perform_one(e);
}

// A fresh entry whose accesses are all plain L1D hits (the one to be pushed, a second victim,
// would be pushed by any access): counted as performed, in any order since hits commute, and
// left as its retirement leaves it. Else nothing changes.
bool dmc_hits_only(u32 e) {
    cache_st *c = global.l1d_cache;
    dmc_entry_t &d = dmc.dmc_q[e];
    if (!c || global.pmc_dmc_on || dmc_victim >= 2 || d.dq_submitted[0]) return false;
    cache_line *a = d_cache_plain_line(d.dq_address[0], c);
    if (!a) return false;
    cache_line *b = nullptr;
    if (d.dq_valid[1] && !(b = d_cache_plain_line(d.dq_address[1], c))) return false;
    d_cache_plain_hit(a, d.dq_write[0], c);
    if (b) d_cache_plain_hit(b, d.dq_write[1], c);
    for (u32 s = 0; s < 2; ++s) {
        if (!d.dq_valid[s]) continue;
        d.dq_miss[s] = 0;
        d.dq_submitted[s] = 1;
        d.dq_valid[s] = 0;
    }
    dmc.dmc_used = 0;
    return true;
}

u32 dmc_wb_enter(u32 *waddr, u32 *wmiss, u32 *wvalid, u32 *wentry) {
    (void)wentry;
    u32 n = wvalid[0] + wvalid[1];
    dmc.dmc_wb_size += n;
    if (dmc.dmc_wb_size >= global.wb_size_limit + 1) global.stall_flags |= 4;
    global.stats.wb_write_misses += n;
    if (n == 2 && (waddr[0] & BLOCK16) == (waddr[1] & BLOCK16)) {
        wvalid[1] = 0;
        n = 1;
        global.stats.wb_merged_parallel++;
        dmc.dmc_wb_size--;
    }
    if (n == 2) {
        const dmc_l2_entry_t &last = dmc.dmc_l2_q[(dmc.dmc_l2_tail + DMC_L2_ENTRIES - 1) % DMC_L2_ENTRIES];
        if (last.dl_valid && last.dl_type == DL_WRITE) {
            bool merged = true;
            if ((last.dl_address & BLOCK16) == (waddr[0] & BLOCK16))
                wvalid[0] = 0;
            else if ((last.dl_address & BLOCK16) == (waddr[1] & BLOCK16))
                wvalid[1] = 0;
            else
                merged = false;
            if (merged) {
                n--;
                global.stats.wb_merged_queue++;
                dmc.dmc_wb_size--;
            }
        }
    }
    if (n == 0) return 1;
    umc_wake();
    global.stats.wb_submitted += n;
    for (u32 k = 0; k < 2; ++k) {
        if (!wvalid[k]) continue;
        if (dmc.dmc_l2_q[dmc.dmc_l2_tail].dl_valid)
            sim_runtime_error("Consistency error in wb (0)\n", get_pc());
        append({waddr[k], 1, DL_WRITE, 0, 0, wmiss[k]},
               k == 0 ? "dmc_l2 overflow 0\n" : "dmc_l2 overflow 1\n");
    }
    return 1;
}

static void latch(const dmc_l2_entry_t &q) {
    dmc.dmc_l2_address = q.dl_address;
    dmc.dmc_l2_id = q.dl_entry;
    dmc.dmc_l2_num = q.dl_slot;
    dmc.dmc_l2_sram = (q.dl_l2_code & 3) == 2;
    dmc.dmc_l2_miss = (q.dl_l2_code & 3) == 0;
}

u32 get_dmc_request() {
    const bool empty = dmc.dmc_l2_head == dmc.dmc_l2_tail;
    if (!empty) {
        const dmc_l2_entry_t &q = dmc.dmc_l2_q[dmc.dmc_l2_head];
        if (q.dl_valid) {
            if (q.dl_type == DL_READ) {
                latch(q);
                return DL_READ;
            }
            if (q.dl_type == DL_WRITE && dmc.dmc_l2_wb_drain_count >= global.wb_drain) {
                dmc.dmc_l2_wb_drain_count = 0;
                latch(q);
                return DL_WRITE;
            }
            if (q.dl_type == DL_VICTIM || q.dl_type == DL_VICTIM_EMPTY) {
                dmc.dmc_l2_address = q.dl_address;
                return q.dl_type;
            }
        }
    }
    if (dmc_victim != 0 && empty) {
        append({dmc_victim_address[0], 1, DL_VICTIM_EMPTY, 0, 0, 0}, "dmc_l2 overflow 3\n");
        dmc.dmc_l2_address = dmc_victim_address[0];
        dmc_victim--;
        dmc.stall_memo = 0;
        return DL_VICTIM_EMPTY;
    }
    return 0;
}

static void pop_head() {
    dmc.dmc_l2_q[dmc.dmc_l2_head].dl_valid = 0;
    dmc.dmc_l2_head = (dmc.dmc_l2_head + 1) % DMC_L2_ENTRIES;
}

void dmc_l2_ack(u32 type) {
    switch (type) {
    case DL_READ:
    case DL_VICTIM:
    case DL_VICTIM_EMPTY: pop_head(); break;
    case DL_WRITE:
        if (dmc.dmc_wb_size == 0) {
            sim_runtime_error("dmc_wb_size == 0", get_pc());
            return;
        }
        dmc.dmc_wb_size--;
        dmc.stall_memo = 0;
        pop_head();
        break;
    default: sim_runtime_error("Shouldn't get here (1)\n", get_pc());
    }
}

void l2_dmc_response(u32 address, u32 e, u32 slot) {
    dmc_entry_t &d = dmc.dmc_q[e % DMC_ENTRIES];
    const u32 s = slot & 1;
    if (d.dq_valid[s] && d.dq_submitted[s] && d.dq_address[s] == address && d.dq_miss[s] != 0) {
        d.dq_miss[s] = 0;
        dmc.stall_memo = 0;
        return;
    }
    // The last line repeats the slot's miss state, so that every field printed is defined.
    std::fprintf(stderr,
                 "DMC record:\n  valid =     %8u\n  submitted = %8u\n  address =   %08x vs %08x\n"
                 "  miss =      %8u vs %8u\n",
                 d.dq_valid[s], d.dq_submitted[s], d.dq_address[s], address, d.dq_miss[s], d.dq_miss[s]);
    sim_runtime_error("Failed l2_dmc_response\n", get_pc());
}

void set_idma0_stall() {
    dmc.dmc_idma0_stall = 1;
    dmc.stall_memo = 0;
}
void clr_idma0_stall() {
    dmc.dmc_idma0_stall = 0;
    dmc.stall_memo = 0;
}
