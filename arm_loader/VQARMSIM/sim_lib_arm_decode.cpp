// Placeholder A32 decoder: marks every word undecodable. The A32 decoding table
// replaces this file whole.
#include <cstring>

#include "sim_lib.h"

static void sem_func_no_decode_arm() {
    std::fprintf(stderr, "No valid decode for PC = %08x\n", global.iptr->address);
    undef_instruction();
}

inst_type_t arm_mode_decode(uint32_t addr) {
    tid_begin_decode(addr);
    tid_t *e = global.iptr;
    uint32_t ir;
    std::memcpy(&ir, iMap(addr, 4), 4);
    if (cross_endian) ir = swap32(ir);
    e->size = 4;
    e->insn_ccode = ir >> 28;
    e->cond = cond_func[e->insn_ccode];
    e->sem_func = sem_func_no_decode_arm;
    clearAltInsStack();
    return inst_default_inst;
}
