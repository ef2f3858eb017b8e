/* Formatted output and input of the C library: sprintf with every integer conversion,
   flag, width and precision, 64-bit and floating-point conversions (which run the
   library's soft-float number conversion), and sscanf reading them back. */
#include <stdlib.h>
#include "conf.h"

/* Scratch text shared by FMT and round_trips(); each use overwrites the one before. */
static char buf[256];

/* The stringified arguments name the check. The return value is looked at separately, because
   snprintf can write the right text and still report a wrong length. want is expanded more than
   once, so it should be a plain literal. */
#define FMT(want, ...)                                                                         \
    do {                                                                                       \
        int n_ = snprintf(buf, sizeof buf, __VA_ARGS__);                                       \
        check_str(#__VA_ARGS__, buf, want);                                                    \
        if (n_ != (int)strlen(want))                                                           \
            check_i32("  length", n_, (int32_t)strlen(want));                                  \
    } while (0)

static void integers(void)
{
    /* The lowest int is written as a subtraction because 2147483648 does not fit in int, and its
       negation would have a wider type than %d takes. */
    FMT("0|-1|2147483647|-2147483648", "%d|%d|%d|%d", 0, -1, 2147483647, (int)-2147483647 - 1);
    FMT("4294967295|37777777777|ffffffff|FFFFFFFF", "%u|%o|%x|%X", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
        0xFFFFFFFFu);
    FMT("[   42][42   ][00042][+42][ 42]", "[%5d][%-5d][%05d][%+d][% d]", 42, 42, 42, 42, 42);
    /* The # flag adds no 0x prefix to a zero value. */
    FMT("[0x2a][052][0X2A][0]", "[%#x][%#o][%#X][%#x]", 42u, 42u, 42u, 0u);
    /* The precision is a minimum number of digits, so 7 becomes 007; with precision 0 the value 0
       prints no digits at all, leaving just the padding. */
    FMT("[  007][-007][   ][x]", "[%5.3d][%.3d][%3.0d][%.0dx]", 7, -7, 0, 0);
    /* A negative width taken from an argument means left-justify: -6 prints -12 followed by three
       spaces. */
    FMT("[*-12   *][00000012]", "[*%*d*][%0*d]", -6, -12, 8, 12);
    /* %hd converts the argument to short first, so 65535 prints as -1. */
    FMT("h:-1 c:A %", "h:%hd c:%c %%", 65535, 'A');
    FMT("18446744073709551615|-9223372036854775808|123456789abcdef0", "%llu|%lld|%llx",
        0xFFFFFFFFFFFFFFFFull, (long long)0x8000000000000000ull, 0x123456789ABCDEF0ull);
    FMT("[      -1234567890123]", "[%20lld]", -1234567890123ll);
    FMT("[abc][  abc][ab   ][a]", "[%s][%5s][%-5.2s][%.1s]", "abc", "abc", "abc", "abc");
    FMT("(null-free)", "(%s)", "null-free");
    /* The text of %p is left to the implementation; this pins the form with 0x and no padding. */
    FMT("0x1234", "%p", (void *)0x1234);
}

static void floats(void)
{
    FMT("3.141593|3.14159|3.142e+00|3.14159", "%f|%.5f|%.3e|%g", 3.14159265358979, 3.14159265358979,
        3.14159265358979, 3.14159265358979);
    FMT("0.000000|-0.000000|1.000000e-300|inf|-inf|nan", "%f|%f|%e|%f|%f|%f", 0.0, -0.0, 1e-300,
        __builtin_inf(), -__builtin_inf(), __builtin_nan(""));
    /* %g changes to exponent form when the exponent is below -4 or reaches the precision, 6 by
       default: 1e5 and 1e-4 stay plain, while 1e6 and 1.5e-5 do not. */
    FMT("1e+100|1.5e-05|100000|1e+06|0.0001", "%g|%g|%g|%g|%g", 1e100, 1.5e-5, 1e5, 1e6, 1e-4);
    FMT("[   2.50][2.50   ][+002.50][2.]", "[%7.2f][%-7.2f][%+07.2f][%#.0f]", 2.5, 2.5, 2.5, 2.5);
    FMT("0.1000000000000000055511151231257827", "%.34f", 0.1);
    /* The integer part is far beyond 64 bits, so its digits cannot come from a 64-bit integer
       conversion. */
    FMT("123456789012345677877719597056.000000", "%f", 1.2345678901234568e29);
    /* The smallest subnormal, the smallest normal and the largest finite double. */
    FMT("4.940656e-324|2.225074e-308|1.797693e+308", "%e|%e|%e", 4.9406564584124654e-324,
        2.2250738585072014e-308, 1.7976931348623157e308);
    /* Exact halves round to the even neighbour, so 2.5 gives 2 and 0.5 gives 0; the values just
       above a half round up. */
    FMT("2|3|-2|1|0", "%.0f|%.0f|%.0f|%.0f|%.0f", 2.5, 2.5000001, -2.5, 0.5000000001, 0.5);
    FMT("16777216.000000|0.333333", "%f|%f", (double)16777216.0f, (double)(1.0f / 3.0f));
}

static void scanning(void)
{
    int32_t a = 0, b = 0, n = 0;
    uint32_t u = 0, x = 0;
    long long ll = 0;
    unsigned long long ull = 0;
    double d = 0, e = 0;
    float f = 0;
    char word[32] = "", rest[32] = "", set[32] = "";
    char c = 0;
    int got;

    got = sscanf("  -42 17 0xfF 4294967295", "%d %i %x %u", (int *)&a, (int *)&b, (unsigned *)&x,
                 (unsigned *)&u);
    check_i32("sscanf count", got, 4);
    check_i32("sscanf %d", a, -42);
    check_i32("sscanf %i", b, 17);
    check_u32("sscanf %x", x, 0xFF);
    check_u32("sscanf %u", u, 0xFFFFFFFF);
    got = sscanf("0x1f 017 -9", "%i %i %i", (int *)&a, (int *)&b, (int *)&n);
    /* %i takes the base from the prefix: 0x1f is 31 and 017 is octal 15. Both are folded with -9
       into one number, 311491. */
    check_i32("sscanf %i prefixes", a * 10000 + b * 100 + n, 31 * 10000 + 15 * 100 - 9);
    got = sscanf("-9223372036854775807 18446744073709551615", "%lld %llu", &ll, &ull);
    check_u64("sscanf %lld", (uint64_t)ll, 0x8000000000000001ull);
    check_u64("sscanf %llu", ull, 0xFFFFFFFFFFFFFFFFull);
    got = sscanf("3.25e2 -0.125 1e-3", "%lf %lf %f", &d, &e, &f);
    check_i32("sscanf float count", got, 3);
    /* 325 and -0.125 are exact in binary, so comparing with == is sound. */
    verdict("sscanf doubles exact", d == 325.0 && e == -0.125);
    {
        uint32_t bits;

        memcpy(&bits, &f, 4);
        /* 1e-3 has no exact binary form, so the bits of the nearest float are compared. */
        check_u32("sscanf %f 1e-3 bits", bits, 0x3A83126F);
    }
    /* The width 31 leaves room for the terminator in the 32-byte arrays. %c does not skip white
       space itself; the blank before it in the format does. */
    got = sscanf("key=value;tail end", "%31[^=]=%31[^;];%31s %c", set, word, rest, &c);
    check_i32("sscanf sets count", got, 4);
    check_str("sscanf %[^=]", set, "key");
    check_str("sscanf %[^;]", word, "value");
    check_str("sscanf %s", rest, "tail");
    check_i32("sscanf %c", c, 'e');
    got = sscanf("12abc", "%d%n", (int *)&a, (int *)&n);
    /* %n stores the number of characters consumed, 2 for the digits of 12abc, and is not counted
       as a conversion. */
    check_i32("sscanf %n", n, 2);
    got = sscanf("abc", "%d", (int *)&a);
    check_i32("sscanf no match", got, 0);
    /* Input that ends before the first conversion returns EOF, unlike the mismatch above, which
       returns 0. */
    got = sscanf("", "%d", (int *)&a);
    check_i32("sscanf at end", got, -1);
    check_u64("strtod 2^-1074", (uint64_t)(strtod("4.9406564584124654e-324", NULL) == 4.9406564584124654e-324), 1);
}

/* Decimal text of random doubles and back: must give the same bits. */
static void round_trips(void)
{
    unsigned i, bad = 0;

    for (i = 0; i < 60; i++) {
        uint64_t bits = (uint64_t)rng() << 32;
        double d, back;

        /* Drawing the halves in separate statements fixes which rng() value becomes the high word,
           and the expected hash depends on it. */
        bits |= rng();
        /* Flipping bit 62 turns the all-ones exponent 0x7FF into 0x3FF, an ordinary number between
           1 and 2 in magnitude. */
        if (((bits >> 52) & 0x7FF) == 0x7FF)
            bits ^= 0x4000000000000000ull; /* no inf or nan */
        memcpy(&d, &bits, sizeof d);
        /* Seventeen significant digits are enough to tell any two doubles apart. */
        snprintf(buf, sizeof buf, "%.17g", d);
        hash_str(buf);
        back = strtod(buf, NULL);
        /* Comparing bytes also tells -0.0 from 0.0, which == would not. */
        if (memcmp(&back, &d, sizeof d) != 0)
            bad++;
    }
    check_u32("%.17g round trips, mismatches", bad, 0);
    check_hash("decimal texts of doubles", 0x92fed36c);
}

int main(void)
{
    integers();
    floats();
    scanning();
    round_trips();
    return conf_end("format");
}
