/* Integer and bit manipulation: population count, bit reversal, leading zeros, rotations
   and a xorshift generator, the shapes of embedded bit-twiddling code. */
#include "kernel.h"

/* Feeds a xorshift sequence through three bit-counting and bit-reversing helpers and mixes their
   results into one checksum, so the work cannot be dropped and runs can be compared. */
static unsigned popcount(unsigned x)
{
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0fu;
    /* The multiplication adds the four byte counts into the top byte; their sum is at most 32, so
       it fits. */
    return (x * 0x01010101u) >> 24;
}

static unsigned reverse(unsigned x)
{
    unsigned r = 0;
    int i;
    for (i = 0; i < 32; i++, x >>= 1)
        r = (r << 1) | (x & 1u);
    return r;
}

static unsigned leading_zeros(unsigned x)
{
    unsigned n = 0;
    /* Zero has no set bit to stop the loop below. */
    if (!x)
        return 32;
    while (!(x & 0x80000000u)) {
        x <<= 1;
        n++;
    }
    return n;
}

int main(int argc, char **argv)
{
    /* The generator state must start nonzero, since xorshift maps zero to itself. */
    unsigned rounds = bench_rounds(argc, argv, 20), r, i, sum = 0, x = 2463534242u;

    for (r = 0; r < rounds; r++)
        for (i = 0; i < 1000; i++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            sum += popcount(x) + leading_zeros(x >> (i & 31));
            sum ^= reverse(x) + ((x << (i & 15)) | (x >> (32 - (i & 15) - 1)));
        }
    return bench_report("bits", rounds, sum);
}
