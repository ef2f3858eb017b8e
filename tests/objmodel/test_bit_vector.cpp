/*
 * Checks a bit vector and a pointer array that both take their storage from a zone. Touching an
 * index through operator[], even just to read it, grows the container up to that index, and new
 * elements read as false or null. Byte-level operations such as ensure_size() and assign() set the
 * size by their own rules.
 */
#include "CONTAINERS/zalloc.h"
#include "bit_vector.h"
#include "test_support.h"

namespace {

class BitVectorTest : public ObjmodelTest {
protected:
    MZONE zone{1024};
};

TEST_F(BitVectorTest, SizeFollowsTheHighestBitTouched) {
    BIT_VECTOR v(&zone);
    EXPECT_EQ(v.size(), 0u);
    v[10] = true;
    EXPECT_EQ(v.size(), 11u);
    for (uint32_t i = 0; i < 10; i++) EXPECT_FALSE(v[i]);
    EXPECT_TRUE(v[10]);
    v[3] = true;
    EXPECT_EQ(v.size(), 11u);
    // This read grows the vector too: bit 20 becomes the highest one, so the size goes from 11 to
    // 21.
    EXPECT_FALSE(v[20]);
    EXPECT_EQ(v.size(), 21u);
    v[3] = v[4];
    EXPECT_FALSE(v[3]);
}

TEST_F(BitVectorTest, StorageOperationsChangeOnlyTheBytes) {
    BIT_VECTOR v(&zone);
    v.ensure_size(16);
    EXPECT_EQ(v.bytes()->size(), 2u);
    // Two bytes with a size of 9: bit 8, the first of the second byte, counts as the highest.
    EXPECT_EQ(v.size(), 9u);
    const uint8_t bytes[3] = {0x01, 0x80, 0x01};
    v.assign(bytes, 17);
    EXPECT_EQ(v.size(), 17u);
    EXPECT_TRUE(v[0]);
    // Bits count from the low end of each byte, so 0x80 in byte 1 is bit 8 + 7 = 15.
    EXPECT_TRUE(v[15]);
    EXPECT_TRUE(v[16]);
    v.assign(bytes, 16);
    EXPECT_EQ(v.bytes()->size(), 2u);
    EXPECT_EQ(v.size(), 16u);
    BIT_VECTOR copy(&zone, v);
    EXPECT_EQ(copy.size(), 16u);
    EXPECT_TRUE(copy[15]);
}

TEST_F(BitVectorTest, DumpPrintsBlocksOfSixty) {
    BIT_VECTOR v(&zone);
    v[1] = true;
    v[24] = true;
    std::string out = print_to_string([&](FILE *f) { v.dump(f); });
    EXPECT_EQ(out, "   0123456789 0123456789 01234\n"
                   "   0100000000 0000000000 00001\n\n");
    BIT_VECTOR w(&zone);
    // Touching bit 124 makes 125 bits: blocks of 60, 60 and 5.
    w[124] = false;
    out = print_to_string([&](FILE *f) { w.dump(f); });
    size_t blocks = 0;
    for (size_t p = out.find("\n\n"); p != std::string::npos; p = out.find("\n\n", p + 2)) blocks++;
    EXPECT_EQ(blocks, 3u);
    EXPECT_NE(out.find("\n   01234\n   00000\n\n"), std::string::npos);
}

TEST_F(BitVectorTest, PointerArraysGrowWithNullElements) {
    OF_PTR_ARRAY<int *> a(&zone, 64);
    EXPECT_EQ(a.size(), 0u);
    int x = 1, y = 2;
    EXPECT_EQ(a[5], nullptr);
    EXPECT_EQ(a.size(), 6u);
    a[0] = &x;
    a[1] = &y;
    a[4] = &x;
    a.resize(2);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0], &x);
    EXPECT_EQ(a[1], &y);
    // The slot held &x before resize(2), so regrowth must clear it.
    EXPECT_EQ(a[4], nullptr);
    OF_PTR_ARRAY<uint32_t> idx(&zone, 64);
    idx[3] = 0xFFFFFFFF;
    OF_PTR_ARRAY<uint32_t> copy(&zone, 64);
    copy = idx;
    EXPECT_EQ(copy.get(3), 0xFFFFFFFFu);
    EXPECT_EQ(copy.get(100), 0u);
}

} // namespace
