/* Error: run-time errors raised into a caller's error block under the configured policy. */
#ifndef QVZ_RUNTIME_ERROR_H
#define QVZ_RUNTIME_ERROR_H

#include "qvz_runtime.h"

/* Policies. */
#define QVZ_ERROR_TERMINATE 0
/* With this value policyDefault and policyMin return to a caller that gave a block, and check can
   report the error. */
#define QVZ_ERROR_UNWIND 1

/* Declares how errors are raised into a block that the caller owns, under a policy chosen by
   configuration. raiseX hands its arguments unchanged to the configured policy function, and the
   three policies declared here share the signature it needs. When a policy returns, the caller has
   to check its block before relying on the result of the call. */
typedef void (*qvz_runtime_Error_PolicyFxn)(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file,
                                            int32_t line, uint32_t id, uint32_t a1, uint32_t a2);
/* The block may be a local of policyDefault, so a hook must not keep the pointer after it returns. */
typedef void (*qvz_runtime_Error_HookFxn)(qvz_runtime_Error_Block *eb);

typedef struct qvz_runtime_Error_Module_State {
    uint16_t count; /* raises in progress */
} qvz_runtime_Error_Module_State;

/* Configuration. */
extern const int32_t qvz_runtime_Error_policy__C;
extern const qvz_runtime_Error_PolicyFxn qvz_runtime_Error_policyFxn__C;
/* May be null, in which case policyDefault runs no hook. */
extern const qvz_runtime_Error_HookFxn qvz_runtime_Error_raiseHook__C;
/* Compared with the raises already in progress: 0 turns the hook off, and 1 runs it only when no
   other raise is under way. */
extern const uint16_t qvz_runtime_Error_maxDepth__C;
extern const uint16_t qvz_runtime_Error_Module__loggerDefined__C;
extern qvz_runtime_Error_Block qvz_runtime_Error_IgnoreBlock;
extern qvz_runtime_Error_Module_State qvz_runtime_Error_Module__state__V;

void qvz_runtime_Error_init__E(qvz_runtime_Error_Block *eb);
/* Gives 0 under the terminate policy, whatever the block holds. */
int32_t qvz_runtime_Error_check__E(const qvz_runtime_Error_Block *eb);
/* Points into the block itself, at the two words a1 and a2 of the raise. */
uint32_t *qvz_runtime_Error_getData__E(qvz_runtime_Error_Block *eb);
uint16_t qvz_runtime_Error_getCode__E(const qvz_runtime_Error_Block *eb);
uint32_t qvz_runtime_Error_getId__E(const qvz_runtime_Error_Block *eb);
const char *qvz_runtime_Error_getMsg__E(const qvz_runtime_Error_Block *eb);
qvz_runtime_Text_Site *qvz_runtime_Error_getSite__E(qvz_runtime_Error_Block *eb);
void qvz_runtime_Error_setX__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file, int32_t line,
                               uint32_t id, uint32_t a1, uint32_t a2);
void qvz_runtime_Error_raiseX__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file,
                                 int32_t line, uint32_t id, uint32_t a1, uint32_t a2);
void qvz_runtime_Error_print__E(const qvz_runtime_Error_Block *eb);
void qvz_runtime_Error_policyDefault__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file,
                                        int32_t line, uint32_t id, uint32_t a1, uint32_t a2);
void qvz_runtime_Error_policyMin__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file,
                                    int32_t line, uint32_t id, uint32_t a1, uint32_t a2);
void qvz_runtime_Error_policySpin__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file,
                                     int32_t line, uint32_t id, uint32_t a1, uint32_t a2);

#endif
