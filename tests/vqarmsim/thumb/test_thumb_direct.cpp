// Untraced runs take the direct forms of the decoded A32, Thumb and Thumb-2 instructions;
// traced runs call the handlers. The same loop, run both ways from the same state, must end
// with the same registers, flags, memory, cycles, interlock stalls and instruction count, on
// every core that runs the code.
#include "thumb_harness.h"

#include "sim_fast_a32.h"
#include "sim_operands.h"

#include <algorithm>
#include <string>

using namespace th;

namespace {

// 16-bit Thumb (ARMv5TE), twelve rounds of: every add, subtract, compare, logical, move and
// immediate-shift form, the high-register and SP/PC-relative arithmetic (with R15 read as
// a constant), word, halfword and byte loads and stores by immediate and register offset,
// misaligned word and halfword accesses, SP-relative and literal loads, BL to a routine
// that returns by BX LR, and taken and untaken B<cond> and B.
const std::vector<uint16_t> kThumb16 = {
    0x270C, 0x4E29, 0x2001, 0x2102, 0x2203, 0x078B, 0x1CC8, 0x31C8, 0x1842, 0x1F53, 0x3B4D, 0x1A1C, 0x414C,
    0x41A5, 0x426D, 0x2D09, 0x42AC, 0x42D8, 0x46A8, 0x4590, 0x4020, 0x4041, 0x430A, 0x4393, 0x43DC, 0x420C,
    0x1C18, 0x0018, 0x01D1, 0x08CA, 0x0813, 0x114B, 0x100C, 0x07E5, 0x44C1, 0x44F9, 0x46FA, 0xA016, 0xA902,
    0xB004, 0xB084, 0x6071, 0x6872, 0x7273, 0x7A74, 0x8175, 0x8970, 0x250C, 0x5172, 0x5973, 0x5571, 0x5D70,
    0x5770, 0x5374, 0x5B71, 0x5F71, 0x250D, 0x5970, 0x5171, 0x5B72, 0x5372, 0x9401, 0x9801, 0x4909, 0x448B,
    0x4484, 0x4078, 0xF000, 0xF809, 0x4661, 0x4288, 0xD800, 0xE000, 0x46D8, 0x3F01, 0xD000, 0xE7B8, 0xE7FE,
    0x3001, 0x4348, 0x4770, 0x46C0, 0x5678, 0x1234, 0xFF80, 0x0001,
};
constexpr uint32_t kThumb16Steps = 1400;

// Thumb-2 (ARMv6T2), ten rounds of: the data-processing forms with modified immediates and
// with registers shifted by every type (RRX and shifts by 32 too), with and without flags,
// the compares, MOV and MVN, ADDW/SUBW (of the PC too), MOVW/MOVT, MUL/MLA/MLS, the 16-bit
// extends, loads and stores with 12-bit, negative, pre- and post-indexed and shifted-register
// addresses, a misaligned load of each width and misaligned stores, PC-relative loads,
// CBZ/CBNZ, BL, an IT block, B<cond>.W, B.W, and one BLX that goes to Thumb code in odd
// rounds and to an ARM routine (which returns by BX LR) in even ones.
const std::vector<uint16_t> kThumb32 = {
    0xF64F, 0x7680, 0xF2C0, 0x0601, 0xF04F, 0x070A, 0xF05F, 0x0055, 0xF06F, 0x0103, 0x2207, 0x2309, 0xF501,
    0x5088, 0xF110, 0x417F, 0xF141, 0x0207, 0xF152, 0x4200, 0xF1A2, 0x0301, 0xF1B3, 0x13AB, 0xF1C3, 0x0464,
    0xF5D4, 0x747F, 0xF164, 0x0503, 0xF175, 0x45FE, 0xF5B4, 0x7F7C, 0xF112, 0x0F05, 0xF401, 0x407F, 0xF010,
    0x30F0, 0xF011, 0x0FFF, 0xF022, 0x0155, 0xF031, 0x4100, 0xF083, 0x0212, 0xF092, 0x4240, 0xF091, 0x0F01,
    0xF444, 0x7380, 0xF053, 0x0344, 0xF065, 0x0407, 0xF074, 0x447F, 0xF07F, 0x0508, 0xF201, 0x1023, 0xF2A0,
    0x4056, 0xF20F, 0x0120, 0xF2AF, 0x0120, 0xEB01, 0x00C2, 0xEB10, 0x10D2, 0xEBA0, 0x71E3, 0xEBB1, 0x1173,
    0xEBC1, 0x0244, 0xEBD2, 0x0214, 0xEB42, 0x0335, 0xEB53, 0x0325, 0xEB63, 0x7480, 0xEB74, 0x0400, 0xEA04,
    0x4531, 0xEA15, 0x1501, 0xEA25, 0x0092, 0xEA30, 0x70F2, 0xEA80, 0x01E3, 0xEA91, 0x0133, 0xEA41, 0x2244,
    0xEA52, 0x0254, 0xEA62, 0x0305, 0xEA73, 0x1325, 0xEBB1, 0x0F82, 0xEB11, 0x0F03, 0xEA11, 0x0F72, 0xEA91,
    0x1F13, 0xEA4F, 0x04C1, 0xEA5F, 0x0434, 0xEA6F, 0x05A1, 0xEA7F, 0x0545, 0xFB01, 0xF002, 0xFB01, 0x0002,
    0xFB00, 0x1112, 0xB208, 0xB25A, 0xB2AC, 0xB2E5, 0xF000, 0x021C, 0xF8C6, 0x0008, 0xF8D6, 0x3008, 0xF886,
    0x100D, 0xF896, 0x300D, 0xF996, 0x300D, 0xF8A6, 0x200E, 0xF8B6, 0x300E, 0xF9B6, 0x300E, 0xF8D6, 0x3009,
    0xF8B6, 0x4009, 0xF846, 0x4C04, 0xF856, 0x3C04, 0xF856, 0x3F04, 0xF856, 0x4904, 0xF846, 0x4D08, 0xF846,
    0x3B08, 0xF806, 0x3C01, 0xF936, 0x4C02, 0xF856, 0x5002, 0xF846, 0x5012, 0xF816, 0x5032, 0xF8A6, 0x5003,
    0xF8C6, 0x5005, 0xF8DF, 0x5040, 0xF85F, 0x0008, 0xEB00, 0x0805, 0xB10F, 0xB902, 0xBF00, 0xF000, 0xF813,
    0x4288, 0xBFCC, 0x2201, 0x2202, 0xF300, 0x8002, 0xF000, 0xB800, 0xA305, 0x3301, 0x07FC, 0xD100, 0xA306,
    0x4798, 0x3F01, 0xF47F, 0xAF38, 0xF7FF, 0xBFFE, 0xEA80, 0x0088, 0x4770, 0xBF00, 0xF00D, 0xCAFE, 0x1001,
    0xE281, 0xFF1E, 0xE12F,
};
constexpr uint32_t kThumb32Steps = 1500;

// Thumb-2, ten rounds of UMULL, UMLAL, SMULL and SMLAL that feed one another, of SMLABB
// and SMULBB, and of MLA and MUL.W of registers none of which is R15 though their numbers
// together set every bit.
const std::vector<uint16_t> kThumb32Long = {
    0x270A,         // movs r7, #10
    0xFBA2, 0x0103, // umull r0, r1, r2, r3
    0xFBE0, 0x4501, // umlal r4, r5, r0, r1
    0xFB81, 0x6804, // smull r6, r8, r1, r4
    0xFBC6, 0x2308, // smlal r2, r3, r6, r8
    0xFB10, 0x9901, // smlabb r9, r0, r1, r9
    0xFB12, 0xAA03, // smlabb r10, r2, r3, r10
    0xFB14, 0xFB05, // smulbb r11, r4, r5
    0xFB09, 0xCC06, // mla r12, r9, r6, r12
    0xFB0C, 0xF303, // mul.w r3, r12, r3
    0x3F01,         // subs r7, #1
    0xD1EB,         // bne the umull
    0xE7FE,         // b .
};

// 16-bit Thumb, twelve rounds of: the four shifts by a register (amounts of 0, below 32, 32,
// above and a multiple of 256), a PUSH with LR around a BL to a routine that pushes and
// returns by a POP of PC, and a POP without PC.
const std::vector<uint16_t> kThumbCalls = {
    0x270c,         // movs r7, #12
    0x1e7a,         // subs r2, r7, #1
    0x0152,         // lsls r2, r2, #5
    0x1c3b,         // adds r3, r7, #0
    0x4094,         // lsls r4, r2
    0x40dd,         // lsrs r5, r3
    0x4116,         // asrs r6, r2
    0x41d9,         // rors r1, r3
    0x41d0,         // rors r0, r2
    0xb503,         // push {r0, r1, lr}
    0xf000, 0xf805, // bl sub
    0xbc03,         // pop {r0, r1}
    0x416c,         // adcs r4, r5
    0x3f01,         // subs r7, #1
    0xd1f0,         // bne loop
    0xe7fe,         // b .
    0xb570,         // sub: push {r4, r5, r6, lr}
    0x409c,         // lsls r4, r3
    0x411d,         // asrs r5, r3
    0x4066,         // eors r6, r4
    0xbd70,         // pop {r4, r5, r6, pc}
};
// Thumb-2, twelve rounds of: the 32-bit shifts by a register with and without flags; IT
// blocks of two, three and four slots (then and else) holding 16-bit shifts by a register,
// which keep the flags, and a 32-bit one; PUSH and POP around a BL.
const std::vector<uint16_t> kThumb2Calls = {
    0x270c,         // movs r7, #12
    0x1e7a,         // subs r2, r7, #1
    0x0152,         // lsls r2, r2, #5
    0xfa05, 0xf402, // lsl.w r4, r5, r2
    0xfa36, 0xf507, // lsrs.w r5, r6, r7
    0xfa43, 0xf602, // asr.w r6, r3, r2
    0xfa70, 0xf102, // rors.w r1, r0, r2
    0xfa61, 0xf007, // ror.w r0, r1, r7
    0x2f06,         // cmp r7, #6
    0xbfcc,         // ite gt
    0x3303,         // addgt r3, #3
    0x40bb,         // lslle r3, r7
    0xf017, 0x0f01, // tst.w r7, #1
    0xbf15,         // itete ne
    0x2001,         // movne r0, #1
    0x2002,         // moveq r0, #2
    0x1800,         // addne r0, r0, r0
    0x3801,         // subeq r0, #1
    0x2f03,         // cmp r7, #3
    0xbfbe,         // ittt lt
    0x40b9,         // lsllt r1, r7
    0x41d5,         // rorlt r5, r2
    0xfa26, 0xf607, // lsrlt.w r6, r6, r7
    0xb50f,         // push {r0-r3, lr}
    0xf000, 0xf804, // bl sub
    0xbc0f,         // pop {r0-r3}
    0x3f01,         // subs r7, #1
    0xd1dc,         // bne loop
    0xe7fe,         // b .
    0xb510,         // sub: push {r4, lr}
    0xfa51, 0xf402, // asrs.w r4, r1, r2
    0xbd10,         // pop {r4, pc}
};

// Thumb-2, twelve rounds of IT blocks whose 16-bit instructions would set the flags outside
// one: the logical operations, the shifts by an immediate (LSL #0 too) and by a register,
// the adds and subtracts of every encoding and the immediate move; and a compare inside one.
const std::vector<uint16_t> kQuietInIt = {
    0x270c, // movs r7, #12
    0x2f06, // loop: cmp r7, #6
    0xbfcc, // ite gt
    0x4008, // andgt r0, r1
    0x4051, // eorle r1, r2
    0x07fe, // lsls r6, r7, #31
    0xbf15, // itete ne
    0x431a, // orrne r2, r3
    0x43a3, // biceq r3, r4
    0x43ec, // mvnne r4, r5
    0x00f5, // lsleq r5, r6, #3
    0x2f03, // cmp r7, #3
    0xbfbe, // ittt lt
    0x0906, // lsrlt r6, r0, #4
    0x17c8, // asrlt r0, r1, #31
    0x1d51, // addlt r1, r2, #5
    0xbfa1, // itttt ge
    0x1e9a, // subge r2, r3, #2
    0x3307, // addge r3, #7
    0x3c01, // subge r4, #1
    0x2509, // movge r5, #9
    0xbf0c, // ite eq
    0x1888, // addeq r0, r1, r2
    0x1ad1, // subne r1, r2, r3
    0xbf1c, // itt ne
    0x40ba, // lslne r2, r7
    0x0013, // movne r3, r2
    0xbf18, // it ne
    0x2f05, // cmpne r7, #5
    0x3f01, // subs r7, #1
    0xd1e1, // bne loop
    0xe7fe, // b .
};

// Thumb-2, sixteen rounds, each with another of the sixteen values of N, Z, C and V (set by
// MSR), of B<cond> and B<cond>.W for every condition, each past an ADD that records in R8
// whether it fell through.
constexpr uint32_t kBranchesEnd = 210;
std::vector<uint16_t> every_condition() {
    std::vector<uint16_t> code = {
        0x2710,         // movs r7, #16
        0x2401,         // loop: movs r4, #1
        0x0738,         // lsls r0, r7, #28
        0xf380, 0x8800, // msr CPSR_f, r0
    };
    for (uint16_t cc = 0; cc < 14; ++cc) // b<cc> past the add; add r8, r4; add r4, r4
        code.insert(code.end(), {uint16_t(0xd000 | cc << 8), 0x44a0, 0x4424});
    for (uint16_t cc = 0; cc < 14; ++cc) // b<cc>.w past the add; add r8, r4; add r4, r4
        code.insert(code.end(), {uint16_t(0xf000 | cc << 6), 0x8001, 0x44a0, 0x4424});
    code.insert(code.end(), {
                                0x3f01, // subs r7, #1
                                0xd197, // bne loop
                                0xe7fe, // b .
                            });
    return code;
}
const std::vector<uint16_t> kEveryCondition = every_condition();
std::vector<uint32_t> every_condition_branches() {
    std::vector<uint32_t> offsets;
    for (uint32_t cc = 0; cc < 14; ++cc) offsets.push_back(10 + 6 * cc);
    for (uint32_t cc = 0; cc < 14; ++cc) offsets.push_back(94 + 8 * cc);
    return offsets;
}

// A32 (ARMv4T), ten rounds of: data processing with immediates (rotated, with their own
// carry), register operands shifted by every type and amount (LSR/ASR #32, RRX), with and
// without flags, conditional moves and logical operations, MOV of R15; word, byte, halfword
// and signed loads and stores with immediate, pre- and post-indexed, scaled and subtracted
// register offsets, a misaligned word load and a literal; MUL and MLAS; STMDB/LDMIA with
// write-back around a BL, STMIA with Rn in the list, LDMIB, a conditional LDM of R15 that is
// never taken, a POP of R15 and a BX return; then B to itself.
const std::vector<uint32_t> kArm = {
    0xe3a0c00a, 0xe59fb0cc, 0xe2800001, 0xe0901180, 0xe0512120, 0xe06230c1, 0xe02343e2, 0xe1945023,
    0xe3c564ff, 0xe1f07046, 0xe0a78006, 0xe0d89087, 0xe2f9a005, 0xe3100001, 0xe1310202, 0xe1530004,
    0xe3750007, 0xe1b06067, 0xc3a07e3f, 0xd1a07006, 0x12188102, 0xe1a0900f, 0xe58b0000, 0xe5ab1004,
    0xe41b2004, 0xe5cb3009, 0xe5db4009, 0xe1cb50bc, 0xe1db60bc, 0xe1db70fc, 0xe1db80d9, 0xe79b910c,
    0xe70b900c, 0xe59ba001, 0xe59f1044, 0xe0020190, 0xe0330192, 0xe92d400f, 0xeb000008, 0xe8bd400f,
    0xe88b0830, 0xe99b00c0, 0xe35c0064, 0xc8bd8010, 0xeb000005, 0xe25cc001, 0x1affffd2, 0xeafffffe,
    0xe92d4010, 0xe2804003, 0xe8bd8010, 0xe1a0500e, 0xe12fff15, 0x12345678, 0x0001ff80,
};
constexpr uint32_t kArmSteps = 520;

// The data the loops address lies just below the stack, in the same block of memory.
constexpr uint32_t kData = 0x1FF80;
constexpr uint32_t kMemLow = kData - 0x20, kMemSize = kStack + 0x100 - kMemLow;

struct Outcome {
    std::vector<uint32_t> regs;
    int nzcv;
    uint32_t q, pc, insts;
    uint64_t cycles, stalls;
    std::vector<uint8_t> memory;
};

int nzcv() {
    const cpsr_t &f = global.shadow_cpsr;
    return int(f.flag_n << 3 | f.flag_z << 2 | f.flag_c << 1 | f.flag_v);
}

// One run of the loaded code from the same start: registers, flags and memory reset, the
// step and interlock state cleared. Traced runs take the handlers; untraced ones run in
// chunks of varying length, so stretches of direct steps also end at run boundaries.
Outcome run_from_start(bool traced, uint32_t steps, bool arm = false) {
    set_arm_mode();
    if (!arm) set_thumb_mode();
    global.pc = kCode;
    for (uint32_t r = 0; r < 15; ++r) global.reg[r].u = 0x1000u * r + 7;
    set_reg_val(13, kStack);
    cpsr_t &f = global.shadow_cpsr;
    f.flag_n = f.flag_z = f.flag_c = f.flag_v = f.flag_q = 0;
    write_bytes(kMemLow, std::vector<uint8_t>(kMemSize, 0x5A));
    num_thumb2_cond = 0;
    last_set_regs = last_mcycle_latency = last_regs_with_next_cycle_latency = 0;
    bp_hit = false;
    const uint64_t cycles0 = global.cycles, stalls0 = tot_cycl_latency;
    const uint32_t insts0 = global.insts;
    pc_trace = traced ? 1 : 0;
    pc_trace_file = nullptr;
    if (traced) {
        sim_run(steps);
    } else {
        for (uint32_t done = 0, chunk = 1; done < steps; done += chunk, chunk = chunk * 3 + 1)
            sim_run(std::min(chunk, steps - done));
    }
    pc_trace = 0;
    Outcome o;
    for (uint32_t r = 0; r < 15; ++r) o.regs.push_back(global.reg[r].u);
    o.nzcv = nzcv();
    o.q = global.shadow_cpsr.flag_q;
    o.pc = global.pc;
    o.insts = global.insts - insts0;
    o.cycles = global.cycles - cycles0;
    o.stalls = tot_cycl_latency - stalls0;
    o.memory = read_bytes(kMemLow, kMemSize);
    return o;
}

// The entries of the loop (run three times or more) that the untraced run left without a
// direct form, other than MUL, IT and NOP (which have none), those inside the IT block and
// the one after it (the run loop steps it through its handler, in the block's last slot).
constexpr uint32_t kAfterItBlock = kCode + 0x18E;
std::vector<uint32_t> without_direct_form(uint32_t bytes) {
    std::vector<uint32_t> missing;
    const tid_t *store = isa_mode_tid_stores[thumb];
    for (uint32_t a = kCode; a < kCode + bytes; a += 2) {
        const tid_t &e = store[tid_index(a)];
        if (e.address != a || e.sem_func == sem_func_undecoded || !e.persist || e.persist->e_count < 3)
            continue;
        const sem_func_t h = e.sem_func;
        if (h == sem_func_MUL_T || h == sem_func_ITEHDR_0 || e.dont_set_cc != 0 || a == kAfterItBlock)
            continue;
        if (e.fast.form == 0) missing.push_back(a);
    }
    return missing;
}

void expect_same(const Outcome &direct, const Outcome &handlers) {
    EXPECT_EQ(direct.regs, handlers.regs);
    EXPECT_EQ(direct.nzcv, handlers.nzcv);
    EXPECT_EQ(direct.q, handlers.q);
    EXPECT_EQ(direct.pc, handlers.pc);
    EXPECT_EQ(direct.insts, handlers.insts);
    EXPECT_EQ(direct.cycles, handlers.cycles);
    EXPECT_EQ(direct.stalls, handlers.stalls);
    EXPECT_EQ(direct.memory, handlers.memory);
}

struct Program {
    const char *core;
    const std::vector<uint16_t> *code;
    uint32_t steps;
};

} // namespace

TEST(ThumbDirectForms, UntracedRunsMatchTheHandlers) {
    const Program programs[] = {
        {"arm7", &kThumb16, kThumb16Steps},   {"arm9e", &kThumb16, kThumb16Steps},
        {"thumb2", &kThumb16, kThumb16Steps}, {"thumb2", &kThumb32, kThumb32Steps},
        {"thumb2", &kThumb32Long, 100},
    };
    for (const Program &p : programs) {
        SCOPED_TRACE(std::string(p.core) + (p.code != &kThumb16 ? " Thumb-2" : " Thumb"));
        in_child([&] {
            init(p.core);
            load_thumb(*p.code);
            const Outcome direct = run_from_start(false, p.steps);
            EXPECT_EQ(without_direct_form(uint32_t(p.code->size() * 2)), std::vector<uint32_t>{});
            const Outcome handlers = run_from_start(true, p.steps);
            expect_same(direct, handlers);
            // The runs did not stop early in a loop that ends at once.
            EXPECT_EQ(direct.insts, p.steps);
        });
    }
}

TEST(ThumbDirectForms, ShiftsByRegisterPushPopAndItBlocksMatchTheHandlers) {
    struct Case {
        const char *core;
        const std::vector<uint16_t> *code;
        uint32_t steps, end;
        std::vector<uint32_t> formed; // offsets of entries that must have taken a direct form
    };
    const std::vector<uint32_t> calls = {0x8, 0xa, 0xc, 0xe, 0x10, 0x12, 0x18, 0x22, 0x24, 0x2a};
    const Case cases[] = {
        {"arm7", &kThumbCalls, 300, 0x20, calls},
        {"arm9e", &kThumbCalls, 300, 0x20, calls},
        {"thumb2", &kThumbCalls, 300, 0x20, calls},
        {"thumb2",
         &kThumb2Calls,
         420,
         0x48,
         {0x6, 0xa, 0xe, 0x12, 0x16, 0x1c, 0x26, 0x32, 0x3c, 0x42, 0x4a, 0x4c, 0x50}},
        {"thumb2", &kEveryCondition, 1500, kBranchesEnd, every_condition_branches()},
        {"thumb2",
         &kQuietInIt,
         400,
         0x3e,
         {0x6, 0x8, 0xe, 0x10, 0x12, 0x14, 0x1a, 0x1c, 0x1e, 0x22, 0x24, 0x26, 0x28, 0x2c, 0x2e, 0x32, 0x34,
          0x38}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.core) + (c.code == &kThumbCalls ? " Thumb" : " Thumb-2"));
        in_child([&] {
            init(c.core);
            load_thumb(*c.code);
            const Outcome direct = run_from_start(false, c.steps);
            const tid_t *store = isa_mode_tid_stores[thumb];
            for (uint32_t off : c.formed)
                EXPECT_NE(store[tid_index(kCode + off)].fast.form, 0) << std::hex << off;
            const Outcome handlers = run_from_start(true, c.steps);
            expect_same(direct, handlers);
            EXPECT_EQ(direct.insts, c.steps);
            EXPECT_EQ(direct.pc, kCode + c.end);
        });
    }
}

namespace {

// Runs an A32 loop (its last `data` words not code) both ways on arm7 and arm9e: the same
// outcome, every entry run three times or more with a direct form (but those at the offsets
// in `handled`), the run ending at end.
void expect_arm_direct(const std::vector<uint32_t> &code, uint32_t steps, uint32_t data, uint32_t end,
                       std::initializer_list<const char *> cores = {"arm7", "arm9e"},
                       std::initializer_list<uint32_t> handled = {}) {
    std::vector<uint16_t> halves;
    for (uint32_t w : code) {
        halves.push_back(uint16_t(w));
        halves.push_back(uint16_t(w >> 16));
    }
    for (const char *core : cores) {
        SCOPED_TRACE(core);
        in_child([&] {
            init(core);
            load_thumb(halves);
            const Outcome direct = run_from_start(false, steps, true);
            const tid_t *store = isa_mode_tid_stores[arm];
            for (uint32_t a = kCode; a < kCode + 4 * (code.size() - data); a += 4) {
                const tid_t &e = store[tid_index(a)];
                const bool kept = std::find(handled.begin(), handled.end(), a - kCode) != handled.end();
                if (e.address == a && e.persist && e.persist->e_count >= 3 && !kept) {
                    EXPECT_NE(e.fast.form, 0) << std::hex << a;
                }
            }
            const Outcome handlers = run_from_start(true, steps, true);
            expect_same(direct, handlers);
            EXPECT_EQ(direct.insts, steps);
            EXPECT_EQ(direct.pc, end);
        });
    }
}

// A32, ten rounds of: UMULL, UMLAL, SMULL, SMLAL, flag-setting and conditional long
// multiplies, data processing with Rm shifted by a register (every type, amounts that grow
// past 32 as the products feed them), with and without flags, compares, conditional; and a
// jump table (LDR of R15 by a scaled register offset) that alternates its two cases.
const std::vector<uint32_t> kArmLong = {
    0xe3a0c00a, // mov r12, #10
    0xe0810392, // umull r0, r1, r2, r3
    0xe0a54190, // umlal r4, r5, r0, r1
    0xe0c76491, // smull r6, r7, r1, r4
    0xe0e98796, // smlal r8, r9, r6, r7
    0xe09ba299, // umulls r10, r11, r9, r2
    0xe0f54b9a, // smlals r4, r5, r10, r11
    0x10830594, // umullne r2, r3, r4, r5
    0xe0810312, // add r0, r1, r2, lsl r3
    0xe0554736, // subs r4, r5, r6, lsr r7
    0xe0298b5a, // eor r8, r9, r10, asr r11
    0xe1921473, // orrs r1, r2, r3, ror r4
    0xe1a05016, // mov r5, r6, lsl r0
    0xe1b07138, // movs r7, r8, lsr r1
    0xe159025a, // cmp r9, r10, asr r2
    0xe1130574, // tst r3, r4, ror r5
    0x10676918, // rsbne r6, r7, r8, lsl r9
    0xe1e00c11, // mvn r0, r1, lsl r12
    0xe0a32c34, // adc r2, r3, r4, lsr r12
    0xe20c0001, // and r0, r12, #1
    0xe79ff100, // ldr pc, [pc, r0, lsl #2]
    0xe1a00000, // (skipped)
    kCode + 4 * 24, kCode + 4 * 26,
    0xe2811001, // add r1, r1, #1
    0xea000000, // b the subs
    0xe2411003, // sub r1, r1, #3
    0xe25cc001, // subs r12, r12, #1
    0x1affffe3, // bne the umull
    0xeafffffe, // b .
};

// ARMv5TE, ten rounds of the halfword multiplies with every choice of halves, with and
// without accumulation, conditional, and sums that overflow (Q).
const std::vector<uint32_t> kArmDsp = {
    0xe3a0c00a, // mov r12, #10
    0xe3a0347f, // mov r3, #0x7f000000
    0xe1003281, // smlabb r0, r1, r2, r3
    0xe10476a5, // smlatb r4, r5, r6, r7
    0xe10884c0, // smlabt r8, r0, r4, r8
    0xe10998e4, // smlatt r9, r4, r8, r9
    0xe16a0480, // smulbb r10, r0, r4
    0xe16b0ae9, // smultt r11, r9, r10
    0x11033281, // smlabbne r3, r1, r2, r3
    0xe0811180, // add r1, r1, r0, lsl #3
    0xe25cc001, // subs r12, r12, #1
    0x1afffff5, // bne the smlabb
    0xeafffffe, // b .
};

// A32, ten rounds of: the carry chains of ADDS, ADCS, SBCS and RSCS (and an ADCS whose sum
// overflows), CMN; and loads and stores of each width by Rm shifted left and added.
const std::vector<uint32_t> kArmCarry = {
    0xe3a0c00a, // mov r12, #10
    0xe0910002, // adds r0, r1, r2
    0xe0b43a05, // adcs r3, r4, r5, lsl #20
    0xe0b11001, // adcs r1, r1, r1
    0xe0d76268, // sbcs r6, r7, r8, ror #4
    0xe0fa900b, // rscs r9, r10, r11
    0xe0b22003, // adcs r2, r2, r3
    0xe79d110c, // ldr r1, [sp, r12, lsl #2]
    0xe7cd300c, // strb r3, [sp, r12]
    0xe7dd408c, // ldrb r4, [sp, r12, lsl #1]
    0xe78d018c, // str r0, [sp, r12, lsl #3]
    0xe19d50fc, // ldrsh r5, [sp, r12] (misaligned in odd rounds)
    0xe19d70bc, // ldrh r7, [sp, r12]
    0xe1700006, // cmn r0, r6
    0xe2b88102, // adcs r8, r8, #0x80000000
    0xe25cc001, // subs r12, r12, #1
    0x1affffef, // bne the adds
    0xeafffffe, // b .
};

// A32, sixteen rounds, each with another of the sixteen values of N, Z, C and V (set by MSR),
// of an ADD for every condition, each folding into R8 (tripled before each) whether it ran;
// then a TST and a MOVS of unrotated immediates, which leave C as MSR set it (the ADCs after
// gather it in R10).
std::vector<uint32_t> arm_every_condition() {
    std::vector<uint32_t> code = {
        0xe3a07010, // mov r7, #16
        0xe3a04001, // loop: mov r4, #1
        0xe1a00e07, // lsl r0, r7, #28
        0xe128f000, // msr CPSR_f, r0
    };
    for (uint32_t cc = 0; cc < 14; ++cc) // add r8, r8, r8, lsl #1; add<cc> r8, r8, r4; add r4, r4, r4
        code.insert(code.end(), {0xe0888088u, cc << 28 | 0x00888004u, 0xe0844004u});
    code.insert(code.end(), {
                                0xe128f000, // msr CPSR_f, r0
                                0xe3140001, // tst r4, #1
                                0xe2aaa000, // adc r10, r10, #0
                                0xe128f000, // msr CPSR_f, r0
                                0xe3b09010, // movs r9, #16
                                0xe0aaa00a, // adc r10, r10, r10
                                0xe2577001, // subs r7, r7, #1
                                0x1affffca, // bne loop
                                0xeafffffe, // b .
                            });
    return code;
}
const std::vector<uint32_t> kArmEveryCondition = arm_every_condition();

} // namespace

// The forms' flag arithmetic (the host's adder) against the handlers' exact sums, at the edges
// of the signed and unsigned ranges, with each carry or borrow in.
TEST(DirectFormArithmetic, FlagsMatchTheExactSums) {
    const uint32_t values[] = {0,           1,           2,           0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u,
                               0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x12345678u, 0xEDCBA988u};
    cpsr_t &f = global.shadow_cpsr;
    const cpsr_t saved = f;
    auto flags_now = [&] { return std::vector<uint32_t>{f.flag_n, f.flag_z, f.flag_c, f.flag_v}; };
    for (uint32_t a : values)
        for (uint32_t b : values)
            for (uint32_t in = 0; in < 2; ++in) {
                SCOPED_TRACE(testing::Message() << std::hex << a << " " << b << " " << in);
                const uint32_t add = add_with_flags(a, b, in);
                const std::vector<uint32_t> add_flags = flags_now();
                EXPECT_EQ(in ? a32_direct::add_nzcv<true>(a, b, in) : a32_direct::add_nzcv<false>(a, b, 0),
                          add);
                EXPECT_EQ(flags_now(), add_flags);
                const uint32_t sub = sub_with_flags(a, b, in);
                const std::vector<uint32_t> sub_flags = flags_now();
                EXPECT_EQ(in ? a32_direct::sub_nzcv<true>(a, b, in) : a32_direct::sub_nzcv<false>(a, b, 0),
                          sub);
                EXPECT_EQ(flags_now(), sub_flags);
            }
    f = saved;
}

// The forms' packed flags against the handlers' fields: the same sums packed, N and Z with C
// set or kept (V kept), and every condition over every value of the four flags, each packed
// from the fields and settled back as a stretch does.
TEST(DirectFormArithmetic, PackedFlagsMatchTheFields) {
    const uint32_t values[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu, 0x12345678u};
    cpsr_t &f = global.shadow_cpsr;
    const cpsr_t saved = f;
    auto fields = [&] { return std::vector<uint32_t>{f.flag_n, f.flag_z, f.flag_c, f.flag_v}; };
    auto set_fields = [&](uint32_t nzcv) {
        f.flag_n = nzcv >> 3 & 1, f.flag_z = nzcv >> 2 & 1, f.flag_c = nzcv >> 1 & 1, f.flag_v = nzcv & 1;
    };
    auto settled = [&] {
        set_fields(0xA); // stale values the settle must overwrite
        fast_flags_settle();
        return fields();
    };
    for (uint32_t a : values)
        for (uint32_t b : values)
            for (uint32_t in = 0; in < 2; ++in) {
                SCOPED_TRACE(testing::Message() << std::hex << a << " " << b << " " << in);
                const uint32_t add = add_with_flags(a, b, in);
                const std::vector<uint32_t> add_flags = fields();
                fast_flags = {0xFF, 0xFF};
                EXPECT_EQ((in ? a32_direct::add_nzcv<true, true>(a, b, in)
                              : a32_direct::add_nzcv<false, true>(a, b, 0)),
                          add);
                EXPECT_EQ(settled(), add_flags);
                const uint32_t sub = sub_with_flags(a, b, in);
                const std::vector<uint32_t> sub_flags = fields();
                fast_flags = {0xFF, 0xFF};
                EXPECT_EQ((in ? a32_direct::sub_nzcv<true, true>(a, b, in)
                              : a32_direct::sub_nzcv<false, true>(a, b, 0)),
                          sub);
                EXPECT_EQ(settled(), sub_flags);
            }
    for (uint32_t before = 0; before < 16; ++before)
        for (uint32_t r : values) {
            SCOPED_TRACE(testing::Message() << std::hex << before << " " << r);
            const uint32_t n = r >> 31, z = r == 0, c = before >> 1 & 1, v = before & 1;
            set_fields(before);
            fast_flags_pack();
            a32_direct::pack_nz<false>(r);
            EXPECT_EQ(settled(), (std::vector<uint32_t>{n, z, c, v}));
            set_fields(before);
            fast_flags_pack();
            a32_direct::pack_nz<true>(r, 1 - c);
            EXPECT_EQ(settled(), (std::vector<uint32_t>{n, z, 1 - c, v}));
            set_fields(before);
            fast_flags_pack();
            a32_direct::pack_nz<false>(uint64_t(r) << 32 | (r & 1)); // of 64 bits
            EXPECT_EQ(settled(), (std::vector<uint32_t>{n, r == 0, c, v}));
        }
    for (uint32_t nzcv = 0; nzcv < 16; ++nzcv) {
        set_fields(nzcv);
        fast_flags_pack();
        EXPECT_EQ(settled(), (std::vector<uint32_t>{nzcv >> 3, nzcv >> 2 & 1, nzcv >> 1 & 1, nzcv & 1}));
        set_fields(nzcv);
        const bool fixed[16] = {
            packed_holds<0>(),  packed_holds<1>(),  packed_holds<2>(),  packed_holds<3>(),
            packed_holds<4>(),  packed_holds<5>(),  packed_holds<6>(),  packed_holds<7>(),
            packed_holds<8>(),  packed_holds<9>(),  packed_holds<10>(), packed_holds<11>(),
            packed_holds<12>(), packed_holds<13>(), packed_holds<14>(), packed_holds<15>()};
        for (uint32_t cc = 0; cc < 16; ++cc) {
            SCOPED_TRACE(testing::Message() << nzcv << " " << cc);
            const bool expected = cond_func[cc]() != 0;
            EXPECT_EQ(packed_holds(cc), expected);
            EXPECT_EQ(fixed[cc], expected);
        }
    }
    f = saved;
}

// arm7's early termination: the multiplier's bytes up to the last one that is not a copy of
// its sign, as the timing model counts them byte by byte.
TEST(DirectFormArithmetic, EarlyMultiplyBytes) {
    auto by_bytes = [](uint32_t v) {
        uint32_t mask = 0xFFFFFFFFu, m = 0;
        for (; v != 0 && v != mask; v >>= 8, mask >>= 8) ++m;
        return m;
    };
    const uint32_t values[] = {0,           1,           0x7F,        0x80,        0xFF,        0x100,
                               0xFFFF,      0x10000,     0xFFFFFF,    0x1000000,   0x7FFFFFFFu, 0x80000000u,
                               0xFFFFFF80u, 0xFFFFFF7Fu, 0xFFFF8000u, 0xFF800000u, 0xFFFFFFFFu, 0xFFFFFFFEu};
    for (uint32_t v : values) EXPECT_EQ(mult_early_bytes(v), by_bytes(v)) << std::hex << v;
    for (uint32_t i = 0, v = 1; i < 2000; ++i, v = v * 1103515245u + 12345u)
        EXPECT_EQ(mult_early_bytes(v >> (i % 32)), by_bytes(v >> (i % 32))) << std::hex << v;
}

TEST(ArmDirectForms, UntracedRunsMatchTheHandlers) {
    expect_arm_direct(kArm, kArmSteps, 2, kCode + 4 * 47); // ends at the B to itself
}

TEST(ArmDirectForms, EveryConditionOverEveryFlagValueMatchesTheHandlers) {
    // The MSRs keep their handler.
    expect_arm_direct(kArmEveryCondition, 880, 0, kCode + 4 * 54, {"arm7", "arm9e"}, {4 * 3, 4 * 46, 4 * 49});
}

TEST(ArmDirectForms, LongMultipliesAndRegisterShiftsMatchTheHandlers) {
    expect_arm_direct(kArmLong, 260, 0, kCode + 4 * 29);
}

TEST(ArmDirectForms, CarryChainsAndShiftedIndexesMatchTheHandlers) {
    expect_arm_direct(kArmCarry, 170, 0, kCode + 4 * 17);
}

// A32, sixteen rounds, each with another value of N, Z, C and V set by MSR, of the flags
// crossing the borders of stretches: conditions right after the MSR, ADCS and RSCS (RRX) read
// C, MRS reads what they set, MOVS (LSL #0) keeps C for the ADC after.
const std::vector<uint32_t> kArmFlagBorders = {
    0xe3a0c010, // mov r12, #16
    0xe1a00e0c, // loop: lsl r0, r12, #28
    0xe128f000, // msr CPSR_f, r0
    0x42811001, // addmi r1, r1, #1
    0x02811002, // addeq r1, r1, #2
    0x22811004, // addcs r1, r1, #4
    0x62811008, // addvs r1, r1, #8
    0xe0b221ec, // adcs r2, r2, r12, ror #3
    0xe10f3000, // mrs r3, CPSR
    0xe0844e23, // add r4, r4, r3, lsr #28
    0xe0f55060, // rscs r5, r5, r0, rrx
    0xe10f3000, // mrs r3, CPSR
    0xe0834084, // add r4, r3, r4, lsl #1
    0xe1b06005, // movs r6, r5
    0xe0a77e26, // adc r7, r7, r6, lsr #28
    0xe25cc001, // subs r12, r12, #1
    0x1affffef, // bne loop
    0xeafffffe, // b .
};

TEST(ArmDirectForms, FlagsCrossStretchBordersAsTheHandlersLeaveThem) {
    // The MSR and the MRSs keep their handlers.
    expect_arm_direct(kArmFlagBorders, 280, 0, kCode + 4 * 17, {"arm7", "arm9e"}, {4 * 2, 4 * 8, 4 * 11});
}

TEST(ArmDirectForms, HalfwordMultipliesMatchTheHandlers) {
    expect_arm_direct(kArmDsp, 110, 0, kCode + 4 * 12, {"arm9e"});
}

// Words as the halfwords load_thumb stores.
std::vector<uint16_t> halves_of(std::initializer_list<uint32_t> words) {
    std::vector<uint16_t> h;
    for (uint32_t w : words) {
        h.push_back(uint16_t(w));
        h.push_back(uint16_t(w >> 16));
    }
    return h;
}

// A loop at 0x4000, whose entries share the A32 store's slots with address 0, then a branch to
// 0. A breakpoint set and cleared at 0x4000 (and a change of core, which unbuilds every record)
// after the loop has run direct steps must not let address 0 run the loop's record.
TEST(ArmDirectForms, RecordsOfTheSameSlotAfterTheyAreDropped) {
    struct Case {
        const char *core, *then;
    };
    for (const Case c : {Case{"arm7", nullptr}, Case{"arm9e", nullptr}, Case{"thumb2", nullptr},
                         Case{"arm9e", "arm7"}, Case{"arm7", "arm9e"}}) {
        SCOPED_TRACE(std::string(c.core) + (c.then ? std::string(" then ") + c.then : ""));
        in_child([c] {
            init(c.core);
            load_thumb(halves_of({0xE3A00007,   // mov r0, #7
                                  0xE3A02009,   // mov r2, #9
                                  0xEAFFFFFE}), // b .
                       0);
            load_thumb(halves_of({0xE2811001,   // add r1, r1, #1
                                  0xE3510005,   // cmp r1, #5
                                  0x1AFFFFFC,   // bne 0x4000
                                  0xEAFFEFFB}), // b 0
                       0x4000);
            set_arm_mode();
            set_reg_val(0, 0);
            set_reg_val(1, 0);
            set_reg_val(2, 0);
            for (uint32_t n : {1u, 2u, 4u, 8u}) sim_run(n); // five rounds of the loop
            ASSERT_EQ(global.pc, 0x400Cu);
            TRG_ARGS bp{};
            bp.trg_addr = 0x4000;
            TRG_call(TRG_BP_SET, &bp);
            TRG_call(TRG_BP_CLR, &bp);
            if (c.then && std::string(c.then) == "arm7") {
                setFeature(arm7_FEATURE);
            } else if (c.then) {
                unsetFeature(arm7_FEATURE);
                setFeature(archv5_FEATURE);
            }
            sim_run(3);
            EXPECT_EQ(reg(0), 7u);
            EXPECT_EQ(reg(1), 5u);
            EXPECT_EQ(reg(2), 9u);
            EXPECT_EQ(global.pc, 8u);
        });
    }
}

namespace {

// ARMv5TE, ten rounds of CLZ: of a value shifted left four bits a round (to 0, then 32), of
// the round counter, of its own register, of a value with the top bit set, conditional, and
// with the result read by the next instruction.
const std::vector<uint32_t> kArmClz = {
    0xe3a0c00a, // mov r12, #10
    0xe3a03001, // mov r3, #1
    0xe16f0f13, // clz r0, r3
    0xe0866000, // add r6, r6, r0
    0xe16f1f1c, // clz r1, r12
    0xe1a03203, // lsl r3, r3, #4
    0xe31c0001, // tst r12, #1
    0x116f4f13, // clzne r4, r3
    0xe16f5f15, // clz r5, r5
    0xe1e07003, // mvn r7, r3
    0xe16f8f17, // clz r8, r7
    0xe25cc001, // subs r12, r12, #1
    0x1afffff4, // bne the first clz
    0xeafffffe, // b .
};

// 16-bit Thumb, twelve rounds of MULS: by a register that grows, by the round counter (few
// significant bytes), of a register by itself, and of a sum read right after the product.
const std::vector<uint16_t> kThumbMuls = {
    0x270c, // movs r7, #12
    0x4348, // loop: muls r0, r1
    0x4379, // muls r1, r7
    0x4352, // muls r2, r2
    0x1c43, // adds r3, r0, #1
    0x435c, // muls r4, r3
    0x3f01, // subs r7, #1
    0xd1f8, // bne loop
    0xe7fe, // b .
};
// Thumb-2, twelve rounds of a MUL inside an IT block, whose product is 0 in one round (it
// leaves Z as the compare set it, which the BNE after reads), and a MULS after the block.
const std::vector<uint16_t> kMulInIt = {
    0x270c, // movs r7, #12
    0x1fbe, // loop: subs r6, r7, #6
    0x2f05, // cmp r7, #5
    0xbfc8, // it gt
    0x4375, // mulgt r5, r6
    0xd100, // bne the muls
    0x3001, // adds r0, #1
    0x4379, // muls r1, r7
    0x3f01, // subs r7, #1
    0xd1f6, // bne loop
    0xe7fe, // b .
};

} // namespace

TEST(ArmDirectForms, CountLeadingZerosMatchesTheHandler) {
    expect_arm_direct(kArmClz, 120, 0, kCode + 4 * 13, {"arm9e"});
}

TEST(ThumbDirectForms, MultipliesMatchTheHandlers) {
    struct Case {
        const char *core;
        const std::vector<uint16_t> *code;
        uint32_t end;
        std::vector<uint32_t> formed;
    };
    const Case cases[] = {
        {"arm7", &kThumbMuls, 0x10, {0x2, 0x4, 0x6, 0xa}},
        {"arm9e", &kThumbMuls, 0x10, {0x2, 0x4, 0x6, 0xa}},
        {"thumb2", &kThumbMuls, 0x10, {0x2, 0x4, 0x6, 0xa}},
        {"thumb2", &kMulInIt, 0x14, {0x8, 0xe}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.core) + (c.code == &kMulInIt ? " in IT" : ""));
        in_child([&] {
            init(c.core);
            load_thumb(*c.code);
            const Outcome direct = run_from_start(false, 130);
            const tid_t *store = isa_mode_tid_stores[thumb];
            for (uint32_t off : c.formed)
                EXPECT_NE(store[tid_index(kCode + off)].fast.form, 0) << std::hex << off;
            const Outcome handlers = run_from_start(true, 130);
            expect_same(direct, handlers);
            EXPECT_EQ(direct.insts, 130u);
            EXPECT_EQ(direct.pc, kCode + c.end);
        });
    }
}

namespace {

// Thumb-2, twelve rounds of the 32-bit LDM and STM: PUSH.W and POP.W (of LR, then of PC) of
// high and low registers around a BL, STMIA of a list that holds Rn, LDMDB with write-back and
// LDMIA into Rn.
const std::vector<uint16_t> kThumb2Multiple = {
    0x270c,         // movs r7, #12
    0xe92d, 0x4330, // loop: push.w {r4, r5, r8, r9, lr}
    0xf000, 0xf805, // bl sub
    0xe8bd, 0x4330, // pop.w {r4, r5, r8, r9, lr}
    0x3f01,         // subs r7, #1
    0xd1f7,         // bne loop
    0xe7fe,         // b .
    0xe92d, 0x4110, // sub: push.w {r4, r8, lr}
    0x44b8,         // add r8, r7
    0x466e,         // mov r6, sp
    0x3e10,         // subs r6, #16
    0xe886, 0x0150, // stmia.w r6, {r4, r6, r8}
    0xe936, 0x0003, // ldmdb.w r6!, {r0, r1}
    0x3610,         // adds r6, #16
    0xe896, 0x0044, // ldmia.w r6, {r2, r6}
    0xe8bd, 0x8110, // pop.w {r4, r8, pc}
};

} // namespace

TEST(ThumbDirectForms, LoadAndStoreMultipleMatchTheHandlers) {
    in_child([&] {
        init("thumb2");
        load_thumb(kThumb2Multiple);
        const Outcome direct = run_from_start(false, 200);
        const tid_t *store = isa_mode_tid_stores[thumb];
        for (uint32_t off : {0x2, 0xa, 0x14, 0x1e, 0x22, 0x28, 0x2c})
            EXPECT_NE(store[tid_index(kCode + off)].fast.form, 0) << std::hex << off;
        const Outcome handlers = run_from_start(true, 200);
        expect_same(direct, handlers);
        EXPECT_EQ(direct.insts, 200u);
        EXPECT_EQ(direct.pc, kCode + 0x12);
    });
}
