// Thumb-2 core services: IT-block condition state, the 16/32-bit decoder choice, BE-8
// instruction swapping and the merge of the Thumb decode stores.
#include "sim_thumb_decode.h"

#include <cstdlib>
#include <cstring>
#include <utility>

cfunc_ptr thumb2_cond[4];
int num_thumb2_cond;
int cur_thumb2_pred_condn;

void set_thumb2_condition(int firstcond, int mask) {
    mask &= 15;
    firstcond &= 15;
    if (mask == 0) return;
    int count = 4 - __builtin_ctz(unsigned(mask));
    num_thumb2_cond = count + 1;
    cur_thumb2_pred_condn = -1;
    thumb2_cond[0] = cond_func[firstcond];
    for (int i = 1; i < count; ++i) {
        int then_slot = ((mask >> (4 - i)) & 1) == (firstcond & 1);
        thumb2_cond[i] = cond_func[then_slot ? firstcond : (firstcond ^ 1)];
    }
}

cfunc_ptr get_thumb2_condition() {
    if (num_thumb2_cond == 0) return eval_al;
    // A 16-bit instruction inside an IT block does not change the flags.
    if (global.iptr->size == 2) global.iptr->dont_set_cc = 1;
    int i = cur_thumb2_pred_condn;
    if (i < 0) i = 0;
    if (i > 3) i = 3;
    return thumb2_cond[i];
}

using thumb_decode::fetch16;
using thumb_decode::is_32bit_first_half;

namespace {

bool be8_active() { return !isFeature(be32_FEATURE) && global.target_endian == TARG_BIG_ENDIAN; }

// Swaps the two bytes at a; returns the halfword as it reads in instruction (little-endian)
// order before (read-in) or after (write-back) the swap.
uint32_t swap_half_at(uint32_t a, bool read_in) {
    uint8_t *p = iMap(a, 2);
    uint32_t before = uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    std::swap(p[0], p[1]);
    uint32_t after = uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    return read_in ? before : after;
}

void swap_be8(int mode, uint32_t address, bool read_in) {
    if (mode == 1) {
        uint8_t *p = iMap(address, 4);
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
        return;
    }
    uint32_t h = swap_half_at(address, read_in);
    if (is_32bit_first_half(h)) swap_half_at(address + 2, read_in);
}

} // namespace

void check_and_set_thumb2_mode() { thumb_decode::set_thumb2_mode_at(global.pc); }

void readin_swap_be8_memory(int mode, uint32_t address) { swap_be8(mode, address, true); }

void writeback_swap_be8_memory(int mode, uint32_t address) { swap_be8(mode, address, false); }

void handle_thumb2_be8_arch() {
    if (!be8_active()) return;
    uint32_t pc = global.pc;
    tid_t *e = &global.tid_store[tid_index(pc)];
    global.iptr = e;
    if ((e->address == pc || e->last_addr == pc) && e->sem_func != sem_func_undecoded) return;
    tid_entries_used = true;
    if (e->be8_swap_done) writeback_swap_be8_memory(e->curr_mode, e->last_addr);
    e->curr_mode = current_mode;
    e->last_addr = pc;
    e->be8_swap_done = true;
    readin_swap_be8_memory(e->curr_mode, pc);
}

void fix_be8_thumb2_swap(tid_t *store, int slot, uint32_t /*address*/) {
    if (!be8_active()) return;
    tid_t *e = &store[slot];
    if (!e->be8_swap_done) return;
    writeback_swap_be8_memory(e->curr_mode, e->last_addr);
    e->be8_swap_done = false;
    e->last_addr = 0;
}

// The 16- and 32-bit Thumb decoders share one store (their slots never collide); the third
// store, never used for decoding, is released.
void fix_thumb2_tid_stores() {
    if (!isFeature(archv6_t2_FEATURE)) return;
    tid_t *unused = isa_mode_tid_stores[thumb2];
    isa_mode_tid_stores[thumb2] = isa_mode_tid_stores[thumb];
    if (unused != isa_mode_tid_stores[thumb] && unused != global.tid_store) tid_store_release(unused);
}
