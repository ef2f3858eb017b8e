/*
 * Checks the zone allocator: how MZONE carves requests out of pools, what reset and destruction
 * give back, the list of zones, the printed reports and the exit when memory runs out. Byte totals
 * and the zone list are shared by the whole process, so tests read them first and compare
 * differences. Allocation failures are provoked in EXPECT_EXIT child processes, which keeps the
 * failure setting away from other tests.
 */
#include "zalloc.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(Zone, CarvesBlocksInStepsOfEight) {
    MZONE z(1024);
    auto *a = static_cast<unsigned char *>(z.alloc(1));
    EXPECT_EQ(z.pool_count(), 1);
    EXPECT_EQ(z.free_bytes(), 1016u);
    // A request takes the next multiple of eight above its size: 1 takes 8, but 8 takes 16. That
    // is why the following block starts 16 bytes on.
    auto *b = static_cast<unsigned char *>(z.alloc(8));
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(z.free_bytes(), 1000u); // 8 bytes consume 16
    auto *c = static_cast<unsigned char *>(z.alloc(5));
    EXPECT_EQ(c - b, 16);
    // The size counts the bytes asked for, 1 + 8 + 5, and not the 32 consumed.
    EXPECT_EQ(z.current_size(), 14u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c[i], 0);
}

TEST(Zone, TailOfSevenOrLessIsConsumedAndBigRequestsGetTheirOwnPool) {
    MZONE z(64);
    z.alloc(57); // 7 bytes would be left
    EXPECT_EQ(z.free_bytes(), 0u);
    z.alloc(1);
    EXPECT_EQ(z.pool_count(), 2);
    // 500 exceeds the minimum of 64, so the new pool has exactly 500 bytes and nothing remains
    // free in it.
    z.alloc(500); // larger than the minimum: a pool of exactly its size
    EXPECT_EQ(z.pool_count(), 3);
    EXPECT_EQ(z.free_bytes(), 0u);
    z.alloc(1); // the earlier pool's tail is not reused
    EXPECT_EQ(z.pool_count(), 4);
}

TEST(Zone, ResetKeepsOnlyTheNewestPoolCleared) {
    unsigned long before = cur_alloced;
    MZONE z(100);
    // Each request of 100 fills a pool, and the 40 bytes open a third. That makes 300 bytes of
    // pools but 240 bytes requested.
    z.alloc(100);
    z.alloc(100);
    auto *p = static_cast<unsigned char *>(z.alloc(40));
    p[0] = 0x5A;
    EXPECT_EQ(z.pool_count(), 3);
    EXPECT_EQ(cur_alloced - before, 300u);
    z.reset();
    EXPECT_EQ(z.pool_count(), 1);
    EXPECT_EQ(z.current_size(), 0u);
    // The highest requested total, 100 + 100 + 40, survives the reset, while the current size
    // returns to zero.
    EXPECT_EQ(z.maximum_size(), 240u);
    EXPECT_EQ(z.free_bytes(), 100u);
    EXPECT_EQ(cur_alloced - before, 100u);
    auto *q = static_cast<unsigned char *>(z.alloc(8));
    // The kept pool is handed out again from its start, so q equals p; the 0x5A written earlier
    // must have been cleared.
    EXPECT_EQ(q, p);
    EXPECT_EQ(q[0], 0);

    MZONE unused;
    // Resetting a zone that has not allocated must not create a pool.
    unused.reset();
    EXPECT_EQ(unused.pool_count(), 0);
}

TEST(Zone, ReleaseRemovesZoneFromListAndStatistics) {
    unsigned long before = cur_alloced;
    int zones = zone_count();
    std::vector<std::unique_ptr<MZONE>> v;
    // 70 zones need more than one step of 64 list entries, so the list has to cope with growth.
    // Each zone holds one pool of 32 bytes.
    for (int i = 0; i < 70; ++i) {
        v.push_back(std::make_unique<MZONE>(32));
        v.back()->alloc(10);
    }
    EXPECT_EQ(zone_count(), zones + 70);
    EXPECT_GE(zone_list_capacity(), zones + 70);
    EXPECT_EQ(zone_list_capacity() % 64, 0);
    EXPECT_EQ(cur_alloced - before, 70u * 32);
    // Removing every second zone takes entries out of the middle of the list; 35 of the 70 remain.
    for (int i = 0; i < 70; i += 2) // destroy in a scattered order
        v[i].reset();
    EXPECT_EQ(zone_count(), zones + 35);
    v.clear();
    EXPECT_EQ(zone_count(), zones);
    EXPECT_EQ(cur_alloced, before);
    // The maximum is a high-water mark and does not fall when the zones are destroyed.
    EXPECT_GE(max_alloced, before + 70u * 32);
}

TEST(Zone, IdsNeverRepeatAndPlacementNewUsesTheZone) {
    MZONE a, b;
    EXPECT_EQ(b.id(), a.id() + 1);
    struct P {
        int x = 7;
        double y;
    };
    P *p = new (&a) P;
    EXPECT_EQ(p->x, 7);
    // new int[10] sets no values itself, so the zero comes from the zone's cleared memory.
    int *arr = new (&a) int[10];
    EXPECT_EQ(arr[9], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(arr) % 8, 0u);
    EXPECT_EQ(a.pool_count(), 1);
}

TEST(Zone, DumpAndReport) {
    MZONE never;
    testing::internal::CaptureStdout();
    never.dump(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    MZONE z(2048);
    // The dump shows the 1500 bytes requested as 1K; the pool of 2048 would read 2K.
    z.alloc(1500);
    testing::internal::CaptureStdout();
    z.dump(false);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("--> Zone 0x"), std::string::npos);
    EXPECT_NE(out.find("size   :  1K bytes\n# pools:  1\n"), std::string::npos);

    testing::internal::CaptureStdout();
    zreport();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("\nMemory zone usage\n-----------------\nMaximum allocated  :  ", 0), 0u);
    EXPECT_NE(out.find("Currently allocated:  "), std::string::npos);
}

TEST(Zone, SizeStr) {
    // Units are steps of 1000 and the remainder is dropped, not rounded: 999999 gives 999K.
    // Nothing above M is used, so the largest value prints as 4294M.
    const std::pair<uint32_t, const char *> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1K"}, {999999, "999K"}, {1000000, "1M"}, {4294967295u, "4294M"}};
    for (auto [n, s] : cases) EXPECT_STREQ(size_str(n), s) << n;
}

TEST(ZoneDeath, AllocationFailureEndsTheProcess) {
    EXPECT_EXIT(
        {
            ralloc_fail_after(0);
            ralloc(16);
        },
        testing::ExitedWithCode(1), "^OUT OF MEMORY - APPLICATION ABORTED\n$");
    EXPECT_EXIT(
        {
            MZONE z(64);
            ralloc_fail_after(0);
            z.alloc(8);
        },
        testing::ExitedWithCode(1), "OUT OF MEMORY - APPLICATION ABORTED");
    EXPECT_EXIT(
        {
            void *p = ralloc(8);
            ralloc_fail_after(0);
            rrealloc(p, 64);
        },
        testing::ExitedWithCode(1), "OUT OF MEMORY - APPLICATION ABORTED");
}

} // namespace
