// The seven loop-buffer handlers: the three loop starts, the two body ends and the two masks.
// None of them evaluates its condition: the starts keep it for later.
#include "semantics_spl.h"
#include "semantics_vocab.h"

#include "kestrel_callbacks.h"
#include "semantics.h"
#include "sim_pred.h"

#include <cstdio>
#include <cstdlib>

using namespace spl;

namespace {

enum kind_t : u32 { K_SPLOOP = 0, K_SPLOOPD = 1, K_SPLOOPW = 2 };

void clear_buffer() {
    for (u32 r = 0; r < SPL_ROWS; ++r) {
        global.spl_row_count[r] = 0;
        for (spl_slot &s : global.spl_buffer[r]) {
            s.stage = EMPTY;
            s.inst_addr = 0;
            s.action = nullptr;
        }
    }
}

// The steps every loop start shares; the kind only names the error.
void start_common(const action_t *a, const char *name) {
    settle_snapshots(); // the handler reads a snapshot and moves the IFR word
    clear_buffer();
    if (!(global.spl_state & 1)) {
        std::printf("Error: %s encountered while not in idle state\n", name);
        std::fflush(stdout);
        std::fprintf(stderr, "PC == %08x\n", a->addr);
        std::exit(1);
    }
    // The row arrays are indexed by the interval: a form whose constant is out of range
    // must not reach them.
    if (a->cst < 1 || a->cst > 32) sim_runtime_error("SPLOOP iteration interval out of range", a->addr);
    global.spl_next_state = 4;
    global.int_return = 0;
    global.intr_holdoff += 1;
    note_staging();
    global.spl_ifr_hold = 1;
    global.spl_since_body = 0;
    global.spl_intr_exit = 0;
    global.spl_while_done = 0;
    global.spl_restart = global.tsr_sploop;
    global.spl_kernelr = 0;
    global.spl_addr = a->addr;
    global.spl_fetch_due = NONE;
    global.spl_fetch_point = NONE;
    global.spl_mask = 0;
    global.spl_fetch = 1;
    global.spl_recording = 1;
    global.spl_post_fetch = global.spl_draining = global.spl_reloading = 0;
    global.spl_row = global.spl_cycle = global.spl_ending = global.spl_phase = global.spl_reload_go = 0;
    global.spl_len = 32767;
    global.spl_ii = a->cst;
    for (u32 r = 0; r < global.spl_ii; ++r)
        global.spl_drain_pos[r] = global.spl_row_count[r] = global.spl_reload_pos[r] = 0;
}

void running(kind_t kind, pred_func_t cont, pred_func_t reload, u32 wait) {
    global.spl_kind = kind;
    global.spl_uses_ilc = kind != K_SPLOOPW;
    global.spl_continue = cont;
    global.spl_reload_cond = reload;
    global.spl_ilc_wait = wait;
    global.spl_enable = 1;
    global.spl_kernel = 1;
}

// The length check of both body ends.
void set_length() {
    global.spl_len = global.spl_cycle + 1;
    if (global.spl_len <= global.spl_ii) {
        std::printf("Error: SPLOOP at %08x has dynamic length %u <= II %u\n", sem::act()->addr,
                    global.spl_len, global.spl_ii);
        std::exit(1);
    }
}

void set_mask() { global.spl_mask = sem::act()->cst | (global.spl_restart ? 0x400u : 0u); }

} // namespace

void spl::epilog_begins() {
    global.spl_ending = 1;
    global.spl_next_state = 8;
    global.spl_draining = 1;
    global.spl_drain_disable = 1;
    global.spl_kernel = 0;
    global.spl_drain_row = 0;
    global.spl_drain_cycle = 0;
}

bool spl::interrupt_due(u32 ifr) {
    return (ifr & global.ier_eff) && (global.ier_eff & 2) &&
           global.last_branch_cycle + 5 < global.exec_cycles && ((ifr & 2) || global.int_enable_eff);
}

// The count is ILC as the snapshot of spl_lag cycles back holds it; with a count of 0 the
// body is still recorded, every slot switched off, and the epilog runs from the first cycle.
void sem_func_sploop() {
    const action_t *a = sem::act();
    start_common(a, "sploop");
    global.spl_kind = K_SPLOOP;
    global.spl_uses_ilc = 1;
    global.spl_continue = spl_is_ilc_1;
    global.spl_reload_cond = a->pred;
    global.spl_ilc_wait = 0;
    global.spl_ilc = global.spl_snap[(global.wb_slot + 1) & 7][6];
    if (global.spl_ilc == 0) {
        global.spl_enable = global.spl_kernel = 0;
        global.spl_ending = global.spl_draining = global.spl_drain_disable = 1;
        global.spl_drain_row = global.spl_drain_cycle = 0;
        return;
    }
    global.spl_enable = global.spl_kernel = 1;
    global.spl_ilc -= 1;
}

// On a restart the count was saved in ILC by the interrupt, so the loop starts as SPLOOP.
void sem_func_sploopd() {
    if (global.tsr_sploop) {
        sem_func_sploop();
        return;
    }
    const action_t *a = sem::act();
    start_common(a, "sploopd");
    running(K_SPLOOPD, spl_is_ilc_1, a->pred, global.spl_lag - 1);
}

void sem_func_sploop_while() {
    const action_t *a = sem::act();
    start_common(a, "sploop");
    running(K_SPLOOPW, a->pred, always_false, global.spl_lag - 1);
}

// The field holds the cycle within the stage in its low bits (as many as the interval
// needs) and the stage, bit-reversed, in the rest.
void sem_func_spkernel() {
    const u32 ii = global.spl_ii;
    const u32 m = spk_mask[ii <= 32 ? ii : 32];
    const u32 field = sem::act()->cst & 63;
    global.spl_fetch_point = bit_rev6[field & ~m] * ii + (field & m);
    set_length();
}

void sem_func_spkernelr() {
    set_length();
    global.spl_kernelr = 1;
    global.spl_fetch_point = 0;
}

void sem_func_spmask() {
    if (global.spl_state & 1) return;
    set_mask();
}

void sem_func_spmaskr() {
    if (global.spl_state & 1) return;
    set_mask();
    if (global.spl_reload_wait && !global.spl_kernel && !global.spl_recording) {
        global.spl_reload_go = 1;
        global.spl_reload_wait = 0;
    }
}
