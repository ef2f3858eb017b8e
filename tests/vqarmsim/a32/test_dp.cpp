// Data processing, the program-counter forms, exception returns and the status register.
#include "a32_fixture.h"

using namespace a32test;

namespace {

struct FlagCase {
    const char *what;
    uint32_t word; // op R0, R1, R2 unless noted
    uint32_t r1, r2, carry_in;
    uint32_t result, nzcv;
};

class A32Flags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(A32Flags, ResultAndFlags) {
    const FlagCase c = GetParam();
    on_core("arm9e", [&] {
        code({c.word});
        R(1) = c.r1;
        R(2) = c.r2;
        set_nzcv(0, 0, c.carry_in, 1);
        step();
        A32_CHECK_EQ(R(0), c.result);
        A32_CHECK_EQ(nzcv(), c.nzcv);
        A32_CHECK_EQ(pc(), kCode + 4);
    });
}

// nzcv written as N<<3 | Z<<2 | C<<1 | V; V is 1 before each case.
const FlagCase kFlagCases[] = {
    {"ADDS carry out", 0xE0910002, 0xFFFFFFFF, 1, 0, 0, 0b0110},
    {"ADDS overflow", 0xE0910002, 0x7FFFFFFF, 1, 0, 0x80000000, 0b1001},
    {"SUBS borrow", 0xE0510002, 0, 1, 0, 0xFFFFFFFF, 0b1000},
    {"ADCS carry in", 0xE0B10002, 0xFFFFFFFF, 0, 1, 0, 0b0110},
    {"SBCS full borrow", 0xE0D10002, 5, 0xFFFFFFFF, 0, 5, 0b0000},
    {"RSCS full borrow", 0xE0F10002, 0xFFFFFFFF, 5, 0, 5, 0b0000},
    {"ANDS shifter carry", 0xE01100A2, 0xFFFFFFFF, 3, 0, 1, 0b0011},
    {"ADDEQ not taken", 0x00810002, 1, 2, 0, 0, 0b0001},
};

INSTANTIATE_TEST_SUITE_P(Cases, A32Flags, ::testing::ValuesIn(kFlagCases));

TEST(A32DataProcessing, FlagsComeFromTheOperandsBeforeTheWrite) {
    on_core("arm9e", [] {
        code({0xE0911001, 0xE1510002}); // ADDS R1, R1, R1; CMP R1, R2
        R(1) = 0x80000000;
        R(2) = 0;
        step();
        A32_CHECK_EQ(R(1), 0u);
        A32_CHECK_EQ(nzcv(), 0b0111u);
        step();
        A32_CHECK_EQ(nzcv(), 0b0110u); // equal: Z and C
    });
}

TEST(A32DataProcessing, ProgramCounterDestination) {
    on_core("arm7", [] {
        code({0xE28FF000}); // ADD PC, PC, #0 at 0x1000
        uint32_t c0 = cycles();
        step();
        A32_CHECK_EQ(pc(), 0x1008u);
        A32_CHECK_EQ(cycles() - c0, 3u);
    });
    on_core("arm7", [] {
        code({0xE081F002}); // ADD PC, R1, R2 with a misaligned sum
        R(1) = 0x1001;
        R(2) = 2;
        step();
        A32_CHECK_EQ(pc(), 0x1000u);
    });
    on_core("arm7", [] {
        code({0xE0C1F002}); // SBC PC, R1, R2 aligns like the other forms
        R(1) = 0x2007;
        R(2) = 0;
        F().flag_c = 1;
        step();
        A32_CHECK_EQ(pc(), 0x2004u);
    });
    on_core("arm9e", [] {
        code({0x028FF000}); // ADDEQ PC, PC, #0, not taken: one cycle
        uint32_t c0 = cycles();
        step();
        A32_CHECK_EQ(pc(), kCode + 4);
        A32_CHECK_EQ(cycles() - c0, 1u);
    });
}

// The exception returns continue in the instruction set of the restored T flag.
struct ReturnCase {
    const char *what;
    uint32_t word;
    uint32_t lr, spsr;
    uint32_t pc, thumb, mode;
};

class A32ExceptionReturn : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(A32ExceptionReturn, RestoresStateAndInstructionSet) {
    const ReturnCase c = GetParam();
    on_cores({"arm7", "arm9e", "thumb2"}, [&] {
        code({c.word});
        set_mem32(kData, c.lr); // for the LDM form, whose SP points here
        R(13) = kData - 4;      // {R0, PC}: R0 from kData - 4, PC from kData
        R(14) = c.lr;
        global.spsr = c.spsr;
        step();
        A32_CHECK_EQ(pc(), c.pc);
        A32_CHECK_EQ(F().flag_t, c.thumb);
        A32_CHECK_EQ(global.sz_1_inst, c.thumb ? 2u : 4u);
        A32_CHECK_EQ(F().mode, c.mode);
        A32_CHECK_EQ(global.cpu_mode, c.mode);
    });
}

const ReturnCase kReturns[] = {
    {"MOVS PC, LR to Thumb", 0xE1B0F00E, 0x2003, 0x30, 0x2002, 1, 16},
    {"MOVS PC, LR to ARM", 0xE1B0F00E, 0x2003, 0x10, 0x2000, 0, 16},
    {"SUBS PC, LR, #4 to Thumb", 0xE25EF004, 0x2007, 0x30, 0x2002, 1, 16},
    {"SUBS PC, LR, #4 to ARM", 0xE25EF004, 0x2007, 0x1F, 0x2000, 0, 31},
    {"LDMFD SP!, {R0, PC}^ to Thumb", 0xE8FD8001, 0x3005, 0x30, 0x3004, 1, 16},
    {"LDMFD SP!, {R0, PC}^ to ARM", 0xE8FD8001, 0x3005, 0x12, 0x3004, 0, 18},
};

INSTANTIATE_TEST_SUITE_P(Forms, A32ExceptionReturn, ::testing::ValuesIn(kReturns));

TEST(A32StatusRegister, MrsAndMsr) {
    on_core("arm9e", [] {
        // MRS R0, SPSR in user mode reads the CPSR.
        set_cpu_mode(16);
        set_nzcv(1, 0, 1, 0);
        code({0xE14F0000});
        step();
        A32_CHECK_EQ(R(0), 0x80000000u | 0x20000000u | 16u | (F().flag_i << 7) | (F().flag_f << 6));
    });
    on_core("arm9e", [] {
        // MSR CPSR_fc, R0 in user mode changes only N, Z, C and V.
        set_cpu_mode(16);
        code({0xE129F000});
        R(0) = 0xF00000D3;
        step();
        A32_CHECK_EQ(nzcv(), 0xFu);
        A32_CHECK_EQ(F().mode, 16u);
    });
    on_core("arm9e", [] {
        // In supervisor mode MSR CPSR_fc, R0 with 0xD2 enters IRQ mode with its own banks.
        code({0xE129F000});
        global.irq.reg[0] = 0x1234;
        set_nzcv(1, 1, 1, 1);
        R(0) = 0xD2;
        step();
        A32_CHECK_EQ(F().mode, 18u);
        A32_CHECK_EQ(global.cpu_mode, 18u);
        A32_CHECK_EQ(R(13), 0x1234u);
        A32_CHECK_EQ(nzcv(), 0u);
        A32_CHECK_EQ(F().flag_i, 1u);
        A32_CHECK_EQ(F().flag_f, 1u);
    });
    on_core("arm9e", [] {
        code({0xE161F000, 0xE368F000}); // MSR SPSR_c, R0; MSR SPSR_f, #0
        R(0) = 0x03;
        global.spsr = 0xF00000FF;
        step();
        A32_CHECK_EQ(global.spsr, 0xF0000013u);
        step();
        A32_CHECK_EQ(global.spsr, 0x00000013u);
    });
    on_core("arm9e", [] {
        code({0xE328F20F}); // MSR CPSR_f, #0xF0000000 leaves Q alone
        F().flag_q = 1;
        step();
        A32_CHECK_EQ(nzcv(), 0xFu);
        A32_CHECK_EQ(F().flag_q, 1u);
    });
}

TEST(A32StatusRegister, CountLeadingZeros) {
    on_core("arm9e", [] {
        const uint32_t in[] = {0, 1, 0x80000000, 0x00010000};
        const uint32_t out[] = {32, 31, 0, 15};
        for (int i = 0; i < 4; ++i) {
            code({0xE16F0F11});
            R(1) = in[i];
            step();
            A32_CHECK_EQ(R(0), out[i]);
        }
    });
}

} // namespace

namespace {

// With the disassembly switch on, each handler prints its mnemonic and condition.
TEST(A32Trace, DisassemblyLines) {
    testing::internal::CaptureStdout(); // the child inherits it
    on_core("arm9e", [] {
        dump_disasm = 1;
        code({0x00810002, 0xE0810002}); // ADDEQ R0, R1, R2; ADD R0, R1, R2
        F().flag_z = 1;
        step(2);
        dump_disasm = 0;
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "              PC =   1000: ADDEQ\tCC= 1\tTC=0\n"
                                                      "              PC =   1004:   ADD\tCC= 1\tTC=1\n");
}

} // namespace
