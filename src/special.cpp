// Handlers the decoder installs for empty entries, undecodable words and the C I/O trap.
#include "cio.h"
#include "kestrel_global.h"
#include "kestrel_mem.h"
#include "semantics.h"
#include "sim_decode.h"
#include "utils.h"

void sem_func_undecoded() {
    decode(global.pc, 1);
    global.cur_action->sem_func();
}

// Reports the word only when it is executed, not when it is decoded ahead of execution.
void sem_func_decode_error() {
    action_t *a = global.cur_action;
    u32 addr = a->addr;
    u32 word = 0;
    maccess(&word, MA_READ_W, addr);
    a->cst = word;
    decode_error("Attempted to execute illegal opcode (%08x) at pc = 0x%08x\n", word, addr);
}

// The instruction at the trap address is not executed; the program goes on after it.
void sem_func_cio_func() {
    global.stats.nop_count += 1;
    cio_perform();
}
