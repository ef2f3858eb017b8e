/* Division and modulo: the run-time helpers for 32- and 64-bit operands (signed and
   unsigned), division by constants (done by multiplying), and the C rounding rules, each
   checked against a bit-by-bit long division and the identity a == q * b + r. */
#include "conf.h"

/* Runs the language's / and % on operands the compiler cannot see through and compares them with
   shift-and-subtract references, while the same results go into the running hash. Zero divisors
   and the one overflowing signed case are skipped before they are evaluated. The generator runs on
   from div32 through div64 to by_constants, so a changed draw, table entry or call order alters
   the later hashes as well. opaque hides a value behind an empty asm statement, which keeps the
   division at run time. */
static uint32_t opaque(uint32_t v)
{
    __asm__ volatile("" : "+r"(v));
    return v;
}

/* Same barrier for 64-bit operands; on a 32-bit core the value occupies a register pair. */
static uint64_t opaque64(uint64_t v)
{
    __asm__ volatile("" : "+r"(v));
    return v;
}

/* Restoring division, one quotient bit per step. */
static uint64_t udiv_ref(uint64_t n, uint64_t d, uint64_t *rem)
{
    uint64_t q = 0, r = 0;
    int i;

    /* Takes the bits of n from the top; r stays below d after each step. For 7 / 2 the last three
       steps leave r at 1, 1, 1 and set bits 1 and 0 of q, giving 3 remainder 1. d must not be 0. */
    for (i = 63; i >= 0; i--) {
        /* Before the last shift r holds no more than the upper 63 bits of n, so no bit is lost. */
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= (uint64_t)1 << i;
        }
    }
    *rem = r;
    return q;
}

/* 32-bit counterpart of udiv_ref, with the same precondition that d is not 0. */
static uint32_t udiv32_ref(uint32_t n, uint32_t d, uint32_t *rem)
{
    uint32_t q = 0, r = 0;
    int i;

    for (i = 31; i >= 0; i--) {
        /* r < d before the shift, so r * 2 + 1 only overflows when d > 2^31: compare first */
        uint32_t top = r >> 31;

        r = (r << 1) | ((n >> i) & 1);
        if (top || r >= d) {
            r -= d;
            q |= 1u << i;
        }
    }
    *rem = r;
    return q;
}

static int64_t sdiv_ref(int64_t n, int64_t d, int64_t *rem)
{
    /* Negating after the cast gives the magnitude even for INT64_MIN, whose negation does not fit
       in int64_t. */
    uint64_t un = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
    uint64_t ud = d < 0 ? 0 - (uint64_t)d : (uint64_t)d;
    uint64_t ur, uq = udiv_ref(un, ud, &ur);

    /* C truncates toward zero: the remainder takes the dividend's sign */
    *rem = n < 0 ? -(int64_t)ur : (int64_t)ur;
    /* The quotient is negative when the signs differ. For -7 / 2 the magnitudes give 3 remainder
       1, so the results are -3 and -1. Callers must keep out INT64_MIN / -1, whose quotient does
       not fit. */
    return (int64_t)((n < 0) != (d < 0) ? 0 - uq : uq);
}

/* Random operands of every magnitude (one call per statement: a fixed order). */
static uint32_t rand32(void)
{
    uint32_t v = rng();

    /* A shift of 0 to 31 spreads the operands over all lengths; the result can be 0, so callers
       test for a zero divisor. */
    return v >> (rng() & 31);
}

static uint64_t rand64(void)
{
    /* Draws the high word first. Two calls in one expression could run in either order, and the
       hash would then depend on the compiler. */
    uint64_t v = (uint64_t)rng() << 32;

    v |= rng();
    return v >> (rng() & 63);
}

/* Zero serves as a dividend only. Read as signed, the last two entries are -7 and -100. */
static const uint32_t edge32[] = {
    0, 1, 2, 3, 5, 7, 10, 16, 100, 255, 256, 1000, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x12345678,
    0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFF9, 0xFFFFFF9C,
};
#define N32 (sizeof edge32 / sizeof edge32[0])

/* Gathers values around 2^32 and the sign bit, including some with an all-zero or all-one half. */
static const uint64_t edge64[] = {
    0, 1, 3, 10, 0xFFFFFFFFull, 0x100000000ull, 0x100000001ull, 0x123456789ABCDEFull,
    0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull,
    0xFFFFFFFFFFFFFFF6ull, 0x00000000DEADBEEFull, 0x0000000100000000ull * 3 + 7, 1000000007ull,
};
#define N64 (sizeof edge64 / sizeof edge64[0])

static void div32(void)
{
    unsigned i, j, k, bad_u = 0, bad_s = 0;

    for (i = 0; i < N32 + 10; i++)
        for (j = 0; j < N32 + 10; j++) {
            /* A random a is drawn anew for each inner step, not once per row, and before b. */
            uint32_t a = opaque(i < N32 ? edge32[i] : rand32());
            uint32_t b = opaque(j < N32 ? edge32[j] : rand32());
            uint32_t rr;
            int64_t sr;

            if (b == 0)
                continue;
            /* The reference call comes first in the || chain, so rr is set before it is compared. */
            if (a / b != udiv32_ref(a, b, &rr) || a % b != rr || (a / b) * b + a % b != a)
                bad_u++;
            hash_u32(a / b);
            hash_u32(a % b);
            /* This quotient is 2^31, which int32_t cannot hold, so the signed division would be
               undefined; the unsigned results are already hashed. */
            if ((int32_t)a == INT32_MIN && (int32_t)b == -1)
                continue;
            k = (uint32_t)((int32_t)a / (int32_t)b);
            if ((int32_t)k != sdiv_ref((int32_t)a, (int32_t)b, &sr) ||
                (int32_t)a % (int32_t)b != sr)
                bad_s++;
            hash_u32(k);
            hash_u32((uint32_t)((int32_t)a % (int32_t)b));
        }
    check_u32("32-bit unsigned division, mismatches", bad_u, 0);
    check_u32("32-bit signed division, mismatches", bad_s, 0);
    check_hash("32-bit quotients and remainders", 0x19969bc4);
}

static void div64(void)
{
    unsigned i, j, bad_u = 0, bad_s = 0;

    for (i = 0; i < N64 + 8; i++)
        for (j = 0; j < N64 + 8; j++) {
            uint64_t a = opaque64(i < N64 ? edge64[i] : rand64());
            uint64_t b = opaque64(j < N64 ? edge64[j] : rand64());
            uint64_t rr;
            int64_t sr, sa = (int64_t)a, sb = (int64_t)b;

            if (b == 0)
                continue;
            if (a / b != udiv_ref(a, b, &rr) || a % b != rr)
                bad_u++;
            hash_u64(a / b);
            hash_u64(a % b);
            /* Same overflow as in div32, here with a quotient of 2^63. */
            if (sa == INT64_MIN && sb == -1)
                continue;
            if (sa / sb != sdiv_ref(sa, sb, &sr) || sa % sb != sr || (sa / sb) * sb + sa % sb != sa)
                bad_s++;
            hash_u64((uint64_t)(sa / sb));
            hash_u64((uint64_t)(sa % sb));
        }
    check_u32("64-bit unsigned division, mismatches", bad_u, 0);
    check_u32("64-bit signed division, mismatches", bad_s, 0);
    check_hash("64-bit quotients and remainders", 0x5aaad32b);
}

/* Constant divisors become multiplies by a reciprocal and shifts. */
static void by_constants(void)
{
    unsigned i, bad = 0;

    for (i = 0; i < 1200; i++) {
        /* The first 600 values step through the 32-bit range (599 * 7158271 is still below 2^32),
           odd ones moved down by 4096 modulo 2^32; the rest are random. */
        uint32_t a = i < 600 ? opaque(i * 7158271u + (i & 1 ? 0xFFFFF000u : 0)) : rng();
        int32_t s = (int32_t)a;
        uint64_t r;
        int64_t q;

        /* The comma operator runs the reference for its remainder alone: the call fills r, then r
           is the value compared. */
        if (a / 3 != udiv_ref(a, 3, &r) || a % 3 != r || a / 7 != udiv_ref(a, 7, &r) ||
            a % 10 != (udiv_ref(a, 10, &r), r) || a / 1000 != udiv_ref(a, 1000, &r) ||
            a / 0x10000 != a >> 16 || a % 64 != (a & 63))
            bad++;
        /* Signed division by 16 is not a plain shift: -1 / 16 is 0, while an arithmetic -1 >> 4 is
           -1. */
        if (s / 3 != sdiv_ref(s, 3, &q) || s % 7 != (sdiv_ref(s, 7, &q), q) ||
            s / -5 != sdiv_ref(s, -5, &q) || s / 16 != sdiv_ref(s, 16, &q) ||
            s % 16 != (sdiv_ref(s, 16, &q), q))
            bad++;
        hash_u32(a / 3 + a / 7 + a % 10 + a / 1000);
        hash_u32((uint32_t)(s / 3 + s % 7 + s / -5 + s / 16 + s % 16));
        /* The product repeats a in both halves and cannot overflow, since (2^32 - 1) * (2^32 + 1)
           is 2^64 - 1. It exercises a 64-bit division by a constant. */
        hash_u64((uint64_t)a * 0x100000001ull / 10);
    }
    check_u32("division by constants, mismatches", bad, 0);
    check_hash("quotients by constants", 0x1fbc96ac);
}

static void fixed(void)
{
    /* The operands go through opaque so that the rounding is done at run time. */
    int32_t m7 = (int32_t)opaque((uint32_t)-7), two = (int32_t)opaque(2);

    check_i32("-7 / 2", m7 / two, -3);
    check_i32("-7 % 2", m7 % two, -1);
    check_i32("7 / -2", -m7 / -two, -3);
    check_i32("7 % -2", -m7 % -two, 1);
    check_i32("INT32_MIN / 2", (int32_t)opaque(0x80000000) / two, -1073741824);
    check_u32("0xffffffff / 0xffffffff", opaque(0xFFFFFFFF) / opaque(0xFFFFFFFF), 1);
    check_u32("0xfffffffe / 0xffffffff", opaque(0xFFFFFFFE) / opaque(0xFFFFFFFF), 0);
    check_u64("2^64-1 / 10", opaque64(~0ull) / opaque64(10), 1844674407370955161ull);
    check_u64("2^64-1 % 10", opaque64(~0ull) % opaque64(10), 5);
    check_u64("-10^18 / 7 (signed)", (uint64_t)((int64_t)opaque64((uint64_t)-1000000000000000000ll) /
                                                (int64_t)opaque64(7)),
              (uint64_t)-142857142857142857ll);
    /* The expected value has constant operands only, so the compiler can compute it itself; the
       left side divides at run time. */
    check_u64("0x123456789abcdef / 0x12345", opaque64(0x123456789ABCDEFull) / opaque64(0x12345),
              0x123456789ABCDEFull / 0x12345);
}

int main(void)
{
    div32();
    div64();
    by_constants();
    fixed();
    return conf_end("divmod");
}
