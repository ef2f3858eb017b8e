// The start-up sequence, the instruction-set initialisers and the simulation loops.
#pragma once

#include "kestrel_global.h"

#include <string>

// Memory-controller step of the cycle boundary (Varzo, Lumen); set by the controller models.
extern void (*umc_boundary_step)();

void target_init_dzva();
void target_init_dzvb();
void target_init_dzvf();
void target_init_varzo();
void target_init_lumen();

void target_loop_dzva(int, int);
void target_loop_dzvb(int, int);
void target_loop_dzvf(int, int);
void target_loop_fast(int, int);

// Loop buffer of the Varzo loop. spl_buffer_cycle runs one cycle that begins with bit 0 of
// spl_state clear, in place of issuing a fetched packet; it returns true when the loop must
// return (a halt request after an instruction issued from the buffer). spl_leave_buffer runs
// the steps after the cycle in which the buffer went idle.
bool spl_buffer_cycle();
void spl_leave_buffer();

// Start-up pieces
int sim_init(int argc, char **argv);
void target_init();
void target_loop();
std::string output_stem(const std::string &file);
std::string echo_text(int argc, char **argv);
void setup_caches();
void resolve_symbols();
void write_target_args();
void choose_isa();
