// The step accounting that ordinary and direct steps share (sim_fast.h): record tags and the
// register-interlock model of the arm9e loop.
#ifndef VQARMSIM_SIM_FAST_STEP_H
#define VQARMSIM_SIM_FAST_STEP_H

#include <cstdint>

#include "sim_decode_cache.h"

// The tag of a record with a direct form: its address (even), which the run loop compares
// with the address it runs in one instruction. A zeroed record reads as one of address 0
// whose form (0) declines, which sends that address through its handler.
constexpr uint32_t fast_tag(uint32_t pc) { return pc; }

// The register-interlock model of the arm9e loop: the window of the two steps before, and
// the masks of an entry that it reads. The window holds the registers set by the step before
// (near) and those of the one before that while they live on (far) apart: last_set_regs
// keeps them packed, near in the low half and far in the high one.
struct interlock_window {
    uint32_t last_near, last_far, last_mlat, last_next;
    uint64_t tot_lat;
    void unpack(uint32_t packed) {
        last_near = packed & 0xFFFFu;
        last_far = packed >> 16;
    }
    uint32_t packed() const { return (last_far << 16) | (last_near & 0xFFFFu); }
};
struct interlock_masks {
    uint32_t used, set, late, next_late;
};
inline interlock_masks masks_of(const tid_t *e) {
    return {e->used_regs & 0xFFFFu, e->set_regs & 0xFFFFu, e->first_exec_cycle_regs | e->first_mem_cycle_regs,
            e->regs_with_next_cycle_latency};
}
inline interlock_masks masks_of(const fast_op *op) { return {op->used, op->set, op->late, op->next_late}; }

// Post-step accounting of the model for a step that added cyc cycles (mcycle_latency holds
// the step's); returns the step's cycles.
template <typename W> inline int32_t interlock_accounting(const interlock_masks &m, int32_t cyc, W &st) {
    // The set of the step before lives on into the next window only when its memory cycles
    // came late (and no hazard on it stalled this step).
    uint32_t far = st.last_mlat >= 2 ? st.last_near : 0u;
    int32_t total = 1;
    if (cyc != 0) {
        total = cyc;
        // The three hazards: a register set by the step before, by the one before that, and
        // one whose value comes a cycle late. Most steps have none.
        const uint32_t used = m.used;
        if (__builtin_expect((((st.last_near | st.last_far) & used) | (st.last_next & m.late)) != 0, 0)) {
            const uint32_t near = st.last_near & used;
            const uint32_t before = st.last_far & used;
            const uint32_t late = st.last_next & m.late;
            if (near != 0) far = 0;
            const int32_t stall =
                static_cast<int32_t>((near != 0 ? st.last_mlat : 0) + (before != 0) + (late != 0));
            if (stall != 0) st.tot_lat += static_cast<uint64_t>(static_cast<int64_t>(stall));
            total += stall;
        }
        st.last_next = m.next_late;
    } else {
        st.last_next = 0;
    }
    st.last_near = m.set & 0xFFFFu;
    st.last_far = far;
    st.last_mlat = mcycle_latency;
    return total;
}

#endif
