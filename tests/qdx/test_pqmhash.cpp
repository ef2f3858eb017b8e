/*
 * Exercises a hash table whose hash and compare functions are passed to its constructor, so that
 * one class serves strings, integers and plain addresses as keys. The first insertion settles
 * whether the table holds pointer or scalar keys, and a later call with the other kind ends the
 * program, even after clear(). Equal keys may be stored more than once and are walked with
 * find_first() and find_next(). Nodes come from a zone that is either the table's own or one
 * handed in by the caller, which matters when the pool size is adjusted.
 */
#include "pqmhash.h"

#include "zalloc.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(Hash, StringHashValues) {
    // Each step shifts the hash left by four bits and adds the byte: 97, then 97 * 16 + 98 = 1650,
    // then 1650 * 16 + 99 = 26499.
    EXPECT_EQ(SHASH::str_hash_value("abc"), 26499u);
    EXPECT_EQ(SHASH::str_hash_value("\xE9"), 268435225u); // the byte counts as -23
    const char *abc = "abc";
    // The hash function takes the address of the key, not the key, and reduces the value to a row:
    // 26499 mod 521 = 449.
    EXPECT_EQ(SHASH::str_hash(&abc, 521), 449u);
    const char *e9 = "\xE9";
    EXPECT_EQ(SHASH::str_hash(&e9, 521), 395u);
    // Long strings fold the top nibble back in and stay below 2^28.
    EXPECT_LT(SHASH::str_hash_value("a_rather_long_symbol_name_for_hashing"), 0x10000000u);
}

TEST(Hash, StringKeysDefaultRowsAndDuplicates) {
    SHASH h(SHASH::str_hash, SHASH::str_cmp);
    EXPECT_EQ(h.rows(), 521);
    EXPECT_EQ(h.key_kind(), SHASH::NONE);
    EXPECT_EQ(h.find("x"), nullptr); // searching leaves the kind open
    EXPECT_EQ(h.key_kind(), SHASH::NONE);
    int one = 1, two = 2, three = 3;
    std::string k1 = "alpha", k2 = "alpha"; // equal content, distinct pointers
    h.add(k1.c_str(), &one);
    h.add(k2.c_str(), &two);
    h.add("beta", &three);
    EXPECT_EQ(h.key_kind(), SHASH::POINTER);
    EXPECT_EQ(h.size(), 3);
    SLIST::NODE *n = h.find_first("alpha");
    ASSERT_NE(n, nullptr);
    int *first = SHASH_ITEM(n, int *);
    int *second = SHASH_ITEM(h.find_next(n), int *);
    // Compared as a set because the order among equal keys is not part of what is tested.
    EXPECT_EQ(std::set<int *>({first, second}), std::set<int *>({&one, &two}));
    EXPECT_EQ(h.find("alpha"), n); // find gives the first of the run too
    EXPECT_EQ(h.find_next(h.find_next(n)), nullptr);
    // SHASH_KEY gives a pointer to the stored key, here a pointer to a char pointer, hence the
    // extra dereference.
    EXPECT_EQ(*SHASH_KEY(n, const char *const *), std::string("alpha"));
    // Erasing by key removes one entry, not the whole run, so the other "alpha" is still found.
    h.erase("alpha");
    EXPECT_EQ(h.size(), 2);
    EXPECT_NE(h.find("alpha"), nullptr);
    h.update(h.find("beta"), &one);
    EXPECT_EQ(SHASH_ITEM(h.find("beta"), int *), &one);
    // Erasing a key that is not there changes nothing and is not an error.
    h.erase("gamma");
    EXPECT_EQ(h.size(), 2);
}

TEST(Hash, ScalarKeysIterateRowByRow) {
    MZONE z;
    SHASH h(&z, SHASH::UINT32_hash, SHASH::UINT32_cmp, 7);
    std::vector<int> items(20);
    // Keys from 2^31 up would turn negative in a signed 32-bit type. Twenty keys in seven rows
    // also make sure that rows are shared.
    for (unsigned long k = 0; k < 20; ++k) h.add(k * 3 + 0x80000000ul, &items[k]);
    EXPECT_EQ(h.key_kind(), SHASH::SCALAR);
    ASSERT_NE(h.find(0x80000000ul + 9), nullptr);
    // 9 = 3 * 3, so this key belongs to items[3]; 10 is not a multiple of 3 and was not inserted.
    EXPECT_EQ(SHASH_ITEM(h.find(0x80000000ul + 9), int *), &items[3]);
    EXPECT_EQ(h.find(0x80000000ul + 10), nullptr);

    std::vector<int *> fwd, rev;
    unsigned long last_row = 0;
    EACH_ITEM_IN_SHASH(&h, n) {
        unsigned long key = *SHASH_KEY(n, const unsigned long *);
        // The row is the key modulo 7, so the remainders must not go down while iterating.
        EXPECT_GE(key % 7, last_row);
        last_row = key % 7;
        fwd.push_back(SHASH_ITEM(n, int *));
    }
    EACH_OBJECT_IN_SHASH_REV(&h, p, int *) rev.push_back(p);
    EXPECT_EQ(fwd.size(), 20u);
    // Reverse iteration must be the exact mirror of the forward one, also among the entries within
    // a row.
    EXPECT_EQ(std::vector<int *>(rev.rbegin(), rev.rend()), fwd);

    h.erase(h.find(0x80000000ul + 9));
    EXPECT_EQ(h.size(), 19);
    h.clear();
    EXPECT_EQ(h.size(), 0);
    EXPECT_EQ(h.begin(), nullptr);
    // Clearing drops the entries but keeps the key kind.
    EXPECT_EQ(h.key_kind(), SHASH::SCALAR);
}

TEST(Hash, PointerIdentityKeysAndOwnZoneClear) {
    // Hashing and comparing the pointer value makes the address itself the key. a and b are not
    // read, so they need no values.
    SHASH h(SHASH::ptr_hash, SHASH::UINT32_cmp, 23);
    int a, b;
    h.add(&a, &b);
    h.add(&b, &a);
    EXPECT_EQ(SHASH_ITEM(h.find(&a), int *), &b);
    EXPECT_EQ(SHASH_ITEM(h.find(&b), int *), &a);
    h.clear();
    EXPECT_EQ(h.find(&a), nullptr);
    // The table must accept entries again after clear() has emptied it and its own zone.
    h.add(&a, &a);
    EXPECT_EQ(SHASH_ITEM(h.find(&a), int *), &a);
}

TEST(Hash, AdjustMempoolsz) {
    SHASH own(SHASH::UINT32_hash, SHASH::UINT32_cmp);
    int x;
    for (unsigned long k = 0; k < 40; ++k) own.add(k, &x);
    uint32_t before = own.mzone()->minimum_alloc();
    own.adjust_mempoolsz();
    // With 40 entries the adjustment leaves the zone alone; the 41st is what makes the next call
    // raise the minimum to 320.
    EXPECT_EQ(own.mzone()->minimum_alloc(), before);
    own.add(40ul, &x);
    own.adjust_mempoolsz();
    EXPECT_EQ(own.mzone()->minimum_alloc(), 320u);

    MZONE z(1024);
    SHASH shared(&z, SHASH::UINT32_hash, SHASH::UINT32_cmp);
    for (unsigned long k = 0; k < 50; ++k) shared.add(k, &x);
    shared.adjust_mempoolsz();
    // The zone belongs to the caller, so its setting stays at 1024 although 50 entries would be
    // enough to change a table's own zone.
    EXPECT_EQ(z.minimum_alloc(), 1024u);
}

TEST(Hash, StrCmpNulls) {
    SHASH::LIST_ITEM a{}, b{};
    // No table fills in these items, so key is pointed at each item's own key storage by hand. The
    // pointers start as null: two nulls compare equal, and a null sorts before any string.
    a.key = &a.key_types;
    b.key = &b.key_types;
    EXPECT_EQ(SHASH::str_cmp(&a, &b), 0);
    b.key_types.pointer = "a";
    EXPECT_LT(SHASH::str_cmp(&a, &b), 0);
    EXPECT_GT(SHASH::str_cmp(&b, &a), 0);
}

TEST(Hash, DumpOfEmptyTable) {
    SHASH h(SHASH::str_hash, SHASH::str_cmp);
    testing::internal::CaptureStdout();
    h.dump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SIZE:     00000000\nROWS:     00000521\n  - 521/521 Rows are empty\n\n"),
              std::string::npos);
    // "abc" goes to row 449, as worked out from its hash value above, which leaves 520 rows empty.
    // The item is just some valid pointer.
    h.add("abc", &h);
    testing::internal::CaptureStdout();
    h.dump();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  - 520/521 Rows are empty\n  - Row 449 has 1 entries\n\n"), std::string::npos);
}

TEST(HashDeath, KeyKindIsFixedByFirstInsertion) {
    int x;
    // Each statement runs in a child process that ends inside it, so every case builds its own
    // table there. The anchors require this message to be the whole output.
    EXPECT_EXIT(
        {
            SHASH h(SHASH::str_hash, SHASH::str_cmp);
            h.add("a", &x);
            h.add(5ul, &x);
        },
        testing::ExitedWithCode(1),
        "^>> internal error: SHASH::add \\(scalar\\): cannot mix hash key types\n$");
    // The clear() in between shows that the kind stays fixed on an empty table, so even a search
    // with a string is refused.
    EXPECT_EXIT(
        {
            SHASH h(SHASH::UINT32_hash, SHASH::UINT32_cmp);
            h.add(5ul, &x);
            h.clear();
            h.find("a");
        },
        testing::ExitedWithCode(1), "SHASH::find \\(pointer\\): cannot mix key types");
    EXPECT_EXIT(
        {
            SHASH h(SHASH::str_hash, SHASH::str_cmp);
            h.add("a", &x);
            h.erase(1ul);
        },
        testing::ExitedWithCode(1), "SHASH::erase \\(scalar\\): cannot mix key types");
}

} // namespace
