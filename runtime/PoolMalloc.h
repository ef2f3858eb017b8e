/* PoolMalloc: a budgeted heap over the C library's malloc and free. */
#ifndef QVZ_RUNTIME_POOLMALLOC_H
#define QVZ_RUNTIME_POOLMALLOC_H

#include "qvz_runtime.h"

/* A size that takes nothing from the module budget. */
#define QVZ_POOLMALLOC_UNLIMITED 0xFFFFFFFFu

/* Describes a heap instance as a pair of counters over malloc, with the parameters that create it
   and the statistics it reports. Creation moves the requested size from the module budget into
   both counters, after which alloc lowers remainSize and free raises it again. An unlimited
   instance skips the module budget but still counts down from 0xFFFFFFFF. */
typedef struct qvz_runtime_PoolMalloc_Object {
    const qvz_Fxn *fxns;
    /* Stays at or below totalSize as long as each block is freed once and to its own instance. */
    uint32_t remainSize;
    /* Set at creation and not changed by alloc or free. */
    uint32_t totalSize;
} qvz_runtime_PoolMalloc_Object;
/* One pointer and two 32-bit words make 12 bytes only where pointers take 4 bytes. */
_Static_assert(sizeof(qvz_runtime_PoolMalloc_Object) == 12, "PoolMalloc instance layout");

typedef struct qvz_runtime_PoolMalloc_Params {
    uint32_t package[4]; /* the package's own fields */
    /* Bytes for the whole instance, headers and alignment slack included, so the usable sum of
       block sizes is smaller. */
    uint32_t size;
} qvz_runtime_PoolMalloc_Params;
/* Four 32-bit words come first, which puts size at byte 16. */
_Static_assert(offsetof(qvz_runtime_PoolMalloc_Params, size) == 16, "PoolMalloc parameters layout");

typedef struct qvz_runtime_PoolMalloc_Module_State {
    /* Instance_init subtracts from it inside the gate, and nothing in PoolMalloc.c adds a share
       back. */
    uint32_t remainSize; /* module budget not yet given to an instance */
} qvz_runtime_PoolMalloc_Module_State;

typedef struct qvz_runtime_Memory_Stats {
    uint32_t totalSize;
    uint32_t totalFreeSize;
    /* getStats reports 0 here, even when there is budget left. */
    uint32_t largestFreeSize;
} qvz_runtime_Memory_Stats;

/* Configuration. */
extern const uint32_t qvz_runtime_PoolMalloc_A_zeroSize__C;
extern const uint32_t qvz_runtime_PoolMalloc_A_align__C;
extern const uint32_t qvz_runtime_PoolMalloc_A_invalidTotalFreeSize__C;
/* Raised by Instance_init when a size exceeds the remaining module budget. */
extern const uint32_t qvz_runtime_PoolMalloc_E_noRTSMemory__C;
extern const qvz_ModuleId qvz_runtime_PoolMalloc_Module__id__C;
extern const uint16_t qvz_runtime_PoolMalloc_Module__diagsIncluded__C;
extern const uint16_t qvz_runtime_PoolMalloc_Module__diagsEnabled__C;
extern const uint16_t *const qvz_runtime_PoolMalloc_Module__diagsMask__C;
extern qvz_runtime_PoolMalloc_Module_State qvz_runtime_PoolMalloc_Module__state__V;

int32_t qvz_runtime_PoolMalloc_Instance_init__E(qvz_runtime_PoolMalloc_Object *obj,
                                                const qvz_runtime_PoolMalloc_Params *prms,
                                                qvz_runtime_Error_Block *eb);
void *qvz_runtime_PoolMalloc_alloc__E(qvz_runtime_PoolMalloc_Object *obj, uint32_t size, uint32_t align,
                                      qvz_runtime_Error_Block *eb);
void qvz_runtime_PoolMalloc_free__E(qvz_runtime_PoolMalloc_Object *obj, void *block, uint32_t size);
void qvz_runtime_PoolMalloc_getStats__E(qvz_runtime_PoolMalloc_Object *obj, qvz_runtime_Memory_Stats *stats);
int32_t qvz_runtime_PoolMalloc_isBlocking__E(qvz_runtime_PoolMalloc_Object *obj);

#endif
