/* Heap use: many blocks of mixed sizes allocated, filled, checked and freed in a
   shuffled order, calloc's zeroing, realloc growing and shrinking with the contents
   kept, and fragmentation followed by reuse. Only contents and counts are printed,
   never addresses. */
#include <stdlib.h>
#include "conf.h"

#define SLOTS 160

static unsigned char *slot[SLOTS];
static uint32_t size_of[SLOTS];

static void stamp(unsigned char *p, uint32_t n, uint32_t seed)
{
    uint32_t i;

    for (i = 0; i < n; i++)
        p[i] = (unsigned char)(seed * 31 + i * 7 + (i >> 8));
}

static int intact(const unsigned char *p, uint32_t n, uint32_t seed)
{
    uint32_t i;

    for (i = 0; i < n; i++)
        if (p[i] != (unsigned char)(seed * 31 + i * 7 + (i >> 8)))
            return 0;
    return 1;
}

/* Blocks must not overlap: checked through their contents rather than their addresses. */
static unsigned check_all(void)
{
    unsigned i, bad = 0;

    for (i = 0; i < SLOTS; i++)
        if (slot[i] && !intact(slot[i], size_of[i], i))
            bad++;
    return bad;
}

static void churn(uint32_t want_allocs, uint32_t want_frees)
{
    unsigned round, i, bad = 0, failed = 0, allocs = 0, frees = 0;

    for (round = 0; round < 6; round++) {
        for (i = 0; i < SLOTS; i++) {
            uint32_t r = rng();

            if (slot[i] && (r & 3) == 0) {
                free(slot[i]);
                slot[i] = NULL;
                frees++;
            } else if (!slot[i]) {
                /* mostly small, now and then a few kilobytes */
                uint32_t n = (r >> 8) % 8 == 0 ? 1024 + (r >> 12) % 3000 : 1 + (r >> 12) % 96;

                slot[i] = malloc(n);
                if (!slot[i]) {
                    failed++;
                    continue;
                }
                size_of[i] = n;
                stamp(slot[i], n, i);
                allocs++;
            }
        }
        bad += check_all();
    }
    check_u32("churn: damaged blocks", bad, 0);
    check_u32("churn: failed allocations", failed, 0);
    check_u32("churn: allocations", allocs, want_allocs);
    check_u32("churn: frees", frees, want_frees);
    for (i = 0; i < SLOTS; i++) {
        free(slot[i]);
        slot[i] = NULL;
    }
}

static void zeroed_and_resized(void)
{
    unsigned i, bad = 0;
    unsigned char *p, *q;
    uint32_t n;
    volatile size_t huge = (size_t)-16;

    /* dirty some memory first so calloc has something to clear */
    for (i = 0; i < 20; i++) {
        p = malloc(200 + i * 50);
        memset(p, 0xA5, 200 + i * 50);
        free(p);
    }
    for (i = 0; i < 20; i++) {
        uint32_t k, count = 3 + i * 7, each = 1 + i % 9;

        p = calloc(count, each);
        if (!p) {
            bad++;
            continue;
        }
        for (k = 0; k < count * each; k++)
            bad += p[k] != 0;
        free(p);
    }
    check_u32("calloc: non-zero bytes or failures", bad, 0);

    bad = 0;
    p = malloc(10);
    stamp(p, 10, 99);
    for (n = 10; n < 20000; n = n * 3 / 2 + 5) {
        q = realloc(p, n * 3 / 2 + 5);
        if (!q) {
            bad++;
            break;
        }
        p = q;
        bad += !intact(p, n, 99);
        stamp(p, n * 3 / 2 + 5, 99);
    }
    q = realloc(p, 16);
    bad += !q || !intact(q, 16, 99);
    free(q);
    check_u32("realloc growing and shrinking: damaged or failed", bad, 0);
    p = realloc(NULL, 64);
    verdict("realloc(NULL) allocates", p != NULL);
    free(p);
    free(NULL);
    verdict("free(NULL) is harmless", 1);
    p = malloc(huge);
    verdict("an impossible size fails", p == NULL);
}

static void fragments(void)
{
    static unsigned char *small[200];
    unsigned i, bad = 0;
    unsigned char *big;

    for (i = 0; i < 200; i++) {
        small[i] = malloc(64);
        stamp(small[i], 64, i);
    }
    for (i = 0; i < 200; i += 2) {
        free(small[i]);
        small[i] = NULL;
    }
    /* holes of 64 bytes everywhere: a large block must still be found, and the small
       ones refill the holes */
    big = malloc(20000);
    if (big)
        stamp(big, 20000, 7);
    for (i = 0; i < 200; i += 2) {
        small[i] = malloc(48);
        stamp(small[i], 48, i + 1000);
    }
    for (i = 0; i < 200; i++)
        bad += !intact(small[i], i & 1 ? 64 : 48, i & 1 ? i : i + 1000);
    bad += !big || !intact(big, 20000, 7);
    check_u32("fragmented heap: damaged blocks", bad, 0);
    for (i = 0; i < 200; i++)
        free(small[i]);
    free(big);
}

int main(void)
{
    churn(0x11e, 0x9d);
    zeroed_and_resized();
    fragments();
    churn(0x124, 0xa4);
    return conf_end("malloc");
}
