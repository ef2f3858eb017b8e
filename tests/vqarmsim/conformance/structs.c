/* Structures and unions: copies of every size (block moves), passing and returning by
   value, nested and packed layouts with unaligned members, arrays of structures, unions
   seen through each member, and offsets. */
#include <stddef.h>
#include "conf.h"

/* Moves structures and unions through assignment, arguments, return values and pointers, and
   compares what arrives with constants worked out beforehand. Loops count disagreements in a local
   that has to end at zero, while larger images go through hash_bytes and are compared as one value
   by check_hash. The expected numbers hold for little-endian byte order and 8-byte alignment of
   64-bit integers. On ARM, misaligned runs last and only prints. */
struct point {
    int32_t x, y;
};

struct rect {
    struct point a, b;
    uint8_t tag;
};

struct mixed {
    uint8_t c;
    uint16_t h;
    uint32_t w;
    uint64_t d;
    /* Sits at offset 16, after c at 0, h at 2, w at 4 and d at 8; the 8-byte alignment of d then
       pads the size from 17 to 24. */
    int8_t sc;
};

struct __attribute__((packed)) wire {
    uint8_t kind;
    uint32_t length;
    uint16_t port;
    uint64_t stamp;
};

union word {
    uint32_t w;
    uint16_t h[2];
    uint8_t b[4];
    int32_t s;
    float f;
};

#define BIG 37
struct big {
    uint32_t v[BIG];
};

static struct point add(struct point p, struct point q)
{
    struct point r = {p.x + q.x, p.y + q.y};

    return r;
}

static struct rect grow(struct rect r, int32_t by)
{
    r.a.x -= by;
    r.a.y -= by;
    r.b.x += by;
    r.b.y += by;
    r.tag++;
    return r;
}

static struct big twice(struct big b)
{
    unsigned i;

    /* Works on the callee's own copy, so the doubling must not reach the array that by_value
       passed in; by_value checks both afterwards. */
    for (i = 0; i < BIG; i++)
        b.v[i] *= 2;
    return b;
}

static struct mixed mix(uint32_t seed)
{
    struct mixed m;

    /* The caller hashes the whole object, padding included, so the bytes between members have to
       be set too. */
    memset(&m, 0, sizeof m);
    m.c = (uint8_t)seed;
    m.h = (uint16_t)(seed * 3);
    m.w = seed * 5;
    /* The cast comes before the shift, which would otherwise be done in 32 bits. Seed 1 gives
       0x200000001; bit 31 of the seed falls off the top of the upper half. */
    m.d = (uint64_t)seed << 33 | seed;
    m.sc = (int8_t)(seed >> 3);
    return m;
}

static void by_value(void)
{
    struct point p = {3, -4}, q = {-10, 20}, r = add(p, q);
    struct rect box = {{1, 2}, {30, 40}, 7}, g = grow(box, 5);
    struct big b, t;
    unsigned i, bad = 0;

    check_i32("point add x", r.x, -7);
    check_i32("point add y", r.y, 16);
    verdict("rect returned grown", g.a.x == -4 && g.a.y == -3 && g.b.x == 35 && g.b.y == 45 && g.tag == 8);
    verdict("rect argument unchanged", box.a.x == 1 && box.b.y == 40 && box.tag == 7);
    for (i = 0; i < BIG; i++)
        b.v[i] = i * 0x01010101u;
    t = twice(b);
    for (i = 0; i < BIG; i++)
        bad += t.v[i] != i * 0x02020202u || b.v[i] != i * 0x01010101u;
    check_u32("large structure by value, mismatches", bad, 0);
    for (i = 0; i < 200; i++) {
        struct mixed m = mix(i * 2654435761u);

        hash_bytes(&m, sizeof m);
    }
    check_hash("mixed structures returned", 0x6c3f3fd4);
}

/* Copies of n bytes from and to every alignment, through structure assignment. */
#define COPY(n)                                                                                \
    do {                                                                                       \
        struct s##n {                                                                          \
            uint8_t b[n];                                                                      \
        } *src = (struct s##n *)(pool + off), tmp;                                             \
        tmp = *src;                                                                            \
        *(struct s##n *)(dst + doff) = tmp;                                                    \
        bad += memcmp(dst + doff, pool + off, n) != 0;                                         \
        hash_bytes(dst, sizeof dst);                                                           \
    } while (0)

static void copies(void)
{
    static uint8_t pool[128], dst[128];
    unsigned i, off, doff, bad = 0;

    /* Multiplying by an odd number keeps all 128 bytes distinct modulo 256, so a copy taken from a
       wrong offset cannot match. */
    for (i = 0; i < sizeof pool; i++)
        pool[i] = (uint8_t)(i * 7 + 1);
    for (off = 0; off < 4; off++)
        for (doff = 0; doff < 4; doff++) {
            /* Cleared once per offset pair, not per copy: the sizes grow, so each copy covers the
               one before. The memcmp in COPY sees just the n copied bytes, while the hash of all
               of dst also takes in stray writes around them. The furthest byte used is 3 + 100 - 1
               = 102. */
            memset(dst, 0, sizeof dst);
            COPY(1);
            COPY(2);
            COPY(3);
            COPY(5);
            COPY(7);
            COPY(8);
            COPY(12);
            COPY(16);
            COPY(31);
            COPY(64);
            COPY(100);
        }
    check_u32("structure copies, mismatches", bad, 0);
    check_hash("structure copies", 0x093ece95);
}

static void layouts(void)
{
    static struct wire wires[5];
    union word u;
    unsigned i, bad = 0;
    uint8_t raw[sizeof wires];

    check_u32("sizeof struct mixed", sizeof(struct mixed), 24);
    check_u32("offsetof mixed.d", offsetof(struct mixed, d), 8);
    check_u32("sizeof struct wire (packed)", sizeof(struct wire), 15);
    check_u32("offsetof wire.stamp", offsetof(struct wire, stamp), 7);
    check_u32("sizeof struct rect", sizeof(struct rect), 20);

    /* packed members at odd addresses: read and written a byte at a time or unaligned */
    for (i = 0; i < 5; i++) {
        /* Elements are 15 bytes apart, so length starts at bytes 1, 16, 31, 46 and 61 of the array
           and stamp at 7, 22, 37, 52 and 67, which covers every remainder modulo 4 for both. */
        wires[i].kind = (uint8_t)(0xA0 + i);
        wires[i].length = 0x11223344u * (i + 1);
        wires[i].port = (uint16_t)(0x8000 + i * 0x101);
        wires[i].stamp = 0x0102030405060708ull * (i + 1);
    }
    memcpy(raw, wires, sizeof raw);
    hash_bytes(raw, sizeof raw);
    for (i = 0; i < 5; i++)
        bad += wires[i].length != 0x11223344u * (i + 1) || wires[i].stamp != 0x0102030405060708ull * (i + 1) ||
               wires[i].port != (uint16_t)(0x8000 + i * 0x101);
    check_u32("packed members, mismatches", bad, 0);
    check_u32("packed byte 1 (length, low byte first)", raw[1], 0x44);
    /* Element 1 starts at byte 15 and its stamp at 22. The stamp is 0x020406080A0C0E10, whose
       second lowest byte is 0x0E. */
    check_u32("packed byte 23 (second stamp, second byte)", raw[15 + 8], 0x0E);
    check_hash("packed image", 0xb3d2371a);

    u.w = 0x11223344;
    check_u32("union low halfword", u.h[0], 0x3344);
    check_u32("union high halfword", u.h[1], 0x1122);
    check_u32("union first byte", u.b[0], 0x44);
    u.b[3] = 0x80;
    check_i32("union signed view", u.s, (int32_t)0x80223344);
    u.f = -2.5f;
    check_u32("union float bits", u.w, 0xC0200000);
}

static void arrays(void)
{
    struct rect rs[16];
    struct rect *p;
    int32_t area = 0;
    unsigned i;

    for (i = 0; i < 16; i++) {
        /* Element i contributes (2i + 1) * (i * i + i) + i to the area, for example 3 * 2 + 1 = 7
           for i = 1; the sixteen terms add up to 32760. */
        rs[i].a.x = (int32_t)i;
        rs[i].a.y = -(int32_t)i;
        rs[i].b.x = (int32_t)(i * 3 + 1);
        rs[i].b.y = (int32_t)(i * i);
        rs[i].tag = (uint8_t)i;
    }
    for (p = rs + 15; p >= rs; p--)
        area += (p->b.x - p->a.x) * (p->b.y - p->a.y) + p->tag;
    check_i32("areas over an array of structures", area, 32760);
    check_i32("pointer difference", (int32_t)(&rs[11] - &rs[3]), 8);
    check_i32("member through pointer arithmetic", (rs + 5)->b.y, 25);
}

#ifdef __arm__
/* Word and halfword transfers at addresses that are not a multiple of their size, in the
   program's own instruction set. The result depends on the architecture and core, so it is
   only shown (the runs are compared); the compiler itself is kept from such accesses. */
static void misaligned(void)
{
    static uint8_t buf[16] __attribute__((aligned(4)));
    uint8_t *p = buf + 1;
    uint32_t w, h, i;

    for (i = 0; i < sizeof buf; i++)
        buf[i] = (uint8_t)(0x11 * (i + 1));
#if defined(__thumb__)
    /* w is early-clobber because ldrh reads p again after w has been written, and the memory
       clobber makes the compiler store buf before the loads. A core with unaligned loads reads
       0x55443322; one that rotates the aligned word gives 0x11443322. */
    __asm__ volatile(".syntax unified\n\tldr %0, [%2]\n\tldrh %1, [%2]" : "=&l"(w), "=&l"(h) : "l"(p) : "memory");
    __asm__ volatile(".syntax unified\n\tstr %1, [%0, #4]\n\tstrh %1, [%0, #8]" : : "l"(p), "l"(0xA1B2C3D4u) : "memory");
#else
    __asm__ volatile("ldr %0, [%1]" : "=r"(w) : "r"(p) : "memory");
    h = 0;
    __asm__ volatile("str %1, [%0, #4]" : : "r"(p), "r"(0xA1B2C3D4u) : "memory");
#endif
    printf("misaligned word load: %08" PRIx32 "\n", w);
    printf("misaligned halfword load: %08" PRIx32 "\n", h);
    printf("after misaligned stores:");
    /* Twelve bytes take in the stores whether the core writes at buf + 5 or rounds the address
       down to buf + 4. */
    for (i = 0; i < 12; i++)
        printf(" %02x", buf[i]);
    printf("\n");
}
#endif

int main(void)
{
    by_value();
    copies();
    layouts();
    arrays();
#ifdef __arm__
    misaligned();
#endif
    return conf_end("structs");
}
