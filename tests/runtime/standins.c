/* Test-only stand-ins of the package services the runtime modules call, and the checks
 * of the test programs. Output goes through the C library: C I/O under the loaders,
 * semihosting under qemu-arm. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "System.h"
#include "rt_test.h"

/* Counts the results of the checks and stands in for the services around the runtime modules,
   recording their calls in globals that a test reads back. A test first sets inputs such as
   rt_ready or rt_memoryFailNext, calls the module, then compares the recorded counters and last
   arguments. rt_resetCounters separates one case from the next, and rt_end prints the totals.
   rt_abortFxn and rt_exitFxn leave by longjmp, so setjmp must have filled rt_escape before a
   module can reach them. */
static int32_t passed, failed;

void rt_check(int good, const char *what, int line) {
    if (good) {
        passed++;
        return;
    }
    failed++;
    printf("FAILED line %d: %s\n", line, what);
}

/* The casts make the arguments fit %ld and %lx on every platform. Where long has 64 bits a
   negative value is sign-extended, so -1 shows as sixteen hex f digits. */
void rt_checkInt(const char *what, int32_t got, int32_t want, int line) {
    if (got == want) {
        passed++;
        return;
    }
    failed++;
    printf("FAILED line %d: %s is %ld (0x%lx), want %ld (0x%lx)\n", line, what, (long)got, (unsigned long)got,
           (long)want, (unsigned long)want);
}

/* A null got counts as a failure and never reaches strcmp; want must not be null. */
void rt_checkStr(const char *what, const char *got, const char *want, int line) {
    if (got != NULL && strcmp(got, want) == 0) {
        passed++;
        return;
    }
    failed++;
    printf("FAILED line %d: %s is \"%s\", want \"%s\"\n", line, what, got ? got : "(null pointer)", want);
}

/* Returns 1 after any failure and 0 otherwise, also when no check ran, so the result can serve as
   the exit status. */
int rt_end(void) {
    printf("%ld passed, %ld failed\n", (long)passed, (long)failed);
    return failed != 0;
}

/* Console capture. */
static char capture[512];
/* Characters stored so far, at most 511, which leaves the last byte of capture for the terminator. */
static uint32_t captureLen;
static int capturing;

void rt_captureStart(void) {
    captureLen = 0;
    capture[0] = '\0';
    capturing = 1;
}

/* The result points into the static buffer, so the next rt_captureStart empties it; copy the text
   first to compare two captures. */
const char *rt_captureEnd(void) {
    capturing = 0;
    capture[captureLen] = '\0';
    return capture;
}

/* Support proxy. */
int32_t rt_ready = 1;
char rt_abortMsg[128];
int32_t rt_abortCalls;
int32_t rt_proxyExitStatus;
int32_t rt_proxyExitCalls;

int32_t qvz_runtime_System_SupportProxy_ready__E(void) {
    return rt_ready;
}

void qvz_runtime_System_SupportProxy_putch__E(char c) {
    if (!capturing) {
        putchar(c);
        return;
    }
    /* Output beyond 511 characters is dropped silently. */
    if (captureLen < sizeof(capture) - 1) capture[captureLen++] = c;
}

void qvz_runtime_System_SupportProxy_flush__E(void) {
    fflush(stdout);
}

/* Records the message and returns, so the caller runs on after it. strncpy adds no terminator when
   the text has 127 characters or more, hence the explicit last byte. */
void qvz_runtime_System_SupportProxy_abort__E(const char *msg) {
    rt_abortCalls++;
    strncpy(rt_abortMsg, msg ? msg : "", sizeof(rt_abortMsg) - 1);
    rt_abortMsg[sizeof(rt_abortMsg) - 1] = '\0';
}

void qvz_runtime_System_SupportProxy_exit__E(int32_t status) {
    rt_proxyExitCalls++;
    rt_proxyExitStatus = status;
}

/* Abort and exit functions of the test configurations. */
jmp_buf rt_escape;
int32_t rt_exitStatus;

/* The value 1 here and 2 in rt_exitFxn become setjmp's result, which tells the test how the module
   left. */
void rt_abortFxn(void) {
    longjmp(rt_escape, 1);
}

void rt_exitFxn(int32_t status) {
    /* Must be stored before the jump, as nothing after longjmp runs. */
    rt_exitStatus = status;
    longjmp(rt_escape, 2);
}

/* Gates: keys are the depth after entering, so a key given back out of order shows. */
int32_t rt_systemGateDepth;
int32_t rt_moduleGateDepth;
int32_t rt_moduleGateEnters;
void *rt_moduleGateObj;

qvz_GateKey qvz_runtime_Gate_enterSystem__E(void) {
    return (qvz_GateKey)++rt_systemGateDepth;
}

void qvz_runtime_Gate_leaveSystem__E(qvz_GateKey key) {
    /* Two nested enters hand out 1 and 2, so the leaves must bring 2, then 1. A mismatch is only
       printed: the failure count stays and the depth still drops. */
    if (key != (qvz_GateKey)rt_systemGateDepth)
        printf("system gate left with key %lu at depth %ld\n", (unsigned long)key, (long)rt_systemGateDepth);
    rt_systemGateDepth--;
}

qvz_GateKey qvz_runtime_TraceRing_Module_GateProxy_enter__E(void *gate) {
    rt_moduleGateObj = gate;
    rt_moduleGateEnters++;
    return (qvz_GateKey)++rt_moduleGateDepth;
}

void qvz_runtime_TraceRing_Module_GateProxy_leave__E(void *gate, qvz_GateKey key) {
    /* The gate is compared with the last one entered, not with a stack of gates. */
    if (gate != rt_moduleGateObj || key != (qvz_GateKey)rt_moduleGateDepth)
        printf("module gate left with key %lu at depth %ld\n", (unsigned long)key, (long)rt_moduleGateDepth);
    rt_moduleGateDepth--;
}

uint32_t rt_timestamp;

void qvz_runtime_TraceRing_TimestampProxy_get64__E(qvz_Timestamp64 *result) {
    /* Incremented before use: from 0 the first stamp has lo 1, the next 2, so a test can predict
       each one. */
    result->lo = ++rt_timestamp;
    result->hi = 0xA5;
}

/* Memory: a null heap is the C allocator; any other heap is a test's own buffer. */
uint32_t rt_maxTypeAlign = 8;
int32_t rt_mallocCalls;
uint32_t rt_mallocSize;
void *rt_lastAllocHeap;
uint32_t rt_lastFreeSize;
int32_t rt_memoryFreeCalls;
int32_t rt_memoryFailNext;

void *qvz_runtime_Memory_alloc__E(void *heap, uint32_t size, uint32_t align, qvz_runtime_Error_Block *eb) {
    (void)align;
    (void)eb;
    rt_mallocCalls++;
    rt_mallocSize = size;
    rt_lastAllocHeap = heap;
    /* One-shot failure: the flag clears itself, so the following request succeeds. The failed
       request has already been counted, and eb is left untouched. */
    if (rt_memoryFailNext) {
        rt_memoryFailNext = 0;
        return NULL;
    }
    /* A non-null heap is itself the block, so repeated requests on it return the same address, and
       size is not checked against the buffer. */
    return heap != NULL ? heap : malloc(size);
}

void qvz_runtime_Memory_free__E(void *heap, void *block, uint32_t size) {
    rt_memoryFreeCalls++;
    rt_lastFreeSize = size;
    /* Only blocks from malloc are released; a test's own buffer stays with the test. */
    if (heap == NULL) free(block);
}

uint32_t qvz_runtime_Memory_getMaxDefaultTypeAlign__E(void) {
    return rt_maxTypeAlign;
}

qvz_runtime_Log_EventRec rt_logged[RT_MAX_LOGGED];
int32_t rt_loggedCount;

void qvz_runtime_Log_doPrint__E(qvz_runtime_Log_EventRec *er) {
    /* Events past RT_MAX_LOGGED are counted but not stored, so rt_loggedCount can exceed the
       number of valid entries. */
    if (rt_loggedCount < RT_MAX_LOGGED) rt_logged[rt_loggedCount] = *er;
    rt_loggedCount++;
}

/* Registry: two modules registered at run time. */
static const qvz_runtime_Registry_Desc registry[] = {{NULL, "reg.Timer"}, {NULL, "reg.Dyn%d"}};

const qvz_runtime_Registry_Desc *qvz_runtime_Registry_findById__E(qvz_ModuleId id) {
    if (id == 15) return &registry[0];
    if (id == 16) return &registry[1];
    return NULL;
}

int32_t rt_assertCalls;
uint32_t rt_assertId;
qvz_ModuleId rt_assertMod;

void qvz_runtime_Assert_raise__I(qvz_ModuleId mod, const char *file, int32_t line, uint32_t id) {
    (void)file;
    (void)line;
    rt_assertCalls++;
    rt_assertMod = mod;
    rt_assertId = id;
}

int32_t rt_policyLogCalls;

void qvz_runtime_Error_policyLog__I(qvz_ModuleId mod, const char *file, int32_t line, const char *msg,
                                    uint32_t a1, uint32_t a2) {
    (void)mod;
    (void)file;
    (void)line;
    (void)msg;
    (void)a1;
    (void)a2;
    rt_policyLogCalls++;
}

/* The package's variable-argument print entries. */
int32_t qvz_runtime_System_printf__E(const char *fmt, ...) {
    va_list va;
    int32_t n;

    va_start(va, fmt);
    n = qvz_runtime_System_vprintf__E(fmt, va);
    va_end(va);
    return n;
}

/* Both names are one function; the alias needs its target defined in this same source file. */
int32_t qvz_runtime_System_aprintf__E(const char *fmt, ...)
    __attribute__((alias("qvz_runtime_System_printf__E")));

/* Error's raise entry, for the modules tested without Error. */
int32_t rt_raiseCalls;
qvz_runtime_Error_Block *rt_raiseBlock;
qvz_ModuleId rt_raiseMod;
const char *rt_raiseFile;
uint32_t rt_raiseId;
uint32_t rt_raiseArg[2];

/* Gate depths, rt_moduleGateEnters, rt_timestamp, rt_memoryFailNext and the pass and fail totals
   keep their values. Logged events stay in the array too, but the next one overwrites entry 0. */
void rt_resetCounters(void) {
    rt_mallocCalls = rt_memoryFreeCalls = rt_loggedCount = rt_assertCalls = 0;
    rt_raiseCalls = rt_policyLogCalls = rt_abortCalls = rt_proxyExitCalls = 0;
    rt_abortMsg[0] = '\0';
    rt_assertId = 0;
    rt_raiseId = 0;
}
