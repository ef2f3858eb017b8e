/* Checks, captures and stand-ins shared by the runtime modules' target test programs.
 * A program prints only its failed checks and, last, "N passed, M failed". */
#ifndef RT_TEST_H
#define RT_TEST_H

#include <setjmp.h>
#include <stdint.h>

#include "qvz_runtime.h"

void rt_check(int good, const char *what, int line);
void rt_checkInt(const char *what, int32_t got, int32_t want, int line);
void rt_checkStr(const char *what, const char *got, const char *want, int line);
int rt_end(void);

#define CHECK(cond) rt_check((cond) != 0, #cond, __LINE__)
#define CHECK_INT(got, want) rt_checkInt(#got, (int32_t)(got), (int32_t)(want), __LINE__)
#define CHECK_STR(got, want) rt_checkStr(#got, (got), (want), __LINE__)

/* Console output of the support proxy, captured between start and end. */
void rt_captureStart(void);
const char *rt_captureEnd(void);

/* Support proxy: readiness, and what abort and exit were told. */
extern int32_t rt_ready;
extern char rt_abortMsg[128];
extern int32_t rt_abortCalls;
extern int32_t rt_proxyExitStatus;
extern int32_t rt_proxyExitCalls;

/* The test programs' abort and exit functions jump back here (set with setjmp). */
extern jmp_buf rt_escape;
extern int32_t rt_exitStatus;
void rt_abortFxn(void);
void rt_exitFxn(int32_t status);

/* Gates: depth of the system gate and of the TraceRing module gate (0 when every entered
   gate was left), and the gate object last seen. */
extern int32_t rt_systemGateDepth;
extern int32_t rt_moduleGateDepth;
extern int32_t rt_moduleGateEnters;
extern void *rt_moduleGateObj;

/* Memory: the alignment the C allocator answers, and the last calls. */
extern uint32_t rt_maxTypeAlign;
extern int32_t rt_mallocCalls;
extern uint32_t rt_mallocSize;
extern void *rt_lastAllocHeap;
extern uint32_t rt_lastFreeSize;
extern int32_t rt_memoryFreeCalls;
extern int32_t rt_memoryFailNext;

/* Log: the events printed, in order. */
#define RT_MAX_LOGGED 16
extern qvz_runtime_Log_EventRec rt_logged[RT_MAX_LOGGED];
extern int32_t rt_loggedCount;

/* Assert: the last assertion reported. */
extern int32_t rt_assertCalls;
extern uint32_t rt_assertId;
extern qvz_ModuleId rt_assertMod;

/* Error: the last raise seen by the raise stand-in, and the last policy log. */
extern int32_t rt_raiseCalls;
extern qvz_runtime_Error_Block *rt_raiseBlock;
extern qvz_ModuleId rt_raiseMod;
extern const char *rt_raiseFile;
extern uint32_t rt_raiseId;
extern uint32_t rt_raiseArg[2];
extern int32_t rt_policyLogCalls;

/* Timestamps count up from 1 in the low word, 0xA5 in the high word. */
extern uint32_t rt_timestamp;

/* System's extension (system_config.c): calls and the parse record it was last given. */
#include "System.h"
extern qvz_runtime_System_ParseData rt_lastParse;
extern int32_t rt_extendCalls;

void rt_resetCounters(void);

#endif
