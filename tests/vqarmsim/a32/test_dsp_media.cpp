// The DSP-extension and media handlers.
#include "a32_fixture.h"

using namespace a32test;

namespace {

// The expected q is the value of the flag after the step, not a change in it, so rows with 0 rely
// on the core starting with Q clear.
struct OpCase {
    const char *what;
    const char *core;
    uint32_t word; // Rd R0, first operand R1, second R2, accumulator R3
    uint32_t r1, r2, r3;
    uint32_t result, q;
};

class A32DspMedia : public ::testing::TestWithParam<OpCase> {};

TEST_P(A32DspMedia, ResultAndQ) {
    const OpCase c = GetParam();
    on_core(c.core, [&] {
        code({c.word});
        R(1) = c.r1;
        R(2) = c.r2;
        R(3) = c.r3;
        step();
        A32_CHECK_EQ(R(0), c.result);
        A32_CHECK_EQ(F().flag_q, c.q);
    });
}

// The SMLA rows set Q but wrap instead of saturating: SMLABB adds 0x7FFF * 0x7FFF = 0x3FFF0001 to
// 0x7FFFFFFF and keeps 0xBFFF0000. An ASR amount field of 0 means 32, so SSAT sees 0x80000000 as
// -1, which fits in eight bits and leaves Q clear. SXTAB rotates 0x8000 down to 0x80, sign-extends
// it to -128 and adds 100, giving -28.
const OpCase kOps[] = {
    // QADD R0, R1, R2 is R1 + R2 here (Rm = R1, Rn = R2).
    {"QADD saturates", "arm9e", 0xE1020051, 0x7FFFFFFF, 1, 0, 0x7FFFFFFF, 1},
    {"QADD plain", "arm9e", 0xE1020051, 1, 1, 0, 2, 0},
    {"QSUB saturates", "arm9e", 0xE1220051, 0x80000000, 1, 0, 0x80000000, 1},
    {"QDADD doubling saturates", "thumb2", 0xE1420051, 0, 0x40000000, 0, 0x7FFFFFFF, 1},
    {"SMLAWB overflows", "arm9e", 0xE1203281, 0x7FFFFFFF, 0x7FFF, 0x7FFFFFFF, 0xBFFF7FFE, 1},
    {"SMLABB overflows", "arm9e", 0xE1003281, 0x7FFF, 0x7FFF, 0x7FFFFFFF, 0xBFFF0000, 1},
    {"SMULBT", "arm9e", 0xE16002C1, 0x0000FFFE, 0x00030000, 0, 0xFFFFFFFA, 0},
    {"SMULTT", "thumb2", 0xE16002E1, 0xFFFF0000, 0x00020000, 0, 0xFFFFFFFE, 0},
    {"SSAT #8", "thumb2", 0xE6A70011, 200, 0, 0, 127, 1},
    {"USAT #8 of a negative", "thumb2", 0xE6E80011, uint32_t(-5), 0, 0, 0, 1},
    {"SSAT ASR #32", "thumb2", 0xE6A70051, 0x80000000, 0, 0, 0xFFFFFFFF, 0},
    {"SSAT16 #16 keeps", "thumb2", 0xE6AF0F31, 0xFFFF8000, 0, 0, 0xFFFF8000, 0},
    {"USAT16 #8", "thumb2", 0xE6E80F31, 0xFFFF0100, 0, 0, 0x000000FF, 1},
    {"PKHTB ASR #32", "thumb2", 0xE6810052, 0x12345678, 0x80000000, 0, 0x1234FFFF, 0},
    {"PKHTB ASR #20", "thumb2", 0xE6810A52, 0x12345678, 0x80000000, 0, 0x1234F800, 0},
    {"USAD8", "thumb2", 0xE780F211, 0x01020304, 0x04030201, 0, 8, 0},
    {"USADA8", "thumb2", 0xE7803211, 0x01020304, 0x04030201, 100, 108, 0},
    {"UADD16", "thumb2", 0xE6510F12, 0xFFFF0001, 0x00010001, 0, 0x00000002, 0},
    {"SXTAB ROR #8", "thumb2", 0xE6A10472, 100, 0x00008000, 0, uint32_t(-28), 0},
    {"SMLAD", "thumb2", 0xE7003211, 0x00020003, 0x00040005, 10, 10 + 15 + 8, 0},
};

INSTANTIATE_TEST_SUITE_P(Ops, A32DspMedia, ::testing::ValuesIn(kOps));

TEST(A32DspMediaState, QIsSticky) {
    on_core("arm9e", [] {
        code({0xE1020051, 0xE1020051});
        R(1) = 0x7FFFFFFF;
        R(2) = 1;
        step();
        // Now 1 + 1 does not saturate. The result 2 proves that the second QADD ran, and Q must
        // still hold the 1 left by the first.
        R(1) = 1;
        step();
        A32_CHECK_EQ(R(0), 2u);
        A32_CHECK_EQ(F().flag_q, 1u);
    });
}

TEST(A32DspMediaState, GeFlagsAndSelect) {
    // clang-format off
    on_core("thumb2", [] {
        code({0xE6510F12, 0xE6810FB2}); // UADD16 R0, R1, R2; SEL R0, R1, R2
        R(1) = 0xFFFF0001;
        R(2) = 0x00010001;
        step();
        // Each halfword lane sets two GE bits on carry out: 0xFFFF + 1 carries and sets bits 3 and
        // 2, while 1 + 1 does not and clears bits 1 and 0. SEL then takes the upper two bytes from
        // R1 and the lower two from R2.
        A32_CHECK_EQ(F().flag_ge[3] << 3 | F().flag_ge[2] << 2 | F().flag_ge[1] << 1 | F().flag_ge[0], 0b1100u);
        R(1) = 0xAAAAAAAA;
        R(2) = 0x55555555;
        step();
        A32_CHECK_EQ(R(0), 0xAAAA5555u);
    });
    // clang-format on
}

TEST(A32DspMediaState, UmaalCannotOverflow) {
    on_core("thumb2", [] {
        code({0xE0410392}); // UMAAL R0, R1, R2, R3
        // The largest case fits exactly: (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1, so both result
        // words are all ones.
        R(0) = R(1) = R(2) = R(3) = 0xFFFFFFFF;
        step();
        A32_CHECK_EQ(R(0), 0xFFFFFFFFu);
        A32_CHECK_EQ(R(1), 0xFFFFFFFFu);
    });
}

TEST(A32DspMediaState, ParallelOpcodesWithoutALaneOperationAreUndefined) {
    on_core_expect(
        // clang-format off
            "thumb2", [&] {
            code({0xE6510FB2}); // op1 5, op2 5
            step();
            // Address 4 is the undefined-instruction vector, so the step must enter the exception
            // rather than fall through to the next word.
            A32_CHECK_EQ(pc(), 4u);
            },
        // clang-format on
        "No valid decode for PC = 00001000");
}

} // namespace
