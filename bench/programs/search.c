/* String search: naive, Horspool and a small Knuth-Morris-Pratt over generated text. */
#include "kernel.h"
#include <string.h>

/* Each round fills text with pseudo-random letters from a to c and runs three matchers over it for
   five patterns. The matchers count overlapping occurrences too, and their counts are folded in a
   fixed order into one checksum. */
static char text[8192];

static int naive(const char *t, int n, const char *p, int m)
{
    int i, j, hits = 0;
    for (i = 0; i + m <= n; i++) {
        for (j = 0; j < m && t[i + j] == p[j]; j++)
            ;
        hits += j == m;
    }
    return hits;
}

static int horspool(const char *t, int n, const char *p, int m)
{
    int shift[256], i, hits = 0;
    for (i = 0; i < 256; i++)
        shift[i] = m;
    /* The last pattern character is left out, as its shift would be 0 and stop the scan. For
       "abab", a gets 1, b gets 2 and other bytes 4. */
    for (i = 0; i < m - 1; i++)
        shift[(unsigned char)p[i]] = m - 1 - i;
    for (i = 0; i + m <= n; i += shift[(unsigned char)t[i + m - 1]])
        hits += memcmp(t + i, p, (size_t)m) == 0;
    return hits;
}

static int kmp(const char *t, int n, const char *p, int m)
{
    /* One entry per pattern character, so m must be 1 to 32. */
    int fail[32], i, k = 0, hits = 0;
    fail[0] = 0;
    for (i = 1; i < m; i++) {
        while (k && p[i] != p[k])
            k = fail[k - 1];
        k += p[i] == p[k];
        fail[i] = k;
    }
    for (i = 0, k = 0; i < n; i++) {
        while (k && t[i] != p[k])
            k = fail[k - 1];
        if (t[i] == p[k] && ++k == m) {
            hits++;
            /* Falling back instead of restarting at 0 finds overlaps: "bbbb" is counted twice in
               "bbbbb". */
            k = fail[k - 1];
        }
    }
    return hits;
}

int main(int argc, char **argv)
{
    static const char *const pats[] = {"abab", "ccab", "abcabcab", "bbbb", "acbacbaa"};
    unsigned rounds = bench_rounds(argc, argv, 6), r, seed = 99, sum = 0;
    int i;

    for (r = 0; r < rounds; r++) {
        for (i = 0; i < (int)sizeof text; i++) {
            seed = seed * 1664525u + 1013904223u;
            text[i] = (char)('a' + (seed >> 24) % 3);
        }
        for (i = 0; i < 5; i++) {
            int m = (int)strlen(pats[i]);
            sum = sum * 5u + (unsigned)naive(text, sizeof text, pats[i], m);
            sum = sum * 5u + (unsigned)horspool(text, sizeof text, pats[i], m);
            sum = sum * 5u + (unsigned)kmp(text, sizeof text, pats[i], m);
        }
    }
    return bench_report("search", rounds, sum);
}
