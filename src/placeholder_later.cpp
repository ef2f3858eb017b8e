// Stand-ins for services of later parts of the simulator (DMA trace and viewer, conflict
// model); each is replaced when its part is built.
#include "kestrel_global.h"

void set_dma_viewer(time_prof_t *) {}
void dma_watch(u32, u32) {}
