// The step accounting that ordinary and direct steps share (sim_fast.h): record tags and the
// register-interlock model of the arm9e loop.
#ifndef VQARMSIM_SIM_FAST_STEP_H
#define VQARMSIM_SIM_FAST_STEP_H

#include <cstdint>

#include "sim_decode_cache.h"

// The tag of a record with a direct form (odd: addresses are even).
constexpr uint32_t fast_tag(uint32_t pc) { return ~pc; }

// The register-interlock model of the arm9e loop: the window of the two steps before, and
// the masks of an entry that it reads.
struct interlock_window {
    uint32_t last_set, last_mlat, last_next;
    uint64_t tot_lat;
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
    uint32_t set = (st.last_set << 16) | m.set;
    int32_t total;
    if (cyc != 0) {
        // The three hazards: a register set by the step before, by the one before that, and
        // one whose value comes a cycle late. Most steps have none.
        const uint32_t used = m.used;
        const uint32_t near = st.last_set & used;
        const uint32_t far = (st.last_set >> 16) & used;
        const uint32_t late = st.last_next & m.late;
        if (near != 0 || st.last_mlat < 2) set &= 0xFFFFu;
        int32_t stall = 0;
        if ((near | far | late) != 0)
            stall = static_cast<int32_t>((near != 0 ? st.last_mlat : 0) + (far != 0) + (late != 0));
        st.last_next = m.next_late;
        if (stall != 0) st.tot_lat += static_cast<uint64_t>(static_cast<int64_t>(stall));
        total = cyc + stall;
    } else {
        if (st.last_mlat < 2) set &= 0xFFFFu;
        st.last_next = 0;
        total = 1;
    }
    st.last_set = set;
    st.last_mlat = mcycle_latency;
    return total;
}

#endif
