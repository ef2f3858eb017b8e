/* qsort and bsearch of the C library: integers in many orders and sizes, strings,
   records sorted on two keys, and element sizes that are not a multiple of the word;
   every result checked for order and for being a permutation of its input. */
#include <stdlib.h>
#include "conf.h"

/* Counts calls of cmp_i32, from both qsort and bsearch; the other comparators leave it alone. */
static unsigned compares;

static int cmp_i32(const void *a, const void *b)
{
    int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;

    compares++;
    /* Two comparisons instead of x - y, which would overflow for values far apart such as
       INT32_MIN and 1. */
    return (x > y) - (x < y);
}

static int cmp_u32_desc(const void *a, const void *b)
{
    uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;

    return (x < y) - (x > y);
}

static int cmp_str(const void *a, const void *b)
{
    /* The elements are themselves pointers, so the comparator receives pointers to them and has to
       dereference once before strcmp. */
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

struct record {
    uint16_t group;
    uint32_t id;
    char name[7];
};

static int cmp_record(const void *a, const void *b)
{
    const struct record *x = a, *y = b;

    if (x->group != y->group)
        return x->group < y->group ? -1 : 1;
    /* Reached when the groups are equal. The ids in others() are distinct, so 0 comes back just
       for a record compared with itself. */
    return x->id < y->id ? -1 : x->id > y->id;
}

/* 3-byte elements: the library's byte-wise swap */
static int cmp_triple(const void *a, const void *b)
{
    return memcmp(a, b, 3);
}

static int sorted_i32(const int32_t *v, unsigned n)
{
    unsigned i;

    /* Starting at 1 makes empty and one-element arrays count as sorted without ever forming n - 1,
       which would wrap for n = 0. */
    for (i = 1; i < n; i++)
        if (v[i - 1] > v[i])
            return 0;
    return 1;
}

/* order-independent fingerprint, to see that sorting kept every element */
static uint32_t bag(const int32_t *v, unsigned n)
{
    uint32_t s = 0, x = 0;
    unsigned i;

    for (i = 0; i < n; i++) {
        s += (uint32_t)v[i] * 2654435761u;
        /* The + 1 lets a zero element change the xor, as it adds nothing to the sum. */
        x ^= (uint32_t)v[i] * 40503u + 1;
    }
    return s ^ (x << 7);
}

/* Reused by the tests in integers(); its length must cover the largest entry of sizes. */
static int32_t v[1200];

static void integers(void)
{
    static const unsigned sizes[] = {0, 1, 2, 3, 7, 16, 100, 1200};
    unsigned k, i, kind, bad = 0;

    for (kind = 0; kind < 5; kind++)
        for (k = 0; k < sizeof sizes / sizeof sizes[0]; k++) {
            unsigned n = sizes[k];
            uint32_t before;

            for (i = 0; i < n; i++) {
                switch (kind) {
                case 0: v[i] = (int32_t)rng(); break;                /* random */
                case 1: v[i] = (int32_t)i - 600; break;              /* sorted */
                case 2: v[i] = (int32_t)(n - i); break;              /* reversed */
                case 3: v[i] = (int32_t)(rng() % 5); break;          /* many equal */
                /* Odd positions rise while even ones fall: n = 7 gives 7 1 5 3 3 5 1. */
                default: v[i] = (int32_t)(i & 1 ? i : n - i); break; /* organ pipe */
                }
            }
            before = bag(v, n);
            qsort(v, n, sizeof v[0], cmp_i32);
            /* Order alone would accept an array overwritten with one value, so the fingerprint is
               compared as well. */
            if (!sorted_i32(v, n) || bag(v, n) != before)
                bad++;
            /* The stride limits the searches to at most 16 per array; for 1200 elements it is 76. */
            for (i = 0; i < n; i += 1 + n / 16) {
                int32_t key = v[i];
                int32_t *hit = bsearch(&key, v, n, sizeof v[0], cmp_i32);

                /* With duplicates bsearch may return any of the equal elements, so the value is
                   compared and not the position. */
                if (!hit || *hit != key)
                    bad++;
            }
            /* An empty array contributes 0, because v[0] would still hold data from an earlier
               round. */
            hash_u32(n ? (uint32_t)v[n / 2] : 0);
        }
    {
        int32_t missing = 12345;

        for (i = 0; i < 100; i++)
            v[i] = (int32_t)(i * 2);
        if (bsearch(&missing, v, 100, sizeof v[0], cmp_i32) != NULL)
            bad++;
        missing = 150;
        /* 150 occurs once, at index 75, so here the exact address can be required. */
        if (bsearch(&missing, v, 100, sizeof v[0], cmp_i32) != &v[75])
            bad++;
    }
    check_u32("integer sorts and searches, failures", bad, 0);
    verdict("comparator called", compares > 1000);

    for (i = 0; i < 64; i++)
        v[i] = (int32_t)(rng() >> (i & 31));
    qsort(v, 64, sizeof v[0], cmp_u32_desc);
    for (i = 1, bad = 0; i < 64; i++)
        bad += (uint32_t)v[i - 1] < (uint32_t)v[i];
    check_u32("descending unsigned, out of order", bad, 0);
    check_hash("integer medians", 0xd7cfe152);
}

static void others(void)
{
    /* Has a duplicate, an empty string, which sorts first, and a capital, which strcmp puts before
       the lower-case words. */
    const char *words[] = {"pear", "apple", "fig", "banana", "cherry", "date", "apricot", "kiwi", "Zebra",
                           "lime", "apple", "", "grape"};
    static struct record recs[40];
    static unsigned char triples[3 * 50];
    char joined[128] = "";
    unsigned i, bad = 0;

    qsort(words, sizeof words / sizeof words[0], sizeof words[0], cmp_str);
    for (i = 0; i < sizeof words / sizeof words[0]; i++) {
        strcat(joined, words[i]);
        strcat(joined, ",");
    }
    check_str("sorted words", joined, ",Zebra,apple,apple,apricot,banana,cherry,date,fig,grape,kiwi,lime,pear,");

    for (i = 0; i < 40; i++) {
        recs[i].group = (uint16_t)(rng() % 4);
        /* The multiple of 1000 makes the ids distinct and lets id / 1000 recover the original
           index after sorting. */
        recs[i].id = rng() % 1000 + i * 1000;
        memcpy(recs[i].name, "rec", 4);
        /* Overwrites the terminator copied with "rec"; the bytes after it are still zero from
           static storage. */
        recs[i].name[3] = (char)('a' + i % 26);
    }
    qsort(recs, 40, sizeof recs[0], cmp_record);
    for (i = 1; i < 40; i++)
        bad += cmp_record(&recs[i - 1], &recs[i]) >= 0;
    for (i = 0; i < 40; i++)
        bad += recs[i].name[3] != (char)('a' + (recs[i].id / 1000) % 26);
    check_u32("records on two keys, out of order or torn", bad, 0);
    for (i = 0; i < 40; i++)
        hash_u32(recs[i].id);

    for (i = 0; i < sizeof triples; i++)
        triples[i] = (unsigned char)rng();
    qsort(triples, 50, 3, cmp_triple);
    for (i = 1, bad = 0; i < 50; i++)
        bad += memcmp(triples + 3 * (i - 1), triples + 3 * i, 3) > 0;
    check_u32("3-byte elements, out of order", bad, 0);
    hash_bytes(triples, sizeof triples);
    check_hash("sorted records and triples", 0xd10052ea);
}

int main(void)
{
    integers();
    others();
    return conf_end("qsort");
}
