// Decode store: sizing, invalidation, aliasing, profile chains and the kind names.
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_decode.h"
#include "sim_decode_store.h"
#include "store_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

using ktest::run_child;

// The caller owns the table that setup_inst_store allocates and gives it back with std::free
// before the next set-up. A shift of 2 makes one entry stand for a word, a shift of 1 for a
// halfword.
static void fresh_store(u32 request, u32 shift = 2) {
    ktest::configure(false);
    global.decode_request = request;
    global.decode_shift = shift;
    setup_inst_store();
}

// An unused entry is tagged 0xFFFFFFFF. That address is odd, so no aligned pc can match it and the
// look-up has to decode first.
static bool undecoded(u32 index) {
    const action_t &a = global.decode_store[index];
    return a.addr == 0xFFFFFFFF && a.sem_func == sem_func_undecoded && a.inst_type == INST_UNDECODED;
}

TEST(DspCoreStore, SizeIsAPowerOfTwoOfAtLeast64) {
    struct Case {
        u32 request, size;
    };
    // 100000 rounds up to 131072 and 65 to 128, 0x10000 is already a power of two and stays, 0
    // selects 0x10000 entries, and 1 is raised to the minimum of 64.
    for (Case c :
         {Case{100000, 131072}, Case{0x10000, 0x10000}, Case{0, 0x10000}, Case{1, 64}, Case{65, 128}}) {
        fresh_store(c.request);
        EXPECT_EQ(global.decode_size, c.size) << c.request;
        // Masking replaces a modulo only while the size is a power of two: 128 entries give the
        // mask 127.
        EXPECT_EQ(global.decode_mask, c.size - 1);
        EXPECT_TRUE(undecoded(0));
        EXPECT_TRUE(undecoded(c.size - 1));
        EXPECT_EQ(global.lowest_pc, 0xFFFFFFFFu);
        std::free(global.decode_store);
    }
    // The next power of two above 0x80000001 is 2^32, which a u32 cannot hold. The set-up ends the
    // process with status 1, so it has to run in a child.
    ktest::child_result r = run_child([] { fresh_store(0x80000001); });
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 is a prefix test; the size printed after the prefix is left open.
    EXPECT_EQ(r.err.rfind("Couldn't allocate internal instruction store (size ", 0), 0u);
}

TEST(DspCoreStore, InvalidationCoversTheSpannedEntriesAndWraps) {
    // An entry index is (addr >> shift) & 63. For 0x10F8 with shift 2 that is 0x43E & 63 = 62, and
    // the word at 0x1100 lands on entry 0. The unaligned 0x1002 reaches 0x1006 after 4 bytes,
    // hence entries 0 and 1. A length of 0 still drops the entry of the address itself.
    struct Case {
        u32 shift, addr, bytes;
        std::vector<u32> marked; // entry indexes, in a store of 64
    };
    // clang-format off
    const Case cases[] = {
        {2, 0x1000, 8, {0, 1, 2}},                                    // the double word and the word after it
        {2, 0x10F8, 8, {62, 63, 0}},                                  // wraps to entry 0
        {2, 0x1002, 4, {0, 1}},      {1, 0x1000, 8, {0, 1, 2, 3}}, // halfword entries: addr + 6 is covered
        {2, 0x1000, 0, {0}},
    };
    // clang-format on
    for (const Case &c : cases) {
        fresh_store(64, c.shift);
        // Fresh entries already carry 0xFFFFFFFF, so each one gets its index as a tag; otherwise
        // an untouched entry would look invalidated.
        for (u32 i = 0; i < 64; ++i) global.decode_store[i].addr = i;
        invalidate_decode(c.addr, c.bytes);
        for (u32 i = 0; i < 64; ++i) {
            bool want = std::find(c.marked.begin(), c.marked.end(), i) != c.marked.end();
            // Comparing both ways also catches entries that were dropped without need.
            EXPECT_EQ(global.decode_store[i].addr == 0xFFFFFFFF, want)
                << std::hex << c.addr << " entry " << i;
        }
        std::free(global.decode_store);
    }
}

TEST(DspCoreStore, AliasedAddressesEvictEachOther) {
    fresh_store(64);
    ktest::add_code(0x0, 0x1FF);
    // b lies one whole store span of 256 bytes further, at 0x110. Both addresses give index 4:
    // 0x10 >> 2 is 4, and 0x110 >> 2 is 68, which masks to 4.
    u32 a = 0x10, b = a + (64 << 2);
    action_t *entry = &global.decode_store[(a >> 2) & 63];
    int decodes = 0;
    for (int round = 0; round < 3; ++round) {
        for (u32 pc : {a, b}) {
            // the loop's look-up: a miss decodes, then the entry's handler runs
            global.pc = pc;
            global.cur_action = entry;
            if (entry->addr != pc) {
                decode(pc, 1);
                ++decodes;
            }
            entry->sem_func();
            EXPECT_EQ(entry->addr, pc);
            EXPECT_EQ(entry->inst_type, INST_NOP);
        }
    }
    // Each look-up finds the other address in the shared entry, so all 3 rounds of 2 miss.
    EXPECT_EQ(decodes, 6);
    EXPECT_EQ(global.stats.nop_count, 6u);
    std::free(global.decode_store);
}

TEST(DspCoreStore, ProfileChainsKeepTheLowestAddressAtTheHead) {
    ktest::configure(false);
    global.prof_enabled = 1;
    global.decode_request = 64;
    global.decode_shift = 2;
    setup_inst_store();
    const u32 stride = 64 << 2; // addresses of one slot
    // Addresses 0x340, 0x140, 0x240 and 0x440 are added in this order and must end up sorted as
    // 0x140, 0x240, 0x340, 0x440. The head lives in the table itself, so a lower address moves the
    // old head's contents into a new node. A pointer to the head, such as p300, then describes
    // another address.
    profile_rec_t *p300 = get_profile_ptr(0x40 + 3 * stride, 7);
    profile_rec_t *head = &global.profile_table[0x40 >> 2];
    EXPECT_EQ(p300, head);
    p300->executions = 5;
    profile_rec_t *p100 = get_profile_ptr(0x40 + stride, 8);
    EXPECT_EQ(p100, head); // the head slot is reused for the lower address
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->addr, 0x40 + 3 * stride);
    EXPECT_EQ(head->next->executions, 5u);
    profile_rec_t *p200 = get_profile_ptr(0x40 + 2 * stride, 9);
    profile_rec_t *p400 = get_profile_ptr(0x40 + 4 * stride, 10);
    EXPECT_EQ(head->next, p200);
    EXPECT_EQ(p200->next->next, p400);
    EXPECT_EQ(get_profile_ptr(0x40 + 2 * stride, 11), p200);
    EXPECT_EQ(p200->inst_type, 9u); // a kind once set stays
    EXPECT_EQ(p200->executions, 0u);
    // Only the records behind the head are separate allocations. The link is read before its
    // record is freed.
    for (profile_rec_t *r = head->next; r;) {
        profile_rec_t *next = r->next;
        std::free(r);
        r = next;
    }
    std::free(global.profile_table);
    std::free(global.decode_store);
}

// Shapes of the kind names: a lower-case mnemonic, blanks, and ".L"/".S"/".M"/".D" or nothing.
static bool mnemonic_then_blanks(const std::string &n, std::size_t end) {
    // The range must hold at least one mnemonic character and at least one blank, and nothing may
    // follow the blanks before end.
    std::size_t i = 0;
    while (i < end && (std::islower(static_cast<unsigned char>(n[i])) ||
                       std::isdigit(static_cast<unsigned char>(n[i])) || n[i] == '_'))
        ++i;
    if (i == 0 || i == end) return false;
    while (i < end && n[i] == ' ') ++i;
    return i == end;
}
static bool with_unit(const std::string &n) {
    return n.size() > 3 && n[n.size() - 2] == '.' && std::strchr("LSMD", n.back()) &&
           mnemonic_then_blanks(n, n.size() - 2);
}
static bool bare(const std::string &n) {
    return mnemonic_then_blanks(n, n.size()) && n.find('_') == std::string::npos;
}
// The register stands on one side of a comma, as "REG," or ",REG". The comma is removed first, so
// the rest can be tested as upper case, digits and underscores.
static bool mvc(const std::string &n) {
    const std::string head = "MVC       .S ";
    if (n.rfind(head, 0) != 0 || n.size() < head.size() + 2) return false;
    std::string reg = n.substr(head.size());
    if (reg.front() == ',')
        reg.erase(0, 1);
    else if (reg.back() == ',')
        reg.pop_back();
    else
        return false;
    return std::all_of(reg.begin(), reg.end(), [](char c) {
        return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
               c == '_';
    });
}

// Names are the mnemonic padded to ten (later additions eleven) columns and the unit; the only
// other shapes are the two kept quirks.
TEST(DspCoreStore, KindNamesKeepTheirShape) {
    // Indexes are collected instead of asserted one by one, so a failure lists every misshapen
    // name. The exact comparison below also fails if one of the two quirks disappears: 45 is 13
    // characters long instead of 12, and 150 has no comma.
    std::vector<int> odd;
    for (int i = 0; i < INST_TYPE_COUNT; ++i) {
        std::string n = inst_name[i];
        bool ok;
        if (i < 2)
            ok = n.size() == 12;
        else if (i >= 144 && i <= 220)
            ok = mvc(n);
        else if (i <= 401)
            ok = n.size() == 12 && (with_unit(n) || bare(n));
        else if (i <= 405)
            ok = true;
        else if (i <= 519)
            ok = n[0] == '~';
        else if (i <= 554 || i >= 562)
            ok = n.size() == 13 && with_unit(n);
        else
            ok = n.size() == 13 && bare(n);
        if (!ok) odd.push_back(i);
    }
    EXPECT_EQ(odd, (std::vector<int>{45, 150}));
    EXPECT_STREQ(inst_name[45], "avgu4      .M");
    EXPECT_STREQ(inst_name[150], "MVC       .S NRP");
    EXPECT_STREQ(inst_name[402], "compact header 32 bit");
    EXPECT_STREQ(inst_name[403], "cio_func");
    EXPECT_STREQ(inst_name[404], "sim_exit");
    EXPECT_STREQ(inst_name[405], "sim_error");
    // Two kinds share one text, so a name does not identify its kind.
    EXPECT_STREQ(inst_name[227], inst_name[228]);
    EXPECT_STREQ(inst_name[577], "cmvn1      .L");
}
