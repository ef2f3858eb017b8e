// Memory system: attribute regions, both byte-order templates, split accesses, the
// stray-access policies, decode invalidation, mwrite and the profiled family.
#include "kestrel_callbacks.h"
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_decode.h"
#include "store_helpers.h"

#include <gtest/gtest.h>

#include <cstring>

using ktest::run_child;

TEST(KestrelMem, AttributeRegionsSplitAndRefuseSpans) {
    ktest::reset_state();
    setMemAttribute(0, 0xFFFFFFFF, 0, 1);
    // Carving a range out of the middle of a region leaves three: the part before it, the new one
    // and the part after it. The outer two keep the old attributes.
    setMemAttribute(0x02000000, 0x02FFFFFF, 0, 0);
    ASSERT_EQ(mem.attributes.size(), 3u);
    EXPECT_EQ(mem.attributes[0].last, 0x01FFFFFFu);
    EXPECT_EQ(mem.attributes[1].first, 0x02000000u);
    EXPECT_EQ(mem.attributes[1].mergeable, 0u);
    EXPECT_EQ(mem.attributes[2].first, 0x03000000u);
    // The first pair of ranges lies in one mergeable region. The second includes the region just
    // marked as not mergeable, so it is refused.
    EXPECT_EQ(canMerge(0x01FF0000, 0x01FF00FF, 0x01000000, 0x01000FFF), 1u);
    EXPECT_EQ(canMerge(0x02000000, 0x020000FF, 0x01FF0000, 0x01FF00FF), 0u);
    // At the start and at the end of a region.
    setMemAttribute(0, 0xFF, 7, 0);
    // A range that touches one edge of a region splits it in two, not three, so the two calls
    // raise the count from 3 to 5 and no empty region is left behind.
    setMemAttribute(0xFFFFFF00, 0xFFFFFFFF, 7, 0);
    ASSERT_EQ(mem.attributes.size(), 5u);
    EXPECT_EQ(mem.attributes[1].first, 0x100u);
    EXPECT_EQ(mem.attributes[3].last, 0xFFFFFEFFu);

    // A range may not cross a region boundary. The refusal names the region that holds the start
    // of the range, already trimmed to begin at 0x100, and it exits, hence the child.
    ktest::child_result r = run_child([] { setMemAttribute(0x01FFFF00, 0x020000FF, 0, 1); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Memory attribute initialization failure: [01ffff00,020000ff] spans [00000100,01ffffff]\n");
}

// The parameter says whether the target's byte order differs from the host's, which selects one of
// the two handler templates.
class KestrelMemTemplate : public testing::TestWithParam<bool> {};

// Host stores hold target bytes in target order; the handlers convert per width.
TEST_P(KestrelMemTemplate, ValuesRoundTripAndBytesKeepTargetOrder) {
    bool cross = GetParam();
    ktest::configure(cross);
    u8 *store = ktest::add_data(0x100, 0x1FF);
    // Finds the host's byte order at run time: the byte at the lower address of a 16-bit one is 1
    // only on a little-endian host.
    bool host_little = [] {
        u16 one = 1;
        return *reinterpret_cast<u8 *>(&one) == 1;
    }();
    // The orders agree when cross is false, so on a little-endian host the target is little-endian
    // without cross and big-endian with it.
    bool target_little = host_little != cross;

    u16 h = 0xA1B2, h2 = 0;
    u32 w = 0x11223344, w2 = 0;
    u32 d[2] = {0x55667788, 0x99AABBCC}, d2[2] = {};
    maccess(&h, MA_WRITE_H, 0x100);
    maccess(&w, MA_WRITE_W, 0x104);
    maccess(d, MA_WRITE_2W, 0x108);
    maccess(&h2, MA_READ_H, 0x100);
    maccess(&w2, MA_READ_W, 0x104);
    maccess(d2, MA_READ_2W, 0x108);
    EXPECT_EQ(h2, h);
    EXPECT_EQ(w2, w);
    EXPECT_EQ(d2[0], d[0]);
    EXPECT_EQ(d2[1], d[1]);

    const u8 little[4] = {0x44, 0x33, 0x22, 0x11}, big[4] = {0x11, 0x22, 0x33, 0x44};
    // The segment starts at 0x100, so store[4 + i] is target address 0x104 + i. Comparing a byte
    // load with both the expected order and the raw store shows that the conversion happens in the
    // word handlers and not in the byte handler.
    for (u32 i = 0; i < 4; ++i) {
        u8 b = 0;
        maccess(&b, MA_READ_B, 0x104 + i);
        EXPECT_EQ(b, target_little ? little[i] : big[i]) << i;
        EXPECT_EQ(store[4 + i], b);
    }
    // The lower-address word of a double word is the first of the pair in both orders.
    u32 first = 0;
    maccess(&first, MA_READ_W, 0x108);
    EXPECT_EQ(first, 0x55667788u);
    u8 block[4] = {};
    // A block transfer has no element width to convert, so its bytes must match the store exactly
    // in both templates.
    maccess_N(block, NA_READ, 4, 0x104);
    EXPECT_EQ(std::memcmp(block, store + 4, 4), 0);
}

INSTANTIATE_TEST_SUITE_P(Templates, KestrelMemTemplate, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Cross" : "Same"; });

TEST(KestrelMem, SplitAccessesAcrossSegmentsAndPastTheLast) {
    ktest::configure(false);
    // The two segments are neighbours in target memory but have separate host buffers, so an
    // access at 0x1002 has to be put together from two bytes of each: A2 A3, then B0 B1.
    u8 *a = ktest::add_data(0x1000, 0x1003);
    u8 *b = ktest::add_data(0x1004, 0x1007);
    for (u8 i = 0; i < 4; ++i) {
        a[i] = static_cast<u8>(0xA0 + i);
        b[i] = static_cast<u8>(0xB0 + i);
    }
    u8 got[4] = {};
    maccess_N(got, NA_READ, 4, 0x1002);
    const u8 want[4] = {0xA2, 0xA3, 0xB0, 0xB1};
    EXPECT_EQ(std::memcmp(got, want, 4), 0);
    u32 w = 0, w_want;
    std::memcpy(&w_want, want, 4);
    maccess(&w, MA_READ_W, 0x1002);
    EXPECT_EQ(w, w_want);

    u32 s = 0x44332211;
    // On a little-endian host this leaves 11 22 in the first segment's last two bytes and 33 44 in
    // the second's first two, so both halves of the store are checked.
    maccess(&s, MA_WRITE_W, 0x1002);
    EXPECT_EQ(a[2], 0x11);
    EXPECT_EQ(b[1], 0x44);

    struct Stray {
        u32 addr;
        const char *fault;
    };
    // The fault address is the first byte without memory, not always the start of the access: a
    // word at 0x1006 finds two bytes and faults at 0x1008, while one at 0x0FFE faults at once.
    for (Stray c : {Stray{0x1006, "00001008"}, Stray{0x0FFE, "00000ffe"}}) {
        ktest::child_result r = run_child([&] {
            global.pc = 0x40;
            u32 v = 0xFFFFFFFF;
            maccess(&v, MA_READ_W, c.addr);
            std::printf("%08x %08x", v, mem.fault_address);
        });
        EXPECT_EQ(r.err, std::string("Warning: Memory addr. ") + c.fault +
                             " out of range for load at pc: 00000040\n");
        // Skips the eight digits of the loaded value and the space, leaving the fault address.
        EXPECT_EQ(r.out.substr(9), c.fault);
    }
    u32 v = 0xFFFFFFFF;
    // Policy 1 reads missing bytes as zero without a message. The bytes present are B2 B3, as the
    // store above changed only the first two of that segment, hence 0x0000B3B2 on a little-endian
    // host.
    configure_mem_illegal(4096, 1, 1);
    maccess(&v, MA_READ_W, 0x1006);
    EXPECT_EQ(v, 0x0000B3B2u);
}

struct PolicyCase {
    u32 mode;
    mem_access_t kind;
    int status;
    const char *err;
};

// Under policy 1 a stray access is silent, under 2 it warns and goes on, under 3 it reports an
// error and exits, and under 4 it allocates memory. Messages for stores say "prior to pc", those
// for loads "at pc".
TEST(KestrelMem, StrayPolicies) {
    const PolicyCase cases[] = {
        {1, MA_READ_W, 0, ""},
        {1, MA_WRITE_W, 0, ""},
        {2, MA_READ_W, 0, "Warning: Memory addr. 00900000 out of range for load at pc: 00000100\n"},
        {2, MA_WRITE_B, 0, "Warning: Memory addr. 00900000 out of range for store prior to pc: 00000100\n"},
        {3, MA_READ_H, 1, "Error: Memory addr. 00900000 out of range for load at pc: 00000100\n"},
        {3, MA_WRITE_2W, 1, "Error: Memory addr. 00900000 out of range for store prior to pc: 00000100\n"},
        {4, MA_WRITE_W, 0, ""},
    };
    for (const PolicyCase &c : cases) {
        // clang-format off
        ktest::child_result r = run_child([&] {
            ktest::configure(false);
            configure_mem_illegal(4096, c.mode, c.mode);
            global.pc = 0x100;
            // Filled with a non-zero pattern, so the zero expected from a stray load must have
            // been written by the access.
            u32 v[2] = {0x12345678, 0x12345678};
            maccess(v, c.kind, 0x00900000);
            // Relies on the load kinds coming before MA_WRITE_B in the enumeration. A new kind
            // must keep that order or the check would treat it wrongly.
            if (c.kind < MA_WRITE_B)
                std::printf("%08x", v[0]);
        });
        // clang-format on
        EXPECT_EQ(r.status, c.status) << c.mode << " " << c.kind;
        EXPECT_EQ(r.err, c.err) << c.mode << " " << c.kind;
        if (c.status == 0 && c.kind < MA_WRITE_B) {
            EXPECT_EQ(r.out, "00000000");
        }
    }
}

TEST(KestrelMem, TooManyWarningsAtThe10001st) {
    // clang-format off
    ktest::child_result r = run_child([] {
        ktest::configure(false);
        configure_mem_illegal(4096, 2, 2);
        u8 b;
        // The limit allows exactly 10000 warnings. The marker printed after the loop proves that
        // none of them stopped the program, and the next access prints its own warning before the
        // error ends the run.
        for (int i = 0; i < 10000; ++i)
            maccess(&b, MA_READ_B, 0x10);
        std::fputs("10000 passed\n", stdout);
        maccess(&b, MA_READ_B, 0x10);
    });
    // clang-format on
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "10000 passed\n");
    std::string tail = "Warning: Memory addr. 00000010 out of range for load at pc: 00000000\n"
                       "Error [PC = 00000000]: Too many memory warnings\n\n";
    // Only the end is compared, because the same warning fills the 10000 lines before it.
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
}

TEST(KestrelMem, AllocatePolicyMakesAlignedBlocksTrimmedByNeighbours) {
    ktest::configure(false);
    configure_mem_illegal(4096, 4, 4);
    u32 v = 0xCAFEF00D;
    // The block is aligned to its 4096 bytes, so the stray address 0x50001234 creates the segment
    // from 0x50001000 to 0x50001FFF.
    maccess(&v, MA_WRITE_W, 0x50001234);
    ASSERT_EQ(mem.num_dsegs, 1u);
    EXPECT_EQ(mem.dsegs[0].low, 0x50001000u);
    EXPECT_EQ(mem.dsegs[0].high, 0x50001FFFu);
    u32 back = 0;
    maccess(&back, MA_READ_W, 0x50001234);
    EXPECT_EQ(back, 0xCAFEF00Du);
    // Elsewhere in the new block memory reads as zero, and the unchanged segment count shows that
    // this load used the existing block.
    maccess(&back, MA_READ_W, 0x50001FF0);
    EXPECT_EQ(back, 0u);
    EXPECT_EQ(mem.num_dsegs, 1u);

    // Every overlapping neighbour trims the window (not only the first), so no two segments
    // share an address; the stray address stays inside.
    ktest::add_data(0x60001000, 0x600010FF);
    ktest::add_data(0x60000700, 0x600008FF);
    // The aligned window would begin at 0x60000000, but the segment ending at 0x600008FF pushes
    // its low end up to 0x60000900, the stray address itself. The high end stops just below the
    // segment at 0x60001000.
    maccess(&v, MA_WRITE_W, 0x60000900);
    ASSERT_EQ(mem.num_dsegs, 4u);
    EXPECT_EQ(mem.dsegs[3].low, 0x60000900u);
    EXPECT_EQ(mem.dsegs[3].high, 0x60000FFFu);
    maccess(&back, MA_READ_W, 0x60000900);
    EXPECT_EQ(back, 0xCAFEF00Du);
}

TEST(KestrelMem, MwriteShapes) {
    ktest::configure(false);
    u8 *s = ktest::add_data(0x0, 0xFF);
    struct Shape {
        u32 size, count, bytes;
    };
    // Element sizes 1, 2 and 4 write size times count bytes; sizes 3 and 8 write nothing at all.
    for (Shape c : {Shape{1, 1, 1}, Shape{1, 3, 3}, Shape{2, 1, 2}, Shape{4, 1, 4}, Shape{4, 2, 8},
                    Shape{3, 1, 0}, Shape{8, 1, 0}}) {
        std::memset(s, 0, 0x100);
        u8 data[8];
        std::memset(data, 0x5A, 8);
        mwrite(data, c.size, c.count, 0x10);
        u32 written = 0;
        // Counts over the whole segment and not only at 0x10, so bytes written to a wrong place
        // would show up too. A uniform fill makes the count independent of byte order.
        for (u32 i = 0; i < 0x100; ++i) written += s[i] == 0x5A;
        EXPECT_EQ(written, c.bytes) << c.size << "x" << c.count;
    }
}

// An entry counts as decoded while its slot holds this very address. Another address mapped to the
// same slot would also make it false, so callers need a store large enough to keep their addresses
// apart.
static bool decoded(u32 addr) { return global.decode_store[(addr >> 2) & global.decode_mask].addr == addr; }

TEST(KestrelMem, AccessToCodeInvalidatesDecodedEntries) {
    ktest::configure(false);
    // The highest address used, 0x4000, has word index 4096, so with 8192 entries no two addresses
    // here share a slot and an entry is lost only through invalidation.
    store::setup_store(8192);
    ktest::add_code(0x2000, 0x20FF);
    u8 *data = ktest::add_data(0x3000, 0x30FF);
    ktest::add_data(0x4000, 0x40FF);
    // clang-format off
    auto decode_all = [] {
        for (u32 a = 0x2000; a <= 0x2014; a += 4)
            decode(a, 1);
        decode(0x3000, 1);
        store::install(0x4000, sem_func_sim_exit); // no fetch, so the segment holds no code
    };
    // clang-format on
    decode_all();
    // Instruction fetches from the data segment use its own buffer, so a later store there changes
    // the very bytes that were decoded.
    ASSERT_EQ(iMap(0x3000), data);

    u32 w;
    maccess(&w, MA_READ_W, 0x2000); // loads too: the word and the 8 bytes after it
    EXPECT_FALSE(decoded(0x2000));
    EXPECT_FALSE(decoded(0x2008));
    EXPECT_TRUE(decoded(0x200C));
    maccess(&w, MA_WRITE_W, 0x3000); // a data segment code was fetched from
    EXPECT_FALSE(decoded(0x3000));
    maccess(&w, MA_WRITE_W, 0x4000);
    EXPECT_TRUE(decoded(0x4000));

    // Decoded afresh because the accesses above removed some entries. The 16-byte write covers
    // 0x2000 to 0x200F, and the entry just after it, at 0x2010, goes as well, while 0x2014 stays.
    decode_all();
    u8 block[16] = {};
    maccess_N(block, NA_WRITE, 16, 0x2000);
    EXPECT_FALSE(decoded(0x2010));
    EXPECT_TRUE(decoded(0x2014));
}

TEST(KestrelMem, RegisterBlocksCallTheirHandlersAndMapNoCode) {
    ktest::configure(false);
    // Static for the same reason as any state used by a handler here: a lambda that captures
    // cannot convert to the plain handler type.
    static std::vector<std::pair<int, u32>> calls;
    calls.clear();
    mem_handler_t regs[8];
    for (int k = 0; k < 8; ++k)
        regs[k] = [](void *v, u8 *host) {
            // The block has no host memory, so the pointer passed to the handler carries the full
            // target address, not an offset into the block, and must not be dereferenced.
            u32 addr = static_cast<u32>(reinterpret_cast<std::uintptr_t>(host));
            calls.push_back({0, addr});
            std::memset(v, 0, 1);
        };
    add_dMap(0x01800000, 0x01FFFFFF, 0, nullptr, regs, nullptr, 0);
    u32 w = 0;
    maccess(&w, MA_READ_W, 0x01940000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second, 0x01940000u);
    // Register space has no bytes to fetch, so instruction mapping returns null for it.
    EXPECT_EQ(iMap(0x01940000), nullptr);
}

TEST(KestrelMem, ProfiledFamilyCountsWordsAndWritesProfiles) {
    ktest::reset_state();
    // Profiling must be configured before configure_mem, which then installs the profiled access
    // functions; the assertion below checks that choice.
    configure_mem_profile(1, 0, 0, nullptr, 0);
    configure_mem(0);
    ASSERT_EQ(maccess, &prof_maccess);
    ktest::add_data(0x0, 0x1F);
    u32 d[2] = {1, 2}, w;
    maccess(d, MA_WRITE_2W, 0x8); // both words
    maccess(&w, MA_READ_W, 0x2);  // misaligned: first word only
    maccess(&w, MA_READ_W, 0x8);
    maccess(&w, MA_READ_W, 0x8);
    u8 blk[4] = {};
    maccess_N(blk, NA_WRITE, 4, 0x10); // a block write counts as a store
    // The profile arrays are indexed by word: the double-word store at 0x8 counts in words 2 and
    // 3, and the block write at 0x10 in word 4.
    const tlb_entry_t &s = mem.dsegs[0];
    EXPECT_EQ(s.w_prof[2], 1u);
    EXPECT_EQ(s.w_prof[3], 1u);
    EXPECT_EQ(s.r_prof[0], 1u);
    EXPECT_EQ(s.r_prof[1], 0u);
    EXPECT_EQ(s.r_prof[2], 2u);
    EXPECT_EQ(s.w_prof[4], 1u);

    char *text = nullptr;
    std::size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    write_prof(f);
    std::fclose(f);
    // Each line gives a decimal address and the sum of loads and stores, so address 8 shows two
    // loads plus one store. Words with no access are left out.
    EXPECT_STREQ(text, "0\t1\n8\t3\n12\t1\n16\t1\n");
    // The stream allocates this buffer, and its contents are final only after the fclose above;
    // the caller has to free it.
    std::free(text);
}

TEST(KestrelMem, MissRateOfThreeReadsOneWriteOneMiss) {
    ktest::reset_state();
    configure_mem_profile(1, 0, 0, nullptr, 1);
    configure_mem(0);
    ktest::add_data(0x100, 0x10F);
    u32 w = 0;
    for (int i = 0; i < 3; ++i) maccess(&w, MA_READ_W, 0x104);
    maccess(&w, MA_WRITE_W, 0x104);
    add_read_miss(0x104);
    add_read_miss(0x900); // outside every segment: nothing
    char *text = nullptr;
    std::size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    write_miss_rate(f);
    std::fclose(f);
    // One miss in four accesses, three loads and one store, is 25 per cent; 260 is 0x104 in
    // decimal.
    EXPECT_STREQ(text, "260\t25.00\n");
    std::free(text);
}

TEST(KestrelMem, ZeroByteBlockTransfersNothing) {
    ktest::configure(false);
    // Policy 3 would end the process on any stray access, and the host pointers are null, so
    // simply getting past both calls shows that a zero length is handled before memory is looked
    // up.
    configure_mem_illegal(4096, 3, 3);
    iss_mem_read(0x12345678, 0, nullptr);
    iss_mem_write(0x12345678, 0, nullptr);
    EXPECT_EQ(mem.num_dsegs, 0u);
}
