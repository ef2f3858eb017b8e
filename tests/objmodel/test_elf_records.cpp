/*
 * Checks how ELF records move between structs and a DATA_MAP, with and without byte swapping. Most
 * tests compare against bytes written out by hand, so a mistake made alike in reading and writing
 * would still show. The swapped cases count as big-endian data on a little-endian host.
 */
#include "CONTAINERS/zalloc.h"
#include "elf/elf_records.h"
#include "test_support.h"

#include <cstring>

namespace {

class ElfRecordTest : public ObjmodelTest {
protected:
    MZONE zone{1024};
};

TEST_F(ElfRecordTest, SwappedSymbolKeepsItsSingleBytes) {
    const uint8_t be[16] = {0, 0, 0, 1, 0, 0, 0x80, 0, 0, 0, 0, 4, 0x12, 0x03, 0, 2};
    DATA_MAP map(&zone, 16);
    map.assign(be, 16);
    Elf32_Sym s;
    // Wider fields are reversed, so 00 00 80 00 reads as 0x8000, while st_info and st_other are
    // single bytes and must come through unchanged.
    elf_read(map, s, true);
    EXPECT_EQ(s.st_name, 1u);
    EXPECT_EQ(s.st_value, 0x8000u);
    EXPECT_EQ(s.st_size, 4u);
    EXPECT_EQ(s.st_info, 0x12);
    EXPECT_EQ(s.st_other, 0x03);
    EXPECT_EQ(s.st_shndx, 2);
    EXPECT_EQ(map.tell(), 16u);
}

TEST_F(ElfRecordTest, SwappedWritesLeaveTheRecordInHostOrder) {
    Elf32_Rela r{0x100, 0x0203, -4};
    DATA_MAP a(&zone, 16), b(&zone, 16);
    elf_write(a, r, true);
    // Writes the same record a second time. Had the first write left r swapped, the two maps would
    // differ.
    elf_write(b, r, true);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(r.r_addend, -4);
    const uint8_t expect[12] = {0, 0, 1, 0, 0, 0, 2, 3, 0xFF, 0xFF, 0xFF, 0xFC};
    EXPECT_EQ(memcmp(a.data(), expect, 12), 0);
    a.seek(0);
    Elf32_Rela back;
    elf_read(a, back, true);
    EXPECT_EQ(back.r_offset, 0x100u);
    EXPECT_EQ(back.r_info, 0x0203u);
    EXPECT_EQ(back.r_addend, -4);
}

TEST_F(ElfRecordTest, HeaderRoundTripInBothOrders) {
    Elf32_Ehdr h{};
    const uint8_t ident[8] = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0};
    memcpy(h.e_ident, ident, 8);
    h.e_type = 2, h.e_machine = 40, h.e_version = 1, h.e_entry = 0x8000, h.e_shnum = 0x1234, h.e_shstrndx = 7;
    for (bool swap : {false, true}) {
        DATA_MAP m(&zone, 16);
        elf_write(m, h, swap);
        ASSERT_EQ(m.size(), 52u);
        EXPECT_EQ(memcmp(m.data(), ident, 8), 0) << "e_ident is never swapped";
        m.set_endian(swap ? OF_ENDIAN_BIG : OF_ENDIAN_LITTLE);
        // e_machine follows the 16 bytes of e_ident and the 2 of e_type. Reading it through the
        // map's own byte order checks the stored bytes without elf_read.
        m.seek(18);
        EXPECT_EQ(m.UINT16_read(), 40u);
        m.seek(0);
        Elf32_Ehdr back;
        elf_read(m, back, swap);
        EXPECT_EQ(memcmp(&back, &h, sizeof h), 0);
    }
}

TEST_F(ElfRecordTest, TruncatedRecordReadsAsZeros) {
    DATA_MAP m(&zone, 16);
    std::vector<uint8_t> bytes(44, 0xAB);
    m.assign(bytes.data(), 44);
    m.seek(40);
    Elf32_Shdr s;
    // A non-zero fill, so that zeros afterwards can only come from elf_read.
    memset(&s, 0x55, sizeof s);
    std::string err = reports([&] { elf_read(m, s, false); });
    EXPECT_NE(err.find("reading 40 bytes at position 40"), std::string::npos);
    Elf32_Shdr zero{};
    EXPECT_EQ(memcmp(&s, &zero, sizeof s), 0);
    // The position moves on by the whole record, 40 + 40, though just 4 bytes were left to read.
    EXPECT_EQ(m.tell(), 80u);
}

TEST_F(ElfRecordTest, EveryRecordSwapsItsMultiByteFields) {
    Elf32_Verdef vd{1, 2, 3, 4, 5, 6, 7};
    elf_swap(vd);
    EXPECT_EQ(vd.vd_version, 0x0100);
    EXPECT_EQ(vd.vd_next, 0x07000000u);
    Elf32_Vernaux va{1, 2, 3, 4, 5};
    elf_swap(va);
    EXPECT_EQ(va.vna_flags, 0x0200);
    EXPECT_EQ(va.vna_next, 0x05000000u);
    Elf32_Dyn d{-2, 1};
    elf_swap(d);
    // -2 is 0xFFFFFFFE, and reversing its bytes gives 0xFEFFFFFF.
    EXPECT_EQ(d.d_tag, static_cast<int32_t>(0xFEFFFFFFu));
    Elf32_Phdr p{1, 2, 3, 4, 5, 6, 7, 8};
    elf_swap(p);
    // p_align is the last field, so a swap that stopped early would leave it at 8.
    EXPECT_EQ(p.p_align, 0x08000000u);
}

} // namespace
