// Placeholder Thumb-2 decoder: marks every word undecodable. The Thumb-2 decoding table
// replaces this file whole.
#include <cstring>

#include "sim_lib.h"

static void sem_func_no_decode_thumb2() {
    std::fprintf(stderr, "No valid decode for PC = %08x\n", global.iptr->address);
    undef_instruction();
}

inst_type_t thumb2_mode_decode(uint32_t addr) {
    tid_begin_decode(addr);
    tid_t *e = global.iptr;
    (void)iMap(addr, 4);
    e->size = 4;
    e->insn_ccode = 14;
    e->cond = get_thumb2_condition();
    e->sem_func = sem_func_no_decode_thumb2;
    clearAltInsStack();
    return inst_default_inst;
}
