/* Integer matrix multiplication and transposition, 24 x 24. */
#include "kernel.h"

/* Each round multiplies a by b into c, folds c into a checksum and rebuilds a from the transpose
   of c, so a round's input depends on the one before it. */
#define N 24
static int a[N][N], b[N][N], c[N][N];

int main(int argc, char **argv)
{
    unsigned rounds = bench_rounds(argc, argv, 25), r, sum = 0;
    int i, j, k;

    for (i = 0; i < N; i++)
        for (j = 0; j < N; j++) {
            a[i][j] = (i * 7 + j * 3) % 17 - 8;
            b[i][j] = (i * 5 - j * 11) % 13;
        }
    for (r = 0; r < rounds; r++) {
        for (i = 0; i < N; i++)
            for (j = 0; j < N; j++) {
                int s = 0;
                for (k = 0; k < N; k++)
                    s += a[i][k] * b[k][j];
                c[i][j] = s;
            }
        for (i = 0; i < N; i++)
            for (j = 0; j < N; j++) {
                /* Swapped subscripts do the transposition; (r & 3) - 1 adds -1, 0, 1 or 2 by
                   round. */
                a[i][j] = (c[j][i] >> 3) + (int)(r & 3) - 1;
                sum = sum * 33u + (unsigned)c[i][j];
            }
    }
    return bench_report("matrix", rounds, sum);
}
