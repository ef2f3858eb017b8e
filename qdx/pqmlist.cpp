/*
 * Implements a doubly linked list of item pointers with an optional sorted array of its nodes for
 * binary search. Lookups build the array when needed, and most changes to the list merely mark it
 * stale. Two flags are kept apart: sorted_table_available says that the array is in order,
 * nodes_are_sorted that the links follow the same order. The array lives in a memory zone, while
 * nodes come from a free list shared by all lists. Items belong to the caller and are never freed
 * here.
 */
#include "pqmlist.h"

#include "user_msg.h"
#include "zalloc.h"

#include <algorithm>
#include <cstring>

// A node freed by one list may be handed out by another, so a pointer to an erased node must not
// be kept.
SLIST::NODE *SLIST::free_node_list = nullptr;
unsigned long SLIST::nodes_from_heap = 0;

namespace {
// Node batches stay reachable through this chain, so lost nodes are never reported as
// leaks and the heap blocks live for the whole run.
struct NODE_BATCH {
    NODE_BATCH *next;
};
NODE_BATCH *node_batches = nullptr;

const char kNoCmp[] = "Use set_cmp_func to specify compare function";
} // namespace

SLIST::SLIST(MZONE *zone) : memz(zone) {}

SLIST::~SLIST() {
    clear();
    if (local_mzone) delete memz;
}

// Setting the same function again keeps the sorted table; a different one would order it
// differently, so the table is dropped.
void SLIST::set_cmp_func(SLIST_CMP_FUNC f) {
    if (f == itemcmp) return;
    itemcmp = f;
    clear_sorted_table();
}

// Used by find and find_first only. It must agree with the order of itemcmp, because the table it
// searches is sorted by that. Without an itemcmp it takes over sorting too.
void SLIST::set_find_cmp_func(SLIST_CMP_FUNC f) {
    find_itemcmp = f;
    if (!itemcmp) set_cmp_func(f);
}

// Drops all items, and forgets the table, whose memory belongs to the old zone.
void SLIST::set_mzone(MZONE *zone) {
    if (size_m) clear();
    if (local_mzone) delete memz;
    local_mzone = false;
    sorted_table = nullptr;
    sorted_table_size = 0;
    sorted_table_available = false;
    memz = zone;
}

bool SLIST::is_cmp_func(SLIST_CMP_FUNC f) { return f == itemcmp; }

void SLIST::premerge(SLIST *other) {
    if (!other || other == this || other->is_empty()) return;
    // The old head is kept as a fixed insertion point, so the other list keeps its order: 1, 2
    // merged in front of 3 gives 1, 2, 3. On an empty list it is null and insert appends.
    NODE *first = head;
    for (NODE *n = other->head; n; n = n->next) insert(n->item, first);
}

void SLIST::merge(SLIST *other) {
    if (!other || other->is_empty()) return;
    NODE *last = other->tail; // stops at the old end when merging a list into itself
    for (NODE *n = other->head; n; n = n->next) {
        append(n->item);
        if (n == last) break;
    }
}

SLIST::NODE *SLIST::prepend(void *item) {
    NODE *n = alloc_node(item);
    link_node(n, head);
    ++size_m;
    clear_sorted_table();
    adjust_mempoolsz();
    return n;
}

SLIST::NODE *SLIST::append(void *item) {
    NODE *n = alloc_node(item);
    link_node(n, nullptr);
    ++size_m;
    clear_sorted_table();
    adjust_mempoolsz();
    return n;
}

// pos must be a node of this list; null appends.
void SLIST::insert(void *item, NODE *pos) {
    NODE *n = alloc_node(item);
    link_node(n, pos);
    ++size_m;
    clear_sorted_table();
    adjust_mempoolsz();
}

// Keeps list and table sorted together, so a run of inserts needs no new sort. Inserting 25 into
// 10, 20, 30 gives p = 2: the entry for 30 moves up one slot and the node is linked before it. An
// equal item goes before the one the search hit, so equal items are not kept in order of arrival.
void SLIST::insert_sorted(void *item) {
    NODE *n = alloc_node(item);
    sort(false);
    int p = 0;
    find_index(item, &p, itemcmp);
    // Room for one more entry is needed before the memmove shifts the tail up.
    grow_sorted_table(static_cast<int>(size_m) + 1);
    if (static_cast<unsigned long>(p) < size_m) {
        NODE *at = sorted_table[p];
        memmove(sorted_table + p + 1, sorted_table + p, sizeof(NODE *) * (size_m - p));
        link_node(n, at);
    } else {
        link_node(n, nullptr);
    }
    ++size_m;
    adjust_mempoolsz();
    sorted_table[p] = n;
    // Set here because sort returns early on an empty list and leaves both flags false.
    nodes_are_sorted = true;
    sorted_table_available = true;
}

void SLIST::move_node(NODE *node, NODE *pos) {
    // A node from another list is ignored. pos is not checked: it must be in this list, or null to
    // move the node to the end.
    if (!node || node->list != this || node == pos) return;
    unlink_node(node);
    link_node(node, pos);
    clear_sorted_table();
}

void *SLIST::remove_first() {
    NODE *n = head;
    if (!n) return nullptr;
    // Saved first, because free_node wipes the item.
    void *item = n->item;
    unlink_node(n);
    free_node(n);
    --size_m;
    clear_sorted_table();
    return item;
}

void *SLIST::remove_last() {
    NODE *n = tail;
    if (!n) return nullptr;
    void *item = n->item;
    unlink_node(n);
    free_node(n);
    --size_m;
    clear_sorted_table();
    return item;
}

// Does nothing if the links are already in order. An available table is reused even with force, so
// call set_node_modified first when an item was changed in place.
void SLIST::sort(bool force) {
    if (force) nodes_are_sorted = false;
    if (nodes_are_sorted || !head) return;
    build_sorted_table();
    for (unsigned long i = 0; i < size_m; ++i) {
        NODE *n = sorted_table[i];
        n->prev = i ? sorted_table[i - 1] : nullptr;
        n->next = i + 1 < size_m ? sorted_table[i + 1] : nullptr;
    }
    head = sorted_table[0];
    tail = sorted_table[size_m - 1];
    nodes_are_sorted = true;
}

// Hands the whole chain to the free list in one splice. The loop only clears the owner, which lets
// erase(NODE *) reject these nodes later.
void SLIST::clear() {
    if (!head) return;
    for (NODE *n = head; n; n = n->next) n->list = nullptr;
    tail->next = free_node_list;
    free_node_list = head;
    head = tail = nullptr;
    size_m = 0;
    clear_sorted_table();
}

void SLIST::erase(void *item) {
    // With a table, the item is matched by comparison, so any equal item may be the one removed;
    // without it, only the same pointer matches.
    if (sorted_table_available && size_m) {
        int p = 0;
        if (find_index(item, &p, itemcmp) && sorted_table[p]->item) {
            NODE *n = sorted_table[p];
            // Closing the gap keeps the table usable: with 5 entries and p = 1, three entries move
            // down.
            memmove(sorted_table + p, sorted_table + p + 1, sizeof(NODE *) * (size_m - p - 1));
            erase_node(n);
        }
        return;
    }
    for (NODE *n = head; n; n = n->next) {
        if (n->item == item) {
            erase(n);
            return;
        }
    }
}

void SLIST::erase(NODE *node) {
    if (!node || node->list != this) return;
    unlink_node(node);
    free_node(node);
    --size_m;
    clear_sorted_table();
}

void SLIST::purge() {
    bool removed = false;
    for (NODE *n = head, *nx; n; n = nx) {
        // Read in advance, because unlink_node clears the link.
        nx = n->next;
        if (!n->item) {
            unlink_node(n);
            n->list = nullptr;
            --size_m;
            removed = true;
        }
    }
    if (removed) clear_sorted_table();
}

// Drops the earlier node of each equal pair, so of three equal items the last in list order
// survives. The remaining nodes keep their places in the chain.
void SLIST::uniq() {
    // The table still has its old length while size_m shrinks, so the loop runs on the count from
    // before.
    unsigned long before = size_m;
    build_sorted_table();
    if (itemcmp && size_m >= 2) {
        for (unsigned long i = 0; i + 1 < before; ++i) {
            NODE *a = sorted_table[i];
            NODE *b = sorted_table[i + 1];
            if (itemcmp(a->item, b->item) == 0) {
                unlink_node(a);
                a->list = nullptr;
                --size_m;
            }
        }
    }
    if (size_m != before) clear_sorted_table();
}

// Copies item pointers and both comparison functions, not the items or the zone. other must be a
// different list, since this one is emptied first.
void SLIST::copy(SLIST *other) {
    clear();
    if (!other) return;
    itemcmp = other->itemcmp;
    find_itemcmp = other->find_itemcmp;
    clear_sorted_table();
    for (NODE *n = other->head; n; n = n->next) append(n->item);
}

// To be called after an item was changed through its node, as the list cannot notice that its
// order may be wrong.
void SLIST::set_node_modified() { clear_sorted_table(); }

// Sets owner and links only; callers adjust size_m and deal with the sorted table.
void SLIST::link_node(NODE *node, NODE *pos) {
    node->list = this;
    if (!pos) {
        node->prev = tail;
        node->next = nullptr;
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
        return;
    }
    node->next = pos;
    node->prev = pos->prev;
    if (pos->prev)
        pos->prev->next = node;
    else
        head = node;
    pos->prev = node;
}

void SLIST::unlink_node(NODE *node) {
    if (!node || node->list != this) return;
    if (node->prev)
        node->prev->next = node->next;
    else
        head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        tail = node->prev;
    node->next = node->prev = nullptr;
}

// Leaves the sorted table alone, so the caller must already have taken the node out of it.
void SLIST::erase_node(NODE *node) {
    if (!node || !node->item) return;
    unlink_node(node);
    free_node(node);
    --size_m;
}

void SLIST::build_sorted_table() {
    if (!size_m || sorted_table_available) return;
    grow_sorted_table(static_cast<int>(size_m));
    unsigned long i = 0;
    for (NODE *n = head; n; n = n->next) {
        sorted_table[i] = n;
        // The position in the chain is recorded as a tie breaker for the sort.
        n->index = i++;
    }
    qsort(sorted_table, static_cast<int>(size_m));
    sorted_table_available = true;
}

// Only the flags fall; the array memory is kept for the next build.
void SLIST::clear_sorted_table() {
    nodes_are_sorted = false;
    sorted_table_available = false;
}

void SLIST::grow_sorted_table(int m) {
    if (sorted_table_size >= m) return;
    // The first allocation is exact, later ones add a quarter: going from 40 to 41 entries
    // reserves 41 + 10 = 51. The old array is left to the zone.
    int cap = sorted_table_size == 0 ? m : m + m / 4;
    NODE **t = static_cast<NODE **>(mzone()->alloc(static_cast<uint32_t>(sizeof(NODE *) * cap)));
    if (sorted_table && sorted_table_size) memcpy(t, sorted_table, sizeof(NODE *) * sorted_table_size);
    sorted_table = t;
    sorted_table_size = cap;
}

void SLIST::qsort(NODE **nodes, int count) {
    if (!nodes || count <= 1) return;
    // std::sort requires a consistent ordering, so itemcmp must be a strict weak one. It is not
    // stable by itself; the node index makes it so.
    std::sort(nodes, nodes + count, [this](NODE *a, NODE *b) { return stable_itemcmp(a, b) < 0; });
}

int SLIST::stable_itemcmp(NODE *a, NODE *b) {
    if (!itemcmp) get_umsg_obj()->die("SLIST::stable_itemcmp", "%s", kNoCmp);
    int r = itemcmp(a->item, b->item);
    if (r) return r;
    if (a->index < b->index) return -1;
    return a->index > b->index ? 1 : 0;
}

// On a hit *pos is some matching entry, not necessarily the first; on a miss it is where the key
// would be inserted. For 25 in 10, 20, 30, 40 the probes are 20 and then 30, and as the last one
// was too large its index 2 is the answer.
bool SLIST::find_index(const void *key, int *pos, SLIST_CMP_FUNC cmp) {
    if (!size_m) {
        *pos = 0;
        return false;
    }
    if (!cmp) get_umsg_obj()->die("SLIST::find_index", "%s", kNoCmp);
    build_sorted_table();
    // Signed, because hi drops to -1 when the key sorts before everything.
    long lo = 0, hi = static_cast<long>(size_m) - 1, mid = 0;
    int r = 0;
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        r = cmp(key, sorted_table[mid]->item);
        if (r == 0) {
            *pos = static_cast<int>(mid);
            return true;
        }
        if (r < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    *pos = static_cast<int>(r < 0 ? mid : mid + 1);
    return false;
}

void SLIST::adjust_mempoolsz() {
    // Larger lists ask their own zone for bigger blocks, as the table will grow: 100 items give 25
    // * 20 = 500.
    if (local_mzone && size_m > 40) memz->set_min_alloc(static_cast<uint32_t>((size_m / 4) * 20));
}

SLIST::NODE *SLIST::alloc_node(void *item) {
    if (!free_node_list) {
        // At least 32 nodes, later half of all nodes taken so far, so long lists need few heap
        // calls.
        unsigned long batch = std::max(32ul, nodes_from_heap / 2);
        // One extra slot in front holds the batch link.
        auto *raw = static_cast<unsigned char *>(ralloc(sizeof(NODE) * (batch + 1)));
        auto *b = reinterpret_cast<NODE_BATCH *>(raw);
        b->next = node_batches;
        node_batches = b;
        NODE *nodes = reinterpret_cast<NODE *>(raw + sizeof(NODE));
        for (unsigned long i = 0; i + 1 < batch; ++i) nodes[i].next = &nodes[i + 1];
        nodes[batch - 1].next = nullptr;
        free_node_list = nodes;
        nodes_from_heap += batch;
    }
    NODE *n = free_node_list;
    free_node_list = n->next;
    n->item = item;
    n->next = n->prev = nullptr;
    n->list = this;
    n->index = 0;
    return n;
}

void SLIST::free_node(NODE *n) {
    // A null owner marks the node as free, and next then serves as the free list link.
    n->list = nullptr;
    n->item = nullptr;
    n->prev = nullptr;
    n->next = free_node_list;
    free_node_list = n;
}

SLIST::NODE *SLIST::find(const void *key) {
    SLIST_CMP_FUNC c = find_itemcmp ? find_itemcmp : itemcmp;
    int p = 0;
    if (!find_index(key, &p, c)) return nullptr;
    return sorted_table[p];
}

// Walks back over equal neighbours along the links, so it finds the first match only if the list
// was sorted beforehand, as SHASH::search does.
SLIST::NODE *SLIST::find_first(const void *key) {
    NODE *n = find(key);
    if (!n) return nullptr;
    SLIST_CMP_FUNC c = find_itemcmp ? find_itemcmp : itemcmp;
    while (n->prev && c(n->prev->item, key) == 0) n = n->prev;
    return n;
}

// Scans all later nodes with itemcmp, so it also works on an unsorted list but costs a full pass
// when nothing matches.
SLIST::NODE *SLIST::find_next(NODE *node) {
    if (!itemcmp) get_umsg_obj()->die("SLIST::find_next", "%s", kNoCmp);
    if (!node) return nullptr;
    for (NODE *n = node->next; n; n = n->next)
        if (itemcmp(n->item, node->item) == 0) return n;
    return nullptr;
}

// In 10, 20, 30 the key 25 gives 30, an existing key gives a node equal to it, and 35 gives null.
SLIST::NODE *SLIST::find_insert_succ(const void *key) {
    int p = 0;
    find_index(key, &p, itemcmp);
    if (static_cast<unsigned long>(p) >= size_m) return nullptr;
    return sorted_table[p];
}

SLIST::NODE *SLIST::find_insert_pred(const void *key) {
    int p = 0;
    // The counterpart: 25 gives the entry before its insertion point, 20, while a key below
    // everything gives null.
    if (find_index(key, &p, itemcmp)) return sorted_table[p];
    if (p == 0) return nullptr;
    return sorted_table[p - 1];
}

// A list without a zone makes a small one on first need and then has to delete it itself.
MZONE *SLIST::mzone() {
    if (!memz) {
        memz = new MZONE(200);
        local_mzone = true;
    }
    return memz;
}

void SLIST::dump(FILE *f) {
    fprintf(f, "SLIST:  0x%08lx\n", reinterpret_cast<unsigned long>(this));
    fprintf(f, "SIZE:     %08ld\n", static_cast<long>(size_m));
    fprintf(f, "ITEMS:\n");
    int i = 0;
    for (NODE *n = head; n; n = n->next)
        fprintf(f, "%-10d:  0x%08lx  0x%08lx\n", i++, reinterpret_cast<unsigned long>(n),
                reinterpret_cast<unsigned long>(n->item));
    fprintf(f, "\n");
}

int SLIST::ptr_cmp(const void *a, const void *b) {
    auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    if (x == y) return 0;
    return x > y ? 1 : -1;
}
