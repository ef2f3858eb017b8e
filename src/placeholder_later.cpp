// Stand-ins for services of later parts of the simulator (DMA trace, end of run, cache
// maintenance, conflict model); each is replaced when its part is built.
#include "kestrel_global.h"

#include <cstdlib>

void set_active_function(u32) {}

void sem_func_sim_exit() {
    std::fflush(nullptr);
    std::exit(0);
}
