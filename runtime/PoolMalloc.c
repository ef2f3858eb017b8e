/* PoolMalloc: every block is charged in full (alignment slack included) to its instance's
 * budget, and instances draw their budgets from one module budget.
 *
 * An allocation of total size T: the raw block from malloc holds T in its first word; the
 * word just before the returned block holds the distance from the raw block to it. */
#include <stdlib.h>

#include "Error.h"
#include "PoolMalloc.h"

/* Hands out memory from malloc while keeping two levels of budget: creating an instance takes its
   share from the module, and each allocation takes its full total from the instance. The total and
   the offset are stored in front of the returned block, so freeing can find the raw memory and
   refund exactly what was charged. Budget words change only inside the gate, while malloc, free
   and the raising of errors and asserts happen outside it. Asserts depend on the diagnostics
   settings, so the code after a check runs even when the condition is false and asserts are off. */
static void check(int good, uint32_t assertId, int32_t line) {
    if (!good && qvz_runtime_assertsOn(qvz_runtime_PoolMalloc_Module__diagsIncluded__C,
                                       qvz_runtime_PoolMalloc_Module__diagsEnabled__C,
                                       qvz_runtime_PoolMalloc_Module__diagsMask__C))
        qvz_runtime_Assert_raise__I(qvz_runtime_PoolMalloc_Module__id__C, NULL, line, assertId);
}

int32_t qvz_runtime_PoolMalloc_Instance_init__E(qvz_runtime_PoolMalloc_Object *obj,
                                                const qvz_runtime_PoolMalloc_Params *prms,
                                                qvz_runtime_Error_Block *eb) {
    uint32_t size = prms->size;

    check(size != 0, qvz_runtime_PoolMalloc_A_zeroSize__C, __LINE__);
    if (size != QVZ_POOLMALLOC_UNLIMITED) {
        qvz_runtime_PoolMalloc_Module_State *st = &qvz_runtime_PoolMalloc_Module__state__V;
        qvz_GateKey key = qvz_runtime_Gate_enterSystem__E();
        /* Test and subtraction share one gate section; otherwise two instances could both pass on
           the same remaining bytes. */
        int fits = size <= st->remainSize;
        if (fits) st->remainSize -= size;
        qvz_runtime_Gate_leaveSystem__E(key);
        if (!fits) {
            qvz_runtime_Error_raiseX__E(eb, qvz_runtime_PoolMalloc_Module__id__C, NULL, 0,
                                        qvz_runtime_PoolMalloc_E_noRTSMemory__C, 0, 0);
            /* Success returns 0 as well, so the error block is what tells a caller that the budget
               was short. The object's sizes are not set on this path. */
            return 0;
        }
    }
    obj->totalSize = size;
    obj->remainSize = size;
    return 0;
}

/* Failure is reported by a null return alone; nothing is raised into eb. */
void *qvz_runtime_PoolMalloc_alloc__E(qvz_runtime_PoolMalloc_Object *obj, uint32_t size, uint32_t align,
                                      qvz_runtime_Error_Block *eb) {
    uint32_t m, a, extra, total;
    qvz_GateKey key;
    int charged = 0;
    char *raw;
    uintptr_t block;

    (void)eb;
    check(size != 0, qvz_runtime_PoolMalloc_A_zeroSize__C, __LINE__);
    /* Zero passes this test too and then gets the default alignment below. */
    check((align & (align - 1)) == 0, qvz_runtime_PoolMalloc_A_align__C, __LINE__);

    m = qvz_runtime_Memory_getMaxDefaultTypeAlign__E();
    a = align > m ? align : m;
    /* Two header words must fit before the block. With m and a both 4 the gap would be one word
       and the two would overlap, so 4 more bytes are added. */
    extra = m <= 7 ? m : 0;
    /* a request that would wrap the total is one no budget covers */
    if (a > UINT32_MAX - extra || size > UINT32_MAX - a - extra) return NULL;
    total = a + size + extra;

    key = qvz_runtime_Gate_enterSystem__E();
    if (total <= obj->remainSize) {
        /* Charging before malloc keeps concurrent callers within the budget together; a failed
           malloc refunds it. */
        obj->remainSize -= total;
        charged = 1;
    }
    qvz_runtime_Gate_leaveSystem__E(key);
    if (!charged) return NULL;

    raw = malloc(total);
    if (raw == NULL) {
        key = qvz_runtime_Gate_enterSystem__E();
        obj->remainSize += total;
        qvz_runtime_Gate_leaveSystem__E(key);
        return NULL;
    }
    /* With m 4, align 4, size 20 and raw 0x1000, total is 28 and block is 0x1008; its 20 bytes end
       at 0x101C, exactly raw plus total. */
    block = (uintptr_t)raw + extra + a;
    block -= block % a;
    ((uint32_t *)block)[-1] = (uint32_t)(block - (uintptr_t)raw);
    *(uint32_t *)(void *)raw = total;
    return (void *)block;
}

/* The block must come from alloc on this same instance, since its header is read and its total is
   refunded here. The size argument is ignored. */
void qvz_runtime_PoolMalloc_free__E(qvz_runtime_PoolMalloc_Object *obj, void *block, uint32_t size) {
    char *raw;
    uint32_t total;
    qvz_GateKey key;
    int good;

    (void)size;
    raw = (char *)block - ((uint32_t *)block)[-1];
    /* Read before free, because the header lies in the memory being released. */
    total = *(uint32_t *)(void *)raw;
    free(raw);

    key = qvz_runtime_Gate_enterSystem__E();
    obj->remainSize += total;
    /* A remainder above the total means more came back than was charged. It is judged inside the
       gate and asserted outside. */
    good = obj->remainSize <= obj->totalSize;
    qvz_runtime_Gate_leaveSystem__E(key);
    check(good, qvz_runtime_PoolMalloc_A_invalidTotalFreeSize__C, __LINE__);
}

void qvz_runtime_PoolMalloc_getStats__E(qvz_runtime_PoolMalloc_Object *obj, qvz_runtime_Memory_Stats *stats) {
    stats->totalSize = obj->totalSize;
    stats->totalFreeSize = obj->remainSize;
    /* The budget is a plain count with no list of free pieces, so no largest piece is known. */
    stats->largestFreeSize = 0;
}

int32_t qvz_runtime_PoolMalloc_isBlocking__E(qvz_runtime_PoolMalloc_Object *obj) {
    (void)obj;
    return 1;
}
