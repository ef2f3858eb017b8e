// Arithmetic, saturation, extension and multiply helpers of the DSP and media handlers, and
// the register-shift and sized-transfer routines.
#ifndef VQARMSIM_SIM_ARITH_H
#define VQARMSIM_SIM_ARITH_H

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Arithmetic, saturation and shift helpers.

union word_t {
    // The same 32 bits can be read whole, as two halves or as four bytes, signed or unsigned
    // according to the member picked. Halves and bytes follow host memory order: on a
    // little-endian host, 0x8001FFFF read through hw gives lo = -1 and hi = -32767, while uhw
    // gives 65535 and 32769.
    uint32_t w;
    struct {
        int16_t lo, hi;
    } hw;
    struct {
        uint16_t lo, hi;
    } uhw;
    struct {
        int8_t b1, b2, b3, b4;
    } bytes;
    struct {
        uint8_t b1, b2, b3, b4;
    } ubytes;
};
union dword_t {
    // Despite the member names, each lane is a full int32_t, so a lane result can keep its carry
    // or sign: 32767 + 32767 stays 65534. Both structs share storage, hence hw.lo is bytes.b1 and
    // hw.hi is bytes.b2.
    struct {
        int32_t lo, hi, dummy1, dummy2;
    } hw;
    struct {
        int32_t b1, b2, b3, b4;
    } bytes;
};

uint32_t calc_clz(uint32_t x);
int signed_does_sat(int32_t x, uint32_t n);
int32_t signed_sat(int32_t x, uint32_t n);
int unsigned_does_sat(int32_t x, uint32_t n);
int32_t unsigned_sat(int32_t x, uint32_t n);
dword_t do_add16(uint32_t op1, uint32_t n, uint32_t m);
dword_t do_addsubx(uint32_t op1, uint32_t n, uint32_t m);
dword_t do_subaddx(uint32_t op1, uint32_t n, uint32_t m);
dword_t do_sub16(uint32_t op1, uint32_t n, uint32_t m);
dword_t do_add8(uint32_t op1, uint32_t n, uint32_t m);
dword_t do_sub8(uint32_t op1, uint32_t n, uint32_t m);
dword_t do_op2_computation(uint32_t op1, uint32_t op2, uint32_t n, uint32_t m);
uint32_t do_op1_computation(uint32_t op1, uint32_t op2, dword_t res);
uint32_t do_S8TO16(uint32_t m, uint32_t nnum, uint32_t r);
uint32_t do_S8TO32(uint32_t m, uint32_t nnum, uint32_t r);
uint32_t do_S16TO32(uint32_t m, uint32_t nnum, uint32_t r);
uint32_t do_U8TO16(uint32_t m, uint32_t nnum, uint32_t r);
uint32_t do_U8TO32(uint32_t m, uint32_t nnum, uint32_t r);
uint32_t do_U16TO32(uint32_t m, uint32_t nnum, uint32_t r);
uint32_t do_SML(uint32_t mreg, uint32_t sreg, uint32_t nnum, uint32_t opc2);
void do_SMLL(uint32_t mreg, uint32_t sreg, uint32_t dlnum, uint32_t dhnum, uint32_t opc2);
uint32_t do_SMM(uint32_t mreg, uint32_t sreg, uint32_t nnum, uint32_t opc2);
uint32_t modify_constant(uint32_t imm);
// The four shift routines and do_mem_op return nothing and take their arguments by value, so a
// result can reach the caller only through shared state.
void do_left_shift(uint32_t val, uint32_t samt);
void do_logical_right_shift(uint32_t val, uint32_t samt);
void do_arith_right_shift(uint32_t val, uint32_t samt);
void do_rotate_right(uint32_t val, uint32_t samt);
void do_mem_op(uint32_t dreg, uint32_t sign, uint32_t load, uint32_t sz, uint32_t addr);

#endif
