/* Error's raise entry for the modules tested without the Error module: records the raise. */
#include "rt_test.h"

void qvz_runtime_Error_raiseX__E(qvz_runtime_Error_Block *eb, qvz_ModuleId mod, const char *file,
                                 int32_t line, uint32_t id, uint32_t a1, uint32_t a2) {
    (void)line;
    rt_raiseCalls++;
    rt_raiseBlock = eb;
    rt_raiseMod = mod;
    rt_raiseFile = file;
    rt_raiseId = id;
    rt_raiseArg[0] = a1;
    rt_raiseArg[1] = a2;
}
