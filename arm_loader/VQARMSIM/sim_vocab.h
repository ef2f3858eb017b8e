// The words instruction handlers are written in: the entry being run, registers, flags, the
// condition, cycles, branches, the shifter result and typed target-memory access. Every
// handler and operand action uses these, so each access is written once.
#ifndef VQARMSIM_SIM_VOCAB_H
#define VQARMSIM_SIM_VOCAB_H

#include <cstdint>

#include "mem.h"
#include "sim_decode_cache.h"

// The entry being run, and its condition.
inline tid_t *entry() { return global.iptr; }
inline bool passes() { return cond_passes(global.iptr); }

// Register n (r15 reads as the instruction address + sz_2_inst).
inline uint32_t &reg(uint32_t n) { return global.reg[n & 15].u; }

inline cpsr_t &flags() { return global.shadow_cpsr; }
inline uint32_t carry_in() { return global.shadow_cpsr.flag_c & 1; }
inline void set_nz(uint32_t r) {
    global.shadow_cpsr.flag_n = r >> 31;
    global.shadow_cpsr.flag_z = r == 0 ? 1 : 0;
}

// a + b + carry_in with N, Z, C and V read off the exact sums.
inline uint32_t add_with_flags(uint32_t a, uint32_t b, uint32_t carry) {
    const uint64_t u = uint64_t(a) + b + carry;
    const int64_t s = int64_t(int32_t(a)) + int32_t(b) + int64_t(carry);
    const uint32_t r = uint32_t(u);
    set_nz(r);
    global.shadow_cpsr.flag_c = (u >> 32) ? 1 : 0;
    global.shadow_cpsr.flag_v = s != int64_t(int32_t(r)) ? 1 : 0;
    return r;
}

// a - b - borrow; C is "no borrow", compared exactly without wrapping.
inline uint32_t sub_with_flags(uint32_t a, uint32_t b, uint32_t borrow) {
    const uint32_t r = a - b - borrow;
    const int64_t s = int64_t(int32_t(a)) - int32_t(b) - int64_t(borrow);
    set_nz(r);
    global.shadow_cpsr.flag_c = uint64_t(a) >= uint64_t(b) + borrow ? 1 : 0;
    global.shadow_cpsr.flag_v = s != int64_t(int32_t(r)) ? 1 : 0;
    return r;
}

// Cycles of the step (the loop charges one when none are added).
inline void cycles(int32_t n) { cur_insn_cycle_count += n; }

// A change of flow: the step continues at target, and the trace shows it.
inline void branch_to(uint32_t target) {
    global.next_pc = target;
    global.trace_pc = target;
}

// The shifter operand: value and carry out.
inline void shifter_out(uint32_t v, uint32_t carry) {
    global.shifter.out.u = v;
    global.shifter.carry = carry & 1;
}

// Target memory in the target's byte order, through the routines of mem.h.
template <typename T> inline T mem_read(uint32_t a) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "byte, halfword or word");
    if constexpr (sizeof(T) == 4) {
        uint32_t v = 0;
        mem_read_w(&v, a);
        return T(v);
    } else if constexpr (sizeof(T) == 2) {
        uint16_t v = 0;
        mem_read_h(&v, a);
        return T(v);
    } else {
        uint8_t v = 0;
        mem_read_b(&v, a);
        return T(v);
    }
}

template <typename T> inline void mem_write(uint32_t a, T v) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "byte, halfword or word");
    if constexpr (sizeof(T) == 4) {
        const uint32_t w = uint32_t(v);
        mem_write_w(&w, a);
    } else if constexpr (sizeof(T) == 2) {
        const uint16_t h = uint16_t(v);
        mem_write_h(&h, a);
    } else {
        const uint8_t b = uint8_t(v);
        mem_write_b(&b, a);
    }
}

#endif
