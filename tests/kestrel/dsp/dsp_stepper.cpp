// The stepper: the loops' order of one cycle, for the cycle-level tests.
#include "dsp_stepper.h"

#include "sim_decode.h"
#include "sim_pred.h"

namespace dstep {

action_t make(sem_func_t handler, u32 unit_bit, u32 addr) {
    action_t a{};
    a.addr = addr;
    a.sem_func = handler;
    a.pred = uncond;
    a.unit_bit = unit_bit;
    a.size = 4;
    return a;
}

// An idle cycle spends one of the remaining NOP cycles and still runs the boundary.
bool stepper::start_cycle() {
    if (global.nop_left) {
        global.nop_left -= 1;
        boundary();
        return false;
    }
    global.target_fetch = 0;
    return true;
}

void stepper::end_packet() {
    commit_store_queue();
    global.branch_seen = 0;
    boundary();
}

bool stepper::cycle(const std::vector<action_t *> &packet) {
    if (!start_cycle()) return false;
    for (action_t *a : packet) {
        global.cur_action = a;
        a->sem_func();
        global.pc += a->size;
    }
    end_packet();
    return true;
}

bool stepper::fetch_cycle() {
    if (!start_cycle()) return false;
    for (;;) {
        action_t *a = &global.decode_store[(global.pc >> global.decode_shift) & global.decode_mask];
        global.cur_action = a;
        if (a->addr != global.pc) decode(global.pc, 1);
        a->sem_func();
        global.pc += a->size;
        if (!a->p_bit) break;
    }
    end_packet();
    return true;
}

void stepper::boundary() {
    const bool fp = config == CONFIG_DZVF || config == CONFIG_LUMEN;
    const bool late = config == CONFIG_VARZO || config == CONFIG_LUMEN;
    stage_ifr();
    apply_wb_slot();
    unpack_ctl_dirty(fp, late);
    stage_sat();
    if (late) {
        stage_ssr();
        exceptions += exception_step();
    }
    global.exec_cycles += 1;
    // The Varzo loop would first offer a due interrupt to its loop-buffer hold-off test.
    if (interrupt_test()) interrupts += take_interrupt(global.pc, 0);
    if (fp) run_fn_ring();
    if (late) write_spl_snapshot();
    global.cycle_count += 1;
}

} // namespace dstep
