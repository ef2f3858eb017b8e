/* A small LZ77 coder and decoder over generated text: hash-chain matching, byte copies. */
#include "kernel.h"

/* Each round changes one byte of the text, packs it, unpacks the result and sums samples of the
   output with the packed size. The packed stream holds literals as single nonzero bytes and
   matches as four bytes: 0, length, then distance, high byte first. */
#define N 4096
#define HBITS 10

static unsigned char text[N], packed[2 * N], back[N];
static short head[1 << HBITS], prev[N];

static unsigned hash3(const unsigned char *p) { return ((p[0] << 6) ^ (p[1] << 3) ^ p[2]) & ((1 << HBITS) - 1); }

static unsigned pack(void)
{
    unsigned i = 0, o = 0, k;
    /* Clearing the heads is enough: prev entries from an earlier round cannot be reached, because
       each is rewritten before its position becomes a head. */
    for (k = 0; k < (1 << HBITS); k++)
        head[k] = -1;
    while (i < N) {
        unsigned best = 0, dist = 0, tries = 8;
        /* hash3() reads three bytes, so the last two positions get no hash. */
        if (i + 3 <= N) {
            unsigned h = hash3(text + i);
            int c = head[h];
            while (c >= 0 && tries--) {
                unsigned l = 0;
                while (i + l < N && l < 255 && text[c + l] == text[i + l])
                    l++;
                /* Chains run from newest to oldest, so the strict comparison keeps the nearest of
                   equally long matches. */
                if (l > best) best = l, dist = i - (unsigned)c;
                c = prev[c];
            }
            prev[i] = head[h];
            head[h] = (short)i;
        }
        if (best >= 3) {
            packed[o++] = 0;
            packed[o++] = (unsigned char)best;
            packed[o++] = (unsigned char)(dist >> 8);
            packed[o++] = (unsigned char)dist;
            /* Positions inside the match are also entered, so later matches can start there; i
               itself was entered above. */
            for (k = 1; k < best; k++) {
                if (i + k + 3 <= N) {
                    unsigned h = hash3(text + i + k);
                    prev[i + k] = head[h];
                    head[h] = (short)(i + k);
                }
            }
            i += best;
        } else {
            /* A zero literal would read as a match marker. */
            packed[o++] = text[i] ? text[i] : 1;
            i++;
        }
    }
    return o;
}

static unsigned unpack(unsigned n)
{
    unsigned i = 0, o = 0;
    while (i < n) {
        if (packed[i] == 0) {
            unsigned l = packed[i + 1], d = (unsigned)packed[i + 2] << 8 | packed[i + 3];
            /* Copying byte by byte lets a match overlap its own output: distance 1 and length 5
               repeat the last byte five times. */
            while (l--) {
                back[o] = back[o - d];
                o++;
            }
            i += 4;
        } else {
            back[o++] = packed[i++];
        }
    }
    return o;
}

int main(int argc, char **argv)
{
    static const char words[] = "the quick brown fox jumps over lazy dogs and some other words ";
    unsigned rounds = bench_rounds(argc, argv, 12), r, i, sum = 0, seed = 1;

    for (i = 0; i < N; i++) {
        seed = seed * 1103515245u + 12345u;
        /* Setting the low bit keeps every byte nonzero, so pack() stores literals unchanged. */
        text[i] = (unsigned char)(words[(seed >> 16) % (sizeof words - 1)] | 1);
    }
    for (r = 0; r < rounds; r++) {
        unsigned n, m;
        text[r % N] = (unsigned char)('a' + r % 26);
        n = pack();
        m = unpack(n);
        for (i = 0; i < m; i += 61)
            sum = sum * 31u + back[i];
        sum ^= n;
    }
    return bench_report("lz", rounds, sum);
}
