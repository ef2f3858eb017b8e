// The memory windows of the direct forms: the current one and the one before, which change
// places after enough hits in the one before; every address reaches its own segment's bytes
// whichever window holds it.
#include <cstdlib>
#include <vector>

#include "sim_fast.h"
#include "sim_test_util.h"

namespace {

uint8_t *dmap(uint32_t low, uint32_t high) {
    size_t n = (uint64_t(high) - low + 1) / 4 * 4 + 16;
    void *p = std::calloc(n, 1);
    return add_dMap(high, low, reinterpret_cast<uintptr_t>(p) - low, p, n);
}

uint32_t word_at(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A in the window before, B current (the probes move to segments the lookups found).
void open_windows(uint8_t *(*map)(uint32_t, uint32_t), uint8_t *(*probe)(uint32_t, uint32_t)) {
    ASSERT_NE(map(0x1004, 4), nullptr);
    ASSERT_NE(map(0x8004, 4), nullptr);
    ASSERT_NE(probe(0x1004, 4), nullptr);
    ASSERT_NE(probe(0x8004, 4), nullptr);
    window_turns = kWindowTurn;
}

TEST(MemoryWindows, ReadsFindTheirSegmentInEitherWindow) {
    in_child([] {
        init_target("arm7");
        uint8_t *a = dmap(0x1000, 0x1FFF), *b = dmap(0x8000, 0x8FFF);
        a[4] = 0xA4, b[4] = 0xB4, a[0xFFC] = 0xAF;
        open_windows(dMap_read, window_probe_read);
        ASSERT_EQ(rd_window.low, 0x8000u);
        ASSERT_EQ(rd_window_prev.low, 0x1000u);
        // Turns between the two, and widths up to a segment's last byte.
        struct access {
            uint32_t addr, n, value;
        };
        const access turns[] = {{0x1004, 4, 0xA4}, {0x8004, 4, 0xB4}, {0x1004, 1, 0xA4},
                                {0x8004, 2, 0xB4}, {0x1FFC, 4, 0xAF}, {0x8FFC, 4, 0}};
        for (const access &t : turns) {
            const uint8_t *p = fast_read_at(t.addr, t.n);
            ASSERT_NE(p, nullptr) << std::hex << t.addr;
            EXPECT_EQ(t.n == 1 ? *p : word_at(p) & (t.n == 2 ? 0xFFFFu : ~0u), t.value) << std::hex << t.addr;
        }
        // A range past a segment's end, or in none, is in no window.
        for (uint32_t addr : {0x1FFDu, 0x2000u, 0x8FFEu, 0x4000u})
            EXPECT_EQ(fast_read_at(addr, 4), nullptr) << std::hex << addr;
        // Enough hits in the window before make it the current one; the other stays open.
        window_turns = kWindowTurn;
        for (uint32_t i = 1; i < kWindowTurn; ++i) ASSERT_EQ(*fast_read_at(0x1004, 1), 0xA4);
        EXPECT_EQ(rd_window.low, 0x8000u);
        EXPECT_EQ(*fast_read_at(0x1004, 1), 0xA4);
        EXPECT_EQ(rd_window.low, 0x1000u);
        EXPECT_EQ(rd_window_prev.low, 0x8000u);
        EXPECT_EQ(*fast_read_at(0x8004, 1), 0xB4);
        // A change of the segments closes both.
        dmap(0x20000, 0x20FFF);
        EXPECT_EQ(fast_read_at(0x1004, 4), nullptr);
        EXPECT_EQ(fast_read_at(0x8004, 4), nullptr);
    });
}

TEST(MemoryWindows, WritesLandInTheirSegmentAsTheWindowsChangePlaces) {
    in_child([] {
        init_target("arm7");
        uint8_t *a = dmap(0x1000, 0x1FFF), *b = dmap(0x8000, 0x8FFF);
        open_windows(dMap_write, window_probe_write);
        // Runs of writes into each segment in turn, long enough to move the windows.
        std::vector<uint32_t> addrs;
        for (uint32_t i = 0; i < 4 * kWindowTurn; ++i)
            addrs.push_back((i / (kWindowTurn + 3) & 1 ? 0x8000u : 0x1000u) + 4 * i);
        for (uint32_t i = 0; i < addrs.size(); ++i) {
            uint8_t *p = fast_write_at(addrs[i], 4);
            ASSERT_NE(p, nullptr) << i;
            fast_store<uint32_t>(p, 0x100u + i);
        }
        for (uint32_t i = 0; i < addrs.size(); ++i)
            EXPECT_EQ(word_at((addrs[i] & 0x8000u ? b : a) + 4 * i), 0x100u + i) << i;
        for (uint32_t i = 0; i < addrs.size(); ++i)
            EXPECT_EQ(word_at((addrs[i] & 0x8000u ? a : b) + 4 * i), 0u) << i;
    });
}

} // namespace
