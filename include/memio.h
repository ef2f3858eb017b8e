// Memory-mapped register space: the register window 0x01800000-0x01FFFFFF and the serial-port
// data window, with the simple peripherals kept there (timers, interrupt selectors and the
// rest). The serial ports, the Varzo interrupt controller and the DMA models have headers of
// their own.
#pragma once

#include "kestrel_global.h"

// Maps the register window (and, outside Varzo, the serial-port data window) and resets the
// register state.
void init_mem_mapped_IO();
// The interrupt selectors into event_level.
void parse_muxlh();
// Timer n's flags and running state from its control word.
void write_timer(u32 n);
