// The IT state across the blocks of direct steps of the Thumb-2 loop (sim_fast_loop.inc). A
// block starts only where no IT block is open, and its entries' conditions were fixed when
// they were decoded, so no step of a block reads the IT state. What the ordinary steps would
// have left is worked out from the block's records instead: once, when the block is
// recorded, for a run to its end (blk_it, which its IT steps leave) and for a run that leaves
// it after any of its steps (exit_words), and by a walk from its start for a run that stops
// before a step (one that declines or misses the memory window).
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

// The IT state packed in a byte: 0 when no IT has opened, else bit 7 with num in bits 0-2 and
// cur + 1 in bits 3-5.
constexpr uint8_t kOpened = 0x80;
inline uint8_t it_packed(const it_walk &w) {
    return w.opened ? uint8_t(kOpened | w.num | (w.cur + 1) << 3) : 0;
}
inline void it_unpack(uint8_t packed) {
    if (packed == 0) return; // no IT opened: the state stays closed and cur as it was
    num_thumb2_cond = packed & 7;
    cur_thumb2_pred_condn = int((packed >> 3) & 7) - 1;
}

// blk_it of a block of n steps from s: the IT state at its end.
inline int it_at_end(tid_t *s, uint32_t n) {
    it_walk w;
    for (uint32_t i = 0; i < n; ++i, s = after(s)) {
        w.advance();
        w.run(s);
    }
    return it_packed(w);
}

// The exit word of each step of a block of n steps from s, by its offset from s in halfwords
// (out(offset, word)): the steps that a run which leaves the block after it has run (bits
// 0-15), and the IT state that run leaves (bits 16-23, packed). A run that leaves early (a
// branch taken, a condition that failed) then needs no walk from the block's start.
template <typename Out> inline void exit_words(tid_t *s, uint32_t n, Out &&out) {
    it_walk w;
    tid_t *x = s;
    for (uint32_t i = 0; i < n; ++i, x = after(x)) {
        w.advance();
        w.run(x);
        out(uint32_t(x - s), (i + 1) | uint32_t(it_packed(w)) << 16);
    }
}

// An IT that has run in the block from s (after its own step): the IT state as the run to
// the block's end leaves it, which no later step of the block reads or moves.
inline void it_block_ran(const tid_t *s) { it_unpack(s->blk_it); }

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

} // namespace thumb_block

#endif
