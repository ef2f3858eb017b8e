// The arm9e register-interlock window where the code changes state: byte loads right before a
// BX into Thumb code and right after the BX back, Thumb loads (which leave no memory latency)
// and a Thumb multiply whose result comes late. Untraced runs that end anywhere must leave
// after every run what the ordinary steps leave.
#include "thumb_harness.h"

#include <algorithm>
#include <vector>

using namespace th;

namespace {

constexpr uint32_t kData = 0x40000;

// ARM words, then the Thumb part (four words of halfword pairs), then ARM again.
const std::vector<uint32_t> kStates = {
    0xe3a07018, // mov r7, #24
    0xe3a06701, // mov r6, #0x40000
    0xe3a09902, // mov r9, #0x8000
    0xe289a021, // add r10, r9, #33         the Thumb part
    0xe289b030, // add r11, r9, #48         back to ARM
    0xe4d60001, // loop: ldrb r0, [r6], #1
    0xe5d61003, // ldrb r1, [r6, #3]
    0xe12fff1a, // bx r10                   a byte load just before
    0x78721840, // adds r0, r0, r1 ; ldrb r2, [r6, #1]
    0x78b31880, // adds r0, r0, r2 ; ldrb r3, [r6, #2]
    0x1c014358, // muls r0, r3, r0 ; adds r1, r0, #0   the product at once
    0x46c04758, // bx r11 ; nop
    0xe5d64004, // ldrb r4, [r6, #4]
    0xe0855004, // add r5, r5, r4
    0xe0855000, // add r5, r5, r0           r0 from Thumb code
    0xe2577001, // subs r7, r7, #1
    0x1afffff3, // bne loop
    0xeafffffe, // b .
};
constexpr uint32_t kDone = kCode + 4 * 17, kSteps = 5 + 24 * 15;

struct State {
    std::vector<uint64_t> v;
    uint64_t stalls;
    bool operator==(const State &) const = default;
};

// The addresses of the instructions: words, and the halfwords of the Thumb part.
std::vector<uint32_t> addresses() {
    std::vector<uint32_t> at;
    for (uint32_t a = kCode; a < kCode + 4 * kStates.size(); a += 4) at.push_back(a);
    for (uint32_t a = kCode + 34; a < kCode + 46; a += 4) at.push_back(a);
    return at;
}

State state(uint64_t cycles0, uint64_t stalls0) {
    State s;
    for (uint32_t r = 0; r < 16; ++r) s.v.push_back(global.reg[r].u);
    const cpsr_t &f = global.shadow_cpsr;
    for (uint64_t x :
         {uint64_t(f.flag_n), uint64_t(f.flag_z), uint64_t(f.flag_c), uint64_t(f.flag_v), uint64_t(f.flag_t),
          uint64_t(global.pc), uint64_t(global.last_pc), uint64_t(global.iptr ? global.iptr->address : 0u),
          uint64_t(last_set_regs), uint64_t(last_mcycle_latency), uint64_t(last_regs_with_next_cycle_latency),
          uint64_t(mcycle_latency), uint64_t(uint32_t(cur_insn_cycle_count)), global.cycles - cycles0})
        s.v.push_back(x);
    for (uint32_t a : addresses()) s.v.push_back(get_persist_ptr(a)->e_count);
    s.stalls = tot_cycl_latency - stalls0;
    return s;
}

// The program from its start, in runs of 1 to 7 steps, traced (the ordinary steps) or not.
std::vector<State> run_all(bool traced) {
    std::vector<uint16_t> hws;
    for (uint32_t w : kStates) hws.insert(hws.end(), {uint16_t(w), uint16_t(w >> 16)});
    write_bytes(kCode, le16_of(hws));
    invalidate_decode_new(kCode, uint32_t(4 * kStates.size()));
    std::vector<uint8_t> data(0x100);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37u + 11u);
    write_bytes(kData, data);
    set_arm_mode();
    cpsr_t &f = global.shadow_cpsr;
    f.flag_n = f.flag_z = f.flag_c = f.flag_v = f.flag_t = 0;
    for (uint32_t r = 0; r < 15; ++r) global.reg[r].u = 0;
    global.pc = kCode;
    last_set_regs = last_mcycle_latency = last_regs_with_next_cycle_latency = mcycle_latency = 0;
    cur_insn_cycle_count = 0;
    for (uint32_t a : addresses()) get_persist_ptr(a)->e_count = 0;
    const uint64_t cycles0 = global.cycles, stalls0 = tot_cycl_latency;
    pc_trace = traced ? 1 : 0;
    pc_trace_file = nullptr;
    std::vector<State> out;
    uint32_t left = kSteps;
    for (uint32_t n = 1; left != 0; n = n % 7 + 1) {
        const uint32_t run = std::min(n, left);
        sim_run(run);
        left -= run;
        out.push_back(state(cycles0, stalls0));
    }
    pc_trace = 0;
    return out;
}

} // namespace

TEST(InterlockStates, LoadsAroundStateChangesMatchTheOrdinarySteps) {
    in_child([] {
        init("arm9e");
        load_thumb({0x46c0});
        TRG_ARGS a{};
        a.trg_addr = kData;
        a.trg_len = 0x100 * 8;
        a.trg_attr = TRG_ATTR_READ | TRG_ATTR_WRITE;
        ASSERT_EQ(TRG_call(TRG_MAP_SET, &a), 0);
        const std::vector<State> direct = run_all(false), ordinary = run_all(true);
        ASSERT_EQ(direct.size(), ordinary.size());
        for (size_t i = 0; i < direct.size(); ++i) EXPECT_TRUE(direct[i] == ordinary[i]) << "after run " << i;
        EXPECT_EQ(global.pc, kDone);
        EXPECT_GT(direct.back().stalls, 24u * 3); // the chains stalled
    });
}
