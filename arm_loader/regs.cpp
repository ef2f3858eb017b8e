/*
 * Maps between the loader's register numbers, register names, interface ids and saved-register
 * mask bits. A loader number is simply a row index of the table, and the name search, frame sizes
 * and bit maps all go through that index. Reading a value by name ends in get_reg, which turns the
 * row into the interface id.
 */
#include "regs.h"

#include "fn.h"
#include "target.h"

#include <cstdio>
#include <string>

// Row order is part of the contract: REG_PC (15), REG_CPSR (20) and the mask maps below are
// indexes into it. Aliases have rows of their own, so AP is number 16 but shares id 7 with R7. The
// null row stops reg_find.
const REG_ENTRY arm_reg_table[REG_COUNT + 1] = {
    {"R0", 4, 0, 32},        {"R1", 4, 1, 32},        {"R2", 4, 2, 32},        {"R3", 4, 3, 32},
    {"R4", 4, 4, 32},        {"R5", 4, 5, 32},        {"R6", 4, 6, 32},        {"R7", 4, 7, 32},
    {"R8", 4, 8, 32},        {"R9", 4, 9, 32},        {"R10", 4, 10, 32},      {"R11", 4, 11, 32},
    {"R12", 4, 12, 32},      {"R13", 4, 13, 32},      {"R14", 4, 14, 32},      {"R15", 4, 15, 32},
    {"AP", 4, 7, 32},        {"SP", 4, 13, 32},       {"LR", 4, 14, 32},       {"PC", 4, 15, 32},
    {"CPSR", 4, 16, 32},     {"SCLK", 5, 100, 32},    {"NCLK", 5, 101, 32},    {"ICLK", 5, 102, 32},
    {"CCLK", 5, 103, 32},    {"FCLK", 5, 104, 32},    {"NINSTR", 5, 105, 32},  {"CLK", 5, 213, 32},
    {"R8_FIQ", 4, 17, 32},   {"R9_FIQ", 4, 18, 32},   {"R10_FIQ", 4, 19, 32},  {"R11_FIQ", 4, 20, 32},
    {"R12_FIQ", 4, 21, 32},  {"R13_FIQ", 4, 22, 32},  {"R14_FIQ", 4, 23, 32},  {"R13_SVC", 4, 24, 32},
    {"R14_SVC", 4, 25, 32},  {"R13_ABT", 4, 26, 32},  {"R14_ABT", 4, 27, 32},  {"R13_IRQ", 4, 28, 32},
    {"R14_IRQ", 4, 29, 32},  {"R13_UND", 4, 30, 32},  {"R14_UND", 4, 31, 32},  {"SPSR_FIQ", 4, 32, 32},
    {"SPSR_SVC", 4, 33, 32}, {"SPSR_ABT", 4, 34, 32}, {"SPSR_IRQ", 4, 35, 32}, {"SPSR_UND", 4, 36, 32},
    {"FADDR", 0, 210, 32},   {"DADDR", 0, 211, 32},   {"XADDR", 0, 212, 32},   {"F0", 6, 0, 32},
    {"F1", 6, 1, 32},        {"F2", 6, 2, 32},        {"F3", 6, 3, 32},        {"F4", 6, 4, 32},
    {"F5", 6, 5, 32},        {"F6", 6, 6, 32},        {"F7", 6, 7, 32},        {"F8", 6, 8, 32},
    {"F9", 6, 9, 32},        {"F10", 6, 10, 32},      {"F11", 6, 11, 32},      {"F12", 6, 12, 32},
    {"F13", 6, 13, 32},      {"F14", 6, 14, 32},      {"F15", 6, 15, 32},      {"D0", 7, 0, 64},
    {"D1", 7, 3, 64},        {"D2", 7, 5, 64},        {"D3", 7, 7, 64},        {"D4", 7, 9, 64},
    {"D5", 7, 11, 64},       {"D6", 7, 13, 64},       {nullptr, 0, 0, 0},
};

const REG_ENTRY *reg_table = arm_reg_table;

const REG_ENTRY *reg_entry(int number) {
    if (number < 0 || number >= REG_COUNT) return nullptr;
    return &reg_table[number];
}

int reg_find(const char *name) {
    if (!name) return -1;
    std::string up = name;
    strupper(up);
    for (int i = 0; reg_table[i].reg_name; ++i)
        if (up == reg_table[i].reg_name) return i;
    return -1;
}

// Only R0 to R15 have names of this form, so any other n gives 0.
uint32_t reg_lookup(int n) {
    char name[16];
    snprintf(name, sizeof name, "R%d", n);
    uint32_t v = 0;
    int k = reg_find(name);
    if (k < 0 || !get_reg(k, &v)) return 0;
    return v;
}

int bit_count(uint32_t mask) {
    int n = 0;
    // Each step clears the lowest set bit: 0x8011, 0x8010, 0x8000, 0 counts 3.
    for (uint32_t m = mask & 0xFFFFu; m; m &= m - 1) ++n;
    return n;
}

int arm_imm_cost(uint32_t value) {
    for (int rot = 0; rot <= 8; rot += 2) {
        // Rotation by 0 is kept apart because a 32-bit shift by 32 is undefined. 0x3FC rotated by
        // 2 is 0xFF and costs 1; 0x1FE fits at no tried rotation and costs 2.
        uint32_t v = rot ? (value >> rot) | (value << (32 - rot)) : value;
        if (v <= 0xFFu) return 1;
    }
    return 2;
}

int reg_adjust_id(int id, int) { return id; }

namespace {
// Saved-register mask bit -> register table number (-1: none).
const int regmask_to_table_map[16] = {-1, 14, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1, -1, -1, -1, 7};
// Table number -> mask bit, for R4-R12, R14, AP and LR.
const int regtable_to_mask_map[20] = {-1, -1, -1, -1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, 1, -1, 15, -1, 1, -1};
} // namespace

int regmask_to_table(int bit) { return bit >= 0 && bit < 16 ? regmask_to_table_map[bit] : -1; }

// Not an exact inverse of regmask_to_table: AP (16) gives bit 15, which maps back to R7, whose own
// bit is 5.
int regtable_to_mask(int reg) { return reg >= 0 && reg < 20 ? regtable_to_mask_map[reg] : -1; }

// Bits 11 to 14 have no register and add nothing. Mask 0x8006 selects R14, R4 and R7, so 12 bytes.
int reg_mask_frame_size(uint32_t mask) {
    int bytes = 0;
    for (int bit = 1; bit <= 15; ++bit) {
        if (!(mask & (1u << bit))) continue;
        int reg = regmask_to_table_map[bit];
        if (reg >= 0) bytes += reg_table[reg].reg_size / 8;
    }
    return bytes;
}
