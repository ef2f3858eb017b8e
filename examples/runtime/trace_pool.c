/* TraceRing and PoolMalloc linked into a program: a budgeted heap, an event ring whose
 * records come from that heap, events written past the ring's size, and the ring flushed.
 * support.c holds what the modules ask of the program. */
#include <stdio.h>
#include <string.h>

#include "PoolMalloc.h"
#include "TraceRing.h"

extern qvz_runtime_TraceRing_Object *support_traceRing;

#define EVENT(id) ((uint32_t)(id) << 16)

static void stats(const char *when, qvz_runtime_PoolMalloc_Object *pool) {
    qvz_runtime_Memory_Stats st;

    qvz_runtime_PoolMalloc_getStats__E(pool, &st);
    printf("pool %s: %lu of %lu bytes free\n", when, (unsigned long)st.totalFreeSize, (unsigned long)st.totalSize);
}

int main(void) {
    qvz_runtime_PoolMalloc_Params poolPrms = {{0, 0, 0, 0}, 4096};
    qvz_runtime_PoolMalloc_Object pool;
    qvz_runtime_TraceRing_Params ringPrms;
    qvz_runtime_TraceRing_Object ring;
    qvz_runtime_Error_Block eb;
    void *block;

    memset(&eb, 0, sizeof(eb));
    qvz_runtime_PoolMalloc_Instance_init__E(&pool, &poolPrms, &eb);
    stats("created", &pool);
    block = qvz_runtime_PoolMalloc_alloc__E(&pool, 1000, 16, &eb);
    stats("after a 1000-byte block", &pool);

    /* A ring of four records from the pool; it wraps, so the oldest events give way. */
    memset(&ringPrms, 0, sizeof(ringPrms));
    memset(&ring, 0, sizeof(ring));
    ringPrms.numEntries = 4;
    ringPrms.bufHeap = &pool;
    ringPrms.exitFlush = 1; /* flushAll takes it */
    ring.advance = QVZ_TRACERING_WRAP;
    qvz_runtime_TraceRing_Instance_init__E(&ring, &ringPrms, &eb);
    support_traceRing = &ring;
    stats("after the ring", &pool);

    for (uint32_t i = 1; i <= 6; i++)
        qvz_runtime_TraceRing_write2__E(&ring, EVENT(i), 0x50, i, i * i);
    printf("6 events written into a ring of %u records; flushed:\n", (unsigned)ring.numEntries);
    qvz_runtime_TraceRing_flushAll__E();

    qvz_runtime_TraceRing_Instance_finalize__E(&ring);
    qvz_runtime_PoolMalloc_free__E(&pool, block, 1000);
    stats("after freeing both", &pool);

    /* More than the pool holds: PoolMalloc refuses, the budget stays whole. */
    block = qvz_runtime_PoolMalloc_alloc__E(&pool, 8192, 8, &eb);
    printf("an 8192-byte block: %s\n", block == NULL ? "refused" : "given");
    return 0;
}
