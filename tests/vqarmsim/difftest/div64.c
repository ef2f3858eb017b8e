/* 64-bit arithmetic and the division helpers of the compiler's support library. */
#include "shio.h"

static volatile uint64_t u64s[] = {0, 1, 3, 10, 0xFFFFFFFFull, 0x100000000ull, 0x123456789ABCDEFull,
                                   0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 1000000007ull,
                                   0x7FFFFFFFFFFFFFFFull, 0xDEADBEEFCAFEBABEull};
static volatile int32_t s32s[] = {0, 1, -1, 7, -7, 100, -100, 0x7FFFFFFF, (int32_t)0x80000000, 12345, -98765, 3};
#define N64 (sizeof u64s / sizeof u64s[0])
#define N32 (sizeof s32s / sizeof s32s[0])

static uint64_t h = 1469598103934665603ull;
static void note64(uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
}

int main(void) {
    for (unsigned i = 0; i < N64; ++i)
        for (unsigned j = 0; j < N64; ++j) {
            uint64_t a = u64s[i], b = u64s[j];
            note64(a + b);
            note64(a - b);
            note64(a * b);
            note64(a << (j % 64));
            note64(a >> (i % 64));
            note64((uint64_t)((int64_t)a >> (j % 64)));
            note64(a < b);
            note64((int64_t)a < (int64_t)b);
            if (b) {
                note64(a / b);
                note64(a % b);
            }
            if (b && !((int64_t)a == INT64_MIN && (int64_t)b == -1)) {
                note64((uint64_t)((int64_t)a / (int64_t)b));
                note64((uint64_t)((int64_t)a % (int64_t)b));
            }
        }
    out_str("u64 ");
    out_hex64(h);
    out_str("\n");

    for (unsigned i = 0; i < N32; ++i)
        for (unsigned j = 0; j < N32; ++j) {
            int32_t a = s32s[i], b = s32s[j];
            if (b && !(a == (int32_t)0x80000000 && b == -1)) {
                note64((uint32_t)(a / b));
                note64((uint32_t)(a % b));
            }
            if (b) {
                note64((uint32_t)a / (uint32_t)b);
                note64((uint32_t)a % (uint32_t)b);
            }
            note64((uint64_t)((int64_t)a * b));
        }
    out_str("div32 ");
    out_hex64(h);
    out_str("\n");

    /* A few printed values, so a difference is readable. */
    out_udec64(u64s[6] / 1000);
    out_str(" ");
    out_dec64(-(int64_t)u64s[6] / 77);
    out_str(" ");
    out_dec(s32s[10] / 13);
    out_str(" ");
    out_dec(s32s[10] % 13);
    out_str("\n");

    /* A 64-bit linear congruential generator and a 64-bit multiply-add loop. */
    uint64_t x = 42, acc = 0;
    for (int k = 0; k < 2000; ++k) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        acc += (x >> 33) * (x & 0xFFFF);
        acc ^= acc >> 7;
    }
    out_str("lcg ");
    out_hex64(x);
    out_str(" ");
    out_hex64(acc);
    out_str("\n");
    return 0;
}
