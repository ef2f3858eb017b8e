/* Compiler-made Thumb code: arithmetic, shifts, compares and branches of every condition,
   loads and stores of each width and signedness, multiples, calls through pointers, loops,
   64-bit arithmetic and a small sort. The same source serves ARMv4T Thumb and ARMv6T2
   Thumb-2 builds. */
#include "shio.h"

/* The volatile qualifier forces a load at each use, so the operations run on the target instead of
   being folded by the compiler. Other functions index fixed positions: memory() reads up to
   vals[12], so the order matters as much as the values. */
static volatile uint32_t vals[] = {0, 1, 2, 5, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF,
                                   0xFFFFFFFE, 0x12345678, 0x0000FFFF, 0xFFFF0000, 0x00008000, 37};
#define NV (sizeof vals / sizeof vals[0])

/* Multiplying by an odd number modulo 2^32 loses nothing, so from one h two different v always
   give different results. The hash also depends on the order of the calls. */
static uint32_t mix(uint32_t h, uint32_t v) {
    h ^= v;
    h *= 16777619u;
    return h;
}

/* Each comparison owns one bit, so a wrong condition shows up by itself. For a = -1, b = 1 the
   result is 2 + 4 + 8 + 256 + 512 = 782: less when signed, greater when unsigned. */
static int classify(int32_t a, int32_t b) {
    int r = 0;
    if (a == b) r |= 1;
    if (a != b) r |= 2;
    if (a < b) r |= 4;
    if (a <= b) r |= 8;
    if (a > b) r |= 16;
    if (a >= b) r |= 32;
    if ((uint32_t)a < (uint32_t)b) r |= 64;
    if ((uint32_t)a <= (uint32_t)b) r |= 128;
    if ((uint32_t)a > (uint32_t)b) r |= 256;
    if ((uint32_t)a >= (uint32_t)b) r |= 512;
    if (a + b < 0) r |= 1024;
    return r;
}

static uint32_t alu(uint32_t a, uint32_t b) {
    uint32_t h = 2166136261u;
    h = mix(h, a + b);
    h = mix(h, a - b);
    h = mix(h, b - a);
    h = mix(h, a & b);
    h = mix(h, a | b);
    h = mix(h, a ^ b);
    h = mix(h, a & ~b);
    h = mix(h, ~a);
    h = mix(h, -a);
    h = mix(h, a * b);
    /* C leaves shifts by 32 or more undefined, so the count is masked; b = 37 shifts by 5. */
    h = mix(h, a << (b & 31));
    h = mix(h, a >> (b & 31));
    h = mix(h, (uint32_t)((int32_t)a >> (b & 31)));
    /* Rotate right. The second mask turns a left count of 32 into 0, so a zero rotation gives a |
       a. */
    h = mix(h, (a >> (b & 31)) | (a << ((32 - (b & 31)) & 31)));
    h = mix(h, a << 7);
    h = mix(h, a >> 13);
    h = mix(h, (uint32_t)((int32_t)a >> 29));
    h = mix(h, a + 200);
    h = mix(h, a - 0x1234);
    h = mix(h, (uint32_t)classify((int32_t)a, (int32_t)b));
    /* Both operands widen to int, one zero-extended and one sign-extended: a = 0, b = 0xFFFFFFFF
       gives -1. */
    h = mix(h, (uint16_t)a + (int16_t)b);
    h = mix(h, (uint8_t)a + (int8_t)b);
    h = mix(h, a > b ? a : b);
    h = mix(h, (int32_t)a < (int32_t)b ? a : b);
    return h;
}

static uint64_t wide(uint32_t a, uint32_t b) {
    uint64_t x = ((uint64_t)a << 32) | b;
    uint64_t y = (uint64_t)a * b;
    /* Differs from y once a sign bit is set: for a = b = 0xFFFFFFFF, z is 1 and y is
       0xFFFFFFFE00000001. */
    int64_t z = (int64_t)(int32_t)a * (int32_t)b;
    uint64_t r = x + y;
    r ^= (uint64_t)z - x;
    r += x >> 7;
    r ^= (uint64_t)((int64_t)x >> 35);
    r += y << 3;
    return r;
}

struct rec {
    uint8_t b;
    int8_t sb;
    uint16_t h;
    int16_t sh;
    uint32_t w;
};

static volatile struct rec recs[4];
/* The alignment is needed by the word reads that memory() makes through a cast pointer. */
static volatile uint8_t bytes[32] __attribute__((aligned(4)));

static uint32_t memory(void) {
    uint32_t h = 1;
    for (unsigned i = 0; i < 4; ++i) {
        recs[i].b = (uint8_t)(vals[i + 5] + 3);
        recs[i].sb = (int8_t)vals[i + 6];
        recs[i].h = (uint16_t)(vals[i + 7] ^ 0x1234);
        recs[i].sh = (int16_t)vals[i + 8];
        recs[i].w = vals[i + 9] + i;
    }
    for (unsigned i = 0; i < 4; ++i) {
        h = mix(h, recs[i].b);
        /* Sign extension reaches the hash: for i = 2, sb is -2 and is mixed in as 0xFFFFFFFE. */
        h = mix(h, (uint32_t)recs[i].sb);
        h = mix(h, recs[i].h);
        h = mix(h, (uint32_t)recs[i].sh);
        h = mix(h, recs[i].w);
    }
    for (unsigned i = 0; i < sizeof bytes; ++i) bytes[i] = (uint8_t)(i * 37 + 11);
    for (unsigned i = 0; i + 4 <= sizeof bytes; i += 4) {
        volatile uint32_t *w = (volatile uint32_t *)&bytes[i];
        h = mix(h, *w);
        volatile uint16_t *hw = (volatile uint16_t *)&bytes[i + 2];
        h = mix(h, *hw);
    }
    return h;
}

typedef uint32_t (*op_fn)(uint32_t, uint32_t);
static uint32_t f_add(uint32_t a, uint32_t b) { return a + b; }
static uint32_t f_sub(uint32_t a, uint32_t b) { return a - b; }
static uint32_t f_mul(uint32_t a, uint32_t b) { return a * b + 1; }
/* The pointers themselves are volatile, so each call in main() loads its target and stays
   indirect. */
static op_fn volatile ops[3] = {f_add, f_sub, f_mul};

__attribute__((noipa)) static uint32_t recurse(uint32_t n) { return n < 2 ? n : recurse(n - 1) + recurse(n - 2); }

static uint32_t sort_check(void) {
    uint32_t a[NV];
    for (unsigned i = 0; i < NV; ++i) a[i] = vals[i] * 2654435761u;
    for (unsigned i = 1; i < NV; ++i) {
        uint32_t x = a[i];
        unsigned j = i;
        /* j > 0 is tested first, which keeps a[j - 1] inside the array when x is the smallest so
           far. */
        while (j > 0 && a[j - 1] > x) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = x;
    }
    uint32_t h = 7;
    for (unsigned i = 0; i < NV; ++i) h = mix(h, a[i]);
    return h;
}

static uint32_t switcher(uint32_t v) {
    switch (v % 7u) {
    case 0: return v + 1;
    case 1: return v ^ 0x55;
    case 2: return v << 2;
    case 3: return v >> 1;
    case 4: return ~v;
    case 5: return v * 3;
    default: return 0;
    }
}

int main(void) {
    for (unsigned i = 0; i < NV; ++i) {
        for (unsigned j = 0; j < NV; ++j) {
            out_hex(alu(vals[i], vals[j]));
            out_str(" ");
            out_hex64(wide(vals[i], vals[j]));
            out_str("\n");
        }
    }
    out_kv("memory", memory());
    for (unsigned k = 0; k < 3; ++k) out_kv("op", ops[k](vals[9], vals[3]));
    out_kv("fib", recurse(15));
    out_kv("sort", sort_check());
    uint32_t s = 0;
    /* 0x01010101 leaves remainder 1 when divided by 7, so v % 7 equals i % 7 and the loop visits
       the cases in turn, the default at i = 6. */
    for (unsigned i = 0; i < 50; ++i) s = mix(s, switcher(i * 0x01010101u));
    out_kv("switch", s);
    out_flush();
    return 0;
}
