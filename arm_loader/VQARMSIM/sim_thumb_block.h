// The IT state across the blocks of direct steps of the Thumb-2 loop (sim_fast_loop.inc). A
// block starts only where no IT block is open, and its entries' conditions were fixed when
// they were decoded, so no step of a block reads the IT state. What the ordinary steps would
// have left is worked out from the block's records instead: once, when the block is
// recorded, for a run to its end (blk_it, which its IT steps leave), and by a walk from its
// start for a run that stops inside it.
#ifndef VQARMSIM_SIM_THUMB_BLOCK_H
#define VQARMSIM_SIM_THUMB_BLOCK_H

#include <cstdint>

#include "sim_fast_thumb.h"

namespace thumb_block {

// The IT state as the ordinary steps move it: a step moves it on before it runs, and an IT
// that has a mask opens a block of conditions after it.
struct it_walk {
    int num = 0, cur = 0;
    bool opened = false; // an IT has set num and cur
    void advance() {
        if (num != 0) --num, ++cur;
    }
    void run(const tid_t *x) {
        const fast_op &o = x->fast;
        if (o.form == thumb_direct::form_of<thumb_direct::it_direct>() && o.imm2 != 0) {
            num = int(o.kind) + 1;
            cur = -1;
            opened = true;
        }
    }
};

inline tid_t *after(tid_t *x) { return x + x->size / 2; }

// Whether a step of form f may go elsewhere than beside its entry, and so end a block before
// its last step: a conditional branch, or one whose condition is tested (in an IT block).
constexpr bool may_leave(uint16_t f) {
    using namespace thumb_direct;
    constexpr uint16_t kLeaving[] = {
        form_number<b_direct<2, 1, false, false>>,
        form_number<b_direct<2, 0, false, false>>,
        form_number<b_direct<4, 1, false, false>>,
        form_number<b_direct<4, 0, false, false>>,
        form_number<b_direct<4, 0, true, false>>,
        form_number<bl_low_direct<false>>,
        form_number<bx_direct<true, false>>,
        form_number<bx_direct<false, false>>,
        form_number<czb_direct<false>>,
        form_number<czb_direct<true>>,
        form_number<pop_direct<true, false, false>>,
        form_number<pop_direct<true, true, false>>,
        form_number<ldm32_direct<true, false>>,
    };
    // The conditional branches' numbers come last, from B<cc> EQ.
    if (f >= form_number<bcc_direct<2, 0>>) return true;
    for (uint16_t l : kLeaving)
        if (f == l) return true;
    return false;
}

// blk_it of a block of n steps from s: 0 when it has no IT, else bit 7 with the IT state at its
// end, num in bits 0-2 and cur + 1 in bits 3-5; -1 for a block that is better run step by step:
// one with an IT and a step before its last that may leave it, where each run that leaves
// there would work out the IT state anew.
constexpr uint8_t kOpened = 0x80;
inline int it_at_end(tid_t *s, uint32_t n) {
    it_walk w;
    bool leaves = false;
    for (uint32_t i = 0; i < n; ++i, s = after(s)) {
        w.advance();
        w.run(s);
        leaves = leaves || (i + 1 < n && may_leave(s->fast.form));
    }
    if (!w.opened) return 0;
    if (leaves) return -1;
    return kOpened | w.num | (w.cur + 1) << 3;
}

// An IT that has run in the block from s (after its own step): the IT state as the run to
// the block's end leaves it, which no later step of the block reads or moves.
inline void it_block_ran(const tid_t *s) {
    const uint8_t packed = s->blk_it;
    if (packed == 0) return; // an IT without a mask
    num_thumb2_cond = packed & 7;
    cur_thumb2_pred_condn = int((packed >> 3) & 7) - 1;
}

// A run from s that stops before stop, which is then to run as the ordinary step or a direct
// step outside the block: the IT state as the steps before it and stop's own move leave it,
// and the count that stop's step found (which a step that declines puts back).
inline int it_stop(uint8_t packed, tid_t *s, const tid_t *stop) {
    if (packed == 0) return 0; // no IT: the state stays closed and cur as it was
    it_walk w;
    for (; s != stop; s = after(s)) {
        w.advance();
        w.run(s);
    }
    const int found = w.num;
    w.advance();
    if (w.opened) {
        num_thumb2_cond = w.num;
        cur_thumb2_pred_condn = w.cur;
    }
    return found;
}

// A run from s that ends after last, before the block's end.
inline void it_end_at(uint8_t packed, tid_t *s, const tid_t *last) {
    if (packed == 0) return;
    it_walk w;
    for (;; s = after(s)) {
        w.advance();
        w.run(s);
        if (s == last) break;
    }
    if (w.opened) {
        num_thumb2_cond = w.num;
        cur_thumb2_pred_condn = w.cur;
    }
}

} // namespace thumb_block

#endif
