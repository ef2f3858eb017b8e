/* System's configuration in every test program: three exit handlers, abort and exit back
 * into the test (rt_abortFxn, rt_exitFxn), and an extension that converts '%' and 'b'. */
#include <stdarg.h>

#include "System.h"
#include "rt_test.h"

static qvz_runtime_System_AtexitHandler handlers[3];

qvz_runtime_System_ParseData rt_lastParse;
int32_t rt_extendCalls;

/* '%' writes itself; 'b' writes its argument in brackets, "[5]". */
static int32_t extend(char **bufp, const char **fmt, void *argp, qvz_runtime_System_ParseData *parse) {
    char text[16];
    uint32_t room = (uint32_t)parse->precis;
    int32_t n = 0;
    char c = **fmt;

    rt_extendCalls++;
    rt_lastParse = *parse;
    (*fmt)++;
    if (c == '%') {
        qvz_runtime_System_putchar__I(bufp, '%', &room);
        return 1;
    }
    if (c == 'b') {
        uint32_t v;
        if (parse->aFlag == 1)
            v = *(*(const uint32_t **)argp)++;
        else
            v = va_arg(*(va_list *)argp, uint32_t);
        qvz_runtime_System_snprintf_va__F(text, sizeof(text), "[%u]", v);
        for (n = 0; text[n] != '\0'; n++)
            qvz_runtime_System_putchar__I(bufp, text[n], &room);
    }
    return n;
}

const int32_t qvz_runtime_System_maxAtexitHandlers__C = 3;
const qvz_runtime_System_AbortFxn qvz_runtime_System_abortFxn__C = rt_abortFxn;
const qvz_runtime_System_ExitFxn qvz_runtime_System_exitFxn__C = rt_exitFxn;
const qvz_runtime_System_ExtendFxn qvz_runtime_System_extendFxn__C = extend;
qvz_runtime_System_Module_State qvz_runtime_System_Module__state__V = {handlers, 0};
