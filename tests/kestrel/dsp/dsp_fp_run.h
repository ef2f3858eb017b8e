// Runs one floating-point instruction on the test stepper and reports its result words, the
// cycle (counted from issue) whose packet first sees each of them, and each status flag with
// the cycle it becomes visible.
#pragma once

#include "dsp_stepper.h"
#include "kestrel_test_util.h"
#include "semantics.h"
#include "semantics_fp.h"
#include "sim_pred.h"

#include <string>

namespace fptest {

// Cells: src1 pair A4:A5, src2 pair A6:A7, dst pair A8:A9 (even cell low word).
constexpr u32 SRC1 = 4, SRC2 = 6, DST = 8;
constexpr u32 UNTOUCHED = 0xA5A5A5A5;

struct outcome {
    u32 lo = UNTOUCHED, hi = UNTOUCHED;
    int lo_at = -1, hi_at = -1; // -1: never written
    std::string flags;          // "FADCR inexact@4 overflow@4", registers in the order FADCR FAUCR FMCR
    u64 dp() const { return u64{hi} << 32 | lo; }
};

struct setup {
    u32 mode = 0; // rounding mode of both FADCR and FMCR on the side
    u32 side = 0;
    i32 imm = 0;
    inst_type_t inst_type = 0;
};

// A fresh DZV-F state between runs.
void fresh();
// The action as the decoder would leave it for the handler, unconditional.
action_t action(sem_func_t handler, const setup &s = {});
// A fresh state with the setup's rounding modes and the dst pair marked untouched.
void prepare(const setup &s);
// Runs `cycles` cycles, the first issuing `issue` (when given), and reports what became
// visible after each boundary.
outcome observe(action_t *issue, const setup &s, int cycles = 12);
// Issues `a` with the sources in place and runs `cycles` boundaries.
outcome run(action_t &a, u64 src1, u64 src2, const setup &s = {}, int cycles = 12);
inline outcome run(sem_func_t handler, u64 src1, u64 src2, const setup &s = {}) {
    action_t a = action(handler, s);
    return run(a, src1, src2, s);
}

// Bit patterns of common values.
constexpr u64 D_ONE = 0x3FF0000000000000ull, D_TWO = 0x4000000000000000ull;
constexpr u64 D_INF = 0x7FF0000000000000ull, D_MAX = 0x7FEFFFFFFFFFFFFFull;
constexpr u64 D_SNAN = 0x7FF0000000000001ull, D_QNAN = 0x7FF8000000000000ull;
constexpr u64 D_NEG = 0x8000000000000000ull;
constexpr u32 S_ONE = 0x3F800000, S_INF = 0x7F800000, S_SNAN = 0x7F800001, S_QNAN = 0x7FC00000;
constexpr u32 S_NEG = 0x80000000;

} // namespace fptest
