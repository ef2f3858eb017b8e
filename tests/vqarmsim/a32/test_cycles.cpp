// Cycle counts of the three cores for the same short sequences.
#include "a32_fixture.h"

using namespace a32test;

namespace {

struct CycleCase {
    const char *what;
    const char *core;
    std::initializer_list<uint32_t> words;
    uint32_t rs; // R3 (the multiplier's Rs)
    uint32_t cycles;
};

// LDR R0, [R1]; ADD R2, R0, #1: the load-use stall exists only in the interlock model.
// MUL R0, R1, R3 on arm7 depends on the significant bytes of Rs.
TEST(A32Cycles, PerCore) {
    const CycleCase cases[] = {
        {"load-use", "arm7", {0xE5910000, 0xE2802001}, 0, 3 + 1},
        {"load-use", "arm9e", {0xE5910000, 0xE2802001}, 0, 1 + 1 + 1},
        {"load-use", "thumb2", {0xE5910000, 0xE2802001}, 0, 1 + 1},
        {"byte load-use", "arm9e", {0xE5D10000, 0xE2802001}, 0, 1 + 1 + 2},
        {"MUL Rs 0x100", "arm7", {0xE0000391}, 0x100, 3},
        {"MUL Rs 0xFFFFFF00", "arm7", {0xE0000391}, 0xFFFFFF00, 2},
        {"MUL Rs 0", "arm7", {0xE0000391}, 0, 1},
        {"MUL", "arm9e", {0xE0000391}, 0x100, 2},
        {"MULS", "thumb2", {0xE0100391}, 0x100, 4},
        {"LDM 4", "arm7", {0xE891003C}, 0, 6},
        {"LDM 4", "arm9e", {0xE891003C}, 0, 4},
        {"STM 5", "arm7", {0xE881007C}, 0, 6},
        {"STM 5", "arm9e", {0xE881007C}, 0, 5},
        {"STR", "arm7", {0xE5810000}, 0, 2},
        {"B", "thumb2", {0xEA000000}, 0, 3},
        {"ADD with register shift", "arm9e", {0xE08F0211}, 0, 2},
    };
    for (const CycleCase &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " on " + c.core);
        on_core(c.core, [&] {
            code(c.words);
            R(1) = kData;
            R(3) = c.rs;
            uint32_t c0 = cycles();
            step(int(c.words.size()));
            A32_CHECK_EQ(cycles() - c0, c.cycles);
        });
    }
}

} // namespace
