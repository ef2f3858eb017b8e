/* Conditional "x == 0" tests, which gcc -O2 computes with CLZ inside an IT block; with -g its
   location labels fall between the instructions of the block. The thumb2 variants rewrite the
   CLZ, so the labels must survive the rewrite for the program to link at all. */
#include <stdio.h>

__attribute__((noinline)) int scaled_eq(int a, int b) {
    int r = a;
    if (a > 3) r = (b - 2 == 0) * 2;
    return r;
}

__attribute__((noinline)) int scaled_eq_of(int a, int b, int k) {
    int r = a + k;
    if (a > k) r = (b - k == 0) * 4;
    return r;
}

int main(void) {
    int s = 0, t = 0;
    for (int a = 0; a < 8; a++)
        for (int b = 0; b < 5; b++) {
            s += scaled_eq(a, b);
            t += scaled_eq_of(a, b, 2);
        }
    printf("itblocks %d %d\n", s, t);
    return 0;
}
