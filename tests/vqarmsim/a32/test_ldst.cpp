// Single, halfword, doubleword, multiple and swap transfers.
#include "a32_fixture.h"

using namespace a32test;

namespace {

TEST(A32Loads, UnalignedWordByArchitecture) {
    // Little-endian word 0x44332211 at 0x8000, byte 0x55 at 0x8004; LDR R0, [R1] from 0x8001.
    auto body = [](uint32_t want) {
        return [want] {
            set_mem32(kData, 0x44332211);
            set_mem32(kData + 4, 0x00000055);
            code({0xE5910000});
            R(1) = kData + 1;
            step();
            A32_CHECK_EQ(R(0), want);
        };
    };
    on_core("arm9e", body(0x11443322));
    on_core("thumb2", body(0x55443322));
}

TEST(A32Loads, LoadIntoPcInterworksFromArchitecture5) {
    auto body = [](uint32_t thumb) {
        return [thumb] {
            set_mem32(kData, 0x8001);
            code({0xE591F000}); // LDR PC, [R1]
            R(1) = kData;
            uint32_t c0 = cycles();
            step();
            A32_CHECK_EQ(pc(), 0x8000u);
            A32_CHECK_EQ(global.sz_1_inst, thumb ? 2u : 4u);
            A32_CHECK_EQ(cycles() - c0, 5u);
        };
    };
    on_core("arm9e", body(1));
    on_core("arm7", body(0));
}

TEST(A32Loads, WidthsAndSignedness) {
    on_core("arm7", [] {
        set_mem32(kData, 0x8000FF80);
        code({0xE1D100D0, 0xE1D120B2, 0xE1D130F2, 0xE5D14003});
        // LDRSB R0, [R1]; LDRH R2, [R1, #2]; LDRSH R3, [R1, #2]; LDRB R4, [R1, #3]
        R(1) = kData;
        step(4);
        A32_CHECK_EQ(R(0), 0xFFFFFF80u);
        A32_CHECK_EQ(R(2), 0x00008000u);
        A32_CHECK_EQ(R(3), 0xFFFF8000u);
        A32_CHECK_EQ(R(4), 0x80u);
    });
}

TEST(A32Stores, PcBaseAndWriteBack) {
    on_core("arm9e", [] {
        code({0xE580F000}); // STR PC, [R0] at 0x1000 stores the address + 12
        R(0) = kData;
        step();
        A32_CHECK_EQ(mem32(kData), kCode + 12);
    });
    on_core("arm9e", [] {
        code({0xE8A00003, 0xE8A10003}); // STMIA R0!, {R0, R1}; STMIA R1!, {R0, R1}
        R(0) = kData;
        R(1) = kData + 0x10;
        step();
        A32_CHECK_EQ(mem32(kData), kData); // the base as it was: lowest in the list
        A32_CHECK_EQ(R(0), kData + 8);
        step();
        A32_CHECK_EQ(mem32(kData + 0x14), kData + 0x18); // written back: not the lowest
    });
    on_core("arm7", [] {
        code({0xE8808002}); // STMIA R0, {R1, PC}
        R(0) = kData;
        R(1) = 0x77;
        step();
        A32_CHECK_EQ(mem32(kData), 0x77u);
        A32_CHECK_EQ(mem32(kData + 4), kCode + 12);
        A32_CHECK_EQ(global.iptr->nregs, 1);
    });
    on_core("arm7", [] {
        set_mem32(kData, 0x11);
        set_mem32(kData + 4, 0x22);
        code({0xE8B00003}); // LDMIA R0!, {R0, R1}: the loaded word wins over write-back
        R(0) = kData;
        step();
        A32_CHECK_EQ(R(0), 0x11u);
        A32_CHECK_EQ(R(1), 0x22u);
    });
}

TEST(A32Stores, FailedConditionRunsNoWriteBack) {
    on_core("arm7", [] {
        code({0x05310004}); // LDREQ R0, [R1, #-4]!
        R(1) = kData;
        F().flag_z = 0;
        step();
        A32_CHECK_EQ(R(1), kData);
    });
}

TEST(A32Swap, RegisterWithMemory) {
    on_core("arm7", [] {
        set_mem32(kData, 0xCAFE);
        code({0xE1010090}); // SWP R0, R0, [R1]
        R(0) = 0xBEEF;
        R(1) = kData;
        uint32_t c0 = cycles();
        step();
        A32_CHECK_EQ(R(0), 0xCAFEu);
        A32_CHECK_EQ(mem32(kData), 0xBEEFu);
        A32_CHECK_EQ(cycles() - c0, 4u);
    });
}

// LDRD and STRD move both words with the addressing mode's write-back on the DSP cores.
TEST(A32Doubleword, TransfersTheRegisterPair) {
    on_cores({"arm9e", "thumb2"}, [] {
        set_mem32(kData + 8, 0x01234567);
        set_mem32(kData + 12, 0x89ABCDEF);
        code({0xE1E120D8, 0xE04120F8}); // LDRD R2, R3, [R1, #8]!; STRD R2, R3, [R1], #-8
        R(1) = kData;
        step();
        A32_CHECK_EQ(R(2), 0x01234567u);
        A32_CHECK_EQ(R(3), 0x89ABCDEFu);
        A32_CHECK_EQ(R(1), kData + 8);
        R(2) = 0xAAAA;
        R(3) = 0xBBBB;
        step();
        A32_CHECK_EQ(mem32(kData + 8), 0xAAAAu);
        A32_CHECK_EQ(mem32(kData + 12), 0xBBBBu);
        A32_CHECK_EQ(R(1), kData);
    });
    on_core("arm9e", [] {
        code({0x11C020F0}); // STRDNE R2, R3, [R0]: condition fails, nothing stored
        R(0) = kData;
        R(2) = 5;
        F().flag_z = 1;
        step();
        A32_CHECK_EQ(mem32(kData), 0u);
    });
}

TEST(A32Doubleword, UndefinedOnArm7) {
    for (uint32_t word : {0xE1C020D0u, 0xE1C020F0u}) {
        on_core_expect(
            // clang-format off
            "arm7", [&] {
                code({word});
                R(0) = kData;
                R(2) = 5;
                step();
                A32_CHECK_EQ(pc(), 4u);
                A32_CHECK_EQ(F().mode, 27u);
                A32_CHECK_EQ(mem32(kData), 0u);
            },
            // clang-format on
            "No valid decode for PC = 00001000");
    }
}

TEST(A32Multiple, UserBankForms) {
    // clang-format off
    on_core("arm9e", [] {
        // LDMIA R0, {R8-R14}^ in FIQ mode writes the user copies, not the FIQ registers.
        set_cpu_mode(17);
        for (int i = 0; i < 7; ++i)
            set_mem32(kData + 4 * i, 0x100 + i);
        for (int i = 8; i < 15; ++i)
            R(i) = 0xF0 + i;
        code({0xE8D07F00});
        R(0) = kData;
        step();
        for (int i = 8; i < 15; ++i) {
            A32_CHECK_EQ(R(i), 0xF0u + i);
            A32_CHECK_EQ(global.usr.reg[i - 8], 0x100u + i - 8);
        }
    });
    // clang-format on
    on_core("arm9e", [] {
        // STMIA R0, {R12, R13}^ in IRQ mode stores R12 and the user-mode R13.
        set_cpu_mode(18);
        global.usr.reg[5] = 0x5555;
        R(12) = 0x1212;
        R(13) = 0x1313;
        code({0xE8C03000});
        R(0) = kData;
        step();
        A32_CHECK_EQ(mem32(kData), 0x1212u);
        A32_CHECK_EQ(mem32(kData + 4), 0x5555u);
    });
}

} // namespace
