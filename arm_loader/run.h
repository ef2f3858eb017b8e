// The run loop: runs the core, serves C I/O requests at their breakpoint, ends at the exit
// point, and keeps the overall time limit.
#ifndef ARMLOADER_RUN_H
#define ARMLOADER_RUN_H

#include <cstdint>
#include <ctime>

void execute();
uint32_t getclk();
void reset_getclk(); // tests

// The wall clock of the time limit; tests replace it.
extern time_t (*loader_clock)();

#endif
