// Program memory controller: fetch packets of 32 bytes move through PG, PS, PW and PR; a
// packet that missed the L1P asks the L2 through a ring that the unified memory controller
// serves, and a branch target overtakes the sequential prefetches ahead of it.
#include "varzo_mem.h"
#include "varzo_pmc_memo.h"
#include "varzo_pmc_step.h"

#include "cache.h"
#include "kestrel_callbacks.h"
#include "layout.h"
#include "sim_decode.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

pmc_state_t pmc;

void init_pmc() {
    std::memset(pmc.spanning_store, 0, sizeof pmc.spanning_store);
    pmc.pmc_l2_request = pmc.pmc_l2_address = pmc.pmc_l2_sram = 0;
    pmc.pmc_PG = 3;
    pmc.pmc_PS = 2;
    pmc.pmc_PW = 1;
    pmc.pmc_PR = 0;
    pmc.pmc_requests_outstanding = 0;
    for (pmc_rec_t &r : pmc.pmc_q) r.pq_address = r.pq_data = r.pq_l2 = r.pq_valid = r.pq_spanning = 0;
    pmc.pmc_l2_head = pmc.pmc_l2_tail = 0;
    for (pmc_l2_entry_t &e : pmc.pmc_l2_q) e.pl_address = e.pl_valid = 0;
}

[[noreturn]] static void pmc_queue_overflow() {
    std::fprintf(stderr, "pmc_l2_head == %2x\n", pmc.pmc_l2_head);
    for (u32 i = 0; i < PMC_L2_ENTRIES; ++i) {
        const pmc_l2_entry_t &e = pmc.pmc_l2_q[i];
        std::fprintf(stderr, "%2x: %08x id: %2u v: %2u l2: %2u\n", i, e.pl_address, e.pl_id, e.pl_valid,
                     e.pl_l2);
    }
    sim_runtime_error("pmc_l2 overflow 2\n", get_pc());
    std::abort();
}

// A request queued ends the unified controller's idle run at once, as its next step would: no
// step comes between, so the run's count is the same.
void pmc_issue(u32 x) {
    umc_wake();
    pmc_rec_t &r = pmc.pmc_q[x];
    r.pq_l2 = 3;
    if (r.pq_demand)
        global.stats.pmc_branch_misses[r.pq_forward & 1][r.pq_dist & 31]++;
    else
        global.stats.pmc_seq_misses[0]++;
    pmc.pmc_l2_q[pmc.pmc_l2_tail] = {r.pq_address, 1, x, r.pq_l2_code};
    pmc.pmc_requests_outstanding++;
    pmc.pmc_l2_tail = (pmc.pmc_l2_tail + 1) % PMC_L2_ENTRIES;
    if (pmc.pmc_l2_tail == pmc.pmc_l2_head) pmc_queue_overflow();
}

// A Lumen fetch served by the L1D's SRAM waits in the forwarding line of the unified memory
// controller, which answers it through dmc_pmc_response.
static void enter_pmc_dmc(u32 address, u32 id) {
    pmc_dmc_entry_t &f = umc.pmc_dmc_q[umc.pmc_dmc_tail];
    if (f.count != 0)
        sim_runtime_error("pmc_dmc overflow\n", get_pc());
    else
        umc.pmc_dmc_count++;
    f = {address, 1, id};
    umc.pmc_dmc_tail = (umc.pmc_dmc_tail + 1) % PMC_DMC_ENTRIES;
}

// The look-up's answers other than a plain hit: a miss, an SRAM range or (Lumen) a fetch that
// the data memory controller serves.
void pmc_look_up_other(u32 s, u32 res) {
    pmc_rec_t &r = pmc.pmc_q[s];
    switch (res & 3) {
    case 0: r.pq_data = 1; break;
    case 1: r.pq_data = 0; break;
    case 2:
        r.pq_sram = (res >> 8) & 0xFFFF;
        r.pq_data = 0;
        break;
    default:
        if (global.pmc_dmc_on) {
            r.pq_data = 2;
            enter_pmc_dmc(r.pq_address, s);
        } else {
            r.pq_data = 0;
        }
        break;
    }
}

void process_PMC_pipe() {
    pmcmemo::sync();
    pmcstep::process_pipe(pmcstep::consts());
}

u32 enter_inst_read(u32 target, cache_st *) {
    pmcmemo::sync();
    pmcstep::enter_read(target);
    return 0;
}

// Record x was overtaken with its request in flight: y remembers the response it must absorb.
void pmc_drop_into(pmc_rec_t &x, pmc_rec_t &y, const char *overflow) {
    if (y.pq_dropped_count >= PMC_DROPPED) {
        sim_runtime_error(overflow, y.pq_address);
        return;
    }
    y.pq_dropped[y.pq_dropped_count] = {x.pq_address, 1};
    y.pq_dropped_count++;
    x.pq_valid = 0;
}

void advance_PMC_pipe() {
    pmcmemo::sync();
    pmcstep::advance_pipe();
}

// The decode-store entry of an address, decoded when it holds another one.
static action_t *decoded_at(u32 a) {
    action_t *e = &global.decode_store[(a >> global.decode_shift) & global.decode_mask];
    global.cur_action = e;
    if (e->addr != a) decode(a, 0);
    return e;
}

u32 find_fp_spanning(u32 address) {
    const u32 i = (address >> 5) & 0xFFFF;
    if (!global.decode_store) return 0;
    action_t *const saved = global.cur_action;
    u32 a = address;
    action_t *e = decoded_at(a);
    if (e->inst_type == INST_COMPACT_HEADER) {
        a = address - 4;
        e = decoded_at(a);
    }
    if (e->size == 2) e = decoded_at(a + 2);
    const u32 flag = e->p_bit & 1;
    pmc.spanning_store[i] = (address & ~1u) | flag;
    global.cur_action = saved;
    return flag;
}

u32 is_fp_spanning(u32 address) { return pmcstep::spanning(address); }

static void one_response_less() {
    if (pmc.pmc_requests_outstanding == 0) sim_runtime_error("PMC request underflow!!\n", get_pc());
    pmc.pmc_requests_outstanding--;
}

static bool answers(const pmc_rec_t &r, u32 address) {
    return r.pq_valid && r.pq_l2 != 0 && r.pq_address == address && r.pq_data != 0;
}

void l2_pmc_response(u32 address, u32 id) {
    pmcmemo::sync();
    pmc_rec_t &x = pmc.pmc_q[id % PMC_RECORDS];
    if (answers(x, address)) {
        x.pq_data = 0;
        pmc.pmc_requests_outstanding--;
        return;
    }
    for (u32 stage : {pmc.pmc_PR, pmc.pmc_PW, pmc.pmc_PS}) {
        pmc_rec_t &r = pmc.pmc_q[stage];
        if (!r.pq_valid || r.pq_dropped_count == 0) continue;
        for (pmc_dropped_t &d : r.pq_dropped) {
            if (!d.valid || d.address != address) continue;
            d.valid = 0;
            r.pq_dropped_count--;
            one_response_less();
            return;
        }
    }
    one_response_less(); // the fetch was abandoned
}

void dmc_pmc_response(u32 address, u32 id) {
    pmcmemo::sync();
    pmc_rec_t &x = pmc.pmc_q[id % PMC_RECORDS];
    if (!answers(x, address)) sim_runtime_error("Failed dmc_pmc_response\n", get_pc());
    x.pq_data = 0;
}

u32 get_pmc_request() {
    if (pmc.pmc_l2_head == pmc.pmc_l2_tail) return 0;
    const pmc_l2_entry_t &e = pmc.pmc_l2_q[pmc.pmc_l2_head];
    if (!e.pl_valid) return 0;
    pmc.pmc_l2_address = e.pl_address;
    pmc.pmc_l2_id = e.pl_id;
    pmc.pmc_l2_sram = (e.pl_l2 & 3) == 2;
    pmc.pmc_l2_miss = (e.pl_l2 & 3) == 0;
    return 100;
}

void pmc_l2_ack(u32 type) {
    if (type != 100) {
        std::printf("type == %u\n", type);
        sim_runtime_error("Shouldn't get here (1)\n", get_pc());
    }
    pmc.pmc_l2_head = (pmc.pmc_l2_head + 1) % PMC_L2_ENTRIES;
}
