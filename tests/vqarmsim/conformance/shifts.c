/* Shifts and rotates: every amount of 32- and 64-bit shifts (logical, arithmetic, left and
   right), rotates written the usual C way, and the core's register-specified shifts with
   amounts of 32 and more and their carry out, against references that move one bit at a
   time. */
#include "conf.h"

/* Compares shifts done by the compiled operators, and on ARM by single instructions, with slower
   reference functions, counting mismatches and hashing the results. Operands pass through opaque
   or opaque64, whose empty asm hides the value from the optimiser; without it the compiler could
   work out the shifts itself and the processor's would go untested. Each sweep walks a table of
   samples against a range of amounts, and the two operator sweeps add values from rng. main then
   checks a few single cases with literal answers. */
static uint32_t opaque(uint32_t v)
{
    __asm__ volatile("" : "+r"(v));
    return v;
}

static uint64_t opaque64(uint64_t v)
{
    __asm__ volatile("" : "+r"(v));
    return v;
}

/* Doubling is a left shift by one, and unsigned wrap-around drops the top bit. Amounts of 32 or
   more end at 0. */
static uint32_t lsl_ref(uint32_t v, unsigned n)
{
    while (n--)
        v += v;
    return v;
}

/* Copies bit i to place i - n, so the bits below n fall away. With n of 32 or more the loop does
   not run and the result is 0. */
static uint32_t lsr_ref(uint32_t v, unsigned n)
{
    uint32_t r = 0;
    unsigned i;

    for (i = n; i < 32; i++)
        if (v & ((uint32_t)1 << i))
            r |= (uint32_t)1 << (i - n);
    return r;
}

static uint32_t asr_ref(uint32_t v, unsigned n)
{
    uint32_t r = lsr_ref(v, n);

    /* Fills the vacated top bits with the sign. For n = 4 the mask is ~0x0FFFFFFF, or 0xF0000000. */
    if ((v & 0x80000000u) && n)
        r |= ~lsr_ref(0xFFFFFFFFu, n);
    return r;
}

static uint64_t lsl64_ref(uint64_t v, unsigned n)
{
    while (n--)
        v += v;
    return v;
}

static uint64_t lsr64_ref(uint64_t v, unsigned n)
{
    uint64_t r = 0;
    unsigned i;

    for (i = n; i < 64; i++)
        if ((v >> i) & 1)
            r |= (uint64_t)1 << (i - n);
    return r;
}

static const uint32_t samples[] = {
    0, 1, 0x80000000, 0xFFFFFFFF, 0x7FFFFFFF, 0x12345678, 0x87654321, 0xAAAAAAAA, 0x00010000,
    0xC0000001,
};
#define NS (sizeof samples / sizeof samples[0])

static void shifts32(void)
{
    unsigned i, n, bad = 0;

    for (i = 0; i < NS + 6; i++) {
        uint32_t v = i < NS ? samples[i] : rng();

        for (n = 0; n < 32; n++) {
            uint32_t k = opaque(n), x = opaque(v);
            /* The & 31 matters when k is 0: a plain 32 - k would shift by 32, which C leaves
               undefined. Masked, it becomes x | x, which is x. */
            uint32_t rot = (x << k) | (x >> ((32 - k) & 31));
            uint32_t rotr = (x >> k) | (x << ((32 - k) & 31));

            if ((x << k) != lsl_ref(v, n) || (x >> k) != lsr_ref(v, n) ||
                (uint32_t)((int32_t)x >> k) != asr_ref(v, n))
                bad++;
            /* The factor (n != 0) applies to the second term only and removes it for a rotate by
               0. For 0x12345678 and n = 8, rot is 0x34567812 and rotr is 0x78123456. */
            if (rot != (lsl_ref(v, n) | lsr_ref(v, (32 - n) & 31) * (n != 0)) ||
                rotr != (lsr_ref(v, n) | lsl_ref(v, (32 - n) & 31) * (n != 0)))
                bad++;
            hash_u32(x << k);
            hash_u32(x >> k);
            hash_u32((uint32_t)((int32_t)x >> k));
            hash_u32(rot ^ rotr);
            /* the small forms: bytes and halfwords shifted then narrowed */
            hash_u32((uint32_t)(uint8_t)(x >> (k & 7)) | (uint32_t)(int16_t)(x << (k & 15)) << 8);
        }
    }
    check_u32("32-bit shifts and rotates, mismatches", bad, 0);
    check_hash("32-bit shift results", 0x969f93ec);
}

static void shifts64(void)
{
    unsigned i, n, bad = 0;

    for (i = 0; i < NS + 6; i++) {
        /* Pairs each sample as the high word with the one three places on as the low word,
           wrapping at the end of the table: i = 7 takes samples[0]. */
        uint64_t v = i < NS ? (uint64_t)samples[i] << 32 | samples[(i + 3) % NS] : 0;

        if (i >= NS) {
            /* Two statements fix which rng call supplies the high word; within one expression C
               would leave the order open, and the hash depends on it. */
            v = (uint64_t)rng() << 32;
            v |= rng();
        }
        for (n = 0; n < 64; n++) {
            uint64_t x = opaque64(v);
            unsigned k = opaque(n);
            uint64_t asr = lsr64_ref(v, n);

            /* Builds the arithmetic result from the logical one by setting the top n bits when the
               sign bit is set. */
            if ((v >> 63) && n)
                asr |= ~lsr64_ref(~0ull, n);
            if ((x << k) != lsl64_ref(v, n) || (x >> k) != lsr64_ref(v, n) ||
                (uint64_t)((int64_t)x >> k) != asr)
                bad++;
            hash_u64(x << k);
            hash_u64(x >> k);
            hash_u64((uint64_t)((int64_t)x >> k));
        }
    }
    check_u32("64-bit shifts, mismatches", bad, 0);
    check_hash("64-bit shift results", 0xacc04544);
}

#ifdef __arm__
/* The register-specified shifts use the bottom byte of the amount register: 32 and more
   give 0 (logical), all sign bits (arithmetic), and rotates go round. The carry out is
   read back with an add-with-carry of zero; the carry in is set (a compare of equal values),
   so that an amount of 0 shows it passing through. */
#if defined(__thumb__) && !defined(__thumb2__)
#define SHIFT_ASM(op, r, c, v, n)                                                             \
    __asm__(".syntax unified\n\tcmp %3, %3\n\t" op "s %0, %3\n\tmovs %1, #0\n\tadcs %1, %1" : "=l"(r), "=&l"(c) : "0"(v), "l"(n) : "cc")
#else
/* The s suffix makes the shift set the flags, while the plain mov that follows leaves them alone,
   so the carry survives until adc turns it into 0 or 1. */
#define SHIFT_ASM(op, r, c, v, n)                                                             \
    __asm__("cmp %3, %3\n\t" op "s %0, %2, %3\n\tmov %1, #0\n\tadc %1, %1, #0" : "=&r"(r), "=&r"(c) : "r"(v), "r"(n) : "cc")
#endif

struct shift_out {
    uint32_t value, carry;
};

/* The mnemonic is pasted into the asm text at compile time, so each op needs its own case. The
   numbering 0 lsl, 1 lsr, 2 asr, 3 ror must match reg_shift_ref and the name list in the printf. */
static struct shift_out reg_shift(int op, uint32_t v, uint32_t n)
{
    struct shift_out o;

    switch (op) {
    case 0: SHIFT_ASM("lsl", o.value, o.carry, v, n); break;
    case 1: SHIFT_ASM("lsr", o.value, o.carry, v, n); break;
    case 2: SHIFT_ASM("asr", o.value, o.carry, v, n); break;
    default: SHIFT_ASM("ror", o.value, o.carry, v, n); break;
    }
    return o;
}

static struct shift_out reg_shift_ref(int op, uint32_t v, uint32_t amount)
{
    /* Carry starts at 1 because the compare in SHIFT_ASM sets it; an amount whose low byte is 0,
       such as 256, returns v and that carry untouched. */
    struct shift_out o = {v, 1};
    unsigned n = amount & 0xFF, i;

    /* Each step keeps the bit that just left, so the last one is the carry out. For lsl of 1, an
       amount of 32 gives value 0 with carry 1, and 33 gives value 0 with carry 0. */
    for (i = 0; i < n; i++) {
        switch (op) {
        case 0: o.carry = v >> 31; v <<= 1; break;
        case 1: o.carry = v & 1; v >>= 1; break;
        case 2: o.carry = v & 1; v = (v >> 1) | (v & 0x80000000u); break;
        default: o.carry = v & 1; v = (v >> 1) | (v << 31); break;
        }
    }
    o.value = v;
    return o;
}

static void register_shifts(void)
{
    /* The amounts sit around 32, 64 and 256, where the behaviour changes; 0xFFFFFF20 has a low
       byte of 0x20 and must act as 32. */
    static const uint32_t amounts[] = {0, 1, 2, 15, 31, 32, 33, 63, 64, 100, 255, 256, 257, 0xFFFFFF20};
    unsigned i, j, bad = 0;
    int op;

    for (op = 0; op < 4; op++)
        for (i = 0; i < NS; i++)
            for (j = 0; j < sizeof amounts / sizeof amounts[0]; j++) {
                struct shift_out got = reg_shift(op, opaque(samples[i]), opaque(amounts[j]));
                struct shift_out want = reg_shift_ref(op, samples[i], amounts[j]);

                if (got.value != want.value || got.carry != want.carry) {
                    /* Prints the first eight mismatches only, while bad goes on counting. */
                    if (bad++ < 8)
                        printf("  %s %08" PRIx32 " by %" PRIu32 ": %08" PRIx32 " c%" PRIu32
                               ", want %08" PRIx32 " c%" PRIu32 "\n",
                               (const char *[]){"lsl", "lsr", "asr", "ror"}[op], samples[i],
                               amounts[j], got.value, got.carry, want.value, want.carry);
                }
                hash_u32(got.value);
                hash_u32(got.carry);
            }
    check_u32("register-specified shifts and carry, mismatches", bad, 0);
    show_hash("register-specified shift results");
}
#endif

int main(void)
{
    shifts32();
    shifts64();
#ifdef __arm__
    register_shifts();
#endif
    check_u32("0x80000000 >> 31 (signed)", (uint32_t)((int32_t)opaque(0x80000000) >> opaque(31)),
              0xFFFFFFFF);
    check_u64("1 << 63", opaque64(1) << opaque(63), 0x8000000000000000ull);
    /* An arithmetic shift keeps the sign, so -2 becomes -1, all ones. */
    check_u64("-2 >> 1 (signed 64)", (uint64_t)((int64_t)opaque64((uint64_t)-2) >> opaque(1)),
              0xFFFFFFFFFFFFFFFFull);
    check_u64("0x8000000000000000 >> 32", opaque64(0x8000000000000000ull) >> opaque(32), 0x80000000);
    return conf_end("shifts");
}
