/* Bit tricks: population count, leading and trailing zeros, byte and bit reversal, bit
   fields, sign and zero extension, masks and powers of two, against loops over single
   bits; on cores with them, the saturating and halfword multiply instructions. */
#include "conf.h"

/* Each group over many values sets what the compiler or a single ARM instruction computes against
   a slower C reference, counts disagreements in bad and requires bad to be 0. Groups that also
   feed the running hash of conf.h end by comparing or printing it, which resets it for the next
   group. The generator state is not reset that way, so the order in main and the number of rng
   calls are part of the expected hashes. opaque passes a value through an empty asm statement, so
   the compiler cannot fold the work on it into a constant. */
static uint32_t opaque(uint32_t v)
{
    __asm__ volatile("" : "+r"(v));
    return v;
}

static unsigned popcount_ref(uint32_t v)
{
    unsigned n = 0, i;

    for (i = 0; i < 32; i++)
        n += (v >> i) & 1;
    return n;
}

/* Returns 32 for zero, where __builtin_clz is undefined. The n < 32 test comes first so that the
   shift count stays below the width of the type. */
static unsigned clz_ref(uint32_t v)
{
    unsigned n = 0;

    while (n < 32 && !(v & (0x80000000u >> n)))
        n++;
    return n;
}

static unsigned ctz_ref(uint32_t v)
{
    unsigned n = 0;

    while (n < 32 && !(v & (1u << n)))
        n++;
    return n;
}

/* Bit i moves to bit 31 - i: bit 0 sets 0x80000000, bit 31 sets 1. */
static uint32_t bitrev_ref(uint32_t v)
{
    uint32_t r = 0;
    unsigned i;

    for (i = 0; i < 32; i++)
        if (v & (1u << i))
            r |= 0x80000000u >> i;
    return r;
}

/* The shift-and-mask forms compilers turn into single instructions where the core has
   them (REV, RBIT, UBFX, SBFX, BFI, BFC, UXTB, SXTH). */
static uint32_t bswap_c(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

/* Swaps neighbouring bits, then pairs, then nibbles, which reverses each byte in place; bswap_c
   then reverses the byte order. For v = 1 the steps give 2, 8, 0x80 and finally 0x80000000. */
static uint32_t bitrev_c(uint32_t v)
{
    v = ((v >> 1) & 0x55555555) | ((v & 0x55555555) << 1);
    v = ((v >> 2) & 0x33333333) | ((v & 0x33333333) << 2);
    v = ((v >> 4) & 0x0F0F0F0F) | ((v & 0x0F0F0F0F) << 4);
    return bswap_c(v);
}

/* The widths add up to 32 bits. The signed members are sign-extended when read, so mid holds -64
   to 63 and top -256 to 255; a value stored from a wider integer keeps just its low bits. */
struct fields {
    uint32_t low : 3;
    int32_t mid : 7;
    uint32_t wide : 13;
    int32_t top : 9;
};

static void counts(void)
{
    unsigned i, bad = 0;

    /* its own sequence: the core-specific groups before it draw numbers too */
    rng_seed(12345);

    for (i = 0; i < 3000; i++) {
        /* i = 0 gives zero, 1 to 32 give runs of ones from 0xFFFFFFFF down to 1, 33 to 64 give
           each single bit, and the rest are random. */
        uint32_t v = i < 33 ? (i ? opaque(0xFFFFFFFFu >> (i - 1)) : 0) : i < 65 ? opaque(1u << (i - 33)) : rng();

        /* Uses the value's own low five bits as the shift count, so random inputs with many
           leading zeros turn up too without another rng call. */
        if (i >= 65 && i % 3 == 0)
            v >>= v & 31;
        /* clz and ctz are undefined for zero, hence the v && guard. ffs is defined there: it
           returns 0, and otherwise the index of the lowest set bit counted from 1. */
        if ((unsigned)__builtin_popcount(v) != popcount_ref(v) ||
            (v && ((unsigned)__builtin_clz(v) != clz_ref(v) || (unsigned)__builtin_ctz(v) != ctz_ref(v))) ||
            (unsigned)__builtin_ffs((int)v) != (v ? ctz_ref(v) + 1 : 0) ||
            (unsigned)__builtin_parity(v) != (popcount_ref(v) & 1))
            bad++;
        if (bswap_c(v) != __builtin_bswap32(v) || bitrev_c(v) != bitrev_ref(v) ||
            (uint16_t)((v >> 8 & 0xFF) | (v << 8 & 0xFF00)) != __builtin_bswap16((uint16_t)v))
            bad++;
        /* The population count is at most 32 and stays in the low byte, with clz in the byte
           above; zero contributes no clz because the builtin has no defined result for it. */
        hash_u32((uint32_t)__builtin_popcount(v) | (v ? (uint32_t)__builtin_clz(v) << 8 : 0));
        hash_u32(bswap_c(v) ^ bitrev_c(v));
        /* Unsigned negation wraps, so this is defined for every v: 0x50 gives 0x10, and zero gives
           zero. */
        hash_u32(v & (0u - v));       /* lowest set bit */
        hash_u32(v & (v - 1));        /* lowest set bit cleared */
        hash_u32(v ^ (v >> 1));       /* Gray code */
    }
    check_u32("counts and reversals, mismatches", bad, 0);
    check_hash("counts and reversals", 0x8a48e320);
}

static void fields_and_extension(void)
{
    unsigned i, bad = 0;
    /* volatile forces real stores and loads of the bit fields; otherwise the compiler could carry
       the values over without packing them. */
    volatile struct fields f;

    for (i = 0; i < 2000; i++) {
        uint32_t v = rng(), w = rng();
        /* len runs from 1 to 32 - pos, so the field never passes bit 31, and len is 32 only when
           pos is 0. For w = 0xA4, pos is 4 and len is 1 + 5 % 28 = 6. */
        uint32_t pos = w & 31, len = 1 + (w >> 5) % (32 - pos);
        /* Shifting a 32-bit value by 32 is undefined, so the full-width mask is a case of its own. */
        uint32_t mask = len == 32 ? 0xFFFFFFFFu : ((1u << len) - 1);
        uint32_t ext = (v >> pos) & mask;
        /* Moves the field's top bit to bit 31, then shifts back arithmetically, which relies on
           the compiler copying the sign on a right shift. With len 6, ext 0x2A becomes 0xA8000000
           and then -22. */
        int32_t sext = len == 32 ? (int32_t)ext : (int32_t)(ext << (32 - len)) >> (32 - len);
        /* Clears len bits of v at pos and puts the low len bits of w there. The bit loop below
           does not cover this value; it enters the hash alone. */
        uint32_t ins = (v & ~(mask << pos)) | ((w & mask) << pos);
        uint32_t ext_ref = 0, j;

        for (j = 0; j < len; j++)
            ext_ref |= ((v >> (pos + j)) & 1) << j;
        /* The sign reference sets all bits above the field when its top bit is 1; with len 32
           ~mask is 0 and nothing is added. */
        if (ext != ext_ref || (uint32_t)sext != (ext_ref | ((ext_ref >> (len - 1)) & 1 ? ~mask : 0)))
            bad++;

        f.low = v;
        f.mid = (int32_t)(v >> 3);
        f.wide = v >> 10;
        f.top = (int32_t)w;
        /* Shifting left by 25 and right by 25 sign-extends 7 bits; 23 does the same for 9 bits. */
        if (f.low != (v & 7) || f.mid != (int32_t)((v >> 3) << 25) >> 25 || f.wide != ((v >> 10) & 0x1FFF) ||
            f.top != (int32_t)(w << 23) >> 23)
            bad++;

        hash_u32(ext);
        hash_u32((uint32_t)sext);
        hash_u32(ins);
        hash_u32((uint32_t)(int8_t)v | (uint32_t)(uint8_t)(v >> 8) << 8);
        hash_u32((uint32_t)(int16_t)w);
        hash_u32((uint32_t)(uint16_t)(w >> 3));
        hash_u32((uint32_t)f.low ^ (uint32_t)f.mid ^ (uint32_t)f.wide ^ (uint32_t)f.top);
    }
    check_u32("bit fields and extension, mismatches", bad, 0);
    check_hash("bit fields and extension", 0x5d54f043);
}

static void fixed(void)
{
    uint32_t x = opaque(0x00F0A501);
    uint32_t p = 1;

    check_u32("clz 0x00f0a501", (uint32_t)__builtin_clz(x), 8);
    check_u32("ctz 0x00f0a500", (uint32_t)__builtin_ctz(x & ~1u), 8);
    check_u32("popcount 0x00f0a501", (uint32_t)__builtin_popcount(x), 9);
    check_u32("bswap 0x00f0a501", __builtin_bswap32(x), 0x01A5F000);
    check_u32("bit reverse 0x00f0a501", bitrev_c(x), 0x80A50F00);
    /* Stops at the first power of two not below x. This needs x <= 0x80000000: for a larger x, p
       would shift out to 0 and the loop would not end. */
    while (p < x)
        p <<= 1;
    check_u32("next power of two", p, 0x01000000);
}

#if defined(__ARM_FEATURE_DSP) && defined(__arm__)
/* One function per instruction. On the Thumb-2 core they run in ARM state: its Thumb-2
   decoder lacks most of them (known_differences.txt), its ARM decoder has them. */
#if defined(__thumb2__)
#define ISA_FN __attribute__((noinline, target("arm"))) static uint32_t
#else
/* noinline keeps the instruction in a function of its own, so operands and result pass through an
   ordinary call. */
#define ISA_FN __attribute__((noinline)) static uint32_t
#endif
#define OP1(name, text) ISA_FN name(uint32_t a) { uint32_t r; __asm__(text : "=r"(r) : "r"(a)); return r; }
#define OP2(name, text) ISA_FN name(uint32_t a, uint32_t b) { uint32_t r; __asm__(text : "=r"(r) : "r"(a), "r"(b)); return r; }
#define OP3(name, text)                                                                         \
    ISA_FN name(uint32_t a, uint32_t b, uint32_t c)                                            \
    {                                                                                          \
        uint32_t r;                                                                            \
        __asm__(text : "=r"(r) : "r"(a), "r"(b), "r"(c));                                      \
        return r;                                                                              \
    }

/* In the multiplies the last letters choose the bottom (b) or top (t) halfword, first operand
   first: smultb takes the top of a and the bottom of b. In smulwb and smulwt the first operand is
   the whole word. */
OP2(op_qadd, "qadd %0, %1, %2")
OP2(op_qsub, "qsub %0, %1, %2")
OP2(op_qdadd, "qdadd %0, %1, %2")
OP2(op_qdsub, "qdsub %0, %1, %2")
OP2(op_smulbb, "smulbb %0, %1, %2")
OP2(op_smultb, "smultb %0, %1, %2")
OP2(op_smulbt, "smulbt %0, %1, %2")
OP2(op_smultt, "smultt %0, %1, %2")
OP2(op_smulwb, "smulwb %0, %1, %2")
OP2(op_smulwt, "smulwt %0, %1, %2")
OP3(op_smlabb, "smlabb %0, %1, %2, %3")
OP3(op_smlawt, "smlawt %0, %1, %2, %3")

/* SMLALBT on (hi:lo) */
ISA_FN op_smlalbt(uint32_t *lo, uint32_t *hi, uint32_t a, uint32_t b)
{
    /* The instruction reads and writes its 64-bit accumulator in two registers, so both halves are
       loaded into locals marked "+r" and stored back afterwards. */
    uint32_t l = *lo, h = *hi;

    __asm__("smlalbt %0, %1, %2, %3" : "+r"(l), "+r"(h) : "r"(a), "r"(b));
    *lo = l;
    *hi = h;
    /* ISA_FN fixes the return type, so something must be returned; dsp uses the two pointers
       instead. */
    return l;
}

/* Callers do the arithmetic in 64 bits first, so the true result is still there to clamp. */
static int32_t sat(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

/* Both branches sign-extend: 0x80007FFF gives -32768 for the top half and 32767 for the bottom. */
static int32_t half(uint32_t v, int top)
{
    return top ? (int32_t)v >> 16 : (int16_t)v;
}

/* The saturating and halfword multiplies of the DSP extension. */
static void dsp(void)
{
    /* The 12 in the loop bounds and index tests below is the length of this table and must change
       with it. */
    static const uint32_t edge[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x40000000, 0xC0000000,
                                    0x00007FFF, 0xFFFF8000, 0x80008000, 0x7FFF7FFF, 0x12345678};
    unsigned i, j, bad = 0;

    for (i = 0; i < 12 + 20; i++)
        for (j = 0; j < 12 + 20; j++) {
            /* Each initializer is finished before the next begins, so the draws happen in a fixed
               order and the hash is repeatable. */
            uint32_t a = i < 12 ? edge[i] : rng(), b = j < 12 ? edge[j] : rng(), c = rng();
            int32_t sa = (int32_t)a, sb = (int32_t)b;
            uint32_t got[12], want[12];
            int64_t acc = ((int64_t)(int32_t)rng() << 32) | c;
            /* Split before acc is updated below, so the instruction and the reference start from
               the same accumulator. */
            uint32_t lo = (uint32_t)acc, hi = (uint32_t)((uint64_t)acc >> 32);
            unsigned k;

            got[0] = op_qadd(a, b);
            want[0] = (uint32_t)sat((int64_t)sa + sb);
            got[1] = op_qsub(a, b);
            want[1] = (uint32_t)sat((int64_t)sa - sb);
            got[2] = op_qdadd(a, b);
            /* The doubling saturates by itself before the addition does. With b = 0x40000000 and a
               = -1, the doubled value clamps to 0x7FFFFFFF and the sum is 0x7FFFFFFE; clamping
               once at the end would give 0x7FFFFFFF. */
            want[2] = (uint32_t)sat((int64_t)sa + sat(2 * (int64_t)sb));
            got[3] = op_qdsub(a, b);
            want[3] = (uint32_t)sat((int64_t)sa - sat(2 * (int64_t)sb));
            got[4] = op_smulbb(a, b);
            want[4] = (uint32_t)(half(a, 0) * half(b, 0));
            got[5] = op_smultb(a, b);
            want[5] = (uint32_t)(half(a, 1) * half(b, 0));
            got[6] = op_smulbt(a, b);
            want[6] = (uint32_t)(half(a, 0) * half(b, 1));
            got[7] = op_smultt(a, b);
            want[7] = (uint32_t)(half(a, 1) * half(b, 1));
            got[8] = op_smulwb(a, b);
            /* The product has up to 48 bits, of which the upper 32 are kept, so it is formed in 64
               bits. */
            want[8] = (uint32_t)(int32_t)(((int64_t)sa * half(b, 0)) >> 16);
            got[9] = op_smulwt(a, b);
            want[9] = (uint32_t)(int32_t)(((int64_t)sa * half(b, 1)) >> 16);
            got[10] = op_smlabb(a, b, c);
            /* The accumulation wraps instead of saturating, hence the unsigned addition. */
            want[10] = (uint32_t)(half(a, 0) * half(b, 0)) + c;
            got[11] = op_smlawt(a, b, c);
            want[11] = (uint32_t)(int32_t)(((int64_t)sa * half(b, 1)) >> 16) + c;
            op_smlalbt(&lo, &hi, a, b);
            acc += (int64_t)half(a, 0) * half(b, 1);
            for (k = 0; k < 12; k++) {
                /* bad++ is reached on a mismatch only, so every mismatch is counted but at most
                   eight lines are printed in the whole group. */
                if (got[k] != want[k] && bad++ < 8)
                    printf("  dsp op %u (%08" PRIx32 ", %08" PRIx32 ", %08" PRIx32 "): %08" PRIx32
                           ", want %08" PRIx32 "\n", k, a, b, c, got[k], want[k]);
                hash_u32(got[k]);
            }
            if ((((uint64_t)hi << 32) | lo) != (uint64_t)acc && bad++ < 8)
                printf("  smlalbt (%08" PRIx32 ", %08" PRIx32 "): %08" PRIx32 "_%08" PRIx32 "\n", a, b, hi, lo);
            hash_u32(lo);
            hash_u32(hi);
        }
    check_u32("saturating and halfword multiplies, mismatches", bad, 0);
    show_hash("saturating and halfword multiplies");
}
#endif

#if defined(__ARM_ARCH_6T2__) && defined(__arm__)
/* The immediate is the width in bits: signed 12 clamps to -2048..2047, unsigned 9 to 0..511. */
OP1(op_ssat12, "ssat %0, #12, %1")
OP1(op_usat9, "usat %0, #9, %1")
OP2(op_uxtab8, "uxtab %0, %1, %2, ror #8")
OP2(op_sxtah, "sxtah %0, %1, %2")
OP2(op_pkhbt16, "pkhbt %0, %1, %2, lsl #16")
OP2(op_sadd16, "sadd16 %0, %1, %2")
OP2(op_uqsub8, "uqsub8 %0, %1, %2")
OP2(op_usad8, "usad8 %0, %1, %2")

/* Media instructions of the Thumb-2 core's architecture. */
static void media(void)
{
    unsigned i, k, bad = 0;

    for (i = 0; i < 2000; i++) {
        uint32_t a = rng(), b = rng();
        uint32_t r, want;
        int32_t s;

        /* Replaces a after both draws, so the edge cases do not shift the random sequence. */
        if (i < 8)
            a = (uint32_t[]){0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x00008000, 0xFFFF7FFF, 0x80007FFF, 1}[i];
        s = (int32_t)a;
        r = op_ssat12(a);
        bad += r != (uint32_t)(s > 2047 ? 2047 : s < -2048 ? -2048 : s);
        hash_u32(r);
        r = op_usat9(a);
        bad += r != (s < 0 ? 0 : s > 511 ? 511 : (uint32_t)s);
        hash_u32(r);
        /* b is the addend; the rotation by 8 brings bits 8 to 15 of a down to be zero-extended. */
        r = op_uxtab8(b, a);
        bad += r != b + ((a >> 8) & 0xFF);
        hash_u32(r);
        r = op_sxtah(b, a);
        bad += r != b + (uint32_t)(int32_t)(int16_t)a;
        hash_u32(r);
        r = op_pkhbt16(a, b);
        bad += r != ((a & 0xFFFF) | (b << 16));
        hash_u32(r);
        r = op_sadd16(a, b);
        /* The halves add separately: the mask stops a carry from the low half, so 0x0000FFFF + 1
           gives 0 and not 0x00010000. */
        bad += r != (((a + b) & 0xFFFF) | (((a >> 16) + (b >> 16)) << 16));
        hash_u32(r);
        r = op_uqsub8(a, b);
        want = 0;
        for (k = 0; k < 32; k += 8) {
            uint32_t x = (a >> k) & 0xFF, y = (b >> k) & 0xFF;
            /* Each byte stops at 0 instead of borrowing from its neighbour. */
            want |= (x > y ? x - y : 0) << k;
        }
        bad += r != want;
        hash_u32(r);
        r = op_usad8(a, b);
        want = 0;
        for (k = 0; k < 32; k += 8) {
            uint32_t x = (a >> k) & 0xFF, y = (b >> k) & 0xFF;
            /* Sums the absolute differences of the four bytes, at most 4 * 255 = 1020. */
            want += x > y ? x - y : y - x;
        }
        bad += r != want;
        hash_u32(r);
    }
    check_u32("media instructions, mismatches", bad, 0);
    show_hash("media instructions");
}

/* Byte and bit reversal and MLS in the program's own instruction set. */
static void reversals(void)
{
    unsigned i, bad = 0;

    for (i = 0; i < 500; i++) {
        uint32_t a = rng(), r;

        __asm__("rev16 %0, %1" : "=r"(r) : "r"(a));
        /* Swaps the bytes within each halfword: 0x11223344 becomes 0x22114433. */
        bad += r != (((a >> 8) & 0x00FF00FF) | ((a << 8) & 0xFF00FF00));
        __asm__("revsh %0, %1" : "=r"(r) : "r"(a));
        /* Swaps the low two bytes, then sign-extends from bit 15: 0x80 becomes 0xFFFF8000. */
        bad += r != (uint32_t)(int32_t)(int16_t)(((a >> 8) & 0xFF) | ((a << 8) & 0xFF00));
        __asm__("rbit %0, %1" : "=r"(r) : "r"(a));
        bad += r != bitrev_ref(a);
        __asm__("mls %0, %1, %2, %3" : "=r"(r) : "r"(a), "r"(a >> 3), "r"(i));
        /* Multiply and subtract, modulo 2^32 like the unsigned expression. */
        bad += r != i - a * (a >> 3);
    }
    check_u32("rev16, revsh, rbit and mls, mismatches", bad, 0);
}
#endif

int main(void)
{
    /* Has to run before any other group draws numbers: its expected hash assumes the generator's
       starting state. */
    fields_and_extension();
#if defined(__ARM_FEATURE_DSP) && defined(__arm__)
    dsp();
#endif
#if defined(__ARM_ARCH_6T2__) && defined(__arm__)
    media();
#endif
    counts();
    fixed();
#if defined(__ARM_ARCH_6T2__) && defined(__arm__)
    reversals();
#endif
    return conf_end("bits");
}
