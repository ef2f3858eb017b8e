/*
 * Checks the SLIST linked list, which stores item pointers in nodes and can also keep a sorted
 * table for lookups. Sorting, searching and duplicate removal use a compare function that has to
 * be set first. A lookup builds the table when it is stale, and an append makes it stale again.
 * The last test runs in child processes, because a needed but absent compare function ends the
 * program.
 */
#include "pqmlist.h"

#include "user_msg.h"
#include "zalloc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Items are small records compared by value; the tag tells equal values apart.
struct V {
    int v;
    char tag;
};
// Returns -1, 0 or 1 without subtracting, so extreme ints cannot overflow. The tag is ignored: 2b
// and 2B compare equal.
int vcmp(const void *a, const void *b) {
    int x = static_cast<const V *>(a)->v, y = static_cast<const V *>(b)->v;
    return x < y ? -1 : x > y;
}

// Walks the links, not the sorted table, so the string shows link order. A one-digit item takes
// three characters, which the substr() offsets below depend on.
std::string order(SLIST &l) {
    std::string s;
    EACH_OBJECT_IN_SLIST(&l, x, V *) {
        s += std::to_string(x->v);
        s += x->tag;
        s += ' ';
    }
    return s;
}

TEST(List, AppendPrependInsertRemove) {
    V a{1, 'a'}, b{2, 'b'}, c{3, 'c'}, d{4, 'd'};
    SLIST l;
    EXPECT_TRUE(l.is_empty());
    EXPECT_EQ(l.remove_first(), nullptr);
    l.append(&b);
    l.prepend(&a);
    // add() returns the new node, and insert() puts c in front of it: 1 2 4 becomes 1 2 3 4.
    SLIST::NODE *nd = l.add(&d);
    l.insert(&c, nd);
    EXPECT_EQ(order(l), "1a 2b 3c 4d ");
    EXPECT_EQ(l.size(), 4);
    EXPECT_EQ(l.begin()->mylist(), &l);
    EXPECT_EQ(*reinterpret_cast<void **>(l.begin()), &a); // a node's first word is its item
    EXPECT_EQ(l.remove_first(), &a);
    EXPECT_EQ(l.remove_last(), &d);
    // A null position moves the node to the end, so 2b 3c becomes 3c 2b.
    l.move_node(l.begin(), nullptr);
    EXPECT_EQ(order(l), "3c 2b ");
    EXPECT_EQ(SLIST_ITEM(SLIST_NEXT(l.begin()), V *), &b);
    EXPECT_EQ(SLIST_NEXT(l.end()), nullptr);

    EACH_ITEM_IN_SLIST_FOR_RM(&l, n, nx) l.erase(n);
    EXPECT_TRUE(l.is_empty());
    EXPECT_EQ(l.begin(), nullptr);
    EXPECT_EQ(l.end(), nullptr);
}

TEST(List, StableSortAndFindFirst) {
    V items[] = {{3, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {1, 'e'}};
    SLIST l;
    l.set_cmp_func(vcmp);
    for (auto &x : items) l.append(&x);
    l.sort();
    // The sort has to be stable: the three 1s keep their append order b, d, e, and find_first()
    // then returns b.
    EXPECT_EQ(order(l), "1b 1d 1e 2c 3a ");
    V key{1, '?'};
    EXPECT_EQ(SLIST_ITEM(l.find_first(&key), V *), &items[1]);
    SLIST::NODE *n = l.find_first(&key);
    n = l.find_next(n);
    EXPECT_EQ(SLIST_ITEM(n, V *), &items[3]);
    EXPECT_EQ(SLIST_ITEM(l.find_next(n), V *), &items[4]);
    V missing{5, '?'};
    EXPECT_EQ(l.find(&missing), nullptr);
    V two{2, '?'};
    // An item equal to the key counts as its successor, and likewise as its predecessor below. Key
    // 0 lies under the smallest item and key 5 above the largest, so those searches return null.
    EXPECT_EQ(SLIST_ITEM(l.find_insert_succ(&two), V *), &items[2]);
    V k25{3, '?'};
    EXPECT_EQ(SLIST_ITEM(l.find_insert_pred(&k25), V *), &items[0]);
    V k0{0, '?'};
    EXPECT_EQ(l.find_insert_pred(&k0), nullptr);
    EXPECT_EQ(l.find_insert_succ(&missing), nullptr);
}

TEST(List, IndexRebuiltOnlyWhenStale) {
    // The lambda captures nothing, so it counts through a static, which is reset for repeated
    // runs.
    static int calls;
    calls = 0;
    auto counting = [](const void *a, const void *b) {
        ++calls;
        return vcmp(a, b);
    };
    std::vector<V> items;
    // 37 and 64 share no factor, so the values 0 to 63 appear once each but out of order: 0, 37,
    // 10, 47 and so on.
    for (int i = 0; i < 64; ++i) items.push_back({(i * 37) % 64, 'x'});
    SLIST l;
    l.set_cmp_func(counting);
    // The vector is full before addresses are taken; a later push_back could move the items and
    // leave the nodes dangling.
    for (auto &x : items) l.append(&x);
    EXPECT_FALSE(l.has_sorted_table());
    V key{10, '?'};
    ASSERT_NE(l.find(&key), nullptr);
    EXPECT_TRUE(l.has_sorted_table());
    EXPECT_FALSE(l.is_sorted()); // the links are untouched by a lookup
    int after_build = calls;
    for (int i = 0; i < 64; ++i) {
        V k{i, '?'};
        EXPECT_EQ(SLIST_ITEM(l.find(&k), V *)->v, i);
    }
    // Bisecting 64 entries takes at most 7 compares, so 64 lookups stay within 448.
    EXPECT_LE(calls - after_build, 64 * 7); // bisection only, no rebuild
    l.set_cmp_func(counting);               // the same function keeps the table
    EXPECT_TRUE(l.has_sorted_table());
    V extra{100, 'y'};
    l.append(&extra);
    EXPECT_FALSE(l.has_sorted_table());
    l.set_node_modified();
    EXPECT_FALSE(l.has_sorted_table());
}

TEST(List, InsertSortedKeepsLinksAndTableValid) {
    V a{5, 'a'}, b{2, 'b'}, c{8, 'c'}, d{5, 'd'};
    SLIST l;
    l.set_cmp_func(vcmp);
    l.insert_sorted(&a);
    l.insert_sorted(&b);
    EXPECT_TRUE(l.is_sorted());
    EXPECT_TRUE(l.has_sorted_table());
    l.insert_sorted(&c);
    l.insert_sorted(&d);
    EXPECT_TRUE(l.has_sorted_table());
    // The two 5s fill characters 3 to 8 in an order this test leaves open, so just the ends are
    // checked.
    EXPECT_EQ(order(l).substr(0, 3), "2b ");
    EXPECT_EQ(order(l).substr(9), "8c ");
    V k{5, '?'};
    EXPECT_EQ(SLIST_ITEM(l.find_first(&k), V *)->v, 5);
    EXPECT_EQ(l.size(), 4);
}

TEST(List, EraseByItemDependsOnTable) {
    V a{1, 'a'}, b{2, 'b'}, b2{2, 'B'};
    SLIST l;
    l.set_cmp_func(vcmp);
    l.append(&a);
    l.append(&b);
    l.erase(&b2); // stale table: only the identical pointer goes
    EXPECT_EQ(l.size(), 2);
    l.sort();
    l.erase(&b2); // valid table: an equal item goes
    EXPECT_EQ(order(l), "1a ");
    EXPECT_TRUE(l.has_sorted_table());
}

TEST(List, UniqKeepsLastOfEachRunAndPurgeDropsNullItems) {
    V items[] = {{2, 'a'}, {1, 'b'}, {2, 'c'}, {3, 'd'}, {1, 'e'}};
    SLIST l;
    l.set_cmp_func(vcmp);
    for (auto &x : items) l.append(&x);
    // Equal items need not be adjacent: 2a and 1b go because 2c and 1e come later.
    l.uniq();
    EXPECT_EQ(order(l), "2c 3d 1e ");
    EXPECT_EQ(l.size(), 3);

    l.begin()->next->item = nullptr;
    l.purge();
    EXPECT_EQ(order(l), "2c 1e ");
    EXPECT_EQ(l.size(), 2);
}

TEST(List, CopyMergePremerge) {
    V a{1, 'a'}, b{2, 'b'}, c{3, 'c'};
    SLIST src, dst;
    src.set_cmp_func(vcmp);
    src.append(&a);
    src.append(&b);
    dst.append(&c);
    // premerge() puts the source items in front and merge() puts them behind; src keeps its own
    // two.
    dst.premerge(&src);
    EXPECT_EQ(order(dst), "1a 2b 3c ");
    dst.merge(&src);
    EXPECT_EQ(order(dst), "1a 2b 3c 1a 2b ");
    dst.merge(nullptr);
    SLIST cp;
    cp.copy(&src);
    EXPECT_EQ(order(cp), "1a 2b ");
    EXPECT_TRUE(cp.is_cmp_func(vcmp));
    EXPECT_FALSE(cp.has_sorted_table());
    EXPECT_EQ(src.size(), 2);
}

TEST(List, FindCompareFunctionAndPointerOrder) {
    int x[3];
    SLIST l;
    l.set_find_cmp_func(SLIST::ptr_cmp); // also becomes the item order
    EXPECT_TRUE(l.is_cmp_func(SLIST::ptr_cmp));
    l.append(&x[2]);
    l.append(&x[0]);
    l.append(&x[1]);
    l.sort();
    EXPECT_EQ(l.begin()->item, &x[0]);
    EXPECT_EQ(SLIST_ITEM(l.find(&x[1]), int *), &x[1]);
    EXPECT_EQ(SLIST::ptr_cmp(&x[0], &x[0]), 0);
    EXPECT_EQ(SLIST::ptr_cmp(&x[1], &x[0]), 1);
}

TEST(List, EmptyListNeedsNoCompareFunction) {
    SLIST l;
    int k = 0;
    EXPECT_EQ(l.find(&k), nullptr);
    l.sort();
    EXPECT_EQ(l.remove_last(), nullptr);
}

TEST(List, OwnZoneGrowsWithTheList) {
    SLIST l;
    l.set_cmp_func(SLIST::ptr_cmp);
    EXPECT_EQ(l.mzone()->minimum_alloc(), 200u); // made on first use
    static char items[100];
    for (auto &c : items) l.append(&c);
    // 100 items raise the minimum from 200 to 25 * 20 = 500.
    EXPECT_EQ(l.mzone()->minimum_alloc(), (100u / 4) * 20);
    // Declared before the list, so it is destroyed after the list that uses it.
    MZONE z;
    SLIST shared(&z);
    EXPECT_EQ(shared.mzone(), &z);
}

TEST(List, Dump) {
    int a;
    SLIST l;
    l.append(&a);
    testing::internal::CaptureStdout();
    l.dump();
    std::string out = testing::internal::GetCapturedStdout();
    // The address differs between runs, so the match stops at 0x.
    EXPECT_NE(out.find("SIZE:     00000001\nITEMS:\n0         :  0x"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

TEST(ListDeath, MissingCompareFunction) {
    int a, b;
    // The message is broken over two lines, the second indented by 19 spaces.
    EXPECT_EXIT(
        {
            SLIST l;
            l.append(&a);
            l.find(&b);
        },
        testing::ExitedWithCode(1),
        "^>> internal error: SLIST::find_index: Use set_cmp_func to specify compare\n {19}function\n$");
    EXPECT_EXIT(
        {
            SLIST l;
            l.append(&a);
            l.append(&b);
            l.sort();
        },
        testing::ExitedWithCode(1), "SLIST::stable_itemcmp: Use set_cmp_func");
    EXPECT_EXIT(
        {
            SLIST l;
            l.append(&a);
            l.find_next(l.begin());
        },
        testing::ExitedWithCode(1), "SLIST::find_next: Use set_cmp_func");
}

} // namespace
