// The stepper: the loops' order of one cycle, for the cycle-level tests, run through the
// loops' own step functions (loop_steps.h).
#include "dsp_stepper.h"

#include "loop_steps.h"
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
    if (loopstep::nop_step(false)) {
        boundary();
        return false;
    }
    global.target_fetch = 0;
    return true;
}

void stepper::end_packet() {
    loopstep::clear_accesses_and_commit();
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
        action_t *a = loopstep::current_action();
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
    loopstep::stage_ifr_step();
    loopstep::apply_wb_slot_step();
    loopstep::unpack_ctl_step(fp, late);
    loopstep::stage_sat_step();
    if (late) {
        loopstep::stage_ssr_step();
        exceptions += exception_step();
    }
    global.exec_cycles += 1;
    // The Varzo loop would first offer a due interrupt to its loop-buffer hold-off test.
    if (loopstep::interrupt_due()) interrupts += take_interrupt(global.pc, 0);
    if (fp) loopstep::fn_ring_step();
    if (late) loopstep::snapshot_step();
    global.cycle_count += 1;
}

} // namespace dstep
