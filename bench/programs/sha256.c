/* SHA-256 over a generated message, one digest per round. */
#include "kernel.h"

/* Hashes the 1024 bytes of msg in 64-byte blocks and folds the eight state words into the
   checksum. The state in h passes from one call of block to the next, and main feeds whole blocks
   without adding padding or a length. */
static const unsigned k256[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

static unsigned char msg[1024];

/* n must be 1 to 31, since a shift by 32 is undefined; the callers use 2 to 25. */
static unsigned ror(unsigned x, unsigned n) { return (x >> n) | (x << (32 - n)); }

static void block(unsigned h[8], const unsigned char *p)
{
    unsigned w[64], a, b, c, d, e, f, g, hh, i;
    /* Words are read big-endian, so bytes 80 00 00 01 give 0x80000001. The casts keep a high byte
       from being shifted into the sign bit of an int. */
    for (i = 0; i < 16; i++)
        w[i] = (unsigned)p[4 * i] << 24 | (unsigned)p[4 * i + 1] << 16 | (unsigned)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (i = 16; i < 64; i++) {
        unsigned s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
        unsigned s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (i = 0; i < 64; i++) {
        unsigned t1 = hh + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + k256[i] + w[i];
        unsigned t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        /* The assignments run left to right from the oldest variable, so each takes its
           neighbour's value before that is overwritten; e needs the old d. */
        hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
}

int main(int argc, char **argv)
{
    unsigned rounds = bench_rounds(argc, argv, 60), r, i, sum = 0;

    for (i = 0; i < sizeof msg; i++)
        msg[i] = (unsigned char)(i * 7 + (i >> 4));
    for (r = 0; r < rounds; r++) {
        /* The state starts afresh each round, but the change to msg below stays, so later rounds
           hash the altered message. */
        unsigned h[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                         0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
        msg[r % sizeof msg] ^= (unsigned char)r;
        for (i = 0; i < sizeof msg; i += 64)
            block(h, msg + i);
        for (i = 0; i < 8; i++)
            sum = (sum * 31u) ^ h[i];
    }
    return bench_report("sha256", rounds, sum);
}
