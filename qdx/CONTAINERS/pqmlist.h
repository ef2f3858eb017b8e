/*
 * Keeps untyped item pointers in a doubly linked list whose nodes also point back to their list.
 * That back pointer lets the helpers and macros at the end step from a bare node through the
 * list's own virtual next() and prev(). Sorting and lookups depend on the compare functions, and
 * two state flags record whether the order and the index table are usable. The iteration macros
 * differ in when they fetch the following node, which decides whether the body may erase the
 * current one.
 */
#ifndef QDX_PQMLIST_H
#define QDX_PQMLIST_H

// SLIST: doubly linked list of untyped item pointers. Nodes come from one process-wide
// free pool; an optional compare function gives a stable sort and bisection lookups
// through an index table that is rebuilt only when it has gone stale.

#include <cstdio>

class MZONE;

typedef int (*SLIST_CMP_FUNC)(const void *, const void *);

class SLIST {
public:
    struct NODE {
        void *item; // first field: callers may read a node's first word as its item
        NODE *next;
        NODE *prev;
        // Must name the list that currently holds the node, since SLIST_NEXT and SLIST_PREV choose
        // the list through it.
        SLIST *list;
        unsigned long index;
        SLIST *mylist() const { return list; }
    };

    explicit SLIST(MZONE *zone = nullptr);
    // A memberwise copy would give two lists the same nodes, while each node can name only one of
    // them as its owner.
    SLIST(const SLIST &) = delete;
    SLIST &operator=(const SLIST &) = delete;

    virtual ~SLIST();
    virtual void set_cmp_func(SLIST_CMP_FUNC f);
    virtual void set_find_cmp_func(SLIST_CMP_FUNC f);
    virtual void set_mzone(MZONE *zone);
    virtual bool is_cmp_func(SLIST_CMP_FUNC f);
    virtual void premerge(SLIST *other);
    virtual void merge(SLIST *other);
    virtual NODE *prepend(void *item);
    virtual NODE *append(void *item);
    virtual void insert(void *item, NODE *pos);
    virtual void insert_sorted(void *item);
    virtual void move_node(NODE *node, NODE *pos);
    virtual void *remove_first();
    virtual void *remove_last();
    virtual void sort(bool force = false);
    virtual void clear();
    virtual void erase(void *item);
    // Overload resolution picks this form for a NODE pointer and the item form for other object
    // pointers. A node held as void * would therefore be taken for an item.
    virtual void erase(NODE *node);
    virtual void purge();
    virtual void uniq();
    virtual void copy(SLIST *other);
    virtual void set_node_modified();

protected:
    virtual void link_node(NODE *node, NODE *pos);
    virtual void unlink_node(NODE *node);
    virtual void erase_node(NODE *node);
    virtual void build_sorted_table();
    virtual void clear_sorted_table();
    virtual void grow_sorted_table(int min_entries);
    virtual void qsort(NODE **nodes, int count);
    virtual int stable_itemcmp(NODE *a, NODE *b);
    virtual bool find_index(const void *key, int *pos, SLIST_CMP_FUNC cmp);
    virtual void adjust_mempoolsz();
    virtual NODE *alloc_node(void *item);

public:
    virtual NODE *begin() { return head; }
    // Returns the last node, not a position past it, and null for an empty list. Loops must run
    // until the node is null; stopping at end() would skip the last item.
    virtual NODE *end() { return tail; }
    // The node must not be null; slist_next_() is the form that accepts null.
    virtual NODE *next(NODE *n) { return n->next; }
    virtual NODE *prev(NODE *n) { return n->prev; }
    virtual int size() { return static_cast<int>(size_m); }
    virtual bool is_empty() { return size_m == 0; }
    virtual NODE *find_first(const void *key);
    virtual NODE *find_next(NODE *node);
    virtual NODE *find_insert_succ(const void *key);
    virtual NODE *find_insert_pred(const void *key);
    virtual NODE *find(const void *key);
    virtual MZONE *mzone();
    virtual void dump(FILE *f = stdout);

    NODE *add(void *item) { return append(item); }
    static int ptr_cmp(const void *a, const void *b);

    // Index-table state, for callers that tune their access patterns (and tests).
    bool is_sorted() const { return nodes_are_sorted; }
    bool has_sorted_table() const { return sorted_table_available; }

protected:
    NODE *head = nullptr;
    NODE *tail = nullptr;
    // Use it only while sorted_table_available is true; otherwise its order or its nodes may be
    // out of date.
    NODE **sorted_table = nullptr;
    MZONE *memz;
    SLIST_CMP_FUNC itemcmp = nullptr;
    // A lookup may use a different compare function from the sort, but bisection works only if
    // both agree on the order.
    SLIST_CMP_FUNC find_itemcmp = nullptr;
    unsigned long size_m = 0;
    int sorted_table_size = 0;
    // An empty list is trivially in order, hence the initial true.
    bool nodes_are_sorted = true;
    bool sorted_table_available = false;
    bool local_mzone = false;

private:
    // Shared by all lists, so an erased node can be reused by another list. A node pointer kept
    // after the erase may then show someone else's item.
    static NODE *free_node_list;
    static unsigned long nodes_from_heap;
    static void free_node(NODE *n);
};

// Each argument is evaluated once.
template <typename T> inline T slist_item_(const SLIST::NODE *n) {
    // The cast is unchecked: the type must be the one the item pointer had when it was stored.
    return n ? static_cast<T>(n->item) : nullptr;
}
inline SLIST::NODE *slist_next_(SLIST::NODE *n) { return n ? n->mylist()->next(n) : nullptr; }
inline SLIST::NODE *slist_prev_(SLIST::NODE *n) { return n ? n->mylist()->prev(n) : nullptr; }
#define SLIST_ITEM(node, type) (slist_item_<type>(node))
#define SLIST_NEXT(node) (slist_next_(node))
#define SLIST_PREV(node) (slist_prev_(node))
// Steps from the node after the body has run, so the body must not erase the node it is visiting.
#define EACH_ITEM_IN_SLIST(list, node)                                                                       \
    for (SLIST::NODE *node = (list)->begin(); node; node = (list)->next(node))
#define EACH_ITEM_IN_SLIST_REV(list, node)                                                                   \
    for (SLIST::NODE *node = (list)->end(); node; node = (list)->prev(node))
// Fetches the successor before the body, so the body may erase the current node: in A, B, C,
// erasing A leaves nxt at B. It must not erase nxt.
#define EACH_ITEM_IN_SLIST_FOR_RM(list, node, nxt)                                                           \
    for (SLIST::NODE *node = (list)->begin(), *nxt = node ? (list)->next(node) : nullptr; node;              \
         node = nxt, nxt = node ? (list)->next(node) : nullptr)
// The successor is saved in the loop condition, so the body may erase the current node, and
// continue works. The inner if only limits the scope of obj and is always true, so null items
// reach the body too.
#define EACH_OBJECT_IN_SLIST(list, obj, type)                                                                \
    for (SLIST::NODE *obj##_node_ = (list)->begin(), *obj##_next_ = nullptr;                                 \
         obj##_node_ && ((obj##_next_ = (list)->next(obj##_node_)), true); obj##_node_ = obj##_next_)        \
        if (type obj = static_cast<type>(obj##_node_->item); true)
// Here the saved node is the predecessor, so that is the one the body must leave in place.
#define EACH_OBJECT_IN_SLIST_REV(list, obj, type)                                                            \
    for (SLIST::NODE *obj##_node_ = (list)->end(), *obj##_next_ = nullptr;                                   \
         obj##_node_ && ((obj##_next_ = (list)->prev(obj##_node_)), true); obj##_node_ = obj##_next_)        \
        if (type obj = static_cast<type>(obj##_node_->item); true)

#endif
