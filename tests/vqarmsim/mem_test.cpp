// Target memory: map joining and widening, on-demand chunks, byte order, policies.
#include <algorithm>
#include <cstdlib>

#include "sim_test_util.h"

namespace {

// Maps low to high, both inclusive, on a zeroed host block and returns the host pointer for low,
// through which tests plant contents. The length is computed in 64 bits so that a range ending at
// 0xFFFFFFFF cannot wrap, then cut to a multiple of 4 with 16 bytes of slack: 0x0F00 to 0x1800 is
// 0x901 bytes and gets 0x910. The third argument is a bias, so that bias plus target address is
// the host address.
uint8_t *dmap(uint32_t low, uint32_t high) {
    size_t n = (uint64_t(high) - low + 1) / 4 * 4 + 16;
    void *p = std::calloc(n, 1);
    return add_dMap(high, low, reinterpret_cast<uintptr_t>(p) - low, p, n);
}

// Merged segments stay in the table marked retired, so these are skipped. The list follows table
// order, not address order, and comparisons with a literal list rely on that.
std::vector<std::pair<uint32_t, uint32_t>> live_data_segments() {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (uint32_t i = 0; i < dSegNum; ++i)
        if (!dTLB[i].retired) v.emplace_back(dTLB[i].low, dTLB[i].high);
    return v;
}

// This goes through the normal load path, so reading an unmapped address can itself create a
// segment. Take a segment list before such a read if the read must not affect it.
uint8_t byte_at(uint32_t a) {
    uint8_t b;
    mread_b(&b, a);
    return b;
}

using Segs = std::vector<std::pair<uint32_t, uint32_t>>;

// Each step depends on the segments left by the ones before. Inclusive ranges that touch, such as
// 0x1FFF and 0x2000, must become one segment.
TEST(Maps, JoinWidenAndContain) {
    // clang-format off
    in_child([] {
        init_target("arm7");
        dmap(0x1000, 0x1FFF)[0x10] = 0x11;
        dmap(0x2000, 0x2FFF)[0x10] = 0x22;
        EXPECT_EQ(live_data_segments(), (Segs{{0x1000, 0x2FFF}}));
        EXPECT_EQ(byte_at(0x1010), 0x11);
        EXPECT_EQ(byte_at(0x2010), 0x22);
        // Joining in front keeps the first contents at their addresses.
        dmap(0x6000, 0x6FFF)[0] = 0x66;
        // The new range lies below the old one, so the joined segment starts at 0x5000 and the
        // byte planted at 0x6000 now sits 0x1000 bytes into it.
        dmap(0x5000, 0x5FFF);
        EXPECT_EQ(byte_at(0x6000), 0x66);
        // Widening keeps the old bytes; the new ones read zero.
        dmap(0xA000, 0xAFFF)[0x7FF] = 0xAA;
        uint8_t *p = dmap(0xA800, 0xB7FF);
        // After widening, the returned pointer must be the place of 0xA800 within the merged
        // segment, not the start of the block the caller passed in.
        EXPECT_EQ(p, dMap_read(0xA800, 1));
        EXPECT_EQ(byte_at(0xA7FF), 0xAA);
        EXPECT_EQ(byte_at(0xB000), 0);
        // A range inside a segment creates nothing and points into it.
        size_t before = live_data_segments().size();
        // Here the caller's fresh block is not the one used: the pointer must lead into the
        // segment that already covers 0x1100.
        uint8_t *q = dmap(0x1100, 0x11FF);
        EXPECT_EQ(q, dMap_read(0x1100, 1));
        EXPECT_EQ(live_data_segments().size(), before);
        EXPECT_EQ(live_data_segments(),
                  (Segs{{0x1000, 0x2FFF}, {0x5000, 0x6FFF}, {0xA000, 0xB7FF}}));
    });
    // clang-format on
}

// The new range swallows both small segments and the gaps around them. A single live entry must
// remain, with both planted bytes copied to their places; a leftover entry would give one address
// two homes.
TEST(Maps, WideningOverSeveralSegmentsLeavesNoOverlap) {
    in_child([] {
        init_target("arm7");
        dmap(0x1000, 0x10FF)[0] = 1;
        dmap(0x1400, 0x14FF)[0] = 2;
        dmap(0x0F00, 0x1800);
        EXPECT_EQ(live_data_segments(), (Segs{{0x0F00, 0x1800}}));
        EXPECT_EQ(byte_at(0x1000), 1);
        EXPECT_EQ(byte_at(0x1400), 2);
    });
}

// Each segment is 0x100 bytes long on a 0x2000 stride, so none can join and each takes a slot. The
// 101st no longer fits in 100 slots, and one growth by 16 gives 116. Reading from the last segment
// checks that it is usable after the growth.
TEST(Maps, TablesGrowBySixteen) {
    in_child([] {
        init_target("arm7");
        for (uint32_t i = 0; i < 101; ++i) dmap(0x100000 + i * 0x2000, 0x100000 + i * 0x2000 + 0xFF);
        EXPECT_EQ(dSegNum, 101u);
        EXPECT_EQ(max_mem_segments, 116u);
        EXPECT_EQ(byte_at(0x100000 + 100 * 0x2000), 0);
    });
}

TEST(Maps, CoalesceBeforeFirstRun) {
    in_child([] {
        init_target("arm7");
        map_text(0x8000, 0x100);
        map_text(0x8200, 0x100);
        map_text(0x8100, 0x100); // joins one neighbour only
        // The middle piece closes the gap but merges with one side only, so two adjacent entries
        // are left for coalesce_tlb_maps to join.
        EXPECT_EQ(iSegNum, 2u);
        coalesce_tlb_maps();
        int live = 0;
        // Coalescing may leave the absorbed entry in the table as retired, so the loop counts live
        // entries instead of checking iSegNum.
        for (uint32_t i = 0; i < iSegNum; ++i)
            if (!iTLB[i].retired) {
                ++live;
                EXPECT_EQ(iTLB[i].low, 0x8000u);
                EXPECT_EQ(iTLB[i].high, 0x82FFu);
            }
        EXPECT_EQ(live, 1);
    });
}

TEST(OnDemand, ChunkRule) {
    in_child([] {
        init_target("arm7");
        // A nonzero start value shows that the load really wrote the zero.
        uint32_t w = 0xFFFF;
        mread_w(&w, 0x5678);
        EXPECT_EQ(w, 0u);
        // The chunk is the 4 KB page around the address: 0x5678 brings in 0x5000 to 0x5FFF.
        EXPECT_EQ(live_data_segments(), (Segs{{0x5000, 0x5FFF}}));
    });
    in_child([] {
        init_target("arm7");
        // Half of the page is already mapped. The load at 0x5100 may only add the missing part,
        // and the joined result must cover the page once and keep the byte at 0x5800.
        dmap(0x5800, 0x5FFF)[0] = 0x58;
        uint8_t b;
        mread_b(&b, 0x5100);
        EXPECT_EQ(live_data_segments(), (Segs{{0x5000, 0x5FFF}}));
        EXPECT_EQ(byte_at(0x5800), 0x58);
    });
}

TEST(OnDemand, AccessAcrossChunksAndSegments) {
    in_child([] {
        init_target("arm7");
        uint32_t v = 0x11223344, back = 0;
        // Two bytes fall in the page at 0x5000 and two in the one at 0x6000, so one store has to
        // create both pages, which then join.
        mwrite_w(&v, 0x5FFE); // crosses two unmapped chunks
        mread_w(&back, 0x5FFE);
        EXPECT_EQ(back, v);
        EXPECT_EQ(live_data_segments(), (Segs{{0x5000, 0x6FFF}}));
        // Crossing from a data segment into unmapped memory.
        dmap(0x9000, 0x9FFF);
        uint32_t d[2] = {1, 2}, e[2] = {};
        // The first word ends at 0x9FFF, the last mapped byte, and the second starts at 0xA000,
        // which is not mapped yet.
        mwrite_2_w(d, 0x9FFC);
        mread_2_w(e, 0x9FFC);
        EXPECT_EQ(e[1], 2u);
        // An inverted range would reveal an end address computed wrongly at a boundary.
        for (auto [lo, hi] : live_data_segments()) EXPECT_LE(lo, hi);
        // Crossing from an instruction segment into unmapped memory: moved byte by byte.
        map_text(0xC000, 0x1000);
        mwrite_w(&v, 0xCFFE);
        mread_w(&back, 0xCFFE);
        EXPECT_EQ(back, v);
        // No two live segments overlap.
        auto segs = live_data_segments();
        for (size_t i = 0; i < segs.size(); ++i)
            for (size_t j = i + 1; j < segs.size(); ++j)
                EXPECT_TRUE(segs[i].second < segs[j].first || segs[j].second < segs[i].first);
        // The top of the address space.
        mwrite_w(&v, 0xFFFFFFFE);
        // Two of the four bytes lie past 0xFFFFFFFF, where 32-bit address arithmetic wraps. The
        // load must find them wherever the store put them.
        mread_w(&back, 0xFFFFFFFE);
        EXPECT_EQ(back, v);
    });
}

// A segment grown chunk by chunk, upwards (heap) and downwards (stack), stays one segment
// with every byte in place, and moves to a new host block only now and then: copying it per
// chunk makes touching fresh pages quadratic.
TEST(OnDemand, GrowthByChunksMovesTheSegmentRarely) {
    // clang-format off
    in_child([] {
        init_target("arm7");
        for (int dir : {1, -1}) {
            // The runs must not meet: going up covers 0x100000 to 0x109FFFF, and going down from
            // 0x3FFF000 reaches 0x3060000. That is why one segment is expected after the first run
            // and two after the second.
            const uint32_t first = dir > 0 ? 0x100000 : 0x3FFF000;
            std::vector<const uint8_t *> homes;
            const uint32_t chunks = 4000;
            for (uint32_t i = 0; i < chunks; ++i) {
                // The word's offset moves on by 4 with each chunk, so data copied to a wrong
                // offset shows up. For the downward run the negative step is added modulo 2^32,
                // which gives the lower address.
                const uint32_t a = first + dir * int32_t(i * 4096) + 4 * (i % 1024);
                const uint32_t v = i ^ 0xA5A5A5A5u;
                mwrite_w(&v, a);
                // The host address of the first chunk changes only when the segment moves to
                // another block, so the length of homes counts the moves plus one.
                const uint8_t *home = dMap_read(first, 1);
                if (homes.empty() || homes.back() != home) homes.push_back(home);
            }
            const uint32_t lo = dir > 0 ? first : first - (chunks - 1) * 4096;
            const Segs segs = live_data_segments();
            EXPECT_EQ(std::count(segs.begin(), segs.end(), std::make_pair(lo, lo + chunks * 4096 - 1)), 1) << dir;
            EXPECT_EQ(segs.size(), dir > 0 ? 1u : 2u);
            for (uint32_t i = 0; i < chunks; ++i) {
                const uint32_t a = first + dir * int32_t(i * 4096) + 4 * (i % 1024);
                uint32_t v = 0, next = 1;
                mread_w(&v, a);
                mread_w(&next, a + 4);
                ASSERT_EQ(v, i ^ 0xA5A5A5A5u) << dir << " " << i;
                // The neighbouring word must still be zero. At i % 1024 == 1023 that word lies in
                // the next page, which may hold data, so the value is compared with itself and
                // passes.
                ASSERT_EQ(next, i % 1024 == 1023 ? next : 0u) << dir << " " << i;
            }
            // Growing the block by a factor keeps the moves logarithmic in the number of chunks,
            // whereas a copy per chunk would give up to 4000 homes.
            EXPECT_LE(homes.size(), 20u) << dir;
        }
    });
    // clang-format on
}

TEST(OnDemand, BlockTransfersAcrossChunks) {
    in_child([] {
        init_target("arm7");
        std::vector<uint8_t> out(10000), in(10000);
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
        // The length is given in bits, hence the factor 8. The 10000 bytes run from 0x20F00 to
        // 0x2360F and touch four pages, none of them mapped beforehand.
        EXPECT_EQ(call(TRG_MBLOCK_WRITE, args_at(0x20F00, 10000 * 8, out.data())), 0);
        EXPECT_EQ(call(TRG_MBLOCK_READ, args_at(0x20F00, 10000 * 8, in.data())), 0);
        EXPECT_EQ(in, out);
    });
}

TEST(Policies, ScratchAreaIsBounded) {
    in_child([] {
        init_target("arm7");
        // Policy 1 accepts accesses outside the map: both transfers report success, yet no segment
        // may appear, and a direct lookup still gives null.
        illegal_mem_read = illegal_mem_write = 1;
        std::vector<uint8_t> big(5000, 0x42), back(5000, 0);
        EXPECT_EQ(call(TRG_MBLOCK_WRITE, args_at(0x40000, 5000 * 8, big.data())), 0);
        EXPECT_EQ(call(TRG_MBLOCK_READ, args_at(0x40000, 5000 * 8, back.data())), 0);
        EXPECT_EQ(dSegNum, 0u);
        EXPECT_EQ(dMap_read(0x40000, 4000), nullptr);
    });
    in_child([] {
        init_target("arm7");
        // Policy 2 prints a warning and carries on. The pc is set first because the message
        // reports it.
        illegal_mem_read = 2;
        testing::internal::CaptureStderr();
        uint32_t w;
        global.pc = 0x1234;
        mread_w(&w, 0x70000);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Warning: Memory address 00070000 out of range for load at pc: 00001234\n");
        EXPECT_EQ(dSegNum, 0u);
    });
    in_child([] {
        init_target("arm7");
        // Policy 0 makes the block read fail with -1.
        illegal_mem_read = 0;
        uint8_t b;
        EXPECT_EQ(call(TRG_MBLOCK_READ, args_at(0x70000, 8, &b)), -1);
    });
    // Policy 3 ends the process with status 1, so the statement needs a death test and has to set
    // up its own target inside it.
    EXPECT_EXIT(
        {
            init_target("arm7");
            illegal_mem_write = 3;
            uint32_t w = 0;
            mwrite_w(&w, 0x70000);
        },
        ::testing::ExitedWithCode(1),
        "Error: Memory address 00070000 out of range for store at pc: 00000000\n");
}

// The expected values assume a little-endian host. Block transfers carry bytes in target order,
// while loads and stores deliver host values, so 11 22 33 44 reads as 0x11223344.
TEST(ByteOrder, BigEndianTargetOnLittleEndianHost) {
    in_child([] {
        init_target("arm7", 0x18);
        EXPECT_EQ(cross_endian, 1);
        map_data(0x100, 16);
        uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        call(TRG_MBLOCK_WRITE, args_at(0x100, 64, bytes));
        uint32_t w;
        mread_w(&w, 0x100);
        EXPECT_EQ(w, 0x11223344u);
        uint16_t h;
        mread_h(&h, 0x102);
        EXPECT_EQ(h, 0x3344);
        uint8_t b4[4];
        mread_4_b(b4, 0x100);
        EXPECT_EQ(b4[0], 0x11);
        EXPECT_EQ(b4[3], 0x44);
        uint32_t two[2];
        mread_2_w(two, 0x100);
        EXPECT_EQ(two[1], 0x55667788u);
        w = 0xA1B2C3D4;
        mwrite_w(&w, 0x108);
        EXPECT_EQ(byte_at(0x108), 0xA1);
        // Unaligned: bytes in target order, the word rotated as the load handler expects.
        mread_w_u(&w, 0x101);
        // The bytes from 0x101 on are 22 33 44 55. The load returns them rotated left by 8 bits
        // per byte of misalignment, here 0x33445522.
        EXPECT_EQ(w, rotate_left(0x22334455u, 8));
        mread_h_u(&h, 0x101);
        EXPECT_EQ(h, 0x2233);
        uint32_t v = 0x01020304;
        // The store covers 0x10D to 0x110, and its last byte is one past the 16 mapped bytes, so
        // it also crosses the end of the segment.
        mwrite_w_u(&v, 0x10D);
        EXPECT_EQ(byte_at(0x10D), 0x01);
        EXPECT_EQ(byte_at(0x110), 0x04);
    });
    in_child([] {
        init_target("arm7", 0);
        EXPECT_EQ(cross_endian, 0);
        map_data(0x100, 16);
        uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
        call(TRG_MBLOCK_WRITE, args_at(0x100, 32, bytes));
        uint32_t w;
        mread_w(&w, 0x100);
        EXPECT_EQ(w, 0x44332211u);
        mread_w_u(&w, 0x101);
        // In little-endian order 22 33 44 and the untouched zero at 0x104 form 0x00443322, and the
        // same rotation makes it 0x44332200.
        EXPECT_EQ(w, rotate_left(0x00443322u, 8));
    });
}

TEST(Profiles, CountsAndWriters) {
    in_child([] {
        // Profiling is switched on before the target is set up; keep that order.
        mem_prof = 1;
        init_target("arm7");
        dmap(0x100, 0x1FF);
        uint32_t two[2] = {1, 2};
        mwrite_2_w(two, 0x110);
        uint32_t w;
        mread_w(&w, 0x110);
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        write_prof(f);
        std::fclose(f);
        // Counts are kept per word, with decimal addresses: 0x110 is 272 and has one store and one
        // load, while 276 has only the second word of the store. The buffer is complete only once
        // the stream is closed, and the caller has to free it.
        EXPECT_STREQ(buf, "272\t2\n276\t1\n");
        std::free(buf);
    });
}

} // namespace
