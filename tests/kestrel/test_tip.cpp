// Interval profile files: record encoding, index, trailer and description tables, checked on
// the bytes written.
#include "kestrel_test_util.h"
#include "tip.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<u8>;

// Gives each test a profile writer on its own temporary file. Events go in through tp, and close()
// must come before any check, because the bytes are read back from disk only after tip_close has
// run.
struct tip_file {
    std::string path;
    time_prof_t *tp;
    explicit tip_file(u32 shift = 5, u32 relocatable_default = 1) {
        char name[] = "/tmp/ktipXXXXXX";
        int fd = mkstemp(name);
        ::close(fd);
        path = name;
        // The host time is fixed before tip_new, so the creation time stored at byte 12 of the
        // header can be compared exactly.
        set_host_time(0x5F000000);
        tp = tip_new(std::fopen(path.c_str(), "wb+"), nullptr, shift, 1000.0, relocatable_default);
    }
    ~tip_file() {
        std::remove(path.c_str());
        set_host_time(-1);
    }
    bytes close() {
        tip_close(tp);
        std::ifstream in(path, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(in), {});
    }
};

// Reads a big-endian word. EXPECT_LE records a failure but does not stop the test, so the early
// return is what keeps a bad offset from reading past the vector.
u32 be32(const bytes &b, u32 at) {
    EXPECT_LE(at + 4, b.size());
    if (at + 4 > b.size()) return 0;
    return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | b[at + 3];
}
// Has no range check of its own, so the offset must already be known to lie inside the file.
u32 be16(const bytes &b, u32 at) { return u32(b[at]) << 8 | b[at + 1]; }

// String offsets are relative to the string table, whose file position is the header word at byte
// 24. The text is read up to its zero byte.
std::string str(const bytes &b, u32 off) {
    const u32 base = be32(b, 24);
    return reinterpret_cast<const char *>(b.data() + base + off);
}

// Header fields and the record data of a closed file.
bytes records(const bytes &b) {
    // The header word at byte 20 locates the directory, whose word at 16 is the length of the
    // record data. The data itself starts right after the 48-byte header.
    const u32 dir = be32(b, 20);
    const u32 data_len = be32(b, dir + 16);
    return bytes(b.begin() + 48, b.begin() + 48 + data_len);
}

TEST(KestrelTip, RecordEncoding) {
    struct tcase {
        const char *what;
        std::vector<std::pair<u32, u32>> events; // block, bits
        bytes want;
    };
    // A repeat count is one byte, so blocks 0 to 255 fit one record (the first plus 255 more) and
    // block 256 needs a second one, the short form 0x81.
    std::vector<std::pair<u32, u32>> run257;
    for (u32 b = 0; b < 257; b++) run257.push_back({b, 1});
    // A full record is a word holding the block, then the bits. A short one is 0x80 plus the
    // distance from the last block: 40 - 5 = 35 gives 0xA3, while 70 - 5 = 65 does not fit in six
    // bits. Flag 0x40 in the first byte adds a count of further blocks, so 0xC1, 3, 1 covers
    // blocks 8 and 9. Four 0xFF bytes end the interval.
    const tcase cases[] = {
        {"repeat of three", {{100, 2}, {101, 2}, {102, 2}}, {0x40, 0, 0, 0x64, 2, 2, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"short", {{5, 1}, {40, 1}}, {0, 0, 0, 5, 1, 0xA3, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"too far for short", {{5, 1}, {70, 1}}, {0, 0, 0, 5, 1, 0, 0, 0, 70, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"bits differ", {{7, 1}, {8, 3}, {9, 3}}, {0, 0, 0, 7, 1, 0xC1, 3, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"bits merged, top bits dropped",
         {{0xC1234567, 1}, {0xC1234567, 4}},
         {0x01, 0x23, 0x45, 0x67, 5, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"count stops at 255", run257, {0x40, 0, 0, 0, 1, 0xFF, 0x81, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.what);
        // Shift 0 makes addresses and block numbers equal, so the cases can be written in blocks.
        tip_file f(0);
        // Events are entered last to first, yet the wanted bytes are in the listed order, so the
        // output does not simply follow the order of entry.
        for (auto it = c.events.rbegin(); it != c.events.rend(); ++it) tip_event(f.tp, it->first, it->second);
        tip_interval(f.tp);
        EXPECT_EQ(records(f.close()), c.want);
    }
}

TEST(KestrelTip, IntervalsIndexAndBlockRange) {
    tip_file f(5);
    for (u32 i = 0; i < 25; i++) {
        if (i == 3) {
            tip_event(f.tp, 0x200, 1);  // block 0x10
            tip_event(f.tp, 0x1000, 2); // block 0x80
        }
        tip_interval(f.tp);
    }
    bytes b = f.close();
    // Each of the 25 intervals ends with a four-byte marker. Interval 3 adds two full records of
    // five bytes, since blocks 0x10 and 0x80 are 112 apart, too far for the short form.
    const u32 data_len = 25 * 4 + 5 + 5;
    // The index takes a fixed 4000 bytes between the records and the directory, however few
    // entries are used.
    const u32 dir = 48 + data_len + 4000;
    EXPECT_EQ(be32(b, 20), dir);
    EXPECT_EQ(be32(b, dir + 12), 48u);
    EXPECT_EQ(be32(b, dir + 16), data_len);
    EXPECT_EQ(be32(b, dir + 20), dir + 28);
    const u32 info = dir + 28;
    EXPECT_EQ(be32(b, info + 12), 32u);         // block size
    EXPECT_EQ(be32(b, info + 16), 0x10u);       // min block
    EXPECT_EQ(be32(b, info + 20), 0x80u);       // max block
    EXPECT_EQ(be32(b, info + 32), 25u * 1000u); // total time
    EXPECT_EQ(be32(b, info + 56), 10u);
    EXPECT_EQ(be32(b, info + 60), 48u + data_len);
    EXPECT_EQ(be32(b, info + 64), 1000u);
    // Entries for intervals 0, 9 and 19, then zeros to the directory.
    const u32 idx = 48 + data_len;
    EXPECT_EQ(be32(b, idx), 48u);
    // Nine end markers and the ten record bytes of interval 3 come before interval 9: 48 + 36 + 10
    // = 94.
    EXPECT_EQ(be32(b, idx + 4), 48u + 9 * 4 + 10);
    EXPECT_EQ(be32(b, idx + 8), 48u + 19 * 4 + 10);
    // ASSERT stops at the first wrong word, where EXPECT could report up to 997 of them.
    for (u32 at = idx + 12; at < dir; at += 4) ASSERT_EQ(be32(b, at), 0u) << at;
}

TEST(KestrelTip, EmptyRunWithDefaultView) {
    for (u32 reloc : {1u, 0u}) {
        SCOPED_TRACE(reloc);
        tip_file f(4, reloc);
        bytes b = f.close();
        // Must be an ASSERT, because the next line builds a string from the first eight bytes
        // without a check.
        ASSERT_GE(b.size(), 48u);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "BLOKVIEW");
        EXPECT_EQ(be32(b, 8), 3u);
        EXPECT_EQ(be32(b, 12), 0x5F000000u);
        EXPECT_EQ(be32(b, 16), 1u);
        // tip_interval is never called, so there is not even an end marker and the index follows
        // the header directly.
        const u32 dir = 48 + 4000;
        EXPECT_EQ(be32(b, 20), dir);
        EXPECT_EQ(be32(b, 32), 0u); // no executable: no symbols, no sections
        EXPECT_EQ(be32(b, 36), 0u);
        EXPECT_EQ(be32(b, 40), 0u);
        EXPECT_EQ(be32(b, 44), 0u);
        const u32 info = dir + 28;
        EXPECT_EQ(be16(b, info), reloc ? 1u : 2u);
        EXPECT_EQ(be32(b, info + 8), 0u); // time stamp
        EXPECT_EQ(be32(b, info + 16), 0u);
        // Without events the range is not left empty: it runs from 0 to 0x100000 scaled by the
        // shift, here block 0x10000.
        EXPECT_EQ(be32(b, info + 20), 0x100000u >> 4);
        EXPECT_EQ(be32(b, info + 48), 1u);
        EXPECT_EQ(be32(b, info + 68), 0u);
        const u32 view = be32(b, info + 52);
        EXPECT_EQ(view, dir + 104);
        // The default view depends on the relocatable flag: the non-relocatable one has two more
        // selects and a second color map.
        const u32 nsel = reloc ? 2 : 4, ncm = reloc ? 1 : 2;
        EXPECT_EQ(be16(b, view), 4u);
        EXPECT_EQ(be16(b, view + 2), nsel);
        EXPECT_EQ(be32(b, view + 4), view + 16);
        EXPECT_EQ(be32(b, view + 8), ncm);
        // Tables are packed one after another: a view takes 16 bytes and a select 12, so with two
        // selects the color maps start at view + 40.
        const u32 cm = view + 16 + 12 * nsel;
        EXPECT_EQ(be32(b, view + 12), cm);
        EXPECT_EQ(str(b, be32(b, view + 16)), "cache hits");
        EXPECT_EQ(be32(b, view + 16 + 4), 3u);
        EXPECT_EQ(str(b, be32(b, cm)), "hits/misses");
        const u32 leg = cm + 16 * ncm;
        EXPECT_EQ(be32(b, cm + 12), leg);
        // A legend entry is eight bytes, text offset then color, so this is the second entry.
        EXPECT_EQ(str(b, be32(b, leg + 8)), "cache hits+misses");
        EXPECT_EQ(be32(b, leg + 8 + 4), 0x00FFFF00u);
        const u32 map = be32(b, cm + 4);
        // Each color map has three legend entries of eight bytes, hence 24 per map.
        EXPECT_EQ(map, leg + 24 * ncm);
        EXPECT_EQ(be32(b, map), 0xFF000000u);
        EXPECT_EQ(be32(b, map + 4 * 4), 0x00FF0000u);
        if (!reloc) {
            // Four bits per block give 16 colors of four bytes, so the second map lies 64 bytes
            // after the first.
            EXPECT_EQ(be32(b, cm + 16 + 4), map + 64);
            EXPECT_EQ(be32(b, map + 64 + 2 * 4), 0x00FF0000u); // loads/stores: 2 red
        }
        // All twelve default strings are in the table, also those not written.
        const u32 strtab = be32(b, 24), strlen = be32(b, 28);
        EXPECT_EQ(strtab + strlen, b.size());
        // The last string takes seven bytes with its terminator, which places it at the very end
        // of the table.
        EXPECT_EQ(str(b, strlen - 7), "stores");
        EXPECT_EQ(strtab, map + 64 * ncm);
    }
}

TEST(KestrelTip, DescribedViewsAndKeys) {
    tip_file f(2);
    static const u32 map0[2] = {0x11, 0x22};
    static const u32 map1[4] = {1, 2, 3, 4};
    u32 n = 2, one = 1, zero = 0, mask = 0x30, bits2 = 2;
    struct key {
        const char *key;
        // Points to a u32 for numeric keys and to an array for maps, but for text keys it is the
        // string itself, which may be null.
        const void *value;
        u32 taken;
    };
    // The order matters: a count has to be set before an index below it is accepted. With
    // num_selects at 2, select[1] is taken and select[2] refused. Setting view 0's count after
    // view 1's checks that view 1's selects keep their place behind the grown run.
    const key keys[] = {
        {"relocatable", &one, 1},
        {"trace_text", "trace", 1},
        {"sim_text", nullptr, 1},
        {"interference_size", &mask, 1},
        {"num_views", &n, 1},
        {"view[0].num_bits", &one, 1},
        {"view[1].num_bitsX", &bits2, 1}, // fields match as prefixes
        {"view[0x1].num_selects", &one, 1},
        {"view[0].num_selects", &n, 1}, // view 1's run moves up
        {"view[1].select[0].name", "v1s0", 1},
        {"view[0].select[1].mask", &mask, 1},
        {"view[0].select[2].mask", &mask, 0}, // index out of range
        {"view[2].num_bits", &one, 0},
        {"view[0]num_bits", &one, 0},
        {"views", &one, 0},
        {"num_viewsX", &one, 0},
        {"view[0].num_color_maps", &one, 1},
        {"view[1].num_color_maps", &one, 1},
        {"view[0].color_map[0].map", map0, 1},
        {"view[1].color_map[0].map", map1, 1},
        {"view[1].color_map[0].num_legend_entries", &one, 1},
        {"view[1].color_map[0].legend[0].text", "legend", 1},
        {"view[1].color_map[0].legend[0].color", &mask, 1},
        {"view[0].color_map[0].num_legend_entries", &zero, 1},
        {"view[0].num_bits", &bits2, 1},
        {"view[0].num_bits", &one, 1},
    };
    // tip_set returns 1 for a key it took and 0 for one it refused.
    for (const key &k : keys) EXPECT_EQ(tip_set(f.tp, k.key, k.value), k.taken) << k.key;
    bytes b = f.close();
    const u32 info = be32(b, 20) + 28;
    EXPECT_EQ(be16(b, info), 1u);
    EXPECT_EQ(be32(b, info + 44), 0x30u);
    EXPECT_EQ(be32(b, info + 48), 2u);
    EXPECT_EQ(str(b, be32(b, info + 68)), "trace");
    EXPECT_EQ(be32(b, info + 72), 0u); // null string: offset 0
    const u32 view = be32(b, info + 52);
    // Expected layout: two views of 16 bytes, three selects of 12 (two for view 0, one for view
    // 1), two color maps of 16 and one legend entry of 8, then the maps.
    const u32 sel = view + 32, cm = sel + 36, leg = cm + 32, map = leg + 8;
    const bytes want_views = {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                              0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    bytes got(b.begin() + view, b.begin() + view + 32);
    // Bytes 4 and 12 of each view hold file offsets. They are zeroed so that the comparison covers
    // just the bit widths and counts.
    for (u32 at : {4u, 12u, 20u, 28u}) // offsets checked below
        for (u32 i = 0; i < 4; i++) got[at + i] = 0;
    EXPECT_EQ(got, want_views);
    EXPECT_EQ(be32(b, view + 4), sel);
    EXPECT_EQ(be32(b, view + 12), cm);
    EXPECT_EQ(be32(b, view + 20), sel + 24);
    EXPECT_EQ(be32(b, view + 28), cm + 16);
    EXPECT_EQ(be32(b, sel + 12 + 4), 0x30u);
    EXPECT_EQ(str(b, be32(b, sel + 24)), "v1s0");
    EXPECT_EQ(be32(b, cm + 4), map);
    // View 0 ends with one bit per block, so its map has two words and the map of view 1 starts
    // eight bytes later.
    EXPECT_EQ(be32(b, cm + 16 + 4), map + 8);
    EXPECT_EQ(be32(b, cm + 16 + 8), 1u);
    EXPECT_EQ(be32(b, cm + 16 + 12), leg);
    EXPECT_EQ(str(b, be32(b, leg)), "legend");
    EXPECT_EQ(be32(b, leg + 4), 0x30u);
    // View 0 was switched to two bits and back after its map was set; the first two colors must
    // survive that.
    for (u32 i = 0; i < 2; i++) EXPECT_EQ(be32(b, map + 4 * i), map0[i]);
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(be32(b, map + 8 + 4 * i), map1[i]);
    // The maps hold 2 + 4 words, 24 bytes in all, and the string table follows at once.
    EXPECT_EQ(be32(b, 24), map + 24);
}

} // namespace
