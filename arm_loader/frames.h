// Stack-frame analysis: the caller's program counter and stack pointer, found by decoding
// the function prologue in target memory. It needs a function table, which a program
// supplies through frame_func_lookup; without one every address lies outside any function.
#ifndef ARMLOADER_FRAMES_H
#define ARMLOADER_FRAMES_H

#include <cstdint>

enum { CT_STUB = 160 }; // storage class of a veneer or runtime stub

// What the analysis needs to know of one function.
struct FRAME_FUNC {
    const char *f_name;
    uint32_t f_astart, f_aend; // end exclusive
    uint32_t f_regmask;        // saved registers (regmask_to_table_map), extra words in bits 16-18
    uint32_t f_framesz;        // bytes, saved registers included
    int f_sclass;
};

// The function whose range holds an address, or null.
extern const FRAME_FUNC *(*frame_func_lookup)(uint32_t addr);

// All return 1 for success, 0 when a register or target memory could not be read.
int reg_context(uint32_t *pc, uint32_t *caller_sp, uint32_t *sp);
int reg_caller(uint32_t *pc, uint32_t *sp, void *unused, const FRAME_FUNC *func);
int veneer_caller(uint32_t *pc, uint32_t *sp);
// 0 when no frame below `depth` saved the register (frame 0 is the current one).
int reg_restore(int reg, int depth, uint32_t *value);
int32_t regsave_FP_offset(const FRAME_FUNC *func, int reg);

#endif
