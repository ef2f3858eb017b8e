#ifndef QDX_PQMHASH_H
#define QDX_PQMHASH_H

// SHASH: hash table of {key, item} entries whose rows are SLISTs kept in key order.
// Keys are pointers or 32-bit scalars; the kind is fixed by the first insertion.

#include "pqmlist.h"

#include <cstdio>

class MZONE;

// Hash and compare functions see the address of the stored key value (the pointer or the
// scalar), so one signature serves both key kinds; compare functions get two entries.
typedef unsigned long (*SHASH_HASH_FUNC)(const void *key_addr, unsigned long rows);
typedef int (*SHASH_CMP_FUNC)(const void *, const void *);

class SHASH {
public:
    struct LIST_ITEM {
        const void *key; // address of key_types
        union {
            void *item;
            LIST_ITEM *next; // while in the free pool
        };
        union {
            const void *pointer;
            unsigned long scalar;
        } key_types;
    };
    enum KEY_TYPE { NONE = 0, POINTER = 1, SCALAR = 2 };

    SHASH(SHASH_HASH_FUNC hash, SHASH_CMP_FUNC cmp, int rows = 521);
    SHASH(MZONE *zone, SHASH_HASH_FUNC hash, SHASH_CMP_FUNC cmp, int rows = 521);
    SHASH(const SHASH &) = delete;
    SHASH &operator=(const SHASH &) = delete;

    virtual ~SHASH();
    virtual void set_cmp_func(SHASH_CMP_FUNC f);
    virtual void set_hash_func(SHASH_HASH_FUNC f);
    virtual void add(const void *key, void *item);
    virtual void add(unsigned long key, void *item);
    virtual void update(SLIST::NODE *node, void *item);
    virtual void clear();
    virtual void erase(const void *key);
    virtual void erase(unsigned long key);
    virtual void erase(SLIST::NODE *node);
    // Raises the own zone's pool size with the table's size (no effect on a caller's zone).
    virtual void adjust_mempoolsz();

protected:
    virtual LIST_ITEM *alloc_list_item();

public:
    virtual SLIST::NODE *begin();
    virtual SLIST::NODE *end();
    virtual SLIST::NODE *next(SLIST::NODE *node);
    virtual SLIST::NODE *prev(SLIST::NODE *node);
    // Both forms of find give the first entry of the run of equal keys in row order.
    virtual SLIST::NODE *find(const void *key);
    virtual SLIST::NODE *find(unsigned long key);
    virtual SLIST::NODE *find_first(const void *key);
    virtual SLIST::NODE *find_first(unsigned long key);
    virtual SLIST::NODE *find_next(SLIST::NODE *node);
    virtual int size() { return size_m; }
    virtual MZONE *mzone() { return memz; }
    virtual void dump(FILE *f = stdout);

    int rows() const { return rows_m; }
    KEY_TYPE key_kind() const { return key_type; }

    static unsigned long str_hash(const void *key_addr, unsigned long rows);
    static unsigned long ptr_hash(const void *key_addr, unsigned long rows);
    static unsigned long UINT32_hash(const void *key_addr, unsigned long rows);
    static int str_cmp(const void *a, const void *b);
    static int UINT32_cmp(const void *a, const void *b);
    // The hash before the row modulo (reports and tests).
    static unsigned long str_hash_value(const char *s);

protected:
    SLIST *hash_table = nullptr;
    SHASH_CMP_FUNC itemcmp = nullptr;
    SHASH_HASH_FUNC hashfunc = nullptr;
    int size_m = 0;
    int rows_m;
    MZONE *memz;
    KEY_TYPE key_type = NONE;
    bool local_mzone;

private:
    void make_rows();
    int row_of(const SLIST::NODE *node) const;
    SLIST::NODE *search(LIST_ITEM *probe, bool first);
    void check_kind(KEY_TYPE kind, const char *place);
    static LIST_ITEM *free_litem_list;
    static unsigned long litems_from_heap;
};

template <typename T> inline T shash_item_(const SLIST::NODE *n) {
    return n ? static_cast<T>(static_cast<SHASH::LIST_ITEM *>(n->item)->item) : nullptr;
}
template <typename T> inline T shash_key_(const SLIST::NODE *n) {
    return n ? static_cast<T>(static_cast<SHASH::LIST_ITEM *>(n->item)->key) : nullptr;
}
#define SHASH_ITEM(node, type) (shash_item_<type>(node))
#define SHASH_KEY(node, type) (shash_key_<type>(node))
#define SHASH_VALID_ITEM(node, type) SHASH_ITEM(node, type)
#define EACH_ITEM_IN_SHASH(hash, node)                                                                       \
    for (SLIST::NODE *node = (hash)->begin(); node; node = (hash)->next(node))
#define EACH_ITEM_IN_SHASH_REV(hash, node)                                                                   \
    for (SLIST::NODE *node = (hash)->end(); node; node = (hash)->prev(node))
#define EACH_OBJECT_IN_SHASH(hash, obj, type)                                                                \
    for (SLIST::NODE *obj##_node_ = (hash)->begin(), *obj##_next_ = nullptr;                                 \
         obj##_node_ && ((obj##_next_ = (hash)->next(obj##_node_)), true); obj##_node_ = obj##_next_)        \
        if (type obj = SHASH_ITEM(obj##_node_, type); true)
#define EACH_OBJECT_IN_SHASH_REV(hash, obj, type)                                                            \
    for (SLIST::NODE *obj##_node_ = (hash)->end(), *obj##_next_ = nullptr;                                   \
         obj##_node_ && ((obj##_next_ = (hash)->prev(obj##_node_)), true); obj##_node_ = obj##_next_)        \
        if (type obj = SHASH_ITEM(obj##_node_, type); true)

#endif
