/* System on the target: the formatter, console output, exit handlers, exit and abort. */
#include <stdarg.h>
#include <string.h>

#include "System.h"
#include "rt_test.h"

/* Feeds the System module formats, buffer sizes and handlers with known outcomes, then compares
   the text and the returned count. The formatter is reached with variable arguments, with a
   va_list through viaList, and with an array of argument words. The formatting tests share buf, so
   a result has to be checked before the next call overwrites it. testExitAndAbort runs last: its
   handlers stay registered, and exit and abort come back to it by a jump through rt_escape instead
   of returning. */
static char buf[64];

/* One conversion of one argument, through both argument forms. */
typedef struct FormatCase {
    const char *fmt;
    /* Passed when text is NULL. Negative numbers are stored as their 32-bit pattern, so -42 comes
       back from %d with its sign. */
    uint32_t word;
    const char *text; /* the argument of %s conversions */
    const char *want;
} FormatCase;

/* Some rows fix behaviour a caller might not expect: %c keeps the low byte (0x141 gives 0x41,
   'A'), %.0d of 0 still prints a digit, and a lone % at the end is dropped. */
static const FormatCase formatCases[] = {
    {"%05d", (uint32_t)-42, NULL, "-0042"},
    {"%-6x|", 255, NULL, "ff    |"},
    {"%.3s", 0, "abcdef", "abc"},
    {"%s", 0, NULL, "(null)"},
    {"%p", 0x1234, NULL, "@00001234"},
    {"%d", 0x80000000u, NULL, "-2147483648"},
    {"%u", 0xFFFFFFFFu, NULL, "4294967295"},
    {"%i", 17, NULL, "17"},
    {"%o", 8, NULL, "10"},
    {"%x", 0, NULL, "0"},
    {"%lx", 0xDEADBEEFu, NULL, "deadbeef"},
    {"%c", 0x141, NULL, "A"},
    {"%5s|", 0, "ab", "   ab|"},
    {"%-5s|", 0, "ab", "ab   |"},
    {"%.5d", 42, NULL, "00042"},
    {"%6.3d", 7, NULL, "   007"},
    {"%.0d", 0, NULL, "0"},
    {"x%%y", 0, NULL, "x%y"},
    /* a minimum digit count beyond the 16-character conversion buffer is cut to it; the
       width is still filled, with spaces */
    {"%030d", 5, NULL, "              0000000000000005"},
    {"%030d", (uint32_t)-5, NULL, "              -000000000000005"},
    {"%.40x", 0xABC, NULL, "0000000000000abc"},
    {"end%", 0, NULL, "end"},
};

/* Gives the va_list entry point a caller with ordinary arguments; n is the size of out, terminator
   included. */
static int32_t viaList(char *out, uint32_t n, const char *fmt, ...) {
    va_list va;
    int32_t r;

    va_start(va, fmt);
    r = qvz_runtime_System_vsnprintf__E(out, n, fmt, va);
    va_end(va);
    return r;
}

static void testFormatTable(void) {
    for (size_t i = 0; i < sizeof(formatCases) / sizeof(formatCases[0]); i++) {
        const FormatCase *c = &formatCases[i];
        int32_t want = (int32_t)strlen(c->want);
        /* The array form takes a string as its address in one 32-bit word, so this relies on
           pointers fitting that size. A NULL text leaves word, 0 in the "%s" row, which is the
           null pointer. */
        uint32_t words[1] = {c->text ? (uint32_t)(uintptr_t)c->text : c->word};
        int32_t n;

        /* A variable argument must be passed with the type the conversion reads, so formats
           containing an 's' pass the pointer, even a NULL one, and the others the word. */
        if (strchr(c->fmt, 's'))
            n = qvz_runtime_System_sprintf_va__F(buf, c->fmt, c->text);
        else
            n = qvz_runtime_System_sprintf_va__F(buf, c->fmt, c->word);
        CHECK_STR(buf, c->want);
        CHECK_INT(n, want);
        n = qvz_runtime_System_avsprintf__E(buf, c->fmt, words);
        CHECK_STR(buf, c->want);
        CHECK_INT(n, want);
    }
}

static void testSizes(void) {
    /* the count is that of the whole output, also what no longer fits */
    CHECK_INT(qvz_runtime_System_snprintf_va__F(buf, 5, "%d", 123456), 6);
    /* Size 5 leaves four characters and the terminator. */
    CHECK_STR(buf, "1234");
    CHECK_INT(viaList(buf, 3, "%s-%d", "abc", 42), 6);
    CHECK_STR(buf, "ab");
    /* The filler shows that size 1 still writes a terminator; without it an already empty buf
       would pass. */
    memset(buf, 'X', 8);
    CHECK_INT(viaList(buf, 1, "abc"), 3);
    CHECK_STR(buf, "");
    memset(buf, 'X', 8);
    /* Ends the filler after eight characters, so the comparison shows that size 0 writes nothing,
       not even a terminator. */
    buf[8] = '\0';
    CHECK_INT(viaList(buf, 0, "abc"), 3);
    CHECK_STR(buf, "XXXXXXXX");
    CHECK_INT(viaList(buf, 10, NULL), 0);

    /* '*' widths and precisions */
    CHECK_INT(qvz_runtime_System_sprintf_va__F(buf, "%*d|", -8, 5), 9);
    CHECK_STR(buf, "5       |");
    qvz_runtime_System_sprintf_va__F(buf, "%*d|%.*s|%.*d", 4, 5, 2, "xyz", -3, 0);
    CHECK_STR(buf, "   5|xy|0");
}

static void testExtension(void) {
    uint32_t words[2] = {5, 6};

    rt_extendCalls = 0;
    CHECK_INT(qvz_runtime_System_snprintf_va__F(buf, sizeof(buf), "a%bz%d", 5, 6), 6);
    CHECK_STR(buf, "a[5]z6");
    CHECK_INT(rt_lastParse.aFlag, 0);
    /* no precision: the room left; a precision: one more */
    CHECK_INT(rt_lastParse.precis, sizeof(buf) - 1);
    /* The parse record carries every part of the prefix: '-' in lJust, 7 in width, 2 raised to 3
       in precis, and l in lFlag. */
    qvz_runtime_System_snprintf_va__F(buf, sizeof(buf), "%-7.2lb", 9);
    CHECK_INT(rt_lastParse.precis, 3);
    CHECK_INT(rt_lastParse.width, 7);
    CHECK_INT(rt_lastParse.lJust, 1);
    CHECK_INT(rt_lastParse.lFlag, 1);
    /* The %d after %b must print 6, which shows that the extension used up exactly one word of the
       array. aFlag tells it which argument form it is reading. */
    CHECK_INT(qvz_runtime_System_avsprintf__E(buf, "%b%d", words), 4);
    CHECK_STR(buf, "[5]6");
    CHECK_INT(rt_lastParse.aFlag, 1);
    /* the extension's output is bounded by the room it is told */
    CHECK_INT(qvz_runtime_System_snprintf_va__F(buf, 3, "%b", 12345), 7);
    CHECK_STR(buf, "[1");
    /* with no room left the extension is not called */
    rt_extendCalls = 0;
    CHECK_INT(qvz_runtime_System_snprintf_va__F(buf, 1, "%b", 1), 0);
    CHECK_INT(rt_extendCalls, 0);
}

static void testConsole(void) {
    uint32_t words[1] = {3};

    rt_captureStart();
    CHECK_INT(qvz_runtime_System_printf_va__F("hi %d", 3), 4);
    CHECK_INT(qvz_runtime_System_avprintf__E("|%x|", words), 3);
    qvz_runtime_System_putch__E('!');
    CHECK_STR(rt_captureEnd(), "hi 3|3|!");

    /* With the proxy not ready, both print calls answer -1 and putch drops its character. */
    rt_ready = 0;
    rt_captureStart();
    CHECK_INT(qvz_runtime_System_printf_va__F("hi %d", 3), -1);
    CHECK_INT(qvz_runtime_System_avprintf__E("hi", words), -1);
    qvz_runtime_System_putch__E('!');
    CHECK_STR(rt_captureEnd(), "");
    rt_ready = 1;
}

/* One entry per handler run: 100 or 200 for the handler plus the status, so 207 is handlerB called
   with 7. */
static int32_t order[4];
static int32_t orderLen;

static void handlerA(int32_t status) {
    order[orderLen++] = 100 + status;
}

static void handlerB(int32_t status) {
    order[orderLen++] = 200 + status;
}

static void testExitAndAbort(void) {
    CHECK_INT(qvz_runtime_System_Module_startup__E(0), -1);
    CHECK_INT(qvz_runtime_System_atexit__E(handlerA), 1);
    CHECK_INT(qvz_runtime_System_atexit__E(handlerB), 1);
    CHECK_INT(qvz_runtime_System_atexit__E(handlerB), 1);
    /* The table holds three handlers and accepts the same one twice; the fourth registration is
       refused with 0 and leaves the count at 3. */
    CHECK_INT(qvz_runtime_System_atexit__E(handlerA), 0);
    CHECK_INT(qvz_runtime_System_Module__state__V.numAtexitHandlers, 3);
    CHECK_INT(rt_systemGateDepth, 0);

    rt_resetCounters();
    /* setjmp answers 0 at first, so exit is called; the jump from the exit function arrives here
       with a nonzero value and skips the block. */
    if (setjmp(rt_escape) == 0) {
        qvz_runtime_System_exit__E(7);
        /* A string literal is never null, so its negation is 0 and reaching this line counts as a
           failed check. */
        CHECK(!"exit returned");
    }
    /* last registered first, then the proxy's exit, then the configured exit function */
    CHECK_INT(orderLen, 3);
    CHECK_INT(order[0], 207);
    CHECK_INT(order[1], 207);
    CHECK_INT(order[2], 107);
    CHECK_INT(rt_proxyExitCalls, 1);
    CHECK_INT(rt_proxyExitStatus, 7);
    CHECK_INT(rt_exitStatus, 7);
    CHECK_INT(qvz_runtime_System_Module__state__V.numAtexitHandlers, 3);
    /* Clears whatever depth the jump out of exit left behind, so that the 1 expected below is
       abort's alone. */
    rt_systemGateDepth = 0;

    if (setjmp(rt_escape) == 0) {
        qvz_runtime_System_abort__E("boom\n");
        CHECK(!"abort returned");
    }
    CHECK_INT(rt_abortCalls, 1);
    CHECK_STR(rt_abortMsg, "boom\n");
    /* abort enters the system gate and is left by the jump while still inside it. */
    CHECK_INT(rt_systemGateDepth, 1);
    rt_systemGateDepth = 0;
}

int main(void) {
    testFormatTable();
    testSizes();
    testExtension();
    testConsole();
    testExitAndAbort();
    return rt_end();
}
