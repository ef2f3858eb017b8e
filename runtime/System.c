/* System: a small printf over 32-bit words, exit handlers, exit and abort. */
#include <stdlib.h>

#include "System.h"

/* Room count for calls without a limit; doPrint still counts it down for each character. */
#define UNLIMITED 0xFFFFFFFFu

/* Formats text over 32-bit argument words and takes the program down through exit or abort. The
   print entry points all end in doPrint, which reads the format once, fetches arguments through a
   shared cursor and sends each character to a buffer, or to the console when the buffer is null.
   Conversions it does not know go to a configured extension. Exit runs the stored handlers before
   the configured exit function, while abort skips them; both enter the gate and do not leave it. */
static const char digits[] = "0123456789abcdef";
static const char nullText[] = "(null)";

int32_t qvz_runtime_System_Module_startup__E(int32_t state) {
    (void)state;
    return -1;
}

/* Returns 1 when stored and 0 when the table is full. A handler registered twice takes two places
   and runs twice. */
int32_t qvz_runtime_System_atexit__E(qvz_runtime_System_AtexitHandler handler) {
    qvz_runtime_System_Module_State *st = &qvz_runtime_System_Module__state__V;
    int32_t stored = 0;
    qvz_GateKey key = qvz_runtime_Gate_enterSystem__E();

    /* Checked and advanced in one gate section, so two callers cannot take the same place. */
    if (st->numAtexitHandlers < qvz_runtime_System_maxAtexitHandlers__C) {
        st->atexitHandlers[st->numAtexitHandlers++] = handler;
        stored = 1;
    }
    qvz_runtime_Gate_leaveSystem__E(key);
    return stored;
}

void qvz_runtime_System_processAtExit__E(int32_t status) {
    const qvz_runtime_System_Module_State *st = &qvz_runtime_System_Module__state__V;

    /* the gate stays entered: nothing else runs once the program is on its way out */
    (void)qvz_runtime_Gate_enterSystem__E();
    /* Last registered runs first: handlers stored at 0, 1, 2 run as 2, 1, 0. The count is read
       once, so a handler added by a running handler is not called. */
    for (int32_t i = st->numAtexitHandlers; i > 0; i--)
        st->atexitHandlers[i - 1](status);
    qvz_runtime_System_SupportProxy_exit__E(status);
}

void qvz_runtime_System_exit__E(int32_t status) {
    qvz_runtime_System_processAtExit__E(status);
    qvz_runtime_System_exitFxn__C(status);
}

void qvz_runtime_System_abort__E(const char *msg) {
    (void)qvz_runtime_Gate_enterSystem__E();
    qvz_runtime_System_SupportProxy_abort__E(msg);
    qvz_runtime_System_abortFxn__C();
}

void qvz_runtime_System_exitStd__E(int32_t status) {
    /* The C library's own atexit functions run here; they are separate from this module's table. */
    exit(status);
}

void qvz_runtime_System_abortStd__E(void) {
    abort();
}

void qvz_runtime_System_exitSpin__E(int32_t status) {
    (void)status;
    for (;;) {
    }
}

void qvz_runtime_System_abortSpin__E(void) {
    for (;;) {
    }
}

void qvz_runtime_System_flush__E(void) {
    qvz_runtime_System_SupportProxy_flush__E();
}

void qvz_runtime_System_putch__E(char c) {
    /* A character sent while the console is not ready is dropped. */
    if (qvz_runtime_System_SupportProxy_ready__E() == 1) qvz_runtime_System_SupportProxy_putch__E(c);
}

void qvz_runtime_System_putchar__I(char **bufp, char c, uint32_t *n) {
    /* n is the room left including the terminator, so the last place is kept free. With n 4 and
       "hello", "hel" is stored and n stops at 1. */
    if (*n <= 1) return;
    (*n)--;
    if (*bufp != NULL) {
        **bufp = c;
        (*bufp)++;
    } else if (qvz_runtime_System_SupportProxy_ready__E() == 1) {
        qvz_runtime_System_SupportProxy_putch__E(c);
    }
}

/* end is the end of a QVZ_SYSTEM_NUMBUF-character buffer: a larger minimum digit count is
   cut to what it holds. */
char *qvz_runtime_System_formatNum__I(char *end, uint32_t value, int32_t zpad, int32_t base) {
    /* Digits are written backwards from end, and the result is the address of the first character.
       For -5 with zpad 4 and base -10 the text is "-005": the sign uses one of the four places. */
    char sign = 0;
    char *p = end;

    if (zpad > QVZ_SYSTEM_NUMBUF) zpad = QVZ_SYSTEM_NUMBUF;
    /* A negative base asks for signed output in the base of the same size. */
    if (base < 0) {
        base = -base;
        if ((int32_t)value < 0) {
            /* Unsigned negation also gives the right magnitude for INT32_MIN, where signed
               negation would overflow. */
            value = 0u - value;
            zpad--;
            sign = '-';
        }
    }
    if (base < 2 || base > 16) base = 10;
    /* The body runs at least once, so zero still yields one digit. */
    do {
        *--p = digits[value % (uint32_t)base];
        value /= (uint32_t)base;
        zpad--;
    } while (value != 0);
    while (zpad-- > 0)
        *--p = '0';
    if (sign) *--p = sign;
    return p;
}

/* Where the arguments come from: a variable-argument list or an array of words. */
typedef struct ArgSource {
    /* Points to the cursor, not to the arguments, so what the extension consumes is also skipped
       by the formatter. */
    void *argp;
    uint16_t aForm;
} ArgSource;

static uint32_t nextArg(const ArgSource *src) {
    /* Reads one word and moves the array pointer that argp refers to, although src itself is
       const. */
    if (src->aForm == 1) return *(*(const uint32_t **)src->argp)++;
    return va_arg(*(va_list *)src->argp, uint32_t);
}

/* A string argument: a pointer in a variable-argument list, a word in an array. */
static const char *nextText(const ArgSource *src) {
    if (src->aForm == 1) return (const char *)(uintptr_t) * (*(const uint32_t **)src->argp)++;
    return va_arg(*(va_list *)src->argp, const char *);
}

/* Gives 0 when there are no digits. Growth stops once v reaches 100000000, which keeps it below
   1000000000 and inside int32_t; further digits are skipped, so 1234567890123 reads as 123456789. */
static int32_t readDecimal(const char **fmt) {
    int32_t v = 0;

    while (**fmt >= '0' && **fmt <= '9') {
        if (v < 100000000) v = v * 10 + (**fmt - '0');
        (*fmt)++;
    }
    return v;
}

/* Hands an unknown conversion to the configured extension; returns its count. */
static int32_t extend(char **bufp, uint32_t *n, const char **fmt, const ArgSource *src,
                      qvz_runtime_System_ParseData *parse) {
    int32_t produced;

    /* With no extension or no room, just the conversion character is skipped, and its argument
       stays unread. */
    if (*n <= 1 || qvz_runtime_System_extendFxn__C == NULL) {
        (*fmt)++;
        return 0;
    }
    /* precis now becomes a room count like n, with one place for the terminator: with n 10, a
       precision of 4 becomes 5, while 20 or none becomes 10. */
    if (parse->precis != -1 && (uint32_t)parse->precis < *n)
        parse->precis = parse->precis + 1;
    else
        parse->precis = *n > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)*n;
    /* The extension has to move the format pointer itself; a character it leaves behind is handled
       as ordinary text. */
    produced = qvz_runtime_System_extendFxn__C(bufp, fmt, src->argp, parse);
    if (produced > 0) {
        /* a count beyond the room left must not open room past the buffer's end */
        if ((uint32_t)produced < *n)
            *n -= (uint32_t)produced;
        else
            *n = 1;
    }
    return produced;
}

/* Returns the characters the full text needs, including those that did not fit: "hello" with n 4
   stores "hel" and returns 5. */
int32_t qvz_runtime_System_doPrint__I(char *buf, uint32_t n, const char *fmt, void *argp, uint16_t aForm) {
    ArgSource src = {argp, aForm};
    qvz_runtime_System_ParseData parse;
    int32_t count = 0;
    char c;

    /* The buffer is left untouched here, without even a terminator. */
    if (fmt == NULL) return 0;
    while ((c = *fmt++) != '\0') {
        if (c != '%') {
            qvz_runtime_System_putchar__I(&buf, c, &n);
            count++;
            continue;
        }
        /* The record is reset for each conversion so that no flag or width carries over. */
        parse.width = 0;
        parse.lFlag = 0;
        parse.lJust = 0;
        parse.precis = -1;
        parse.zpad = 0;
        parse.aFlag = aForm;
        /* num is filled from its end towards its start, so ptr equal to end means empty text. */
        parse.end = parse.num + QVZ_SYSTEM_NUMBUF;
        parse.ptr = parse.end;
        parse.len = 0;

        int zeroFill = 0;
        /* The order is fixed: '-' first, then '0'. In "%0-5d" the '-' is no longer a flag and
           reaches the extension as an unknown conversion. */
        if (*fmt == '-') {
            parse.lJust = 1;
            fmt++;
        }
        if (*fmt == '0') {
            zeroFill = 1;
            fmt++;
        }
        if (*fmt == '*') {
            parse.width = (int32_t)nextArg(&src);
            fmt++;
            /* A negative width means left justified. INT32_MIN has no positive counterpart, so it
               becomes INT32_MAX. */
            if (parse.width < 0) {
                parse.lJust = 1;
                parse.width = parse.width == INT32_MIN ? INT32_MAX : -parse.width;
            }
        } else {
            parse.width = readDecimal(&fmt);
        }
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                parse.precis = (int32_t)nextArg(&src);
                fmt++;
                /* Negative values are kept out because -1 marks that no precision was given. */
                if (parse.precis < 0) parse.precis = 0;
            } else {
                parse.precis = readDecimal(&fmt);
            }
        }
        if (*fmt == 'l' || *fmt == 'L') {
            /* Affects only the extension; the conversions here read the same 32-bit word with or
               without it. */
            parse.lFlag = 1;
            fmt++;
        }

        /* Stays 0 for conversions that are not numbers; -10 selects signed decimal. */
        int32_t base = 0;
        switch (*fmt) {
        case 'd':
        case 'i': base = -10; break;
        case 'u': base = 10; break;
        case 'x': base = 16; break;
        case 'o': base = 8; break;
        default: break;
        }
        if (base != 0) {
            /* The larger of the zero-filled width and the precision wins: 42 under "%05d" gives
               "00042". For "%020d" formatNum stops at 16 digits and the padding below adds 4
               spaces. */
            parse.zpad = zeroFill ? parse.width : 0;
            if (parse.precis > parse.zpad) parse.zpad = parse.precis;
            parse.ptr = qvz_runtime_System_formatNum__I(parse.end, nextArg(&src), parse.zpad, base);
            fmt++;
        } else if (*fmt == 'p') {
            /* Eight hex digits and the '@' take 9 of the 16 places: 0x1F40 prints as "@00001f40". */
            parse.ptr = qvz_runtime_System_formatNum__I(parse.end, nextArg(&src), 8, 16);
            *--parse.ptr = '@';
            fmt++;
        } else if (*fmt == 'c') {
            *--parse.ptr = (char)(nextArg(&src) & 0xFF);
            fmt++;
        } else if (*fmt == 's') {
            const char *s = nextText(&src);
            int32_t len = 0;
            if (s == NULL) s = nullText;
            /* A precision cuts the text, so "%.2s" of "abc" gives "ab"; the "(null)" text is cut
               the same way. */
            while (s[len] != '\0' && (parse.precis < 0 || len < parse.precis))
                len++;
            /* ptr and end now span the caller's string directly, so its length is not bound by
               num. */
            parse.ptr = (char *)(uintptr_t)s;
            parse.end = parse.ptr + len;
            fmt++;
        } else if (*fmt == '\0') {
            /* a '%' that ends the format converts nothing; the text stops there */
            break;
        } else {
            count += extend(&buf, &n, &fmt, &src, &parse);
            /* Padding is skipped here, so applying the width is left to the extension. */
            continue;
        }

        parse.len = (int32_t)(parse.end - parse.ptr);
        if (!parse.lJust) {
            /* Lowering width, not raising len, keeps the second padding loop from running again:
               42 under "%5d" takes width from 5 to 2 with three spaces. */
            while (parse.len < parse.width) {
                qvz_runtime_System_putchar__I(&buf, ' ', &n);
                parse.width--;
                count++;
            }
        }
        for (const char *p = parse.ptr; p < parse.end; p++) {
            qvz_runtime_System_putchar__I(&buf, *p, &n);
            count++;
        }
        while (parse.len < parse.width) {
            qvz_runtime_System_putchar__I(&buf, ' ', &n);
            parse.width--;
            count++;
        }
    }
    /* putchar has moved buf past the last stored character and kept one place for this. With n 0
       nothing is written at all. */
    if (buf != NULL && n != 0) *buf = '\0';
    return count;
}

int32_t qvz_runtime_System_vsnprintf__E(char *buf, uint32_t n, const char *fmt, va_list va) {
    va_list ap;
    int32_t count;

    /* A va_list parameter may have decayed from an array type, so its address need not be a
       va_list *. The local copy gives doPrint a proper one and leaves the caller's list where it
       was. */
    va_copy(ap, va);
    count = qvz_runtime_System_doPrint__I(buf, n, fmt, &ap, 0);
    va_end(ap);
    return count;
}

int32_t qvz_runtime_System_vsprintf__E(char *buf, const char *fmt, va_list va) {
    /* No limit applies, so the caller's buffer must hold the whole text and its terminator. */
    return qvz_runtime_System_vsnprintf__E(buf, UNLIMITED, fmt, va);
}

int32_t qvz_runtime_System_avsprintf__E(char *buf, const char *fmt, const uint32_t *args) {
    /* The address of the local parameter serves as the cursor, so the caller's own pointer does
       not move. */
    return qvz_runtime_System_doPrint__I(buf, UNLIMITED, fmt, &args, 1);
}

int32_t qvz_runtime_System_vprintf__E(const char *fmt, va_list va) {
    /* A console that is not ready gives -1, which tells it apart from an empty text with count 0. */
    if (qvz_runtime_System_SupportProxy_ready__E() != 1) return -1;
    return qvz_runtime_System_vsnprintf__E(NULL, UNLIMITED, fmt, va);
}

int32_t qvz_runtime_System_avprintf__E(const char *fmt, const uint32_t *args) {
    if (qvz_runtime_System_SupportProxy_ready__E() != 1) return -1;
    return qvz_runtime_System_doPrint__I(NULL, UNLIMITED, fmt, &args, 1);
}

int32_t qvz_runtime_System_snprintf_va__F(char *buf, uint32_t n, const char *fmt, ...) {
    va_list va;
    int32_t count;

    va_start(va, fmt);
    count = qvz_runtime_System_vsnprintf__E(buf, n, fmt, va);
    va_end(va);
    return count;
}

int32_t qvz_runtime_System_sprintf_va__F(char *buf, const char *fmt, ...) {
    va_list va;
    int32_t count;

    va_start(va, fmt);
    count = qvz_runtime_System_vsprintf__E(buf, fmt, va);
    va_end(va);
    return count;
}

int32_t qvz_runtime_System_printf_va__F(const char *fmt, ...) {
    va_list va;
    int32_t count;

    va_start(va, fmt);
    count = qvz_runtime_System_vprintf__E(fmt, va);
    va_end(va);
    return count;
}

/* With the arguments in place, the array forms read the same words as the others. */
int32_t qvz_runtime_System_asprintf_va__F(char *buf, const char *fmt, ...)
    __attribute__((alias("qvz_runtime_System_sprintf_va__F")));
/* An alias for the same function as printf, so it also returns -1 when the console is not ready. */
int32_t qvz_runtime_System_aprintf_va__F(const char *fmt, ...)
    __attribute__((alias("qvz_runtime_System_printf_va__F")));
