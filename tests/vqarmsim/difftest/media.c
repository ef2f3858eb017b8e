/* ARMv6 media instructions: parallel add/subtract with GE and SEL, saturation, packing,
   extends, the dual and most-significant-word multiplies, UMAAL and USAD8. */
#include "shio.h"

static const uint32_t vals[] = {0,          1,          0x7FFF7FFF, 0x80008000, 0xFFFFFFFF, 0x00FF00FF,
                                0x7F7F7F7F, 0x80808080, 0x12345678, 0xFEDCBA98, 0x00010002, 0xFFFE0003,
                                0x8000FFFF, 0x01020304, 0xC8644B32};
#define NV (sizeof vals / sizeof vals[0])
static uint32_t mix = 2166136261u;
static void note(uint32_t v) { mix = (mix ^ v) * 16777619u; }

static void clear_q(void) {
    uint32_t t;
    __asm__ volatile("mrs %0, cpsr\n\tbic %0, %0, #0x08000000\n\tmsr cpsr_fc, %0" : "=&r"(t) : : "cc");
}

/* op r, a, b; then SEL with the GE flags it left, so GE is checked through SEL too. */
#define PAR(name, insn)                                                                            \
    static uint32_t name(uint32_t a, uint32_t b, uint32_t *sel) {                                  \
        uint32_t r, s;                                                                             \
        __asm__ volatile(insn " %0, %2, %3\n\tsel %1, %2, %3" : "=&r"(r), "=&r"(s) : "r"(a), "r"(b)); \
        *sel = s;                                                                                  \
        return r;                                                                                  \
    }
PAR(sadd16, "sadd16") PAR(sasx, "sasx") PAR(ssax, "ssax") PAR(ssub16, "ssub16") PAR(sadd8, "sadd8")
PAR(ssub8, "ssub8") PAR(uadd16, "uadd16") PAR(uasx, "uasx") PAR(usax, "usax") PAR(usub16, "usub16")
PAR(uadd8, "uadd8") PAR(usub8, "usub8")

#define PAR_NOGE(name, insn)                                                                       \
    static uint32_t name(uint32_t a, uint32_t b, uint32_t *sel) {                                  \
        uint32_t r;                                                                                \
        __asm__ volatile(insn " %0, %1, %2" : "=&r"(r) : "r"(a), "r"(b));                          \
        *sel = 0;                                                                                  \
        return r;                                                                                  \
    }
PAR_NOGE(qadd16, "qadd16") PAR_NOGE(qasx, "qasx") PAR_NOGE(qsax, "qsax") PAR_NOGE(qsub16, "qsub16")
PAR_NOGE(qadd8, "qadd8") PAR_NOGE(qsub8, "qsub8") PAR_NOGE(shadd16, "shadd16") PAR_NOGE(shasx, "shasx")
PAR_NOGE(shsax, "shsax") PAR_NOGE(shsub16, "shsub16") PAR_NOGE(shadd8, "shadd8") PAR_NOGE(shsub8, "shsub8")
PAR_NOGE(uqadd16, "uqadd16") PAR_NOGE(uqasx, "uqasx") PAR_NOGE(uqsax, "uqsax") PAR_NOGE(uqsub16, "uqsub16")
PAR_NOGE(uqadd8, "uqadd8") PAR_NOGE(uqsub8, "uqsub8") PAR_NOGE(uhadd16, "uhadd16") PAR_NOGE(uhasx, "uhasx")
PAR_NOGE(uhsax, "uhsax") PAR_NOGE(uhsub16, "uhsub16") PAR_NOGE(uhadd8, "uhadd8") PAR_NOGE(uhsub8, "uhsub8")

typedef uint32_t (*par_fn)(uint32_t, uint32_t, uint32_t *);
static const struct {
    const char *name;
    par_fn f;
} pars[] = {{"sadd16", sadd16},   {"sasx", sasx},       {"ssax", ssax},       {"ssub16", ssub16},
            {"sadd8", sadd8},     {"ssub8", ssub8},     {"uadd16", uadd16},   {"uasx", uasx},
            {"usax", usax},       {"usub16", usub16},   {"uadd8", uadd8},     {"usub8", usub8},
            {"qadd16", qadd16},   {"qasx", qasx},       {"qsax", qsax},       {"qsub16", qsub16},
            {"qadd8", qadd8},     {"qsub8", qsub8},     {"shadd16", shadd16}, {"shasx", shasx},
            {"shsax", shsax},     {"shsub16", shsub16}, {"shadd8", shadd8},   {"shsub8", shsub8},
            {"uqadd16", uqadd16}, {"uqasx", uqasx},     {"uqsax", uqsax},     {"uqsub16", uqsub16},
            {"uqadd8", uqadd8},   {"uqsub8", uqsub8},   {"uhadd16", uhadd16}, {"uhasx", uhasx},
            {"uhsax", uhsax},     {"uhsub16", uhsub16}, {"uhadd8", uhadd8},   {"uhsub8", uhsub8}};

static void parallel(void) {
    for (unsigned p = 0; p < sizeof pars / sizeof pars[0]; ++p) {
        uint32_t h = 0;
        for (unsigned i = 0; i < NV; ++i)
            for (unsigned j = 0; j < NV; ++j) {
                uint32_t sel, r = pars[p].f(vals[i], vals[j], &sel);
                note(r);
                note(sel);
                h = h * 31 + r + sel;
            }
        out_str(pars[p].name);
        out_str(" ");
        out_hex(h);
        out_str("\n");
    }
}

#define SAT1(insn)                                                                                 \
    do {                                                                                           \
        uint32_t r;                                                                                \
        clear_q();                                                                                 \
        __asm__ volatile(insn : "=&r"(r) : "r"(v));                                                \
        note(r);                                                                                   \
        note((cpsr_flags() >> 27) & 1);                                                            \
    } while (0)

static void saturation(void) {
    static const uint32_t more[] = {200, (uint32_t)-5, 0x7FFFFFFF, 0x80000000, 0xFFFF8000, 0xFFFF0100, 0x00017FFF};
    for (unsigned i = 0; i < NV + 7; ++i) {
        uint32_t v = i < NV ? vals[i] : more[i - NV];
        SAT1("ssat %0, #8, %1");
        SAT1("ssat %0, #1, %1");
        SAT1("ssat %0, #32, %1");
        SAT1("ssat %0, #16, %1, lsl #4");
        SAT1("ssat %0, #12, %1, asr #32");
        SAT1("ssat %0, #10, %1, asr #7");
        SAT1("usat %0, #8, %1");
        SAT1("usat %0, #0, %1");
        SAT1("usat %0, #31, %1");
        SAT1("usat %0, #16, %1, asr #3");
        SAT1("ssat16 %0, #16, %1");
        SAT1("ssat16 %0, #8, %1");
        SAT1("usat16 %0, #8, %1");
        SAT1("usat16 %0, #0, %1");
        SAT1("usat16 %0, #15, %1");
    }
    out_kv("saturation", mix);
}

#define OP2(insn)                                                                                  \
    do {                                                                                           \
        uint32_t r;                                                                                \
        __asm__ volatile(insn : "=&r"(r) : "r"(a), "r"(b));                                        \
        note(r);                                                                                   \
    } while (0)

static void pack_extend(void) {
    for (unsigned i = 0; i < NV; ++i)
        for (unsigned j = 0; j < NV; ++j) {
            uint32_t a = vals[i], b = vals[j];
            OP2("pkhbt %0, %1, %2");
            OP2("pkhbt %0, %1, %2, lsl #12");
            OP2("pkhtb %0, %1, %2, asr #20");
            OP2("pkhtb %0, %1, %2, asr #32");
            OP2("sxtab %0, %1, %2");
            OP2("sxtab %0, %1, %2, ror #8");
            OP2("sxtah %0, %1, %2, ror #16");
            OP2("sxtab16 %0, %1, %2, ror #24");
            OP2("uxtab %0, %1, %2, ror #8");
            OP2("uxtah %0, %1, %2");
            OP2("uxtab16 %0, %1, %2, ror #16");
            OP2("sxtb %0, %2 @ %1");
            OP2("sxth %0, %2, ror #8 @ %1");
            OP2("sxtb16 %0, %2 @ %1");
            OP2("uxtb %0, %2, ror #24 @ %1");
            OP2("uxth %0, %2 @ %1");
            OP2("uxtb16 %0, %2, ror #8 @ %1");
            OP2("usad8 %0, %1, %2");
        }
    out_kv("pack_extend", mix);
}

#define OP3(insn)                                                                                  \
    do {                                                                                           \
        uint32_t r;                                                                                \
        clear_q();                                                                                 \
        __asm__ volatile(insn : "=&r"(r) : "r"(a), "r"(b), "r"(c));                                \
        note(r);                                                                                   \
        note((cpsr_flags() >> 27) & 1);                                                            \
    } while (0)

#define OPL(insn)                                                                                  \
    do {                                                                                           \
        uint32_t lo = c, hi = a ^ b;                                                               \
        __asm__ volatile(insn : "+&r"(lo), "+&r"(hi) : "r"(a), "r"(b));                            \
        note(lo);                                                                                  \
        note(hi);                                                                                  \
    } while (0)

static void multiplies(void) {
    for (unsigned i = 0; i < NV; ++i)
        for (unsigned j = 0; j < NV; ++j) {
            uint32_t a = vals[i], b = vals[j], c = vals[(i + 2 * j) % NV];
            OP3("smlad %0, %1, %2, %3");
            OP3("smladx %0, %1, %2, %3");
            OP3("smlsd %0, %1, %2, %3");
            OP3("smlsdx %0, %1, %2, %3");
            OP3("smuad %0, %1, %2 @ %3");
            OP3("smuadx %0, %1, %2 @ %3");
            OP3("smusd %0, %1, %2 @ %3");
            OP3("smusdx %0, %1, %2 @ %3");
            OP3("smmla %0, %1, %2, %3");
            OP3("smmlar %0, %1, %2, %3");
            OP3("smmls %0, %1, %2, %3");
            OP3("smmlsr %0, %1, %2, %3");
            OP3("smmul %0, %1, %2 @ %3");
            OP3("smmulr %0, %1, %2 @ %3");
            OP3("usada8 %0, %1, %2, %3");
            OPL("smlald %0, %1, %2, %3");
            OPL("smlaldx %0, %1, %2, %3");
            OPL("smlsld %0, %1, %2, %3");
            OPL("smlsldx %0, %1, %2, %3");
            OPL("umaal %0, %1, %2, %3");
        }
    out_kv("multiplies", mix);
}

/* Plain C that the compiler turns into extends and unaligned-free media code. */
static void compiled(void) {
    static int8_t s8[32];
    static uint16_t u16[32];
    int32_t acc = 0;
    for (int i = 0; i < 32; ++i) {
        s8[i] = (int8_t)(i * 29 - 100);
        u16[i] = (uint16_t)(i * 4099);
    }
    for (int i = 0; i < 32; ++i)
        acc += s8[i] * (int32_t)u16[31 - i] + (int16_t)u16[i];
    out_str("compiled ");
    out_dec(acc);
    out_str("\n");
}

int main(void) {
    parallel();
    saturation();
    pack_extend();
    multiplies();
    compiled();
    return 0;
}
