/* What the runtime modules rely on from the rest of the package and from the program's
 * generated configuration. Every argument and result is a 32-bit word (pointers included);
 * module ids are 16 bits wide. Records shared with target code and the configuration keep
 * fixed offsets, checked below. */
#ifndef QVZ_RUNTIME_H
#define QVZ_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

_Static_assert(sizeof(void *) == 4, "the runtime modules are built for a 32-bit target");
_Static_assert(sizeof(int) == 4, "the runtime modules are built for a 32-bit target");

typedef uint16_t qvz_ModuleId;
typedef uint32_t qvz_GateKey;

/* An entry of an instance's function table; called through a cast back to its real type. */
typedef void (*qvz_Fxn)(void);

/* Diagnostics bit under which assertions run. */
#define QVZ_DIAGS_ASSERT 0x10u

/* Site of an error or a message: which module, file and line. */
typedef struct qvz_runtime_Text_Site {
    qvz_ModuleId mod;
    const char *file;
    int32_t line;
} qvz_runtime_Text_Site;
_Static_assert(offsetof(qvz_runtime_Text_Site, file) == 4, "site layout");
_Static_assert(offsetof(qvz_runtime_Text_Site, line) == 8, "site layout");
_Static_assert(sizeof(qvz_runtime_Text_Site) == 12, "site layout");

/* Error block, passed by callers to operations that may fail. */
typedef struct qvz_runtime_Error_Block {
    uint16_t marker; /* non-zero: the block ignores errors */
    uint32_t data[2];
    uint32_t id; /* bits 0-15 error code, bits 16-31 rope id of the message */
    const char *msg;
    qvz_runtime_Text_Site site;
} qvz_runtime_Error_Block;
_Static_assert(offsetof(qvz_runtime_Error_Block, data) == 4, "error block layout");
_Static_assert(offsetof(qvz_runtime_Error_Block, id) == 12, "error block layout");
_Static_assert(offsetof(qvz_runtime_Error_Block, msg) == 16, "error block layout");
_Static_assert(offsetof(qvz_runtime_Error_Block, site) == 20, "error block layout");
_Static_assert(sizeof(qvz_runtime_Error_Block) == 32, "error block layout");

/* A 64-bit timestamp as two little-endian words (no 8-byte alignment needed). */
typedef struct qvz_Timestamp64 {
    uint32_t lo;
    uint32_t hi;
} qvz_Timestamp64;

/* An event as loggers hand it out and the Log module prints it. */
typedef struct qvz_runtime_Log_EventRec {
    qvz_Timestamp64 tstamp;
    uint32_t serial;
    uint32_t evt; /* event id in bits 16-31, module id in bits 0-15 */
    uint32_t arg[8];
} qvz_runtime_Log_EventRec;
_Static_assert(offsetof(qvz_runtime_Log_EventRec, serial) == 8, "event record layout");
_Static_assert(offsetof(qvz_runtime_Log_EventRec, arg) == 16, "event record layout");
_Static_assert(sizeof(qvz_runtime_Log_EventRec) == 48, "event record layout");

/* Any logger instance: its first word is its function table. */
typedef struct qvz_runtime_ILogger_Object {
    const qvz_Fxn *fxns;
} qvz_runtime_ILogger_Object;

/* Words of a logger's function table. */
#define QVZ_LOGGER_WRITE4_WORD 7
#define QVZ_LOGGER_WRITE8_WORD 8

typedef void (*qvz_runtime_ILogger_write4)(void *obj, uint32_t evt, qvz_ModuleId mid, uint32_t a1,
                                           uint32_t a2, uint32_t a3, uint32_t a4);
typedef void (*qvz_runtime_ILogger_write8)(void *obj, uint32_t evt, qvz_ModuleId mid, uint32_t a1,
                                           uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6,
                                           uint32_t a7, uint32_t a8);

/* A module descriptor of the run-time registry: the name is its second word. */
typedef struct qvz_runtime_Registry_Desc {
    const void *link;
    const char *modName;
} qvz_runtime_Registry_Desc;

/* Services of the package. */
void *qvz_runtime_Memory_alloc__E(void *heap, uint32_t size, uint32_t align, qvz_runtime_Error_Block *eb);
void qvz_runtime_Memory_free__E(void *heap, void *block, uint32_t size);
uint32_t qvz_runtime_Memory_getMaxDefaultTypeAlign__E(void);
void qvz_runtime_Log_doPrint__E(qvz_runtime_Log_EventRec *er);
const qvz_runtime_Registry_Desc *qvz_runtime_Registry_findById__E(qvz_ModuleId id);
void qvz_runtime_Assert_raise__I(qvz_ModuleId mod, const char *file, int32_t line, uint32_t id);
qvz_GateKey qvz_runtime_Gate_enterSystem__E(void);
void qvz_runtime_Gate_leaveSystem__E(qvz_GateKey key);
qvz_GateKey qvz_runtime_TraceRing_Module_GateProxy_enter__E(void *gate);
void qvz_runtime_TraceRing_Module_GateProxy_leave__E(void *gate, qvz_GateKey key);
void qvz_runtime_TraceRing_TimestampProxy_get64__E(qvz_Timestamp64 *result);
int32_t qvz_runtime_System_SupportProxy_ready__E(void);
void qvz_runtime_System_SupportProxy_putch__E(char c);
void qvz_runtime_System_SupportProxy_flush__E(void);
void qvz_runtime_System_SupportProxy_abort__E(const char *msg);
void qvz_runtime_System_SupportProxy_exit__E(int32_t status);
int32_t qvz_runtime_System_printf__E(const char *fmt, ...);
int32_t qvz_runtime_System_aprintf__E(const char *fmt, ...);
void qvz_runtime_Error_policyLog__I(qvz_ModuleId mod, const char *file, int32_t line, const char *msg,
                                    uint32_t a1, uint32_t a2);

/* Whether a module's assertions run, from its three diagnostics masks (the run-time mask
 * is reached through a pointer, null when the module has none). */
static inline int qvz_runtime_assertsOn(uint16_t included, uint16_t enabled, const uint16_t *runtimeMask) {
    if (!(included & QVZ_DIAGS_ASSERT)) return 0;
    return (enabled & QVZ_DIAGS_ASSERT) || (runtimeMask != NULL && (*runtimeMask & QVZ_DIAGS_ASSERT));
}

#endif
