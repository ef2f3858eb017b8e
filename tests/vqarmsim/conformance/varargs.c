/* Variable arguments: sums of ints, mixed 32- and 64-bit arguments (64-bit ones are
   8-byte aligned in registers and on the stack), doubles, structures, va_copy, and a
   vsnprintf wrapper. */
#include <stdarg.h>
#include "conf.h"

/* Sends argument lists of known content through variadic functions and checks the sums, hashes or
   text made from what va_arg reads back. The summing functions and outer take a count, mixed and
   format a format string; nothing else tells the callee how many arguments there are or of what
   type, so a call must match them exactly. */
static int32_t sum_ints(int n, ...)
{
    va_list ap;
    int32_t s = 0;

    va_start(ap, n);
    while (n--)
        s += va_arg(ap, int32_t);
    va_end(ap);
    return s;
}

/* fmt: 'i' int32_t, 'l' int64_t, 'd' double, 'c' char (promoted), 's' string,
   'p' struct pair by value */
struct pair {
    uint16_t a;
    uint8_t b;
    uint32_t c;
};

static void mixed(const char *fmt, ...)
{
    va_list ap, again;
    const char *f;

    va_start(ap, fmt);
    /* Taken before the first va_arg, so again still points at the first argument. That one
       argument is read a second time when fmt starts with i or l, and XORed so that the hash gets
       a different value. */
    va_copy(again, ap);
    for (f = fmt; *f; f++) {
        switch (*f) {
        case 'i': hash_u32((uint32_t)va_arg(ap, int32_t)); break;
        case 'l': hash_u64((uint64_t)va_arg(ap, int64_t)); break;
        case 'd': {
            double d = va_arg(ap, double);
            uint64_t bits;

            /* The bit pattern is hashed, which keeps -0.0 apart from 0.0. */
            memcpy(&bits, &d, sizeof bits);
            hash_u64(bits);
            break;
        }
        case 'c': hash_u8((uint32_t)va_arg(ap, int)); break;
        case 's': hash_str(va_arg(ap, const char *)); break;
        case 'p': {
            struct pair p = va_arg(ap, struct pair);

            /* Hashed member by member, which leaves out the byte of padding between b and c. */
            hash_u32(p.a);
            hash_u32(p.b);
            hash_u32(p.c);
            break;
        }
        }
    }
    va_end(ap);
    /* the copy walks the same arguments again: only the first two here */
    if (fmt[0] == 'i')
        hash_u32((uint32_t)va_arg(again, int32_t) ^ 0xA5A5A5A5u);
    else if (fmt[0] == 'l')
        hash_u64((uint64_t)va_arg(again, int64_t) ^ 0xA5A5A5A5A5A5A5A5ull);
    va_end(again);
}

static int64_t sum_longs(int n, ...)
{
    va_list ap;
    int64_t s = 0;

    va_start(ap, n);
    /* Under the ARM calling convention n takes r0 and a 64-bit argument needs an even register
       pair, so r1 is skipped and the first one sits in r2 and r3. */
    while (n--)
        s += va_arg(ap, int64_t);
    va_end(ap);
    return s;
}

static double sum_doubles(int n, ...)
{
    va_list ap;
    double s = 0;

    va_start(ap, n);
    while (n--)
        s += va_arg(ap, double);
    va_end(ap);
    return s;
}

static int format(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    int n;

    va_start(ap, fmt);
    n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

/* Pass-through of the va_list to a second function. */
static uint32_t inner(int n, va_list ap)
{
    uint32_t x = 0;

    /* The order counts: for 1, 2, 3, 4 x becomes 1, 35, 1158 and 38218. */
    while (n--)
        x = x * 33 + (uint32_t)va_arg(ap, int);
    return x;
}

static uint32_t outer(int n, ...)
{
    va_list ap;
    uint32_t r;

    va_start(ap, n);
    /* inner advances the list, so ap must not be read again here, just ended. */
    r = inner(n, ap);
    va_end(ap);
    return r;
}

int main(void)
{
    char buf[128];
    struct pair p = {0xBEEF, 0x7F, 0xCAFEF00D};
    int n;

    check_i32("sum of no ints", sum_ints(0), 0);
    check_i32("sum of 3 ints", sum_ints(3, 1, -2, 30), 29);
    check_i32("sum of 12 ints", sum_ints(12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -12), 54);
    check_u64("sum of longs", (uint64_t)sum_longs(5, 1ll, -(1ll << 40), 0x7FFFFFFFFFFFll, 5ll, 0x100000000ll),
              (uint64_t)(1 - (1ll << 40) + 0x7FFFFFFFFFFFll + 5 + 0x100000000ll));
    check_u64("sum of longs after an odd int", (uint64_t)sum_longs(1, 0x1122334455667788ll), 0x1122334455667788ull);
    {
        double d = sum_doubles(4, 0.5, 1.25, -3.0, 1e10);
        uint64_t bits;

        memcpy(&bits, &d, sizeof bits);
        check_u64("sum of doubles", bits, 0x4202A05F1FF60000ull);
    }
    mixed("iildcsp", 7, -8, 0x123456789ABCDEF0ll, 2.5, 'x', "text", p);
    mixed("lidil", -1ll, 3, 0.1, 4, 0x8000000000000000ll);
    /* fmt and three characters fill r0 to r3; the other five take 20 bytes of stack, so 99 starts
       at offset 24 after padding. */
    mixed("ccccccccl", 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 99ll);
    mixed("pipd", p, 1, p, -0.0);
    check_hash("mixed argument lists", 0x5b558840);
    check_u32("va_list passed on", outer(4, 1, 2, 3, 4), ((1 * 33 + 2) * 33 + 3) * 33 + 4);
    n = format(buf, sizeof buf, "%d|%s|%c|%5u|%-4x|%08lx|%lld", -12, "ab", 'Z', 42u, 0xAB, 0xDEADBEEFul,
               -1234567890123ll);
    check_str("vsnprintf", buf, "-12|ab|Z|   42|ab  |deadbeef|-1234567890123");
    check_i32("vsnprintf length", n, 43);
    /* Seven characters and the terminator fit in 8 bytes, yet the result is the full length, 9 + 1
       + 5 = 15. */
    n = format(buf, 8, "%s-%d", "truncated", 12345);
    check_str("vsnprintf truncated", buf, "truncat");
    check_i32("vsnprintf truncated length", n, 15);
    return conf_end("varargs");
}
