/* Loads and stores of every width and signedness, the addressing forms, LDM/STM and SWP. */
#include "shio.h"

static volatile uint8_t bytes[64];
static volatile uint16_t halves[32];
static volatile uint32_t words[32];
static volatile uint64_t dwords[8];
static uint32_t mix = 2166136261u;
static void note(uint32_t v) { mix = (mix ^ v) * 16777619u; }

struct rec {
    uint32_t a, b, c, d, e, f;
    int16_t s;
    int8_t t;
    uint8_t u;
};

static struct rec recs[4];

static void fill(void) {
    for (int i = 0; i < 64; ++i)
        bytes[i] = (uint8_t)(i * 37 + 0x80);
    for (int i = 0; i < 32; ++i) {
        halves[i] = (uint16_t)(i * 0x1357 + 0x8000);
        words[i] = 0x9E3779B9u * (uint32_t)(i + 1);
    }
    for (int i = 0; i < 8; ++i)
        dwords[i] = 0x0123456789ABCDEFull * (uint64_t)(i + 3);
}

static void widths(void) {
    for (int i = 0; i < 64; ++i) {
        note((uint32_t)(int32_t)(int8_t)bytes[i]);
        note(bytes[i]);
    }
    for (int i = 0; i < 32; ++i) {
        note((uint32_t)(int32_t)(int16_t)halves[i]);
        note(halves[i]);
        note(words[i]);
    }
    for (int i = 0; i < 8; ++i) {
        note((uint32_t)dwords[i]);
        note((uint32_t)(dwords[i] >> 32));
        dwords[i] += dwords[(i + 1) & 7];
    }
    for (int i = 0; i < 8; ++i)
        note((uint32_t)(dwords[i] ^ (dwords[i] >> 32)));
    out_kv("widths", mix);
}

/* The addressing forms, written out so each one runs (word accesses stay aligned: an
   unaligned word store differs between architecture 5 and 6). */
static void forms(void) {
    uint32_t base = (uint32_t)words, r0, r1, r2, p;
    __asm__ volatile("mov %[p], %[b]\n\t"
                     "ldr %[r0], [%[p], #4]!\n\t"
                     "ldr %[r1], [%[p]], #8\n\t"
                     "ldr %[r2], [%[p], #-4]\n\t"
                     : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [p] "=&r"(p)
                     : [b] "r"(base)
                     : "memory");
    note(r0);
    note(r1);
    note(r2);
    note(p - base);
    uint32_t idx = 3;
    __asm__ volatile("mov %[p], %[b]\n\t"
                     "ldr %[r0], [%[p], %[i], lsl #2]\n\t"
                     "ldr %[r1], [%[p], %[i], lsl #3]!\n\t"
                     "ldr %[r2], [%[p]], -%[i], lsl #1\n\t"
                     : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [p] "=&r"(p)
                     : [b] "r"(base), [i] "r"(idx)
                     : "memory");
    note(r0);
    note(r1);
    note(r2);
    note(p - base);
    uint32_t hb = (uint32_t)halves;
    __asm__ volatile("mov %[p], %[b]\n\t"
                     "ldrh %[r0], [%[p], #6]!\n\t"
                     "ldrsh %[r1], [%[p]], #2\n\t"
                     "ldrsb %[r2], [%[p], %[i]]\n\t"
                     : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [p] "=&r"(p)
                     : [b] "r"(hb), [i] "r"(idx)
                     : "memory");
    note(r0);
    note(r1);
    note(r2);
    note(p - hb);
    __asm__ volatile("mov %[p], %[b]\n\t"
                     "strh %[v], [%[p], #2]!\n\t"
                     "strb %[v], [%[p]], #1\n\t"
                     "str %[v], [%[p], #5]\n\t"
                     "ldrb %[r0], [%[p], #-1]!\n\t"
                     : [r0] "=&r"(r0), [p] "=&r"(p)
                     : [b] "r"((uint32_t)bytes + 8), [v] "r"(0xA1B2C3D4u)
                     : "memory");
    note(r0);
    note(p - (uint32_t)bytes);
    for (int i = 0; i < 20; ++i)
        note(bytes[i]);
    out_kv("forms", mix);
}

static void multiple(void) {
    uint32_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dst[8] = {0}, p, q;
    __asm__ volatile("mov %[p], %[s]\n\t"
                     "mov %[q], %[d]\n\t"
                     "ldmia %[p]!, {r4-r7}\n\t"
                     "stmib %[q]!, {r4-r7}\n\t"
                     "ldmia %[p], {r4-r7}\n\t"
                     "stmdb %[q], {r4, r5}\n\t"
                     : [p] "=&r"(p), [q] "=&r"(q)
                     : [s] "r"(src), [d] "r"(dst)
                     : "r4", "r5", "r6", "r7", "memory");
    for (int i = 0; i < 8; ++i)
        note(dst[i]);
    note(p - (uint32_t)src);
    note(q - (uint32_t)dst);
    __asm__ volatile("add %[p], %[s], #32\n\t"
                     "ldmdb %[p]!, {r4, r5, r6}\n\t"
                     "add %[q], %[d], #28\n\t"
                     "stmda %[q]!, {r4, r5, r6}\n\t"
                     : [p] "=&r"(p), [q] "=&r"(q)
                     : [s] "r"(src), [d] "r"(dst)
                     : "r4", "r5", "r6", "memory");
    for (int i = 0; i < 8; ++i)
        note(dst[i]);
    note(p - (uint32_t)src);
    note(q - (uint32_t)dst);
    /* Struct copies: the compiler's own block moves. */
    for (int i = 0; i < 4; ++i) {
        struct rec r = {(uint32_t)i, 2u * i, 3u * i, 4u * i, 5u * i, 6u * i, (int16_t)(-i), (int8_t)(-2 * i),
                        (uint8_t)(200 + i)};
        recs[(i + 1) & 3] = r;
    }
    struct rec t = recs[2];
    recs[0] = recs[3];
    recs[3] = t;
    for (int i = 0; i < 4; ++i) {
        note(recs[i].a + recs[i].f);
        note((uint32_t)(int32_t)recs[i].s);
        note((uint32_t)(int32_t)recs[i].t);
        note(recs[i].u);
    }
    out_kv("multiple", mix);
}

static void swaps(void) {
    uint32_t w = 0x11223344, old, ob;
    uint8_t b = 0x99;
    __asm__ volatile("swp %[o], %[n], [%[a]]" : [o] "=&r"(old) : [n] "r"(0xCAFEF00Du), [a] "r"(&w) : "memory");
    __asm__ volatile("swpb %[o], %[n], [%[a]]" : [o] "=&r"(ob) : [n] "r"(0x1234u), [a] "r"(&b) : "memory");
    note(old);
    note(w);
    note(ob);
    note(b);
    out_kv("swaps", mix);
}

/* Byte-wise copy and compare loops, as string code does them. */
static void strings(void) {
    static char text[] = "The quick brown fox jumps over the lazy dog";
    char copy[64];
    unsigned n = 0;
    while ((copy[n] = text[n]) != 0)
        ++n;
    for (unsigned i = 0; i < n / 2; ++i) {
        char c = copy[i];
        copy[i] = copy[n - 1 - i];
        copy[n - 1 - i] = c;
    }
    out_str(copy);
    out_str("\n");
}

int main(void) {
    fill();
    widths();
    forms();
    multiple();
    swaps();
    strings();
    return 0;
}
