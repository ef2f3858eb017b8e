// 16-bit Thumb handlers, executed through the decoder and the run loop.
#include "exec_case.h"

#include <cstdlib>
#include <string>

using namespace th;

namespace {

// Runs Thumb halfwords on simulated arm7, arm9e and thumb2 cores and compares registers, flags,
// PC, memory and processor mode with fixed values. The three tables hold the cases shared by all
// these cores; the later tests hold cases for chosen cores. A test body initialises the core,
// calls load_thumb to map code and set SP, PC and Thumb state, then passes cases to run_case. The
// simulator state is global, so bodies run in child processes, and a check on global or memory
// must follow its case directly.
const ExecCase kArith[] = {
    {"ADD1 overflow", {0x1C48}, {{1, 0x7FFFFFFF}}, 0, {{0, 0x80000000}}, N | V},
    {"SUB3 borrow", {0x1A88}, {{1, 0}, {2, 1}}, 0, {{0, 0xFFFFFFFF}}, N},
    {"SBC C=0 Rm=-1", {0x4188}, {{0, 5}, {1, 0xFFFFFFFF}}, 0, {{0, 5}}, 0},
    {"ADC carry in", {0x4148}, {{0, 0xFFFFFFFF}, {1, 0}}, C, {{0, 0}}, Z | C},
    {"NEG 0", {0x4248}, {{1, 0}}, 0, {{0, 0}}, Z | C},
    {"NEG INT_MIN", {0x4248}, {{1, 0x80000000}}, 0, {{0, 0x80000000}}, N | V},
    {"CMP equal", {0x2805}, {{0, 5}}, 0, {}, Z | C},
    {"CMN", {0x42C8}, {{0, 1}, {1, 0xFFFFFFFF}}, 0, {}, Z | C},
    {"MOV2 clears C V", {0x1C08}, {{1, 5}}, C | V, {{0, 5}}, 0},
    {"MOV1 keeps C V", {0x2000}, {}, C | V, {{0, 0}}, Z | C | V},
    {"MUL", {0x4348}, {{0, 7}, {1, 6}}, 0, {{0, 42}}, 0},
    {"BIC", {0x4388}, {{0, 0xFF}, {1, 0x0F}}, 0, {{0, 0xF0}}, 0},
    {"MVN", {0x43C8}, {{1, 0}}, 0, {{0, 0xFFFFFFFF}}, N},
    {"TST", {0x4208}, {{0, 1}, {1, 2}}, C, {}, Z | C},
    {"ADD5 pc-relative", {0xA001}, {}, 0, {{0, th::kCode + 4 + 4}}},
    {"ADD7/SUB4 sp", {0xB082, 0xB001}, {}, 0, {{13, th::kStack - 4}}, kAny, 2},
};

// An encoded LSR or ASR amount of 0 means 32, while LSL #0 is a plain move that leaves C alone.
// LSL by 32 moves bit 0 of 3 into C; LSR by 33 clears C. ROR by 36 rotates by 4, so 0x1F becomes
// 0xF0000001. ROR by 32 keeps the value but copies bit 31 into C, whereas 256 has a zero low byte
// and leaves C unchanged too.
const ExecCase kShifts[] = {
    {"LSR1 #32", {0x0808}, {{1, 0x80000000}}, 0, {{0, 0}}, Z | C},
    {"ASR1 #32", {0x1008}, {{1, 0x80000000}}, 0, {{0, 0xFFFFFFFF}}, N | C},
    {"LSL1 #0 keeps C", {0x0008}, {{1, 0x12}}, C, {{0, 0x12}}, C},
    {"LSL2 by 32", {0x4088}, {{0, 3}, {1, 32}}, 0, {{0, 0}}, Z | C},
    {"LSR2 by 33", {0x40C8}, {{0, 0xFFFFFFFF}, {1, 33}}, C, {{0, 0}}, Z},
    {"ASR2 by 40", {0x4108}, {{0, 0x80000000}, {1, 40}}, 0, {{0, 0xFFFFFFFF}}, N | C},
    {"ROR by 32", {0x41C8}, {{0, 0x80000001}, {1, 32}}, 0, {{0, 0x80000001}}, N | C},
    {"ROR by 36", {0x41C8}, {{0, 0x0000001F}, {1, 36}}, 0, {{0, 0xF0000001}}, N | C},
    {"ROR by 256 is 0", {0x41C8}, {{0, 0x80000001}, {1, 256}}, 0, {{0, 0x80000001}}, N},
};

// The numbers after the expected flags are the steps to run, the resulting PC relative to kCode,
// and the cycles. PC reads as the instruction address plus 4, so 0xD0FE, with offset -4, branches
// to itself: PC offset 0 and 3 cycles when taken, 2 and 1 when not. ADD pc with r0 = 0x20 lands at
// 4 + 0x20 = 0x24.
const ExecCase kFlow[] = {
    {"B1 not taken", {0xD0FE}, {}, 0, {}, kAny, 1, 2, 1},
    {"B1 taken", {0xD0FE}, {}, Z, {}, kAny, 1, 0, 3},
    {"B2", {0xE7FE}, {}, 0, {}, kAny, 1, 0, 3},
    {"BL pair", {0xF000, 0xF802}, {}, 0, {{14, th::kCode + 4 + 1}}, kAny, 2, 4 + 4, kAny},
    {"PUSH {r0, lr}", {0xB501}, {{0, 0xAA}, {14, 0xBB}}, 0, {{13, th::kStack - 8}}, kAny, 1, 2, 3},
    {"MOV pc, r0", {0x4687}, {{0, th::kCode + 0x41}}, 0, {}, kAny, 1, 0x40, 3},
    // ADD pc, r0 branches (it writes r15).
    {"ADD pc, r0", {0x4487}, {{0, 0x20}}, 0, {}, kAny, 1, 0x24, 3},
};

} // namespace

TEST(ThumbSemantics, ArithmeticLogicAndShiftsOnEveryCore) {
    const char *only = std::getenv("THUMB_TESTS_CORE");
    for (const char *core : {"arm7", "arm9e", "thumb2"}) {
        if (only && std::string(only) != core) continue;
        // clang-format off
        in_child([&] {
            init(core);
            // Pads the halfword to a 256-byte text segment: (2 + 0x103) & ~0xFF = 0x100.
            load_thumb({0xBF00});
            // The SBC case computes 5 - 0xFFFFFFFF - 1, which is 5 modulo 2^32 with a borrow, so C
            // stays clear. Adding the borrow to Rm first would wrap Rm to 0 and wrongly set C.
            for (const ExecCase &c : kArith)
                run_case(c);
            for (const ExecCase &c : kShifts)
                run_case(c);
            // Taken by value because the table is const and the step count may change below.
            for (ExecCase c : kFlow) {
                // On Thumb-2 the BL pair is one 32-bit instruction.
                if (std::string(c.name) == "BL pair" && std::string(core) == "thumb2") c.steps = 1;
                run_case(c);
            }
        });
        // clang-format on
    }
}

TEST(ThumbSemantics, LoadsStoresAndMultiples) {
    // clang-format off
    in_child([&] {
        init("arm9e");
        load_thumb({0xBF00});
        const uint32_t data = 0x10000;
        // Read little-endian, the word at data + 4 is 0x88776655, the byte at data + 9 is 0xAA and
        // the halfword at data + 10 is 0xCCBB; the signed loads extend the last two with ones.
        write_bytes(data, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC});
        // 0xC803 lists its own base r0, so the loaded word wins over write-back; 0xC806 lists r1
        // and r2, so r0 ends at data + 8.
        const ExecCase cases[] = {
            {"LDR1 aligned", {0x6848}, {{1, data}}, 0, {{0, 0x88776655}}},
            {"LDR1 misaligned", {0x6808}, {{1, data + 2}}, 0, {{0, 0xCDCDCDCD}}, kAny, 1, 2, 1},
            {"LDRH misaligned", {0x8808}, {{1, data + 1}}, 0, {{0, 0xCDCDCDCD}}},
            {"LDRSB", {0x5688}, {{1, data}, {2, 9}}, 0, {{0, 0xFFFFFFAA}}},
            {"LDRSH", {0x5E88}, {{1, data}, {2, 10}}, 0, {{0, 0xFFFFCCBB}}},
            {"LDMIA base in list", {0xC803}, {{0, data}}, 0, {{0, 0x44332211}, {1, 0x88776655}}},
            {"LDMIA write-back", {0xC806}, {{0, data}}, 0, {{0, data + 8}, {2, 0x88776655}}},
        };
        for (const ExecCase &c : cases)
            run_case(c);

        // Misaligned stores are dropped; aligned ones land.
        run_case({"STRH odd", {0x8008}, {{0, 0xBEEF}, {1, data + 1}}, 0, {}});
        EXPECT_EQ(read_bytes(data, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
        run_case({"STR misaligned", {0x6008}, {{0, 0xDEADBEEF}, {1, data + 2}}, 0, {}});
        EXPECT_EQ(read_bytes(data, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
        run_case({"STRB", {0x7008}, {{0, 0x1FF}, {1, data + 1}}, 0, {}});
        EXPECT_EQ(read_bytes(data, 4), (std::vector<uint8_t>{0x11, 0xFF, 0x33, 0x44}));

        // STMIA with the base as second register stores the final address.
        run_case({"STMIA", {0xC103}, {{0, 7}, {1, data}}, 0, {{1, data + 8}}});
        // The second word is already the written-back base, 0x10008, hence the bytes 8, 0, 1, 0.
        EXPECT_EQ(read_bytes(data, 8), (std::vector<uint8_t>{7, 0, 0, 0, 8, 0, 1, 0}));

        // PUSH {r0, lr}: r0 at SP-8, LR at SP-4.
        run_case({"PUSH", {0xB501}, {{0, 0x01020304}, {14, 0x0A0B0C0D}}, 0, {{13, kStack - 8}}});
        EXPECT_EQ(read_bytes(kStack - 8, 8), (std::vector<uint8_t>{4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A}));
    });
    // clang-format on
}

TEST(ThumbSemantics, InterworkingPerCore) {
    // POP {pc} of an even word enters ARM state on ARMv5, stays in Thumb on ARMv4T.
    for (const char *core : {"arm7", "arm9e"}) {
        in_child([&] {
            init(core);
            load_thumb({0xBF00});
            // The word is 0x00009000: bit 0 is clear, and it lies 0x1000 past kCode.
            write_bytes(kStack, {0x00, 0x90, 0x00, 0x00});
            run_case({"POP {pc}", {0xBD00}, {}, 0, {{13, kStack + 4}}, kAny, 1, 0x1000, 4 + 1});
            EXPECT_EQ(global.shadow_cpsr.flag_t, std::string(core) == "arm7" ? 1u : 0u);
        });
    }
    in_child([&] {
        init("arm9e");
        load_thumb({0xBF00});
        // BX to an address with bit 1 set enters ARM state at the word below.
        run_case({"BX r0", {0x4700}, {{0, kCode + 0x102}}, 0, {}, kAny, 1, 0x100, 3});
        EXPECT_EQ(global.shadow_cpsr.flag_t, 0u);
        EXPECT_EQ(global.sz_1_inst, 4u);
        // BLX r1 sets LR to the next instruction with bit 0 set.
        run_case({"BLX r1", {0x4788}, {{1, kCode + 0x201}}, 0, {{14, kCode + 3}}, kAny, 1, 0x200});
        EXPECT_EQ(global.shadow_cpsr.flag_t, 1u);
        // BLX second half: ARM state at a word-aligned target.
        run_case({"BLX pair", {0xF000, 0xE802}, {}, 0, {{14, kCode + 5}}, kAny, 2, 4 + 4});
        EXPECT_EQ(global.shadow_cpsr.flag_t, 0u);
        // An odd BLX offset is undefined.
        run_case({"BLX odd", {0xF000, 0xE803}, {}, 0, {}, kAny, 2, kAny});
        // The vector is an absolute address, so it is checked here and not as an offset from
        // kCode.
        EXPECT_EQ(global.pc, 4u);
        EXPECT_EQ(global.cpu_mode, uint32_t(undefined_mode));
    });
}

TEST(ThumbSemantics, SoftwareInterruptAndUndefined) {
    in_child([&] {
        init("arm9e");
        load_thumb({0xBF00});
        run_case({"SWI", {0xDF05}, {}, 0, {}, kAny, 1, kAny, 3});
        EXPECT_EQ(global.pc, 8u);
        // LR is the address after the 2-byte SWI, without bit 0; the Thumb state is kept in the
        // saved status instead.
        EXPECT_EQ(global.reg[14].u, kCode + 2);
        EXPECT_EQ(global.cpu_mode, uint32_t(supervisor_mode));
        EXPECT_EQ(global.shadow_cpsr.flag_t, 0u);
        EXPECT_EQ(global.spsr & 0x20u, 0x20u); // saved in Thumb state
    });
    // gcc's __builtin_trap: the undefined-instruction path, LR = address + 4.
    EXPECT_EXIT(
        {
            init("thumb2");
            load_thumb({0xDEFF});
            step();
            bool ok = global.pc == 4 && global.cpu_mode == undefined_mode && global.reg[14].u == kCode + 4;
            _exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "No valid decode for PC = 00008000\n");
    // The step itself must end the process with status 1; if it returned, the death test would
    // fail.
    EXPECT_EXIT(
        {
            init("arm7");
            load_thumb({0xBE01});
            step();
        },
        ::testing::ExitedWithCode(1), "BKPT not implemented,yet\n");
}
