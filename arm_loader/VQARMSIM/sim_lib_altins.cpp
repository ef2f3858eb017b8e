// Alternate-instruction stack of a persistent record, and named address sets.
#include <cstdlib>
#include <cstring>

#include "sim_lib.h"

// Head of the linked list of named address sets; new names go in at the front.
InsAddr_t *altInsTable;
// Working head for memberAddrSet, addAddrSet and removeAddrSet, which take no set argument. The
// keyed functions load a set's head here before calling them.
AddrSet_t *tmpAddrSpace;

// NODE_TOP marks the latest pushed handler even after rotation has moved it away from the front.
// NODE_END marks the node that closes one pass.
static constexpr uint8_t NODE_FREE = 0x1, NODE_TOP = 0x2, NODE_END = 0x4;

static persist_t *cur_persist() { return global.iptr ? global.iptr->persist : nullptr; }

// Nodes stay linked for reuse by take_node. A null sem_func_stack_last is what the other functions
// read as an empty stack.
void clearAltInsStack() {
    persist_t *p = cur_persist();
    if (!p) return;
    for (AltInsStack_t *n = p->sem_func_stack; n; n = n->next) n->flags = NODE_FREE;
    p->sem_func_stack_last = nullptr;
}

// A node for a push: a free node behind the end marker, else (empty stack) the list's first
// node, else a new one. The node is unlinked.
static AltInsStack_t *take_node(persist_t *p) {
    // Searching starts behind the last live node, so handlers still in the ring are not handed
    // out.
    if (p->sem_func_stack_last) {
        AltInsStack_t *prev = p->sem_func_stack_last;
        for (AltInsStack_t *n = prev->next; n; prev = n, n = n->next)
            if (n->flags & NODE_FREE) {
                prev->next = n->next;
                n->next = nullptr;
                return n;
            }
    } else if (p->sem_func_stack) {
        AltInsStack_t *n = p->sem_func_stack;
        p->sem_func_stack = n->next;
        n->next = nullptr;
        return n;
    }
    return static_cast<AltInsStack_t *>(sim_calloc(1, sizeof(AltInsStack_t)));
}

void pushAltInsStack(sem_func_t handler) {
    persist_t *p = cur_persist();
    if (!p) return;
    AltInsStack_t *node = take_node(p);
    node->data = handler;
    node->flags = 0;
    // The first push builds handler, end marker, then leftover free nodes; the marker becomes the
    // last live node.
    if (!p->sem_func_stack_last) {
        AltInsStack_t *end = take_node(p);
        end->data = nullptr;
        end->flags = NODE_END;
        end->next = p->sem_func_stack; // the remaining (free) nodes follow the marker
        node->next = end;
        p->sem_func_stack = node;
        p->sem_func_stack_last = end;
    } else {
        // Later pushes go directly before the current top, wherever rotation has left it. With A
        // then B pushed the list is B, A, end; after one pop it is A, end, B, and pushing C gives
        // A, end, C, B.
        AltInsStack_t *prev = nullptr, *top = p->sem_func_stack;
        while (top && !(top->flags & NODE_TOP)) {
            prev = top;
            top = top->next;
        }
        if (top) top->flags &= static_cast<uint8_t>(~NODE_TOP);
        node->next = top;
        if (prev)
            prev->next = node;
        else
            p->sem_func_stack = node;
    }
    node->flags |= NODE_TOP;
}

// Moves the front node behind the last live one but ahead of the free nodes: B, A, end, free
// becomes A, end, B, free.
static void rotate_front(persist_t *p) {
    AltInsStack_t *first = p->sem_func_stack;
    if (!first || first == p->sem_func_stack_last) return;
    p->sem_func_stack = first->next;
    AltInsStack_t *last = p->sem_func_stack_last;
    first->next = last->next;
    last->next = first;
    p->sem_func_stack_last = first;
}

// Popping rotates instead of removing, so the handlers can be replayed. With A then B pushed,
// successive calls return B, A, null (the end marker), then B again.
sem_func_t popAltInsStack() {
    persist_t *p = cur_persist();
    if (!p || !p->sem_func_stack_last) return nullptr;
    sem_func_t h = p->sem_func_stack->data;
    rotate_front(p);
    return h;
}

sem_func_t nextAltInsStack() {
    persist_t *p = cur_persist();
    if (!p || !p->sem_func_stack_last) return nullptr;
    return p->sem_func_stack->data;
}

// Rotates until the latest push is in front again: A, end, B takes two steps to reach B, A, end.
void resetAltInsStack() {
    persist_t *p = cur_persist();
    if (!p || !p->sem_func_stack_last) return;
    bool any_top = false;
    for (AltInsStack_t *n = p->sem_func_stack; n; n = n->next)
        if (!(n->flags & NODE_FREE) && (n->flags & NODE_TOP)) any_top = true;
    // Without a top node the loop below would never finish.
    if (!any_top) return;
    while (!(p->sem_func_stack->flags & NODE_TOP)) rotate_front(p);
}

// An empty stack also counts as at the end.
bool atEndAltInsStack() {
    persist_t *p = cur_persist();
    if (!p || !p->sem_func_stack_last) return true;
    return (p->sem_func_stack->flags & NODE_END) != 0;
}

// ---------------------------------------------------------------------------------------------
// Address sets.

AddrSet_t *memberAddrSet(uint32_t a) {
    for (AddrSet_t *n = tmpAddrSpace; n; n = n->next)
        if (n->data == a) return n;
    return nullptr;
}

void addAddrSet(uint32_t a) {
    // Keeps each address in the set once, so removeAddrSet can stop at its first match.
    if (memberAddrSet(a)) return;
    auto *n = static_cast<AddrSet_t *>(sim_calloc(1, sizeof(AddrSet_t)));
    n->data = a;
    n->next = tmpAddrSpace;
    tmpAddrSpace = n;
}

void removeAddrSet(uint32_t a) {
    // Walking the links rather than the nodes lets the head be unlinked like any other node.
    for (AddrSet_t **pp = &tmpAddrSpace; *pp; pp = &(*pp)->next)
        if ((*pp)->data == a) {
            AddrSet_t *n = *pp;
            *pp = n->next;
            std::free(n);
            return;
        }
}

InsAddr_t *findInsAddr(const char *key) {
    if (!key) return nullptr;
    for (InsAddr_t *s = altInsTable; s; s = s->next)
        if (std::strcmp(s->key, key) == 0) return s;
    return nullptr;
}

// An unknown key ends the process with status 1; findInsAddr is the lookup that tolerates a
// missing name.
AddrSet_t *getInsAddr(const char *key) {
    InsAddr_t *s = findInsAddr(key);
    if (!s) {
        std::fprintf(stderr, "ERROR: ");
        std::fprintf(stderr, "InsAddr object: %s - not found.\n", key ? key : "");
        std::exit(1);
    }
    return s->data;
}

void addInsAddr(const char *key, AddrSet_t *set) {
    if (InsAddr_t *s = findInsAddr(key)) {
        s->data = set;
        return;
    }
    auto *s = static_cast<InsAddr_t *>(sim_calloc(1, sizeof(InsAddr_t)));
    // Only the pointer is stored, so the key string must outlive the entry.
    s->key = key;
    s->data = set;
    s->next = altInsTable;
    altInsTable = s;
}

void removeInsAddr(const char *key) {
    for (InsAddr_t **pp = &altInsTable; *pp; pp = &(*pp)->next)
        if (std::strcmp((*pp)->key, key) == 0) {
            InsAddr_t *s = *pp;
            *pp = s->next;
            std::free(s);
            return;
        }
}

void addAltInsAddr(const char *key, uint32_t a) {
    InsAddr_t *s = findInsAddr(key);
    // An unknown key starts from an empty set, and addInsAddr then creates its entry.
    tmpAddrSpace = s ? s->data : nullptr;
    addAddrSet(a);
    addInsAddr(key, tmpAddrSpace);
}

void removeAltInsAddr(const char *key, uint32_t a) {
    InsAddr_t *s = findInsAddr(key);
    if (!s) return;
    tmpAddrSpace = s->data;
    removeAddrSet(a);
    // The head may have been the node removed, so it is written back. Removing the last address
    // leaves the key present with a null set.
    s->data = tmpAddrSpace;
}

AddrSet_t *memberAltInsAddr(const char *key, uint32_t a) {
    InsAddr_t *s = findInsAddr(key);
    if (!s) return nullptr;
    tmpAddrSpace = s->data;
    return memberAddrSet(a);
}
