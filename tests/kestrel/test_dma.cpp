// WDMA and KDMA through their register windows: the option mask, 1D and 2D requests, the
// element-synchronised parameter updates, link reload, completion and chaining, the bounded
// chain, the option errors, and the DMA trace line.
#include "dma.h"
#include "kestrel_test_util.h"
#include "memio.h"

#include <gtest/gtest.h>

#include <cstring>

using ktest::run_child;

namespace {

constexpr u32 PARAM = 0x01A00000, LINK = 0x01A00600;
constexpr u32 PENDING_LO = 0x01A0FFE4, INT_ENABLE_LO = 0x01A0FFE8, CHAIN_LO = 0x01A0FFEC;
constexpr u32 EVENT_LO = 0x01A0FFF0, ENABLE_LO = 0x01A0FFF4, EVENT_SET_LO = 0x01A0FFFC;

// Option word fields
constexpr u32 PRI1 = 1u << 29, BYTES = 2u << 27, SRC_2D = 1u << 26, SRC_INC = 1u << 24, DST_2D = 1u << 23,
              DST_INC = 1u << 21, DST_IDX = 3u << 21, TCINT = 1u << 20, LINK_BIT = 1u << 1, FS = 1u;
constexpr u32 code(u32 c) { return TCINT | ((c & 0xF) << 16) | ((c >> 4) << 13); }

u32 rd(u32 a) {
    u32 v = 0;
    maccess(&v, MA_READ_W, a);
    return v;
}
void wr(u32 a, u32 v) { maccess(&v, MA_WRITE_W, a); }

void set_param(u32 base, u32 channel, const u32 (&p)[6]) {
    for (u32 w = 0; w < 6; ++w) wr(base + 24 * channel + 4 * w, p[w]);
}
u32 param(u32 channel, u32 word) { return rd(PARAM + 24 * channel + 4 * word); }

class KestrelDma : public ::testing::Test {
protected:
    u8 *ram = nullptr;
    void SetUp() override { setup(); }
    void setup() {
        ktest::configure(false);
        ram = ktest::add_data(0x1000, 0x3FFF);
        global.csr_en = 1;
        global.kdma_on = 1;
        dma_reset();
        init_mem_mapped_IO();
        add_dMap(WDMA_LOW, WDMA_HIGH, 0, nullptr, wdma_funcs, wdma_N_funcs, 0);
        for (u32 i = 0; i < 0x1000; ++i) ram[i] = static_cast<u8>(i * 7 + 1); // 0x1000-0x1FFF: a pattern
    }
    u32 word(u32 a) const {
        u32 v;
        std::memcpy(&v, ram + (a - 0x1000), 4);
        return v;
    }
};

TEST_F(KestrelDma, WdmaOptionMaskAndTwoDimensionalRequest) {
    wr(0x02000000, 0xFFFFFFFF);
    EXPECT_EQ(rd(0x02000000), 0xFFFF6000u);
    EXPECT_EQ(rd(0x02000020), 0xFFFF6000u); // the submitting copy reads the same register
    EXPECT_EQ(word(0x2000), 0u);            // nothing started

    // Three frames of four words: the source skips 0x20 bytes after each frame.
    wr(0x02000000, PRI1 | SRC_2D | SRC_INC | DST_INC | code(5));
    wr(0x02000004, 0x1000);
    wr(0x02000008, 0x00020004);
    wr(0x02000010, 0x00200000);
    wr(0x0200002C, 0x2000);
    for (u32 f = 0; f < 3; ++f)
        for (u32 e = 0; e < 4; ++e)
            EXPECT_EQ(word(0x2000 + 16 * f + 4 * e), word(0x1000 + 0x30 * f + 4 * e)) << f << " " << e;
    EXPECT_EQ(word(0x2000 + 48), 0u);
    EXPECT_EQ(rd(PENDING_LO), 1u << 5);
}

TEST_F(KestrelDma, KdmaElementSyncChannelReloadsAndCompletesAtTheLastEvent) {
    set_param(PARAM, 4, {PRI1 | SRC_INC | DST_INC | code(7), 0x1000, (1u << 16) | 3, 0x2000, 0, 5u << 16});
    for (int ev = 0; ev < 3; ++ev)
        wr(EVENT_SET_LO, 1u << 4); // runs channel 4 although its event enable is clear
    EXPECT_EQ(param(4, 2), 5u);    // element count reloaded, frame count 0
    EXPECT_EQ(word(0x2008), word(0x1008));
    EXPECT_EQ(word(0x200C), 0u);
    EXPECT_EQ(param(4, 1), 0x100Cu);

    wr(ENABLE_LO, 1u << 4);
    for (int ev = 0; ev < 4; ++ev) sync_event(4);
    EXPECT_EQ(rd(PENDING_LO), 0u);
    sync_event(4);
    EXPECT_EQ(rd(PENDING_LO), 1u << 7);
    EXPECT_EQ(word(0x2000 + 4 * 7), word(0x1000 + 4 * 7));
    EXPECT_EQ(param(4, 2), 0u);
    EXPECT_EQ(rd(EVENT_LO), 0u);
    wr(PENDING_LO, 1u << 7); // cleared by writing ones
    EXPECT_EQ(rd(PENDING_LO), 0u);
}

TEST_F(KestrelDma, KdmaShapesLinkAndChaining) {
    // 2D byte source, two frames of two elements, frame index 0x100.
    for (u32 a : {0x1000u, 0x1001u, 0x1102u, 0x1103u}) ram[a - 0x1000] = static_cast<u8>(a);
    set_param(
        PARAM, 1,
        {PRI1 | BYTES | SRC_2D | SRC_INC | DST_INC | FS, 0x1000, (1u << 16) | 2, 0x2000, 0x01000000, 0});
    wr(EVENT_SET_LO, 1u << 1);
    EXPECT_EQ(std::memcmp(ram + 0x1000, "\x00\x01\x02\x03", 4), 0);

    // Frame-sync 1D: four words per event, both addresses advance by 16.
    set_param(PARAM, 2, {PRI1 | SRC_INC | DST_INC | FS, 0x1100, (2u << 16) | 4, 0x2100, 0, 0});
    wr(EVENT_SET_LO, 1u << 2);
    EXPECT_EQ(param(2, 1), 0x1110u);
    EXPECT_EQ(param(2, 3), 0x2110u);
    EXPECT_EQ(param(2, 2), (1u << 16) | 4);

    // The last request of a linked channel reloads the linked set and nothing else.
    const u32 linked[6] = {PRI1 | DST_INC, 0x1200, 9, 0x2200, 0, 0xABCD0000};
    set_param(LINK, 2, linked);
    set_param(PARAM, 6, {PRI1 | LINK_BIT | SRC_INC | DST_INC, 0x1300, 1, 0x2300, 0, 0x0600 + 48});
    wr(EVENT_SET_LO, 1u << 6);
    for (u32 w = 0; w < 6; ++w) EXPECT_EQ(param(6, w), linked[w]) << w;
    EXPECT_EQ(word(0x2300), word(0x1300));

    // Completion 64 + 5 chains to channel 5 at once and interrupts through event 8.
    set_param(PARAM, 3, {PRI1 | SRC_INC | DST_INC | FS | code(5), 0x1400, 2, 0x2400, 0, 0});
    set_param(PARAM, 5, {PRI1 | SRC_INC | DST_INC | FS | code(9), 0x1500, 2, 0x2500, 0, 0});
    wr(CHAIN_LO, 1u << 5);
    wr(INT_ENABLE_LO, 1u << 5);
    global.isr_req = 0;
    wr(EVENT_SET_LO, 1u << 3);
    EXPECT_EQ(word(0x2504), word(0x1504));
    EXPECT_EQ(rd(PENDING_LO), (1u << 5) | (1u << 9));
    EXPECT_EQ(global.isr_req, 1u << 8);

    // An empty request moves nothing but advances the addresses.
    set_param(PARAM, 7, {PRI1 | SRC_INC | DST_INC, 0x1600, 0, 0x2600, 0, 0});
    wr(EVENT_SET_LO, 1u << 7);
    EXPECT_EQ(word(0x2600), 0u);
    EXPECT_EQ(param(7, 1), 0x1604u);
}

TEST_F(KestrelDma, ErrorsEndTheRun) {
    struct {
        const char *name;
        void (*body)();
        const char *err;
    } cases[] = {
        {"priority 4",
         [] {
             set_param(PARAM, 0, {4u << 29, 0x1000, 1, 0x2000, 0, 0});
             wr(EVENT_SET_LO, 1);
         },
         "Invalid TR priority specified in OPTION field"},
        {"element size 3",
         [] {
             set_param(PARAM, 0, {PRI1 | 3u << 27, 0x1000, 1, 0x2000, 0, 0});
             wr(EVENT_SET_LO, 1);
         },
         "Invalid TR elemsize specified in OPTION field"},
        {"link address",
         [] {
             set_param(PARAM, 0, {PRI1 | LINK_BIT, 0x1000, 1, 0x2000, 0, 0x0500});
             wr(EVENT_SET_LO, 1);
         },
         "Invalid link address"},
        {"2D indexed",
         [] {
             wr(0x02000000, PRI1 | DST_2D | DST_IDX);
             wr(0x02000028, 1);
         },
         "Invalid TR (2D and INDEXED)"},
        {"WDMA priority", [] { wr(0x02000028, 1); }, "Invalid Wdma priority specified on WDMA_OPT register"},
        {"WDMA byte load",
         [] {
             u8 b;
             maccess(&b, MA_READ_B, 0x02000001);
         },
         "Error [PC = 00000000]: WDMA non-word size load error\n\n"},
        {"WDMA halfword store",
         [] {
             u16 h = 0;
             maccess(&h, MA_WRITE_H, 0x02000002);
         },
         "Error [PC = 00000000]: WDMA non-word size store error\n\n"},
        // A channel that chains to itself through its own link set never ends by itself.
        {"self chain",
         [] {
             const u32 self[6] = {PRI1 | LINK_BIT | code(5), 0x1000, 1, 0x2000, 0, 0x0600};
             set_param(LINK, 0, self);
             set_param(PARAM, 5, self);
             wr(CHAIN_LO, 1u << 5);
             wr(EVENT_SET_LO, 1u << 5);
         },
         "KDMA chain of more than 1000000 transfers\n"},
        // A transfer into the event set register starts itself again inside its own store.
        {"transfer into the event set register",
         [] {
             u32 bit = 1u << 2;
             maccess(&bit, MA_WRITE_W, 0x1000);
             set_param(PARAM, 2, {PRI1 | FS, 0x1000, 0xFFFF0001, EVENT_SET_LO, 0, 0});
             wr(EVENT_SET_LO, bit);
         },
         "KDMA transfers nested too deeply\n"},
    };
    for (const auto &c : cases) {
        ktest::child_result r = run_child([&] {
            setup();
            c.body();
            std::printf("not reached");
        });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST_F(KestrelDma, TraceReportsATransferOnceAtItsFirstRead) {
    ktest::child_result r = run_child([&] {
        ktest::reset_state();
        configure_mem_profile(0, 0, 1, nullptr, 0); // the watching access family
        configure_mem(0);
        ktest::add_data(0x1000, 0x3FFF);
        dma_reset();
        init_mem_mapped_IO();
        add_dMap(WDMA_LOW, WDMA_HIGH, 0, nullptr, wdma_funcs, wdma_N_funcs, 0);
        global.dma_trace_on = 1;
        global.cycle_count = 10;
        wr(0x02000000, PRI1 | SRC_INC | DST_INC);
        wr(0x02000004, 0x1000);
        wr(0x02000008, 4);
        wr(0x0200002C, 0x2000);
        global.cycle_count = 25;
        rd(0x2100); // outside the transfer
        rd(0x200C);
        rd(0x2000); // already reported
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "DMA src: 00001000     4     0 dst 00002000     4     0 lines      0, elem      4 started "
              "        10 accessed         25\n");
}

} // namespace
