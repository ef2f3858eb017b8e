// Compact halfwords' operands: one halfword for each kind of destination, source and constant
// the rows name, its fields worked out from the encoding.
#include "test_dsp_decode_util.h"

#include <gtest/gtest.h>

using namespace dtest;

namespace {

// The packet's last word, where the header goes: 0x1C is word 7 of the eight in a 32-byte fetch
// packet.
constexpr u32 HDR = CODE + 0x1C;
// Cells run from 0 to 63, so -1 can't clash with a real register.
constexpr int ANY = -1;            // a register or side the form leaves as it was
constexpr u32 ANY_VALUE = 0x5EEDu; // a constant the form leaves as it was

struct operands_case {
    const char *what;
    // Cells count A0-A31 as 0-31 and B0-B31 as 32-63, so B5 is 37.
    u32 header, hw;
    int d, s1, s2;
    // Both masks have one bit per register number, whatever the side: B1 gives wm 2, and A3 read
    // across gives xpath 8.
    u32 wm, xpath, imm, cst, cst2, nop, lat, unit;
    int side;
};

} // namespace

TEST(DspDecodeCompact, OperandColumns) {
    image im = setup(VARZO);
    // Each of the others adds one bit to PLAIN. HIGH sets bit 19, which turns the mpy's register
    // fields 6, 4 and 2 into 22, 20 and 18.
    constexpr u32 PLAIN = 0xE0200000, BRANCHES = 0xE0208000, HIGH = 0xE0280000, LOAD_NOP = 0xE0300000;
    constexpr u32 A = ANY_VALUE;
    // The mvk halfword 0xAF52 holds 1, 10, 01 and 101 in the listed fields, joined as 11001101, or
    // 205.
    const operands_case cases[] = {
        {"and of B5 and A3 into B1", PLAIN, 0xB599, 33, 37, 3, 2, 8, A, A, A, 0, 1, 0x10, 1},
        {"mvk: 10, 6:5, 12:11, 15:13", PLAIN, 0xAF52, 6, ANY, ANY, 0x40, 0, 205, A, A, 0, 1, 8, 0},
        {"callp back one word on B", BRANCHES, 0xFFDB, 35, ANY, ANY, 8, 0, 0xFFFFFFFC, A, A, 5, 1, 0x80, 1},
        {"shl: count 0 is 16", PLAIN, 0x06AA, 2, ANY, 5, 4, 0, A, 16, A, 0, 1, 8, 0},
        {"addaw from B15 on A", PLAIN, 0x6E36, 4, ANY, 47, 0x10, 0x8000, A, 47, 44, 0, 1, 4, 0},
        {"move from B7 to A22", PLAIN, 0xDBC6, 22, ANY, 39, 0x400000, 0x80, 0, A, A, 0, 1, 1, 0},
        {"move from A19 to B2", PLAIN, 0x598F, 34, ANY, 19, 4, 0x80000, 0, A, A, 0, 1, 0x80, 1},
        {"branch to B9, 3 nops", PLAIN, 0x64EF, ANY, ANY, 41, 0, 0, A, A, 0xFFFFFFFE, 3, 1, 0x80, 1},
        {"ldw into B5 from B15", LOAD_NOP, 0xDDDD, 37, ANY, 47, 0, 0, A, 56, A, 4, 1, 0x240, ANY},
        {"mpy of high registers", HIGH, 0x8D1E, 22, 20, 18, 0x400000, 0, A, A, A, 0, 2, 2, 0},
    };
    for (const operands_case &c : cases) {
        SCOPED_TRACE(c.what);
        im.put(HDR, c.header);
        action_t &e = decode_word(im, 0xFFFF0000 | c.hw);
        // A failure here ends the whole test, so later cases don't run.
        ASSERT_NE(e.inst_type, INST_SIM_ERROR);
        // Size 2 shows that the halfword was not taken as a full 32-bit word.
        EXPECT_EQ(e.size, 2);
        if (c.d != ANY) {
            EXPECT_EQ(cell_of(e.dst), static_cast<u32>(c.d));
        }
        if (c.s1 != ANY) {
            EXPECT_EQ(cell_of(e.src1), static_cast<u32>(c.s1));
        }
        if (c.s2 != ANY) {
            EXPECT_EQ(cell_of(e.src2), static_cast<u32>(c.s2));
        }
        EXPECT_EQ(e.write_mask, c.wm);
        EXPECT_EQ(e.xpath_mask, c.xpath);
        if (c.imm != A) {
            // The cast lets a negative displacement such as -4 match 0xFFFFFFFC.
            EXPECT_EQ(static_cast<u32>(e.imm), c.imm);
        }
        if (c.cst != A) {
            EXPECT_EQ(e.cst, c.cst);
        }
        if (c.cst2 != A) {
            EXPECT_EQ(e.cst2, c.cst2);
        }
        EXPECT_EQ(e.nop_cycles, c.nop);
        EXPECT_EQ(e.write_latency, c.lat);
        // A load sets two bits: 0x240 is .D2 (0x40) plus the B-side data path (0x200).
        EXPECT_EQ(e.unit_bit, c.unit);
        if (c.side != ANY) {
            EXPECT_EQ(e.side, static_cast<u32>(c.side));
        }
    }
}
