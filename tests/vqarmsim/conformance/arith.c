/* Integer arithmetic on 32 and 64 bits: every pair of a table of edge values through the
   basic operations, flags-driven comparisons and overflow tests, and the long multiplies,
   each checked against a slower reference computed another way. */
#include "conf.h"

/* The values sit around the byte, halfword and sign boundaries, where carries and sign changes
   happen. Their number and order feed the hashes, so editing the table also calls for new expected
   hash constants. */
static const uint32_t edge[] = {
    0, 1, 2, 3, 7, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x12345678,
    0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0xDEADBEEF,
    0x55555555, 0xAAAAAAAA, 0x0F0F0F0F,
};
#define NEDGE (sizeof edge / sizeof edge[0])

static uint32_t vals[NEDGE + 8];
static unsigned nvals;

/* Keeps the compiler from folding a value known at compile time. */
static uint32_t opaque(uint32_t v)
{
    /* The empty asm adds no instruction, but the "+r" operand tells the compiler that v is read
       and rewritten, so it can assume nothing about the result. */
    __asm__ volatile("" : "+r"(v));
    return v;
}

/* 32 x 32 -> 64 from 16-bit pieces, no long multiply involved. */
static uint64_t mul_ref(uint32_t a, uint32_t b)
{
    uint32_t al = a & 0xFFFF, ah = a >> 16, bl = b & 0xFFFF, bh = b >> 16;
    /* No piece can overflow 32 bits: the largest is 0xFFFF * 0xFFFF = 0xFFFE0001. */
    uint32_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    uint64_t r = ll;

    /* The two middle products are widened and added one by one, because their sum can need 33
       bits. */
    r += (uint64_t)lh << 16;
    r += (uint64_t)hl << 16;
    r += (uint64_t)hh << 32;
    return r;
}

/* A negative operand read as unsigned is 2^32 too large, which adds the other operand times 2^32
   to the product. For -7 * 6, mul_ref gives 0x5FFFFFFD6, and taking off 6 << 32 leaves -42. With
   both negative, the extra 2^64 term vanishes modulo 2^64. */
static int64_t smul_ref(int32_t a, int32_t b)
{
    uint64_t m = mul_ref((uint32_t)a, (uint32_t)b);

    /* the signed product differs from the unsigned one in the top half */
    if (a < 0)
        m -= (uint64_t)(uint32_t)b << 32;
    if (b < 0)
        m -= (uint64_t)(uint32_t)a << 32;
    return (int64_t)m;
}

/* Add with the carry seen as a separate bit. */
static uint64_t add64_ref(uint64_t a, uint64_t b)
{
    uint32_t lo = (uint32_t)a + (uint32_t)b;
    /* A wrapped sum is smaller than either addend: 0xFFFFFFFF + 1 gives 0, which is below
       0xFFFFFFFF, so the carry is 1. The carry out of the top word is dropped, as in uint64_t
       arithmetic. */
    uint32_t carry = lo < (uint32_t)a;

    return ((uint64_t)((uint32_t)(a >> 32) + (uint32_t)(b >> 32) + carry) << 32) | lo;
}

static void pairs32(void)
{
    unsigned i, j, bad_cmp = 0, bad_ovf = 0;

    for (i = 0; i < nvals; i++)
        for (j = 0; j < nvals; j++) {
            uint32_t a = opaque(vals[i]), b = opaque(vals[j]);
            int32_t sa = (int32_t)a, sb = (int32_t)b;
            int32_t sr;
            uint32_t ur;
            int64_t wide;

            hash_u32(a + b);
            hash_u32(a - b);
            hash_u32(b - a);
            hash_u32(a * b);
            hash_u32(a * b + a);
            hash_u32(a - b * a);
            hash_u32(a & b);
            hash_u32(a | b);
            hash_u32(a ^ b);
            hash_u32(a & ~b);
            hash_u32(~(a | b));
            hash_u32(0u - a);
            /* Ten comparison results are packed into bits 0 to 9. For a = 0xFFFFFFFF and b = 1, a
               is larger unsigned but smaller signed, which gives 0x26C. */
            hash_u32((a < b) | (a <= b) << 1 | (a > b) << 2 | (a >= b) << 3 | (a == b) << 4 |
                     (sa < sb) << 5 | (sa <= sb) << 6 | (sa > sb) << 7 | (sa >= sb) << 8 |
                     (a != b) << 9);
            hash_u32(sa < sb ? a : b);
            hash_u32(a > b ? a - b : b - a);
            /* Negating the unsigned value keeps 0x80000000 defined: it maps to itself, where
               negating sa would overflow. */
            hash_u32(sa < 0 ? 0u - a : a);

            /* comparisons done by subtraction, as a reference for the flag tests */
            wide = (int64_t)sa - (int64_t)sb;
            if ((sa < sb) != (wide < 0) || (a < b) != ((uint64_t)a < (uint64_t)b))
                bad_cmp++;

            /* overflow: the builtins use the V and C flags */
            if (__builtin_add_overflow(sa, sb, &sr) !=
                ((int64_t)sa + sb > INT32_MAX || (int64_t)sa + sb < INT32_MIN))
                bad_ovf++;
            /* wide holds the exact difference, since two 32-bit values cannot overflow a 64-bit
               subtraction. */
            if (__builtin_sub_overflow(sa, sb, &sr) != (wide > INT32_MAX || wide < INT32_MIN))
                bad_ovf++;
            if (__builtin_add_overflow(a, b, &ur) != ((uint64_t)a + b > UINT32_MAX))
                bad_ovf++;
            if (__builtin_sub_overflow(a, b, &ur) != (a < b))
                bad_ovf++;
            /* The builtins store the wrapped result even on overflow, so ur and sr now hold the
               two differences from the last subtractions, not the sums. */
            hash_u32(ur);
            hash_u32((uint32_t)sr);
        }
    check_u32("signed and unsigned comparisons, mismatches", bad_cmp, 0);
    check_u32("overflow flags, mismatches", bad_ovf, 0);
    check_hash("32-bit operations over all pairs", 0x52bbe356);
}

static void long_multiplies(void)
{
    unsigned i, j, bad_u = 0, bad_s = 0, bad_acc = 0, bad_add = 0;

    for (i = 0; i < nvals; i++)
        for (j = 0; j < nvals; j++) {
            uint32_t a = opaque(vals[i]), b = opaque(vals[j]);
            /* The index j ^ 1 stays inside the filled part of vals only while nvals is even. It is
               24 + 8 = 32 here; an odd count would make the last j read one past the end. */
            uint64_t acc = ((uint64_t)opaque(vals[(i + j) % nvals]) << 32) | opaque(vals[j ^ 1]);
            uint64_t um = (uint64_t)a * b;
            /* The inner cast to int32_t comes first so that widening extends the sign; going
               straight from uint32_t to int64_t would make every operand non-negative. */
            int64_t sm = (int64_t)(int32_t)a * (int32_t)b;
            uint64_t x = ((uint64_t)a << 32) | b, y = ((uint64_t)b << 32) | a;

            if (um != mul_ref(a, b))
                bad_u++;
            if (sm != smul_ref((int32_t)a, (int32_t)b))
                bad_s++;
            if (acc + um != add64_ref(acc, mul_ref(a, b)) ||
                acc + (uint64_t)sm != add64_ref(acc, (uint64_t)smul_ref((int32_t)a, (int32_t)b)))
                bad_acc++;
            /* Subtraction is checked as adding the two's complement, ~y + 1, so one reference
               covers both operations. */
            if (x + y != add64_ref(x, y) || x - y != add64_ref(x, ~y + 1))
                bad_add++;
            hash_u64(um);
            hash_u64((uint64_t)sm);
            hash_u64(acc + um);
            hash_u64(acc - (uint64_t)sm);
            hash_u32((uint32_t)(um >> 32));
            hash_u32((uint32_t)((uint64_t)sm >> 32));
            hash_u64(x * y);
            hash_u64(x + y);
            hash_u64(x - y);
            hash_u64(-x);
            hash_u32((x < y) | (x <= y) << 1 | (x == y) << 2 | ((int64_t)x < (int64_t)y) << 3 |
                     ((int64_t)x >= (int64_t)y) << 4);
        }
    check_u32("unsigned 32x32->64, mismatches", bad_u, 0);
    check_u32("signed 32x32->64, mismatches", bad_s, 0);
    check_u32("multiply-accumulate 64, mismatches", bad_acc, 0);
    check_u32("64-bit add and subtract, mismatches", bad_add, 0);
    check_hash("64-bit operations over all pairs", 0xffe8da30);
}

/* Known values, to catch a reference that is wrong in the same way as the operation. */
static void fixed(void)
{
    uint32_t a = opaque(0x12345678), b = opaque(0x9ABCDEF0);

    check_u64("0x12345678 * 0x9abcdef0 unsigned", (uint64_t)a * b, 0x0B00EA4E242D2080ull);
    /* As signed, b is negative, so the top word is the unsigned one less a: 0x0B00EA4E -
       0x12345678 = 0xF8CC93D6. The low word is the same for both. */
    check_u64("0x12345678 * 0x9abcdef0 signed", (uint64_t)((int64_t)(int32_t)a * (int32_t)b),
              0xF8CC93D6242D2080ull);
    check_u32("0x12345678 * 0x9abcdef0 low", a * b, 0x242D2080);
    check_u64("64-bit product", (((uint64_t)a << 32) | b) * (((uint64_t)b << 32) | a),
              0x1B9AE38E242D2080ull);
    check_i32("-7 * 6", (int32_t)opaque((uint32_t)-7) * 6, -42);
    check_u32("0xffffffff + 1", opaque(0xFFFFFFFF) + 1, 0);
    check_u64("carry into the high word", ((uint64_t)opaque(1) << 32 | opaque(0xFFFFFFFF)) + 1,
              0x0000000200000000ull);
    check_u64("borrow from the high word", ((uint64_t)opaque(1) << 32 | opaque(0)) - 1,
              0x00000000FFFFFFFFull);
}

int main(void)
{
    unsigned i;

    for (i = 0; i < NEDGE; i++)
        vals[nvals++] = edge[i];
    /* The random values also enter the hashes, so the expected constants hold only if rng() yields
       the same eight values on each run. */
    for (i = 0; i < 8; i++)
        vals[nvals++] = rng();
    pairs32();
    long_multiplies();
    fixed();
    return conf_end("arith");
}
