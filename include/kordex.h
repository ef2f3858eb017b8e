// Kordex serial ports: each port moves whole 32-bit words (most significant byte first)
// between its data registers and a host file, one word per period of simulated cycles.
#pragma once

#include "kestrel_global.h"

void read_kordex_reg(u32 port, u32 offset, u32 *value);
void write_kordex_reg(u32 port, u32 offset, const u32 *value);
void perform_kordex_read(u32 port);
void perform_kordex_write(u32 port);
void resort_kordex_times();
// Serial-port part of the cycle boundary: moves every word due at cycle t.
void kordex_boundary(double t);
// Attaches the file of one direction of a port (the -kordexN option): errors exit 255.
void kordex_open(u32 port, u32 output, const char *file, double period);
