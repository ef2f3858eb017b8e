// The loop-buffer cycle of the Varzo loop: fetch and record the body, reload it, run the
// epilog and the kernel from the buffer, and the pass control that starts iterations, ends
// the loop, leaves it for an interrupt or starts a reload; then leaving the loop.
#include "semantics_spl.h"
#include "semantics_vocab.h"

#include "kestrel_callbacks.h"
#include "loop_steps.h"
#include "sim_pred.h"
#include "varzo_mem.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace spl;

namespace {

// Instructions of the fetched packet held back for recording. A row has room for
// SPL_ROW_SLOTS, so more than that can never be recorded into one row.
action_t *held[SPL_ROW_SLOTS];
u32 held_addr[SPL_ROW_SLOTS];
u32 held_count = 0;

// A body that would put more instructions at one cycle offset than a row has slots ends the
// run before anything is written past the row.
void hold(action_t *a, u32 addr) {
    if (global.spl_row_count[global.spl_row] + held_count >= SPL_ROW_SLOTS) {
        char text[96];
        std::snprintf(text, sizeof text, "SPLOOP at %08x: more than %u instructions at cycle offset %u",
                      global.spl_addr, SPL_ROW_SLOTS, global.spl_cycle);
        sim_runtime_error(text, addr);
    }
    held[held_count] = a;
    held_addr[held_count] = addr;
    ++held_count;
}

action_t *entry_at(u32 addr) {
    action_t *a = &global.decode_store[(addr >> global.decode_shift) & global.decode_mask];
    sem::set_act(a);
    if (a->addr != addr) decode(addr, 1);
    return a;
}

// Step 3: the execute packet at pc, when a fetch flag is set and no NOP cycles remain.
void fetch_step() {
    const bool fetching = global.spl_fetch || global.spl_post_fetch;
    if (fetching) global.branch_history <<= 1; // the fetch model's history moves with the fetch
    if (!fetching || global.nop_left) {
        if (global.nop_left) global.nop_left -= 1;
        if (fetching && global.spl_restart) global.spl_mask = 0;
        return;
    }
    loopstep::tip_fetch_event();
    for (;;) {
        const u32 addr = global.pc;
        action_t *a = entry_at(addr);
        const bool masked = (a->unit_bit & global.spl_mask) != 0;
        if (!masked && a->spl_record && global.spl_recording) {
            hold(a, addr);
            if (a->nop_cycles) global.nop_left = a->nop_cycles;
        } else if (!(masked && global.spl_restart)) {
            a->sem_func();
            varzo_issue(a, false);
            if (a->nop_cycles) global.nop_left = a->nop_cycles;
        }
        global.pc += a->size;
        if (!a->p_bit) break;
    }
    if (global.spl_restart) global.spl_mask = 0;
}

// Step 4: the held instructions go into the row of this cycle, stamped with its offset.
void record_step() {
    const u32 r = global.spl_row;
    for (u32 k = 0; k < held_count; ++k)
        global.spl_buffer[r][global.spl_row_count[r]++] = {global.spl_cycle, held_addr[k], held[k],
                                                           global.spl_enable};
    held_count = 0;
    global.spl_cycle += 1;
    if (global.spl_cycle != global.spl_len) return;
    global.spl_restart = global.spl_recording = global.spl_fetch = 0;
    global.spl_phase = 1;
    global.spl_ifr_hold = 0;
    global.spl_next_state = 16;
}

// Step 5: the stages come back on in the order in which they were first recorded.
void reload_step() {
    const u32 r = global.spl_row;
    u32 pos = global.spl_reload_pos[r];
    while (pos < global.spl_row_count[r] && global.spl_buffer[r][pos].stage <= global.spl_cycle)
        global.spl_buffer[r][pos++].enabled = global.spl_enable;
    global.spl_reload_pos[r] = pos;
    global.spl_cycle += 1;
    if (global.spl_cycle != global.spl_saved_len) return;
    global.spl_len = global.spl_saved_len;
    global.spl_post_fetch = global.spl_reloading = 0;
    global.spl_reload_done = 1;
    global.spl_phase = 1;
    global.spl_ifr_hold = 0;
    global.spl_next_state = 16;
    global.spl_restart = 0;
}

// One slot issued from the buffer, decoded again when its entry now holds another address.
void issue(const spl_slot &s) {
    action_t *a = s.action;
    sem::set_act(a);
    if (a->addr != s.inst_addr) decode(s.inst_addr, 1);
    if (a->unit_bit & global.spl_mask) return;
    a->sem_func();
    varzo_issue(a, true);
    global.last_pc = s.inst_addr;
}

// Step 6 on the epilog's row: pass the stages it has completed, then issue the later ones.
void epilog_step() {
    const u32 r = global.spl_drain_row, count = global.spl_row_count[r];
    spl_slot *row = global.spl_buffer[r];
    u32 pos = global.spl_drain_pos[r];
    for (; pos < count && row[pos].stage <= global.spl_drain_cycle; ++pos)
        if (global.spl_drain_disable) row[pos].enabled = 0;
    global.spl_drain_pos[r] = pos;
    for (u32 k = pos; k < count; ++k) {
        if (!row[k].enabled) break;
        issue(row[k]);
    }
    if (++global.spl_drain_row == global.spl_ii) global.spl_drain_row = 0;
    global.spl_drain_cycle += 1;
    if (global.spl_drain_cycle + global.spl_ii < global.spl_len) return;
    for (u32 q = 0; q < global.spl_ii; ++q) {
        if (global.spl_drain_disable)
            for (u32 k = global.spl_drain_pos[q]; k < global.spl_row_count[q]; ++k) {
                if (global.spl_buffer[q][k].stage > global.spl_len) break;
                global.spl_buffer[q][k].enabled = 0;
            }
        global.spl_drain_pos[q] = 0;
    }
    global.spl_draining = global.spl_drain_row = global.spl_drain_disable = 0;
}

// Step 7 on the current row; true when a halt request stops the run.
bool kernel_step() {
    const u32 r = global.spl_row;
    for (u32 k = 0; k < global.spl_row_count[r]; ++k) {
        const spl_slot &s = global.spl_buffer[r][k];
        if (s.stage >= global.spl_cycle || !s.enabled) break;
        issue(s);
        if (global.halt_req >= 2) {
            global.halt_req = 1;
            return true;
        }
        global.halt_req = 0;
    }
    return false;
}

// Step 8: the close every Varzo cycle has, CSR served before AMR.
void close_step() {
    varzo_unit_check();
    loopstep::invalidate_step();
    varzo_unit_stats();
    varzo_packet_end();
    varzo_write_back(true);
    write_spl_snapshot();
}

// The snapshot of spl_lag cycles back, as the slot now stands.
const u32 *lagged_snapshot() { return global.spl_snap[global.wb_slot & 7]; }

bool interrupt_exit_test() {
    if (global.spl_recording || global.spl_reload_go || global.spl_reloading || global.spl_since_body < 2 ||
        global.spl_ifr_hold)
        return false;
    if (!interrupt_due(lagged_snapshot()[8])) return false;
    return !global.spl_uses_ilc || global.spl_ilc >= (global.spl_len + global.spl_ii - 1) / global.spl_ii;
}

void interrupt_drain() {
    global.spl_draining = global.spl_drain_disable = 1;
    global.spl_fetch_due = NONE;
    global.spl_drain_row = global.spl_drain_cycle = global.spl_kernel = 0;
    global.spl_intr_exit = global.spl_ending = 1;
    global.spl_phase = 2;
}

// A reload that would start while the epilog of the last one still drains.
[[noreturn]] void draining_error(const char *which, const u64 *t = nullptr) {
    std::fflush(stdout);
    std::fprintf(stderr, "SPLOOP [%08x]: Draining while draining exception %s\n", global.spl_addr, which);
    if (t)
        std::fprintf(stderr, "time_to_drain %u > (%u * (%u + 1))\n", static_cast<u32>(*t), global.spl_ii,
                     global.spl_ilc);
    std::exit(255);
}

void reload_start() {
    global.spl_reload_go = global.spl_phase = global.spl_since_body = global.spl_row = 0;
    global.spl_reloading = 1;
    global.spl_saved_len = global.spl_len;
    for (u32 q = 0; q < global.spl_ii; ++q) global.spl_reload_pos[q] = 0;
    global.spl_cycle = 0;
    const u32 rilc = lagged_snapshot()[7];
    if (rilc == 0) {
        if (global.spl_draining) draining_error("B");
        global.spl_enable = 0;
        epilog_begins();
        return;
    }
    global.spl_ilc = rilc - 1;
    global.spl_ending = 0;
    global.spl_next_state = 4;
    global.spl_enable = 1;
    u64 t = 0;
    if (global.spl_kernel || global.spl_draining) {
        const u64 used = u64{global.spl_ii} + (global.spl_draining ? global.spl_drain_cycle : 0);
        t = global.spl_saved_len > used ? global.spl_saved_len - used : 0;
    }
    if (t > u64{global.spl_ii} * (u64{global.spl_ilc} + 1)) draining_error("A", &t);
    if (global.spl_drain_cycle == 0) {
        global.spl_drain_disable = 0;
        global.spl_draining = 1;
    }
    global.spl_kernel = 1;
}

// Step 9 a and b: the end of a pass.
void pass_end() {
    const bool while_loop = global.spl_kind == 2;
    if (++global.spl_row == global.spl_ii && while_loop && global.spl_ilc_wait == 0 && !global.spl_continue())
        global.spl_while_done |= 1;
    if (global.spl_row != global.spl_ii) return;
    global.spl_row = 0;
    if (global.spl_while_done) {
        if (global.spl_while_done == 1) {
            global.spl_while_done = 2;
            epilog_begins();
        }
        if (global.spl_phase == 2) global.spl_next_state = 1;
    }
    if (global.spl_ilc_wait) return;
    if (global.spl_ending) {
        if (!global.spl_uses_ilc && !global.spl_continue()) global.spl_while_done |= 1;
    } else if (global.spl_continue()) {
        if (interrupt_exit_test())
            interrupt_drain();
        else if (global.spl_uses_ilc && global.spl_ilc)
            global.spl_ilc -= 1;
    } else {
        epilog_begins();
    }
}

// Step 9 g and h: the end of the loop is processed once, at the first pass end after it
// began to end; the code after the loop is fetched from the fetch point on.
void end_of_loop() {
    if (global.spl_ending && global.spl_row == 0 && global.spl_phase == 1) {
        global.spl_fetch_due = global.spl_fetch_point;
        global.spl_fetch_row = global.spl_fetch_point % global.spl_ii;
        global.spl_reload_wait = global.spl_reload_cond() != 0;
        if (global.spl_uses_ilc && global.spl_kernelr && global.spl_reload_wait) {
            global.spl_reload_go = 1;
            global.spl_reload_wait = 0;
        }
        if (global.spl_kind == 2) global.spl_next_state = 1;
        global.spl_phase = 2;
    }
    const u32 due = global.spl_fetch_due;
    if (due == NONE) return;
    const bool reached = due <= global.spl_drain_cycle;
    if ((reached && (global.spl_fetch_row == global.spl_row || !global.spl_draining)) ||
        (!reached && !global.spl_draining)) {
        global.spl_post_fetch = 1;
        global.spl_fetch_due = NONE;
    }
}

void pass_control() {
    pass_end();
    if (global.spl_phase) global.spl_since_body += 1;
    if (global.spl_ilc_wait) {
        if (global.spl_uses_ilc && global.spl_ilc_wait == global.spl_lag - 1) global.spl_ilc = global.ilc;
        global.spl_ilc_wait -= 1;
    }
    if (global.spl_ifr_hold) global.spl_ifr_hold -= 1;
    if (global.target_fetch) {
        if (!global.spl_reloading && !global.spl_reload_wait && !global.spl_reload_done &&
            !global.spl_reload_go) {
            global.spl_next_state = 1;
        } else {
            global.spl_post_fetch = 0;
            if (global.spl_reload_wait) {
                global.spl_reload_go = 1;
                global.spl_reload_wait = 0;
            }
        }
    }
    global.spl_reload_done = 0;
    end_of_loop();
    if (global.spl_reload_go) reload_start();
    if (global.spl_recording || global.spl_kernel || global.spl_draining || global.spl_reload_wait) {
        global.spl_state = global.spl_next_state;
    } else if (global.spl_phase == 2) {
        global.spl_reloading = 0;
        global.spl_state = global.spl_next_state = 1;
    } else {
        global.spl_state = global.spl_next_state;
    }
}

// The snapshot word a ring cell is, or -1.
int snap_word(const u32 *cell) {
    if (cell == &global.ilc) return 6;
    if (cell == &global.rilc) return 7;
    const auto at = reinterpret_cast<std::uintptr_t>(cell),
               base = reinterpret_cast<std::uintptr_t>(global.regs);
    if (at < base || at >= base + 128 * sizeof(reg_t)) return -1;
    const u32 cell_no = static_cast<u32>((at - base) / sizeof(reg_t)), file = cell_no >> 5, n = cell_no & 31;
    if (n >= 3) return -1;
    if (file < 2) return static_cast<int>(file * 3 + n);
    return snap_cd ? static_cast<int>(9 + (file - 2) * 3 + n) : -1;
}

} // namespace

void spl::start_lazy_snapshots() {
    snap_lazy = true;
    snap_since = global.exec_cycles;
    snap_cd = (global.isa_flags & 0x2000) != 0;
}

// From the live words back: before the snapshot of core cycle c go the changes of the cycles
// after c, each cycle's newest first, each putting back the word it found. The plain cycles of
// a stretch each advance the slot once, so the last one applied the slot now current.
void spl::settle_snapshots() {
    if (!snap_lazy) return;
    snap_lazy = false;
    const reg_t *r = global.regs;
    u32 words[15] = {r[0],       r[1],  r[2],  r[32], r[33], r[34], global.ilc, global.rilc,
                     ifr_word(), r[64], r[65], r[66], r[96], r[97], r[98]};
    const u32 count = snap_cd ? 15 : 9, wb = global.wb_slot;
    const double now = global.exec_cycles;
    u32 ifr_at = ifr_head;
    for (u32 n = 1; n <= 8 && now - n >= snap_since; ++n) {
        const double cycle = now - n;
        for (u32 k = 0; k < IFR_NOTES; ++k, --ifr_at) {
            const ifr_note &c = ifr_journal[(ifr_at - 1) & (IFR_NOTES - 1)];
            if (!(c.cycle > cycle)) break;
            words[8] = c.old;
        }
        if (n > 1) {
            const u32 slot = (wb - (n - 2)) & (WB_SLOTS - 1);
            const slot_note &s = journal_slot[slot];
            if (s.cycle == cycle + 1)
                for (u32 k = s.count; k-- > 0;) {
                    const wb_entry_t &e = journal_old[slot][k];
                    if (const int w = snap_word(e.cell); w >= 0) words[w] = e.value;
                }
        }
        u32 *snap = global.spl_snap[(wb - (n - 1) + global.spl_lag) & 7];
        std::copy(words, words + count, snap);
    }
}

bool spl_buffer_cycle() {
    const bool fetching = global.spl_fetch || global.spl_post_fetch;
    if (global.l1p_cache) {
        if (!global.stall_flags && fetching)
            new_varzo_icache();
        else
            process_PMC_pipe();
    }
    if (varzo_stall_step()) {
        varzo_cycle_close();
        return false;
    }
    global.tsr_sploop = 1;
    global.target_fetch = 0;
    global.spl_mask = 0;
    fetch_step();
    if (global.spl_recording) record_step();
    if (global.spl_reloading) reload_step();
    if (global.spl_draining) epilog_step();
    if (global.spl_kernel && kernel_step()) return true;
    close_step();
    pass_control();
    if (global.intr_holdoff) global.intr_holdoff -= 1;
    global.exec_cycles += 1.0;
    global.stats.cycles_by_stall[0] += 1;
    if (global.l1d_cache) advance_dmc_stage();
    if (global.l1p_cache && (global.spl_fetch || global.spl_post_fetch)) advance_PMC_pipe();
    varzo_cycle_close();
    return false;
}

// After the cycle in which the buffer went idle: an interrupt that drained the loop is taken
// now, returning to the loop instruction so that the return restarts the loop.
void spl_leave_buffer() {
    global.spl_ifr_hold = 1;
    if (global.spl_intr_exit) {
        global.spl_intr_exit = 0;
        if (global.spl_kind != 2) {
            global.ilc = global.spl_ilc;
            take_interrupt(global.spl_addr, 0);
        } else if (global.spl_while_done) {
            global.tsr_sploop = 0;
            const u32 wait = interrupt_test_for_sploop(global.pc);
            if (wait) {
                global.intr_holdoff = wait;
                note_staging();
            } else {
                take_interrupt(global.pc, 0);
            }
        } else {
            take_interrupt(global.spl_addr, 0);
        }
    } else if (interrupt_due(global.ifr)) {
        if (global.intr_holdoff) {
            global.intr_holdoff -= 1;
        } else if (const u32 wait = interrupt_test_for_sploop(global.pc)) {
            global.intr_holdoff = wait;
            note_staging();
        } else {
            global.tsr_sploop = 0;
            take_interrupt(global.pc, 0);
        }
    }
    global.tsr_sploop = 0;
}
