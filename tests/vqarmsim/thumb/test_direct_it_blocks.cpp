// Blocks of direct steps on the Thumb-2 core take in IT blocks: inside a block the IT state
// stands still, and wherever a run stops (its count running out inside or after an IT block,
// a load missing the memory window in a conditional slot, a breakpoint in a slot) it must be
// what the ordinary steps leave, with everything else the steps leave behind.
#include "thumb_harness.h"

#include <string>

using namespace th;

namespace {

// Data in three segments: the loads of the loop leave the two memory windows behind.
constexpr uint32_t kRegions[] = {0x40000, 0x80000, 0xC0000};
constexpr uint32_t kRegionSize = 0x400;

// Sixty rounds of IT blocks of one to three slots: loads from two segments in the two slots
// of an ITE, 16-bit instructions in slots (which keep the flags), a store in a slot, an IT
// whose only slot is the branch that ends the block (the IT state is still open after it),
// and a block of three after a branch that falls through.
const std::vector<uint16_t> kLoop = {
    0x273c,         // movs r7, #60
    0xf44f, 0x2880, // mov.w r8, #0x40000
    0xf44f, 0x2900, // mov.w r9, #0x80000
    0xf44f, 0x2a40, // mov.w r10, #0xc0000
    0x2000,         // movs r0, #0
    0x2101,         // movs r1, #1
    0xf858, 0x2b04, // loop: ldr.w r2, [r8], #4
    0xf017, 0x0603, // ands.w r6, r7, #3
    0xbf0c,         // ite eq
    0xf8d9, 0x3000, // ldreq.w r3, [r9]
    0xf8da, 0x3004, // ldrne.w r3, [r10, #4]
    0x18c0,         // adds r0, r0, r3
    0x2e02,         // cmp r6, #2
    0xbf1c,         // itt ne
    0x1889,         // addne r1, r1, r2
    0xea81, 0x0180, // eorne.w r1, r1, r0, lsl #2
    0xf011, 0x0f04, // tst.w r1, #4
    0xbf16,         // itet ne
    0x004c,         // lslne r4, r1, #1
    0x1a24,         // subeq r4, r4, r0
    0xf8c9, 0x4008, // strne.w r4, [r9, #8]
    0x08c5,         // lsrs r5, r0, #3
    0x2e01,         // cmp r6, #1
    0xbf08,         // it eq
    0xe005,         // beq skip
    0x3001,         // adds r0, #1
    0xbf82,         // ittt hi
    0x2507,         // movhi r5, #7
    0x1940,         // addhi r0, r0, r5
    0xf8da, 0xc008, // ldrhi.w r12, [r10, #8]
    0x3f01,         // skip: subs r7, #1
    0xd1dd,         // bne loop
    0xe7fe,         // done: b done
};
constexpr uint32_t kDone = kCode + 0x56;
// Sixteen rounds, each with another of the sixteen values of N, Z, C and V (set by MSR), of
// an IT slot of every condition: each adds R4 to R8 if it holds, and R4 doubles after it.
std::vector<uint16_t> every_condition() {
    std::vector<uint16_t> code = {
        0x2710,         // movs r7, #16
        0x2401,         // loop: movs r4, #1
        0x0738,         // lsls r0, r7, #28
        0xf380, 0x8800, // msr CPSR_f, r0
    };
    for (uint16_t cc = 0; cc < 14; ++cc) // it <cc>; add<cc> r8, r4; add r4, r4
        code.insert(code.end(), {uint16_t(0xbf08 | cc << 4), 0x44a0, 0x4424});
    code.insert(code.end(), {
                                0x3f01, // subs r7, #1
                                0xd1cf, // bne loop
                                0xe7fe, // b .
                            });
    return code;
}
const std::vector<uint16_t> kEveryCondition = every_condition();
constexpr uint32_t kEveryConditionDone = kCode + 0x62;

// Ninety rounds of a loop whose one block is left early, in turn, by a branch in the slot of
// an IT (the IT state still open after it), by a branch after an ITE, and by a branch in the
// last slot of an ITT, each after IT slots whose conditions passed or failed.
const std::vector<uint16_t> kEarlyExits = {
    0x275a,         // movs r7, #90
    0x2000,         // movs r0, #0
    0x2105,         // movs r1, #5
    0x2300,         // movs r3, #0
    0x3003,         // loop: adds r0, #3
    0xf007, 0x0207, // and.w r2, r7, #7
    0x2a02,         // cmp r2, #2
    0xbf38,         // it cc
    0xeba3, 0x0300, // subcc.w r3, r3, r0
    0x2a05,         // cmp r2, #5
    0xbf08,         // it eq
    0xe00d,         // beq over
    0xea83, 0x0340, // eor.w r3, r3, r0, lsl #1
    0x2a06,         // cmp r2, #6
    0xbf8c,         // ite hi
    0x461c,         // movhi r4, r3
    0x4604,         // movls r4, r0
    0x2a01,         // cmp r2, #1
    0xd005,         // beq over
    0x1909,         // adds r1, r1, r4
    0x2a03,         // cmp r2, #3
    0xbf04,         // itt eq
    0x3101,         // addeq r1, #1
    0xe011,         // beq over2
    0x4419,         // add r1, r3
    0x1acd,         // over: subs r5, r1, r3
    // adds r5, #1, sixteen times: no IT until the loop's next round
    0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501,
    0x3501, 0x3501, 0x3501,
    0x3f01, // over2: subs r7, #1
    0xd1d4, // bne loop
    0xe7fe, // done: b done
};
constexpr uint32_t kEarlyExitsDone = kCode + 0x5e;

// The slots where breakpoints go: an ITE's second, a 16-bit one, the branch, an ITTT's last.
constexpr uint32_t kSlots[] = {kCode + 0x20, kCode + 0x36, kCode + 0x44, kCode + 0x4e};

struct Outcome {
    std::vector<uint32_t> regs, counts;
    std::vector<uint8_t> memory;
    std::vector<const void *> conds;
    uint32_t nzcv, pc, insts, iptr, last_pc, next_pc;
    int32_t insn_cycles, it_left, it_slot;
    uint64_t cycles;
    bool stopped;
    bool operator==(const Outcome &) const = default;
};

uint32_t code_bytes = 0;
Outcome start; // the counts at the program's start, which runs before it left

Outcome outcome() {
    Outcome o;
    for (uint32_t r = 0; r < 16; ++r) o.regs.push_back(global.reg[r].u);
    for (uint32_t a = kCode; a < kCode + code_bytes; a += 2) o.counts.push_back(get_persist_ptr(a)->e_count);
    for (uint32_t base : kRegions) {
        const std::vector<uint8_t> m = read_bytes(base, kRegionSize);
        o.memory.insert(o.memory.end(), m.begin(), m.end());
    }
    for (cfunc_ptr c : thumb2_cond) o.conds.push_back(reinterpret_cast<const void *>(c));
    const cpsr_t &f = global.shadow_cpsr;
    o.nzcv = f.flag_n * 8u + f.flag_z * 4u + f.flag_c * 2u + f.flag_v;
    o.pc = global.pc;
    o.insts = global.insts;
    o.iptr = global.iptr ? global.iptr->address : 0;
    o.last_pc = global.last_pc;
    o.next_pc = global.next_pc;
    o.insn_cycles = cur_insn_cycle_count;
    o.it_left = num_thumb2_cond;
    o.it_slot = cur_thumb2_pred_condn;
    o.cycles = global.cycles;
    o.stopped = bp_hit;
    for (size_t i = 0; i < o.counts.size() && i < start.counts.size(); ++i) o.counts[i] -= start.counts[i];
    o.insts -= start.insts;
    o.cycles -= start.cycles;
    return o;
}

void expect_same(const Outcome &a, const Outcome &b) {
    EXPECT_EQ(a.regs, b.regs);
    EXPECT_EQ(a.nzcv, b.nzcv);
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(a.insts, b.insts);
    EXPECT_EQ(a.iptr, b.iptr);
    EXPECT_EQ(a.last_pc, b.last_pc);
    EXPECT_EQ(a.next_pc, b.next_pc);
    EXPECT_EQ(a.insn_cycles, b.insn_cycles);
    EXPECT_EQ(a.it_left, b.it_left);
    EXPECT_EQ(a.it_slot, b.it_slot);
    EXPECT_EQ(a.conds, b.conds);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.stopped, b.stopped);
    EXPECT_EQ(a.counts, b.counts);
    EXPECT_EQ(a.memory, b.memory);
}

void load(const std::vector<uint16_t> &code = kLoop) {
    init("thumb2");
    load_thumb(code);
    code_bytes = uint32_t(code.size() * 2);
    for (uint32_t base : kRegions) {
        TRG_ARGS a{};
        a.trg_addr = base;
        a.trg_len = kRegionSize * 8;
        a.trg_attr = TRG_ATTR_READ | TRG_ATTR_WRITE;
        ASSERT_EQ(TRG_call(TRG_MAP_SET, &a), 0);
    }
}

// The program as at its start, with fresh decodes.
void restart() {
    invalidate_decode_new(kCode, code_bytes);
    for (uint32_t base : kRegions) {
        std::vector<uint8_t> fill(kRegionSize);
        for (uint32_t i = 0; i < kRegionSize; ++i) fill[i] = uint8_t((base >> 16) * 29u + i * 13u);
        write_bytes(base, fill);
    }
    set_arm_mode();
    set_thumb_mode();
    for (uint32_t r = 0; r < 15; ++r) global.reg[r].u = 0;
    set_reg_val(13, kStack);
    global.pc = kCode;
    cpsr_t &f = global.shadow_cpsr;
    f.flag_n = f.flag_z = f.flag_c = f.flag_v = 0;
    num_thumb2_cond = 0;
    cur_thumb2_pred_condn = 0;
    for (cfunc_ptr &c : thumb2_cond) c = nullptr;
    bp_hit = false;
    start = Outcome{};
    start = outcome();
}

// Runs of these lengths, over and over, end at every place of the loop's blocks; the longer
// ones hold whole blocks, which only then run as blocks.
constexpr uint32_t kChunks[] = {1, 5, 23, 2, 9, 17, 3, 31, 7, 13, 4, 40, 6, 11, 8, 29, 64, 100};

// The state after each run of `steps` in runs of kChunks, traced (the ordinary steps) or not.
std::vector<Outcome> run(bool traced, uint32_t steps) {
    pc_trace = traced ? 1 : 0;
    pc_trace_file = nullptr;
    std::vector<Outcome> seen;
    for (uint32_t done = 0, i = 0; done < steps && !bp_hit; ++i) {
        const uint32_t n = std::min(kChunks[i % std::size(kChunks)], steps - done);
        sim_run(n);
        done += n;
        seen.push_back(outcome());
    }
    pc_trace = 0;
    return seen;
}

} // namespace

// The program's untraced runs against its traced ones (the ordinary steps), run by run.
void expect_runs_match(const std::vector<uint16_t> &code, uint32_t steps, uint32_t done) {
    in_child([&] {
        load(code);
        restart();
        const std::vector<Outcome> direct = run(false, steps);
        restart();
        const std::vector<Outcome> ordinary = run(true, steps);
        ASSERT_EQ(direct.size(), ordinary.size());
        for (size_t i = 0; i < direct.size(); ++i) {
            SCOPED_TRACE("after run " + std::to_string(i));
            expect_same(direct[i], ordinary[i]);
            if (direct[i] != ordinary[i]) break;
        }
        EXPECT_EQ(direct.back().pc, done); // the loop ran to its end
    });
}

TEST(DirectItBlocks, RunsEndingAnywhereLeaveTheOrdinaryStepsState) { expect_runs_match(kLoop, 1500, kDone); }

TEST(DirectItBlocks, EveryConditionInASlot) { expect_runs_match(kEveryCondition, 1000, kEveryConditionDone); }

TEST(DirectItBlocks, BranchesLeavingABlockAfterItsItBlocks) {
    expect_runs_match(kEarlyExits, 4000, kEarlyExitsDone);
    // Runs of every length over the first rounds of the loop: each ends at another place
    // after the exits.
    in_child([] {
        load(kEarlyExits);
        for (uint32_t steps = 60; steps < 260; ++steps) {
            SCOPED_TRACE(steps);
            restart();
            const Outcome direct = run(false, steps).back();
            restart();
            const Outcome ordinary = run(true, steps).back();
            expect_same(direct, ordinary);
            if (direct != ordinary) break;
        }
    });
}

TEST(DirectItBlocks, BreakpointInASlotOfARecordedBlock) {
    for (uint32_t slot : kSlots) {
        SCOPED_TRACE(slot);
        in_child([&] {
            load();
            std::vector<Outcome> seen[2];
            for (int traced = 0; traced < 2; ++traced) {
                restart();
                run(traced, 200); // the loop's blocks are recorded and run
                sim_set_breakpoint(slot);
                run(traced, 100);
                seen[traced].push_back(outcome());
                sim_reset_breakpoint(slot);
                run(traced, 100);
                seen[traced].push_back(outcome());
            }
            expect_same(seen[0][0], seen[1][0]);
            expect_same(seen[0][1], seen[1][1]);
            EXPECT_TRUE(seen[0][0].stopped);
            EXPECT_EQ(seen[0][0].pc, slot);
        });
    }
}

// A block left by a branch in the slot of an IT, before a later IT of the block: the run that
// leaves it has moved the IT state only as far as the first IT's slot, which a run ending in
// the long way after the exit (with no IT before the next round) shows. Forty rounds, every
// fourth one leaving the block that the others run to its end.
const std::vector<uint16_t> kExitBeforeLaterIt = {
    0x2728,         // movs r7, #40
    0x2100,         // movs r1, #0
    0xf007, 0x0203, // loop: and.w r2, r7, #3
    0x2a02,         // cmp r2, #2
    0xbf08,         // it eq
    0xe003,         // beq over
    0xbf1c,         // itt ne
    0x3101,         // addne r1, #1
    0x3102,         // addne r1, #2
    0xe01d,         // b join
    // over: adds r5, #1, thirty times
    0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501,
    0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501, 0x3501,
    0x3501, 0x3501, 0x3501, 0x3501,
    0x3f01, // join: subs r7, #1
    0xd1d6, // bne loop
    0xe7fe, // done: b done
};
constexpr uint32_t kExitBeforeLaterItDone = kCode + 0x56;

TEST(DirectItBlocks, RunEndingAfterAnExitBeforeTheBlocksLaterIt) {
    in_child([] {
        load(kExitBeforeLaterIt);
        // One run of each length: those that end after an exit held the whole block where
        // it started, and ran it as one.
        for (uint32_t steps = 1; steps < 700; ++steps) {
            SCOPED_TRACE(steps);
            Outcome seen[2];
            for (int traced = 0; traced < 2; ++traced) {
                restart();
                pc_trace = traced;
                pc_trace_file = nullptr;
                sim_run(steps);
                pc_trace = 0;
                seen[traced] = outcome();
            }
            expect_same(seen[0], seen[1]);
            if (seen[0] != seen[1]) break;
        }
        EXPECT_EQ(global.pc, kExitBeforeLaterItDone);
    });
}
