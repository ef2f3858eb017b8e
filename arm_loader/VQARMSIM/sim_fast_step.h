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

// The window as the direct steps of the arm9e loop keep it, in two words. check is what the
// next step's hazard test reads: the registers set by the step before and the far ones
// (bits 0-15), those whose value comes a cycle late (16-31), and the far ones alone (32-47).
// carry is what the step before leaves for the window after next, which the next step ors
// into check: the registers it set when its memory cycles came late (bits 0-15 and 32-47),
// and its memory latency (48-63). The registers the step before set are its record's (or
// the ordinary step's, before the first), read only on a hazard. A window whose latency does
// not fit is never packed (the stretch is the ordinary step's).
struct packed_window {
    uint64_t check;
    uint64_t carry;
};

// The masks of a record as one word each: what the step reads (used, late in the high half)
// and what it leaves to the window (set, next_late in the high half).
inline uint32_t hazard_mask(const fast_op *op) { return uint32_t(op->used) | uint32_t(op->late) << 16; }
inline uint32_t window_mask(const fast_op *op) { return uint32_t(op->set) | uint32_t(op->next_late) << 16; }

// What a step that set set with memory latency mlat leaves for the window after next (mlat
// is known where a form is inlined, and mostly 0).
inline uint64_t window_carry(uint32_t set, uint32_t mlat) {
    return (mlat >= 2 ? uint64_t(set) * 0x100000001u : 0u) | uint64_t(mlat) << 48;
}

inline bool window_packs(const interlock_window &w) { return w.last_mlat <= 0xFFFFu; }
inline packed_window window_pack(const interlock_window &w) {
    return {w.last_near | w.last_far | (w.last_next & 0xFFFFu) << 16 | uint64_t(w.last_far) << 32,
            window_carry(w.last_near, w.last_mlat)};
}
// Back to the fields, after at least one direct step, whose record set the near registers.
inline void window_unpack(const packed_window &p, uint32_t near, interlock_window &w) {
    w.last_near = near;
    w.last_next = uint32_t(p.check >> 16) & 0xFFFFu;
    w.last_mlat = uint32_t(p.carry >> 48);
    w.last_far = uint32_t(p.check >> 32) & 0xFFFFu;
}

// The step of a hazard (interlock_accounting): its stall, and the check for the step after,
// given the record's masks hm and wm and the registers the step before set.
struct window_stall {
    uint64_t check;
    uint32_t stall;
};
inline window_stall window_hazard(const packed_window &w, uint32_t hm, uint32_t wm, uint32_t near_set) {
    const uint32_t used = hm & 0xFFFFu;
    const uint32_t near = near_set & used;
    const uint32_t before = uint32_t(w.check >> 32) & used;
    const uint32_t late = (uint32_t(w.check) >> 16) & (hm >> 16);
    const uint32_t mlat = uint32_t(w.carry >> 48);
    // A hazard on the near registers ends the life of the far ones the step before left.
    return {near != 0 ? wm : wm | w.carry, (near != 0 ? mlat : 0) + (before != 0) + (late != 0)};
}

// interlock_accounting over the packed window, for the direct step of record op whose form
// returned cyc and left memory latency mlat: the loop has charged the step's cycles without
// stalls (cycles, cur_insn_cycle_count), and a stall adds to both here, off the common path,
// where hazard (out of line: window_hazard, with the registers the step before set) counts it.
template <typename Hazard>
[[gnu::always_inline]] inline void packed_accounting(const fast_op *op, int32_t cyc, uint32_t mlat,
                                                     packed_window &w, uint64_t &cycles, Hazard hazard) {
    if (__builtin_expect(cyc != 0, 1)) {
        const uint32_t hm = hazard_mask(op);
        if (__builtin_expect((uint32_t(w.check) & hm) == 0, 1)) {
            w.check = window_mask(op) | w.carry;
        } else {
            const window_stall s = hazard(w.check, w.carry, hm, window_mask(op));
            if (s.stall != 0) {
                cycles += s.stall;
                cur_insn_cycle_count += static_cast<int32_t>(s.stall);
            }
            w.check = s.check;
        }
    } else {
        w.check = op->set | w.carry;
    }
    w.carry = window_carry(op->set, mlat);
}

#endif
