/* The DSP extension: saturating arithmetic with the sticky Q flag, and the halfword
   multiplies (SMULxy, SMLAxy, SMLALxy, SMULWy, SMLAWy). */
#include "shio.h"

static const uint32_t vals[] = {0,          1,          0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x40000000,
                                0xC0000000, 0x00007FFF, 0xFFFF8000, 0x7FFF8000, 0x80007FFF, 0x12345678,
                                0xFEDCBA98, 0x00010002, 0xFFFEFFFD};
#define NV (sizeof vals / sizeof vals[0])
static uint32_t mix = 2166136261u;
static void note(uint32_t v) { mix = (mix ^ v) * 16777619u; }

static void clear_q(void) {
    uint32_t t;
    __asm__ volatile("mrs %0, cpsr\n\tbic %0, %0, #0x08000000\n\tmsr cpsr_fc, %0" : "=&r"(t) : : "cc");
}

static uint32_t q_flag(void) { return (cpsr_flags() >> 27) & 1; }

#define OP3(name, insn)                                                                            \
    static uint32_t name(uint32_t a, uint32_t b) {                                                 \
        uint32_t r;                                                                                \
        __asm__ volatile(insn " %0, %1, %2" : "=&r"(r) : "r"(a), "r"(b));                          \
        return r;                                                                                  \
    }
#define OP4(name, insn)                                                                            \
    static uint32_t name(uint32_t a, uint32_t b, uint32_t c) {                                     \
        uint32_t r;                                                                                \
        __asm__ volatile(insn " %0, %1, %2, %3" : "=&r"(r) : "r"(a), "r"(b), "r"(c));              \
        return r;                                                                                  \
    }
OP3(qadd, "qadd")
OP3(qsub, "qsub")
OP3(qdadd, "qdadd")
OP3(qdsub, "qdsub")
OP3(smulbb, "smulbb")
OP3(smulbt, "smulbt")
OP3(smultb, "smultb")
OP3(smultt, "smultt")
OP3(smulwb, "smulwb")
OP3(smulwt, "smulwt")
OP4(smlabb, "smlabb")
OP4(smlabt, "smlabt")
OP4(smlatb, "smlatb")
OP4(smlatt, "smlatt")
OP4(smlawb, "smlawb")
OP4(smlawt, "smlawt")

typedef uint32_t (*op3_fn)(uint32_t, uint32_t);
typedef uint32_t (*op4_fn)(uint32_t, uint32_t, uint32_t);

static void run3(const char *name, op3_fn f) {
    uint32_t qs = 0;
    for (unsigned i = 0; i < NV; ++i)
        for (unsigned j = 0; j < NV; ++j) {
            clear_q();
            note(f(vals[i], vals[j]));
            uint32_t q = q_flag();
            note(q);
            qs += q;
        }
    out_str(name);
    out_str(" q=");
    out_dec((int32_t)qs);
    out_str(" ");
    out_hex(mix);
    out_str("\n");
}

static void run4(const char *name, op4_fn f) {
    uint32_t qs = 0;
    for (unsigned i = 0; i < NV; ++i)
        for (unsigned j = 0; j < NV; ++j)
            for (unsigned k = 0; k < NV; k += 3) {
                clear_q();
                note(f(vals[i], vals[j], vals[k]));
                uint32_t q = q_flag();
                note(q);
                qs += q;
            }
    out_str(name);
    out_str(" q=");
    out_dec((int32_t)qs);
    out_str(" ");
    out_hex(mix);
    out_str("\n");
}

#define LONG(name, insn)                                                                           \
    static void name(uint32_t a, uint32_t b, uint32_t *lo, uint32_t *hi) {                         \
        __asm__ volatile(insn " %0, %1, %2, %3" : "+&r"(*lo), "+&r"(*hi) : "r"(a), "r"(b));        \
    }
LONG(smlalbb, "smlalbb")
LONG(smlalbt, "smlalbt")
LONG(smlaltb, "smlaltb")
LONG(smlaltt, "smlaltt")

static void longs(void) {
    void (*fs[4])(uint32_t, uint32_t, uint32_t *, uint32_t *) = {smlalbb, smlalbt, smlaltb, smlaltt};
    for (int f = 0; f < 4; ++f)
        for (unsigned i = 0; i < NV; ++i)
            for (unsigned j = 0; j < NV; ++j) {
                uint32_t lo = vals[(i + j) % NV], hi = vals[(i * 3 + j) % NV];
                fs[f](vals[i], vals[j], &lo, &hi);
                note(lo);
                note(hi);
            }
    out_kv("smlalxy", mix);
}

/* Q is sticky: a saturating step sets it, a later clean one leaves it. */
static void sticky(void) {
    clear_q();
    uint32_t r1 = qadd(0x7FFFFFFF, 1);
    uint32_t q1 = q_flag();
    uint32_t r2 = qadd(1, 1);
    uint32_t q2 = q_flag();
    clear_q();
    uint32_t q3 = q_flag();
    out_kv("sticky_r1", r1);
    out_kv("sticky_r2", r2);
    out_kv("sticky_q", q1 << 2 | q2 << 1 | q3);
}

/* Fixed-point filter in plain C with saturation, as DSP code writes it. */
static int32_t sat_add(int32_t a, int32_t b) { return (int32_t)qadd((uint32_t)a, (uint32_t)b); }

static void filter(void) {
    static const int16_t coef[8] = {1200, -3400, 5600, 32767, 32767, 5600, -3400, 1200};
    int16_t x[40];
    for (int i = 0; i < 40; ++i)
        x[i] = (int16_t)((i * 7919) % 65536 - 32768);
    int32_t acc = 0;
    for (int n = 7; n < 40; ++n) {
        int32_t y = 0;
        for (int k = 0; k < 8; ++k)
            y = sat_add(y, (int32_t)smulbb((uint32_t)(int32_t)x[n - k], (uint32_t)(int32_t)coef[k]) << 1);
        acc ^= y;
    }
    out_kv("filter", (uint32_t)acc);
}

int main(void) {
    run3("qadd", qadd);
    run3("qsub", qsub);
    run3("qdadd", qdadd);
    run3("qdsub", qdsub);
    run3("smulbb", smulbb);
    run3("smulbt", smulbt);
    run3("smultb", smultb);
    run3("smultt", smultt);
    run3("smulwb", smulwb);
    run3("smulwt", smulwt);
    run4("smlabb", smlabb);
    run4("smlabt", smlabt);
    run4("smlatb", smlatb);
    run4("smlatt", smlatt);
    run4("smlawb", smlawb);
    run4("smlawt", smlawt);
    longs();
    sticky();
    filter();
    return 0;
}
