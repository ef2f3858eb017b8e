/* ARM-state status flags and addressing, through small functions of hand-written ARM code
   (called through interworking from the Thumb variants): every condition code over all
   sixteen flag combinations, the flags set by the arithmetic, logical and shifter forms
   (carry in and carry out, RRX), the multiple transfers in their four directions with
   write-back, and the halfword and signed loads with pre- and post-indexing. Each result
   is checked against a model in C. */
#include "conf.h"

#if defined(__arm__)
/* The asm bodies use conditional instructions without IT, RSC and LDMIB, which need ARM state, so
   target("arm") holds even in a Thumb build. noipa keeps the functions out of line and stops the
   compiler from specialising them for known arguments. */
#define ARM_FN __attribute__((noipa, target("arm"))) static

/* Same order as bits 31 to 28 of the CPSR, so a value shifted left by 28 goes straight into the
   register and one shifted right by 28 comes straight back. */
enum { N = 8, Z = 4, C = 2, V = 1 };

/* Bit i set when condition i (EQ, NE, CS, CC, MI, PL, VS, VC, HI, LS, GE, LT, GT, LE, AL)
   passes with the flags nzcv. */
ARM_FN uint32_t conditions(uint32_t nzcv)
{
    uint32_t r;

    /* The flags are written once, and neither MOV nor ORR without the S suffix changes them, so
       all fifteen conditions are judged on the same flags. An S form anywhere in the chain would
       spoil the conditions after it. */
    __asm__("msr cpsr_f, %1\n\t"
            "mov %0, #0\n\t"
            "orreq %0, %0, #1\n\torrne %0, %0, #2\n\torrcs %0, %0, #4\n\torrcc %0, %0, #8\n\t"
            "orrmi %0, %0, #16\n\torrpl %0, %0, #32\n\torrvs %0, %0, #64\n\torrvc %0, %0, #128\n\t"
            "orrhi %0, %0, #256\n\torrls %0, %0, #512\n\torrge %0, %0, #1024\n\torrlt %0, %0, #2048\n\t"
            "orrgt %0, %0, #4096\n\torrle %0, %0, #8192\n\torral %0, %0, #16384"
            : "=&r"(r) : "r"(nzcv << 28) : "cc");
    return r;
}

/* Works out the same mask from the definitions of the conditions. For f = 9 (N and V set) n equals
   v, so NE, CC, MI, VS, LS, GE, GT and AL pass and the mask is 0x565A. */
static uint32_t conditions_ref(uint32_t f)
{
    int n = !!(f & N), z = !!(f & Z), c = !!(f & C), v = !!(f & V);
    /* The position in this array is the bit number, so the order has to follow the ORR constants
       in conditions(). */
    int pass[15] = {z, !z, c, !c, n, !n, v, !v, c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v, 1};
    uint32_t r = 0;
    unsigned i;

    for (i = 0; i < 15; i++)
        r |= (uint32_t)pass[i] << i;
    return r;
}

/* flags holds NZCV in its low four bits, as the enum above numbers them; bits above those are zero
   when an instruction wrapper fills it in. */
struct out {
    uint32_t value, flags;
};

/* One flag-setting instruction with the flags nzcv going in; the result and the flags after. */
#define FLAG_OP(name, text)                                                                    \
    ARM_FN void name(uint32_t a, uint32_t b, uint32_t nzcv, struct out *o)                     \
    {                                                                                          \
        uint32_t r, f;                                                                         \
        __asm__("msr cpsr_f, %3\n\t" text "\n\tmrs %1, cpsr"                                   \
                : "=&r"(r), "=&r"(f) : "r"(a), "r"(nzcv << 28), "r"(b) : "cc");                \
        o->value = r;                                                                          \
        o->flags = f >> 28;                                                                    \
    }

/* In the text %0 is the result, %2 is a and %4 is b; %1 and %3 carry the flags out and in. MRS
   follows the text directly, so anything added after the tested instruction must leave the flags
   alone, as the plain MOV after CMN and TEQ does. That MOV also gives r a defined value, since
   these two write no result. */
FLAG_OP(op_adds, "adds %0, %2, %4")
FLAG_OP(op_adcs, "adcs %0, %2, %4")
FLAG_OP(op_subs, "subs %0, %2, %4")
FLAG_OP(op_sbcs, "sbcs %0, %2, %4")
FLAG_OP(op_rsbs, "rsbs %0, %2, %4")
FLAG_OP(op_rscs, "rscs %0, %2, %4")
FLAG_OP(op_cmn, "cmn %2, %4\n\tmov %0, #0")
FLAG_OP(op_teq, "teq %2, %4\n\tmov %0, #0")
FLAG_OP(op_ands_lsr, "ands %0, %2, %4, lsr #5")
FLAG_OP(op_orrs_asr, "orrs %0, %2, %4, asr #31")
FLAG_OP(op_eors_ror, "eors %0, %2, %4, ror #1")
FLAG_OP(op_bics_lsl, "bics %0, %2, %4, lsl #1")
FLAG_OP(op_movs_rrx, "movs %0, %2, rrx")
FLAG_OP(op_mvns_lsr32, "mvns %0, %2, lsr #32")
FLAG_OP(op_movs_regshift, "movs %0, %2, lsl %4")
FLAG_OP(op_muls, "muls %0, %2, %4")
FLAG_OP(op_adds_imm, "adds %0, %2, #0x80000000")
FLAG_OP(op_subs_pc_free, "subs %0, %4, %2, lsl #4")

static struct out ref(int op, uint32_t a, uint32_t b, uint32_t f)
{
    struct out o;
    /* The defaults are the incoming C and V. A case that assigns neither therefore models an
       instruction that leaves them unchanged, such as TEQ without a shift. */
    uint32_t c = !!(f & C), cout = c, v = f & V, r = 0;
    uint64_t wide;
    int arith = 0;

    switch (op) {
    case 0: case 1: case 6: /* adds, adcs, cmn */
        /* The sum is formed in 64 bits so that the carry shows up as bit 32: 0xFFFFFFFF + 1 gives
           0x100000000, hence r = 0 with C and Z set. */
        wide = (uint64_t)a + b + (op == 1 ? c : 0);
        r = (uint32_t)wide;
        cout = (uint32_t)(wide >> 32);
        /* Signed overflow needs operands of equal sign and a result of the other sign: 0x7FFFFFFF
           + 1 = 0x80000000 sets V. */
        v = ((~(a ^ b) & (a ^ r)) >> 31) ? V : 0;
        arith = 1;
        break;
    case 2: case 3: /* subs, sbcs: a - b - !c */
        /* A borrow wraps the 64-bit difference and fills its upper half with ones. ARM's carry is
           the inverse of the borrow, so 0 - 1 clears C and 2 - 1 sets it; SBC takes off one more
           when C comes in clear. */
        wide = (uint64_t)a - b - (op == 3 ? !c : 0);
        r = (uint32_t)wide;
        cout = !(wide >> 32);
        /* For a subtraction the operand signs must differ, and the result must differ in sign from
           the first operand: 0x80000000 - 1 = 0x7FFFFFFF sets V. */
        v = (((a ^ b) & (a ^ r)) >> 31) ? V : 0;
        arith = 1;
        break;
    case 4: case 5: /* rsbs, rscs: b - a - !c */
        wide = (uint64_t)b - a - (op == 5 ? !c : 0);
        r = (uint32_t)wide;
        cout = !(wide >> 32);
        v = (((b ^ a) & (b ^ r)) >> 31) ? V : 0;
        arith = 1;
        break;
    case 7: r = a ^ b; break;
    /* In the shifted logical forms C is the last bit shifted out of the operand: bit 4 for LSR #5,
       bit 30 for ASR #31, bit 0 for ROR #1 and bit 31 for LSL #1. */
    case 8: r = a & (b >> 5); cout = (b >> 4) & 1; break;
    case 9: r = a | (uint32_t)((int32_t)b >> 31); cout = (b >> 30) & 1; break;
    case 10: r = a ^ ((b >> 1) | (b << 31)); cout = b & 1; break;
    case 11: r = a & ~(b << 1); cout = b >> 31; break;
    case 12: r = (a >> 1) | (c << 31); cout = a & 1; break;
    /* RRX rotates through the carry as a 33rd bit: a = 1 with C set gives 0x80000000 and C set
       again, from the old bit 0. */
    case 13: r = 0xFFFFFFFFu; cout = a >> 31; break;
    /* LSR #32 leaves a zero operand, which MVN turns into all ones, and the carry is the old bit
       31. C has no defined 32-bit shift by 32, so the result is written as a constant. */
    case 14: {
        /* A shift by register uses the low byte of the register. Zero keeps the old carry, 32
           gives r = 0 with bit 0 of a as carry, and larger counts give zero for both. The tests on
           n also keep the C shifts below 32. */
        uint32_t n = b & 0xFF;

        r = n >= 32 ? 0 : a << n;
        cout = n == 0 ? c : n <= 32 ? (a >> (32 - n)) & 1 : 0;
        break;
    }
    case 15: r = a * b; break; /* N and Z only: the carry is core-specific */
    case 16:
        wide = (uint64_t)a + 0x80000000u;
        r = (uint32_t)wide;
        cout = (uint32_t)(wide >> 32);
        v = ((~(a ^ 0x80000000u) & (a ^ r)) >> 31) ? V : 0;
        arith = 1;
        break;
    default: {
        /* The shifter's own carry plays no part here: an arithmetic instruction takes C from the
           subtraction b - (a << 4). */
        uint32_t s = a << 4;

        wide = (uint64_t)b - s;
        r = (uint32_t)wide;
        cout = !(wide >> 32);
        v = (((b ^ s) & (b ^ r)) >> 31) ? V : 0;
        arith = 1;
        break;
    }
    }
    (void)arith;
    o.flags = (r >> 31 ? N : 0) | (r == 0 ? Z : 0) | (cout ? C : 0) | v;
    /* CMN and TEQ have r worked out for the flags, but their wrappers report 0 as the value, so
       the model does too. */
    o.value = (op == 6 || op == 7) ? 0 : r;
    return o;
}

/* The index is the op number shared with the cases of ref(), with flag_names and with the ranges
   that choose the mask in flag_setting(). A new instruction has to be entered in all of these, and
   one put in the middle renumbers the rest. */
static void (*const flag_ops[])(uint32_t, uint32_t, uint32_t, struct out *) = {
    op_adds, op_adcs, op_subs, op_sbcs, op_rsbs, op_rscs, op_cmn, op_teq, op_ands_lsr,
    op_orrs_asr, op_eors_ror, op_bics_lsl, op_movs_rrx, op_mvns_lsr32, op_movs_regshift, op_muls,
    op_adds_imm, op_subs_pc_free,
};
static const char *const flag_names[] = {
    "adds", "adcs", "subs", "sbcs", "rsbs", "rscs", "cmn", "teq", "ands lsr", "orrs asr",
    "eors ror", "bics lsl", "movs rrx", "mvns lsr #32", "movs lsl reg", "muls", "adds imm", "subs lsl",
};

static void flag_setting(void)
{
    static const uint32_t vals[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE,
                                    0x40000000, 0x12345678, 0x0000001F, 0x00000020, 0x00000021, 0x000000FF};
    /* Stepping f by 5 gives 0, 5, 10 and 15, which is enough to have each of the four flags come
       in both clear and set. */
    unsigned op, i, j, f, bad = 0;

    for (op = 0; op < sizeof flag_ops / sizeof flag_ops[0]; op++)
        for (i = 0; i < sizeof vals / sizeof vals[0]; i++)
            for (j = 0; j < sizeof vals / sizeof vals[0]; j++)
                for (f = 0; f < 16; f += 5) {
                    struct out got, want = ref((int)op, vals[i], vals[j], f);
                    /* MULS is compared on N and Z alone. The logical and shifter forms leave V out
                       of the mask because its preservation is tested separately below. */
                    uint32_t mask = op == 15 ? (N | Z) : op >= 7 && op <= 14 ? (N | Z | C) : 0xF;

                    flag_ops[op](vals[i], vals[j], f, &got);
                    /* logical forms leave V alone */
                    if (op >= 7 && op <= 14 && (got.flags & V) != (f & V))
                        got.flags ^= 0x10;
                    /* Bit 4 lies outside the four flags and is zero after the shift by 28, so it
                       serves as a marker that V was changed; the mask would otherwise hide that. */
                    if (got.value != want.value || (got.flags & mask) != (want.flags & mask) || (got.flags & 0x10)) {
                        /* Printing stops after eight mismatches, while the count goes on. */
                        if (bad++ < 8)
                            printf("  %s %08" PRIx32 ", %08" PRIx32 " flags in %x: %08" PRIx32 " %" PRIx32 ", want %08" PRIx32
                                   " %" PRIx32 "\n", flag_names[op], vals[i], vals[j], f, got.value, got.flags,
                                   want.value, want.flags & mask);
                    }
                    hash_u32(got.value);
                    /* Hashing the masked flags keeps the core-specific carry of MULS out of the
                       printed hash. */
                    hash_u32(got.flags & mask);
                }
    check_u32("flag-setting instructions, mismatches", bad, 0);
    show_hash("flag-setting results");
}

/* STM and LDM in the four directions with write-back: returns the base after each. The
   registers are named so that the lowest (r4) is the one at the lowest address. */
ARM_FN void multiples(uint32_t *mem, uint32_t *bases)
{
    /* The instructions name r4 to r6 outright, and binding the variables to those registers makes
       the asm operands land there. The early clobber on b keeps the base register apart from the
       three being stored. */
    register uint32_t x __asm__("r4");
    register uint32_t y __asm__("r5");
    register uint32_t z __asm__("r6");
    uint32_t b, k;

    for (k = 0; k < 4; k++) {
        x = 0x11 + k;
        y = 0x22 + k;
        z = 0x33 + k;
        switch (k) {
        /* IA stores to words 4 to 6 and leaves the base at 7, one past the last word. */
        case 0: __asm__ volatile("mov %0, %4\n\tstmia %0!, {r4, r5, r6}" : "=&r"(b) : "r"(x), "r"(y), "r"(z), "r"(mem + 4) : "memory"); break;
        /* IB steps before each store: from base 8 it fills words 9 to 11 and ends on 11. */
        case 1: __asm__ volatile("mov %0, %4\n\tstmib %0!, {r4, r5, r6}" : "=&r"(b) : "r"(x), "r"(y), "r"(z), "r"(mem + 8) : "memory"); break;
        /* DA from base 18 fills words 16 to 18 and ends at 15, with r4 still at the lowest
           address, word 16. */
        case 2: __asm__ volatile("mov %0, %4\n\tstmda %0!, {r4, r5, r6}" : "=&r"(b) : "r"(x), "r"(y), "r"(z), "r"(mem + 18) : "memory"); break;
        /* DB from base 22 fills words 19 to 21 and ends on 19. */
        default: __asm__ volatile("mov %0, %4\n\tstmdb %0!, {r4, r5, r6}" : "=&r"(b) : "r"(x), "r"(y), "r"(z), "r"(mem + 22) : "memory"); break;
        }
        bases[k] = b;
    }
    /* Reads back the words stored by STMIA: IB from base 3 loads words 4 to 6 and ends on 6. */
    __asm__ volatile("mov %0, %4\n\tldmib %0!, {r4, r5, r6}" : "=&r"(b), "=r"(x), "=r"(y), "=r"(z) : "r"(mem + 3) : "memory");
    bases[4] = b;
    /* The loaded values are below 0x100, so one byte per register is enough; here they pack to
       0x332211. */
    bases[5] = x + (y << 8) + (z << 16);
    __asm__ volatile("mov %0, %4\n\tldmda %0!, {r4, r5, r6}" : "=&r"(b), "=r"(x), "=r"(y), "=r"(z) : "r"(mem + 18) : "memory");
    bases[6] = b;
    bases[7] = x + (y << 8) + (z << 16);
}

/* Halfword and signed transfers with their indexing forms. The stored values come in as
   arguments: constants of ARM code for v6T2 would be MOVW, which the simulator lacks. */
ARM_FN void indexing(const uint8_t *p, uint8_t *w, uint32_t *out, uint32_t half, uint32_t byte)
{
    uint32_t r, b;

    /* The base is copied first so that write-back changes b and not p. Byte 3 is 0x94, which
       sign-extends to 0xFFFFFF94, and b ends at p + 3. */
    __asm__ volatile("mov %1, %2\n\tldrsb %0, [%1, #3]!" : "=&r"(r), "=&r"(b) : "r"(p) : "memory");
    out[0] = r;
    out[1] = (uint32_t)(b - (uint32_t)p);
    /* Post-indexing loads from p + 6 (bytes F7 88, little-endian 0x88F7) and then moves the base
       to p + 4. */
    __asm__ volatile("mov %1, %2\n\tldrsh %0, [%1], #-2" : "=&r"(r), "=&r"(b) : "r"(p + 6) : "memory");
    out[2] = r;
    out[3] = (uint32_t)(b - (uint32_t)p);
    __asm__ volatile("mov %1, %2\n\tldrh %0, [%1, #-4]!" : "=&r"(r), "=&r"(b) : "r"(p + 12) : "memory");
    out[4] = r;
    out[5] = (uint32_t)(b - (uint32_t)p);
    __asm__ volatile("mov %1, %2\n\tldrb %0, [%1], #5" : "=&r"(r), "=&r"(b) : "r"(p + 1) : "memory");
    out[6] = r;
    out[7] = (uint32_t)(b - (uint32_t)p);
    __asm__ volatile("mov %0, %2\n\tstrh %1, [%0, #2]!" : "=&r"(b) : "r"(half), "r"(w) : "memory");
    out[8] = (uint32_t)(b - (uint32_t)w);
    /* Only the low byte of the register is stored, so 0x1F7 leaves 0xF7 at w + 7 before the base
       drops to w + 6. */
    __asm__ volatile("mov %0, %2\n\tstrb %1, [%0], #-1" : "=&r"(b) : "r"(byte), "r"(w + 7) : "memory");
    out[9] = (uint32_t)(b - (uint32_t)w);
    __asm__ volatile("mov %1, %3\n\tldr %0, [%1, %2, lsl #2]!" : "=&r"(r), "=&r"(b) : "r"(2u), "r"(p) : "memory");
    out[10] = r;
    out[11] = (uint32_t)(b - (uint32_t)p);
}

static void transfers(void)
{
    /* Static storage starts at zero, so the words no STM should touch enter the hash as zero and a
       stray store would alter it. */
    static uint32_t mem[24];
    static uint8_t bytes[16] __attribute__((aligned(4))) = {0x01, 0x82, 0x03, 0x94, 0x05, 0x06, 0xF7, 0x88,
                                                            0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
    static uint8_t wbuf[8] __attribute__((aligned(4)));
    uint32_t bases[8], out[12];
    unsigned i;

    multiples(mem, bases);
    /* Dividing the byte distance by 4 gives a word index, which does not depend on where mem is
       placed. */
    check_u32("stmia! base", (uint32_t)(bases[0] - (uint32_t)mem) / 4, 7);
    check_u32("stmib! base", (uint32_t)(bases[1] - (uint32_t)mem) / 4, 11);
    check_u32("stmda! base", (uint32_t)(bases[2] - (uint32_t)mem) / 4, 15);
    check_u32("stmdb! base", (uint32_t)(bases[3] - (uint32_t)mem) / 4, 19);
    for (i = 0; i < 24; i++)
        hash_u32(mem[i]);
    show_hash("stored words");
    verdict("stm layout", mem[4] == 0x11 && mem[6] == 0x33 && mem[9] == 0x12 && mem[11] == 0x34 &&
                              mem[16] == 0x13 && mem[18] == 0x35 && mem[19] == 0x14 && mem[21] == 0x36);
    check_u32("ldmib! base", (uint32_t)(bases[4] - (uint32_t)mem) / 4, 6);
    check_u32("ldmib! words", bases[5], 0x11 + (0x22 << 8) + (0x33 << 16));
    check_u32("ldmda! base", (uint32_t)(bases[6] - (uint32_t)mem) / 4, 15);
    check_u32("ldmda! words", bases[7], 0x13 + (0x24 << 8) + (0x35 << 16));

    indexing(bytes, wbuf, out, 0xBEEF, 0x1F7);
    check_u32("ldrsb pre-indexed", out[0], 0xFFFFFF94);
    check_u32("ldrsb write-back", out[1], 3);
    check_u32("ldrsh post-indexed", out[2], 0xFFFF88F7);
    check_u32("ldrsh write-back", out[3], 4);
    check_u32("ldrh pre-indexed down", out[4], 0x0A09);
    check_u32("ldrh write-back", out[5], 8);
    check_u32("ldrb post-indexed", out[6], 0x82);
    check_u32("ldrb write-back", out[7], 6);
    check_u32("strh write-back", out[8], 2);
    check_u32("strb write-back", out[9], 6);
    check_u32("stored halfword and byte", (uint32_t)wbuf[2] | wbuf[3] << 8 | wbuf[7] << 16, 0xF7BEEF);
    check_u32("ldr scaled register pre-indexed", out[10], 0x0C0B0A09);
    check_u32("ldr scaled write-back", out[11], 8);
}

int main(void)
{
    uint32_t f, bad = 0;

    for (f = 0; f < 16; f++) {
        uint32_t got = conditions(f), want = conditions_ref(f);

        if (got != want) {
            bad++;
            printf("  flags %" PRIx32 ": conditions %04" PRIx32 ", want %04" PRIx32 "\n", f, got, want);
        }
    }
    check_u32("condition codes over all flags, mismatches", bad, 0);
    flag_setting();
    transfers();
    return conf_end("flags");
}
#else
int main(void)
{
    puts("flags: ARM code only");
    return 0;
}
#endif
