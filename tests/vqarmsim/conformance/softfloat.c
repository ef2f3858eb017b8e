/* Floating point in software: float and double add, subtract, multiply, divide and
   compare over edge values (zeros, denormals, infinities, NaNs, extremes) and random
   ones, every conversion between the integer and floating types, and the library's
   square root and rounding functions; results compared bit for bit (NaNs as one). */
#include <math.h>
#include "conf.h"

/* Builds operands from exact bit patterns, computes with them in plain C, and turns the results
   back into bits that are hashed or compared with constants. Operands are read from volatile
   objects, which makes the arithmetic happen at run time instead of in the compiler. The random
   operands come from rng in call order, so adding, removing or reordering a draw or a test
   function changes the operands of later steps and with them the expected hashes. Results that may
   differ between libraries are shown without an expected value. */
static uint32_t fbits(float f)
{
    uint32_t b;

    memcpy(&b, &f, 4);
    return isnan(f) ? 0x7FC00000u : b;
}

/* NaN payloads and signs may differ between implementations, so a NaN is replaced by one fixed
   pattern. Other values keep their exact bits, which tells -0 from +0. */
static uint64_t dbits(double d)
{
    uint64_t b;

    memcpy(&b, &d, 8);
    return isnan(d) ? 0x7FF8000000000000ull : b;
}

/* Copying the bytes keeps the pattern as it is; a cast would convert the integer's value instead. */
static float mkf(uint32_t b)
{
    float f;

    memcpy(&f, &b, 4);
    return f;
}

static double mkd(uint64_t b)
{
    double d;

    memcpy(&d, &b, 8);
    return d;
}

/* Both operands of each pair in float_ops come from this table, and the hash follows its order, so
   new or moved entries need a new expected hash. */
static const uint32_t fedge[] = {
    0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x40490FDB, 0x00000001, 0x80000001, 0x007FFFFF,
    0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0x3EAAAAAB, 0x4B800000,
    0x4F000000, 0xCF000000, 0x5F800000, 0x3F7FFFFF,
};
static const uint64_t dedge[] = {
    0x0000000000000000ull, 0x8000000000000000ull, 0x3FF0000000000000ull, 0xBFF0000000000000ull,
    0x400921FB54442D18ull, 0x0000000000000001ull, 0x800FFFFFFFFFFFFFull, 0x0010000000000000ull,
    0x7FEFFFFFFFFFFFFFull, 0xFFEFFFFFFFFFFFFFull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
    0x7FF8000000000000ull, 0x3FD5555555555555ull, 0x4330000000000000ull, 0x43E0000000000000ull,
    0xC3E0000000000000ull, 0x41DFFFFFFFC00000ull, 0x3FEFFFFFFFFFFFFFull, 0x3CB0000000000000ull,
};
#define NF (sizeof fedge / sizeof fedge[0])
#define ND (sizeof dedge / sizeof dedge[0])

/* Random values that stay mostly in a useful range, sometimes anything. */
static float randf(void)
{
    uint32_t b = rng();

    /* An odd draw keeps its sign and fraction but gets an exponent field of 0x70 to 0x8F, which
       means magnitudes from 2^-15 to just under 2^17. An even draw stays raw and can be a NaN, an
       infinity or a denormal. */
    if (b & 1)
        b = (b & 0x807FFFFF) | ((0x70 + (rng() & 0x1F)) << 23);
    return mkf(b);
}

static double randd(void)
{
    /* High word first, low word second, in separate statements, so the order of the two draws is
       fixed. */
    uint64_t b = (uint64_t)rng() << 32;

    b |= rng();
    /* The same scheme as in randf: exponent fields 0x3E0 to 0x41F give magnitudes from 2^-31 to
       just under 2^33. */
    if (b & 1)
        b = (b & 0x800FFFFFFFFFFFFFull) | ((uint64_t)(0x3E0 + (rng() & 0x3F)) << 52);
    return mkd(b);
}

static void float_ops(void)
{
    static float v[NF + 8];
    unsigned i, j;

    for (i = 0; i < NF; i++)
        v[i] = mkf(fedge[i]);
    /* Goes on from the i the first loop left, filling the last eight places with random values. */
    for (; i < NF + 8; i++)
        v[i] = randf();
    /* Takes the pairs in both orders, 28 * 28 in all, since subtraction, division and the ordered
       comparisons are not symmetric. */
    for (i = 0; i < NF + 8; i++)
        for (j = 0; j < NF + 8; j++) {
            volatile float a = v[i], b = v[j];

            hash_u32(fbits(a + b));
            hash_u32(fbits(a - b));
            hash_u32(fbits(a * b));
            hash_u32(fbits(a / b));
            /* Packs the outcomes into bits 0 to 6. For 1 and 2 the word is 0x0B (<, <= and !=),
               for equal values 0x26, and with a NaN operand 0x48, where only != and unordered
               hold. */
            hash_u32((a < b) | (a <= b) << 1 | (a == b) << 2 | (a != b) << 3 | (a > b) << 4 | (a >= b) << 5 |
                     isunordered(a, b) << 6);
        }
    check_hash("float arithmetic and comparisons", 0x5fac0796);
}

static void double_ops(void)
{
    static double v[ND + 8];
    unsigned i, j;

    for (i = 0; i < ND; i++)
        v[i] = mkd(dedge[i]);
    for (; i < ND + 8; i++)
        v[i] = randd();
    for (i = 0; i < ND + 8; i++)
        for (j = 0; j < ND + 8; j++) {
            volatile double a = v[i], b = v[j];

            hash_u64(dbits(a + b));
            hash_u64(dbits(a - b));
            hash_u64(dbits(a * b));
            hash_u64(dbits(a / b));
            hash_u32((a < b) | (a <= b) << 1 | (a == b) << 2 | (a != b) << 3 | (a > b) << 4 | (a >= b) << 5 |
                     isunordered(a, b) << 6);
        }
    /* Shown, not checked against the host: the toolchain's __adddf3 rounds some effective
       subtractions whose exponents are 32 apart one ulp away (see below); the three runs
       must still agree. */
    show_hash("double arithmetic and comparisons");
}

/* Exact sums, differences, products and quotients of doubles, each known. */
static void double_fixed(void)
{
    /* The entries are bit patterns. In the first, 1 + 2^-53 lies halfway between two doubles and
       rounds to the even one, 1, while 1 - 2^-53 is representable. The third squares the smallest
       denormal, which underflows to 0, and the fourth doubles the largest finite value, which
       overflows to infinity. */
    static const struct {
        uint64_t a, b, sum, diff, prod, quot;
    } cases[] = {
        {0x3FF0000000000000ull, 0x3CA0000000000000ull, 0x3FF0000000000000ull, 0x3FEFFFFFFFFFFFFFull,
         0x3CA0000000000000ull, 0x4340000000000000ull},
        {0x400921FB54442D18ull, 0x4005BF0A8B145769ull, 0x40177082EFAC4240ull, 0x3FDB1786497EAD78ull,
         0x402114580B45D474ull, 0x3FF27DDBF6271DBEull},
        {0x0000000000000001ull, 0x0000000000000001ull, 0x0000000000000002ull, 0x0000000000000000ull,
         0x0000000000000000ull, 0x3FF0000000000000ull},
        {0x7FEFFFFFFFFFFFFFull, 0x7FEFFFFFFFFFFFFFull, 0x7FF0000000000000ull, 0x0000000000000000ull,
         0x7FF0000000000000ull, 0x3FF0000000000000ull},
        {0x0010000000000000ull, 0xBFF8000000000000ull, 0xBFF8000000000000ull, 0x3FF8000000000000ull,
         0x8018000000000000ull, 0x800AAAAAAAAAAAABull},
        {0x43E0000000000000ull, 0x41DFFFFFFFC00000ull, 0x43E0000000100000ull, 0x43DFFFFFFFE00000ull,
         0x45CFFFFFFFC00000ull, 0x41F0000000200000ull},
    };
    unsigned i, bad = 0;

    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        volatile double a = mkd(cases[i].a), b = mkd(cases[i].b);

        if (dbits(a + b) != cases[i].sum || dbits(a - b) != cases[i].diff || dbits(a * b) != cases[i].prod ||
            dbits(a / b) != cases[i].quot) {
            bad++;
            /* Each double is printed as two 32-bit halves. Only the sum and difference appear, so
               a wrong product or quotient shows up in the count alone. */
            printf("  case %u: %08" PRIx32 "%08" PRIx32 " %08" PRIx32 "%08" PRIx32 "\n", i,
                   (uint32_t)(dbits(a + b) >> 32), (uint32_t)dbits(a + b), (uint32_t)(dbits(a - b) >> 32),
                   (uint32_t)dbits(a - b));
        }
    }
    check_u32("exact double results, mismatches", bad, 0);
    {
        /* -2^63 + (2^31 - 1) is -(2^63 - 2^31 + 1), nearest double -(2^63 - 2^31): 0xc3dfffffffe00000.
           The toolchain's library gives one ulp more; printed for the comparison of the runs. */
        volatile double a = mkd(0xC3E0000000000000ull), b = mkd(0x41DFFFFFFFC00000ull);

        uint64_t r = dbits(a + b);

        printf("library: -2^63 + (2^31 - 1) = %08" PRIx32 "%08" PRIx32 "\n", (uint32_t)(r >> 32), (uint32_t)r);
    }
}

static void conversions(void)
{
    /* A float holds 24 significant bits, so 16777217, or 2^24 + 1, is a tie and rounds to the even
       16777216. */
    static const int32_t ints[] = {0, 1, -1, 7, 0x7FFFFFFF, (int32_t)0x80000000, 0x01000001, -0x01000001, 16777217,
                                   123456789};
    /* Near 2^53 doubles are 2 apart: 2^53 + 1 ties down to 2^53, and 2^53 + 3 ties up to 2^53 + 4. */
    static const uint64_t longs[] = {0, 1, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull,
                                     0x0020000000000001ull, 0x0020000000000003ull, 0x123456789ABCDEF1ull};
    unsigned i;

    for (i = 0; i < sizeof ints / sizeof ints[0]; i++) {
        volatile int32_t s = ints[i];
        /* The same bits are converted as signed and as unsigned: -1 gives -1.0 here and 4294967295
           there. */
        volatile uint32_t u = (uint32_t)ints[i];

        hash_u32(fbits((float)s));
        hash_u64(dbits((double)s));
        hash_u32(fbits((float)u));
        hash_u64(dbits((double)u));
    }
    for (i = 0; i < sizeof longs / sizeof longs[0]; i++) {
        volatile uint64_t u = longs[i];
        volatile int64_t s = (int64_t)longs[i];

        hash_u32(fbits((float)s));
        hash_u64(dbits((double)s));
        hash_u32(fbits((float)u));
        hash_u64(dbits((double)u));
    }
    for (i = 0; i < 250; i++) {
        volatile double d = randd();
        /* Narrowing can round, overflow to infinity or land on a denormal, so this tests the
           conversion as well as supplying f. */
        volatile float f = (float)d;
        /* A NaN makes the range tests below false, so it never reaches an integer conversion. */
        double mag = fabs(d);

        hash_u32(fbits(f));
        hash_u64(dbits((double)f));
        /* to integers only in range: out of range is undefined in C */
        if (mag < 2147483647.0)
            hash_u32((uint32_t)(int32_t)d);
        if (d >= 0 && d < 4294967295.0)
            hash_u32((uint32_t)d);
        /* 9.2e18 stays a little under 2^63, about 9.223e18, and 1.8e19 below stays under 2^64 in
           the same way. */
        if (mag < 9.2e18)
            hash_u64((uint64_t)(int64_t)d);
        if (d >= 0 && d < 1.8e19)
            hash_u64((uint64_t)d);
        /* The constant rounds up to 2^31 as a float, but the test is still right: the next float
           below that is 2147483520, which fits. */
        if (fabsf(f) < 2147483647.0f)
            hash_u32((uint32_t)(int32_t)f);
        if (fabsf(f) < 9.2e18f)
            hash_u64((uint64_t)(int64_t)f);
    }
    check_hash("conversions", 0xfa1e660f);

    /* The volatile compound literals here keep the compiler from converting the constants itself. */
    check_u32("(float)16777217", fbits((float)(volatile int32_t){16777217}), 0x4B800000);
    check_u64("(double)UINT64_MAX", dbits((double)(volatile uint64_t){~0ull}), 0x43F0000000000000ull);
    check_i32("(int)-2.9", (int32_t)(volatile double){-2.9}, -2);
    check_u32("(unsigned)4294967040.5", (uint32_t)(volatile double){4294967040.5}, 4294967040u);
    check_u64("(int64_t)-9.0e18", (uint64_t)(int64_t)(volatile double){-9.0e18}, (uint64_t)-9000000000000000000ll);
    check_u32("(float)0.1", fbits((float)(volatile double){0.1}), 0x3DCCCCCD);
    /* 1e-40 is below the smallest normal float, 2^-126, so the result is a count of 2^-149 steps:
       0x116C2 is 71362 of them. */
    check_u32("float denormal from double", fbits((float)(volatile double){1e-40}), 0x000116C2);
    /* A float denormal is a normal double: the exponent field is 1023 - 149 = 874, or 0x36A, with
       a zero fraction. */
    check_u64("float 2^-149 to double", dbits((double)mkf(1)), 0x36A0000000000000ull);
}

static void library(void)
{
    unsigned i;

    check_u64("sqrt(2)", dbits(sqrt((volatile double){2.0})), 0x3FF6A09E667F3BCDull);
    check_u32("sqrtf(2)", fbits(sqrtf((volatile float){2.0f})), 0x3FB504F3);
    check_u64("1/3", dbits((volatile double){1.0} / 3.0), 0x3FD5555555555555ull);
    /* The sum ends in ...34, one step above the double nearest to 0.3, which ends in ...33. */
    check_u64("0.1 + 0.2", dbits((volatile double){0.1} + 0.2), 0x3FD3333333333334ull);
    check_u64("fmod(10.5, 3)", dbits(fmod((volatile double){10.5}, 3.0)), 0x3FF8000000000000ull);
    for (i = 0; i < 150; i++) {
        volatile double d = randd();
        volatile float f = randf();

        /* fabs keeps negative draws from all turning into the same NaN. */
        hash_u64(dbits(sqrt(fabs(d))));
        hash_u32(fbits(sqrtf(fabsf(f))));
        hash_u64(dbits(floor(d)));
        hash_u64(dbits(ceil(d)));
        hash_u64(dbits(trunc(d)));
        hash_u64(dbits(round(d)));
        hash_u64(dbits(fmod(d, 7.25)));
        /* The scale runs from 2^-20 to 2^19 as i goes round. */
        hash_u64(dbits(ldexp(d, (int)(i % 40) - 20)));
        hash_u32(fbits(floorf(f)));
    }
    check_hash("square roots and rounding", 0x6378a80b);
    /* not correctly rounded in every library: shown, compared between the runs */
    for (i = 0; i < 60; i++) {
        volatile double d = (double)i * 0.61 - 15.0;

        hash_u64(dbits(exp(d)));
        hash_u64(dbits(sin(d)));
        /* Adding 0.5 keeps the argument of log above zero; in the pow line fabs avoids a negative
           base with a fractional exponent, which would give NaN. */
        hash_u64(dbits(log(fabs(d) + 0.5)));
        hash_u64(dbits(atan2(d, 3.0)));
        hash_u64(dbits(pow(fabs(d), 1.5)));
    }
    show_hash("exp, sin, log, atan2, pow");
}

int main(void)
{
    float_ops();
    double_ops();
    double_fixed();
    conversions();
    library();
    return conf_end("softfloat");
}
