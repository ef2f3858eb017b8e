/* Error: raising errors into blocks, the three policies, and printing a block. */
#include <string.h>

#include "Error.h"
#include "System.h"
#include "Text.h"

/* Records a run-time error in a caller's block and lets the configured policy decide whether
   control comes back. Raising goes through one configured function pointer: the default policy
   fills the block, logs, runs the hook and then stops or returns, while the other two store just
   the id or loop forever. After a return the caller tests its block and may read or print it. The
   count of raises in progress is shared by all callers, so it is changed only inside the gate. */
static const char emptyText[] = "";
static const char terminating[] = "qvz.runtime.Error.raise: terminating execution\n";

void qvz_runtime_Error_init__E(qvz_runtime_Error_Block *eb) {
    /* A cleared block has id 0, which check reads as no error, and a null msg, which makes print
       do nothing. The ignore block is one global object and is left untouched. */
    if (eb != NULL && eb != &qvz_runtime_Error_IgnoreBlock) memset(eb, 0, sizeof(*eb));
}

int32_t qvz_runtime_Error_check__E(const qvz_runtime_Error_Block *eb) {
    return qvz_runtime_Error_policy__C == QVZ_ERROR_UNWIND && eb != NULL && eb->id != 0;
}

uint32_t *qvz_runtime_Error_getData__E(qvz_runtime_Error_Block *eb) {
    return eb->data;
}

uint16_t qvz_runtime_Error_getCode__E(const qvz_runtime_Error_Block *eb) {
    /* The low half is the code and the high half selects the message text: id 0x00120003 has code
       3 and text 0x12. */
    return (uint16_t)(eb->id & 0xFFFFu);
}

uint32_t qvz_runtime_Error_getId__E(const qvz_runtime_Error_Block *eb) {
    return eb->id;
}

const char *qvz_runtime_Error_getMsg__E(const qvz_runtime_Error_Block *eb) {
    return eb->msg;
}

qvz_runtime_Text_Site *qvz_runtime_Error_getSite__E(qvz_runtime_Error_Block *eb) {
    return &eb->site;
}

void qvz_runtime_Error_setX__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file, int32_t line,
                               uint32_t id, uint32_t a1, uint32_t a2) {
    /* Clearing comes first because policyDefault may pass an uninitialised local block, and marker
       is not set below. */
    qvz_runtime_Error_init__E(eb);
    eb->data[0] = a1;
    eb->data[1] = a2;
    eb->id = id;
    eb->msg = emptyText;
    /* Without loaded texts msg stays at emptyText, which is not null, so print still goes on to
       show the raw numbers. */
    if (qvz_runtime_Text_isLoaded__C == 1)
        eb->msg = qvz_runtime_Text_ropeText__E((qvz_runtime_Text_RopeId)(id >> 16));
    eb->site.mod = mod;
    eb->site.file = file;
    eb->site.line = line;
}

void qvz_runtime_Error_raiseX__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file,
                                 int32_t line, uint32_t id, uint32_t a1, uint32_t a2) {
    qvz_runtime_Error_policyFxn__C(eb, mod, file, line, id, a1, a2);
}

void qvz_runtime_Error_policyDefault__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file,
                                        int32_t line, uint32_t id, uint32_t a1, uint32_t a2) {
    qvz_runtime_Error_Block local;
    qvz_runtime_Error_Block *used = eb;
    int callerNull = eb == NULL;
    qvz_GateKey key;
    uint16_t depth;

    /* A null or marked block is not written; the details go to a local block so that the logger
       and the hook still get them. */
    if (eb == NULL || eb->marker != 0) used = &local;
    qvz_runtime_Error_setX__E(used, mod, file, line, id, a1, a2);
    if (qvz_runtime_Error_Module__loggerDefined__C == 1)
        qvz_runtime_Error_policyLog__I(mod, file, line, used->msg, a1, a2);

    key = qvz_runtime_Gate_enterSystem__E();
    /* depth is the count before this raise: 0 for the first, 1 for a raise made from inside its
       hook. With a maxDepth of 2 those two run the hook and a third nested raise skips it, which
       ends the recursion. */
    depth = qvz_runtime_Error_Module__state__V.count++;
    qvz_runtime_Gate_leaveSystem__E(key);

    if (qvz_runtime_Error_raiseHook__C != NULL && qvz_runtime_Error_maxDepth__C > depth)
        qvz_runtime_Error_raiseHook__C(used);
    /* A caller without a block could not learn of the error, so a null block terminates even under
       the unwind policy. */
    if (qvz_runtime_Error_policy__C == QVZ_ERROR_TERMINATE || callerNull)
        qvz_runtime_System_abort__E(terminating);

    key = qvz_runtime_Gate_enterSystem__E();
    qvz_runtime_Error_Module__state__V.count--;
    qvz_runtime_Gate_leaveSystem__E(key);
}

void qvz_runtime_Error_policyMin__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file,
                                    int32_t line, uint32_t id, uint32_t a1, uint32_t a2) {
    (void)mod;
    (void)file;
    (void)line;
    (void)a1;
    (void)a2;
    /* No message and no abort call here: the loop is how this policy terminates. */
    if (eb == NULL || qvz_runtime_Error_policy__C == QVZ_ERROR_TERMINATE) {
        for (;;) {
        }
    }
    /* Only the id is stored, so check, getId and getCode work afterwards, but msg, site and data
       keep what they held before. */
    if (eb != &qvz_runtime_Error_IgnoreBlock) eb->id = id;
}

void qvz_runtime_Error_policySpin__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file,
                                     int32_t line, uint32_t id, uint32_t a1, uint32_t a2) {
    (void)eb;
    (void)mod;
    (void)file;
    (void)line;
    (void)id;
    (void)a1;
    (void)a2;
    for (;;) {
    }
}

void qvz_runtime_Error_print__E(const qvz_runtime_Error_Block *eb) {
    if (eb == NULL || eb->marker != 0 || eb->msg == NULL) return;
    qvz_runtime_Text_putSite__E(&eb->site, NULL, -1);
    if (qvz_runtime_Text_isLoaded__C == 1)
        qvz_runtime_System_aprintf__E(eb->msg, eb->data[0], eb->data[1]);
    else
        qvz_runtime_System_printf__E("error {id:0x%x, args:[0x%x, 0x%x]}", eb->id, eb->data[0], eb->data[1]);
    qvz_runtime_System_printf__E("\n");
}
