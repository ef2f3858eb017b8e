// The loader's breakpoint list, the code-state list, the run helpers and instruction
// fetches through the target.
#ifndef ARMLOADER_BREAKS_H
#define ARMLOADER_BREAKS_H

#include "mxi.h"

#include <cstdint>

enum {
    BP_CIO = 0x10,
    BP_16 = 0x100,
    BP_32 = 0x200,
    BP_SZ_MASK = 0x300,
    BP_GROW_LEN = 20,
    BP_MAX_LEN = 200,
};

struct BP_ENTRY {
    int bp_flags;
    uint32_t bp_addr;
};

extern BP_ENTRY *bp_list;
extern int bp_index; // index of the last entry, -1 when empty
extern int bp_max;   // capacity

int bp_set_addr(uint32_t addr, int flags); // 1 when added and set in the target
int bp_find_addr(uint32_t addr);           // index or -1
int bp_add_addr(uint32_t addr, int flags); // 0 when the list is full
void bp_del_addr(int index);
void bp_reset();
int bp_limit(); // entries the list may hold

// Code states: 0 ARM, 1 Thumb, by the nearest state change at or below an address.
void insert_stchange(uint32_t addr, const char *name);
void sort_stchanges(); // sorts by address, then remove_dup
void remove_dup();
void clear_stchanges();
int addr2state(uint32_t addr);

// Run helpers: 1 for success, 0 for failure; the status word comes back in *status.
int run_go(uint32_t count, TRG_STATUS *status);
int run_status(TRG_STATUS *status);
int run_bench(TRG_STATUS *status);
int run_step(uint32_t count, TRG_STATUS *status);

// Execution context of the stepping code; nothing in the run loop sets it.
extern uint32_t curr_addr;

int get_instr(uint32_t addr, uint32_t *instr);
int exec_thumb();
int step_over(uint32_t *count, TRG_STATUS *status);

#endif
