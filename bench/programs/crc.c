/* CRC-32 (table driven) and CRC-16/CCITT (bit by bit) over a generated buffer. */
#include "kernel.h"

/* Builds the CRC-32 table once, fills the buffer, then in each round alters one byte and folds
   both checksums of the data into the running sum. */
static unsigned table[256];
static unsigned char data[4096];

int main(int argc, char **argv)
{
    unsigned rounds = bench_rounds(argc, argv, 15), r, i, k, sum = 0;

    for (i = 0; i < 256; i++) {
        unsigned c = i;
        for (k = 0; k < 8; k++)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        /* Entry i is the effect of shifting byte i out, low bit first, so the main loop handles a
           whole byte per look-up. */
        table[i] = c;
    }
    for (i = 0; i < sizeof data; i++)
        data[i] = (unsigned char)(i * 131 + (i >> 3));
    for (r = 0; r < rounds; r++) {
        unsigned crc = 0xffffffffu, crc16 = 0xffffu;
        data[r % sizeof data] ^= (unsigned char)r;
        for (i = 0; i < sizeof data; i++)
            crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
        /* The bitwise CRC covers only the first 1024 bytes. */
        for (i = 0; i < 1024; i++) {
            crc16 ^= (unsigned)data[i] << 8;
            for (k = 0; k < 8; k++)
                crc16 = crc16 & 0x8000u ? ((crc16 << 1) ^ 0x1021u) & 0xffffu : (crc16 << 1) & 0xffffu;
        }
        sum = (sum * 31u) ^ ~crc ^ crc16;
    }
    return bench_report("crc", rounds, sum);
}
