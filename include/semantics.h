// Instruction handlers and addressing-mode actions. Every handler takes and returns nothing
// and works on cur_action.
#pragma once

#include "kestrel_global.h"

#define SEM_HANDLER(name) void name();
#include "semantics_list.h"
#undef SEM_HANDLER

// Addressing-mode actions: set eff_addr (and eff_addr2, eff_offset for the non-aligned
// twins) and schedule the base update of the increment and decrement modes.
void act_func_mode_neg_c_off(addr_mode_t *r);
void act_func_mode_pos_c_off(addr_mode_t *r);
void act_func_mode_neg_r_off(addr_mode_t *r);
void act_func_mode_pos_r_off(addr_mode_t *r);
void act_func_mode_pre_c_dec(addr_mode_t *r);
void act_func_mode_pre_c_inc(addr_mode_t *r);
void act_func_mode_pst_c_dec(addr_mode_t *r);
void act_func_mode_pst_c_inc(addr_mode_t *r);
void act_func_mode_pre_r_dec(addr_mode_t *r);
void act_func_mode_pre_r_inc(addr_mode_t *r);
void act_func_mode_pst_r_dec(addr_mode_t *r);
void act_func_mode_pst_r_inc(addr_mode_t *r);
void act_func_mode_na_neg_c_off(addr_mode_t *r);
void act_func_mode_na_pos_c_off(addr_mode_t *r);
void act_func_mode_na_neg_r_off(addr_mode_t *r);
void act_func_mode_na_pos_r_off(addr_mode_t *r);
void act_func_mode_na_pre_c_dec(addr_mode_t *r);
void act_func_mode_na_pre_c_inc(addr_mode_t *r);
void act_func_mode_na_pst_c_dec(addr_mode_t *r);
void act_func_mode_na_pst_c_inc(addr_mode_t *r);
void act_func_mode_na_pre_r_dec(addr_mode_t *r);
void act_func_mode_na_pre_r_inc(addr_mode_t *r);
void act_func_mode_na_pst_r_dec(addr_mode_t *r);
void act_func_mode_na_pst_r_inc(addr_mode_t *r);

// A 40-bit value in a register pair: bits 31..0 in the even cell, the 8 guard bits in the low
// byte of the odd cell. Reads ignore the odd cell's upper 24 bits; writes clear them.
inline u64 read_long(const reg_t *even) { return u64{even[0]} | u64{even[1] & 0xFFu} << 32; }
inline void enter_long(reg_t *even, u64 value, u32 delay) {
    enter_word(even, static_cast<u32>(value), delay);
    enter_word(even + 1, static_cast<u32>(value >> 32) & 0xFFu, delay);
}
