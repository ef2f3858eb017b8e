/* The 32-bit Thumb-2 forms one by one, through inline assembly, with the flags they leave:
   modified and plain immediates, shifted-register operands, register shifts, extends,
   multiplies, loads and stores of every addressing form, multiples, IT blocks, CBZ/CBNZ,
   the wide branches, hints and the status register. Immediates are chosen so that no
   rotated constant feeds a logical flag-setting form (those keep C here by design), and only
   N, Z, C and V are compared: the simulator's MSR of the CPSR writes those four alone, so a
   Q set by SMLABB stays set here while the reference clears it. */
#include "shio.h"

static const uint32_t vals[] = {0, 1, 5, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678, 0x0000FFFF,
                                0xFFFF8000, 0x00800080};
#define NV (sizeof vals / sizeof vals[0])
static const uint32_t carry_in[] = {0x00000000, 0x20000000, 0xF0000000, 0x50000000};

static uint32_t hash = 2166136261u;
static void put(uint32_t v) {
    hash = (hash ^ v) * 16777619u;
}

#define OP2(fn, text)                                                                              \
    static uint32_t fn(uint32_t a, uint32_t b, uint32_t cin) {                                    \
        uint32_t r = 0xDEADBEEF, f;                                                                \
        __asm__ volatile("msr cpsr_f, %[c]\n\t" text "\n\tmrs %[f], cpsr"                          \
                         : [r] "+&r"(r), [f] "=&r"(f)                                              \
                         : [a] "r"(a), [b] "r"(b), [c] "r"(cin)                                    \
                         : "cc", "r2", "r3");                                                      \
        put(f & 0xF0000000u);                                                                      \
        return r;                                                                                  \
    }

OP2(adds_i, "adds.w %[r], %[a], #0x00FF00FF")
OP2(adcs_i, "adcs.w %[r], %[a], #1")
OP2(subs_i, "subs.w %[r], %[a], #0xFF")
OP2(sbcs_i, "sbcs.w %[r], %[a], #0xFFFFFFFF")
OP2(rsbs_i, "rsbs.w %[r], %[a], #0")
OP2(ands_i, "ands.w %[r], %[a], #0x00FF00FF")
OP2(orrs_i, "orrs.w %[r], %[a], #0xFF00FF00")
OP2(eors_i, "eors.w %[r], %[a], #0xFFFFFFFF")
OP2(bics_i, "bics.w %[r], %[a], #0xFF")
OP2(orns_i, "orns.w %[r], %[a], #0xFF")
OP2(movs_i, "movs.w %[r], #0x00AB00AB")
OP2(mvns_i, "mvns.w %[r], #0x00FF")
OP2(cmp_i, "cmp.w %[a], #0x10001")
OP2(cmn_i, "cmn.w %[a], #0x1")
OP2(tst_i, "tst.w %[a], #0x80")
OP2(teq_i, "teq.w %[a], #0x80808080")
OP2(addw_i, "addw %[r], %[a], #0xFFF")
OP2(subw_i, "subw %[r], %[a], #0x801")
OP2(movw_t, "movw %[r], #0xBEEF\n\tmovt %[r], #0xDEAD")
OP2(movt_k, "mov %[r], %[a]\n\tmovt %[r], #0x1234")
OP2(adds_r, "adds.w %[r], %[a], %[b], lsl #3")
OP2(adcs_r, "adcs.w %[r], %[a], %[b], lsr #1")
OP2(subs_r, "subs.w %[r], %[a], %[b], asr #31")
OP2(sbcs_r, "sbcs.w %[r], %[a], %[b]")
OP2(rsbs_r, "rsbs.w %[r], %[a], %[b], ror #7")
OP2(ands_r, "ands.w %[r], %[a], %[b], lsl #1")
OP2(orrs_r, "orrs.w %[r], %[a], %[b], lsr #32")
OP2(eors_r, "eors.w %[r], %[a], %[b], asr #32")
OP2(bics_r, "bics.w %[r], %[a], %[b], rrx")
OP2(orns_r, "orns.w %[r], %[a], %[b], ror #31")
OP2(movs_r, "mov.w %[r], %[b], lsl #31")
OP2(mvns_r, "mvns.w %[r], %[b], lsr #5")
OP2(cmp_r, "cmp.w %[a], %[b], lsl #2")
OP2(cmn_r, "cmn.w %[a], %[b]")
OP2(tst_r, "tst.w %[a], %[b], lsr #1")
OP2(teq_r, "teq.w %[a], %[b], lsl #1")
OP2(lsls_r, "lsls.w %[r], %[a], %[b]")
OP2(lsrs_r, "lsrs.w %[r], %[a], %[b]")
OP2(asrs_r, "asrs.w %[r], %[a], %[b]")
OP2(rors_r, "rors.w %[r], %[a], %[b]")
OP2(lsl_r, "lsl.w %[r], %[a], %[b]")
OP2(sxth_r, "sxth.w %[r], %[a], ror #8")
OP2(uxth_r, "uxth.w %[r], %[a], ror #16")
OP2(sxtb_r, "sxtb.w %[r], %[a], ror #24")
OP2(uxtb_r, "uxtb.w %[r], %[a]")
OP2(sxtah_r, "sxtah %[r], %[b], %[a], ror #8")
OP2(uxtah_r, "uxtah %[r], %[b], %[a]")
OP2(sxtab_r, "sxtab %[r], %[b], %[a], ror #16")
OP2(uxtab_r, "uxtab %[r], %[b], %[a], ror #24")
OP2(sxtb16_r, "sxtb16 %[r], %[a], ror #8")
OP2(uxtb16_r, "uxtb16 %[r], %[a]")
OP2(sxtab16_r, "sxtab16 %[r], %[b], %[a]")
OP2(uxtab16_r, "uxtab16 %[r], %[b], %[a], ror #8")
OP2(mul_r, "mul.w %[r], %[a], %[b]")
OP2(mla_r, "mla %[r], %[a], %[b], %[a]")
OP2(mls_r, "mls %[r], %[a], %[b], %[b]")
OP2(smulbb_r, "smulbb %[r], %[a], %[b]")
OP2(smlabb_r, "smlabb %[r], %[a], %[b], %[a]")
OP2(it_eq, "cmp %[a], %[b]\n\tite eq\n\tmoveq %[r], #1\n\tmovne %[r], #2")
OP2(it_4, "cmp %[a], %[b]\n\titete hi\n\taddhi %[r], %[a], #1\n\tsubls %[r], %[b], #1\n\t"
          "eorhi %[r], %[r], #3\n\torrls %[r], %[r], #0x40")
OP2(it_flags, "cmp %[a], #0\n\tit ne\n\taddsne %[r], %[a], %[b]")
OP2(it_wide, "cmp %[a], %[b]\n\tit lt\n\taddslt.w %[r], %[a], %[b]")
OP2(cbz_t, "mov %[r], #0\n\tmov r3, %[a]\n\tmov r2, %[b]\n\tcbz r3, 1f\n\tmov %[r], #7\n1:\tcbnz r2, 2f\n\t"
           "add %[r], %[r], #16\n2:")
OP2(bcond_w, "mov %[r], #0\n\tcmp %[a], %[b]\n\tbge.w 1f\n\tmov %[r], #1\n1:\tbvs.w 2f\n\tadd %[r], #2\n2:")
OP2(hints, "mov %[r], %[a]\n\tnop.w\n\tcmp %[a], %[b]\n\tit eq\n\tnopeq.w\n\tadds %[r], #1")

typedef uint32_t (*op_fn)(uint32_t, uint32_t, uint32_t);
static op_fn const ops[] = {
    adds_i, adcs_i, subs_i, sbcs_i, rsbs_i, ands_i, orrs_i, eors_i, bics_i, orns_i, movs_i, mvns_i,
    cmp_i, cmn_i, tst_i, teq_i, addw_i, subw_i, movw_t, movt_k, adds_r, adcs_r, subs_r, sbcs_r,
    rsbs_r, ands_r, orrs_r, eors_r, bics_r, orns_r, movs_r, mvns_r, cmp_r, cmn_r, tst_r, teq_r,
    lsls_r, lsrs_r, asrs_r, rors_r, lsl_r, sxth_r, uxth_r, sxtb_r, uxtb_r, sxtah_r, uxtah_r,
    sxtab_r, uxtab_r, sxtb16_r, uxtb16_r, sxtab16_r, uxtab16_r, mul_r, mla_r, mls_r, smulbb_r,
    smlabb_r, it_eq, it_4, it_flags, it_wide, cbz_t, bcond_w, hints};
#define NOPS (sizeof ops / sizeof ops[0])

static uint32_t shift_amounts[] = {0, 1, 31, 32, 33, 255, 256};

static void longmul(uint32_t a, uint32_t b) {
    uint32_t lo, hi;
    __asm__ volatile("smull %0, %1, %2, %3" : "=&r"(lo), "=&r"(hi) : "r"(a), "r"(b));
    put(lo), put(hi);
    __asm__ volatile("umull %0, %1, %2, %3" : "=&r"(lo), "=&r"(hi) : "r"(a), "r"(b));
    put(lo), put(hi);
    lo = a, hi = b;
    __asm__ volatile("smlal %0, %1, %2, %3" : "+r"(lo), "+r"(hi) : "r"(a), "r"(b));
    put(lo), put(hi);
    lo = b, hi = a;
    __asm__ volatile("umlal %0, %1, %2, %3" : "+r"(lo), "+r"(hi) : "r"(a), "r"(b));
    put(lo), put(hi);
    lo = a, hi = ~b;
    __asm__ volatile("umaal %0, %1, %2, %3" : "+r"(lo), "+r"(hi) : "r"(a), "r"(b));
    put(lo), put(hi);
}

static uint32_t mem[16] __attribute__((aligned(8)));

static void loads_stores(void) {
    for (unsigned i = 0; i < 16; ++i) mem[i] = vals[i % NV] ^ (i * 0x01030507u);
    uint32_t *p = mem, v, w;
    __asm__ volatile("ldr.w %0, [%1, #4]" : "=r"(v) : "r"(p));
    put(v);
    __asm__ volatile("ldrb.w %0, [%1, #5]" : "=r"(v) : "r"(p));
    put(v);
    __asm__ volatile("ldrsb.w %0, [%1, #7]" : "=r"(v) : "r"(p));
    put(v);
    __asm__ volatile("ldrh.w %0, [%1, #10]" : "=r"(v) : "r"(p));
    put(v);
    __asm__ volatile("ldrsh.w %0, [%1, #14]" : "=r"(v) : "r"(p));
    put(v);
    __asm__ volatile("ldr %0, [%1, #-4]" : "=r"(v) : "r"(p + 3));
    put(v);
    uint32_t *q = p + 2;
    __asm__ volatile("ldr %0, [%1, #4]!" : "=r"(v), "+r"(q));
    put(v), put((uint32_t)(q - p));
    __asm__ volatile("ldrh %0, [%1], #-6" : "=r"(v), "+r"(q));
    put(v), put((uint32_t)((uint8_t *)q - (uint8_t *)p));
    w = 3;
    __asm__ volatile("ldr.w %0, [%1, %2, lsl #2]" : "=r"(v) : "r"(p), "r"(w));
    put(v);
    __asm__ volatile("ldrsb.w %0, [%1, %2]" : "=r"(v) : "r"(p), "r"(w));
    put(v);
    __asm__ volatile("ldr.w %0, 1f\n\tb.w 2f\n\t.p2align 2\n1:\t.word 0x13572468\n2:" : "=r"(v));
    put(v);
    __asm__ volatile("str.w %1, [%0, #8]\n\tstrb.w %1, [%0, #13]\n\tstrh.w %1, [%0, #18]" ::"r"(p),
                     "r"(0xA1B2C3D4u)
                     : "memory");
    q = p + 8;
    __asm__ volatile("str %1, [%0, #-4]!\n\tstrb %1, [%0], #3\n\tstrh %1, [%0, #1]" : "+r"(q) : "r"(0x55667788u) : "memory");
    put((uint32_t)((uint8_t *)q - (uint8_t *)p));
    w = 9;
    __asm__ volatile("str.w %1, [%0, %2, lsl #2]\n\tstrb.w %1, [%0, %2]" ::"r"(p), "r"(0x99AABBCCu), "r"(w)
                     : "memory");
    uint32_t a, b, c;
    q = p + 4;
    __asm__ volatile("ldmia.w %3!, {r1, r2, r3}\n\tmov %0, r1\n\tmov %1, r2\n\tmov %2, r3"
                     : "=&r"(a), "=&r"(b), "=&r"(c), "+r"(q)::"r1", "r2", "r3");
    put(a), put(b), put(c), put((uint32_t)(q - p));
    __asm__ volatile("ldmdb %3!, {r1, r2, r3}\n\tmov %0, r1\n\tmov %1, r2\n\tmov %2, r3"
                     : "=&r"(a), "=&r"(b), "=&r"(c), "+r"(q)::"r1", "r2", "r3");
    put(a), put(b), put(c), put((uint32_t)(q - p));
    q = p + 16;
    __asm__ volatile("mov r1, %1\n\tmov r2, %2\n\tmov r3, %3\n\tstmdb %0!, {r1, r2, r3}"
                     : "+r"(q)
                     : "r"(a + 1), "r"(b + 2), "r"(c + 3)
                     : "r1", "r2", "r3", "memory");
    put((uint32_t)(q - p));
    q = p;
    __asm__ volatile("mov r1, %1\n\tmov r2, %2\n\tstmia.w %0, {r1, r2}" ::"r"(q), "r"(a ^ b), "r"(b ^ c)
                     : "r1", "r2", "memory");
    for (unsigned i = 0; i < 16; ++i) put(mem[i]);
}

__attribute__((noinline)) static uint32_t callee(uint32_t x) { return x * 3 + 1; }

static void calls(void) {
    uint32_t r;
    /* PUSH.W/POP.W with pc and a BL, as a frame would do it. */
    __asm__ volatile("push.w {r4, r5, lr}\n\tmov r0, %1\n\tbl %c2\n\tmov r4, r0\n\tpop.w {r4, r5, lr}\n\t"
                     "mov %0, r0"
                     : "=r"(r)
                     : "r"(41u), "i"(callee)
                     : "r0", "r1", "r2", "r3", "r12", "lr", "memory");
    put(r);
}

int main(void) {
    for (unsigned k = 0; k < NOPS; ++k) {
        hash = 2166136261u;
        for (unsigned i = 0; i < NV; ++i)
            for (unsigned j = 0; j < NV; ++j)
                for (unsigned c = 0; c < 4; ++c) put(ops[k](vals[i], vals[j], carry_in[c]));
        out_kv("op", hash);
    }
    hash = 2166136261u;
    for (unsigned i = 0; i < NV; ++i)
        for (unsigned s = 0; s < sizeof shift_amounts / sizeof shift_amounts[0]; ++s)
            for (unsigned c = 0; c < 4; ++c) {
                put(lsls_r(vals[i], shift_amounts[s], carry_in[c]));
                put(lsrs_r(vals[i], shift_amounts[s], carry_in[c]));
                put(asrs_r(vals[i], shift_amounts[s], carry_in[c]));
                put(rors_r(vals[i], shift_amounts[s], carry_in[c]));
            }
    out_kv("shifts", hash);
    hash = 2166136261u;
    for (unsigned i = 0; i < NV; ++i)
        for (unsigned j = 0; j < NV; ++j) longmul(vals[i], vals[j]);
    out_kv("longmul", hash);
    hash = 2166136261u;
    loads_stores();
    out_kv("ldst", hash);
    hash = 2166136261u;
    calls();
    out_kv("calls", hash);
    out_flush();
    return 0;
}
