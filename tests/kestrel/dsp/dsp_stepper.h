// Test-only stand-in for a simulation loop: a cycle issues one execute packet (unless idle
// cycles remain), commits the store queue and runs the cycle boundary in the loops' order,
// with the steps each configuration's loop has. No stalls, caches, bank checks or loop buffer.
#pragma once

#include "semantics.h"

#include <vector>

namespace dstep {

// An action as the decoder leaves it for a test handler: unconditional, one word, last of
// its packet.
action_t make(sem_func_t handler, u32 unit_bit = 0, u32 addr = 0x1000);

struct stepper {
    explicit stepper(dsp_config_t c) : config(c) {}

    // One cycle with the given packet, run in order with pc advancing by each size; returns
    // false when the cycle was idle (nop_left) and the packet did not issue.
    bool cycle(const std::vector<action_t *> &packet = {});
    // One cycle whose packet is fetched at pc through the decode store, as the loops do.
    bool fetch_cycle();
    void boundary();

    dsp_config_t config;
    u32 interrupts = 0; // taken at the boundaries run so far
    u32 exceptions = 0;

private:
    bool start_cycle();
    void end_packet();
};

} // namespace dstep
