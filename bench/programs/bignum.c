/* Multi-precision arithmetic: schoolbook products of 256-bit numbers with 64-bit partial
   products (long multiplies) and variable shifts (register-shifted operands). */
#include "kernel.h"

/* Numbers are arrays of 32-bit limbs, least significant first, so eight make 256 bits and a
   product takes sixteen. Each step multiplies a by b, shifts the product and folds it back into
   both operands, so every result depends on the ones before it. */
#define LIMBS 8

static void mul(unsigned r[2 * LIMBS], const unsigned a[LIMBS], const unsigned b[LIMBS])
{
    unsigned i, j;
    for (i = 0; i < 2 * LIMBS; i++)
        r[i] = 0;
    for (i = 0; i < LIMBS; i++) {
        unsigned long long carry = 0;
        for (j = 0; j < LIMBS; j++) {
            /* Cannot overflow: (2^32-1)^2 plus two further values of at most 2^32-1 is exactly
               2^64-1. */
            unsigned long long t = (unsigned long long)a[i] * b[j] + r[i + j] + carry;
            r[i + j] = (unsigned)t;
            carry = t >> 32;
        }
        r[i + LIMBS] = (unsigned)carry;
    }
}

/* Shifts left by s bits (0 < s < 32) in place. */
static void shl(unsigned *x, unsigned n, unsigned s)
{
    unsigned i;
    /* Runs from the top down because each limb needs the old value of the one below. */
    for (i = n - 1; i > 0; i--)
        x[i] = x[i] << s | x[i - 1] >> (32 - s);
    x[0] <<= s;
}

int main(int argc, char **argv)
{
    unsigned rounds = bench_rounds(argc, argv, 400), r, i, sum = 0;
    unsigned a[LIMBS], b[LIMBS], p[2 * LIMBS];

    for (i = 0; i < LIMBS; i++) {
        a[i] = 0x9e3779b9u * (i + 1);
        b[i] = 0x7f4a7c15u ^ (i * 0x01000193u);
    }
    for (r = 0; r < rounds; r++) {
        unsigned k;
        for (k = 0; k < 16; k++) {
            mul(p, a, b);
            /* The count stays within 1 to 31, as shl() requires. */
            shl(p, 2 * LIMBS, 1 + ((r + k) % 31));
            for (i = 0; i < LIMBS; i++) {
                a[i] = p[i] ^ p[i + LIMBS];
                b[i] += a[i] >> (i + 1);
            }
        }
        for (i = 0; i < LIMBS; i++)
            sum = (sum * 31u) ^ a[i] ^ b[i];
    }
    return bench_report("bignum", rounds, sum);
}
