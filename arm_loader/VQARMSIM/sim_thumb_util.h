// Small helpers shared by the Thumb and Thumb-2 handlers (flag arithmetic, register access).
#ifndef VQARMSIM_SIM_THUMB_UTIL_H
#define VQARMSIM_SIM_THUMB_UTIL_H

#include "sim_thumb.h"

#include <cstdint>

namespace thumb_util {

inline uint32_t &R(uint32_t n) {
    return global.reg[n & 15].u;
}
inline cpsr_t &F() {
    return global.shadow_cpsr;
}
inline tid_t *E() {
    return global.iptr;
}
inline bool passes() {
    return cond_passes(global.iptr);
}
inline void cycles(int n) {
    cur_insn_cycle_count += n;
}

inline void set_nz(uint32_t r) {
    F().flag_n = r >> 31;
    F().flag_z = r == 0 ? 1 : 0;
}

// a + b + carry_in with N, Z, C, V computed from the exact sums.
inline uint32_t add_with_flags(uint32_t a, uint32_t b, uint32_t carry_in) {
    uint64_t u = uint64_t(a) + b + carry_in;
    int64_t s = int64_t(int32_t(a)) + int32_t(b) + int64_t(carry_in);
    uint32_t r = uint32_t(u);
    set_nz(r);
    F().flag_c = (u >> 32) ? 1 : 0;
    F().flag_v = s != int64_t(int32_t(r)) ? 1 : 0;
    return r;
}

// a - b - borrow_in; C is "no borrow", compared exactly without wrapping.
inline uint32_t sub_with_flags(uint32_t a, uint32_t b, uint32_t borrow_in) {
    uint32_t r = a - b - borrow_in;
    int64_t s = int64_t(int32_t(a)) - int32_t(b) - int64_t(borrow_in);
    set_nz(r);
    F().flag_c = uint64_t(a) >= uint64_t(b) + borrow_in ? 1 : 0;
    F().flag_v = s != int64_t(int32_t(r)) ? 1 : 0;
    return r;
}

// A change of flow: the new pc goes to next_pc, the trace and the register copy of r15.
inline void branch_to(uint32_t target) {
    global.next_pc = target;
    global.trace_pc = target;
}

// Target memory through the configured access routines (target byte order handled there).
inline uint32_t rd32(uint32_t a) {
    uint32_t v = 0;
    mem_read_w(&v, a);
    return v;
}
inline uint32_t rd16(uint32_t a) {
    uint16_t v = 0;
    mem_read_h(&v, a);
    return v;
}
inline uint32_t rd8(uint32_t a) {
    uint8_t v = 0;
    mem_read_b(&v, a);
    return v;
}
inline void wr32(uint32_t a, uint32_t v) {
    mem_write_w(&v, a);
}
inline void wr16(uint32_t a, uint32_t v) {
    uint16_t h = uint16_t(v);
    mem_write_h(&h, a);
}
inline void wr8(uint32_t a, uint32_t v) {
    uint8_t b = uint8_t(v);
    mem_write_b(&b, a);
}

} // namespace thumb_util

#endif
