// Placeholder Thumb decoder: marks every word undecodable. The Thumb decoding table
// replaces this file whole.
#include <cstring>

#include "sim_lib.h"

static void sem_func_no_decode_thumb() {
    std::fprintf(stderr, "No valid decode for PC = %08x\n", global.iptr->address);
    undef_instruction();
}

inst_type_t thumb_mode_decode(uint32_t addr) {
    tid_begin_decode(addr);
    tid_t *e = global.iptr;
    (void)iMap(addr, 2);
    e->size = 2;
    e->insn_ccode = 14;
    e->cond = get_thumb2_condition();
    e->sem_func = sem_func_no_decode_thumb;
    clearAltInsStack();
    return inst_default_inst;
}
