// Varzo interrupt controller: 128 event flags that the program sets, clears and masks, twelve
// of them routed to the CPU interrupt levels 4-15, and selected ones raising the exception.
// set_vyx_interrupt_evt, offered to plug-ins, is in kestrel_callbacks.h.
#pragma once

#include "kestrel_global.h"

void read_vyx_interrupt_reg(u32 address, u32 *value);
void write_vyx_interrupt_reg(u32 address, u32 value);
void check_vyx_interrupts();
void update_vyx_interrupt_routing();
