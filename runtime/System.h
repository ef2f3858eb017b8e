/* System: formatted output to a buffer or the console, exit handlers, exit and abort. */
#ifndef QVZ_RUNTIME_SYSTEM_H
#define QVZ_RUNTIME_SYSTEM_H

#include <stdarg.h>

#include "qvz_runtime.h"

#define QVZ_SYSTEM_NUMBUF 16

/* What the formatter knows of a conversion, handed to the extension function. */
typedef struct qvz_runtime_System_ParseData {
    int32_t width;
    uint16_t lFlag;
    uint16_t lJust;
    int32_t precis;
    int32_t len;
    int32_t zpad;   /* minimum digit count */
    char *end;      /* end of num */
    uint16_t aFlag; /* 1: the argument pointer is a uint32_t ** (array of words); 0: a va_list * */
    char *ptr;
    char num[QVZ_SYSTEM_NUMBUF];
} qvz_runtime_System_ParseData;
_Static_assert(offsetof(qvz_runtime_System_ParseData, lFlag) == 4, "parse record layout");
_Static_assert(offsetof(qvz_runtime_System_ParseData, lJust) == 6, "parse record layout");
_Static_assert(offsetof(qvz_runtime_System_ParseData, precis) == 8, "parse record layout");
_Static_assert(offsetof(qvz_runtime_System_ParseData, len) == 12, "parse record layout");
_Static_assert(offsetof(qvz_runtime_System_ParseData, zpad) == 16, "parse record layout");
_Static_assert(offsetof(qvz_runtime_System_ParseData, end) == 20, "parse record layout");
_Static_assert(offsetof(qvz_runtime_System_ParseData, aFlag) == 24, "parse record layout");
_Static_assert(offsetof(qvz_runtime_System_ParseData, ptr) == 28, "parse record layout");
_Static_assert(offsetof(qvz_runtime_System_ParseData, num) == 32, "parse record layout");
_Static_assert(sizeof(qvz_runtime_System_ParseData) == 48, "parse record layout");

typedef void (*qvz_runtime_System_AtexitHandler)(int32_t status);
typedef void (*qvz_runtime_System_AbortFxn)(void);
typedef void (*qvz_runtime_System_ExitFxn)(int32_t status);
/* Formats one unknown conversion: (pointer to the buffer pointer, pointer to the format
 * pointer at the conversion character, argument pointer, parse record); returns the
 * number of characters it produced. With a null buffer pointer it writes to the console. */
typedef int32_t (*qvz_runtime_System_ExtendFxn)(char **bufp, const char **fmt, void *argp,
                                                qvz_runtime_System_ParseData *parse);

typedef struct qvz_runtime_System_Module_State {
    qvz_runtime_System_AtexitHandler *atexitHandlers;
    int32_t numAtexitHandlers;
} qvz_runtime_System_Module_State;

/* Configuration. */
extern const int32_t qvz_runtime_System_maxAtexitHandlers__C;
extern const qvz_runtime_System_AbortFxn qvz_runtime_System_abortFxn__C;
extern const qvz_runtime_System_ExitFxn qvz_runtime_System_exitFxn__C;
extern const qvz_runtime_System_ExtendFxn qvz_runtime_System_extendFxn__C;
extern qvz_runtime_System_Module_State qvz_runtime_System_Module__state__V;

int32_t qvz_runtime_System_Module_startup__E(int32_t state);
int32_t qvz_runtime_System_atexit__E(qvz_runtime_System_AtexitHandler handler);
void qvz_runtime_System_processAtExit__E(int32_t status);
void qvz_runtime_System_exit__E(int32_t status);
void qvz_runtime_System_abort__E(const char *msg);
void qvz_runtime_System_exitStd__E(int32_t status);
void qvz_runtime_System_abortStd__E(void);
void qvz_runtime_System_exitSpin__E(int32_t status);
void qvz_runtime_System_abortSpin__E(void);
void qvz_runtime_System_flush__E(void);
void qvz_runtime_System_putch__E(char c);

int32_t qvz_runtime_System_vsnprintf__E(char *buf, uint32_t n, const char *fmt, va_list va);
int32_t qvz_runtime_System_vsprintf__E(char *buf, const char *fmt, va_list va);
int32_t qvz_runtime_System_avsprintf__E(char *buf, const char *fmt, const uint32_t *args);
int32_t qvz_runtime_System_vprintf__E(const char *fmt, va_list va);
int32_t qvz_runtime_System_avprintf__E(const char *fmt, const uint32_t *args);

/* Internal: all formatting. argp is a va_list * (aForm 0) or a const uint32_t ** (aForm 1). */
int32_t qvz_runtime_System_doPrint__I(char *buf, uint32_t n, const char *fmt, void *argp, uint16_t aForm);
void qvz_runtime_System_putchar__I(char **bufp, char c, uint32_t *n);
char *qvz_runtime_System_formatNum__I(char *end, uint32_t value, int32_t zpad, int32_t base);

/* The arguments following in place are a variable-argument list in every form. */
int32_t qvz_runtime_System_snprintf_va__F(char *buf, uint32_t n, const char *fmt, ...);
int32_t qvz_runtime_System_sprintf_va__F(char *buf, const char *fmt, ...);
int32_t qvz_runtime_System_printf_va__F(const char *fmt, ...);
int32_t qvz_runtime_System_asprintf_va__F(char *buf, const char *fmt, ...);
int32_t qvz_runtime_System_aprintf_va__F(const char *fmt, ...);

#endif
