// Timing, register-usage, set-state and DSP multiply actions, and the interlock model.
#include <map>

#include "fixture.h"
#include "sim_test_util.h"

namespace {

// Checks cycle counts, register-usage masks, state changes and multiply results one action at a
// time, then stall cycles over short instruction sequences. The first group selects a core with
// features, gets an action function from a decoder, runs it and reads the simulator globals back;
// a null function means the core has no such action. The second group puts table_decode in place
// of the simulator's decoder, so that table_handler executes made-up Insn records while run_costs
// measures each TRG_STEP. Tests that initialise a full target do so in a child process, because
// its state is global.
struct MultipleCase {
    feature_t core;
    bool load;
    int16_t nregs, pcset;
    int32_t cycles;
};

// SimState already supplies the test base class, so only the parameter interface is added;
// TestWithParam would bring that base in twice.
class MultipleTiming : public SimState, public ::testing::WithParamInterface<MultipleCase> {};

TEST_P(MultipleTiming, CyclesPerCore) {
    const MultipleCase &c = GetParam();
    features({c.core});
    action_struct ap{};
    act_func_t f = c.load ? decode_ldmtiming(0, &ap) : decode_stmtiming(0, &ap);
    ASSERT_NE(f, nullptr);
    // Set after decoding, so the action must read both fields when it runs.
    entry.nregs = c.nregs;
    entry.pcset = c.pcset;
    f(&ap);
    EXPECT_EQ(cur_insn_cycle_count, c.cycles);
}

// The archv5 rows fit max(2, nregs), plus 4 when PC is loaded: 4 registers cost 4, or 8 with PC.
// On arm7 a load costs nregs + 2, with 2 more for PC, and a store nregs + 1, so storing 5 costs 6.
INSTANTIATE_TEST_SUITE_P(Cores, MultipleTiming,
                         ::testing::Values(MultipleCase{archv5_and_higher_FEATURE, true, 1, 0, 2},
                                           MultipleCase{archv5_and_higher_FEATURE, true, 4, 0, 4},
                                           MultipleCase{archv5_and_higher_FEATURE, true, 4, 1, 8},
                                           MultipleCase{archv5_and_higher_FEATURE, false, 1, 0, 2},
                                           MultipleCase{archv5_and_higher_FEATURE, false, 5, 0, 5},
                                           MultipleCase{arm7_FEATURE, true, 4, 0, 6},
                                           MultipleCase{arm7_FEATURE, true, 4, 1, 8},
                                           MultipleCase{arm7_FEATURE, false, 5, 0, 6}));

struct MulCase {
    feature_t core;
    // Accumulate is 4, long is 2 and flag-setting is 1; they form the low three bits of the decode
    // word.
    uint32_t flags; // accumulate, long, flag-setting
    uint32_t rs;
    int32_t cycles;
};

class MultiplyTiming : public SimState, public ::testing::WithParamInterface<MulCase> {};

TEST_P(MultiplyTiming, CyclesPerCore) {
    const MulCase &c = GetParam();
    features({c.core});
    // The decode word below names register 3 as Rs, just above the flag bits.
    r(3) = c.rs;
    action_struct ap{};
    act_func_t f = decode_multtiming(3u << 3 | c.flags, &ap);
    ASSERT_NE(f, nullptr);
    f(&ap);
    EXPECT_EQ(cur_insn_cycle_count, c.cycles);
}

// The arm7 rows fit 1 cycle, plus one per significant byte of Rs, plus one each for accumulate and
// long. 0x100 needs two bytes and costs 3; 0xFFFFFF00 needs one, as leading ones do not count; 0
// and 0xFFFFFFFF need none. 0x12345678 with accumulate and long costs 1 + 4 + 2 = 7. The archv5
// rows fit 2 cycles, plus 1 for long and 2 for flag-setting, with accumulate free.
INSTANTIATE_TEST_SUITE_P(
    Cores, MultiplyTiming,
    ::testing::Values(
        MulCase{arm7_FEATURE, 0, 0x100, 3}, MulCase{arm7_FEATURE, 0, 0xFFFFFF00, 2},
        MulCase{arm7_FEATURE, 0, 0, 1}, MulCase{arm7_FEATURE, 0, 0xFFFFFFFF, 1},
        MulCase{arm7_FEATURE, 6, 0x12345678, 7}, MulCase{arm7_FEATURE, 4, 0x7F, 3},
        MulCase{archv5_and_higher_FEATURE, 0, 0x12345678, 2}, MulCase{archv5_and_higher_FEATURE, 1, 0, 4},
        MulCase{archv5_and_higher_FEATURE, 4, 0, 2}, MulCase{archv5_and_higher_FEATURE, 5, 0, 4},
        MulCase{archv5_and_higher_FEATURE, 2, 0, 3}, MulCase{archv5_and_higher_FEATURE, 6, 0, 3},
        MulCase{archv5_and_higher_FEATURE, 3, 0, 5}, MulCase{archv5_and_higher_FEATURE, 7, 0, 5}));

TEST_F(SimState, CoreChoiceOfTheTimingDecoders) {
    action_struct ap{};
    features({arm7_FEATURE, archv5_and_higher_FEATURE});
    EXPECT_EQ(decode_multtiming(0, &ap), act_func_multtiming_timing_mult_1);
    EXPECT_EQ(decode_ldmtiming(0, &ap), act_func_ldmtiming_timing_ldm_1);
    EXPECT_EQ(decode_setstate(0, &ap), act_func_setstate_set_state_1);
    EXPECT_EQ(decode_ruinfo(0, &ap), act_func_ruinfo_reg_usage_info_1);
    features({archv6_FEATURE});
    for (auto d : {decode_ldmtiming, decode_stmtiming, decode_multtiming, decode_ruinfo, decode_setstate,
                   decode_smlasub, decode_smulsub, decode_smlalsub})
        EXPECT_EQ(d(0, &ap), nullptr);
    // Decoders that return null must not leave usage bits in the entry.
    EXPECT_EQ(entry.used_regs, 0u);
}

TEST_F(SimState, RegisterUsageAndSetState) {
    features({archv5_and_higher_FEATURE});
    action_struct ap{};
    act_func_t f = decode_ruinfo(0, &ap);
    entry.cur_reg = 9;
    f(&ap);
    EXPECT_EQ(entry.used_regs, 1u << 9);
    f = decode_setstate(0, &ap);
    // Bit 0 of the PC selects the state: 0x8001 gives Thumb and 2-byte instructions, 0x8000 gives
    // ARM and 4-byte ones.
    r(15) = 0x8001;
    f(&ap);
    EXPECT_EQ(global.shadow_cpsr.flag_t, 1u);
    EXPECT_EQ(global.sz_1_inst, 2u);
    r(15) = 0x8000;
    f(&ap);
    EXPECT_EQ(global.shadow_cpsr.flag_t, 0u);
    EXPECT_EQ(global.sz_1_inst, 4u);
    features({arm7_FEATURE});
    f = decode_setstate(0, &ap);
    // On arm7 the same odd value must not switch to Thumb.
    r(15) = 0x8001;
    f(&ap);
    EXPECT_EQ(global.shadow_cpsr.flag_t, 0u);
}

struct DspCase {
    const char *what;
    act_func_t (*decoder)(uint32_t, action_struct *);
    uint32_t word;
    uint32_t r1, r2, r3, r4; // register values before
    // Cases with a 32-bit result name one register twice and repeat its value in lo and hi.
    uint32_t dst_lo, dst_hi; // register numbers read afterwards
    uint32_t lo, hi;
    uint32_t q;
    int32_t cycles;
};

class DspMultiply : public SimState, public ::testing::WithParamInterface<DspCase> {};

TEST_P(DspMultiply, Results) {
    const DspCase &c = GetParam();
    features({DSP_FEATURE});
    // The case words use r1 as Rm, r2 as Rs, r3 as the accumulator or its low half, and r4 as the
    // high half.
    r(1) = c.r1, r(2) = c.r2, r(3) = c.r3, r(4) = c.r4;
    action_struct ap{};
    act_func_t f = c.decoder(c.word, &ap);
    ASSERT_NE(f, nullptr) << c.what;
    f(&ap);
    EXPECT_EQ(r(c.dst_lo), c.lo) << c.what;
    EXPECT_EQ(r(c.dst_hi), c.hi) << c.what;
    EXPECT_EQ(global.shadow_cpsr.flag_q, c.q) << c.what;
    EXPECT_EQ(cur_insn_cycle_count, c.cycles) << c.what;
}

// SMLA word: Rd 18:15, Rn 14:11, Rs 10:7, Rm 6:3, y bit 2, x bit 1 (1 = bottom).
constexpr uint32_t smla(uint32_t rd, uint32_t rn, uint32_t rs, uint32_t rm, uint32_t x, uint32_t y) {
    return rd << 15 | rn << 11 | rs << 7 | rm << 3 | y << 2 | x << 1;
}
// With no accumulator field, Rd moves down to bit 11. As in smla, 1 picks the bottom half, the
// opposite of smlal.
constexpr uint32_t smul(uint32_t rd, uint32_t rs, uint32_t rm, uint32_t x, uint32_t y) {
    return rd << 11 | rs << 7 | rm << 3 | y << 2 | x << 1;
}
// SMLAL word: RdHi 17:14, RdLo 13:10, Rs 9:6, Rm 5:2, y bit 1, x bit 0 (1 = top).
constexpr uint32_t smlal(uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rm, uint32_t x, uint32_t y) {
    return hi << 14 | lo << 10 | rs << 6 | rm << 2 | y << 1 | x;
}

// In the overflow case 0x7FFF * 0x7FFF = 0x3FFF0001, and adding 0x7FFFFFFF gives 0xBFFF0000: the
// sum wraps without saturating and Q is set. smulbt multiplies -2 by 3 to get -6. smlaltt adds 1
// to 0x1FFFFFFFF, so the carry must reach the high word.
INSTANTIATE_TEST_SUITE_P(
    Forms, DspMultiply,
    ::testing::Values(DspCase{"smlabb overflow", decode_smlasub, smla(0, 3, 2, 1, 1, 1), 0x7FFF, 0x7FFF,
                              0x7FFFFFFF, 0, 0, 0, 0x7FFFFFFFu + 0x3FFF0001u, 0x7FFFFFFFu + 0x3FFF0001u, 1,
                              1},
                      DspCase{"smlatt", decode_smlasub, smla(0, 3, 2, 1, 0, 0), 0xFFFF0000, 0x00020000, 5, 0,
                              0, 0, 3, 3, 0, 1},
                      DspCase{"smulbt", decode_smulsub, smul(0, 2, 1, 1, 0), 0x0000FFFE, 0x00030000, 0, 0, 0,
                              0, 0xFFFFFFFA, 0xFFFFFFFA, 0, 1},
                      DspCase{"smlalbb zero", decode_smlalsub, smlal(4, 3, 2, 1, 0, 0), 0x12340000, 0,
                              0x80000000, 0, 3, 4, 0x80000000, 0, 0, 4},
                      DspCase{"smlaltt -1*-1", decode_smlalsub, smlal(4, 3, 2, 1, 1, 1), 0xFFFF0000,
                              0xFFFF0000, 0xFFFFFFFF, 0x00000001, 3, 4, 0, 2, 0, 4}));

TEST_F(SimState, DspUsageBitsAndSticky) {
    features({DSP_FEATURE});
    action_struct ap{};
    // Decoding alone fills the masks. The accumulator r3 counts as used, but only the factors r1
    // and r2 are needed in the first execute cycle.
    decode_smlasub(smla(5, 3, 2, 1, 1, 1), &ap);
    EXPECT_EQ(entry.used_regs, 1u << 3 | 1u << 2 | 1u << 1);
    EXPECT_EQ(entry.first_exec_cycle_regs, 1u << 2 | 1u << 1);
    EXPECT_EQ(entry.regs_with_next_cycle_latency, 1u << 5);
    // 1 * 1 + 1 does not overflow, so the action must leave an already set Q alone, not clear it.
    global.shadow_cpsr.flag_q = 1;
    r(1) = 1, r(2) = 1, r(3) = 1;
    act_func_smlasub_sub_smla_0(&ap);
    EXPECT_EQ(global.shadow_cpsr.flag_q, 1u);
    EXPECT_EQ(r(5), 2u);
}

TEST(Coprocessor, FormsTakeTheUndefinedException) {
    // clang-format off
    in_child([] {
        init_target("arm9e");
        map_text(0x8000, 16);
        tid_t &e = global.tid_store[tid_index(0x8000)];
        e.address = 0x8000;
        global.iptr = &e;
        action_struct ap{};
        for (auto d : {decode_coproc, decode_coprocdata, decode_coprocload, decode_coprocstore, decode_mov2arm,
                       decode_mov2coproc}) {
            // Mode and bp_hit are reset on each pass; otherwise the previous decoder's exception
            // would already satisfy the checks.
            set_cpu_mode(supervisor_mode);
            bp_hit = false;
            act_func_t f = d(0, &ap);
            ASSERT_NE(f, nullptr);
            f(&ap);
            EXPECT_TRUE(bp_hit);
            EXPECT_EQ(global.next_pc, 4u);
            EXPECT_EQ(global.cpu_mode, uint32_t(undefined_mode));
        }
    });
    // clang-format on
}

// ---------------------------------------------------------------------------------------------
// Interlock model of the arm9e loop, on a table of made-up instructions.

struct Insn {
    // Masks with one bit per register. The defaults describe a one-cycle instruction that touches
    // no register, which is also what program yields for an address it lacks.
    uint32_t used = 0, set = 0, first_exec = 0, first_mem = 0, next_lat = 0;
    int32_t cycles = 1;
    uint32_t latency = 0;
    bool fails = false;
};
std::map<uint32_t, Insn> program;

void table_handler() {
    const Insn &i = program[global.iptr->address];
    // A failing instruction adds no cycles and no latency here, yet the failing user case expects
    // a step cost of 1.
    if (i.fails) return;
    cur_insn_cycle_count += i.cycles;
    mcycle_latency = i.latency;
}

inst_type_t table_decode(uint32_t addr) {
    tid_begin_decode(addr);
    const Insn &i = program[addr];
    tid_t *e = global.iptr;
    e->used_regs = i.used;
    e->set_regs = i.set;
    e->first_exec_cycle_regs = i.first_exec;
    e->first_mem_cycle_regs = i.first_mem;
    e->regs_with_next_cycle_latency = i.next_lat;
    e->sem_func = table_handler;
    return inst_default_inst;
}

std::vector<uint64_t> run_costs(const std::vector<Insn> &insns) {
    init_target("arm9e");
    map_text(0x8000, 0x100);
    for (size_t k = 0; k < insns.size(); ++k) program[0x8000 + 4 * uint32_t(k)] = insns[k];
    // Replaces the decoder of each mode as well as the current one, so a later choice by mode
    // still finds the table.
    for (auto &f : isa_mode_decodeFns) f = table_decode;
    global.decodeFn = table_decode;
    write_reg(15, 0x8000);
    std::vector<uint64_t> costs;
    for (size_t k = 0; k < insns.size(); ++k) {
        uint64_t before = global.cycles;
        call(TRG_STEP, args_at(0));
        costs.push_back(global.cycles - before);
    }
    return costs;
}

constexpr uint32_t R0 = 1, R1 = 2;

struct StallCase {
    const char *what;
    std::vector<Insn> insns;
    std::vector<uint64_t> costs;
    // Stalls alone: the sum of costs minus the instructions' own cycles.
    uint64_t latency_total;
};

class Interlocks : public ::testing::TestWithParam<StallCase> {};

TEST_P(Interlocks, StallCycles) {
    const StallCase &c = GetParam();
    in_child([&c] {
        EXPECT_EQ(run_costs(c.insns), c.costs) << c.what;
        EXPECT_EQ(tot_cycl_latency, c.latency_total) << c.what;
    });
}

Insn ldr(uint32_t dst, uint32_t lat) {
    Insn i;
    i.set = dst;
    i.latency = lat;
    return i;
}
Insn user(uint32_t regs, int32_t cycles = 1) {
    Insn i;
    i.used = regs;
    i.first_exec = regs;
    i.cycles = cycles;
    return i;
}

// An instruction that needs a pending register waits for the rest of its latency, and instructions
// in between use that latency up. With latency 2, an immediate 2-cycle user costs 2 + 2 = 4, while
// one instruction in between leaves a single stall. In the last row only the memory-cycle user
// stalls.
INSTANTIATE_TEST_SUITE_P(
    Model, Interlocks,
    ::testing::Values(
        StallCase{"ldr then use", {ldr(R0, 1), user(R0)}, {1, 2}, 1},
        StallCase{"ldr then other", {ldr(R0, 1), user(R1)}, {1, 1}, 0},
        StallCase{"ldrb, other, use", {ldr(R0, 2), user(R1), user(R0)}, {1, 1, 2}, 1},
        StallCase{"ldrb then use twice", {ldr(R0, 2), user(R0, 2), user(R0)}, {1, 4, 1}, 2},
        StallCase{"ldr, other, use", {ldr(R0, 1), user(R1), user(R0)}, {1, 1, 1}, 0},
        StallCase{"alu result", {Insn{0, R0}, user(R0)}, {1, 1}, 0},
        StallCase{"failing user", {ldr(R0, 1), Insn{R0, 0, R0, 0, 0, 1, 0, true}, user(R0)}, {1, 1, 1}, 0},
        StallCase{"next-cycle latency",
                  {Insn{0, R0, 0, 0, R0, 2}, Insn{0, 0, 0, R0}, Insn{0, 0, R0}},
                  {2, 2, 1},
                  1}));

} // namespace
