// The entry counts of direct steps, which wait in their entries until read: after runs that
// end anywhere, and when code at another address of the same index takes the entries over
// (each taking the other's entries back and forth), each record holds the steps of its own
// address, as the ordinary steps count them.
#include "thumb_harness.h"

#include <algorithm>
#include <vector>

using namespace th;

namespace {

// 16 KiB apart: the same entries of the A32 store.
constexpr uint32_t kFar = kCode + 0x4000;
const std::vector<uint32_t> kNear = {
    0xe3a02003, // mov r2, #3
    0xe3a00005, // mov r0, #5
    0xe2500001, // loop: subs r0, r0, #1
    0x1afffffd, // bne loop
    0xea000ffa, // b far
};
const std::vector<uint32_t> kFarCode = {
    0xe3a01007, // far: mov r1, #7
    0xe2511001, // loop: subs r1, r1, #1
    0x1afffffd, // bne loop
    0xe2522001, // subs r2, r2, #1
    0x1affeffb, // bne near + 4 (mov r0)
    0xeafffffe, // b .
};
constexpr uint32_t kSteps = 1 + 3 * (1 + 2 * 5 + 1 + 1 + 2 * 7 + 2) + 4;

std::vector<uint16_t> halfwords(const std::vector<uint32_t> &words) {
    std::vector<uint16_t> h;
    for (uint32_t w : words) {
        h.push_back(uint16_t(w));
        h.push_back(uint16_t(w >> 16));
    }
    return h;
}

void load(const char *core) {
    init(core);
    load_thumb(halfwords(kFarCode), kFar);
    load_thumb(halfwords(kNear));
}

// The counts of every address of both pieces of code after kSteps steps from the start,
// decoded afresh, in runs of 1, 2, ..., 10 steps (traced: the ordinary steps alone), after
// the cycles, pc and registers they leave.
std::vector<uint64_t> counts_after(bool traced) {
    invalidate_decode_new(kCode, uint32_t(4 * kNear.size()));
    invalidate_decode_new(kFar, uint32_t(4 * kFarCode.size()));
    for (uint32_t a = kCode; a < kCode + 4 * kNear.size(); a += 4) get_persist_ptr(a)->e_count = 0;
    for (uint32_t a = kFar; a < kFar + 4 * kFarCode.size(); a += 4) get_persist_ptr(a)->e_count = 0;
    set_arm_mode();
    for (uint32_t r = 0; r < 15; ++r) global.reg[r].u = 0;
    global.pc = kCode;
    last_set_regs = last_mcycle_latency = last_regs_with_next_cycle_latency = mcycle_latency = 0;
    const uint64_t cycles0 = global.cycles;
    pc_trace = traced ? 1 : 0;
    pc_trace_file = nullptr;
    for (uint32_t done = 0, k = 0; done < kSteps; ++k) {
        const uint32_t n = std::min(k % 10 + 1, kSteps - done);
        sim_run(n);
        done += n;
    }
    pc_trace = 0;
    std::vector<uint64_t> out{global.cycles - cycles0, global.pc, global.reg[0].u, global.reg[1].u,
                              global.reg[2].u};
    for (uint32_t a = kCode; a < kCode + 4 * kNear.size(); a += 4) out.push_back(get_persist_ptr(a)->e_count);
    for (uint32_t a = kFar; a < kFar + 4 * kFarCode.size(); a += 4)
        out.push_back(get_persist_ptr(a)->e_count);
    return out;
}

} // namespace

TEST(DirectCounts, SameIndexCodeTakingEntriesOverKeepsEachAddressCount) {
    for (const char *core : {"arm7", "arm9e", "thumb2"}) {
        SCOPED_TRACE(core);
        in_child([core] {
            load(core);
            const std::vector<uint64_t> direct = counts_after(false);
            const std::vector<uint64_t> handlers = counts_after(true);
            EXPECT_EQ(direct, handlers);
            const std::vector<uint64_t> expected = {1, 3, 15, 15, 3, 3, 21, 21, 3, 3, 4};
            EXPECT_EQ(std::vector<uint64_t>(handlers.begin() + 5, handlers.end()), expected);
            EXPECT_EQ(handlers[1], kFar + 20);
        });
    }
}
