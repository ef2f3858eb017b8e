// 32-bit Thumb-2 handlers on the "thumb2" core, executed through the decoder and run loop.
#include "exec_case.h"

using namespace th;

namespace {

// The STMIA.W check further down spells this address out as the stored bytes 00 00 01 00, so
// changing it means changing that expectation too.
constexpr uint32_t kData = 0x10000;

// Each row gives the halfwords, the registers and flags before, the registers and flags expected
// after, then where needed the step count and the final pc as an offset from kCode. Immediate
// logical rows must keep C, while the register ANDS takes it from the shifter: 0x80000000 LSL #1
// pushes out a 1. SBCS with C clear computes 5 - 0xFFFFFFFF - 1, which wraps to 5 with a borrow,
// so C stays clear. The NOP ahead of ADDW puts it at kCode + 2, where pc reads as kCode + 6 and is
// aligned down to kCode + 4.
const ExecCase kDataProcessing[] = {
    {"CMN.W #1 (ADDS Rd=15)", {0xF110, 0x0F01}, {{0, 0xFFFFFFFF}}, 0, {}, Z | C, 1, 4},
    {"ADD.W Rd=15 S=0 changes nothing", {0xF100, 0x0F01}, {{0, 0xFFFFFFFF}}, N, {}, N, 1, 4},
    {"MOV.W #0xFF (ORR Rn=15)", {0xF04F, 0x00FF}, {}, 0, {{0, 0xFF}}},
    {"MVN.W #0 (ORN Rn=15)", {0xF06F, 0x0000}, {}, 0, {{0, 0xFFFFFFFF}}},
    {"TST.W #1 keeps C", {0xF011, 0x0F01}, {{1, 2}}, C, {}, Z | C, 1, 4},
    {"ANDS.W #imm keeps C", {0xF011, 0x0001}, {{1, 2}, {0, 9}}, C, {{0, 0}}, Z | C},
    {"ANDS.W reg takes C from the shifter",
     {0xEA11, 0x0042},
     {{1, 0xFFFFFFFF}, {2, 0x80000000}},
     0,
     {{0, 0}},
     Z | C},
    {"ADCS.W 0 + 0 + C", {0xF151, 0x0000}, {{1, 0}}, C, {{0, 1}}, 0},
    {"ADCS.W 0 + 0x80000000", {0xF151, 0x4000}, {{1, 0}}, 0, {{0, 0x80000000}}, N},
    {"SBCS.W C=0 imm=-1", {0xF171, 0x30FF}, {{1, 5}}, 0, {{0, 5}}, 0},
    {"RSBS.W #0", {0xF1D1, 0x0000}, {{1, 1}}, 0, {{0, 0xFFFFFFFF}}, N},
    {"ADDW pc-relative at 2 mod 4", {0xBF00, 0xF20F, 0x0000}, {}, 0, {{0, th::kCode + 4}}, kAny, 2, 6},
    {"MOVW then MOVT", {0xF245, 0x6078, 0xF2C1, 0x2034}, {{0, 0xFFFFFFFF}}, 0, {{0, 0x12345678}}, kAny, 2},
    {"MOVT keeps the low half", {0xF2C1, 0x2034}, {{0, 0xABCD}}, 0, {{0, 0x1234ABCD}}},
    {"LSLS.W by register", {0xFA11, 0xF002}, {{1, 0x80000001}, {2, 1}}, 0, {{0, 2}}, C},
    {"ROR.W by register 0 keeps value",
     {0xFA61, 0xF002},
     {{1, 0x80000001}, {2, 0x100}},
     C,
     {{0, 0x80000001}},
     C},
    {"SXTH.W with rotation", {0xFA0F, 0xF092}, {{2, 0x00801234}}, 0, {{0, 0xFFFF8012}}},
    {"UXTAB", {0xFA51, 0xF082}, {{1, 0x100}, {2, 0x1234}}, 0, {{0, 0x134}}},
    {"SXTB16", {0xFA2F, 0xF082}, {{2, 0x00800080}}, 0, {{0, 0xFF80FF80}}},
};

// The rows sit at the edges of the arithmetic. UMAAL of all ones gives (2^32 - 1)^2 + 2 * (2^32 -
// 1) = 2^64 - 1, which just fills both result registers. SDIV truncates toward zero, so -7 / 2 is
// -3 rather than -4; INT_MIN / -1 wraps back to 0x80000000, and a zero divisor yields 0. SMULBB
// multiplies only the signed low halves: -2 * 3 = -6.
const ExecCase kMultiplyDivide[] = {
    {"MLA", {0xFB01, 0x3002}, {{1, 6}, {2, 7}, {3, 8}}, 0, {{0, 50}}},
    {"MUL (Ra=15)", {0xFB01, 0xF002}, {{1, 6}, {2, 7}}, 0, {{0, 42}}},
    {"MLS", {0xFB01, 0x3012}, {{1, 6}, {2, 7}, {3, 50}}, 0, {{0, 8}}},
    {"SMULL", {0xFB82, 0x0103}, {{2, 0xFFFFFFFF}, {3, 2}}, 0, {{0, 0xFFFFFFFE}, {1, 0xFFFFFFFF}}},
    {"UMULL", {0xFBA2, 0x0103}, {{2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}}, 0, {{0, 1}, {1, 0xFFFFFFFE}}},
    {"SMLAL",
     {0xFBC2, 0x0103},
     {{0, 0}, {1, 0}, {2, 0xFFFFFFFF}, {3, 1}},
     0,
     {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}}},
    {"UMLAL", {0xFBE2, 0x0103}, {{0, 0xFFFFFFFF}, {1, 0}, {2, 1}, {3, 1}}, 0, {{0, 0}, {1, 1}}},
    {"UMAAL all ones",
     {0xFBE2, 0x0163},
     {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}, {2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}},
     0,
     {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}}},
    {"SMULBB", {0xFB11, 0xF002}, {{1, 0x0000FFFE}, {2, 0x00050003}}, 0, {{0, 0xFFFFFFFA}}},
    {"SDIV -7 / 2", {0xFB91, 0xF0F2}, {{1, 0xFFFFFFF9}, {2, 2}}, 0, {{0, 0xFFFFFFFD}}},
    {"SDIV INT_MIN / -1", {0xFB91, 0xF0F2}, {{1, 0x80000000}, {2, 0xFFFFFFFF}}, 0, {{0, 0x80000000}}},
    {"SDIV by 0", {0xFB91, 0xF0F2}, {{1, 5}, {2, 0}}, 0, {{0, 0}}},
    {"UDIV 7 / 0", {0xFBB1, 0xF0F2}, {{1, 7}, {2, 0}}, 0, {{0, 0}}},
    {"UDIV", {0xFBB1, 0xF0F2}, {{1, 0xFFFFFFFF}, {2, 0x10}}, 0, {{0, 0x0FFFFFFF}}},
};

// Targets count from the instruction's address plus 4, so BL with offset -2 lands at kCode + 2,
// and its link value kCode + 5 is the return address with the Thumb bit set. In the B.W row S, J1
// and J2 are all 0, which makes I1 and I2 both 1 and the offset 0x800000 + 0x400000. BLX starts at
// kCode + 2 and aligns its base down to kCode + 4.
const ExecCase kBranches[] = {
    {"CBZ taken", {0xB108}, {{0, 0}}, 0, {}, kAny, 1, 6, 3},
    {"CBNZ not taken", {0xB908}, {{0, 0}}, 0, {}, kAny, 1, 2, 1},
    {"BL offset -2", {0xF7FF, 0xFFFF}, {}, 0, {{14, th::kCode + 5}}, kAny, 1, 2, 3},
    {"B.W with I1 = I2 = 1", {0xF000, 0x9000}, {}, 0, {}, kAny, 1, 4 + 0xC00000},
    {"BEQ.W not taken", {0xF000, 0x8000}, {}, 0, {}, kAny, 1, 4, 1},
    {"BNE.W taken", {0xF040, 0x8002}, {}, 0, {}, kAny, 1, 8, 3},
    {"NOP.W", {0xF3AF, 0x8000}, {}, 0, {}, kAny, 1, 4, 1},
    {"DMB", {0xF3BF, 0x8F5F}, {}, 0, {}, kAny, 1, 4, 1},
    {"BLX to ARM at a word boundary", {0xBF00, 0xF000, 0xE800}, {}, 0, {{14, th::kCode + 7}}, kAny, 2, 4},
};

} // namespace

TEST(Thumb2Semantics, DataProcessingMultipliesAndBranches) {
    // clang-format off
    in_child([&] {
        init("thumb2");
        load_thumb({0xBF00});
        for (const ExecCase &c : kDataProcessing)
            run_case(c);
        for (const ExecCase &c : kMultiplyDivide)
            run_case(c);
        // The T flag check after this loop sees what the last row left behind, so the BLX row has
        // to stay at the end of its table.
        for (const ExecCase &c : kBranches)
            run_case(c);
        EXPECT_EQ(global.shadow_cpsr.flag_t, 0u); // after the BLX
    });
    // clang-format on
}

TEST(Thumb2Semantics, LoadsStoresAndMultiples) {
    // clang-format off
    in_child([&] {
        init("thumb2");
        load_thumb({0xBF00});
        // Read little-endian, this holds the words 0x44332211 and 0x88776655, then the halfword
        // 0xFFFE at offset 8 that LDRSH.W must sign-extend.
        write_bytes(kData, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xFE, 0xFF, 0, 0});
        // Pre-indexing loads from the updated base and post-indexing from the old one, though both
        // leave r1 at kData + 4. The literal load reads pc as kCode + 4 and adds 4, reaching the
        // two halfwords at kCode + 8 that follow the NOPs.
        const ExecCase cases[] = {
            {"LDR pre-indexed write-back",
             {0xF851, 0x0F04},
             {{1, kData}},
             0,
             {{0, 0x88776655}, {1, kData + 4}}},
            {"LDR post-indexed", {0xF851, 0x0B04}, {{1, kData}}, 0, {{0, 0x44332211}, {1, kData + 4}}},
            {"LDR register LSL #2", {0xF851, 0x0022}, {{1, kData}, {2, 1}}, 0, {{0, 0x88776655}}},
            {"LDRSH.W", {0xF9B1, 0x0008}, {{1, kData}}, 0, {{0, 0xFFFFFFFE}}},
            {"LDR literal", {0xF8DF, 0x0004, 0xBF00, 0xBF00, 0x5678, 0x1234}, {}, 0, {{0, 0x12345678}}},
        };
        for (const ExecCase &c : cases)
            run_case(c);

        // POP.W {r4, pc}: the state action interworks on bit 0 of the loaded pc.
        write_bytes(kData, {0x11, 0x22, 0x33, 0x44, 0x41, 0x80, 0, 0});
        // The second word popped is 0x8041: bit 0 selects Thumb and is dropped from the address,
        // so execution continues at 0x8040, which is 0x40 past kCode.
        run_case({"POP.W {r4, pc}",
                  {0xE8BD, 0x8010},
                  {{13, kData}},
                  0,
                  {{4, 0x44332211}, {13, kData + 8}},
                  kAny,
                  1,
                  0x40});
        EXPECT_EQ(global.shadow_cpsr.flag_t, 1u);

        // A word load into pc branches and interworks.
        write_bytes(kData, {0x41, 0x80, 0, 0});
        run_case({"LDR.W pc, [r1]", {0xF8D1, 0xF000}, {{1, kData}}, 0, {}, kAny, 1, 0x40});
        EXPECT_EQ(global.shadow_cpsr.flag_t, 1u);
        // This word is 0x9000 with bit 0 clear, so the same load now has to leave Thumb state.
        write_bytes(kData, {0x00, 0x90, 0, 0});
        run_case({"LDR.W pc, [r1] to ARM", {0xF8D1, 0xF000}, {{1, kData}}, 0, {}, kAny, 1, 0x1000});
        EXPECT_EQ(global.shadow_cpsr.flag_t, 0u);

        // STM with the base in the set stores its value from before the write-back.
        run_case({"STMIA.W r0!, {r0, r1}", {0xE8A0, 0x0003}, {{0, kData}, {1, 0xAB}}, 0, {{0, kData + 8}}});
        EXPECT_EQ(read_bytes(kData, 8), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00, 0xAB, 0, 0, 0}));
        // Only the low byte 0xEE of r0 may be written, at kData + 1; the 0x00 expected before it
        // is left over from the STMIA.W above, so these two cases must keep their order.
        run_case({"STRB.W", {0xF881, 0x0001}, {{0, 0x1EE}, {1, kData}}, 0, {}});
        EXPECT_EQ(read_bytes(kData, 2), (std::vector<uint8_t>{0x00, 0xEE}));
        // The row sets no r13, so its expected value relies on SP starting at kStack. The
        // lower-numbered register goes to the lower address.
        run_case({"PUSH.W {r4, lr}", {0xE92D, 0x4010}, {{4, 4}, {14, 14}}, 0, {{13, kStack - 8}}});
        EXPECT_EQ(read_bytes(kStack - 8, 8), (std::vector<uint8_t>{4, 0, 0, 0, 14, 0, 0, 0}));
    });
    // clang-format on
}

TEST(Thumb2Semantics, StatusRegisterAccess) {
    in_child([&] {
        init("thumb2");
        load_thumb({0xBF00});
        // MSR CPSR_f, r0 writes only N Z C V; MRS r1, CPSR reads them back.
        run_case({"MSR/MRS", {0xF380, 0x8800, 0xF3EF, 0x8100}, {{0, 0xF80000FF}}, 0, {}, N | Z | C | V, 2});
        // The mask keeps N, Z, C, V, Q and the five mode bits. r0 had all of those set, so a clear
        // Q and an unchanged mode show that MSR left both alone.
        EXPECT_EQ(global.reg[1].u & 0xF800001Fu, 0xF0000000u | global.cpu_mode);
        EXPECT_EQ(global.shadow_cpsr.flag_q, 0u);
    });
}
