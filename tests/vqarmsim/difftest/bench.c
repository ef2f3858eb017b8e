/* CPU-bound mix for the simulator benchmark (also compared with qemu-arm at a small size):
   CRC-32 over a buffer, a sieve, an insertion sort, and 64-bit and multiply arithmetic. */
#include "shio.h"

#ifndef ROUNDS
/* Repeats a checksum, a sieve, a sort and an arithmetic loop ROUNDS times and prints one combined
   value for each. sieve and arr are refilled on each call, but main fills buf once and then
   changes one byte per round with the running checksum, so later checksums depend on earlier ones.
   a is carried from round to round as well. Defining ROUNDS on the compiler command line replaces
   the default. */
#define ROUNDS 2
#endif

static uint8_t buf[4096];
static uint8_t sieve[8192];
static int32_t arr[256];

static uint32_t crc32(const uint8_t *p, unsigned n) {
    uint32_t c = 0xFFFFFFFFu;
    while (n--) {
        c ^= *p++;
        /* The mask is all ones when the low bit is set and zero otherwise, which selects the XOR
           without a branch. */
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

static unsigned primes(void) {
    unsigned n = sizeof sieve, count = 0;
    for (unsigned i = 0; i < n; ++i)
        sieve[i] = 1;
    for (unsigned i = 2; i < n; ++i)
        if (sieve[i]) {
            ++count;
            for (unsigned j = i * 2; j < n; j += i)
                sieve[j] = 0;
        }
    return count;
}

static uint32_t sort(uint32_t seed) {
    for (unsigned i = 0; i < 256; ++i) {
        seed = seed * 1103515245u + 12345u;
        /* Brings 24 bits into the range -0x400000 to 0xBFFFFF, so the sort can meet both signs. */
        arr[i] = (int32_t)(seed >> 8) - 0x400000;
    }
    for (unsigned i = 1; i < 256; ++i) {
        int32_t v = arr[i];
        unsigned j = i;
        while (j > 0 && arr[j - 1] > v) {
            arr[j] = arr[j - 1];
            --j;
        }
        arr[j] = v;
    }
    return (uint32_t)arr[0] ^ (uint32_t)arr[128] ^ (uint32_t)arr[255];
}

static uint64_t arith(uint64_t x) {
    for (int i = 0; i < 2000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        x ^= x >> 29;
        x += (uint32_t)x / 7u;
    }
    return x;
}

int main(void) {
    uint32_t crc = 0, p = 0, s = 0;
    uint64_t a = 1;
    for (unsigned i = 0; i < sizeof buf; ++i)
        buf[i] = (uint8_t)(i * 131 + 7);
    for (int r = 0; r < ROUNDS; ++r) {
        crc ^= crc32(buf, sizeof buf);
        buf[r & 4095] ^= (uint8_t)crc;
        p += primes();
        s ^= sort((uint32_t)r + 1);
        a = arith(a + (uint64_t)r);
    }
    out_kv("crc", crc);
    out_kv("primes", p);
    out_kv("sort", s);
    out_str("arith ");
    out_hex64(a);
    out_str("\n");
    return 0;
}
