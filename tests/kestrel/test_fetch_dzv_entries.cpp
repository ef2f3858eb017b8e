// The DZV-A fetch model's branch entries: the same entries, in the same order, whether the
// three slots they go to are stored at once or entry by entry, and a slot without room for
// them reported as any entry's overflow.
#include "fetch_dzva.h"
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using entries = std::vector<std::pair<reg_t *, u32>>;

// The entries a branch to target leaves in the slot `delay` on, after the first `skip`.
entries slot_entries(u32 delay, u32 skip) {
    const u32 slot = (global.wb_slot + delay) & (WB_SLOTS - 1);
    entries e;
    for (u32 k = skip; k < global.wb_ring_count[slot]; ++k)
        e.emplace_back(global.wb_ring[slot][k].cell, global.wb_ring[slot][k].value);
    return e;
}

// Slots 2, 5 and 6 on from wb_slot start with these counts of other entries.
struct counts {
    u32 s2, s5, s6;
};

void fill(const counts &n) {
    ktest::reset_state();
    global.wb_slot = 13; // the slots wrap past the ring's end
    const std::pair<u32, u32> fills[] = {{2, n.s2}, {5, n.s5}, {6, n.s6}};
    for (const auto &[delay, count] : fills)
        for (u32 k = 0; k < count; ++k) enter_word(&global.regs[k & 15], k, delay);
    dzva_fetch::runs.on = false;
}

TEST(DzvaBranchEntries, SameEntriesWhateverTheSlotsHold) {
    constexpr u32 target = 0x1234;
    const entries at2 = {{&global.pf_fetch_addr, target & ~31u}, {&global.pf_branch_start, 1}};
    const entries at5 = {{&global.pf_dispatch_pc, target},
                         {&global.pf_request, 1},
                         {&global.pf_branch_end, 1},
                         {&global.pf_fetch_needed, 1}};
    const entries at6 = {{&global.pf_fetch_needed, 1}};
    // Empty slots, counts on either side of 32 in each slot, and slots with room for no more.
    const counts cases[] = {{0, 0, 0},  {31, 31, 31}, {32, 0, 0}, {0, 32, 0},
                            {0, 0, 32}, {62, 60, 63}, {5, 9, 1}};
    for (const counts &n : cases) {
        fill(n);
        dzva_icache_branch(target);
        const std::string what =
            std::to_string(n.s2) + "/" + std::to_string(n.s5) + "/" + std::to_string(n.s6);
        EXPECT_EQ(slot_entries(2, n.s2), at2) << what;
        EXPECT_EQ(slot_entries(5, n.s5), at5) << what;
        EXPECT_EQ(slot_entries(6, n.s6), at6) << what;
        EXPECT_EQ(global.regs[0], 0u) << what; // nothing has landed
    }
}

TEST(DzvaBranchEntries, AFullSlotIsAnOverflow) {
    const counts cases[] = {{63, 0, 0}, {0, 61, 0}, {0, 0, 64}};
    for (const counts &n : cases) {
        const ktest::child_result r = ktest::run_child([n] {
            fill(n);
            dzva_icache_branch(0x1234);
        });
        EXPECT_EQ(r.status, 1) << n.s2 << "/" << n.s5 << "/" << n.s6;
        EXPECT_EQ(r.err, "Error [PC = 00000000]: Write-back ring slot overflow\n\n");
    }
}

} // namespace
