/* TraceRing: events as 32-byte records in a ring, wrapping or stopping when full.
 *
 * Each event takes an odd serial number (1, 3, 5, ...); the second record of an
 * eight-argument event carries serial + 1. A reader that finds an even serial is looking
 * at a record whose event is gone or not yet started. */
#include <string.h>

#include "TraceRing.h"

/* Events are stored in a ring of fixed-size records, and read back, cleared and printed from it. A
   writer first applies the enabled flag and the level filter, may hand a status event to another
   logger, and otherwise takes a serial and one or two records inside the module gate. The reader
   keeps its own position and relies on serial parity and the event word to tell events, second
   halves and empty records apart. The filter masks are shared by all instances, while positions
   and serials belong to each instance. */
#define RECORD_LIMIT 0xFFFFu

typedef qvz_runtime_TraceRing_Object Object;
typedef qvz_runtime_TraceRing_Entry Entry;

/* The result is 0 on every path; a null entryArr is what tells that no buffer was obtained. The
   early returns also skip reset, which is what sets enabled. */
int32_t qvz_runtime_TraceRing_Instance_init__E(Object *obj, const qvz_runtime_TraceRing_Params *prms,
                                               qvz_runtime_Error_Block *eb) {
    uint32_t records = prms->numEntries;

    obj->entryArr = NULL;
    /* the record count is kept in 16 bits: no buffer for a count it cannot hold */
    if (records == 0 || records > RECORD_LIMIT) return 0;
    obj->entryArr = qvz_runtime_Memory_alloc__E(prms->bufHeap, records * sizeof(Entry), 0, eb);
    if (obj->entryArr == NULL) return 0;
    obj->flush = prms->exitFlush;
    obj->numEntries = (uint16_t)records;
    obj->bufHeap = prms->bufHeap;
    /* Points at the last record, not past it; takeRecord and nextOf compare for equality with it. */
    obj->endEntry = obj->entryArr + (records - 1);
    /* Must come last: reset clears the buffer using entryArr and numEntries. */
    qvz_runtime_TraceRing_reset__E(obj);
    return 0;
}

/* The size handed back has to equal the one allocated, so numEntries must not change during the
   instance's life: 100 records are 3200 bytes both times. */
void qvz_runtime_TraceRing_Instance_finalize__E(Object *obj) {
    if (obj->entryArr != NULL)
        qvz_runtime_Memory_free__E(obj->bufHeap, obj->entryArr, (uint32_t)obj->numEntries * sizeof(Entry));
}

/* Puts the instances counted in the configuration into their starting state; those set up by
   Instance_init get the same reset there. */
int32_t qvz_runtime_TraceRing_Module_startup__E(int32_t state) {
    (void)state;
    for (int32_t i = 0; i < qvz_runtime_TraceRing_Object__count__C; i++)
        qvz_runtime_TraceRing_reset__E(qvz_runtime_TraceRing_Object__get__S(NULL, i));
    return -1;
}

/* Returns the former setting, as disable does, so a caller can put it back afterwards. */
uint16_t qvz_runtime_TraceRing_enable__E(Object *obj) {
    uint16_t prev = obj->enabled;

    obj->enabled = 1;
    return prev;
}

uint16_t qvz_runtime_TraceRing_disable__E(Object *obj) {
    uint16_t prev = obj->enabled;

    obj->enabled = 0;
    return prev;
}

/* Zeroed records matter to the reader: serial 0 with event word 0 is its sign of an empty record.
   The serial restarts at 1 to stay odd. */
void qvz_runtime_TraceRing_reset__E(Object *obj) {
    if (obj->entryArr != NULL) memset(obj->entryArr, 0, (uint32_t)obj->numEntries * sizeof(Entry));
    obj->enabled = 1;
    obj->serial = 1;
    obj->curEntry = obj->entryArr;
    obj->readEntry = obj->entryArr;
}

/* Used by the reader, which goes round the ring in every advance mode. */
static Entry *nextOf(const Object *obj, Entry *e) {
    return e == obj->endEntry ? obj->entryArr : e + 1;
}

/* Whether the level filter drops an event: the masks are tried from level 1 down. */
static int filteredOut(uint32_t evt) {
    const qvz_runtime_TraceRing_Module_State *st = &qvz_runtime_TraceRing_Module__state__V;
    uint32_t mask = evt & 0xFFFFu;
    uint32_t level = mask & QVZ_TRACERING_LEVEL_BITS;

    /* Level values grow as importance falls, so the comparisons work on the raw bits. With 0x0100
       in level2Mask, an event mask of 0x0140 is level 3 and is dropped, since 0x40 > 0x20. An
       event in several categories meets the strictest mask first. */
    if (mask & st->level1Mask) return level != QVZ_TRACERING_LEVEL1;
    if (mask & st->level2Mask) return level > QVZ_TRACERING_LEVEL2;
    if (mask & st->level3Mask) return level == QVZ_TRACERING_LEVEL4;
    /* A category in none of the masks is at level 4 and lets every event through. */
    return 0;
}

/* Steps shared by the writers before the gate: whether the event is stored here. Status
   events go to the status logger instead (outside the gate). */
static int keepsEvent(const Object *obj, uint32_t evt) {
    /* Dropped events take no serial, so disabling or filtering leaves no gap in the numbering. */
    if (!obj->enabled) return 0;
    if (qvz_runtime_TraceRing_filterByLevel__C == 1 && filteredOut(evt)) return 0;
    return 1;
}

/* Returns null when the event belongs in this ring. An instance that is itself the status logger
   must keep the event, or it would pass it to itself again. */
static qvz_runtime_ILogger_Object *statusLoggerFor(const Object *obj, uint32_t evt) {
    qvz_runtime_ILogger_Object *logger = qvz_runtime_TraceRing_statusLogger__C;

    if (logger != NULL && (evt & QVZ_TRACERING_STATUS) && (const void *)logger != (const void *)obj)
        return logger;
    return NULL;
}

/* The next record to write, or null when a stopping buffer is full; inside the gate. */
static Entry *takeRecord(Object *obj) {
    Entry *e;

    if (obj->advance == QVZ_TRACERING_FULL) return NULL;
    /* With three records the calls return records 0, 1, 2; then a wrapping ring returns 0 again,
       overwriting it, and any other mode gives null. The last record is still handed out by the
       call that sets FULL. */
    e = obj->curEntry;
    if (e != obj->endEntry)
        obj->curEntry = e + 1;
    else if (obj->advance == QVZ_TRACERING_WRAP)
        obj->curEntry = obj->entryArr;
    else
        obj->advance = QVZ_TRACERING_FULL;
    return e;
}

static void fillArgs(Entry *e, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
    e->arg[0] = a1;
    e->arg[1] = a2;
    e->arg[2] = a3;
    e->arg[3] = a4;
}

/* Takes a serial and the first record of an event and fills its head; inside the gate. */
static Entry *startEvent(Object *obj, uint32_t evt, qvz_ModuleId mid, uint32_t *serial) {
    Entry *e;

    *serial = obj->serial;
    /* Steps by 2 to keep the even number free for a second record. This happens before the buffer
       is checked, so events lost to a full buffer show as a gap. */
    obj->serial += 2;
    e = takeRecord(obj);
    if (e == NULL) return NULL;
    qvz_runtime_TraceRing_TimestampProxy_get64__E(&e->tstamp);
    e->serial = *serial;
    /* The module id replaces the diagnostics mask, which is not stored: event 0x01230040 from
       module 0x8005 becomes 0x01238005. */
    e->evtMod = (evt & 0xFFFF0000u) | mid;
    return e;
}

/* The checks and the hand-over to a status logger come before the gate, so the other logger is
   never called while this gate is held. */
void qvz_runtime_TraceRing_write4__E(Object *obj, uint32_t evt, qvz_ModuleId mid, uint32_t a1, uint32_t a2,
                                     uint32_t a3, uint32_t a4) {
    qvz_runtime_ILogger_Object *status;
    qvz_GateKey key;
    uint32_t serial;
    Entry *e;

    if (!keepsEvent(obj, evt)) return;
    status = statusLoggerFor(obj, evt);
    if (status != NULL) {
        ((qvz_runtime_ILogger_write4)status->fxns[QVZ_LOGGER_WRITE4_WORD])(status, evt, mid, a1, a2, a3, a4);
        return;
    }
    key = qvz_runtime_TraceRing_Module_GateProxy_enter__E(qvz_runtime_TraceRing_Module__gateObj__C);
    e = startEvent(obj, evt, mid, &serial);
    if (e != NULL) fillArgs(e, a1, a2, a3, a4);
    qvz_runtime_TraceRing_Module_GateProxy_leave__E(qvz_runtime_TraceRing_Module__gateObj__C, key);
}

/* The shorter writers pad with zeros, so a reader cannot tell a missing argument from a zero one. */
void qvz_runtime_TraceRing_write0__E(Object *obj, uint32_t evt, qvz_ModuleId mid) {
    qvz_runtime_TraceRing_write4__E(obj, evt, mid, 0, 0, 0, 0);
}

void qvz_runtime_TraceRing_write1__E(Object *obj, uint32_t evt, qvz_ModuleId mid, uint32_t a1) {
    qvz_runtime_TraceRing_write4__E(obj, evt, mid, a1, 0, 0, 0);
}

void qvz_runtime_TraceRing_write2__E(Object *obj, uint32_t evt, qvz_ModuleId mid, uint32_t a1, uint32_t a2) {
    qvz_runtime_TraceRing_write4__E(obj, evt, mid, a1, a2, 0, 0);
}

/* Both records are taken under one hold of the gate; otherwise another event could land between
   the halves and the reader could not pair them. */
void qvz_runtime_TraceRing_write8__E(Object *obj, uint32_t evt, qvz_ModuleId mid, uint32_t a1, uint32_t a2,
                                     uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7,
                                     uint32_t a8) {
    qvz_runtime_ILogger_Object *status;
    qvz_GateKey key;
    uint32_t serial;
    Entry *e;

    if (!keepsEvent(obj, evt)) return;
    status = statusLoggerFor(obj, evt);
    if (status != NULL) {
        ((qvz_runtime_ILogger_write8)status->fxns[QVZ_LOGGER_WRITE8_WORD])(status, evt, mid, a1, a2, a3, a4,
                                                                           a5, a6, a7, a8);
        return;
    }
    key = qvz_runtime_TraceRing_Module_GateProxy_enter__E(qvz_runtime_TraceRing_Module__gateObj__C);
    e = startEvent(obj, evt, mid, &serial);
    if (e != NULL) {
        fillArgs(e, a1, a2, a3, a4);
        e = takeRecord(obj);
        /* If a stopping buffer had only one record left, the event stays stored with its first
           four arguments. */
        if (e != NULL) {
            e->serial = serial + 1;
            /* Marks the record so that it can be recognised even after its first half is
               overwritten. The timestamp is not set, as the reader takes it from the first record. */
            e->evtMod = QVZ_TRACERING_SECOND_HALF;
            fillArgs(e, a5, a6, a7, a8);
        }
    }
    qvz_runtime_TraceRing_Module_GateProxy_leave__E(qvz_runtime_TraceRing_Module__gateObj__C, key);
}

/* The C library gives the modules memset but no memcpy. */
static void copyArgs(uint32_t *dst, const uint32_t *src) {
    for (int i = 0; i < 4; i++)
        dst[i] = src[i];
}

/* Returns 2 or 1 for an event read from that many records, 0 for an empty record, and -1 when a
   record was skipped and the caller may try again. Writers do not move readEntry, so after a wrap
   only the serials give the order: events 1 to 4 in three records are read as 4, 2, 3. */
int32_t qvz_runtime_TraceRing_getNextEntry__E(Object *obj, qvz_runtime_Log_EventRec *er) {
    qvz_GateKey key =
        qvz_runtime_TraceRing_Module_GateProxy_enter__E(qvz_runtime_TraceRing_Module__gateObj__C);
    Entry *r = obj->readEntry;
    uint32_t s = r->serial;
    int32_t res;

    if (s & 1) {
        Entry *n = nextOf(obj, r);
        er->tstamp = r->tstamp;
        /* Turns the odd serials into a plain count: 1, 3, 5 become 1, 2, 3. */
        er->serial = s / 2 + 1;
        er->evt = r->evtMod;
        copyArgs(er->arg, r->arg);
        /* Cleared so the event is not delivered twice. In a ring of one record n is this same
           record. */
        memset(r, 0, sizeof(*r));
        /* Only the exact next serial belongs to this event; a half left from another event does
           not match. */
        if (n->serial == s + 1) {
            copyArgs(er->arg + 4, n->arg);
            memset(n, 0, sizeof(*n));
            obj->readEntry = nextOf(obj, n);
            res = 2;
        } else {
            /* The caller's record may hold old data, so the four missing arguments are set to
               zero. */
            memset(er->arg + 4, 0, sizeof(n->arg));
            obj->readEntry = n;
            res = 1;
        }
    } else if (s == 0 && r->evtMod == 0) {
        /* The position stays, so an event written here later is found by the next call. */
        res = 0;
    } else if (r->evtMod == QVZ_TRACERING_SECOND_HALF) {
        /* its first half may still come, read after it: the record stays */
        obj->readEntry = nextOf(obj, r);
        res = -1;
    } else {
        /* An even serial without the second-half mark is no event; clearing it makes the record
           read as empty next time. */
        memset(r, 0, sizeof(*r));
        obj->readEntry = nextOf(obj, r);
        res = -1;
    }
    qvz_runtime_TraceRing_Module_GateProxy_leave__E(qvz_runtime_TraceRing_Module__gateObj__C, key);
    return res;
}

/* Reading consumes the records. The gate is entered and left within each read, so it is not held
   while printing. */
void qvz_runtime_TraceRing_flush__E(Object *obj) {
    qvz_runtime_Log_EventRec er;

    /* one call per record at most, skipped halves included: a buffer whose only record is
       an orphaned second half answers -1 for ever */
    for (uint32_t left = obj->numEntries; left > 0; left--) {
        int32_t res = qvz_runtime_TraceRing_getNextEntry__E(obj, &er);
        if (res == 0) break;
        if (res != -1) qvz_runtime_Log_doPrint__E(&er);
    }
}

void qvz_runtime_TraceRing_flushAll__E(void) {
    for (int32_t i = 0; i < qvz_runtime_TraceRing_Object__count__C; i++) {
        Object *obj = qvz_runtime_TraceRing_Object__get__S(NULL, i);
        /* The configured instances are reached by index, the others through the linked list below;
           both passes honour the flush flag. */
        if (obj->flush) qvz_runtime_TraceRing_flush__E(obj);
    }
    for (Object *obj = qvz_runtime_TraceRing_Object__first__S(); obj != NULL;
         obj = qvz_runtime_TraceRing_Object__next__S(obj)) {
        if (obj->flush) qvz_runtime_TraceRing_flush__E(obj);
    }
}

void qvz_runtime_TraceRing_flushAllInternal__E(void) {
    qvz_runtime_TraceRing_flushAll__E();
}

/* The zeroed block has marker 0, so the error is not ignored; the offending level travels as the
   first argument. */
static void raiseBadLevel(uint32_t level) {
    qvz_runtime_Error_Block eb;

    memset(&eb, 0, sizeof(eb));
    qvz_runtime_Error_raiseX__E(&eb, qvz_runtime_TraceRing_Module__id__C, NULL, 0,
                                qvz_runtime_TraceRing_E_badLevel__C, level, 0);
}

/* The masks belong to the module, so the change affects every instance and obj plays no part. */
void qvz_runtime_TraceRing_setFilterLevel__E(Object *obj, uint16_t mask, uint32_t level) {
    qvz_runtime_TraceRing_Module_State *st = &qvz_runtime_TraceRing_Module__state__V;

    (void)obj;
    /* Clearing the categories from all three masks first keeps each in at most one of them. */
    st->level1Mask &= (uint16_t)~mask;
    st->level2Mask &= (uint16_t)~mask;
    st->level3Mask &= (uint16_t)~mask;
    switch (level) {
    case QVZ_TRACERING_LEVEL1: st->level1Mask |= mask; break;
    case QVZ_TRACERING_LEVEL2: st->level2Mask |= mask; break;
    case QVZ_TRACERING_LEVEL3: st->level3Mask |= mask; break;
    /* Level 4 is stored as absence from the masks, which the clearing above has already done. */
    case QVZ_TRACERING_LEVEL4: break;
    default: raiseBadLevel(level); break;
    }
}

uint16_t qvz_runtime_TraceRing_getFilterLevel__E(Object *obj, uint32_t level) {
    const qvz_runtime_TraceRing_Module_State *st = &qvz_runtime_TraceRing_Module__state__V;

    (void)obj;
    switch (level) {
    case QVZ_TRACERING_LEVEL1: return st->level1Mask;
    case QVZ_TRACERING_LEVEL2: return st->level2Mask;
    case QVZ_TRACERING_LEVEL3: return st->level3Mask;
    /* Derived from what the other masks lack; 0xFF87 leaves out bits 3 to 6, the level bits among
       them. With only 0x0100 in level1Mask the result is 0xFE87. */
    case QVZ_TRACERING_LEVEL4:
        return (uint16_t)(~(st->level1Mask | st->level2Mask | st->level3Mask) & 0xFF87u);
    default: raiseBadLevel(level); return 0;
    }
}
