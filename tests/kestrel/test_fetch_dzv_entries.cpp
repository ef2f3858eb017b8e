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

// A replay that has made its last step, whose successor for a branch to target is a run of
// six steps: the branch goes on to that run and holds its entries. Slots as fill leaves them.
void chained_replay(const counts &n, u32 target) {
    fill(n);
    using namespace dzva_fetch;
    fetch_run &p = runs.runs[0], &next = runs.runs[1];
    p.len = next.len = RUN_SETTLED;
    next.key.target = target;
    next.code_gen = code_generation;
    next.stamp = 7;
    p.then = &next;
    p.then_target = target;
    p.then_stamp = 7;
    runs.on = true;
    runs.held = false;
    runs.mode = REPLAYING;
    runs.run = &p;
    runs.next = p.step + p.len;
    runs.replay_gen = code_generation;
    global.nop_left = 0;
}

// The held run has made `steps` steps and `passed` slots have come since the branch.
void advance_replay(u32 steps, u32 passed) {
    dzva_fetch::runs.next = dzva_fetch::runs.run->step + steps;
    global.wb_slot = (13 + passed) & (WB_SLOTS - 1);
}

// The entries of slot `delay` on from the branch's (wb_slot 13), after the first `skip`.
entries branch_slot_entries(u32 delay, u32 skip) {
    const u32 saved = global.wb_slot;
    global.wb_slot = 13;
    entries e = slot_entries(delay, skip);
    global.wb_slot = saved;
    return e;
}

// A held branch leaves its entries out while its replay runs, and enters those still to land
// when the replay is left early or another branch comes first, ahead of that branch's own.
TEST(DzvaBranchEntries, HeldEntriesStillToLandAreEnteredAsTheBranchWouldHave) {
    constexpr u32 target = 0x1234, other = 0x2000;
    // What a branch outside a replay enters in its three slots.
    fill({0, 0, 0});
    dzva_icache_branch(target);
    const entries at2 = slot_entries(2, 0), at5 = slot_entries(5, 0), at6 = slot_entries(6, 0);
    ASSERT_EQ(at2.size() + at5.size() + at6.size(), 7u);
    chained_replay({3, 0, 1}, target);
    dzva_icache_branch(target);
    EXPECT_TRUE(dzva_fetch::runs.held);
    EXPECT_EQ(dzva_fetch::runs.run, &dzva_fetch::runs.runs[1]);
    EXPECT_TRUE(branch_slot_entries(2, 3).empty());
    EXPECT_TRUE(branch_slot_entries(5, 0).empty());

    // Left in the fetch step: the slot of the step's cycle has come.
    struct left {
        u32 steps;
        bool s2, s5, s6;
    };
    for (const left &l : {left{0, true, true, true}, left{1, false, true, true}, left{4, false, false, true},
                          left{5, false, false, false}, left{3, false, true, true}}) {
        chained_replay({3, 0, 1}, target);
        dzva_icache_branch(target);
        advance_replay(l.steps, l.steps + 1);
        dzva_fetch::leave_replay();
        EXPECT_FALSE(dzva_fetch::runs.held);
        EXPECT_EQ(branch_slot_entries(2, 3), l.s2 ? at2 : entries{}) << l.steps;
        EXPECT_EQ(branch_slot_entries(5, 0), l.s5 ? at5 : entries{}) << l.steps;
        EXPECT_EQ(branch_slot_entries(6, 1), l.s6 ? at6 : entries{}) << l.steps;
    }

    // Another branch in the packet of the fourth step: its entries follow the held ones.
    chained_replay({3, 0, 1}, target);
    dzva_icache_branch(target);
    advance_replay(3, 3);
    dzva_fetch::runs.runs[1].then = nullptr;
    dzva_icache_branch(other);
    EXPECT_EQ(branch_slot_entries(2, 3), entries{});
    entries five = at5;
    five.insert(five.end(), {{&global.pf_fetch_addr, other & ~31u}, {&global.pf_branch_start, 1}});
    EXPECT_EQ(branch_slot_entries(5, 0), five);
    EXPECT_EQ(branch_slot_entries(6, 1), at6);
}

// The held room counts in a slot's overflow test until the slot has come; the slot's next
// turn, 16 on, has all its room.
TEST(DzvaBranchEntries, HeldRoomCountsUntilItsSlotHasCome) {
    struct fill_case {
        u32 slot, passed, entered; // entered into the slot `slot` on from the branch's, `passed` on
        int status;
    };
    for (const fill_case &f : {fill_case{5, 1, 60, 0}, fill_case{5, 1, 61, 1}, fill_case{5, 4, 61, 1},
                               fill_case{6, 2, 64, 1}, fill_case{18, 3, 64, 0}}) {
        const ktest::child_result r = ktest::run_child([f] {
            chained_replay({0, 0, 0}, 0x1234);
            dzva_icache_branch(0x1234);
            advance_replay(f.passed, f.passed);
            for (u32 k = 0; k < f.entered; ++k) enter_word(&global.regs[0], k, f.slot - f.passed);
        });
        EXPECT_EQ(r.status, f.status) << f.slot << " " << f.passed << " " << f.entered;
        if (f.status) {
            EXPECT_EQ(r.err, "Error [PC = 00000000]: Write-back ring slot overflow\n\n");
        }
    }
}

} // namespace
