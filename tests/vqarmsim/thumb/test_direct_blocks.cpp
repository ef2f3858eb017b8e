// Untraced runs take straight runs of direct steps as blocks, whose bookkeeping (entry
// counts, cycles, the count left) is done once per block. A block left in the middle (a load
// that misses the memory window, the count of a run running out, a breakpoint set after the
// block was recorded, a store into the block's own code) must leave everything as the
// ordinary steps do: the same registers, memory, cycles, stalls, entry counts and what the
// last step leaves behind.
#include "thumb_harness.h"

#include <string>

using namespace th;

namespace {

// Data in three segments of their own: a loop that loads from all three leaves the two
// memory windows behind.
constexpr uint32_t kRegions[] = {0x40000, 0x80000, 0xC0000};
constexpr uint32_t kRegionSize = 0x400;

// A32: forty rounds of loads from two segments, and every eighth from the third; conditional
// data processing; a store; and, in five rounds out of eight, a load and a store of the word
// at `patch` that flips its immediate between 1 and 2, inside the run of steps it belongs to.
const std::vector<uint32_t> kArmLoop = {
    0xe3a07028, // mov r7, #40
    0xe3a08701, // mov r8, #0x40000
    0xe3a09702, // mov r9, #0x80000
    0xe3a0a703, // mov r10, #0xc0000
    0xe28fb030, // adr r11, patch
    0xe59f504c, // ldr r5, flip
    0xe3a00000, // mov r0, #0
    0xe3a01001, // mov r1, #1
    0xe4982004, // loop: ldr r2, [r8], #4
    0xe0800002, // add r0, r0, r2
    0xe5993000, // ldr r3, [r9]
    0xe0211083, // eor r1, r1, r3, lsl #1
    0xe2176007, // ands r6, r7, #7
    0x059a4008, // ldreq r4, [r10, #8]
    0x00800004, // addeq r0, r0, r4
    0xe0900001, // adds r0, r0, r1
    0x42811003, // addmi r1, r1, #3
    0xe5891004, // str r1, [r9, #4]
    0xe2800001, // patch: add r0, r0, #1
    0xe3560005, // cmp r6, #5
    0x059bc000, // ldreq r12, [r11]
    0x002cc005, // eoreq r12, r12, r5
    0x058bc000, // streq r12, [r11]
    0xe2577001, // subs r7, r7, #1
    0x1affffee, // bne loop
    0xeafffffe, // done: b done
    0x00000003, // flip
};
constexpr uint32_t kArmPatch = kCode + 0x48, kArmDone = kCode + 0x64;

// Thumb-2, the same loop in Thumb state; the flipped instruction is a 16-bit ADDS.
const std::vector<uint16_t> kThumbLoop = {
    0x2728,         // movs r7, #40
    0xf44f, 0x2880, // mov.w r8, #0x40000
    0xf44f, 0x2900, // mov.w r9, #0x80000
    0xf44f, 0x2a40, // mov.w r10, #0xc0000
    0xf20f, 0x0b28, // adr r11, patch
    0x4d10,         // ldr r5, flip
    0x2000,         // movs r0, #0
    0x2101,         // movs r1, #1
    0xf858, 0x2b04, // loop: ldr.w r2, [r8], #4
    0x1880,         // adds r0, r0, r2
    0xf8d9, 0x3000, // ldr.w r3, [r9]
    0xea81, 0x0143, // eor.w r1, r1, r3, lsl #1
    0xf017, 0x0607, // ands.w r6, r7, #7
    0xd102,         // bne 1f
    0xf8da, 0x4008, // ldr.w r4, [r10, #8]
    0x4420,         // add r0, r4
    0x1840,         // 1: adds r0, r0, r1
    0xf8c9, 0x1004, // str.w r1, [r9, #4]
    0x3001,         // patch: adds r0, #1
    0x2e05,         // cmp r6, #5
    0xd105,         // bne 2f
    0xf8bb, 0xc000, // ldrh.w r12, [r11]
    0xea8c, 0x0c05, // eor.w r12, r12, r5
    0xf8ab, 0xc000, // strh.w r12, [r11]
    0x00c3,         // 2: lsls r3, r0, #3
    0x3f01,         // subs r7, #1
    0xd1e3,         // bne loop
    0xe7fe,         // done: b done
    0xbf00,         // nop
    0x0003, 0x0000, // flip
};
constexpr uint32_t kThumbPatch = kCode + 0x38, kThumbDone = kCode + 0x50;

struct Outcome {
    std::vector<uint32_t> regs, counts;
    std::vector<uint8_t> memory;
    uint32_t nzcv, pc, insts, iptr, last_pc, next_pc, near, mlat, next_late;
    int32_t insn_cycles;
    uint64_t cycles, stalls;
    bool stopped;
};

std::vector<uint32_t> entry_counts(uint32_t bytes, uint32_t size) {
    std::vector<uint32_t> counts;
    for (uint32_t a = kCode; a < kCode + bytes; a += size) counts.push_back(get_persist_ptr(a)->e_count);
    return counts;
}

// What a run leaves; the counts since `from` (the state before it).
Outcome outcome(uint32_t code_bytes, uint32_t size, const Outcome &from) {
    Outcome o;
    for (uint32_t r = 0; r < 16; ++r) o.regs.push_back(global.reg[r].u);
    const cpsr_t &f = global.shadow_cpsr;
    o.nzcv = f.flag_n * 8u + f.flag_z * 4u + f.flag_c * 2u + f.flag_v;
    o.pc = global.pc;
    o.insts = global.insts;
    o.iptr = global.iptr ? global.iptr->address : 0;
    o.last_pc = global.last_pc;
    o.next_pc = global.next_pc;
    o.near = last_set_regs;
    o.mlat = last_mcycle_latency;
    o.next_late = last_regs_with_next_cycle_latency;
    o.insn_cycles = cur_insn_cycle_count;
    o.cycles = global.cycles;
    o.stalls = tot_cycl_latency;
    o.stopped = bp_hit;
    o.counts = entry_counts(code_bytes, size);
    for (size_t i = 0; i < o.counts.size() && i < from.counts.size(); ++i) o.counts[i] -= from.counts[i];
    o.insts -= from.insts;
    o.cycles -= from.cycles;
    o.stalls -= from.stalls;
    for (uint32_t base : kRegions) {
        const std::vector<uint8_t> m = read_bytes(base, kRegionSize);
        o.memory.insert(o.memory.end(), m.begin(), m.end());
    }
    const std::vector<uint8_t> code = read_bytes(kCode, code_bytes);
    o.memory.insert(o.memory.end(), code.begin(), code.end());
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
    EXPECT_EQ(a.near, b.near);
    EXPECT_EQ(a.mlat, b.mlat);
    EXPECT_EQ(a.next_late, b.next_late);
    EXPECT_EQ(a.insn_cycles, b.insn_cycles);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.stalls, b.stalls);
    EXPECT_EQ(a.stopped, b.stopped);
    EXPECT_EQ(a.counts, b.counts);
    EXPECT_EQ(a.memory, b.memory);
}

struct Program {
    const char *core;
    bool arm;
    uint32_t patch, done;
};

std::vector<uint16_t> halfwords(const Program &p) {
    if (!p.arm) return kThumbLoop;
    std::vector<uint16_t> halves;
    for (uint32_t w : kArmLoop) {
        halves.push_back(uint16_t(w));
        halves.push_back(uint16_t(w >> 16));
    }
    return halves;
}

uint32_t code_bytes(const Program &p) { return uint32_t(halfwords(p).size() * 2); }

// A core holding the program, with its data segments mapped.
void load(const Program &p) {
    init(p.core);
    load_thumb(halfwords(p));
    for (uint32_t base : kRegions) {
        TRG_ARGS a{};
        a.trg_addr = base;
        a.trg_len = kRegionSize * 8;
        a.trg_attr = TRG_ATTR_READ | TRG_ATTR_WRITE;
        ASSERT_EQ(TRG_call(TRG_MAP_SET, &a), 0);
    }
}

// The program's code, data and registers as at its start; returns the state before its run.
Outcome restart(const Program &p) {
    write_bytes(kCode, le16_of(halfwords(p)));
    invalidate_decode_new(kCode, code_bytes(p));
    for (uint32_t base : kRegions) {
        std::vector<uint8_t> fill(kRegionSize);
        for (uint32_t i = 0; i < kRegionSize; ++i) fill[i] = uint8_t((base >> 16) * 37u + i * 11u);
        write_bytes(base, fill);
    }
    set_arm_mode();
    if (!p.arm) set_thumb_mode();
    for (uint32_t r = 0; r < 15; ++r) global.reg[r].u = 0;
    set_reg_val(13, kStack);
    global.pc = kCode;
    cpsr_t &f = global.shadow_cpsr;
    f.flag_n = f.flag_z = f.flag_c = f.flag_v = 0;
    num_thumb2_cond = 0;
    last_set_regs = last_mcycle_latency = last_regs_with_next_cycle_latency = 0;
    bp_hit = false;
    return outcome(code_bytes(p), p.arm ? 4 : 2, Outcome{});
}

// `steps` in runs of 1, 4, 13, 40, ... steps (so that the count runs out inside blocks),
// traced or not; a breakpoint ends them.
void run(bool traced, uint32_t steps) {
    pc_trace = traced ? 1 : 0;
    pc_trace_file = nullptr;
    for (uint32_t done = 0, chunk = 1; done < steps; done += chunk, chunk = chunk * 3 + 1) {
        sim_run(std::min(chunk, steps - done));
        if (bp_hit) break;
    }
    pc_trace = 0;
}

const Program kPrograms[] = {
    {"arm7", true, kArmPatch, kArmDone},
    {"arm9e", true, kArmPatch, kArmDone},
    {"thumb2", true, kArmPatch, kArmDone},
    {"thumb2", false, kThumbPatch, kThumbDone},
};

std::string name_of(const Program &p) { return std::string(p.core) + (p.arm ? " A32" : " Thumb"); }

} // namespace

TEST(DirectBlocks, RunsLeftInTheMiddleMatchTheOrdinarySteps) {
    for (const Program &p : kPrograms) {
        SCOPED_TRACE(name_of(p));
        in_child([&] {
            load(p);
            Outcome from = restart(p);
            run(false, 2000);
            const Outcome direct = outcome(code_bytes(p), p.arm ? 4 : 2, from);
            from = restart(p);
            run(true, 2000);
            const Outcome handlers = outcome(code_bytes(p), p.arm ? 4 : 2, from);
            expect_same(direct, handlers);
            // The loop ran to its end, with the patched instruction flipped back and forth.
            EXPECT_EQ(direct.pc, p.done);
            EXPECT_GT(direct.counts[(p.patch - kCode) / (p.arm ? 4 : 2)], 30u);
            EXPECT_EQ(direct.insts, 2000u);
        });
    }
}

TEST(DirectBlocks, BreakpointSetInsideARecordedBlockStopsThere) {
    for (const Program &p : kPrograms) {
        SCOPED_TRACE(name_of(p));
        in_child([&] {
            Outcome stop[2], after[2];
            load(p);
            for (int traced = 0; traced < 2; ++traced) {
                const Outcome from = restart(p);
                run(traced, 150); // the loop's blocks are recorded and run
                sim_set_breakpoint(p.patch);
                run(traced, 100);
                stop[traced] = outcome(code_bytes(p), p.arm ? 4 : 2, from);
                sim_reset_breakpoint(p.patch);
                run(traced, 100);
                after[traced] = outcome(code_bytes(p), p.arm ? 4 : 2, from);
            }
            expect_same(stop[0], stop[1]);
            expect_same(after[0], after[1]);
            EXPECT_TRUE(stop[0].stopped);
            EXPECT_EQ(stop[0].pc, p.patch);
        });
    }
}
