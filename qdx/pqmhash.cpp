/*
 * Maps pointer or scalar keys to item pointers through rows of sorted lists. Each entry is a small
 * record holding the key and the item; the hash function gets the address of the key, picks a row,
 * and the row finds the record by binary search with the comparison function. The first add fixes
 * the kind of key, and using the other kind afterwards is a fatal error. Rows live in a memory
 * zone owned by the table or by the caller, while records come from a free list shared by all
 * tables. Equal keys are allowed and sit next to each other in one row.
 */
#include "pqmhash.h"

#include "user_msg.h"
#include "zalloc.h"

#include <algorithm>
#include <cstring>
#include <new>

SHASH::LIST_ITEM *SHASH::free_litem_list = nullptr;
unsigned long SHASH::litems_from_heap = 0;

namespace {
struct LITEM_BATCH {
    LITEM_BATCH *next;
};
LITEM_BATCH *litem_batches = nullptr; // keeps every batch reachable for the whole run

// Copying the bytes avoids reading the key through a pointer of an unrelated type.
unsigned long key_value(const void *key_addr) {
    unsigned long v;
    memcpy(&v, key_addr, sizeof v);
    return v;
}
} // namespace

// At least one row is forced, since hashes are reduced modulo the row count. The rows must exist
// before set_cmp_func, which walks them.
SHASH::SHASH(SHASH_HASH_FUNC hash, SHASH_CMP_FUNC cmp, int rows)
    : rows_m(rows > 0 ? rows : 1), memz(new MZONE(1024)), local_mzone(true) {
    make_rows();
    set_hash_func(hash);
    set_cmp_func(cmp);
}

// Rows are placed in the given zone, which the table never deletes and which must outlive it.
SHASH::SHASH(MZONE *zone, SHASH_HASH_FUNC hash, SHASH_CMP_FUNC cmp, int rows)
    : rows_m(rows > 0 ? rows : 1), memz(zone), local_mzone(false) {
    make_rows();
    set_hash_func(hash);
    set_cmp_func(cmp);
}

SHASH::~SHASH() {
    if (!local_mzone) return; // the caller's zone owns the rows
    // The row objects sit inside the zone, so they are destroyed before it is deleted; their
    // destructors hand the list nodes back to the shared free list.
    for (int i = 0; i < rows_m; ++i) hash_table[i].~SLIST();
    delete memz;
}

// Zone memory is raw, so each row is constructed in place and later destroyed by hand. New rows
// have no comparison function until set_cmp_func gives them one.
void SHASH::make_rows() {
    void *mem = memz->alloc(static_cast<uint32_t>(sizeof(SLIST) * rows_m));
    hash_table = static_cast<SLIST *>(mem);
    for (int i = 0; i < rows_m; ++i) {
        new (&hash_table[i]) SLIST(memz);
        hash_table[i].set_mzone(memz);
    }
}

void SHASH::set_cmp_func(SHASH_CMP_FUNC f) {
    itemcmp = f;
    for (int i = 0; i < rows_m; ++i) hash_table[i].set_cmp_func(f);
}

// Stored entries are not moved to new rows, so a changed function would look for them in the wrong
// place. Set it while the table is empty.
void SHASH::set_hash_func(SHASH_HASH_FUNC f) { hashfunc = f; }

// A table that has never had an add accepts both kinds here; the callers then return early because
// there is nothing to find.
void SHASH::check_kind(KEY_TYPE kind, const char *place) {
    if (key_type != NONE && key_type != kind) get_umsg_obj()->die(place, "cannot mix key types");
}

// Stores the pointer and not what it points to, so a string key must stay alive and unchanged. An
// existing equal key is kept, not replaced.
void SHASH::add(const void *key, void *item) {
    if (key_type == NONE)
        key_type = POINTER;
    else if (key_type != POINTER)
        get_umsg_obj()->die("SHASH::add (pointer)", "cannot mix hash key types");
    LIST_ITEM *r = alloc_list_item();
    r->key_types.pointer = key;
    // key points into the record itself, so a record must not be copied by value: the copy would
    // still refer to the old one.
    r->key = &r->key_types;
    r->item = item;
    hash_table[hashfunc(r->key, static_cast<unsigned long>(rows_m)) % rows_m].insert_sorted(r);
    ++size_m;
}

void SHASH::add(unsigned long key, void *item) {
    if (key_type == NONE)
        key_type = SCALAR;
    else if (key_type != SCALAR)
        get_umsg_obj()->die("SHASH::add (scalar)", "cannot mix hash key types");
    LIST_ITEM *r = alloc_list_item();
    // Keys are cut to 32 bits here and in the lookups alike. Where unsigned long has 64 bits,
    // 0x100000005 and 5 are therefore the same key.
    r->key_types.scalar = static_cast<uint32_t>(key);
    r->key = &r->key_types;
    r->item = item;
    hash_table[hashfunc(r->key, static_cast<unsigned long>(rows_m)) % rows_m].insert_sorted(r);
    ++size_m;
}

void SHASH::update(SLIST::NODE *node, void *item) {
    // The node carries the record, not the caller's item. Only the item in it changes, so the key
    // and the sort order of the row stay valid.
    if (node && node->item) static_cast<LIST_ITEM *>(node->item)->item = item;
}

// Empties the table but keeps its key kind, so a cleared pointer table still refuses scalars.
void SHASH::clear() {
    if (!local_mzone) {
        for (int i = 0; i < rows_m; ++i) hash_table[i].clear();
    } else {
        // The rows are destroyed before the reset takes their memory away, then built anew; the
        // new ones need the comparison function again.
        for (int i = 0; i < rows_m; ++i) hash_table[i].~SLIST();
        memz->reset();
        make_rows();
        for (int i = 0; i < rows_m; ++i) hash_table[i].set_cmp_func(itemcmp);
    }
    size_m = 0;
}

SLIST::NODE *SHASH::search(LIST_ITEM *probe, bool first) {
    SLIST &row = hash_table[hashfunc(probe->key, static_cast<unsigned long>(rows_m)) % rows_m];
    if (first) {
        // find_first walks back along the node links, so these must follow the sorted order, not
        // just the lookup table of the row.
        row.sort(false);
        return row.find_first(probe);
    }
    return row.find(probe);
}

void SHASH::erase(const void *key) {
    check_kind(POINTER, "SHASH::erase (pointer)");
    if (key_type == NONE) return;
    LIST_ITEM probe{};
    probe.key_types.pointer = key;
    probe.key = &probe.key_types;
    SLIST &row = hash_table[hashfunc(probe.key, static_cast<unsigned long>(rows_m)) % rows_m];
    SLIST::NODE *n = row.find(&probe);
    if (!n) return;
    // Passing the item picks the overload that closes the gap in the sorted table, so the row need
    // not be sorted again. One entry goes per call; others with an equal key remain.
    row.erase(n->item);
    --size_m;
}

void SHASH::erase(unsigned long key) {
    check_kind(SCALAR, "SHASH::erase (scalar)");
    if (key_type == NONE) return;
    LIST_ITEM probe{};
    probe.key_types.scalar = static_cast<uint32_t>(key);
    probe.key = &probe.key_types;
    SLIST &row = hash_table[hashfunc(probe.key, static_cast<unsigned long>(rows_m)) % rows_m];
    SLIST::NODE *n = row.find(&probe);
    if (!n) return;
    row.erase(n->item);
    --size_m;
}

// The node knows its row, so no hashing is needed. It must belong to this table, because the count
// drops without a check, and it must not be used afterwards.
void SHASH::erase(SLIST::NODE *node) {
    if (!node || !node->list) return;
    node->list->erase(node);
    --size_m;
}

void SHASH::adjust_mempoolsz() {
    if (local_mzone && size_m > 40) memz->set_min_alloc(static_cast<uint32_t>((size_m / 4) * 32));
}

SHASH::LIST_ITEM *SHASH::alloc_list_item() {
    if (!free_litem_list) {
        // Batches start at 32 records and later grow to half of all records so far: the totals run
        // 32, 64, 96, then 144. The extra slot in front holds the batch link.
        unsigned long batch = std::max(32ul, litems_from_heap / 2);
        auto *raw = static_cast<unsigned char *>(ralloc(sizeof(LIST_ITEM) * (batch + 1)));
        auto *b = reinterpret_cast<LITEM_BATCH *>(raw);
        b->next = litem_batches;
        litem_batches = b;
        auto *recs = reinterpret_cast<LIST_ITEM *>(raw + sizeof(LIST_ITEM));
        for (unsigned long i = 0; i + 1 < batch; ++i) recs[i].next = &recs[i + 1];
        recs[batch - 1].next = nullptr;
        free_litem_list = recs;
        litems_from_heap += batch;
    }
    LIST_ITEM *r = free_litem_list;
    free_litem_list = r->next;
    r->item = nullptr;
    return r;
}

// Derives the row number from the position of the list in the row array; -1 means the node is in
// no row of this table.
int SHASH::row_of(const SLIST::NODE *node) const {
    const SLIST *row = node->mylist();
    if (!row || row < hash_table || row >= hash_table + rows_m) return -1;
    return static_cast<int>(row - hash_table);
}

SLIST::NODE *SHASH::begin() {
    for (int i = 0; i < rows_m; ++i)
        if (SLIST::NODE *n = hash_table[i].begin()) return n;
    return nullptr;
}

// Returns the last entry itself, not a position past it as standard containers do.
SLIST::NODE *SHASH::end() {
    for (int i = rows_m - 1; i >= 0; --i)
        if (SLIST::NODE *n = hash_table[i].end()) return n;
    return nullptr;
}

// Steps within the row, then to the next non-empty row. Fetch the next node before erasing the
// current one, since an erased node's link leads into the free list.
SLIST::NODE *SHASH::next(SLIST::NODE *node) {
    if (!node) return nullptr;
    if (SLIST::NODE *n = node->next) return n;
    int r = row_of(node);
    if (r < 0) return nullptr;
    for (int i = r + 1; i < rows_m; ++i)
        if (SLIST::NODE *n = hash_table[i].begin()) return n;
    return nullptr;
}

SLIST::NODE *SHASH::prev(SLIST::NODE *node) {
    if (!node) return nullptr;
    if (SLIST::NODE *n = node->prev) return n;
    int r = row_of(node);
    for (int i = r - 1; i >= 0; --i)
        if (SLIST::NODE *n = hash_table[i].end()) return n;
    return nullptr;
}

SLIST::NODE *SHASH::find(const void *key) {
    check_kind(POINTER, "SHASH::find (pointer)");
    if (key_type == NONE) return nullptr;
    LIST_ITEM probe{};
    probe.key_types.pointer = key;
    probe.key = &probe.key_types;
    return search(&probe, true);
}

SLIST::NODE *SHASH::find(unsigned long key) {
    check_kind(SCALAR, "SHASH::find (scalar)");
    if (key_type == NONE) return nullptr;
    LIST_ITEM probe{};
    probe.key_types.scalar = static_cast<uint32_t>(key);
    probe.key = &probe.key_types;
    return search(&probe, true);
}

// Same as find, which already returns the first of several equal keys.
SLIST::NODE *SHASH::find_first(const void *key) { return find(key); }
SLIST::NODE *SHASH::find_first(unsigned long key) { return find(key); }

SLIST::NODE *SHASH::find_next(SLIST::NODE *node) {
    if (!node || !node->list) return nullptr;
    return node->list->find_next(node);
}

void SHASH::dump(FILE *f) {
    int empty = 0;
    for (int i = 0; i < rows_m; ++i)
        if (hash_table[i].is_empty()) ++empty;
    fprintf(f, "SHASH:  0x%08lx\n", reinterpret_cast<unsigned long>(this));
    fprintf(f, "SIZE:     %08d\n", size_m);
    fprintf(f, "ROWS:     %08d\n", rows_m);
    fprintf(f, "  - %d/%d Rows are empty\n", empty, rows_m);
    for (int i = 0; i < rows_m; ++i)
        if (!hash_table[i].is_empty()) fprintf(f, "  - Row %d has %d entries\n", i, hash_table[i].size());
    fprintf(f, "\n");
}

// Shifts four bits per character and folds the top four bits back in, so the result stays below
// 2^28. For "ab" it is 97 * 16 + 98 = 1650. Characters are taken as signed on every platform, so
// bytes from 0x80 up are sign extended; null hashes to 0.
unsigned long SHASH::str_hash_value(const char *s) {
    uint32_t h = 0;
    if (!s) return 0;
    for (; *s; ++s) {
        int32_t c = static_cast<signed char>(*s);
        h = (h << 4) + static_cast<uint32_t>(c);
        uint32_t g = h & 0xF0000000u;
        if (g) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

// key_addr is the address of the stored string pointer, not of the characters, hence the extra
// load.
unsigned long SHASH::str_hash(const void *key_addr, unsigned long rows) {
    const char *s;
    memcpy(&s, key_addr, sizeof s);
    return str_hash_value(s) % rows;
}

unsigned long SHASH::ptr_hash(const void *key_addr, unsigned long rows) {
    // Aligned pointers have equal low bits; dropping two of them spreads 0x1000 and 0x1004 to
    // neighbouring rows.
    return (key_value(key_addr) >> 2) % rows;
}

unsigned long SHASH::UINT32_hash(const void *key_addr, unsigned long rows) {
    return key_value(key_addr) % rows;
}

int SHASH::str_cmp(const void *a, const void *b) {
    const char *x, *y;
    memcpy(&x, static_cast<const LIST_ITEM *>(a)->key, sizeof x);
    memcpy(&y, static_cast<const LIST_ITEM *>(b)->key, sizeof y);
    // Null keys are legal: they equal each other and sort before any string.
    if (!x || !y) return x == y ? 0 : (x ? 1 : -1);
    return strcmp(x, y);
}

int SHASH::UINT32_cmp(const void *a, const void *b) {
    unsigned long x = key_value(static_cast<const LIST_ITEM *>(a)->key);
    unsigned long y = key_value(static_cast<const LIST_ITEM *>(b)->key);
    // Compared instead of subtracted, because an unsigned difference would wrap around.
    if (x == y) return 0;
    return x > y ? 1 : -1;
}
