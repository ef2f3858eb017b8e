/* Sorting: insertion sort of small runs, then a merge sort and a heap sort of the whole. */
#include "kernel.h"

/* Each round fills v with new pseudo-random values, sorts blocks of 16 by insertion, then sorts
   the whole by merge sort in even rounds and heap sort in odd ones. The checksum takes in two
   sorted elements and a penalty for each adjacent pair out of order. */
#define N 1024
static int v[N], tmp[N];

static void merge_sort(int *x, int n)
{
    int width, i;
    for (width = 1; width < n; width *= 2) {
        for (i = 0; i < n; i += 2 * width) {
            /* Clamping to n handles a short tail: with n = 40, width = 16 and i = 32, mid and hi
               are both 40, so the second run is empty. */
            int lo = i, mid = i + width < n ? i + width : n, hi = i + 2 * width < n ? i + 2 * width : n;
            int p = lo, q = mid, k = lo;
            while (p < mid && q < hi)
                tmp[k++] = x[p] <= x[q] ? x[p++] : x[q++];
            while (p < mid)
                tmp[k++] = x[p++];
            while (q < hi)
                tmp[k++] = x[q++];
        }
        for (i = 0; i < n; i++)
            x[i] = tmp[i];
    }
}

/* Both subtrees of root must already be heaps. */
static void sift(int *x, int root, int n)
{
    while (2 * root + 1 < n) {
        int child = 2 * root + 1;
        if (child + 1 < n && x[child] < x[child + 1])
            child++;
        if (x[root] >= x[child])
            return;
        int t = x[root];
        x[root] = x[child];
        x[child] = t;
        root = child;
    }
}

static void heap_sort(int *x, int n)
{
    int i;
    /* Starts at the last node with a child, 511 for 1024 elements, and works back to the root. */
    for (i = n / 2 - 1; i >= 0; i--)
        sift(x, i, n);
    for (i = n - 1; i > 0; i--) {
        int t = x[0];
        x[0] = x[i];
        x[i] = t;
        sift(x, 0, i);
    }
}

int main(int argc, char **argv)
{
    unsigned rounds = bench_rounds(argc, argv, 18), r, seed = 12345, sum = 0;
    int i, j;

    for (r = 0; r < rounds; r++) {
        for (i = 0; i < N; i++) {
            seed = seed * 1103515245u + 12345u;
            /* After the shift the value fits in 24 bits, so it stays non-negative as an int. */
            v[i] = (int)(seed >> 8) % 100000;
        }
        for (i = 0; i + 16 <= N; i += 16)
            for (j = i + 1; j < i + 16; j++) {
                int key = v[j], k = j - 1;
                while (k >= i && v[k] > key) {
                    v[k + 1] = v[k];
                    k--;
                }
                v[k + 1] = key;
            }
        if (r & 1)
            heap_sort(v, N);
        else
            merge_sort(v, N);
        for (i = 1; i < N; i++)
            if (v[i - 1] > v[i])
                sum += 0x10000u;
        sum = sum * 7u + (unsigned)v[N / 3] + (unsigned)v[N - 1];
    }
    return bench_report("sort", rounds, sum);
}
