// The step accounting that ordinary and direct steps share (sim_fast.h): record tags and the
// register-interlock model of the arm9e loop.
#ifndef VQARMSIM_SIM_FAST_STEP_H
#define VQARMSIM_SIM_FAST_STEP_H

#include <cstddef>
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

// The window as the direct steps of the arm9e loop keep it, in one word, check, which the
// next step's hazard test reads in its low half:
//   bits 0-15   the registers the step before set if they can stall the next step, and the
//               far ones (those of the step before that, while they live on);
//   bits 16-30  the registers whose value the step before leaves a cycle late;
//   bit 31      the step before leaves far registers for the step after next (its memory
//               latency is 2 or more): every record's hazard mask has bit 31 set, so the next
//               step takes the hazard path, which works them out;
//   bits 32-46  the far ones alone;
//   bit 47      a register is both near and far (else the near ones are bits 0-15 without the
//               far ones, and the hazard path needs no record to tell them apart: it works
//               the window out inline, and reads the record of the step before only here);
//   bits 48-63  the memory latency of the step before.
// The registers a step sets without memory latency cannot stall the next step (the stall is
// that latency, and such a step leaves no far ones to end): A32 records hold them in set only
// when their form may leave a latency. A window that does not fit (a latency over 0xFFFF, R15
// late or far, which no record leaves) is never packed: the stretch is the ordinary step's.
constexpr uint32_t kWindowFar = 1u << 31;
constexpr uint64_t kWindowMixed = uint64_t(1) << 47;
constexpr uint64_t kWindowFarRegs = uint64_t(0xFFFF) << 32; // the far ones and the mixed bit

// The masks of a record as one word each: what the step reads (used, late in the high half,
// with bit 31 always set) and what it leaves to the window (set, next_late in the high half).
[[gnu::always_inline]] inline uint32_t hazard_mask(const fast_op *op) {
    return uint32_t(op->used) | uint32_t(op->late) << 16;
}
[[gnu::always_inline]] inline uint32_t window_mask(const fast_op *op) {
    return uint32_t(op->set) | uint32_t(op->next_late) << 16;
}
// The same words read afresh, where the compiler cannot reuse (nor so keep in a register
// before) a read of them on the common path: the hazard path's.
[[gnu::always_inline]] inline uint32_t reread_pair(const uint16_t &low, const uint16_t &high) {
#if defined(__x86_64__)
    uint32_t v;
    asm("movl %1, %0" : "=r"(v) : "m"(low), "m"(high));
    return v;
#else
    return uint32_t(low) | uint32_t(high) << 16;
#endif
}
// The x86 read takes each pair as one little-endian word: the high half follows the low.
static_assert(offsetof(fast_op, late) == offsetof(fast_op, used) + 2 &&
              offsetof(fast_op, next_late) == offsetof(fast_op, set) + 2);
[[gnu::always_inline]] inline uint32_t hazard_mask_again(const fast_op *op) {
    return reread_pair(op->used, op->late);
}
[[gnu::always_inline]] inline uint32_t window_mask_again(const fast_op *op) {
    return reread_pair(op->set, op->next_late);
}

// What a step with window mask wm and memory latency mlat leaves in check, before the far
// registers it passes on (mlat is known where a form is inlined, and mostly 0). The records
// of forms that leave a latency of 2 (the byte loads) hold bit 31 in their window mask
// already (fast_build), which a latency known here then needs no instruction to add.
[[gnu::always_inline]] inline uint64_t window_base(uint32_t wm, uint32_t mlat) {
    const uint32_t far = __builtin_constant_p(mlat) ? 0u : (mlat >= 2 ? kWindowFar : 0u);
    return wm | far | uint64_t(mlat) << 48;
}
// base with the far registers far passed on (none: base). NearFree: base sets no near
// registers (a form without memory latency), so no register can be both.
template <bool NearFree = false>
[[gnu::always_inline]] inline uint64_t window_with_far(uint64_t base, uint32_t far) {
    const uint64_t mixed = !NearFree && (uint32_t(base) & far & 0xFFFFu) != 0 ? kWindowMixed : 0u;
    return base | uint64_t(far) * 0x100000001u | mixed;
}

inline bool window_packs(const interlock_window &w) {
    return w.last_mlat <= 0xFFFFu && ((w.last_next | w.last_far) & 0x8000u) == 0 &&
           (w.last_mlat < 2 || (w.last_near & 0x8000u) == 0);
}
inline uint64_t window_pack(const interlock_window &w) {
    const uint64_t c = w.last_near | w.last_far | w.last_next << 16 | (w.last_mlat >= 2 ? kWindowFar : 0u) |
                       uint64_t(w.last_far) << 32 | uint64_t(w.last_mlat) << 48;
    return c | ((w.last_near & w.last_far & 0xFFFFu) != 0 ? kWindowMixed : 0u);
}
// The near registers of a check that is not mixed (bit 47 of check clear).
[[gnu::always_inline]] inline uint32_t window_near(uint64_t check) {
    return uint32_t(check) & ~uint32_t(check >> 32) & 0xFFFFu;
}
// Back to the fields, after at least one direct step, whose entry set the near registers.
inline void window_unpack(uint64_t check, uint32_t near, interlock_window &w) {
    w.last_near = near;
    w.last_next = uint32_t(check >> 16) & 0x7FFFu;
    w.last_mlat = uint32_t(check >> 48);
    w.last_far = uint32_t(check >> 32) & 0x7FFFu;
}

// The step of a hazard (interlock_accounting): its stall, and check for the step after,
// given the record's hazard mask hm and what it leaves (base: window_base). near_set gives
// the registers the step before set, needed only when check is mixed (else the low half of
// check tells them). Without cycles (a condition that failed) a step has no hazard test and
// only passes the far registers on.
struct window_stall {
    uint64_t check;
    uint32_t stall;
};
template <typename NearSet>
[[gnu::always_inline]] inline window_stall window_hazard(uint64_t check, uint32_t hm, uint64_t base,
                                                         NearSet near_set) {
    const uint32_t set = (check & kWindowMixed) == 0 ? window_near(check) : near_set();
    const uint32_t used = hm & 0xFFFFu;
    const uint32_t near = set & used;
    const uint32_t before = uint32_t(check >> 32) & used & 0x7FFFu;
    const uint32_t late = (uint32_t(check) >> 16) & (hm >> 16) & 0x7FFFu;
    const uint32_t mlat = uint32_t(check >> 48);
    // A hazard on the near registers ends the life of the far ones the step before left.
    const bool far = (check & kWindowFar) != 0 && near == 0 && set != 0;
    return {far ? window_with_far(base, set) : base, (near != 0 ? mlat : 0) + (before != 0) + (late != 0)};
}
template <typename NearSet>
[[gnu::always_inline]] inline uint64_t window_pass(uint64_t check, uint64_t base, NearSet near_set) {
    const uint32_t set = (check & kWindowMixed) == 0 ? window_near(check) : near_set();
    return (check & kWindowFar) != 0 && set != 0 ? window_with_far(base, set) : base;
}

// interlock_accounting over the packed window, for the direct step of entry e whose form
// returned cyc and left memory latency mlat: the loop has charged the step's cycles without
// stalls (cycles, cur_insn_cycle_count), and adds the stretch's stalls to its cycles at its
// end. Off the common path (a register of the window read, or far registers to pass on), the
// window is worked out here, where the form's latency is known, unless a register is both
// near and far: then hazard (window_hazard for the record and latency) or pass
// (window_pass), out of line, read the record of the step before. Both take the entry, as
// the hazard path leaves it. stalled charges a stall to the stretch's stalls.
template <bool NearFree = false, typename E, typename Hazard, typename Pass, typename Stalled>
[[gnu::always_inline]] inline void packed_accounting(E *&e, int32_t cyc, uint32_t mlat, uint64_t &check,
                                                     Hazard hazard, Pass pass, Stalled stalled) {
    if (__builtin_expect(cyc != 0, 1)) {
        // The common path tests the record's mask in memory and loads what the step leaves
        // only once the test has passed: the hazard path reads the masks again, so that
        // nothing it reads is kept in a register on the common one.
        if (__builtin_expect((uint32_t(check) & hazard_mask(&e->fast)) == 0, 1)) {
            check = window_base(window_mask(&e->fast), mlat);
            return;
        }
        const fast_op *o = &e->fast;
        const uint32_t lo = uint32_t(check);
        const uint32_t hm = hazard_mask_again(o);
        const uint32_t hit = lo & hm;
        if (__builtin_expect((check & kWindowFarRegs) == 0, 1)) {
            // No far registers (so not mixed): the low half holds the near ones alone.
            const uint64_t base = window_base(window_mask_again(o), mlat);
            if (__builtin_expect(hit == kWindowFar, 1)) {
                // The step after one that leaves far registers reads none of the window: no
                // stall, and the step before's registers live on as far ones.
                check = window_with_far<NearFree>(base, lo & 0xFFFFu);
            } else {
                // The step reads a near register or a late one: the near ones stall the
                // latency and end the life of those the step before leaves as far ones.
                uint32_t stall = (hit & 0x7FFF0000u) != 0;
                if ((hit & 0xFFFFu) != 0) {
                    stall += uint32_t(check >> 48);
                    check = base;
                } else {
                    check = (lo & kWindowFar) != 0 ? window_with_far<NearFree>(base, lo & 0xFFFFu) : base;
                }
                stalled(stall);
            }
        } else if (__builtin_expect((check & kWindowMixed) == 0, 1)) {
            // window_hazard, for a window that is not mixed, with far registers: hi holds
            // them and, above, the latency. (The asm keeps the compiler from working out the
            // near registers before the tests above.)
            uint32_t hi = uint32_t(check >> 32);
            asm("" : "+r"(hi));
            const uint64_t base = window_base(window_mask_again(o), mlat);
            const uint32_t near = lo & ~hi & 0xFFFFu;
            uint32_t stall = ((hi & hm & 0x7FFFu) != 0) + ((hit & 0x7FFF0000u) != 0);
            if ((near & hm) != 0) {
                // A near hazard stalls the latency and ends the far registers' life.
                stall += hi >> 16;
                check = base;
            } else {
                check = (lo & kWindowFar) != 0 ? window_with_far<NearFree>(base, near) : base;
            }
            // A stall of 0 (near registers left without latency) adds nothing.
            stalled(stall);
        } else {
            check = hazard(check, e, mlat);
        }
    } else {
        // A condition that failed leaves no latency and no late registers.
        const uint64_t base = window_base(mlat != 0 ? e->fast.set : 0u, mlat);
        if (__builtin_expect((check & kWindowFar) == 0, 1))
            check = base;
        else if (__builtin_expect((check & kWindowMixed) == 0, 1))
            check = window_pass(check, base, [] { return 0u; });
        else
            check = pass(check, base, e);
    }
}

#endif
