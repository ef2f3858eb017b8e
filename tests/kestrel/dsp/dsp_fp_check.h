// The checker of the floating-point case tables: each row run on the test stepper, and its
// result words, the cycles they become visible and its flags held against the row.
#pragma once

#include "dsp_fp_run.h"

#include <gtest/gtest.h>

#include <vector>

namespace fptest {

// A row has `what`, `handler`, `result` and `flags`, its operands as `src1` and `src2` or as
// `src` (the second source alone), and `mode`, `imm` or `inst_type` where it sets them.
template <class Case> outcome run_case(const Case &c, u32 side) {
    setup s;
    s.side = side;
    if constexpr (requires(const Case &r) { r.mode; }) s.mode = c.mode;
    if constexpr (requires(const Case &r) { r.imm; }) s.imm = c.imm;
    if constexpr (requires(const Case &r) { r.inst_type; }) s.inst_type = c.inst_type;
    if constexpr (requires(const Case &r) { r.src; })
        return run(c.handler, 0, c.src, s);
    else
        return run(c.handler, c.src1, c.src2, s);
}

// The low word visible at `lo`; a double's high word at `hi`, a single's never written. A
// file names it for its own row type: `constexpr checker<my_case> check{};`.
template <class Case> struct checker {
    void operator()(const std::vector<Case> &cases, bool is_double, int lo, int hi, u32 side = 0) const {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            outcome o = run_case(c, side);
            if (is_double) {
                EXPECT_EQ(o.dp(), c.result);
                EXPECT_EQ(o.hi_at, hi);
            } else {
                EXPECT_EQ(u64{o.lo}, c.result);
                EXPECT_EQ(o.hi_at, -1);
            }
            EXPECT_EQ(o.lo_at, lo);
            EXPECT_EQ(o.flags, c.flags);
        }
    }
};

} // namespace fptest
