// Unified memory controller: a 128-entry ring used as a delay line between the requests of
// the data and program memory controllers and their L2 answers. It works in every second CPU
// cycle, takes at most one request per working cycle (data first), and stops or stays busy
// for the configured numbers of its own cycles after an L2 miss.
#include "varzo_mem.h"

#include "cache.h"

#include <initializer_list>

// The state itself is global.umc (zero at the start, as global is).
[[maybe_unused]] static const bool umc_started = [] {
    umc.dmc_pmc_tail = 4; // an answer entered there leaves the line four advances later
    return true;
}();

static constexpr u32 RING_MASK = UMC_ENTRIES - 1;

void init_umc() {
    for (umc_entry_t &e : umc.umc_q) e.uq_address = e.uq_valid = e.uq_source = e.uq_type = e.rcv = e.rsp = 0;
    umc.umc_valid_count = 0;
    umc.umc_quiet = 0; // the first step is a full one
    umc.umc_lag = 0;
    umc.umc_idle_calls = 0;
    umc.quiet_lag = 0;
    umc.umc_tail = (global.l2_latency >> 1) & RING_MASK;
    umc.umc_head_p = 1;
    umc.umc_head_d = 0;
    umc.umc_cycle = 0;
    global.umc_stalled = 0;
    umc.umc_stall = 0;
    global.umc_busy = 0;
}

// Every change of an entry's valid word goes through here, so that the count of valid entries
// tells an empty ring without a walk.
static inline void set_valid(umc_entry_t &e, u32 v) {
    umc.umc_valid_count += v - e.uq_valid;
    e.uq_valid = v;
}

static bool tracing() { return global.umc_trace_on && global.umc_trace_file; }

static void trace(const char *kind, u32 address) {
    if (tracing()) std::fprintf(global.umc_trace_file, "%.0f\t%s\t%08x\n", global.cycle_count, kind, address);
}

static void pd_ref_no_delay(u32 address) {
    if (global.l2_power_down_on) l2_pd_ref(address);
}

// A read from the L2 SRAM enters one place early when that place is free.
static umc_entry_t &read_slot(u32 sram, bool &shortcut) {
    umc_entry_t &before = umc.umc_q[(umc.umc_tail - 1) & RING_MASK];
    shortcut = sram && !before.uq_valid;
    if (shortcut) {
        global.stats.umc_sram_shortcuts++;
        return before;
    }
    if (sram) global.stats.umc_sram_shortcut_failed++;
    return umc.umc_q[umc.umc_tail];
}

[[gnu::noinline]] static void enter_data_request(u32 t) {
    umc_entry_t &tail = umc.umc_q[umc.umc_tail];
    switch (t) {
    case DL_READ: {
        umc.umc_read_requests++;
        bool shortcut = false;
        umc_entry_t &e = read_slot(dmc.dmc_l2_sram, shortcut);
        e.uq_address = dmc.dmc_l2_address;
        set_valid(e, 1);
        e.uq_source = UQ_DMC;
        e.uq_id = dmc.dmc_l2_id;
        e.uq_slot = dmc.dmc_l2_num;
        e.uq_type = DL_READ;
        if (!shortcut && dmc.dmc_l2_miss) {
            global.umc_busy += global.l2_rbusy >> 1;
            umc.umc_stall = global.l2_rstall >> 1;
            e.rcv = e.rsp = 0;
        } else {
            pd_ref_no_delay(dmc.dmc_l2_address);
        }
        trace("DRD", dmc.dmc_l2_address);
        break;
    }
    case DL_WRITE: {
        global.stats.umc_wb_requests++;
        if (dmc.dmc_l2_miss && global.l2_wstall > 0) {
            set_valid(tail, 1);
            tail.uq_source = UQ_DMC;
            tail.uq_type = DL_WRITE;
            tail.rcv = tail.rsp = 0;
            umc.umc_stall = global.l2_wstall >> 1;
            global.umc_busy += global.l2_wbusy >> 1;
        } else {
            const u32 p = global.l2_power_down_on ? l2_pd_ref(dmc.dmc_l2_address) : 0;
            if (p > 0) {
                set_valid(tail, 1);
                tail.uq_source = UQ_DMC;
                tail.uq_type = DL_WRITE;
                umc.umc_stall = p;
            } else {
                set_valid(tail, 0);
                tail.uq_source = 0;
            }
        }
        trace("WRT", dmc.dmc_l2_address);
        break;
    }
    default: // victim write-backs take the cycle and nothing else
        umc.umc_victim_requests++;
        global.umc_busy++;
        set_valid(tail, 0);
        tail.uq_source = 0;
        break;
    }
}

[[gnu::noinline]] static void enter_program_request() {
    if (global.umc_mode != 2) pmc.pmc_l2_sram = 0;
    bool shortcut = false;
    umc_entry_t &e = read_slot(pmc.pmc_l2_sram, shortcut);
    e.uq_address = pmc.pmc_l2_address;
    set_valid(e, 1);
    e.uq_source = UQ_PMC;
    e.uq_id = pmc.pmc_l2_id;
    if (!shortcut && pmc.pmc_l2_miss) {
        global.umc_busy += global.l2_pbusy >> 1;
        umc.umc_stall = global.l2_pstall >> 1;
    } else {
        pd_ref_no_delay(pmc.pmc_l2_address);
    }
    trace("PRD", pmc.pmc_l2_address);
}

void forward_lumen_fetches() {
    settle_quiet();
    // The moves of the idle cycles first.
    umc.dmc_pmc_tail = (umc.dmc_pmc_tail + umc.forward_lag) % PMC_DMC_ENTRIES;
    umc.dmc_pmc_head = (umc.dmc_pmc_head + umc.forward_lag) % PMC_DMC_ENTRIES;
    umc.forward_lag = 0;
    dmc_pmc_entry_t &back = umc.dmc_pmc_q[umc.dmc_pmc_head];
    if (back.valid) {
        back.valid = 0;
        umc.dmc_pmc_valid--;
        dmc_pmc_response(back.address, back.id);
    }
    umc.dmc_pmc_tail = (umc.dmc_pmc_tail + 1) % PMC_DMC_ENTRIES;
    umc.dmc_pmc_head = (umc.dmc_pmc_head + 1) % PMC_DMC_ENTRIES;
    pmc_dmc_entry_t &f = umc.pmc_dmc_q[umc.pmc_dmc_head];
    if (f.count == 0) return;
    if (dmc.dmc_num_sram_hits != 0) {
        dmc.dmc_num_sram_hits = 0;
        global.stats.pmc_dmc_blocked++;
    } else if (f.count == 1) {
        dmc_pmc_entry_t &b = umc.dmc_pmc_q[umc.dmc_pmc_tail];
        umc.dmc_pmc_valid += 1 - b.valid;
        b = {f.address, 1, f.id};
        global.stats.pmc_dmc_accesses++;
        f.count = 0;
        umc.pmc_dmc_count--;
        umc.pmc_dmc_head = (umc.pmc_dmc_head + 1) % PMC_DMC_ENTRIES;
    } else if (--f.count == 0) {
        umc.pmc_dmc_count--;
    }
}

// A valid entry k places past head_d, the nearest: whether the run may be taken as in flight,
// with the count of its moves.
static bool flight_to(u32 k, const umc_entry_t &e) {
    if (e.uq_source == UQ_DMC && k > 0) {
        umc.flight_left = k - 1;
        return true;
    }
    if (e.uq_source == UQ_PMC && k > 1) { // at head_p it was taken in this cycle
        umc.flight_left = k - 2;
        return true;
    }
    return false;
}

// With entries in the ring: the working cycles before the first of them reaches its head. An
// entry k places past head_d is met there k working cycles on, or at head_p one cycle earlier
// when it is the program controller's (head_p runs one place ahead: the two always move
// together), so the first valid entry past head_d is the nearest. Entries of neither source
// are never taken. With none found the ring is not taken as in flight (false).
static bool note_flight() {
    const u32 h = umc.umc_head_d;
    if (umc.umc_valid_count == 1) {
        // Most often the one entry is the one the step entered, at the tail or just before.
        for (const u32 i : {umc.umc_tail, (umc.umc_tail - 1) & RING_MASK})
            if (umc.umc_q[i].uq_valid) return flight_to((i - h) & RING_MASK, umc.umc_q[i]);
    }
    for (u32 k = 1; k < UMC_ENTRIES; ++k) {
        const umc_entry_t &e = umc.umc_q[(h + k) & RING_MASK];
        if (!e.uq_valid) continue;
        if (e.uq_source == UQ_DMC || e.uq_source == UQ_PMC) return flight_to(k, e);
    }
    return false;
}

// No answer latched, neither busy nor stopped: with nothing in the ring the next steps only
// move the phase and the ring until a request comes, and with entries in flight they do so up
// to the cycle the nearest one reaches its head.
// The request words are only ever written: the idle working cycles would clear them, and
// they are cleared here once.
static inline void note_quiet() {
    umc.umc_quiet = 0;
    if (global.umc_busy) return;
    if (umc.do_pmc_response | umc.do_dmc_response_valid | umc.do_dmc_response_valid2 | umc.umc_stall |
        global.umc_stalled)
        return;
    if (umc.umc_valid_count == 0)
        umc.umc_quiet = UMC_QUIET;
    else if (dmc.dmc_l2_head == dmc.dmc_l2_tail && dmc_victim == 0 && pmc.pmc_l2_head == pmc.pmc_l2_tail &&
             note_flight())
        umc.umc_quiet = UMC_FLIGHT; // until a request comes (umc_wake)
    else
        return;
    dmc.dmc_l2_request = pmc.pmc_l2_request = 0;
}

// The requests of the controllers, each one test when its queue is empty.
static inline u32 dmc_request() {
    if (dmc.dmc_l2_head == dmc.dmc_l2_tail && dmc_victim == 0) return 0;
    return get_dmc_request();
}

static inline u32 pmc_request() { return pmc.pmc_l2_head == pmc.pmc_l2_tail ? 0 : get_pmc_request(); }

// The ring moves and drain counts of the idle working cycles, made before the ring or the
// data controller's queue is looked at.
static void ring_catch_up() {
    umc.umc_head_p = (umc.umc_head_p + umc.umc_lag) & RING_MASK;
    umc.umc_head_d = (umc.umc_head_d + umc.umc_lag) & RING_MASK;
    umc.umc_tail = (umc.umc_tail + umc.umc_lag) & RING_MASK;
    dmc.dmc_l2_wb_drain_count += umc.umc_lag;
    umc.umc_lag = 0;
}

// The step past the forwarding lines; a working cycle ends by noting whether the controller
// is left idle.

// The quiet data side's cycles join the three counts they stand for.
void settle_quiet_full() {
    const u32 n = umc.quiet_lag;
    umc.quiet_lag = 0;
    dmc.dmc_lag += n;
    umc.umc_idle_calls += n;
    if (global.pmc_dmc_on) umc.forward_lag += n;
}

// The idle run began at a working cycle; its calls alternate from an off cycle. A run in
// flight keeps its phase and ring moves as it goes: a request ends it, for the next working
// cycle's full step to take.
void umc_wake_full() {
    if (umc.umc_quiet == UMC_FLIGHT) {
        umc.umc_quiet = 0;
        return;
    }
    settle_quiet();
    const u32 n = umc.umc_idle_calls;
    umc.umc_lag += n >> 1;
    umc.umc_cycle = (n & 1) ^ 1;
    umc.umc_idle_calls = 0;
    umc.umc_quiet = UMC_QUIET;
}

// The start of every step: the answer held back a cycle (mode 2) and the busy and stalled
// counts.
static inline void step_start() {
    if (global.umc_mode == 2 && umc.do_dmc_response_valid2) {
        umc.do_dmc_response_valid2 = 0;
        l2_dmc_response(umc.do_dmc_response_address2, umc.do_dmc_response_id2, umc.do_dmc_response_num2);
    }
    if (global.umc_busy > 0) global.stats.umc_busy_cycles++;
    global.stats.umc_stalled_cycles += global.umc_stalled;
}

// An off cycle's full step: the program controller's answer. Neither the ring nor the drain
// count is looked at, so the idle cycles' moves may stay counted.
void umc_off_step_full() {
    step_start();
    umc.umc_cycle = 0;
    if (umc.do_pmc_response) {
        umc.do_pmc_response = 0;
        l2_pmc_response(umc.pmc_response_address, umc.pmc_response_id);
    }
    // the next working cycle's full step notes whether it is idle
}

// Never called in an idle run: advance ends it first.
void umc_step_full() {
    if (umc.umc_cycle == 1) {
        umc_off_step_full();
        return;
    }
    if (umc.umc_lag) ring_catch_up();
    step_start();

    dmc.dmc_l2_wb_drain_count++;
    umc.umc_cycle = 1;

    if (umc.do_dmc_response_valid) {
        umc.do_dmc_response_valid = 0;
        if (global.umc_mode == 2) {
            umc.do_dmc_response_address2 = umc.do_dmc_response_address;
            umc.do_dmc_response_id2 = umc.do_dmc_response_id;
            umc.do_dmc_response_num2 = umc.do_dmc_response_num;
            umc.do_dmc_response_valid2 = 1;
        } else {
            l2_dmc_response(umc.do_dmc_response_address, umc.do_dmc_response_id, umc.do_dmc_response_num);
        }
    }

    if (global.umc_stalled == 0) {
        umc.umc_head_p = (umc.umc_head_p + 1) & RING_MASK;
        umc.umc_head_d = (umc.umc_head_d + 1) & RING_MASK;
        umc.umc_tail = (umc.umc_tail + 1) & RING_MASK;
        if (global.umc_busy == 0) {
            const u32 t = dmc_request();
            dmc.dmc_l2_request = t;
            if (t != 0) {
                enter_data_request(t);
                dmc_l2_ack(t);
            } else {
                pmc.pmc_l2_request = pmc_request();
                if (pmc.pmc_l2_request) {
                    enter_program_request();
                    pmc.pmc_l2_head = (pmc.pmc_l2_head + 1) % PMC_L2_ENTRIES;
                }
            }
        }
    }

    if (global.umc_busy > 0) global.umc_busy--;
    if (umc.umc_stall > 0) {
        global.umc_stalled = 1;
        umc.umc_stall--;
    } else {
        global.umc_stalled = 0;
    }

    umc_entry_t &d = umc.umc_q[umc.umc_head_d];
    if (d.uq_valid && d.uq_source == UQ_DMC) {
        global.umc_busy++;
        if (d.uq_type == DL_READ) {
            umc.do_dmc_response_valid = 1;
            umc.do_dmc_response_address = d.uq_address;
            umc.do_dmc_response_id = d.uq_id;
            umc.do_dmc_response_num = d.uq_slot;
        }
        set_valid(d, 0);
    }
    umc_entry_t &p = umc.umc_q[umc.umc_head_p];
    if (p.uq_valid && p.uq_source == UQ_PMC) {
        umc.do_pmc_response = 1;
        umc.pmc_response_address = p.uq_address;
        umc.pmc_response_id = p.uq_id;
        set_valid(p, 0);
    }
    note_quiet();
}

void advance_umc() { umcstep::advance(); }

void print_umc_q() {
    umc_wake();
    ring_catch_up();
    std::printf("UMC Q  tail = %u, head_p = %u, head_d = %u\n", umc.umc_tail, umc.umc_head_p, umc.umc_head_d);
    u32 heads = 0;
    u32 i = umc.umc_tail;
    for (u32 n = 0; n < 32; ++n, i = (i - 1) & RING_MASK) {
        const umc_entry_t &e = umc.umc_q[i];
        if (e.uq_valid)
            std::printf("umc_q[%u] %08x %s rcv %u rsp %u\n", i, e.uq_address,
                        e.uq_source == UQ_DMC ? "DMC" : "PMC", e.rcv, e.rsp);
        if (i == umc.umc_head_p) ++heads;
        if (i == umc.umc_head_d) ++heads;
        if (heads >= 2) break;
    }
}
