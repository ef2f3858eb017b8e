/* TraceRing on the target: records, serials, wrap and stop modes, eight-argument events,
 * flushing, level filtering and status events. */
#include <stdlib.h>
#include <string.h>

#include "TraceRing.h"
#include "rt_test.h"

/* Exercises TraceRing on instances built by hand, supplying the constants, static instances and
   instance lists that the module reads. create and destroy keep dynamics in step with the live
   instances, which flushAll can walk through the first and next functions. The tests write events,
   then inspect the records directly or read them back with getNextEntry, drain or flush, whose
   output lands in rt_logged. Static instances keep their state from one test to the next, so a
   test that writes to them runs Module_startup first. */
typedef qvz_runtime_TraceRing_Object Object;
typedef qvz_runtime_TraceRing_Entry Entry;

#define MOD_ID 33
#define E_BADLEVEL 0x00070003u
/* Builds an event word: id in the upper 16 bits, category and level mask in the lower. A stored
   record has the module id in place of the mask, so the same macro builds expected values:
   EVT(0x1234, 1) written by module 33 is stored as EVT(0x1234, 33). */
#define EVT(id, mask) (((uint32_t)(id) << 16) | (mask))

/* The function table of TraceRing instances: write4 and write8 in words 7 and 8. */
static const qvz_Fxn fxns[9] = {
    [QVZ_LOGGER_WRITE4_WORD] = (qvz_Fxn)qvz_runtime_TraceRing_write4__E,
    [QVZ_LOGGER_WRITE8_WORD] = (qvz_Fxn)qvz_runtime_TraceRing_write8__E,
};

/* Static instances: the status logger, and one that is not flushed. */
static Entry statusBuf[4], quietBuf[2];
/* The end pointer names the last record, not the place after it: statusBuf + 3 for four records.
   The closing 1 is the flush flag, which quietInst has at 0. */
static Object statusInst = {fxns, NULL, statusBuf, NULL, statusBuf + 3, NULL, 0, 4, QVZ_TRACERING_WRAP, 0, 1};
static Object quietInst = {fxns, NULL, quietBuf, NULL, quietBuf + 1, NULL, 0, 2, QVZ_TRACERING_WRAP, 0, 0};
static Object *statics[] = {&statusInst, &quietInst};
/* Just the address matters: testRecords checks that the gate was entered with this very object. */
static int gateThing;

/* Dynamic instances, as the package would list them. */
#define MAX_DYNAMIC 4
/* Live instances in the first numDynamic places. The order is not kept, since destroy moves the
   last one into the gap. */
static Object *dynamics[MAX_DYNAMIC];
static int32_t numDynamic;

const uint16_t qvz_runtime_TraceRing_filterByLevel__C = 1;
qvz_runtime_ILogger_Object *const qvz_runtime_TraceRing_statusLogger__C =
    (qvz_runtime_ILogger_Object *)&statusInst;
const uint32_t qvz_runtime_TraceRing_E_badLevel__C = E_BADLEVEL;
const qvz_ModuleId qvz_runtime_TraceRing_Module__id__C = MOD_ID;
void *const qvz_runtime_TraceRing_Module__gateObj__C = &gateThing;
/* Must match the length of statics, because the get function below indexes it without a range
   check. */
const int32_t qvz_runtime_TraceRing_Object__count__C = 2;
qvz_runtime_TraceRing_Module_State qvz_runtime_TraceRing_Module__state__V;

Object *qvz_runtime_TraceRing_Object__get__S(void *oarr, int32_t i) {
    (void)oarr;
    return statics[i];
}

Object *qvz_runtime_TraceRing_Object__first__S(void) {
    return numDynamic > 0 ? dynamics[0] : NULL;
}

Object *qvz_runtime_TraceRing_Object__next__S(Object *obj) {
    /* Stops one short of the end, so the last instance, or one that is not listed, yields NULL and
       ends the walk. */
    for (int32_t i = 0; i + 1 < numDynamic; i++)
        if (dynamics[i] == obj) return dynamics[i + 1];
    return NULL;
}

/* A dynamic instance as the package creates one: a zeroed object with its function table
   and advance mode, then Instance_init. */
static Object *create(uint32_t records, int8_t advance, uint16_t flush) {
    qvz_runtime_TraceRing_Params prms;
    qvz_runtime_Error_Block eb;
    Object *obj = calloc(1, sizeof(Object));

    memset(&prms, 0, sizeof(prms));
    prms.numEntries = records;
    prms.exitFlush = flush;
    obj->fxns = fxns;
    obj->advance = advance;
    /* Init answers 0 also when it got no buffer, as testInit shows, so this check does not prove
       that entryArr is set. */
    CHECK_INT(qvz_runtime_TraceRing_Instance_init__E(obj, &prms, &eb), 0);
    /* An instance beyond MAX_DYNAMIC still works but is not listed, so flushAll would not find it.
       No test here has more than two alive at once. */
    if (numDynamic < MAX_DYNAMIC) dynamics[numDynamic++] = obj;
    return obj;
}

static void destroy(Object *obj) {
    /* Finalize reads the object to release its record buffer, so it has to come before the free. */
    qvz_runtime_TraceRing_Instance_finalize__E(obj);
    for (int32_t i = 0; i < numDynamic; i++) {
        if (dynamics[i] == obj) {
            /* If obj is itself the last one, this copies it onto itself and the shorter count
               drops it. */
            dynamics[i] = dynamics[--numDynamic];
            break;
        }
    }
    free(obj);
}

/* Serials handed out until the buffer is empty (at most max), results in res. */
static int32_t drain(Object *obj, uint32_t *serials, int32_t *res, int32_t max) {
    qvz_runtime_Log_EventRec er;
    int32_t n = 0;

    while (n < max) {
        res[n] = qvz_runtime_TraceRing_getNextEntry__E(obj, &er);
        serials[n] = er.serial;
        /* The closing 0 is stored in res but not counted. A result of -1, for a second half
           without its first, does count. */
        if (res[n] == 0) break;
        n++;
    }
    return n;
}

static void testInit(void) {
    qvz_runtime_TraceRing_Params prms;
    Object obj;
    Object *t;

    rt_resetCounters();
    t = create(3, QVZ_TRACERING_WRAP, 1);
    CHECK_INT(rt_mallocCalls, 1);
    /* A record takes 32 bytes, so three need 96. */
    CHECK_INT(rt_mallocSize, 3 * 32);
    CHECK(t->endEntry == t->entryArr + 2);
    CHECK(t->curEntry == t->entryArr && t->readEntry == t->entryArr);
    CHECK_INT(t->numEntries, 3);
    /* Serials start at 1, which leaves 0 to mark an empty record. */
    CHECK_INT(t->serial, 1);
    CHECK_INT(t->enabled, 1);
    CHECK_INT(t->flush, 1);
    destroy(t);
    CHECK_INT(rt_memoryFreeCalls, 1);
    CHECK_INT(rt_lastFreeSize, 3 * 32);

    /* no buffer: nothing else set, and finalize frees nothing */
    memset(&prms, 0, sizeof(prms));
    /* The filler makes untouched fields recognisable: numEntries must still read 0x7777, while
       entryArr must have been set to NULL, which is what keeps finalize from freeing a wild
       pointer. */
    memset(&obj, 0x77, sizeof(obj));
    prms.numEntries = 2;
    rt_memoryFailNext = 1;
    CHECK_INT(qvz_runtime_TraceRing_Instance_init__E(&obj, &prms, NULL), 0);
    CHECK(obj.entryArr == NULL);
    CHECK_INT(obj.numEntries, 0x7777);
    qvz_runtime_TraceRing_Instance_finalize__E(&obj);
    /* Still the one call made by destroy above. */
    CHECK_INT(rt_memoryFreeCalls, 1);
    /* a count the 16-bit record count cannot hold gets no buffer */
    for (uint32_t records = 0; records <= 0x10000; records += 0x10000) {
        rt_mallocCalls = 0;
        /* The loop runs for 0 and for 0x10000, which would become 0 if cut to 16 bits. */
        prms.numEntries = records;
        CHECK_INT(qvz_runtime_TraceRing_Instance_init__E(&obj, &prms, NULL), 0);
        CHECK_INT(rt_mallocCalls, 0);
        CHECK(obj.entryArr == NULL);
    }
}

static void testRecords(void) {
    Object *t = create(4, QVZ_TRACERING_WRAP, 0);
    qvz_runtime_Log_EventRec er;
    uint32_t ts;

    rt_moduleGateEnters = 0;
    ts = rt_timestamp;
    qvz_runtime_TraceRing_write2__E(t, EVT(0x1234, 0x0001), MOD_ID, 10, 20);
    /* Each event uses up two serials, whether or not it needs two records. The first event takes 1
       and skips 2; this one stores its halves under 3 and 4 and leaves the next serial at 5. */
    qvz_runtime_TraceRing_write8__E(t, EVT(0x99, 0x0001), 7, 1, 2, 3, 4, 5, 6, 7, 8);
    CHECK_INT(t->entryArr[0].serial, 1);
    CHECK_INT(t->entryArr[0].evtMod, EVT(0x1234, MOD_ID));
    CHECK_INT(t->entryArr[0].tstamp.lo, ts + 1);
    CHECK_INT(t->entryArr[1].serial, 3);
    CHECK_INT(t->entryArr[2].serial, 4);
    /* The second half carries a marker in place of event and module, which are found in the first
       half alone. */
    CHECK_INT(t->entryArr[2].evtMod, QVZ_TRACERING_SECOND_HALF);
    CHECK_INT(t->serial, 5);

    /* The result is the number of records the event took: 1 here, 2 for the eight-argument event,
       0 when nothing is left. */
    CHECK_INT(qvz_runtime_TraceRing_getNextEntry__E(t, &er), 1);
    CHECK_INT(er.serial, 1);
    CHECK_INT(er.evt, EVT(0x1234, MOD_ID));
    CHECK_INT(er.tstamp.lo, ts + 1);
    CHECK_INT(er.tstamp.hi, 0xA5);
    CHECK(er.arg[0] == 10 && er.arg[1] == 20 && er.arg[2] == 0 && er.arg[3] == 0 && er.arg[4] == 0);
    CHECK_INT(qvz_runtime_TraceRing_getNextEntry__E(t, &er), 2);
    /* Stored serials are turned into event numbers: the first record's 3 becomes 2, as 1 became 1. */
    CHECK_INT(er.serial, 2);
    CHECK_INT(er.evt, EVT(0x99, 7));
    for (int i = 0; i < 8; i++)
        CHECK_INT(er.arg[i], i + 1);
    CHECK_INT(qvz_runtime_TraceRing_getNextEntry__E(t, &er), 0);
    CHECK(t->readEntry == t->entryArr + 3);
    /* handed-out records are cleared */
    CHECK_INT(t->entryArr[0].serial, 0);
    CHECK_INT(t->entryArr[2].evtMod, 0);

    /* every write and read in the module gate, with the module's gate object */
    CHECK_INT(rt_moduleGateEnters, 5);
    CHECK_INT(rt_moduleGateDepth, 0);
    CHECK(rt_moduleGateObj == &gateThing);

    /* disable and enable answer the previous state, hence 1, then 0, then 0 from enable. */
    CHECK_INT(qvz_runtime_TraceRing_disable__E(t), 1);
    CHECK_INT(qvz_runtime_TraceRing_disable__E(t), 0);
    qvz_runtime_TraceRing_write0__E(t, EVT(1, 0x0001), MOD_ID);
    /* A disabled instance uses up no serials, unlike a full one in stop mode. */
    CHECK_INT(t->serial, 5);
    CHECK_INT(qvz_runtime_TraceRing_enable__E(t), 0);
    qvz_runtime_TraceRing_write1__E(t, EVT(1, 0x0001), MOD_ID, 5);
    /* The three earlier records filled places 0 to 2, and reading them did not move the write
       position. */
    CHECK_INT(t->entryArr[3].arg[0], 5);
    qvz_runtime_TraceRing_reset__E(t);
    CHECK_INT(t->serial, 1);
    CHECK_INT(t->entryArr[3].serial, 0);
    destroy(t);
}

static void testWrapAndStop(void) {
    uint32_t serials[8];
    int32_t res[8];
    Object *t;
    uint32_t seen = 0;

    /* wrap: 5 events in 4 records hand out the last 4, each once */
    t = create(4, QVZ_TRACERING_WRAP, 0);
    for (int i = 0; i < 5; i++)
        qvz_runtime_TraceRing_write1__E(t, EVT(1, 0x0001), MOD_ID, i);
    CHECK_INT(drain(t, serials, res, 8), 4);
    /* Serials are gathered as bits so that the order of reading does not matter. Four results
       setting four different bits also show that none came twice; event 1 is the one overwritten. */
    for (int i = 0; i < 4; i++)
        seen |= 1u << serials[i];
    CHECK_INT(seen, (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5));
    destroy(t);

    /* stop: full after 3; later events are dropped but use up their serials */
    t = create(3, QVZ_TRACERING_STOP, 0);
    for (int i = 0; i < 5; i++)
        qvz_runtime_TraceRing_write1__E(t, EVT(1, 0x0001), MOD_ID, i);
    CHECK_INT(t->advance, QVZ_TRACERING_FULL);
    /* Five events at two serials each, from 1: the two dropped ones are included. */
    CHECK_INT(t->serial, 11);
    CHECK_INT(drain(t, serials, res, 8), 3);
    CHECK(serials[0] == 1 && serials[1] == 2 && serials[2] == 3);
    /* Reading a full buffer empty does not open it again, so this event is dropped too. */
    qvz_runtime_TraceRing_write1__E(t, EVT(1, 0x0001), MOD_ID, 9);
    CHECK_INT(drain(t, serials, res, 8), 0);
    destroy(t);

    /* stop: an eight-argument event whose first record fills the buffer keeps that half */
    t = create(1, QVZ_TRACERING_STOP, 0);
    qvz_runtime_TraceRing_write8__E(t, EVT(1, 0x0001), MOD_ID, 1, 2, 3, 4, 5, 6, 7, 8);
    CHECK_INT(drain(t, serials, res, 8), 1);
    /* The lone first half reads as an ordinary one-record event. */
    CHECK_INT(res[0], 1);
    destroy(t);
}

static void testOrphanedHalves(void) {
    uint32_t serials[8];
    int32_t res[8];
    Object *t;

    /* the first half of an eight-argument event overwritten: its second half is skipped */
    t = create(2, QVZ_TRACERING_WRAP, 0);
    qvz_runtime_TraceRing_write8__E(t, EVT(1, 0x0001), MOD_ID, 1, 2, 3, 4, 5, 6, 7, 8);
    /* Wraps onto place 0 and replaces the first half with serial 3, which is handed out as event
       2. Place 1 still holds the second half, and reading it gives -1. */
    qvz_runtime_TraceRing_write4__E(t, EVT(2, 0x0001), MOD_ID, 9, 9, 9, 9);
    CHECK_INT(drain(t, serials, res, 8), 2);
    CHECK(res[0] == 1 && serials[0] == 2);
    CHECK_INT(res[1], -1);
    destroy(t);

    /* a one-record buffer holding only a second half: flush ends, printing nothing */
    t = create(1, QVZ_TRACERING_WRAP, 0);
    /* The second half wraps onto the single record and overwrites its own first half. */
    qvz_runtime_TraceRing_write8__E(t, EVT(1, 0x0001), MOD_ID, 1, 2, 3, 4, 5, 6, 7, 8);
    CHECK_INT(t->entryArr[0].evtMod, QVZ_TRACERING_SECOND_HALF);
    rt_loggedCount = 0;
    qvz_runtime_TraceRing_flush__E(t);
    CHECK_INT(rt_loggedCount, 0);
    destroy(t);
}

static void testFlush(void) {
    Object *a = create(4, QVZ_TRACERING_WRAP, 1);
    Object *b = create(4, QVZ_TRACERING_WRAP, 0);

    qvz_runtime_TraceRing_write1__E(a, EVT(1, 0x0001), MOD_ID, 11);
    qvz_runtime_TraceRing_write8__E(a, EVT(2, 0x0001), MOD_ID, 1, 2, 3, 4, 5, 6, 7, 8);
    rt_loggedCount = 0;
    qvz_runtime_TraceRing_flush__E(a);
    /* The eight-argument event is printed once, with both halves joined. */
    CHECK_INT(rt_loggedCount, 2);
    CHECK_INT(rt_logged[0].arg[0], 11);
    CHECK_INT(rt_logged[1].arg[7], 8);

    /* flushAll: the static and dynamic instances with their flush flag set */
    CHECK_INT(qvz_runtime_TraceRing_Module_startup__E(0), -1);
    /* Each instance gets a different argument, so the log tells which were flushed: 1 from
       statusInst, then 3 from a, static instances first. */
    qvz_runtime_TraceRing_write1__E(&statusInst, EVT(3, 0x0001), MOD_ID, 1);
    qvz_runtime_TraceRing_write1__E(&quietInst, EVT(3, 0x0001), MOD_ID, 2);
    qvz_runtime_TraceRing_write1__E(a, EVT(3, 0x0001), MOD_ID, 3);
    qvz_runtime_TraceRing_write1__E(b, EVT(3, 0x0001), MOD_ID, 4);
    rt_loggedCount = 0;
    qvz_runtime_TraceRing_flushAllInternal__E();
    CHECK_INT(rt_loggedCount, 2);
    CHECK_INT(rt_logged[0].arg[0], 1);
    CHECK_INT(rt_logged[1].arg[0], 3);
    /* startup resets the static instances */
    CHECK_INT(quietInst.serial, 3);
    qvz_runtime_TraceRing_Module_startup__E(0);
    CHECK_INT(quietInst.serial, 1);
    CHECK_INT(quietBuf[0].serial, 0);
    destroy(a);
    destroy(b);
}

typedef struct FilterCase {
    uint16_t category;
    uint32_t filterLevel;
    /* For example 0x3: levels 1 and 2 pass, 3 and 4 are filtered out. */
    uint32_t passing; /* bit n: level n + 1 passes */
} FilterCase;

static void testFilter(void) {
    static const FilterCase cases[] = {
        {0x0001, QVZ_TRACERING_LEVEL1, 0x1},
        {0x0001, QVZ_TRACERING_LEVEL2, 0x3},
        {0x0001, QVZ_TRACERING_LEVEL3, 0x7},
        {0x0001, QVZ_TRACERING_LEVEL4, 0xF},
    };
    static const uint32_t levels[4] = {QVZ_TRACERING_LEVEL1, QVZ_TRACERING_LEVEL2, QVZ_TRACERING_LEVEL3,
                                       QVZ_TRACERING_LEVEL4};
    Object *t = create(8, QVZ_TRACERING_WRAP, 0);

    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        /* Setting a level replaces the category's earlier one, so the rows can share one instance. */
        qvz_runtime_TraceRing_setFilterLevel__E(t, cases[i].category, cases[i].filterLevel);
        for (int l = 0; l < 4; l++) {
            uint32_t before = t->serial;
            qvz_runtime_TraceRing_write0__E(t, EVT(1, cases[i].category | levels[l]), MOD_ID);
            /* A filtered event uses up no serial, so a changed serial means the event was
               recorded. */
            CHECK_INT(t->serial != before, (cases[i].passing >> l) & 1);
        }
    }
    /* categories outside the masks pass */
    qvz_runtime_TraceRing_setFilterLevel__E(t, 0x0002, QVZ_TRACERING_LEVEL1);
    qvz_runtime_TraceRing_write0__E(t, EVT(1, 0x0004 | QVZ_TRACERING_LEVEL4), MOD_ID);
    /* The record just written lies before curEntry. The rows above let 1 + 2 + 3 + 4 = 10 events
       through, so in eight records this one lands in place 2 and curEntry is at 3; had curEntry
       wrapped to 0, the index would be -1. */
    CHECK_INT(t->entryArr[t->curEntry - t->entryArr - 1].evtMod, EVT(1, MOD_ID));

    qvz_runtime_TraceRing_setFilterLevel__E(t, 0x0001, QVZ_TRACERING_LEVEL2);
    /* Each category is reported just at the level it was set to. The two moved here, 0x0001 and
       0x0002, are absent from the level 4 mask, while the untouched 0x0004 is still in it. */
    CHECK_INT(qvz_runtime_TraceRing_getFilterLevel__E(t, QVZ_TRACERING_LEVEL1), 0x0002);
    CHECK_INT(qvz_runtime_TraceRing_getFilterLevel__E(t, QVZ_TRACERING_LEVEL2), 0x0001);
    CHECK_INT(qvz_runtime_TraceRing_getFilterLevel__E(t, QVZ_TRACERING_LEVEL3), 0);
    CHECK_INT(qvz_runtime_TraceRing_getFilterLevel__E(t, QVZ_TRACERING_LEVEL4), 0xFF84);

    /* a level that is none: the bits are cleared all the same, and E_badLevel raised */
    rt_resetCounters();
    qvz_runtime_TraceRing_setFilterLevel__E(t, 0x0003, 0x10);
    CHECK_INT(rt_raiseCalls, 1);
    /* setFilterLevel takes no error block from its caller, yet the raise must be given one that is
       not NULL. */
    CHECK(rt_raiseBlock != NULL);
    CHECK_INT(rt_raiseMod, MOD_ID);
    CHECK(rt_raiseFile == NULL);
    CHECK_INT(rt_raiseId, E_BADLEVEL);
    /* The first argument of the error is the rejected level itself. */
    CHECK_INT(rt_raiseArg[0], 0x10);
    CHECK_INT(rt_raiseArg[1], 0);
    CHECK_INT(qvz_runtime_TraceRing_getFilterLevel__E(t, QVZ_TRACERING_LEVEL1), 0);
    CHECK_INT(qvz_runtime_TraceRing_getFilterLevel__E(t, QVZ_TRACERING_LEVEL2), 0);
    /* Asking for a level that is none answers an empty mask and raises the same error. */
    CHECK_INT(qvz_runtime_TraceRing_getFilterLevel__E(t, 0x61), 0);
    CHECK_INT(rt_raiseCalls, 2);
    CHECK_INT(rt_raiseArg[0], 0x61);
    destroy(t);
}

static void testStatusEvents(void) {
    Object *t = create(4, QVZ_TRACERING_WRAP, 0);
    uint32_t statusSerial;

    /* Puts statusInst back to serial 1 and an empty buffer, on which the serials and places below
       depend. */
    qvz_runtime_TraceRing_Module_startup__E(0);
    /* a status event goes to the status logger only */
    qvz_runtime_TraceRing_write4__E(t, EVT(5, 0x0001 | QVZ_TRACERING_STATUS), MOD_ID, 1, 2, 3, 4);
    qvz_runtime_TraceRing_write8__E(t, EVT(6, 0x0001 | QVZ_TRACERING_STATUS), MOD_ID, 1, 2, 3, 4, 5, 6, 7, 8);
    CHECK_INT(t->serial, 1);
    /* Two events at two serials each, from 1. The first is in place 0, the halves of the second in
       places 1 and 2. */
    CHECK_INT(statusInst.serial, 5);
    CHECK_INT(statusBuf[0].evtMod, EVT(5, MOD_ID));
    CHECK_INT(statusBuf[2].evtMod, QVZ_TRACERING_SECOND_HALF);
    /* the status logger keeps its own status events */
    statusSerial = statusInst.serial;
    qvz_runtime_TraceRing_write0__E(&statusInst, EVT(7, QVZ_TRACERING_STATUS), MOD_ID);
    /* A step of 2 means the event was recorded exactly once, not passed on to the same logger
       again. */
    CHECK_INT(statusInst.serial, statusSerial + 2);
    /* other events stay where they are written */
    qvz_runtime_TraceRing_write0__E(t, EVT(8, 0x0001), MOD_ID);
    CHECK_INT(t->serial, 3);
    destroy(t);
}

/* Each test destroys the instances it creates, so the flushAll in testFlush meets no dynamic
   instances but its own two. */
int main(void) {
    testInit();
    testRecords();
    testWrapAndStop();
    testOrphanedHalves();
    testFlush();
    testFilter();
    testStatusEvents();
    return rt_end();
}
