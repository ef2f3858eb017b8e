// The start-up sequence, the instruction-set initialisers and the simulation loops.
#pragma once

#include "kestrel_global.h"

#include <csignal>
#include <string>

// Memory-controller step of the cycle boundary (Varzo, Lumen); set by the controller models.
extern void (*umc_boundary_step)();
// Timer part of the cycle boundary: at most one step per call, in a divider period's last cycle.
void timer_boundary(u32 cycles);

// The cycle boundary after `cycles` cycles: plug-ins, memory controller, serial ports, timers.
void do_cycle_boundary(u32 cycles);
void test_invalidate(); // -tansy
// The unit-conflict report of the packet (units_used holds the conflicting units).
void signal_fu_error();

void target_init_dzva();
void target_init_dzvb();
void target_init_dzvf();
void target_init_varzo();
void target_init_lumen();

void target_loop_dzva(int, int);
void target_loop_dzvb(int, int);
void target_loop_dzvf(int, int);
void target_loop_varzo(int, int);
void target_loop_lumen(int, int);
void target_loop_fast(int, int);

// Pieces of the Varzo cycle, shared with the loop-buffer cycle.
// Bookkeeping of an instruction whose handler just ran: counts (also as a loop-buffer
// instruction when from_buffer), last_pc, the cross-path test (a fetched instruction's hit
// asks a stall through stall_flags 0x08, a buffered one's sets IERR bit 0x80), profile and
// path step, and the cycle's unit mask.
void varzo_issue(action_t *a, bool from_buffer);
// The unit-conflict check over the instructions issued since the last check (fatal, exit 1).
void varzo_unit_check();
// Stall step: true when stall_flags made this a stall cycle (counted, cleared, watched).
bool varzo_stall_step();
// Unit statistics of the cycle: the histogram by the units used, which it clears.
void varzo_unit_stats();
// After the cycle's instructions: bank rule into stall_flags, access records cleared, store
// queue committed, the packet counted.
void varzo_packet_end();
// Write-back of the cycle; the loop-buffer cycle serves CSR before AMR (buffer_order).
void varzo_write_back(bool buffer_order);
// Interrupt step with the hold-off and interrupt_test_for_sploop.
void varzo_interrupt_step();
// Nonzero when an SPLOOP lies in the two cycles from address on (the hold-off test).
u32 interrupt_test_for_sploop(u32 address);
// Cycle boundary: data-controller stall check, do_cycle_boundary, counts, profile cycle,
// the interrupt-signal report.
void varzo_cycle_close();
// Whether the Varzo and Lumen loops take a run of idle NOP cycles at once, and leave the
// snapshots of plain cycles to a journal until a reader comes (on; a test turns them off).
extern bool varzo_nop_runs, varzo_lazy_snapshots;
// Writes the snapshots the plain cycles left to the journal, as a loop instruction does first.
void varzo_settle_snapshots();

// Program-fetch models; install_fetch_model sets the hooks of pcache_kind when a program
// cache is configured.
void init_dzva_icache();
void dzva_icache();
void dzva_icache_branch(u32 target);
void init_z_dzvb_icache();
void z_dzvb_icache();
void z_dzvb_icache_branch(u32 target);
void init_varzo_icache();
void varzo_icache_branch(u32 target);
void new_varzo_icache();
void install_fetch_model();

// Path profiling: one step for cur_action (a path point run in the cycle of the last branch).
void do_path_profile();

// Host signals. SIGINT and SIGTERM set signal_pending (a second SIGINT before it is served ends
// the run); the loops call report_signal each cycle one is pending: SIGINT reports and the run
// goes on, SIGTERM reports and ends it with status 1. The fatal handler writes its lines and
// ends the process.
extern volatile std::sig_atomic_t signal_pending;
// Host seconds for the second-signal rule (a test may put its own clock here).
double monotonic_seconds();
extern double (*signal_clock)();
void report_signal();
void catch_control_c(int sig);
void fatal_error(int sig);
void install_signal_handlers(bool fatal);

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
