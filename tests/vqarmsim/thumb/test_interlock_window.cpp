// The arm9e register-interlock window across untraced runs: loads whose registers stall the
// next step or the one after, conditions that fail between a load and its use, multiplies
// whose result comes late, and the ends of runs and breakpoint stops falling at every place
// of those chains. After every run the untraced steps must leave what the ordinary steps
// leave: registers, cycles, stalls, the window the next run starts from, mcycle_latency and
// the entry counts.
#include "thumb_harness.h"

#include <algorithm>
#include <vector>

using namespace th;

namespace {

constexpr uint32_t kData = 0x40000, kDataSize = 0x400;

// 24 rounds over bytes at r8 (which moves on by one a round) and words at r10.
const std::vector<uint32_t> kChains = {
    0xe3a07018, // mov r7, #24
    0xe3a08701, // mov r8, #0x40000
    0xe288ac01, // add r10, r8, #0x100
    0xe3a01000, // mov r1, #0
    0xe4d80001, // loop: ldrb r0, [r8], #1
    0xe0811000, // add r1, r1, r0          the byte, at once
    0xe5d82003, // ldrb r2, [r8, #3]
    0xe0233001, // eor r3, r3, r1
    0xe0833002, // add r3, r3, r2          the byte, one step later
    0xe5d84005, // ldrb r4, [r8, #5]
    0xe3170001, // tst r7, #1
    0x10855004, // addne r5, r5, r4        in odd rounds only
    0xe0866004, // add r6, r6, r4          after a condition that failed or not
    0xe49a9004, // ldr r9, [r10], #4
    0xe0811009, // add r1, r1, r9          the word, at once
    0x05d80000, // ldrbeq r0, [r8]         in even rounds only
    0xe0811000, // add r1, r1, r0
    0xe00b0391, // mul r11, r1, r3
    0xe28bc001, // add r12, r11, #1        the product, at once
    0xe5d80002, // ldrb r0, [r8, #2]
    0xe5d82004, // ldrb r2, [r8, #4]
    0xe0811000, // add r1, r1, r0          one byte one step later, the other at once
    0xe0811002, // add r1, r1, r2
    0xe5d84006, // ldrb r4, [r8, #6]
    0x159a9000, // ldrne r9, [r10]
    0xe02b1994, // mla r11, r4, r9, r1
    0xe50ab004, // str r11, [r10, #-4]
    0xe5d80001, // ldrb r0, [r8, #1]
    0xe5ca0080, // strb r0, [r10, #0x80]   the byte, at once, as the value stored
    0xe2577001, // subs r7, r7, #1
    0x1affffe4, // bne loop
    0xeafffffe, // b .
};
constexpr uint32_t kLoop = kCode + 0x10, kDone = kCode + 4 * 31;
constexpr uint32_t kSteps = 4 + 24 * 27;

// Byte loads in pairs and threes: a register both near and far (loaded twice in a row), far
// registers passed on after such a pair, the step after a pair whose condition fails, the
// near and far ones of a pair used by one step, and a byte used as a word load's index.
const std::vector<uint32_t> kPairs = {
    0xe3a07018, // mov r7, #24
    0xe3a08701, // mov r8, #0x40000
    0xe288ac01, // add r10, r8, #0x100
    0xe3a01000, // mov r1, #0
    0xe4d80001, // loop: ldrb r0, [r8], #1
    0xe5d80003, // ldrb r0, [r8, #3]       r0 near and far
    0xe0811000, // add r1, r1, r0          both at once
    0xe5d82001, // ldrb r2, [r8, #1]
    0xe5d82002, // ldrb r2, [r8, #2]
    0xe0855008, // add r5, r5, r8          neither: r2 passed on
    0xe0866002, // add r6, r6, r2          r2 far
    0xe3170001, // tst r7, #1
    0xe5d83004, // ldrb r3, [r8, #4]
    0xe5d84005, // ldrb r4, [r8, #5]
    0x00899003, // addeq r9, r9, r3        in even rounds only
    0xe08bb004, // add r11, r11, r4
    0xe5d80006, // ldrb r0, [r8, #6]
    0xe5d80007, // ldrb r0, [r8, #7]
    0x10899005, // addne r9, r9, r5        in odd rounds only, after r0 near and far
    0xe08cc000, // add r12, r12, r0
    0xe5d82008, // ldrb r2, [r8, #8]
    0xe5d83009, // ldrb r3, [r8, #9]
    0xe5d8400a, // ldrb r4, [r8, #10]
    0xe0821003, // add r1, r2, r3          r3 far, r2 no longer
    0xe0811004, // add r1, r1, r4
    0xe5d8000b, // ldrb r0, [r8, #11]
    0xe79a9100, // ldr r9, [r10, r0, lsl #2]  the byte as the index
    0xe0811009, // add r1, r1, r9
    0xe5d8300c, // ldrb r3, [r8, #12]
    0xe5d8300d, // ldrb r3, [r8, #13]
    0x15d8300e, // ldrbne r3, [r8, #14]    a third, in odd rounds only
    0xe0811003, // add r1, r1, r3
    0xe2577001, // subs r7, r7, #1
    0x1affffe1, // bne loop
    0xeafffffe, // b .
};
constexpr uint32_t kPairsDone = kCode + 4 * 34, kPairsSteps = 4 + 24 * 30;

// Steps that leave the run of steps beside one another in every way: halfword loads at odd
// addresses (the handler's), a second and a third data segment (the code's literal) for
// the two read windows, a branch over a literal, conditions that fail, a loop.
constexpr uint32_t kMore = 0x60000;
const std::vector<uint32_t> kLeaving = {
    0xe3a07018, // mov r7, #24
    0xe3a08701, // mov r8, #0x40000
    0xe288ac01, // add r10, r8, #0x100
    0xe3a0b806, // mov r11, #0x60000
    0xe3a01000, // mov r1, #0
    0xe4d80001, // loop: ldrb r0, [r8], #1
    0xe1d820b0, // ldrh r2, [r8]           odd in every other round
    0xe0811002, // add r1, r1, r2
    0xe79b4000, // ldr r4, [r11, r0]       the second segment
    0xe0811004, // add r1, r1, r4
    0xe59f500c, // ldr r5, [pc, #12]       the code's segment
    0xe0211005, // eor r1, r1, r5
    0xe1d830b1, // ldrh r3, [r8, #1]       odd in the other rounds
    0xe0811003, // add r1, r1, r3
    0xea000000, // b skip
    0x12345678, // .word
    0xe58b1040, // skip: str r1, [r11, #0x40]
    0xe7da6000, // ldrb r6, [r10, r0]
    0xe3170001, // tst r7, #1
    0x10811006, // addne r1, r1, r6
    0x11da20b1, // ldrhne r2, [r10, #1]    odd, in odd rounds only
    0xe2577001, // subs r7, r7, #1
    0x1affffed, // bne loop
    0xeafffffe, // b .
};
constexpr uint32_t kLeavingDone = kCode + 4 * 23, kLeavingSteps = 5 + 24 * 18;

// The program the helpers below load.
const std::vector<uint32_t> *program = &kChains;

// What a snapshot holds: the registers, the flags, then the pc and the rest.
constexpr size_t kPcWord = 17;
struct Snapshot {
    std::vector<uint32_t> words;
    std::vector<uint64_t> counts;
    bool operator==(const Snapshot &) const = default;
};

uint64_t cycles0, stalls0;
uint32_t insts0;

Snapshot snapshot() {
    Snapshot s;
    for (uint32_t r = 0; r < 16; ++r) s.words.push_back(global.reg[r].u);
    const cpsr_t &f = global.shadow_cpsr;
    s.words.push_back(f.flag_n * 8u + f.flag_z * 4u + f.flag_c * 2u + f.flag_v);
    for (uint32_t v : {global.pc, global.insts - insts0, global.last_pc, global.next_pc,
                       global.iptr ? global.iptr->address : 0u, last_set_regs, last_mcycle_latency,
                       last_regs_with_next_cycle_latency, mcycle_latency, uint32_t(cur_insn_cycle_count),
                       uint32_t(bp_hit)})
        s.words.push_back(v);
    s.counts.push_back(global.cycles - cycles0);
    s.counts.push_back(tot_cycl_latency - stalls0);
    for (uint32_t a = kCode; a < kCode + 4 * program->size(); a += 4)
        s.counts.push_back(get_persist_ptr(a)->e_count);
    return s;
}

std::vector<uint16_t> halfwords() {
    std::vector<uint16_t> h;
    for (uint32_t w : *program) {
        h.push_back(uint16_t(w));
        h.push_back(uint16_t(w >> 16));
    }
    return h;
}

void load(const char *core = "arm9e") {
    init(core);
    load_thumb(halfwords());
    TRG_ARGS a{};
    a.trg_addr = kData;
    a.trg_len = kDataSize * 8;
    a.trg_attr = TRG_ATTR_READ | TRG_ATTR_WRITE;
    ASSERT_EQ(TRG_call(TRG_MAP_SET, &a), 0);
}

// The program as at its start, decoded afresh, with counts and window cleared.
void restart() {
    write_bytes(kCode, le16_of(halfwords()));
    invalidate_decode_new(kCode, uint32_t(4 * program->size()));
    std::vector<uint8_t> fill(kDataSize);
    for (uint32_t i = 0; i < kDataSize; ++i) fill[i] = uint8_t(i * 29u + 3u);
    write_bytes(kData, fill);
    set_arm_mode();
    for (uint32_t r = 0; r < 15; ++r) global.reg[r].u = 0;
    set_reg_val(13, kStack);
    global.pc = kCode;
    cpsr_t &f = global.shadow_cpsr;
    f.flag_n = f.flag_z = f.flag_c = f.flag_v = 0;
    last_set_regs = last_mcycle_latency = last_regs_with_next_cycle_latency = mcycle_latency = 0;
    cur_insn_cycle_count = 0;
    bp_hit = false;
    cycles0 = global.cycles;
    stalls0 = tot_cycl_latency;
    insts0 = global.insts;
    for (uint32_t a = kCode; a < kCode + 4 * program->size(); a += 4) get_persist_ptr(a)->e_count = 0;
}

// Runs of 1, 2, ..., 10 steps over and over, so that a run ends at every place of the loop,
// up to `steps` in all or a breakpoint stop; a snapshot after each.
std::vector<Snapshot> runs(bool traced, uint32_t steps) {
    pc_trace = traced ? 1 : 0;
    pc_trace_file = nullptr;
    std::vector<Snapshot> out;
    for (uint32_t done = 0, k = 0; done < steps; ++k) {
        const uint32_t n = std::min(k % 10 + 1, steps - done);
        sim_run(n);
        done += n;
        out.push_back(snapshot());
        if (bp_hit) break;
    }
    pc_trace = 0;
    return out;
}

} // namespace

TEST(InterlockWindow, RunsEndingAnywhereInAChainMatchTheOrdinarySteps) {
    in_child([] {
        load();
        restart();
        const std::vector<Snapshot> direct = runs(false, kSteps);
        restart();
        const std::vector<Snapshot> handlers = runs(true, kSteps);
        ASSERT_EQ(direct.size(), handlers.size());
        for (size_t i = 0; i < direct.size(); ++i) EXPECT_TRUE(direct[i] == handlers[i]) << "after run " << i;
        EXPECT_EQ(direct.back().words[kPcWord], kDone);
        EXPECT_GT(direct.back().counts[1], 24u * 6); // the chains stalled
    });
}

// A breakpoint at a load's use right after it, one step after it, after a failed condition,
// after two loads, and at a multiply's use: the stop and the run after it.
TEST(InterlockWindow, BreakpointStopsInsideAChainMatchTheOrdinarySteps) {
    for (uint32_t at : {kLoop + 4 * 1, kLoop + 4 * 4, kLoop + 4 * 8, kLoop + 4 * 14, kLoop + 4 * 17,
                        kLoop + 4 * 18, kLoop + 4 * 24}) {
        SCOPED_TRACE(at);
        in_child([at] {
            load();
            std::vector<Snapshot> seen[2];
            for (int traced = 0; traced < 2; ++traced) {
                restart();
                seen[traced] = runs(traced, 100); // every entry has its record by now
                sim_set_breakpoint(at);
                for (const Snapshot &s : runs(traced, 60)) seen[traced].push_back(s);
                EXPECT_TRUE(bp_hit);
                EXPECT_EQ(global.pc, at);
                sim_reset_breakpoint(at);
                for (const Snapshot &s : runs(traced, 200)) seen[traced].push_back(s);
            }
            ASSERT_EQ(seen[0].size(), seen[1].size());
            for (size_t i = 0; i < seen[0].size(); ++i)
                EXPECT_TRUE(seen[0][i] == seen[1][i]) << "after run " << i;
        });
    }
}

// The pairs of byte loads, in runs ending anywhere and around breakpoints at the use of a
// register both near and far, after a pair whose condition fails and after three loads.
TEST(InterlockWindow, PairsOfByteLoadsMatchTheOrdinarySteps) {
    in_child([] {
        program = &kPairs;
        load();
        restart();
        const std::vector<Snapshot> direct = runs(false, kPairsSteps);
        restart();
        const std::vector<Snapshot> handlers = runs(true, kPairsSteps);
        ASSERT_EQ(direct.size(), handlers.size());
        for (size_t i = 0; i < direct.size(); ++i) EXPECT_TRUE(direct[i] == handlers[i]) << "after run " << i;
        EXPECT_EQ(direct.back().words[kPcWord], kPairsDone);
        EXPECT_GT(direct.back().counts[1], 24u * 10);
    });
    for (uint32_t at : {kLoop + 4 * 2, kLoop + 4 * 6, kLoop + 4 * 14, kLoop + 4 * 19, kLoop + 4 * 27}) {
        SCOPED_TRACE(at);
        in_child([at] {
            program = &kPairs;
            load();
            std::vector<Snapshot> seen[2];
            for (int traced = 0; traced < 2; ++traced) {
                restart();
                seen[traced] = runs(traced, 100);
                sim_set_breakpoint(at);
                for (const Snapshot &s : runs(traced, 60)) seen[traced].push_back(s);
                EXPECT_TRUE(bp_hit);
                sim_reset_breakpoint(at);
                for (const Snapshot &s : runs(traced, 200)) seen[traced].push_back(s);
            }
            ASSERT_EQ(seen[0].size(), seen[1].size());
            for (size_t i = 0; i < seen[0].size(); ++i)
                EXPECT_TRUE(seen[0][i] == seen[1][i]) << "after run " << i;
        });
    }
}

// Where a stretch leaves its run of steps beside one another (a step the handler takes, a
// window moved, a branch), in runs ending anywhere, on each core (arm7's and the Thumb-2
// core's A32 steps do not keep iptr step by step): the entry and pc each run leaves, as the
// ordinary steps leave them.
TEST(InterlockWindow, StepsLeavingARunMatchTheOrdinarySteps) {
    for (const char *core : {"arm9e", "arm7", "thumb2"}) {
        SCOPED_TRACE(core);
        in_child([core] {
            program = &kLeaving;
            load(core);
            TRG_ARGS a{};
            a.trg_addr = kMore;
            a.trg_len = 0x200 * 8;
            a.trg_attr = TRG_ATTR_READ | TRG_ATTR_WRITE;
            ASSERT_EQ(TRG_call(TRG_MAP_SET, &a), 0);
            std::vector<uint8_t> more(0x200);
            for (uint32_t i = 0; i < more.size(); ++i) more[i] = uint8_t(i * 7u + 1u);
            std::vector<Snapshot> seen[2];
            for (int traced = 0; traced < 2; ++traced) {
                restart();
                write_bytes(kMore, more);
                seen[traced] = runs(traced, kLeavingSteps);
            }
            ASSERT_EQ(seen[0].size(), seen[1].size());
            for (size_t i = 0; i < seen[0].size(); ++i)
                EXPECT_TRUE(seen[0][i] == seen[1][i]) << "after run " << i;
            EXPECT_EQ(seen[0].back().words[kPcWord], kLeavingDone);
        });
    }
}
