/* CPU-bound and self-checking: CRC-32, sorting and small matrix products, ending in
   one checksum line. The optional argument repeats the work (default 1), which lets
   benchmarks scale the run without changing the program. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Each round draws the same pseudo-random data, sorts it twice by different routines, multiplies
   small matrices, and feeds the sorted array and the final product into a running CRC. Known
   answers check each stage: a standard CRC test value, agreement with qsort, and multiplication by
   the identity. Any mismatch is counted and makes the exit status 1. The table must be filled
   before the first CRC is taken. */
static unsigned crc_table[256];

static void crc_init(void)
{
    unsigned i, k, c;

    for (i = 0; i < 256; i++) {
        for (c = i, k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
}

/* Inverting on entry and exit lets a previous result be passed back as crc to continue over more
   data; 0 starts afresh. */
static unsigned crc32(const unsigned char *p, size_t n, unsigned crc)
{
    crc = ~crc;
    while (n--)
        crc = crc_table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

static unsigned rng_state = 12345;

static unsigned rng(void)
{
    rng_state = rng_state * 1103515245u + 12345u;
    /* Dropping the low 8 bits discards the generator's weakest ones, whose cycles are short. */
    return rng_state >> 8;
}

static int cmp_int(const void *a, const void *b)
{
    int x = *(const int *)a, y = *(const int *)b;

    /* Yields -1, 0 or 1 without a subtraction of x and y that could overflow. */
    return (x > y) - (x < y);
}

static void shell_sort(int *v, int n)
{
    int gap, i, j;

    /* For n = 600 the gaps run 300, 150, 75, 37, 18, 9, 4, 2, 1; the last pass is a plain
       insertion sort, which guarantees the order. */
    for (gap = n / 2; gap > 0; gap /= 2)
        for (i = gap; i < n; i++)
            for (j = i - gap; j >= 0 && v[j] > v[j + gap]; j -= gap) {
                int t = v[j];
                v[j] = v[j + gap];
                v[j + gap] = t;
            }
}

#define N 12
/* c must not overlap a or b, since it is written while they are still being read. */
static void matmul(const int a[N][N], const int b[N][N], int c[N][N])
{
    int i, j, k;

    for (i = 0; i < N; i++)
        for (j = 0; j < N; j++) {
            int s = 0;
            for (k = 0; k < N; k++)
                s += a[i][k] * b[k][j];
            c[i][j] = s;
        }
}

int main(int argc, char **argv)
{
    static int v1[600], v2[600];
    static int a[N][N], id[N][N], c[N][N], d[N][N];
    int rounds = argc > 1 ? atoi(argv[1]) : 1;
    unsigned sum = 0;
    int failures = 0;
    int r, i, j;

    crc_init();
    if (crc32((const unsigned char *)"123456789", 9, 0) != 0xCBF43926u) {
        printf("crc check FAILED\n");
        failures++;
    }
    for (r = 0; r < rounds; r++) {
        /* Reseeding gives every round identical input, yet the checksum still varies with the
           round count because sum carries over. */
        rng_state = 12345;
        for (i = 0; i < 600; i++)
            v1[i] = v2[i] = (int)(rng() % 100000) - 50000;
        shell_sort(v1, 600);
        qsort(v2, 600, sizeof v2[0], cmp_int);
        for (i = 1; i < 600; i++)
            if (v1[i - 1] > v1[i])
                break;
        /* i reaches 600 only if no neighbours are out of order; the comparison also catches lost
           or altered values. */
        if (i != 600 || memcmp(v1, v2, sizeof v1) != 0) {
            printf("sort check FAILED\n");
            failures++;
        }
        for (i = 0; i < N; i++)
            for (j = 0; j < N; j++) {
                a[i][j] = (int)(rng() % 201) - 100;
                id[i][j] = i == j;
            }
        matmul(a, id, c);
        if (memcmp(a, c, sizeof a) != 0) {
            printf("identity check FAILED\n");
            failures++;
        }
        matmul(a, a, c);
        /* Entries of a stay within ±100, so the cube stays within 12 * 120000 * 100 = 144000000
           and fits an int. */
        matmul(c, a, d);
        sum = crc32((const unsigned char *)v1, sizeof v1, sum);
        sum = crc32((const unsigned char *)d, sizeof d, sum);
    }
    printf("rounds %d, failures %d, checksum %08x\n", rounds, failures, sum);
    return failures != 0;
}
