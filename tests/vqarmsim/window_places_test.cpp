// The memory windows' change of places carries each window whole: its base, its low address
// and its span, so that segments of different sizes keep their own bounds in either place.
#include <cstdlib>

#include "sim_fast.h"
#include "sim_test_util.h"

namespace {

uint8_t *dmap(uint32_t low, uint32_t high) {
    size_t n = (uint64_t(high) - low + 1) / 4 * 4 + 16;
    void *p = std::calloc(n, 1);
    return add_dMap(high, low, reinterpret_cast<uintptr_t>(p) - low, p, n);
}

struct window_fields {
    uint8_t *base;
    uint32_t low;
    uint64_t span;
};
window_fields fields(const mem_window &w) { return {w.base, w.low, w.span}; }
void expect_same(const window_fields &f, const mem_window &w, const char *which) {
    EXPECT_EQ(f.base, w.base) << which;
    EXPECT_EQ(f.low, w.low) << which;
    EXPECT_EQ(f.span, w.span) << which;
}

// Reads and writes alike: a small segment current, a large one before it, until the large one
// has been hit enough to change places, and back.
TEST(MemoryWindowPlaces, EachWindowKeepsItsBoundsThroughTheChange) {
    struct side {
        const char *name;
        uint8_t *(*map)(uint32_t, uint32_t);
        uint8_t *(*probe)(uint32_t, uint32_t);
        uint8_t *(*at)(uint32_t, uint32_t);
        mem_window &cur, &prev;
    };
    const side sides[] = {
        {"read", dMap_read, window_probe_read, fast_read_at, rd_window, rd_window_prev},
        {"write", dMap_write, window_probe_write, fast_write_at, wr_window, wr_window_prev},
    };
    for (const side &s : sides) {
        in_child([&s] {
            init_target("arm7");
            uint8_t *large = dmap(0x10000, 0x1FFFF), *small = dmap(0x8000, 0x80FF);
            large[0xFFFC] = 0x5A;
            small[0xFC] = 0xA5;
            ASSERT_NE(s.map(0x10004, 4), nullptr);
            ASSERT_NE(s.map(0x8004, 4), nullptr);
            ASSERT_NE(s.probe(0x10004, 4), nullptr);
            ASSERT_NE(s.probe(0x8004, 4), nullptr);
            ASSERT_EQ(s.cur.low, 0x8000u) << s.name;
            const window_fields was_cur = fields(s.cur), was_prev = fields(s.prev);
            ASSERT_NE(was_cur.span, was_prev.span) << s.name;
            window_turns = kWindowTurn;
            for (uint32_t i = 0; i < kWindowTurn; ++i) ASSERT_NE(s.at(0x1FFFC, 4), nullptr) << s.name << i;
            expect_same(was_prev, s.cur, s.name);
            expect_same(was_cur, s.prev, s.name);
            EXPECT_EQ(window_turns, kWindowTurn) << s.name;
            // The bounds moved with their windows: the last word of each segment, and no further.
            const uint8_t *p = s.at(0x1FFFC, 4), *q = s.at(0x80FC, 4);
            ASSERT_NE(p, nullptr) << s.name;
            ASSERT_NE(q, nullptr) << s.name;
            EXPECT_EQ(*p, 0x5A) << s.name;
            EXPECT_EQ(*q, 0xA5) << s.name;
            EXPECT_EQ(s.at(0x80FE, 4), nullptr) << s.name;
            EXPECT_EQ(s.at(0x1FFFE, 4), nullptr) << s.name;
            // And back again.
            for (uint32_t i = 0; i < kWindowTurn; ++i) ASSERT_NE(s.at(0x8000, 1), nullptr) << s.name << i;
            expect_same(was_cur, s.cur, s.name);
            expect_same(was_prev, s.prev, s.name);
        });
    }
}

} // namespace
