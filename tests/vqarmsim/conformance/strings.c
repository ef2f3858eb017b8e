/* String and memory functions of the C library: copies, moves, fills and compares at
   every alignment and length up to a few words (the library's word-at-a-time paths), the
   search functions, tokenising and the number parsers, against byte loops. */
#include <ctype.h>
#include <stdlib.h>
#include "conf.h"

/* strncat and strncpy cutting their source short is what is tested here */
#pragma GCC diagnostic ignored "-Wstringop-truncation"

#define AREA 96
/* Runs the C library's memory, string and number functions on small inputs and compares the
   results with byte loops or literal answers. The memory tests share these three buffers and
   refill them before each use: a1 is mostly the source, a2 the destination and ref the expected
   contents. They are larger than the furthest offset plus length, 7 + 69, so there are bytes past
   the end in which a stray write can show. The string tests use local buffers, and mismatches in
   the loops are counted and checked once afterwards. */
static unsigned char a1[AREA + 16], a2[AREA + 16], ref[AREA + 16];

/* Neighbouring bytes differ, so data copied from the wrong offset stands out. With seed 5 the
   bytes start 5, 42, and p[8] is 5 + 296 + 1 = 302, stored as 46. */
static void fill(unsigned char *p, size_t n, unsigned seed)
{
    size_t i;

    for (i = 0; i < n; i++)
        p[i] = (unsigned char)(seed + i * 37 + (i >> 3));
}

static void memory(void)
{
    unsigned s, d, n, bad_cpy = 0, bad_move = 0, bad_set = 0, bad_cmp = 0, bad_chr = 0;

    /* Eight source and four destination offsets; lengths go one by one up to 20, then in sevens to
       69. */
    for (s = 0; s < 8; s++)
        for (d = 0; d < 4; d++)
            for (n = 0; n <= 70; n += (n < 20 ? 1 : 7)) {
                size_t i;

                fill(a1, sizeof a1, s + n);
                memset(a2, 0xCC, sizeof a2);
                memcpy(a2 + d, a1 + s, n);
                /* Taken after the memcpy, so the comparison judges only the n copied bytes. The
                   two 0xCC tests watch the bytes on either side, and with d of 0 there is none
                   before. */
                memcpy(ref, a2, sizeof ref);
                for (i = 0; i < n; i++)
                    ref[d + i] = a1[s + i];
                if (memcmp(a2, ref, sizeof ref) != 0 || a2[d + n] != 0xCC || (d && a2[d - 1] != 0xCC))
                    bad_cpy++;

                /* overlapping moves both ways in one buffer */
                fill(a1, sizeof a1, n);
                /* Taken before the move, so here the whole buffer is compared, including the bytes
                   that must stay as they were. */
                memcpy(ref, a1, sizeof ref);
                memmove(a1 + d, a1 + s, n);
                {
                    /* Going through tmp keeps the expected result right whichever way the two
                       ranges overlap. */
                    unsigned char tmp[AREA];

                    for (i = 0; i < n; i++)
                        tmp[i] = ref[s + i];
                    for (i = 0; i < n; i++)
                        ref[d + i] = tmp[i];
                }
                if (memcmp(a1, ref, sizeof ref) != 0)
                    bad_move++;
                hash_bytes(a1, 80);

                memset(a2, 0x11, sizeof a2);
                memset(a2 + d, (int)(0x100 + s), n); /* only the low byte counts */
                /* Stops at the first wrong byte, inside or outside the filled range; reaching the
                   end means all bytes matched. */
                for (i = 0; i < sizeof a2; i++)
                    if (a2[i] != (i >= d && i < d + n ? s : 0x11))
                        break;
                if (i != sizeof a2)
                    bad_set++;

                fill(a1, sizeof a1, 5);
                fill(a2, sizeof a2, 5);
                /* Makes the two ranges equal at different alignments, ready for one byte to be
                   changed. */
                memmove(a2 + d, a1 + s, n);
                if (n) {
                    int c, want = 0;

                    /* Flips one bit of the last byte, so the first n - 1 bytes still match. With s
                       of 0 it is the top bit, where comparing as signed char would give the wrong
                       sign. Length 0 has no last byte and is left out. */
                    a2[d + n - 1] ^= (unsigned char)(0x80 >> (s & 7));
                    c = memcmp(a1 + s, a2 + d, n);
                    want = a1[s + n - 1] < a2[d + n - 1] ? -1 : 1;
                    /* the sign is all the standard promises */
                    if ((c < 0 ? -1 : c > 0 ? 1 : 0) != want || memcmp(a1 + s, a2 + d, n - 1) != 0)
                        bad_cmp++;
                    /* The byte is known to be in the range, so NULL is wrong; adding 0x100 must
                       change nothing, since memchr converts the value to unsigned char. */
                    if (memchr(a2 + d, a2[d + n - 1], n) == NULL ||
                        memchr(a1 + s, 0x100 + a1[s + n / 2], n) != memchr(a1 + s, a1[s + n / 2], n))
                        bad_chr++;
                }
            }
    check_u32("memcpy at all alignments, mismatches", bad_cpy, 0);
    check_u32("memmove overlapping, mismatches", bad_move, 0);
    check_u32("memset, mismatches", bad_set, 0);
    check_u32("memcmp sign, mismatches", bad_cmp, 0);
    check_u32("memchr, mismatches", bad_chr, 0);
    check_hash("moved bytes", 0xa1b642e9);
}

static void strings(void)
{
    char buf[AREA + 16], buf2[64], *p;
    unsigned off, len, bad = 0;
    size_t i;

    for (off = 0; off < 8; off++)
        for (len = 0; len < 40; len++) {
            for (i = 0; i < len; i++)
                buf[off + i] = (char)('A' + (i * 7 + off) % 26);
            buf[off + len] = '\0';
            /* A letter after the terminator, so a strlen that runs past the NUL returns too much. */
            buf[off + len + 1] = 'X';
            if (strlen(buf + off) != len)
                bad++;
            memset(buf2, '#', sizeof buf2);
            strcpy(buf2 + (off & 3), buf + off);
            /* The '#' just after the copied NUL must survive, which shows that strcpy wrote
               nothing there. */
            if (strcmp(buf2 + (off & 3), buf + off) != 0 || buf2[(off & 3) + len + 1] != '#')
                bad++;
            /* An empty string has no last character to look up. Searching for '\0' must find the
               terminator itself. */
            if (len && (strchr(buf + off, buf[off + len - 1]) == NULL ||
                        strrchr(buf + off, buf[off]) < buf + off || strchr(buf + off, '\0') != buf + off + len))
                bad++;
            hash_u32((uint32_t)strlen(buf2 + (off & 3)));
        }
    check_u32("strlen, strcpy, strchr at all alignments, mismatches", bad, 0);

    check_i32("strcmp equal", strcmp("abc", "abc"), 0);
    /* The last comparison holds only if bytes are compared as unsigned char: 0x80 is above 0x7f,
       but negative as a signed char. */
    verdict("strcmp order", strcmp("abc", "abd") < 0 && strcmp("abd", "abc") > 0 && strcmp("ab", "abc") < 0 &&
                                strcmp("\x80", "\x7f") > 0);
    verdict("strncmp", strncmp("abcdef", "abcxyz", 3) == 0 && strncmp("abcdef", "abcxyz", 4) < 0);
    strcpy(buf, "head");
    strcat(buf, "-tail");
    /* Six bytes take the terminator along; strncat then appends three characters and a NUL of its
       own. */
    memcpy(buf2, "12345", 6);
    strncat(buf, buf2, 3);
    check_str("strcat, strncat", buf, "head-tail123");
    /* The x bytes show how far strncpy writes: "ab" plus four NULs fill the six places, and the
       last four x remain. */
    memset(buf2, 'x', 10);
    strncpy(buf2, "ab", 6);
    verdict("strncpy pads with NULs", memcmp(buf2, "ab\0\0\0\0xxxx", 10) == 0);
    p = strstr("the quick brown fox jumps over the lazy dog", "the lazy");
    check_i32("strstr", p ? (int32_t)(p - "the quick brown fox jumps over the lazy dog") : -1, 31);
    /* The match starts after several partial ones, so the search must step back and try again from
       the next character. */
    verdict("strstr absent", strstr("aaaaaaab", "aab") != NULL && strstr("aaaa", "aab") == NULL);
    check_i32("strspn", (int32_t)strspn("  \t  x", " \t"), 5);
    check_i32("strcspn", (int32_t)strcspn("abc;def", ";,"), 3);
    check_str("strpbrk", strpbrk("key=value;x", "=;"), "=value;x");

    /* strtok writes NULs into its input, so the text has to be in a writable buffer. Leading,
       trailing and doubled delimiters yield no empty tokens. */
    strcpy(buf, "  one, two,,three ,four  ");
    buf2[0] = '\0';
    for (p = strtok(buf, " ,"); p; p = strtok(NULL, " ,")) {
        strcat(buf2, p);
        strcat(buf2, "|");
    }
    check_str("strtok", buf2, "one|two|three|four|");
    for (i = 0, p = buf; i < 26; i++)
        *p++ = (char)toupper('a' + (int)i);
    *p = '\0';
    check_str("toupper", buf, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    verdict("character classes", isdigit('7') && !isdigit('a') && isspace('\t') && isalpha('Q') && !isalpha('[') &&
                                     isxdigit('f') && !isxdigit('g') && ispunct('!') && tolower('M') == 'm');
    check_hash("string results", 0xbca065c5);
}

static void numbers(void)
{
    char *end;

    check_i32("atoi", atoi("  -12345xyz"), -12345);
    check_i32("strtol base 10", (int32_t)strtol("2147483647", NULL, 10), 2147483647);
    check_i32("strtol hex", (int32_t)strtol("-0x7fAB", &end, 16), -0x7FAB);
    check_str("strtol end", end, "");
    /* Base 0 reads the leading 0 as octal: 7*64 + 7*8 + 7 = 511. */
    check_i32("strtol base 0 octal", (int32_t)strtol("0777", NULL, 0), 511);
    /* z counts as 35, so the value is 35*36 + 35 = 1295. */
    check_i32("strtol base 36", (int32_t)strtol("zz", NULL, 36), 1295);
    check_u32("strtoul max", (uint32_t)strtoul("4294967295", NULL, 10), 0xFFFFFFFF);
    check_u32("strtoul binary", (uint32_t)strtoul("101101", &end, 2), 45);
    check_u64("strtoull", strtoull("18446744073709551615", NULL, 10), 0xFFFFFFFFFFFFFFFFull);
    check_u64("strtoll negative", (uint64_t)strtoll("-9223372036854775807", NULL, 10), 0x8000000000000001ull);
    /* A sign without digits is no number: the result is 0 and end points to the very start, before
       the skipped spaces. */
    check_i32("strtol no digits", (int32_t)strtol("  +x", &end, 10), 0);
    check_str("strtol no digits end", end, "  +x");
}

int main(void)
{
    memory();
    strings();
    numbers();
    return conf_end("strings");
}
