// Varzo interrupt controller through the register window: routing by the selectors, the
// repeated raise of flagged events, the exception select, the combined bit and the fixed
// read-backs.
#include "kestrel_callbacks.h"
#include "kestrel_test_util.h"
#include "memio.h"

#include <gtest/gtest.h>

namespace {

constexpr u32 VYX = 0x01800000;

u32 rd(u32 a) {
    u32 v = 0xDEADBEEF;
    maccess(&v, MA_READ_W, a);
    return v;
}
void wr(u32 a, u32 v) { maccess(&v, MA_WRITE_W, a); }

class KestrelVyx : public ::testing::Test {
protected:
    void SetUp() override {
        ktest::configure(false);
        global.isa_flags = 0x20; // Varzo
        init_mem_mapped_IO();
    }
    u32 levels_raised() {
        u32 r = global.isr_req;
        global.isr_req = 0;
        return r;
    }
};

TEST_F(KestrelVyx, SelectedEventsRaiseTheirLevelsOnEveryLaterWrite) {
    wr(VYX + 0x104, 0x7F412605);
    EXPECT_EQ(rd(VYX + 0x104), 0x7F412605u);
    const u32 events[4] = {5, 38, 65, 127};
    for (u32 j = 0; j < 4; ++j) {
        EXPECT_EQ(global.vyx_level[events[j]], 4 + j);
        EXPECT_TRUE(global.vyx_route[events[j] >> 5] & (1u << (events[j] & 31)));
    }
    wr(VYX + 0x020, 0x20); // event 5
    EXPECT_EQ(levels_raised(), 1u << 4);
    wr(VYX + 0x024, 0x40); // event 38: event 5 is still flagged
    EXPECT_EQ(levels_raised(), (1u << 4) | (1u << 5));
    wr(VYX + 0x080, 0xFFFFFFFF); // masks do not hold a routed event back
    EXPECT_EQ(levels_raised(), (1u << 4) | (1u << 5));
    wr(VYX + 0x040, 0x20); // clearing stops the repeats
    wr(VYX + 0x0A0, 0);
    EXPECT_EQ(levels_raised(), 1u << 5);
    EXPECT_EQ(global.exc_req, 0u);

    wr(VYX + 0x0A4, 0x40); // event 38 selected for the exception
    EXPECT_EQ(global.exc_req, 0x40000000u);

    set_vyx_interrupt_evt(127);
    EXPECT_EQ(rd(VYX + 0x00C), 0x80000000u);
    EXPECT_EQ(levels_raised(), (1u << 5) | (1u << 7));
}

TEST_F(KestrelVyx, ReadBacksAndTheCombinedBit) {
    wr(VYX + 0x024, 1u << 8); // event 40, unmasked
    EXPECT_EQ(rd(VYX + 0x000), 1u);
    EXPECT_EQ(rd(VYX + 0x004), 1u << 8);
    wr(VYX + 0x080, 0);
    EXPECT_EQ(rd(VYX + 0x080), 0xFu);
    wr(VYX + 0x084, 0x100);
    EXPECT_EQ(rd(VYX + 0x0C4), 0u); // masked event flags
    wr(VYX + 0x0A4, 0x300);
    EXPECT_EQ(rd(VYX + 0x0E4), 0u);
    EXPECT_EQ(rd(VYX + 0x0A4), 0x300u);

    wr(VYX + 0x004, 0xFFFFFFFF); // flag registers ignore writes
    EXPECT_EQ(rd(VYX + 0x004), 1u << 8);
    wr(VYX + 0x188, 0xFFFFFFFF);
    EXPECT_EQ(rd(VYX + 0x188), 0xFFF0u);
    wr(VYX + 0x144, 42);
    EXPECT_EQ(rd(VYX + 0x144), 42u);
    for (u32 off : {0x010u, 0x020u, 0x040u, 0x184u, 0x200u, 0x1000u})
        EXPECT_EQ(rd(VYX + off), 0u) << std::hex << off;
    wr(VYX + 0x200, 5); // silently ignored
}

} // namespace
