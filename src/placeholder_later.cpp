// Stand-ins for services of later parts of the simulator (interval profiles, DMA trace, end of
// run); each is replaced when its part is built.
#include "kestrel_global.h"

#include <cstdlib>

void dma_watch(u32, u32) {}
void write_pc_trace(u32, u32) {}

void sem_func_sim_exit() {
    std::fflush(nullptr);
    std::exit(0);
}
