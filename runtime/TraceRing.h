/* TraceRing: an event logger over a ring of 32-byte records taken from a heap. */
#ifndef QVZ_RUNTIME_TRACERING_H
#define QVZ_RUNTIME_TRACERING_H

#include "qvz_runtime.h"

/* Event word: id in bits 16-31, diagnostics mask in bits 0-15; in the mask, bits 5-6 the
   level (level 1 the most important) and bit 7 a status event. */
#define QVZ_TRACERING_LEVEL_BITS 0x60u
#define QVZ_TRACERING_LEVEL1 0x00u
#define QVZ_TRACERING_LEVEL2 0x20u
#define QVZ_TRACERING_LEVEL3 0x40u
#define QVZ_TRACERING_LEVEL4 0x60u
#define QVZ_TRACERING_STATUS 0x80u

/* Event word of the second record of an eight-argument event. */
#define QVZ_TRACERING_SECOND_HALF 0xFFFFFFFFu

typedef struct qvz_runtime_TraceRing_Entry {
    qvz_Timestamp64 tstamp;
    uint32_t serial; /* odd: an event; even: empty, or the second record of an event */
    uint32_t evtMod; /* event id in bits 16-31, module id in bits 0-15 */
    uint32_t arg[4];
} qvz_runtime_TraceRing_Entry;
_Static_assert(offsetof(qvz_runtime_TraceRing_Entry, serial) == 8, "TraceRing record layout");
_Static_assert(offsetof(qvz_runtime_TraceRing_Entry, evtMod) == 12, "TraceRing record layout");
_Static_assert(sizeof(qvz_runtime_TraceRing_Entry) == 32, "TraceRing record layout");

/* Advance modes. Any non-zero mode stops when full; the module itself only ever sets
   FULL. The mode comes with the instance object: the package hands out instance objects
   zeroed, so an instance created at run time wraps unless its creator stores another mode
   before Instance_init. */
#define QVZ_TRACERING_WRAP 0
#define QVZ_TRACERING_STOP 1
#define QVZ_TRACERING_FULL (-1)

typedef struct qvz_runtime_TraceRing_Object {
    const qvz_Fxn *fxns;
    void *bufHeap;
    qvz_runtime_TraceRing_Entry *entryArr; /* first record */
    qvz_runtime_TraceRing_Entry *curEntry; /* next record to write */
    qvz_runtime_TraceRing_Entry *endEntry; /* last record */
    qvz_runtime_TraceRing_Entry *readEntry;
    uint32_t serial;
    uint16_t numEntries;
    int8_t advance;
    uint16_t enabled;
    uint16_t flush; /* flushAll flushes the instance */
} qvz_runtime_TraceRing_Object;
_Static_assert(offsetof(qvz_runtime_TraceRing_Object, bufHeap) == 4, "TraceRing instance layout");
_Static_assert(offsetof(qvz_runtime_TraceRing_Object, entryArr) == 8, "TraceRing instance layout");
_Static_assert(offsetof(qvz_runtime_TraceRing_Object, curEntry) == 12, "TraceRing instance layout");
_Static_assert(offsetof(qvz_runtime_TraceRing_Object, endEntry) == 16, "TraceRing instance layout");
_Static_assert(offsetof(qvz_runtime_TraceRing_Object, readEntry) == 20, "TraceRing instance layout");
_Static_assert(offsetof(qvz_runtime_TraceRing_Object, serial) == 24, "TraceRing instance layout");
_Static_assert(offsetof(qvz_runtime_TraceRing_Object, numEntries) == 28, "TraceRing instance layout");
_Static_assert(offsetof(qvz_runtime_TraceRing_Object, advance) == 30, "TraceRing instance layout");
_Static_assert(offsetof(qvz_runtime_TraceRing_Object, enabled) == 32, "TraceRing instance layout");
_Static_assert(offsetof(qvz_runtime_TraceRing_Object, flush) == 34, "TraceRing instance layout");

typedef struct qvz_runtime_TraceRing_Params {
    uint32_t package[4]; /* the package's own fields */
    uint32_t numEntries;
    uint32_t reserved;
    uint16_t exitFlush;
    void *bufHeap;
} qvz_runtime_TraceRing_Params;
_Static_assert(offsetof(qvz_runtime_TraceRing_Params, numEntries) == 16, "TraceRing parameters layout");
_Static_assert(offsetof(qvz_runtime_TraceRing_Params, exitFlush) == 24, "TraceRing parameters layout");
_Static_assert(offsetof(qvz_runtime_TraceRing_Params, bufHeap) == 28, "TraceRing parameters layout");

/* Category masks of the level filter. */
typedef struct qvz_runtime_TraceRing_Module_State {
    uint16_t level1Mask;
    uint16_t level2Mask;
    uint16_t level3Mask;
} qvz_runtime_TraceRing_Module_State;
_Static_assert(sizeof(qvz_runtime_TraceRing_Module_State) == 6, "TraceRing state layout");

/* Configuration. */
extern const uint16_t qvz_runtime_TraceRing_filterByLevel__C;
extern qvz_runtime_ILogger_Object *const qvz_runtime_TraceRing_statusLogger__C;
extern const uint32_t qvz_runtime_TraceRing_E_badLevel__C;
extern const qvz_ModuleId qvz_runtime_TraceRing_Module__id__C;
extern void *const qvz_runtime_TraceRing_Module__gateObj__C;
extern const int32_t qvz_runtime_TraceRing_Object__count__C;
extern qvz_runtime_TraceRing_Module_State qvz_runtime_TraceRing_Module__state__V;
qvz_runtime_TraceRing_Object *qvz_runtime_TraceRing_Object__get__S(void *oarr, int32_t i);
qvz_runtime_TraceRing_Object *qvz_runtime_TraceRing_Object__first__S(void);
qvz_runtime_TraceRing_Object *qvz_runtime_TraceRing_Object__next__S(qvz_runtime_TraceRing_Object *obj);

int32_t qvz_runtime_TraceRing_Instance_init__E(qvz_runtime_TraceRing_Object *obj,
                                               const qvz_runtime_TraceRing_Params *prms,
                                               qvz_runtime_Error_Block *eb);
void qvz_runtime_TraceRing_Instance_finalize__E(qvz_runtime_TraceRing_Object *obj);
int32_t qvz_runtime_TraceRing_Module_startup__E(int32_t state);
uint16_t qvz_runtime_TraceRing_enable__E(qvz_runtime_TraceRing_Object *obj);
uint16_t qvz_runtime_TraceRing_disable__E(qvz_runtime_TraceRing_Object *obj);
void qvz_runtime_TraceRing_reset__E(qvz_runtime_TraceRing_Object *obj);
void qvz_runtime_TraceRing_write0__E(qvz_runtime_TraceRing_Object *obj, uint32_t evt, qvz_ModuleId mid);
void qvz_runtime_TraceRing_write1__E(qvz_runtime_TraceRing_Object *obj, uint32_t evt, qvz_ModuleId mid,
                                     uint32_t a1);
void qvz_runtime_TraceRing_write2__E(qvz_runtime_TraceRing_Object *obj, uint32_t evt, qvz_ModuleId mid,
                                     uint32_t a1, uint32_t a2);
void qvz_runtime_TraceRing_write4__E(qvz_runtime_TraceRing_Object *obj, uint32_t evt, qvz_ModuleId mid,
                                     uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4);
void qvz_runtime_TraceRing_write8__E(qvz_runtime_TraceRing_Object *obj, uint32_t evt, qvz_ModuleId mid,
                                     uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                                     uint32_t a6, uint32_t a7, uint32_t a8);
int32_t qvz_runtime_TraceRing_getNextEntry__E(qvz_runtime_TraceRing_Object *obj,
                                              qvz_runtime_Log_EventRec *er);
void qvz_runtime_TraceRing_flush__E(qvz_runtime_TraceRing_Object *obj);
void qvz_runtime_TraceRing_flushAll__E(void);
void qvz_runtime_TraceRing_flushAllInternal__E(void);
void qvz_runtime_TraceRing_setFilterLevel__E(qvz_runtime_TraceRing_Object *obj, uint16_t mask,
                                             uint32_t level);
uint16_t qvz_runtime_TraceRing_getFilterLevel__E(qvz_runtime_TraceRing_Object *obj, uint32_t level);

/* The Error entry TraceRing raises through. */
void qvz_runtime_Error_raiseX__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file,
                                 int32_t line, uint32_t id, uint32_t a1, uint32_t a2);

#endif
