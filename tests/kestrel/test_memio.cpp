// Register window: the exact-address registers and their read-backs, sub-word lanes, the
// internal DMA channels, cache configuration, timers, the event-to-level map, unimplemented
// addresses and width errors.
#include "dma.h"
#include "kestrel_test_util.h"
#include "memio.h"

#include <gtest/gtest.h>

#include <cstring>

using ktest::run_child;

namespace {

// The buffer starts as 0xDEADBEEF, so a read that leaves it untouched shows up as that pattern and
// can't pass for a register holding zero.
u32 rd(u32 a) {
    u32 v = 0xDEADBEEF;
    maccess(&v, MA_READ_W, a);
    return v;
}
void wr(u32 a, u32 v) { maccess(&v, MA_WRITE_W, a); }

// Each test gets 12 KB of data memory at 0x1000 to 0x3FFF for the DMA channels to move, with the
// register window set up afresh. `csr_en` is 1 from the start, which gives the little-endian
// lanes; a test that wants the other order clears it itself.
class KestrelMmio : public ::testing::Test {
protected:
    u8 *ram = nullptr;
    void SetUp() override {
        ktest::configure(false);
        ram = ktest::add_data(0x1000, 0x3FFF);
        global.csr_en = 1;
        dma_reset();
        init_mem_mapped_IO();
    }
    // Looks straight into the backing memory without going through `maccess`, so a check can't
    // disturb the registers. Nothing checks the range: `a` must lie between 0x1000 and 0x3FFC.
    u32 word(u32 a) const {
        u32 v;
        std::memcpy(&v, ram + (a - 0x1000), 4);
        return v;
    }
    void set_word(u32 a, u32 v) { std::memcpy(ram + (a - 0x1000), &v, 4); }
};

// The rows run in order on one set of registers. The two channel 0 addresses lose their low five
// bits, so 0x103F reads back as 0x1020, a multiple of 32. The channel's count is left unwritten,
// so these made-up addresses are not used for a transfer.
TEST_F(KestrelMmio, RegistersReadBackTheirMaskedValues) {
    struct {
        u32 addr, written, read;
    } cases[] = {
        {0x01820008, 0x89ABCDEF, 0x89ABCDE0}, // channel 0 source
        {0x0182000C, 0x0000103F, 0x00001020}, // channel 0 destination
        {0x01820000, 0xFFFFFFFF, 0},          // status stays 0
        {0x01848008, 0x00000003, 1},          // bit register keeps bit 0
        {0x01800044, 0x12345678, 0x12345678}, // storage block A
        {0x01A80054, 0x9ABCDEF0, 0x9ABCDEF0}, // storage block B
        {0x01842004, 0xFFFFFFFF, 7},          // 3-bit storage
        {0x01844000, 0x00002000, 0x00002000}, // block write-back base
        {0x01844004, 0x00000010, 0},          // count: 0 after the operation
        {0x01844014, 0x00000010, 0},
        {0x01845000, 0x00000003, 2},          // global write-back keeps all but bit 0
        {0x01980004, 0x00000400, 0x00000400}, // timer 1 period
        {0x01AC0008, 0x00000033, 0x00000033}, // timer 2 counter
        {0x019C0008, 0xCAFEF00D, 0xCAFEF00D},
    };
    for (const auto &c : cases) {
        wr(c.addr, c.written);
        EXPECT_EQ(rd(c.addr), c.read) << std::hex << c.addr;
    }
    EXPECT_EQ(rd(0x0184800C), 0u); // another bit register
}

// A narrow write replaces the whole register: the bytes it does not supply become ones instead of
// keeping their old value. Byte 0x5A at offset 1 lands in bits 8-15 and gives 0xFFFF5AFF.
TEST_F(KestrelMmio, SubWordAccessesUseTheLaneOfTheByteOrder) {
    u8 b = 0x5A;
    maccess(&b, MA_WRITE_B, 0x01A80001);
    EXPECT_EQ(rd(0x01A80000), 0xFFFF5AFFu);
    maccess(&b, MA_WRITE_B, 0x01940001); // timer 0 control, reduced by the control mask
    EXPECT_EQ(rd(0x01940000), 0xFFFF5AFFu & 0x7D7u);
    u16 h = 0x1234;
    maccess(&h, MA_WRITE_H, 0x01A80006);
    EXPECT_EQ(rd(0x01A80004), 0x1234FFFFu);
    wr(0x01A80008, 0x11223344);
    u8 got = 0;
    maccess(&got, MA_READ_B, 0x01A8000A);
    EXPECT_EQ(got, 0x22);

    // Offset 1 now means bits 16-23. The 0x5A left in bits 8-15 by the first write is gone, which
    // confirms that nothing is merged. The word 0x11223344 written earlier is still stored, so the
    // byte at offset 2 now reads 0x33 where it read 0x22.
    global.csr_en = 0; // big-endian lanes
    maccess(&b, MA_WRITE_B, 0x01A80001);
    EXPECT_EQ(rd(0x01A80000), 0xFF5AFFFFu);
    maccess(&h, MA_WRITE_H, 0x01A80006);
    EXPECT_EQ(rd(0x01A80004), 0xFFFF1234u);
    maccess(&got, MA_READ_B, 0x01A8000A);
    EXPECT_EQ(got, 0x33);

    // A doubleword is two word accesses in array order, element 0 at the lower address, even with
    // the big-endian lanes still selected.
    u32 pair[2] = {0xA1A2A3A4, 0xB1B2B3B4};
    maccess(pair, MA_WRITE_2W, 0x01A80010);
    EXPECT_EQ(rd(0x01A80010), 0xA1A2A3A4u);
    EXPECT_EQ(rd(0x01A80014), 0xB1B2B3B4u);
    u32 back[2] = {};
    maccess(back, MA_READ_2W, 0x01A80010);
    EXPECT_EQ(back[1], 0xB1B2B3B4u);
}

TEST_F(KestrelMmio, ShortBlockWriteFillsTheMissingBytesWithOnes) {
    u8 two[2] = {0x34, 0x12};
    maccess_N(two, NA_WRITE, 2, 0x01A80000);
    u32 expect;
    // Built as bytes and copied, so the expected word follows the host's byte order just as the
    // written buffer does.
    u8 filled[4] = {0x34, 0x12, 0xFF, 0xFF};
    std::memcpy(&expect, filled, 4);
    EXPECT_EQ(rd(0x01A80000), expect);

    u32 eight[2] = {0x01020304, 0x05060708};
    maccess_N(eight, NA_WRITE, 8, 0x01A80010);
    EXPECT_EQ(rd(0x01A80010), 0x01020304u);
    EXPECT_EQ(rd(0x01A80014), 0x05060708u);
}

TEST_F(KestrelMmio, Channel0MovesCountPlusOneBlocksExceptMaskedWords) {
    // The source words are 0x10000 and up, never zero, so a zero at the destination can only mean
    // a word that was not written.
    for (u32 i = 0; i < 16 * 32; ++i) set_word(0x1000 + 4 * i, 0x10000 + i);
    wr(0x01820004, 0x00000002); // word 1 of every block stays
    wr(0x01820008, 0x1000);
    wr(0x0182000C, 0x2800);
    // Written last, once mask, source and destination are in place. The low digits 0xF ask for 16
    // blocks of 32 words, 2048 bytes, and the data is expected at 0x2800 straight afterwards.
    wr(0x01820010, 0x1000000F);
    EXPECT_EQ(rd(0x01820010), 0x1000000Fu);
    for (u32 i = 0; i < 16 * 32; ++i) EXPECT_EQ(word(0x2800 + 4 * i), i % 32 == 1 ? 0u : 0x10000 + i) << i;
    EXPECT_EQ(word(0x2800 + 16 * 128), 0u); // block 16 is not moved
}

TEST_F(KestrelMmio, Channel1RunsOnceAllThreeRegistersAreWritten) {
    std::memcpy(ram, "abcdef", 6);
    wr(0x0182010C, 3);
    wr(0x0182010C, 3);
    EXPECT_EQ(word(0x2000), 0u); // count twice: nothing yet
    wr(0x01820104, 0x1000);
    EXPECT_EQ(word(0x2000), 0u);
    wr(0x01820108, 0x2000);
    // The fourth byte must still be zero: a count of 3 means bytes, so the "d" stays behind.
    EXPECT_EQ(std::memcmp(ram + 0x1000, "abc\0", 4), 0);

    // Bit 16 selects the fill and the low part gives 4 bytes. The source value 0x1041 supplies
    // 0x41, "A"; memory at that address holds zeros, so a plain copy would fail the check.
    wr(0x0182010C, 0x10004); // fill with the low byte of the source register
    wr(0x01820104, 0x1041);
    wr(0x01820108, 0x2010);
    EXPECT_EQ(std::memcmp(ram + 0x1010, "AAAA\0", 5), 0);
}

TEST_F(KestrelMmio, CacheConfigurationSwitchesTheL2ModeOrWarnsOnce) {
    cache_st alt{}, first{};
    global.l2_cache = &first;
    global.l2_mode_caches[2] = &alt;
    ktest::child_result r = run_child([&] {
        // The low three bits of 0x3FA are 2, which picks `l2_mode_caches[2]`, the one slot filled
        // above.
        wr(0x01840000, 0x3FA); // bits 3-9 read back as 0
        std::printf("%d %08x;", global.l2_cache == &alt, rd(0x01840000));
        wr(0x01840004, 0); // no register
        // Mode 5 is stored and reads back, yet the cache chosen before stays in use. The repeated
        // write must add no second warning.
        wr(0x01840000, 5);
        wr(0x01840000, 5);
        std::printf("%d %08x", global.l2_cache == &alt, rd(0x01840000));
    });
    EXPECT_EQ(r.out, "1 00000002;1 00000005");
    EXPECT_EQ(r.err, "Warning [PC = 00000000]: Unimplemented memory control registers at 01840004\n\n"
                     "Warning [PC = 00000000]: Invalid L2MODE value (5) - ignored\n\n");
}

TEST_F(KestrelMmio, TimerControlStartsTheCounterOnRisingBit6) {
    // The 77 makes the reset visible: the rising bit 6 must bring the counter back to 0. No
    // simulation loop runs here, so the counter changes only through register writes.
    wr(0x01940008, 77);
    wr(0x01940000, 0x2C0); // bits 9, 7 and 6
    EXPECT_EQ(rd(0x01940008), 0u);
    EXPECT_EQ(global.timers[0].step, 1u);
    wr(0x01940008, 5);
    wr(0x01940000, 0x2C0);
    EXPECT_EQ(rd(0x01940008), 5u); // bit 6 was already set
    wr(0x01940000, 0x080);
    EXPECT_EQ(global.timers[0].step, 0u);
    wr(0x01940000, 0xFFFFFFFF);
    EXPECT_EQ(rd(0x01940000), 0x7D7u); // bit 11 never changes
}

TEST_F(KestrelMmio, SelectorsBuildTheEventToLevelMap) {
    // Indexed by event, holding the level it is routed to; events left at 0 have no level. This is
    // the map as set up by the fixture, before any selector is written.
    u32 expect[32] = {};
    for (u32 e = 4; e <= 9; ++e) expect[e] = e;
    expect[3] = 10, expect[10] = 11, expect[11] = 12, expect[0] = 13, expect[1] = 14, expect[2] = 15;
    for (u32 e = 0; e < 32; ++e) EXPECT_EQ(global.event_level[e], expect[e]) << e;
    // All fields of the low selector now name event 0, so events 4 to 9 lose their levels.
    wr(0x019C0004, 0);
    for (u32 e = 4; e <= 9; ++e) EXPECT_EQ(global.event_level[e], 0u) << e;
    EXPECT_EQ(global.event_level[1], 14u);
    EXPECT_EQ(global.event_level[0], 13u); // the high selector's later assignment wins
}

TEST_F(KestrelMmio, KdmaWindowTakesWritesAlwaysAndReadsOnlyWithTheOption) {
    wr(0x01A00004, 0x4000);
    // The read happens with the option off and returns 0 with a warning. The 0x4000 written before
    // was still kept, as the last check shows once `kdma_on` is set.
    ktest::child_result r = run_child([] { std::printf("%08x", rd(0x01A00004)); });
    EXPECT_EQ(r.out, "00000000");
    EXPECT_EQ(r.err, "Warning [PC = 00000000]: Unimplemented memory control registers at 01a00004\n\n");
    global.kdma_on = 1;
    EXPECT_EQ(rd(0x01A00004), 0x4000u);
}

TEST_F(KestrelMmio, WidthErrorsEndTheRun) {
    // The error text takes its PC from the current action, so this one supplies the 00401230
    // expected below.
    action_t current{};
    current.addr = 0x00401230;
    global.cur_action = &current;
    struct {
        void (*access)();
        const char *err;
    } cases[] = {
        {[] {
             u32 v[2];
             maccess(v, MA_READ_2W, 0x30000008);
         },
         "Read width error accessing memory mapped register 30000008\n"},
        {[] {
             u32 v[2] = {};
             maccess(v, MA_WRITE_2W, 0x34000000);
         },
         "Write width error accessing memory mapped register 34000000\n"},
        {[] {
             u8 v[4];
             maccess_N(v, NA_READ, 4, 0x01800010);
         },
         "ReadN width error accessing memory mapped register 01800010\n"},
    };
    // Each access ends the run with status 1, so every case needs a child of its own.
    for (const auto &c : cases) {
        ktest::child_result r = run_child(c.access);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Error [PC = 00401230]: ") + c.err + "\n");
    }
}

} // namespace
