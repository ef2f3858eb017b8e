/* Fixed-point filters in Q15: a 16-tap FIR and a biquad IIR over a generated signal,
   with saturation as a DSP library does it. */
#include "kernel.h"

#define LEN 1024
static short in[LEN], out[LEN];
static const short taps[16] = {-120, -300, 200, 1500, 3800, 6200, 8100, 8900,
                               8900, 8100, 6200, 3800, 1500, 200, -300, -120};

static short sat16(int v)
{
    return (short)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

int main(int argc, char **argv)
{
    unsigned rounds = bench_rounds(argc, argv, 15), r, sum = 0, seed = 1;
    int i, k;

    for (r = 0; r < rounds; r++) {
        int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (i = 0; i < LEN; i++) {
            seed = seed * 1103515245u + 12345u;
            in[i] = (short)(((i * 97) & 0x3fff) - 0x2000 + (int)((seed >> 20) & 0x3ff));
        }
        for (i = 15; i < LEN; i++) {
            int acc = 0;
            for (k = 0; k < 16; k++)
                acc += in[i - k] * taps[k];
            out[i] = sat16(acc >> 15);
        }
        for (i = 0; i < LEN; i++) {
            /* b = {0.2, 0.4, 0.2}, a = {-0.6, 0.3} in Q15 */
            int y = (6554 * in[i] + 13107 * x1 + 6554 * x2 + 19661 * y1 - 9830 * y2) >> 15;
            x2 = x1;
            x1 = in[i];
            y2 = y1;
            y1 = sat16(y);
            out[i] = sat16(out[i] + y1);
        }
        for (i = 0; i < LEN; i += 8)
            sum = sum * 31u + (unsigned)(unsigned short)out[i];
    }
    return bench_report("fixfilter", rounds, sum);
}
