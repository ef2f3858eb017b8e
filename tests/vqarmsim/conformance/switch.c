/* Switch statements: dense ranges (jump tables where the build allows them), sparse
   values (compare trees), negative and wide cases, fall-through, a string scanner and a
   state machine driven by a switch in a loop. */
#include "conf.h"

/* Runs each switch over inputs that hit its cases, their neighbours and its default, and counts in
   bad the results that differ from an expected table or formula. The integer inputs and the copy
   length pass through opaque, whose empty asm claims to change v in a register, so the compiler
   cannot fold a switch for a known value. The dense and wide results also feed the final hash.
   scan is checked through its five counters on a single line of text. */
static uint32_t opaque(uint32_t v)
{
    __asm__ volatile("" : "+r"(v));
    return v;
}

static int dense(int v)
{
    switch (v) {
    case 0: return 17;
    case 1: return -3;
    case 2: return 99;
    case 3: return 4;
    case 4: return 1000;
    case 5: return 5;
    case 6: return -77;
    case 7: return 12;
    case 8: return 8;
    case 9: return 31;
    case 10: return 64;
    case 11: return -1;
    case 12: return 2;
    case 13: return 13;
    case 14: return 140;
    case 15: return 0;
    default: return 555;
    }
}

/* More than 256 entries: wide tables. */
static int wide(unsigned v)
{
    switch (v) {
/* Each group returns values built from its own base, so a wrong table entry shows. With n = 4,
   case 4 gives 12, case 5 gives 0x51, case 6 gives -4 and case 7 gives 11. The parentheses around
   n matter, since C16 and C64 pass sums such as n + 4. */
#define C4(n) case (n): return (n) * 3; case (n) + 1: return (n) ^ 0x55; case (n) + 2: return -(int)(n); case (n) + 3: return (n) + 7;
#define C16(n) C4(n) C4(n + 4) C4(n + 8) C4(n + 12)
#define C64(n) C16(n) C16(n + 16) C16(n + 32) C16(n + 48)
    /* Five blocks of 64 fill 0 to 319 without a gap; 320 and up take the default. */
    C64(0) C64(64) C64(128) C64(192) C64(256)
    default: return 7;
    }
}

static int sparse(int32_t v)
{
    /* In signed order 0x80000000 is the smallest case and lies below -1000000; a signed compare
       that mishandles overflow would send it down the wrong branch. */
    switch (v) {
    case -1000000: return 1;
    case -65536: return 2;
    case -1: return 3;
    case 0: return 4;
    case 7: return 5;
    case 100: return 6;
    case 1000: return 7;
    case 4096: return 8;
    case 65535: return 9;
    case 0x7FFFFFFF: return 10;
    case (int32_t)0x80000000: return 11;
    default: return 0;
    }
}

static int ranges(int v)
{
    /* Both ends of a range belong to it, so -20 and -10 return 1 while -21 and -9 return 0. */
    switch (v) {
    case -20 ... -10: return 1;
    case 0 ... 9: return 2;
    case 30 ... 39: return 3;
    case 200: return 4;
    default: return 0;
    }
}

/* Duff's device: fall-through into the middle of a loop. */
static void duff(uint8_t *to, const uint8_t *from, unsigned count)
{
    /* Number of passes, rounded up, as the first may be partial. For count = 10, n is 2: the
       switch enters at case 2 and copies 2 bytes, then the second pass copies 8. */
    unsigned n = (count + 7) / 8;

    /* A zero count would enter at case 0, copy eight bytes and then wrap n below zero. */
    if (!count)
        return;
    switch (count % 8) {
    case 0: do { *to++ = *from++; /* fall through */
    case 7: *to++ = *from++; /* fall through */
    case 6: *to++ = *from++; /* fall through */
    case 5: *to++ = *from++; /* fall through */
    case 4: *to++ = *from++; /* fall through */
    case 3: *to++ = *from++; /* fall through */
    case 2: *to++ = *from++; /* fall through */
    case 1: *to++ = *from++;
            } while (--n > 0);
    }
}

/* Counts the tokens of a small language: numbers, names, operators, strings. */
static void scan(const char *s, unsigned counts[5])
{
    enum { START, NUMBER, NAME, STRING } state = START;

    for (;; s++) {
        char c = *s;

        switch (state) {
        case START:
            switch (c) {
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                state = NUMBER;
                break;
            case '"':
                state = STRING;
                break;
            case '+': case '-': case '*': case '/': case '=': case '(': case ')':
                counts[3]++;
                break;
            case ' ': case '\t': case '\n':
                break;
            case '\0':
                return;
            default:
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
                    state = NAME;
                else
                    counts[4]++;
            }
            /* The inner breaks leave just the switch on c; this one keeps START from running into
               NUMBER. */
            break;
        case NUMBER:
            if (c < '0' || c > '9') {
                counts[0]++;
                state = START;
                /* Steps back so that the loop's s++ delivers the same character again in START,
                   where an operator, a quote or the terminator gets its own handling. At least one
                   character was consumed before, so s stays within the string. */
                s--;
            }
            break;
        case NAME:
            switch (c) {
            case 'a' ... 'z': case 'A' ... 'Z': case '0' ... '9': case '_':
                break;
            default:
                counts[1]++;
                state = START;
                s--;
            }
            break;
        case STRING:
            if (c == '"') {
                counts[2]++;
                state = START;
            } else if (c == '\0') {
                /* The terminator is not pushed back here: an unclosed string counts as one error
                   and ends the scan. */
                counts[4]++;
                return;
            }
            break;
        }
    }
}

int main(void)
{
    int i;
    unsigned u, bad;
    uint8_t src[64], dst[64];
    unsigned counts[5] = {0, 0, 0, 0, 0};
    static const int want_dense[] = {17, -3, 99, 4, 1000, 5, -77, 12, 8, 31, 64, -1, 2, 13, 140, 0};

    bad = 0;
    for (i = -3; i < 20; i++) {
        int r = dense((int)opaque((uint32_t)i));

        bad += r != (i >= 0 && i < 16 ? want_dense[i] : 555);
        hash_u32((uint32_t)r);
    }
    check_u32("dense switch, mismatches", bad, 0);
    bad = 0;
    for (u = 0; u < 330; u++) {
        int r = wide(opaque(u)), want;

        switch (u & 3) {
        case 0: want = (int)(u & ~3u) * 3; break;
        case 1: want = (int)((u & ~3u) ^ 0x55); break;
        case 2: want = -(int)(u & ~3u); break;
        default: want = (int)(u & ~3u) + 7; break;
        }
        bad += r != (u < 320 ? want : 7);
        hash_u32((uint32_t)r);
    }
    check_u32("wide switch, mismatches", bad, 0);
    {
        static const int32_t probes[] = {-1000000, -1000001, -65536, -2, -1, 0, 1, 7, 8, 100, 1000, 999,
                                         4096, 65535, 65536, 0x7FFFFFFF, (int32_t)0x80000000, 3};
        /* Pairs with probes by index; the zeros belong to values next to or between cases, which
           must take the default. */
        static const int want[] = {1, 0, 2, 0, 3, 4, 0, 5, 0, 6, 7, 0, 8, 9, 0, 10, 11, 0};

        bad = 0;
        for (u = 0; u < sizeof probes / sizeof probes[0]; u++)
            bad += sparse((int32_t)opaque((uint32_t)probes[u])) != want[u];
        check_u32("sparse switch, mismatches", bad, 0);
    }
    bad = 0;
    for (i = -30; i < 250; i++) {
        int r = ranges((int)opaque((uint32_t)i));
        int want = i >= -20 && i <= -10 ? 1 : i >= 0 && i <= 9 ? 2 : i >= 30 && i <= 39 ? 3 : i == 200 ? 4 : 0;

        bad += r != want;
    }
    check_u32("case ranges, mismatches", bad, 0);

    bad = 0;
    for (u = 0; u < sizeof src; u++)
        src[u] = (uint8_t)(u * 5 + 3);
    for (u = 0; u <= sizeof src; u++) {
        memset(dst, 0xEE, sizeof dst);
        duff(dst, src, opaque(u));
        bad += memcmp(dst, src, u) != 0 || (u < sizeof dst && dst[u] != 0xEE);
    }
    check_u32("fall-through copy, mismatches", bad, 0);

    /* Expected: numbers 12, 3 and 7; names x, foo_bar and y2; one closed string; operators = + * (
       - ) and /; errors from @ and the unclosed quote. */
    scan("x = 12 + foo_bar*(3 - \"str\") / y2 @ 7 \"open", counts);
    check_u32("scanner numbers", counts[0], 3);
    check_u32("scanner names", counts[1], 3);
    check_u32("scanner strings", counts[2], 1);
    check_u32("scanner operators", counts[3], 7);
    check_u32("scanner errors", counts[4], 2);
    check_hash("switch results", 0x323a0632);
    return conf_end("switch");
}
