// The ARM register table: loader register numbers, names, kinds, interface ids and widths;
// and the small register helpers of the frame analysis.
#ifndef ARMLOADER_REGS_H
#define ARMLOADER_REGS_H

#include <cstdint>

struct REG_ENTRY {
    const char *reg_name; // null ends the table
    int reg_type;         // 4 integer, 5 counter, 0 address, 6 single, 7 double floating point
    int reg_id;           // interface register id
    int reg_size;         // bits
};

enum { REG_PC = 15, REG_CPSR = 20, REG_COUNT = 74 };

extern const REG_ENTRY arm_reg_table[REG_COUNT + 1];
extern const REG_ENTRY *reg_table;

const REG_ENTRY *reg_entry(int number); // null outside the table

int reg_find(const char *name); // -1 when no register has the name
uint32_t reg_lookup(int n);     // register "R<n>"; 0 when it cannot be read
int bit_count(uint32_t mask);   // set bits among the low 16
int arm_imm_cost(uint32_t value);
int reg_adjust_id(int id, int width);
int reg_mask_frame_size(uint32_t mask);
// Register table number of a saved-register mask bit, and the mask bit of a table number
// (-1: none).
int regmask_to_table(int bit);
int regtable_to_mask(int reg);

#endif
