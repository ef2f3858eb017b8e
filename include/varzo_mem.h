// Memory controllers of the Varzo and Lumen configurations: the program memory controller (a
// four-stage fetch pipeline), the data memory controller (access ring and write buffer) and
// the unified memory controller that serves both from the L2 as a half-rate delay line. All
// state lives in fixed rings; nothing is allocated per fetch or access.
#pragma once

#include "cache.h"
#include "kestrel_global.h"

#include <cstddef>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Program memory controller

constexpr u32 PMC_RECORDS = 32;
constexpr u32 PMC_L2_ENTRIES = 32;
constexpr u32 PMC_DROPPED = 4;
constexpr u32 SPANNING_WORDS = 65536;

struct pmc_dropped_t {
    u32 address;
    u32 valid;
};

// Padded to a power of two bytes: a stage finds its record by a shift. pq_valid and pq_data,
// and pq_dropped_count and pq_sram, are adjacent: the dispatch tests each pair as one word.
struct alignas(128) pmc_rec_t {
    u32 pq_address;
    u32 pq_valid;
    u32 pq_data; // 2 new, 1 waiting for L2 data, 0 data there
    u32 pq_dropped_count;
    u32 pq_sram;
    u32 pq_wait;
    u32 pq_l2; // 0 not looked up, 1 looked up, 2 ready to request, 3 requested
    u32 pq_demand;
    u32 pq_l2_code;
    u32 pq_spanning;
    u32 pq_dist;
    u32 pq_forward;
    pmc_dropped_t pq_dropped[PMC_DROPPED];
};

struct pmc_l2_entry_t {
    u32 pl_address;
    u32 pl_valid;
    u32 pl_id;
    u32 pl_l2;
};

struct pmc_state_t {
    pmc_rec_t pmc_q[PMC_RECORDS];
    u32 pmc_PG, pmc_PS, pmc_PW, pmc_PR;
    u32 pg_next_address;
    pmc_l2_entry_t pmc_l2_q[PMC_L2_ENTRIES];
    u32 pmc_l2_head, pmc_l2_tail;
    u32 pmc_requests_outstanding;
    u32 pmc_l2_request, pmc_l2_address, pmc_l2_id, pmc_l2_sram, pmc_l2_miss;
    u32 spanning_store[SPANNING_WORDS];
};
extern pmc_state_t pmc;

void init_pmc();
u32 enter_inst_read(u32 target, cache_st *cache);
void process_PMC_pipe();
void advance_PMC_pipe();
u32 is_fp_spanning(u32 address);
u32 get_pmc_request();

// The packet at PR is ready for dispatch: valid, with its data and no dropped response to
// absorb, and past its SRAM wait (a wait not yet over counts one more cycle).
[[gnu::always_inline]] inline u32 is_pr_valid() {
    pmc_rec_t &r = pmc.pmc_q[pmc.pmc_PR];
    if (!r.pq_valid || r.pq_data != 0 || r.pq_dropped_count != 0) return 0;
    if (r.pq_wait >= r.pq_sram) return 1;
    r.pq_wait++;
    return 0;
}

[[gnu::always_inline]] inline u32 is_pr_branch_target() {
    const pmc_rec_t &r = pmc.pmc_q[pmc.pmc_PR];
    return r.pq_valid && r.pq_demand ? 1 : 0;
}

inline u32 is_pr_spanning() { return pmc.pmc_q[pmc.pmc_PR].pq_spanning; }

inline u32 is_pw_valid() {
    const pmc_rec_t &w = pmc.pmc_q[pmc.pmc_PW];
    return w.pq_valid && w.pq_data == 0 ? 1 : 0;
}
void pmc_l2_ack(u32 type);
void l2_pmc_response(u32 address, u32 id);
void dmc_pmc_response(u32 address, u32 id);

// ---------------------------------------------------------------------------------------------
// Data memory controller

// The data controller's state is a part of global, which the loops address from one base.
inline constexpr dmc_state_t &dmc = global.dmc;

extern u32 dmc_victim;

// A bit of dmc_used above the entries': the cycle's one access so far, met with the ring empty
// and a data cache that may hit (not Lumen's, of SRAM only), is kept aside in alone_address and
// alone_write instead of at the tail (whose index may still lag). It lives from the access to
// the ring's step of the same cycle: the step takes it as a plain hit at once when it is one,
// and otherwise enters it as entering it would have, as does a second access of the cycle
// before it is entered itself.
constexpr u32 DMC_ALONE = 1u << DMC_ENTRIES;

void init_dmc();
u32 enter_data_read(u32 address, cache_st *cache);
u32 enter_data_write(u32 address, cache_st *cache);
[[gnu::noinline]] void enter_access_full(u32 address, u32 write);
[[gnu::noinline]] void dmc_enter_alone();

// An access of the cycle into the ring, as the load and store handlers make it.
[[gnu::always_inline]] inline void dmc_enter(u32 address, u32 write) {
    if ((dmc.dmc_used | dmc.num_data_accesses | global.pmc_dmc_on) == 0) {
        dmc.alone_address = address;
        dmc.alone_write = write;
        dmc.num_data_accesses = 1;
        dmc.dmc_used = DMC_ALONE;
        return;
    }
    enter_access_full(address, write);
}

// The access kept aside, when it is a plain L1D hit to the line of the last one: performed, and
// the ring is empty again. Else nothing changes.
[[gnu::always_inline]] inline bool dmc_alone_hits() {
    cache_st *c = global.l1d_cache;
    if (!c || dmc_victim >> 1 || !serves_plain_hits(c)) return false;
    cache_line *l = last_hit_line(c, dmc.alone_address);
    if (!l) return false;
    d_cache_plain_hit(l, dmc.alone_write, c);
    dmc.dmc_used = 0;
    return true;
}
void process_dmc_stage(u32 e);
bool dmc_hits_only(u32 e);

// dmc_hits_only, its common case inline: one access that hits the line of the last plain hit.
[[gnu::always_inline]] inline bool dmc_tail_hits(u32 t) {
    dmc_entry_t &d = dmc.dmc_q[t];
    cache_st *c = global.l1d_cache;
    if (!c ||
        (d.dq_submitted[0] | (dmc_victim >> 1) | global.pmc_dmc_on | global.time_prof_on | c->sram_count) ||
        c->shadow)
        return false;
    cache_line *l = c->last_fetch;
    if (d.dq_valid[1] || !l || l->tag != d.dq_address[0] >> c->block_shift || !l->valid)
        return dmc_hits_only(t);
    d_cache_plain_hit(l, d.dq_write[0], c);
    d.dq_miss[0] = 0;
    d.dq_submitted[0] = 1;
    d.dq_valid[0] = 0;
    dmc.dmc_used = 0;
    return true;
}

// The head waits for L2 data while one of its accesses has not had it.
[[gnu::always_inline]] inline bool dmc_head_waits() {
    const dmc_entry_t &h = dmc.dmc_q[dmc.dmc_head];
    return (h.dq_valid[0] && h.dq_miss[0]) || (h.dq_valid[1] && h.dq_miss[1]);
}

// The ring moves of the empty cycles, made before an access is entered at the tail.
inline void dmc_catch_up() {
    dmc.dmc_tail = (dmc.dmc_tail + dmc.dmc_lag) % DMC_ENTRIES;
    dmc.dmc_head = (dmc.dmc_head + dmc.dmc_lag) % DMC_ENTRIES;
    dmc.dmc_lag = 0;
}

u32 dmc_wb_enter(u32 *waddr, u32 *wmiss, u32 *wvalid, u32 *wentry);
u32 get_dmc_request();
void dmc_l2_ack(u32 type);
void l2_dmc_response(u32 address, u32 e, u32 slot);
void set_idma0_stall();
void clr_idma0_stall();

// ---------------------------------------------------------------------------------------------
// Unified memory controller

// As dmc, a part of global.
inline constexpr umc_state_t &umc = global.umc;

// umc_quiet: entries in flight and nothing else to do (see umcstep::advance).
constexpr u32 UMC_FLIGHT = 3;

// Nothing in either forwarding line: no answer on its way back and no fetch waiting to go.
[[gnu::always_inline]] inline bool forward_lines_empty() {
    u64 w;
    std::memcpy(&w, &umc.dmc_pmc_valid, sizeof w);
    return w == 0;
}

// The end-of-cycle step of the ring: the tail entry's accesses performed on the L1D, then the
// head retired once it has its data (while it waits the ring stays). With the whole ring
// empty the move is counted, made when an access is next entered: only entering an access
// and this step look at the indices while an entry is in use, and with none nothing does. In
// the unified controller's idle run the head cannot wait (see check_dmc_stall).
inline void advance_dmc_stage() {
    u32 m = dmc.dmc_used;
    if (m == 0) {
        std::memset(&dmc.num_data_accesses, 0, 2 * sizeof(u32));
        dmc.dmc_lag++;
        return;
    }
    if (m == DMC_ALONE) {
        // As the entry at the tail, alone and a plain hit, would be: performed and gone.
        if (dmc_alone_hits()) {
            std::memset(&dmc.num_data_accesses, 0, 2 * sizeof(u32));
            dmc.dmc_lag++;
            return;
        }
        dmc_enter_alone();
        m = dmc.dmc_used;
    }
    const u32 t = dmc.dmc_tail, h = dmc.dmc_head;
    std::memset(&dmc.num_data_accesses, 0, 2 * sizeof(u32));
    // The cycle's accesses alone in the ring and all plain L1D hits: performed, they leave the
    // ring at once and the ring is empty again. Such an entry waits for nothing, so on its way
    // to the head it changes no stall and no move. (Nor are stall causes kept then: the head
    // holds no access.)
    if (m == (1u << t) && dmc_tail_hits(t)) {
        dmc.dmc_lag++;
        return;
    }
    dmc.stall_memo = 0;
    if ((m >> t) & 1) process_dmc_stage(t);
    const u32 u = dmc.dmc_used;
    if ((u >> h) & 1) {
        if (umc.umc_quiet != UMC_IDLE && dmc_head_waits()) return;
        dmc_entry_t &d = dmc.dmc_q[h];
        d.dq_valid[0] = d.dq_valid[1] = 0;
        dmc.dmc_used = u & ~(1u << h);
    }
    dmc.dmc_tail = (t + 1) % DMC_ENTRIES;
    dmc.dmc_head = (h + 1) % DMC_ENTRIES;
}

// The data memory controller's stall causes of the cycle: a second dirty victim, a head that
// waits (or the IDMA0 stall) and a full write buffer. With the ring empty, no victim and no
// IDMA0 stall only the write buffer can stall. In the unified controller's idle run only the
// IDMA0 stall can: there is no victim, the write buffer is within its limit, and no access
// waits for L2 data (every miss queues a request, which ends the run, and the run starts again
// only once the answers are in).
// With the head waiting the causes found are kept (stall_memo) for the tests that follow,
// until what they read changes: the ring's step, an access entered or performed, a victim
// gained or taken, a read answered, a buffered write drained, an IDMA0 stall set or cleared
// and the start of the unified controller's idle run clear them. So the stall cycles that
// wait for an answer make one test each until the answer comes.
[[gnu::always_inline]] inline void check_dmc_stall() {
    if (umc.umc_quiet == UMC_IDLE) {
        if (dmc.dmc_idma0_stall) global.stall_flags |= 2;
        return;
    }
    if (const u32 m = dmc.stall_memo) {
        global.stall_flags |= m;
        return;
    }
    u64 busy;
    std::memcpy(&busy, &dmc.dmc_used, sizeof busy);
    if (busy | dmc_victim) {
        u32 f = dmc.dmc_wb_size > global.wb_size_limit ? 4 : 0;
        f |= dmc_victim & 2;
        if ((dmc.dmc_used >> dmc.dmc_head) & 1 && dmc_head_waits()) {
            f |= 2;
            dmc.stall_memo = f;
        } else if (dmc.dmc_idma0_stall) {
            f |= 2;
        }
        if (f) global.stall_flags |= f;
    } else if (dmc.dmc_wb_size > global.wb_size_limit) {
        global.stall_flags |= 4;
    }
}

void init_umc();
void advance_umc();
void print_umc_q();
[[gnu::noinline]] void forward_lumen_fetches();
[[gnu::noinline]] void umc_step_full();
[[gnu::noinline]] void umc_off_step_full();
[[gnu::noinline]] void umc_wake_full();

[[gnu::noinline]] void settle_quiet_full();
[[gnu::always_inline]] inline void settle_quiet() {
    if (umc.quiet_lag) settle_quiet_full();
}

// Ends the idle run: its calls become the phase and the idle working cycles' count. Called
// before either controller queues a request and before the data controller gets a victim or
// the ring is read. It ends a run in flight too.
[[gnu::always_inline]] inline void umc_wake() {
    if (umc.umc_quiet >= UMC_IDLE) umc_wake_full();
}

namespace umcstep {

// What a caller knows of global.pmc_dmc_on: nothing, off or on.
enum fwd_known { FWD_ANY, FWD_OFF, FWD_ON };

// A cycle in which the data side only counts: the access ring empty with no IDMA0 stall, the
// unified controller in its idle run (which a program request ends as it is queued) and
// (Lumen) nothing in the forwarding lines. Then the empty ring's step, the stall test and the
// controller's step only add one to dmc_lag, umc_idle_calls and forward_lag, and the loop adds
// one to quiet_lag instead. Nothing in a cycle after the ring's step changes any of this
// before the controller's step: the program controller queues requests only in the fetch
// step, at the cycle's start.
// F: what the caller knows of pmc_dmc_on, which is fixed for a run.
template <fwd_known F = FWD_ANY> [[gnu::always_inline]] inline bool data_side_quiet() {
    u64 busy;
    std::memcpy(&busy, &dmc.dmc_used, sizeof busy);
    if (busy || umc.umc_quiet != UMC_IDLE) return false;
    if constexpr (F == FWD_OFF)
        return true;
    else if constexpr (F == FWD_ON)
        return forward_lines_empty();
    else
        return !global.pmc_dmc_on || forward_lines_empty();
}

// The data side's steps of a quiet cycle that precede the controller's: the counts that move.
[[gnu::always_inline]] inline void quiet_ring_step() {
    std::memset(&dmc.num_data_accesses, 0, 2 * sizeof(u32));
    umc.quiet_lag++;
}

// The forwarding lines move on each cycle; with no answer in the line back and no fetch in
// the line out that is all they do, and the move is counted, made when next needed. (Fetches
// leave the line out in order, so with one in it the head holds one; the full step with none
// at the head only moves the lines too.)
[[gnu::always_inline]] inline void forward_step() {
    if (forward_lines_empty()) {
        umc.forward_lag++;
        return;
    }
    forward_lumen_fetches();
}

// advance_umc: with the controller idle an off cycle only turns the phase, and a working cycle
// with no request moves the ring and the drain count on (counted, made by the next full step):
// what the full step would do then.
// Once a working cycle finds both queues empty and no victim, the run is idle: only umc_wake
// ends it, which the program controller calls as it queues a request (its queue is looked at
// in every call as well).
// With entries in flight (UMC_FLIGHT) the same holds for the working cycles before the first
// of them reaches its head: with no request to take such a cycle only moves the ring on. The
// run begins with both queues empty and no victim, and umc_wake ends it as a request comes.
[[gnu::always_inline]] inline void advance() {
    if (global.pmc_dmc_on) forward_step();
    const u32 q = umc.umc_quiet;
    if (q == UMC_IDLE) {
        if (pmc.pmc_l2_head == pmc.pmc_l2_tail) {
            umc.umc_idle_calls++;
            return;
        }
        umc_wake_full();
    }
    if (q) {
        if (umc.umc_cycle) {
            umc.umc_cycle = 0;
            return;
        }
        if (q == UMC_FLIGHT) {
            if (umc.flight_left) {
                umc.flight_left--;
                umc.umc_cycle = 1;
                umc.umc_lag++;
                return;
            }
        } else if (dmc.dmc_l2_head == dmc.dmc_l2_tail && dmc_victim == 0 &&
                   pmc.pmc_l2_head == pmc.pmc_l2_tail) {
            umc.umc_cycle = 1;
            umc.umc_lag++;
            if (dmc.dmc_wb_size <= global.wb_size_limit) {
                umc.umc_quiet = UMC_IDLE;
                dmc.stall_memo = 0;
            }
            return;
        }
    } else if (umc.umc_cycle) {
        umc_off_step_full();
        return;
    }
    umc_step_full();
}

} // namespace umcstep
