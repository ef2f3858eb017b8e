/*
 * Exercises DATA_MAP, a byte buffer with a read/write position and a byte order, which holds its
 * bytes in zone memory or loads them on demand from a region of a managed file. Typed reads and
 * writes go through the position and advance it, while indexing, bit fields and checksums leave it
 * alone. Access beyond the end is reported and gives zeros, except that writes and indexing extend
 * a map that was not assigned its bytes. Blocks of destroyed maps go to a free list kept per zone,
 * which has to be dropped before the zone goes.
 */
#include "CONTAINERS/zalloc.h"
#include "crc_generator.h"
#include "data_map.h"
#include "file_manager.h"
#include "test_support.h"

#include <cstring>

namespace {

class DataMapTest : public ObjmodelTest {
protected:
    // Declared before the map, so it is built first and destroyed last; the map works on its
    // storage.
    MZONE zone{1024};
    DATA_MAP map{&zone, 16};

    // Replaces the contents and the byte order. Assigning also rewinds the position: the tests
    // read from offset 0 straight after a second fill().
    void fill(std::initializer_list<uint8_t> bytes, OF_ENDIAN e) {
        std::vector<uint8_t> v(bytes);
        map.assign(v.data(), static_cast<uint32_t>(v.size()));
        map.set_endian(e);
    }
};

TEST_F(DataMapTest, WideReadsFollowTheByteOrder) {
    fill({1, 2, 3, 4, 5, 6, 7, 8}, OF_ENDIAN_LITTLE);
    EXPECT_EQ(map.UINTN_read(8), 0x0807060504030201ull);
    map.set_endian(OF_ENDIAN_BIG);
    map.seek(0);
    EXPECT_EQ(map.UINTN_read(8), 0x0102030405060708ull);
    map.seek(0);
    EXPECT_EQ(map.UINT16_read(), 0x0102u);
    EXPECT_EQ(map.INT8_read(), 3);
    map.seek(4);
    EXPECT_EQ(map.UINT32_read(), 0x05060708u);
    fill({0xFE, 0xFF}, OF_ENDIAN_LITTLE);
    EXPECT_EQ(map.INT16_read(), -2);
}

TEST_F(DataMapTest, WritesInBothByteOrders) {
    map.set_endian(OF_ENDIAN_BIG);
    map.UINT32_write(0x11223344);
    map.set_endian(OF_ENDIAN_LITTLE);
    map.UINT16_write(0x5566);
    // Three bytes of 0xAABBCC in little-endian order are CC BB AA, which brings the size to 4 + 2
    // + 3 = 9.
    map.UINTN_write(0xAABBCC, 3);
    ASSERT_EQ(map.size(), 9u);
    const uint8_t expect[] = {0x11, 0x22, 0x33, 0x44, 0x66, 0x55, 0xCC, 0xBB, 0xAA};
    EXPECT_EQ(memcmp(map.data(), expect, sizeof expect), 0);
    EXPECT_TRUE(map.is_modified());
}

TEST_F(DataMapTest, ShortReadReportsYieldsZeroAndAdvances) {
    fill({1, 2}, OF_ENDIAN_LITTLE);
    std::string err = reports([&] { EXPECT_EQ(map.UINT32_read(), 0u); });
    EXPECT_NE(err.find("reading 4 bytes at position 0, which accesses data beyond the end of DATA_MAP"),
              std::string::npos);
    // The position moves by the full four bytes although only two exist, so a loop that runs until
    // eos() still ends.
    EXPECT_EQ(map.tell(), 4u);
    EXPECT_TRUE(map.eos());
}

TEST_F(DataMapTest, UnsetByteOrderWarnsEveryTimeAndReadsLittle) {
    std::vector<uint8_t> v = {1, 0, 2, 0};
    map.assign(v.data(), 4);
    std::string err = reports([&] {
        EXPECT_EQ(map.UINT16_read(), 1u);
        EXPECT_EQ(map.UINT16_read(), 2u);
    });
    size_t first = err.find("has not been specified; Defaulting to the host endianness (little endian)");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(err.find("Defaulting", first + 10), std::string::npos);
    EXPECT_EQ(map.get_endian() == OF_ENDIAN_LITTLE, true);
}

TEST_F(DataMapTest, IndexingGrowsMemoryMapsButNeverAssignedOnes) {
    uint8_t *p = map[10];
    EXPECT_EQ(map.size(), 11u);
    *p = 7;
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(*map[i], 0);

    // From here on the map has assigned bytes and keeps its size of 3, whatever index is asked
    // for.
    fill({1, 2, 3}, OF_ENDIAN_LITTLE);
    std::string err = reports([&] {
        uint8_t *q = map[3];
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(*q, 0);
        *q = 0x55; // lands in scratch memory, not past the buffer
        // Must read 0 although 0x55 has just been stored through the previous out-of-range
        // pointer: one stray store must not show up in the next lookup.
        EXPECT_EQ(*map[1000000], 0);
    });
    EXPECT_NE(err.find("beyond the end of DATA_MAP"), std::string::npos);
    EXPECT_EQ(map.size(), 3u);
}

TEST_F(DataMapTest, WritePastTheEndZeroFills) {
    map.seek(100);
    map.UINT8_write(9);
    ASSERT_EQ(map.size(), 101u);
    for (uint32_t i = 0; i < 100; i++) ASSERT_EQ(*map[i], 0);
    EXPECT_EQ(*map[100], 9);
}

TEST_F(DataMapTest, AssignOfASubRangeIsCut) {
    DATA_MAP other(&zone, 16);
    for (int i = 0; i < 10; i++) other.UINT8_write(static_cast<uint8_t>(i));
    other.set_endian(OF_ENDIAN_BIG);
    // Ten bytes are asked for from offset 6 of a 10-byte map, so 10 - 6 = 4 are taken, together
    // with the source's byte order. Starting at offset 10 leaves nothing.
    map.assign(other, 6, 10);
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(*map[0], 6);
    EXPECT_TRUE(map.is_big_endian());
    map.assign(other, 10, 10);
    EXPECT_EQ(map.size(), 0u);
    DATA_MAP copy(&zone, other);
    EXPECT_TRUE(copy == other);
    copy.seek(0);
    copy.UINT8_write(99);
    EXPECT_TRUE(copy != other);
}

TEST_F(DataMapTest, BitFieldsUnpackAndPackInBothOrders) {
    fill({0x34, 0x12, 0x00, 0x00}, OF_ENDIAN_LITTLE);
    // The arguments are container bytes, lowest bit and field width. The container reads 0x1234;
    // shifted right by 4 and cut to 8 bits that is 0x23. Packing 0xAB into the same bits gives
    // 0x1AB4, stored as B4 1A.
    EXPECT_EQ(map.unpack(4, 4, 8), 0x23u);
    map.pack(0xAB, 4, 4, 8);
    const uint8_t le[] = {0xB4, 0x1A, 0x00, 0x00};
    EXPECT_EQ(memcmp(map.data(), le, 4), 0);
    EXPECT_EQ(map.tell(), 0u);

    fill({0x00, 0x00, 0x12, 0x34}, OF_ENDIAN_BIG);
    EXPECT_EQ(map.unpack(4, 4, 8), 0x23u);
    map.pack(0xAB, 4, 4, 8);
    const uint8_t be[] = {0x00, 0x00, 0x1A, 0xB4};
    EXPECT_EQ(memcmp(map.data(), be, 4), 0);

    fill({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, OF_ENDIAN_LITTLE);
    // A field as wide as its container is an edge case for the mask, since C++ does not define
    // shifting a 64-bit value by 64.
    EXPECT_EQ(map.unpack(8, 0, 64), ~0ull);
    map.pack(0, 8, 0, 64);
    EXPECT_EQ(map.unpack(8, 0, 64), 0u);
}

TEST_F(DataMapTest, BadBitFieldsAreRefused) {
    fill({0xFF, 0xFF, 0xFF, 0xFF}, OF_ENDIAN_LITTLE);
    std::string err = reports([&] {
        // Bits 30 to 37 do not fit the 32 bits of a 4-byte container. The pack() below names the
        // same field and must leave the bytes as they are.
        EXPECT_EQ(map.unpack(4, 30, 8), 0u);
        EXPECT_EQ(map.unpack(9, 0, 8), 0u);
        map.pack(0, 4, 30, 8);
    });
    EXPECT_NE(
        err.find("DATA_MAP::unpack:  field size + lsb offset is greater than container size; returning 0"),
        std::string::npos);
    EXPECT_NE(err.find("unpack does not support container sizes larger than 8 bytes; returning 0"),
              std::string::npos);
    EXPECT_EQ(*map[3], 0xFF);
    // A field of width 0 gives 0 without any report.
    EXPECT_EQ(reports([&] { EXPECT_EQ(map.unpack(4, 0, 0), 0u); }), "");
}

TEST_F(DataMapTest, Leb128ReadAndWrite) {
    fill({0xE5, 0x8E, 0x26, 0x7F}, OF_ENDIAN_LITTLE);
    // Seven bits per byte, lowest group first: 0x65 + (0x0E << 7) + (0x26 << 14) = 101 + 1792 +
    // 622592 = 624485.
    EXPECT_EQ(map.ULEB128_read(), 624485u);
    EXPECT_EQ(map.tell(), 3u);
    // The single byte 0x7F has its sign bit (0x40) set, so it extends to -1.
    EXPECT_EQ(map.SLEB128_read(), -1);
    EXPECT_EQ(DATA_MAP::SLEB128_size(-64), 1u);
    // 64 needs a second byte because 0x40 alone would read back as -64.
    EXPECT_EQ(DATA_MAP::SLEB128_size(64), 2u);
    EXPECT_EQ(DATA_MAP::ULEB128_size(127), 1u);
    EXPECT_EQ(DATA_MAP::ULEB128_size(128), 2u);

    DATA_MAP out(&zone, 16);
    const int32_t values[] = {0, 63, -64, 64, -65, 0x7FFFFFFF, INT32_MIN};
    for (int32_t v : values) out.SLEB128_write(v);
    out.ULEB128_write(0xFFFFFFFF);
    out.seek(0);
    for (int32_t v : values) EXPECT_EQ(out.SLEB128_read(), v);
    EXPECT_EQ(out.ULEB128_read(), 0xFFFFFFFFu);
    EXPECT_TRUE(out.eos());
}

TEST_F(DataMapTest, OverlongAndUnterminatedLeb128) {
    // Ten groups: the bits above 32 are dropped.
    fill({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, OF_ENDIAN_LITTLE);
    EXPECT_EQ(map.ULEB128_read(), 0xFFFFFFFFu);
    map.seek(0);
    EXPECT_EQ(map.SLEB128_read(), -1);
    fill({0x80, 0x80}, OF_ENDIAN_LITTLE);
    std::string err = reports([&] { EXPECT_EQ(map.ULEB128_read(), 0u); });
    // Both bytes carry the continuation bit, so the read wants a third byte that does not exist.
    // The report counts it, and the position ends up behind it.
    EXPECT_NE(err.find("reading 3 bytes at position 0"), std::string::npos);
    EXPECT_EQ(map.tell(), 3u);
}

TEST_F(DataMapTest, StringsAndBytes) {
    map.string_write("abc");
    map.string_write("");
    map.seek(0);
    EXPECT_STREQ(map.string_read(), "abc");
    EXPECT_STREQ(map.string_read(), "");
    fill({'x', 'y'}, OF_ENDIAN_LITTLE);
    std::string err = reports([&] { EXPECT_STREQ(map.string_read(), ""); });
    // The missing terminator would be the third byte.
    EXPECT_NE(err.find("reading 3 bytes"), std::string::npos);
    uint8_t buf[4] = {9, 9, 9, 9};
    map.seek(0);
    reports([&] { map.read_bytes(buf, 4); });
    // A short read clears the buffer from its start: even the 'x' that does exist is not
    // delivered.
    EXPECT_EQ(buf[0], 0);
}

TEST_F(DataMapTest, CrcOfTheWholeMap) {
    // Over an empty map the result is the start value 0xFFFFFFFF, with no final inversion.
    EXPECT_EQ(map.crc32(), 0xFFFFFFFFu);
    map.write_bytes("123456789", 9);
    EXPECT_EQ(map.crc32(), 0xCBF43926u);
    EXPECT_EQ(map.crc16(), 0x29B1u);
    EXPECT_EQ(map.tell(), 9u);
}

TEST_F(DataMapTest, WriteToAFileZeroFillsMissingBytes) {
    std::string path = temp_path("dmwrite");
    MANAGED_FILE *f = mf_open(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fill({1, 2, 3, 4}, OF_ENDIAN_LITTLE);
    EXPECT_EQ(map.write(f, 0), 0);
    reports([&] { EXPECT_EQ(map.write(f, 6), 0); });
    mf_close(f);
    // The length is spelled out because the text holds zero bytes. Six bytes in all means the
    // zero-length write added nothing and the second one padded 4 bytes to 6.
    EXPECT_EQ(read_file(path), std::string("\1\2\3\4\0\0", 6));
    remove(path.c_str());
}

TEST_F(DataMapTest, HexDumpLayout) {
    for (int i = 0; i < 17; i++) map.UINT8_write(static_cast<uint8_t>('A' + i));
    map.seek(0);
    std::string out = print_to_string([&](FILE *f) { map.hex_dump(f, 17); });
    std::string second = "00000010:  51 ";
    // Each of the 15 absent bytes takes three blanks, which keeps the text column aligned.
    for (int i = 0; i < 15; i++) second += "   ";
    second += "Q\n";
    EXPECT_EQ(out, "00000000:  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 ABCDEFGHIJKLMNOP\n" + second);
}

TEST_F(DataMapTest, LazyLoadFromAManagedFile) {
    std::string path = temp_path("dmlazy");
    write_file(path, "headerPAYLOAD-BYTES");
    MANAGED_FILE *f = mf_open(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    map.assign(f, 6, 7);
    EXPECT_FALSE(map.is_loaded());
    EXPECT_EQ(map.size(), 7u);
    // Moves the file away from the region, so that the check after data() can tell whether loading
    // puts the position back.
    fseek(f->fp(), 2, SEEK_SET);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(map.data()), 7), "PAYLOAD");
    EXPECT_TRUE(map.is_loaded());
    EXPECT_EQ(ftell(f->fp()), 2); // the file position is kept
    EXPECT_EQ(map.unload(), 0);
    EXPECT_FALSE(map.is_loaded());
    // Indexing loads the region again after unload().
    EXPECT_EQ(*map[0], 'P');

    // A copy of an unmodified region stays a lazy region.
    DATA_MAP copy(&zone, 16);
    copy = map;
    EXPECT_EQ(copy.source_file(), f);
    map.seek(0);
    map.UINT8_write('p');
    // The changed byte exists only in memory, so unloading is refused with 1.
    std::string err = reports([&] { EXPECT_EQ(map.unload(), 1); });
    EXPECT_NE(err.find("attempting to unload modified data map"), std::string::npos);
    mf_close(f);
    remove(path.c_str());
}

TEST_F(DataMapTest, ShortFileRegionReadsZeros) {
    std::string path = temp_path("dmshort");
    write_file(path, "abc");
    MANAGED_FILE *f = mf_open(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    map.assign(f, 1, 100);
    EXPECT_EQ(*map[0], 'b');
    EXPECT_EQ(*map[1], 'c');
    EXPECT_EQ(*map[2], 0);
    EXPECT_EQ(*map[99], 0);
    mf_close(f);
    remove(path.c_str());
}

TEST_F(DataMapTest, FreeListBlocksStayWithTheirZone) {
    // On the heap, so the test itself decides when the zone ends.
    auto *z = new MZONE(1024);
    {
        DATA_MAP a(z, 16);
        a.UINT32_write(1);
    }
    EXPECT_EQ(DATA_MAP::free_blocks(z), 1);
    {
        DATA_MAP b(z, 16);
        b.UINT8_write(1); // reuses the block, handed out zeroed beyond the copy
        EXPECT_EQ(DATA_MAP::free_blocks(z), 0);
        b.seek(0);
        EXPECT_EQ(b.UINT8_read(), 1);
    }
    // Has to come before the zone is reset or deleted; otherwise the list would keep blocks whose
    // storage has gone.
    DATA_MAP::forget_zone(z);
    EXPECT_EQ(DATA_MAP::free_blocks(z), 0);
    {
        DATA_MAP c(z, 16);
        c.UINT8_write(1);
    }
    DATA_MAP::forget_zone(z);
    z->reset();
    DATA_MAP d(&zone, 16);
    d.UINT8_write(2);
    EXPECT_EQ(DATA_MAP::free_blocks(z), 0);
    delete z;
}

TEST_F(DataMapTest, SwapsAndNames) {
    uint16_t a = 0x1234;
    EXPECT_EQ(DATA_MAP::swap2(&a), 0x3412);
    uint32_t b = 0x11223344;
    EXPECT_EQ(DATA_MAP::swap4(&b), 0x44332211u);
    int32_t c = 1;
    EXPECT_EQ(DATA_MAP::swap4(&c), 0x01000000);
    EXPECT_STREQ(DATA_MAP::endian_name(1), "little endian");
    EXPECT_STREQ(DATA_MAP::endian_name(2), "big endian");
    EXPECT_STREQ(DATA_MAP::endian_name(0), "unknown endianness");
}

TEST_F(DataMapTest, PointerCodecs) {
    uint8_t buf[16];
    uint8_t *p = DATA_MAP::UINT32_write(buf, 0x01020304, OF_ENDIAN_BIG);
    p = DATA_MAP::UINT16_write(p, 0x0506, OF_ENDIAN_LITTLE);
    p = DATA_MAP::ULEB128_write(p, 624485);
    p = DATA_MAP::SLEB128_write(p, -2);
    const uint8_t *q = buf;
    uint32_t u32 = 0, leb = 0;
    uint16_t u16 = 0;
    int32_t sleb = 0;
    q = DATA_MAP::UINT32_read(q, &u32, OF_ENDIAN_BIG);
    q = DATA_MAP::UINT16_read(q, &u16, OF_ENDIAN_LITTLE);
    q = DATA_MAP::ULEB128_read(q, &leb);
    q = DATA_MAP::SLEB128_read(q, &sleb);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(u16, 0x0506u);
    EXPECT_EQ(leb, 624485u);
    EXPECT_EQ(sleb, -2);
    EXPECT_EQ(q, p);
    // The value pointer may be null, which just skips the number: it starts after 4 + 2 bytes and
    // is 3 bytes long.
    EXPECT_EQ(DATA_MAP::ULEB128_read(buf + 6, nullptr), buf + 9);
}

} // namespace
