/* Integer arithmetic with flags: every data-processing operation with its S form, the
   shifter forms with their carry-out, the multiplies, and compiler-made arithmetic. */
#include "shio.h"

/* Tests ARM instructions on operands from vals under chosen condition flags and prints checksums
   of results and flags. The functions made by DP and CMPOP each test one instruction; table and
   cmp_table call them through a pointer over the whole grid and print a sum of their own plus mix.
   mix is shared and never reset, so each printed value of it depends on everything noted before,
   and the order of calls in main is part of the expected output. imm_shifts and multiplies feed
   mix directly, while compiled prints results of plain C. */
static const uint32_t vals[] = {0, 1, 2, 5, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE,
                                0x12345678, 0x0000FFFF, 0xFFFF0000};
#define NV (sizeof vals / sizeof vals[0])
/* N, Z, C and V are bits 31 to 28. The settings are all clear, C alone, all set, and all but C, so
   both carry values occur with the other flags clear and set, and a flag that an instruction
   leaves alone is seen in either state. */
static const uint32_t carry_in[] = {0x00000000, 0x20000000, 0xF0000000, 0xD0000000};

/* Sets NZCV from cin, runs one instruction "op r, a, b", returns r and the flags after it. */
#define DP(fn, op)                                                                                 \
    static uint32_t fn(uint32_t a, uint32_t b, uint32_t cin, uint32_t *fl) {                       \
        uint32_t r, f;                                                                             \
        __asm__ volatile("msr cpsr_f, %[c]\n\t" op " %[r], %[a], %[b]\n\tmrs %[f], cpsr"          \
                         : [r] "=&r"(r), [f] "=&r"(f)                                              \
                         : [a] "r"(a), [b] "r"(b), [c] "r"(cin)                                    \
                         : "cc");                                                                  \
        *fl = f & 0xF0000000u;                                                                     \
        return r;                                                                                  \
    }
/* The macro appends the operands r, a and b to the text. Entries that end in @ spell out their
   operands first and turn the appended ones into an assembler comment, up to the newline before
   mrs. Forms without the s suffix return the flags they were given. */
DP(op_adds, "adds")
DP(op_adcs, "adcs")
DP(op_subs, "subs")
DP(op_sbcs, "sbcs")
DP(op_rsbs, "rsbs")
DP(op_rscs, "rscs")
DP(op_ands, "ands")
DP(op_orrs, "orrs")
DP(op_eors, "eors")
DP(op_bics, "bics")
DP(op_adc, "adc")
DP(op_sbc, "sbc")
DP(op_rsc, "rsc")
DP(op_lsls, "movs %[r], %[a], lsl %[b] @")
DP(op_lsrs, "movs %[r], %[a], lsr %[b] @")
DP(op_asrs, "movs %[r], %[a], asr %[b] @")
DP(op_rors, "movs %[r], %[a], ror %[b] @")
DP(op_mvns_ror, "mvns %[r], %[a], ror %[b] @")
DP(op_add_lslr, "adds %[r], %[a], %[a], lsl %[b] @")

#define CMPOP(fn, op)                                                                              \
    static uint32_t fn(uint32_t a, uint32_t b, uint32_t cin) {                                    \
        uint32_t f;                                                                                \
        __asm__ volatile("msr cpsr_f, %[c]\n\t" op " %[a], %[b]\n\tmrs %[f], cpsr"                 \
                         : [f] "=&r"(f)                                                            \
                         : [a] "r"(a), [b] "r"(b), [c] "r"(cin)                                    \
                         : "cc");                                                                  \
        return f & 0xF0000000u;                                                                    \
    }
CMPOP(op_cmp, "cmp")
CMPOP(op_cmn, "cmn")
CMPOP(op_tst, "tst")
CMPOP(op_teq, "teq")

typedef uint32_t (*dp_fn)(uint32_t, uint32_t, uint32_t, uint32_t *);
typedef uint32_t (*cmp_fn)(uint32_t, uint32_t, uint32_t);

static uint32_t mix;

static void note(uint32_t v) {
    /* The order of the values counts. Multiplying by an odd number modulo 2^32 loses nothing, so
       two different states stay different after the same input. */
    mix = (mix ^ v) * 0x01000193u;
}

static void table(const char *name, dp_fn f, int shifts) {
    uint32_t sum = 0;
    for (unsigned i = 0; i < NV; ++i)
        for (unsigned j = 0; j < NV; ++j)
            for (unsigned c = 0; c < 4; ++c) {
                /* With shifts set, b is a shift amount: j = 0, 5, 1, 2 and 4 give 0, 31, 32, 64
                   and 255, which include the edges of the carry rules. j = 7 gives 348, of which
                   the instruction uses the low byte, 92. */
                uint32_t fl, b = shifts ? (vals[j] & 0xFF) + (j & 3) * 31 : vals[j];
                uint32_t r = f(vals[i], b, carry_in[c], &fl);
                note(r);
                note(fl);
                /* Unlike mix, sum starts at zero for each table, so it tells a difference in this
                   instruction from one carried over from an earlier table. */
                sum += (r ^ fl) + (fl >> 28);
            }
    out_str(name);
    out_str(" ");
    out_hex(sum);
    out_str(" ");
    out_hex(mix);
    out_str("\n");
}

static void cmp_table(const char *name, cmp_fn f) {
    uint32_t sum = 0;
    for (unsigned i = 0; i < NV; ++i)
        for (unsigned j = 0; j < NV; ++j)
            for (unsigned c = 0; c < 4; ++c) {
                uint32_t fl = f(vals[i], vals[j], carry_in[c]);
                note(fl);
                sum += fl >> 28;
            }
    out_str(name);
    out_str(" ");
    out_hex(sum);
    out_str(" ");
    out_hex(mix);
    out_str("\n");
}

/* Immediate shifter forms with their carries, one instruction each. */
#define SH1(op)                                                                                    \
    do {                                                                                           \
        uint32_t r, f;                                                                             \
        __asm__ volatile("msr cpsr_f, %[c]\n\t" op "\n\tmrs %[f], cpsr"                            \
                         : [r] "=&r"(r), [f] "=&r"(f)                                              \
                         : [v] "r"(v), [c] "r"(cin)                                                \
                         : "cc");                                                                  \
        note(r);                                                                                   \
        note(f & 0xF0000000u);                                                                     \
    } while (0)

static void imm_shifts(void) {
    for (unsigned i = 0; i < NV; ++i)
        for (unsigned c = 0; c < 4; ++c) {
            uint32_t v = vals[i], cin = carry_in[c];
            SH1("movs %[r], %[v], lsl #1");
            SH1("movs %[r], %[v], lsl #31");
            /* A shift by 32 gives 0 for lsr and 32 copies of bit 31 for asr, with bit 31 as the
               carry in both. */
            SH1("movs %[r], %[v], lsr #32");
            SH1("movs %[r], %[v], lsr #1");
            SH1("movs %[r], %[v], asr #32");
            SH1("movs %[r], %[v], asr #5");
            SH1("movs %[r], %[v], ror #7");
            /* The old C enters at bit 31 and bit 0 leaves into C: v = 1 with C set gives
               0x80000000 and C set. */
            SH1("movs %[r], %[v], rrx");
            /* This immediate needs a rotation, so C takes its bit 31 and becomes 1; the 0x3F of
               the orrs needs none and leaves C as it was. */
            SH1("ands %[r], %[v], #0xFF000000");
            SH1("orrs %[r], %[v], #0x3F");
            SH1("movs %[r], #0x80000001 @ %[v]");
            SH1("rsbs %[r], %[v], #0");
            SH1("adcs %[r], %[v], %[v], lsr #3");
            SH1("sbcs %[r], %[v], %[v], asr #2");
            /* teq writes no register, so the mov gives r a value for note; without the s suffix it
               leaves the flags for mrs. */
            SH1("teq %[v], #0x80000000\n\tmov %[r], #0");
        }
    out_kv("imm_shifts", mix);
}

static void multiplies(void) {
    for (unsigned i = 0; i < NV; ++i)
        for (unsigned j = 0; j < NV; ++j) {
            uint32_t a = vals[i], b = vals[j], lo, hi, f1, f2, m, f3;
            /* lo and hi pass through a * b, then b * a added, then the signed a * a added, modulo
               2^64. For a = b = 0xFFFFFFFF that ends with hi = 0xFFFFFFFC and lo = 3. The outputs
               are early-clobber because a and b are read again after m, lo and hi are written. C
               and V start set, so the flags noted below show whether a multiply touches them. */
            __asm__ volatile("msr cpsr_f, %[c]\n\t"
                             "muls %[m], %[a], %[b]\n\tmrs %[f3], cpsr\n\t"
                             "umull %[lo], %[hi], %[a], %[b]\n\t"
                             "umlals %[lo], %[hi], %[b], %[a]\n\tmrs %[f1], cpsr\n\t"
                             "smlals %[lo], %[hi], %[a], %[a]\n\tmrs %[f2], cpsr"
                             : [lo] "=&r"(lo), [hi] "=&r"(hi), [f1] "=&r"(f1), [f2] "=&r"(f2), [m] "=&r"(m),
                               [f3] "=&r"(f3)
                             : [a] "r"(a), [b] "r"(b), [c] "r"(0x30000000u)
                             : "cc");
            note(lo);
            note(hi);
            note(m);
            note(f1 & 0xF0000000u);
            note(f2 & 0xF0000000u);
            note(f3 & 0xF0000000u);
            int64_t s = (int64_t)(int32_t)a * (int32_t)b;
            note((uint32_t)s);
            note((uint32_t)((uint64_t)s >> 32));
            note(a * b + i);
        }
    out_kv("multiplies", mix);
}

/* Plain C: conditional code, loops and table lookups, as the compiler makes them. */
static int collatz(uint32_t n) {
    int steps = 0;
    /* Starting at 6 takes 8 steps: 3, 10, 5, 16, 8, 4, 2, 1. The limit ends the loop for n = 0,
       which halves to itself. */
    while (n != 1 && steps < 1000) {
        n = (n & 1) ? 3 * n + 1 : n >> 1;
        ++steps;
    }
    return steps;
}

static void compiled(void) {
    int32_t acc = 0;
    for (int32_t i = -50; i < 50; ++i) {
        /* The right shift rounds down: for i = -50 it gives -13, so the first step adds -350 + 13
           = -337. */
        acc += i * 7 - (i >> 2);
        acc ^= (acc << 3) | ((uint32_t)acc >> 29);
        if (acc < 0)
            acc = -acc / 3;
        acc += (i > 0) ? i : -i;
    }
    out_str("compiled ");
    out_dec(acc);
    out_str(" ");
    int total = 0;
    for (uint32_t n = 1; n < 200; ++n)
        total += collatz(n);
    out_dec(total);
    out_str("\n");
}

int main(void) {
    table("adds", op_adds, 0);
    table("adcs", op_adcs, 0);
    table("subs", op_subs, 0);
    table("sbcs", op_sbcs, 0);
    table("rsbs", op_rsbs, 0);
    table("rscs", op_rscs, 0);
    table("ands", op_ands, 0);
    table("orrs", op_orrs, 0);
    table("eors", op_eors, 0);
    table("bics", op_bics, 0);
    table("adc", op_adc, 0);
    table("sbc", op_sbc, 0);
    table("rsc", op_rsc, 0);
    table("lsls_reg", op_lsls, 1);
    table("lsrs_reg", op_lsrs, 1);
    table("asrs_reg", op_asrs, 1);
    table("rors_reg", op_rors, 1);
    table("mvns_ror_reg", op_mvns_ror, 1);
    table("adds_lsl_reg", op_add_lslr, 1);
    cmp_table("cmp", op_cmp);
    cmp_table("cmn", op_cmn);
    cmp_table("tst", op_tst);
    cmp_table("teq", op_teq);
    imm_shifts();
    multiplies();
    compiled();
    return 0;
}
