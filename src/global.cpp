// The one state object of the simulator and its smallest services.
#include "kestrel_callbacks.h"
#include "kestrel_global.h"

global_t global;

extern "C" unsigned get_pc(void) { return global.pc; }

void set_isa_mode(u32 flags) { global.isa_flags = flags; }
