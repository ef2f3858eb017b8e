// IT-block state, Thumb/Thumb-2 decoder choice and the decode-store merge of the Thumb-2
// core. The BE-8 instruction swapping here is a placeholder (no swap) until the Thumb-2
// work replaces this file whole.
#include <cstring>

#include "sim_lib.h"

cfunc_ptr thumb2_cond[4];
int num_thumb2_cond;
int cur_thumb2_pred_condn;

void set_thumb2_condition(int firstcond, int mask) {
    mask &= 0xF;
    firstcond &= 0xF;
    if (mask == 0) return;
    int tz = 0;
    while (!((mask >> tz) & 1)) ++tz;
    int count = 4 - tz;
    num_thumb2_cond = count + 1;
    cur_thumb2_pred_condn = -1;
    thumb2_cond[0] = cond_func[firstcond];
    for (int i = 1; i < count; ++i) {
        int bit = (mask >> (4 - i)) & 1;
        thumb2_cond[i] = cond_func[bit == (firstcond & 1) ? firstcond : (firstcond ^ 1)];
    }
}

cfunc_ptr get_thumb2_condition() {
    if (num_thumb2_cond == 0) return eval_al;
    if (global.iptr->size == 2) global.iptr->dont_set_cc = 1;
    int i = cur_thumb2_pred_condn;
    if (i < 0 || i > 3) return eval_al;
    return thumb2_cond[i];
}

void check_and_set_thumb2_mode() {
    if (current_mode == 1) return;
    uint16_t hw;
    std::memcpy(&hw, iMap(global.pc, 2), 2);
    if (cross_endian) hw = swap16(hw);
    if ((hw & 0xE000) == 0xE000 && (hw & 0x1800) != 0)
        switch_isa_mode(thumb2);
    else
        switch_isa_mode(thumb);
}

void handle_thumb2_be8_arch() {}
void readin_swap_be8_memory(int, uint32_t) {}
void writeback_swap_be8_memory(int, uint32_t) {}
void fix_be8_thumb2_swap(tid_t *, int, uint32_t) {}

void fix_thumb2_tid_stores() {
    if (isFeature(archv6_t2_FEATURE)) isa_mode_tid_stores[thumb2] = isa_mode_tid_stores[thumb];
}
