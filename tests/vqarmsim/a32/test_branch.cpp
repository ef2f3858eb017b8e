// Branches, multiplies, coprocessor forms, SWI and the recognised-but-unimplemented forms.
#include "a32_fixture.h"

using namespace a32test;

namespace {

TEST(A32Branch, BranchLinkAndExchange) {
    on_core("arm7", [] {
        code({0xEB000010}); // BL at 0x1000, offset field 0x10
        step();
        A32_CHECK_EQ(R(14), 0x1004u);
        A32_CHECK_EQ(pc(), 0x1048u);
    });
    on_core("arm7", [] {
        code({0xEAFFFFFE}); // B . branches to itself
        step(3);
        A32_CHECK_EQ(pc(), kCode);
    });
    on_core("arm7", [] {
        code({0x0A000010}); // BEQ, not taken: one cycle, next word
        uint32_t c0 = cycles();
        step();
        A32_CHECK_EQ(pc(), kCode + 4);
        A32_CHECK_EQ(cycles() - c0, 1u);
    });
    on_cores({"arm7", "arm9e"}, [] {
        code({0xE12FFF10}); // BX R0
        R(0) = 0x2001;
        step();
        A32_CHECK_EQ(pc(), 0x2000u);
        A32_CHECK_EQ(F().flag_t, 1u);
        A32_CHECK_EQ(global.sz_1_inst, 2u);
    });
    on_core("arm9e", [] {
        code({0xE12FFF10});
        R(0) = 0x2000;
        step();
        A32_CHECK_EQ(pc(), 0x2000u);
        A32_CHECK_EQ(global.sz_1_inst, 4u);
    });
    on_core("arm9e", [] {
        code({0xFB000000}); // BLX with H = 1: a halfword beyond the word target
        step();
        A32_CHECK_EQ(pc(), kCode + 10);
        A32_CHECK_EQ(R(14), kCode + 4);
        A32_CHECK_EQ(global.sz_1_inst, 2u);
    });
    on_core("arm9e", [] {
        code({0xE12FFF3E}); // BLX LR: target taken before LR changes
        R(14) = 0x3001;
        step();
        A32_CHECK_EQ(pc(), 0x3000u);
        A32_CHECK_EQ(R(14), kCode + 4);
        A32_CHECK_EQ(F().flag_t, 1u);
    });
    on_core("arm7", [] {
        code({0xFA000000}); // the same word on arm7: never executes
        step();
        A32_CHECK_EQ(pc(), kCode + 4);
    });
}

struct MulCase {
    const char *what;
    uint32_t word; // Rd/RdLo R0, RdHi R1, Rm R2, Rs R3 (MUL: R0 = R1 * R2)
    uint32_t r0, r1, r2, r3;
    uint32_t lo, hi, nz; // nz: N<<1 | Z, checked for the S forms
};

class A32Multiply : public ::testing::TestWithParam<MulCase> {};

TEST_P(A32Multiply, Results) {
    const MulCase c = GetParam();
    // clang-format off
    on_core("arm9e", [&] {
        code({c.word});
        R(0) = c.r0;
        R(1) = c.r1;
        R(2) = c.r2;
        R(3) = c.r3;
        set_nzcv(0, 0, 1, 1);
        step();
        A32_CHECK_EQ(R(0), c.lo);
        if (c.word & 0x00800000) // long forms
            A32_CHECK_EQ(R(1), c.hi);
        if (c.word & 0x00100000)
            A32_CHECK_EQ(F().flag_n << 1 | F().flag_z, c.nz);
        A32_CHECK_EQ(F().flag_c << 1 | F().flag_v, 3u); // C and V kept
    });
    // clang-format on
}

const MulCase kMuls[] = {
    {"MULS zero", 0xE0100291, 0, 0x10000, 0x10000, 0, 0, 0, 0b01},
    {"UMULL", 0xE0810392, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFE, 0},
    {"SMULL", 0xE0C10392, 0, 0, 0xFFFFFFFF, 2, 0xFFFFFFFE, 0xFFFFFFFF, 0},
    {"SMULLS", 0xE0D10392, 0, 0, 0xFFFFFFFF, 2, 0xFFFFFFFE, 0xFFFFFFFF, 0b10},
    {"UMLAL", 0xE0A10392, 0xFFFFFFFF, 0, 1, 1, 0, 1, 0},
    {"UMLALS", 0xE0B10392, 0xFFFFFFFF, 0, 1, 1, 0, 1, 0b00},
    {"SMLALS", 0xE0F10392, 0, 0, 0xFFFFFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0b10},
};

INSTANTIATE_TEST_SUITE_P(Forms, A32Multiply, ::testing::ValuesIn(kMuls));

TEST(A32Exceptions, SoftwareInterruptFromUserMode) {
    on_core("arm7", [] {
        set_cpu_mode(16);
        F().flag_z = 1;
        code({0xEF000000});
        uint32_t c0 = cycles();
        step();
        A32_CHECK_EQ(pc(), 8u);
        A32_CHECK_EQ(F().mode, 19u);
        A32_CHECK_EQ(R(14), kCode + 4);
        A32_CHECK_EQ(global.spsr & 0x4000001F, 0x40000010u);
        A32_CHECK_EQ(F().flag_i, 1u);
        A32_CHECK_EQ(F().flag_t, 0u);
        A32_CHECK_EQ(F().flag_z, 1u);
        A32_CHECK_EQ(cycles() - c0, 3u);
    });
}

TEST(A32Exceptions, CoprocessorForms) {
    on_core("arm9e", [] {
        code({0xEE010F10}); // MCR: nothing changes, one cycle
        R(0) = 7;
        uint32_t c0 = cycles();
        step();
        A32_CHECK_EQ(pc(), kCode + 4);
        A32_CHECK_EQ(cycles() - c0, 1u);
    });
    for (uint32_t word : {0xEE000100u, 0xED900100u}) { // CDP, LDC
        on_core("arm9e", [word] {
            code({word});
            step();
            A32_CHECK_EQ(pc(), 4u);
            A32_CHECK_EQ(F().mode, 27u);
        });
        on_core("arm9e", [word] {
            code({(word & 0x0FFFFFFF) | 0x00000000u}); // condition EQ with Z clear
            F().flag_z = 0;
            step();
            A32_CHECK_EQ(pc(), kCode + 4);
        });
    }
}

TEST(A32Exceptions, UnimplementedFormsPrintOnStandardOutput) {
    // The child inherits the captured standard output.
    testing::internal::CaptureStdout();
    on_core_expect(
        // clang-format off
            "arm9e", [&] {
            code({0xF5D0F000, 0xF5D0F000, 0xF5D0F000, 0xEC410100, 0xEC510100}); // PLD x3, MCRR, MRRC
            R(0) = kData;
            step(5);
            A32_CHECK_EQ(pc(), kCode + 20);
            },
        // clang-format on
        "");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "pld not implemented, yet\npld not implemented, yet\npld not implemented, yet\n"
                   "mcrr not implemented, yet\nmrrc not implemented, yet\n");
}

} // namespace
