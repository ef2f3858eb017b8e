/* What a program supplies to the runtime modules TraceRing and PoolMalloc: the package
 * services they call (memory, errors, assertions, gates, the timestamp, the event printer)
 * and the constants that configure them. Copy it into your program and adapt the values;
 * every name here is one the modules' objects leave undefined. */
#include <stdio.h>
#include <stdlib.h>

#include "PoolMalloc.h"
#include "TraceRing.h"

/* Module ids and the error and assertion ids the modules raise with. */
#define TRACERING_ID 0x21
#define POOLMALLOC_ID 0x22

const qvz_ModuleId qvz_runtime_TraceRing_Module__id__C = TRACERING_ID;
const qvz_ModuleId qvz_runtime_PoolMalloc_Module__id__C = POOLMALLOC_ID;
const uint32_t qvz_runtime_TraceRing_E_badLevel__C = 0x0101;
const uint32_t qvz_runtime_PoolMalloc_E_noRTSMemory__C = 0x0201;
const uint32_t qvz_runtime_PoolMalloc_A_zeroSize__C = 0x0301;
const uint32_t qvz_runtime_PoolMalloc_A_align__C = 0x0302;
const uint32_t qvz_runtime_PoolMalloc_A_invalidTotalFreeSize__C = 0x0303;

/* PoolMalloc: assertions on, and the budget all instances share. */
const uint16_t qvz_runtime_PoolMalloc_Module__diagsIncluded__C = QVZ_DIAGS_ASSERT;
const uint16_t qvz_runtime_PoolMalloc_Module__diagsEnabled__C = QVZ_DIAGS_ASSERT;
const uint16_t *const qvz_runtime_PoolMalloc_Module__diagsMask__C = NULL;
qvz_runtime_PoolMalloc_Module_State qvz_runtime_PoolMalloc_Module__state__V = {16384};

/* TraceRing: no level filter, no status logger, one gate object, and no instances made at
 * build time; the ones a program creates are listed by the two functions below. */
static int traceGate;
const uint16_t qvz_runtime_TraceRing_filterByLevel__C = 0;
qvz_runtime_ILogger_Object *const qvz_runtime_TraceRing_statusLogger__C = NULL;
void *const qvz_runtime_TraceRing_Module__gateObj__C = &traceGate;
const int32_t qvz_runtime_TraceRing_Object__count__C = 0;
qvz_runtime_TraceRing_Module_State qvz_runtime_TraceRing_Module__state__V;

qvz_runtime_TraceRing_Object *qvz_runtime_TraceRing_Object__get__S(void *oarr, int32_t i) {
    (void)oarr;
    (void)i;
    return NULL;
}

qvz_runtime_TraceRing_Object *support_traceRing; /* the program's one dynamic instance */

qvz_runtime_TraceRing_Object *qvz_runtime_TraceRing_Object__first__S(void) {
    return support_traceRing;
}

qvz_runtime_TraceRing_Object *qvz_runtime_TraceRing_Object__next__S(qvz_runtime_TraceRing_Object *obj) {
    (void)obj;
    return NULL;
}

/* Memory: a null heap is the C library's; any other heap is a PoolMalloc instance. */
void *qvz_runtime_Memory_alloc__E(void *heap, uint32_t size, uint32_t align, qvz_runtime_Error_Block *eb) {
    if (heap == NULL) return malloc(size);
    return qvz_runtime_PoolMalloc_alloc__E(heap, size, align, eb);
}

void qvz_runtime_Memory_free__E(void *heap, void *block, uint32_t size) {
    if (heap == NULL)
        free(block);
    else
        qvz_runtime_PoolMalloc_free__E(heap, block, size);
}

uint32_t qvz_runtime_Memory_getMaxDefaultTypeAlign__E(void) {
    return 8;
}

/* Errors: kept in the caller's block when it gives one, otherwise fatal. */
void qvz_runtime_Error_raiseX__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file,
                                 int32_t line, uint32_t id, uint32_t a1, uint32_t a2) {
    if (eb != NULL) {
        eb->id = id;
        eb->data[0] = a1;
        eb->data[1] = a2;
        eb->site.mod = mod;
        eb->site.file = file;
        eb->site.line = line;
        return;
    }
    printf("error 0x%lx in module 0x%x\n", (unsigned long)id, (unsigned)mod);
    exit(1);
}

void qvz_runtime_Assert_raise__I(qvz_ModuleId mod, const char *file, int32_t line, uint32_t id) {
    (void)file;
    printf("assertion 0x%lx failed in module 0x%x, line %ld\n", (unsigned long)id, (unsigned)mod, (long)line);
    exit(1);
}

/* Gates: one thread, no interrupts that log, so entering needs no lock. */
qvz_GateKey qvz_runtime_Gate_enterSystem__E(void) {
    return 0;
}

void qvz_runtime_Gate_leaveSystem__E(qvz_GateKey key) {
    (void)key;
}

qvz_GateKey qvz_runtime_TraceRing_Module_GateProxy_enter__E(void *gate) {
    (void)gate;
    return 0;
}

void qvz_runtime_TraceRing_Module_GateProxy_leave__E(void *gate, qvz_GateKey key) {
    (void)gate;
    (void)key;
}

/* Timestamps: a count of the events, so that a run prints the same every time. */
void qvz_runtime_TraceRing_TimestampProxy_get64__E(qvz_Timestamp64 *result) {
    static uint32_t ticks;
    result->lo = ++ticks;
    result->hi = 0;
}

/* The printer of flushed events. */
void qvz_runtime_Log_doPrint__E(qvz_runtime_Log_EventRec *er) {
    printf("  #%lu t=%lu event %lu module 0x%lx args %lu %lu\n", (unsigned long)er->serial,
           (unsigned long)er->tstamp.lo, (unsigned long)(er->evt >> 16), (unsigned long)(er->evt & 0xFFFFu),
           (unsigned long)er->arg[0], (unsigned long)er->arg[1]);
}
