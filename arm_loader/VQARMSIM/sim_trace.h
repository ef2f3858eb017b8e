// Trace output and the display switches of the disassembly and register dumps.
#ifndef VQARMSIM_SIM_TRACE_H
#define VQARMSIM_SIM_TRACE_H

#include "sim_cpu.h"

// ---------------------------------------------------------------------------------------------
// Trace output and display switches.

extern int use_basic_regs, display_branch_addresses, display_debug_indexes, display_values_in_hex;
extern const char *cond_codes[16];
void disassemble_arm_instrn(const char *mnemonic, const char *condition);
void disassemble_thumb_instrn(const char *mnemonic, const char *condition, ...);
void dump_disassembly(int, unsigned long);
void dump_reg_info();
void dump_registerinfo(const reg_u *registers);
[[noreturn]] void help(const char *program);
void set_reg_display(int v);
void display_branch_address(int v);
void display_debug_index(int v);
void display_hex_values(int v);
void switch_to_arm_mode();
void switch_to_thumb_mode();
int is_thumb_mode();

#endif
