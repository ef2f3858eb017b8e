// The alternate-instruction stack of a persistent record and the named address sets.
#ifndef VQARMSIM_SIM_ALTINS_H
#define VQARMSIM_SIM_ALTINS_H

#include <cstdint>

#include "sim_decode_cache.h"

// ---------------------------------------------------------------------------------------------
// Alternate-instruction stack and address sets.

struct AddrSet_t {
    // Declares a stack of sem_func_t handlers and a two-level store of singly linked lists. Each
    // InsAddr_t node ties a string key to the head of an AddrSet_t list, whose nodes hold one
    // 32-bit value apiece.
    uint32_t data;
    AddrSet_t *next;
};
struct InsAddr_t {
    AddrSet_t *data;
    // Just a pointer to the text, so the characters must outlive the node's use of them.
    const char *key;
    InsAddr_t *next;
};
extern InsAddr_t *altInsTable;
extern AddrSet_t *tmpAddrSpace;

void clearAltInsStack();
void pushAltInsStack(sem_func_t handler);
sem_func_t popAltInsStack();
sem_func_t nextAltInsStack();
void resetAltInsStack();
bool atEndAltInsStack();
void addAddrSet(uint32_t a);
void removeAddrSet(uint32_t a);
AddrSet_t *memberAddrSet(uint32_t a);
InsAddr_t *findInsAddr(const char *key);
AddrSet_t *getInsAddr(const char *key);
void addInsAddr(const char *key, AddrSet_t *set);
void removeInsAddr(const char *key);
void addAltInsAddr(const char *key, uint32_t a);
void removeAltInsAddr(const char *key, uint32_t a);
AddrSet_t *memberAltInsAddr(const char *key, uint32_t a);

#endif
