// The arm9e loop's packed window (sim_fast_step.h) against the register-interlock model of the
// ordinary step (interlock_accounting): over runs of steps with random masks and latencies,
// each step's stall and the window a stretch leaves must be the model's. Stretches start from
// the model's window, as a stretch does after an ordinary step (whose set registers stay in
// the window whatever its latency), and end by unpacking it.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sim_fast_step.h"

namespace {

// A step as its entry holds it, and the record a builder makes of it: for an A32 form, or for
// a Thumb one, which the A32 loops call and whose record keeps every register it sets.
struct step_rec {
    interlock_masks m;
    uint32_t latency; // the form's memory latency when its condition passes: 0, 1 or 2
    int32_t cyc;      // the cycles it adds (0: its condition failed)
    bool called;      // a Thumb form (no latency)
};
struct entry {
    fast_op fast;
};
entry record_of(const step_rec &s) {
    entry e{};
    e.fast.used = uint16_t(s.m.used);
    e.fast.set = uint16_t(s.latency != 0 || s.called ? s.m.set : 0u);
    e.fast.late = uint16_t(s.m.late | 0x8000u);
    e.fast.next_late = uint16_t(s.m.next_late | (s.latency >= 2 ? 0x8000u : 0u));
    return e;
}

// The ordinary step's accounting: its stall.
uint32_t model_step(const step_rec &s, interlock_window &w) {
    mcycle_latency = s.cyc != 0 ? s.latency : 0u;
    return uint32_t(interlock_accounting(s.m, s.cyc, w) - (s.cyc != 0 ? s.cyc : 1));
}

// The direct steps' accounting of one stretch from window w, whose entry set near_entry: each
// step's stall, and w unpacked at the end (near: the last entry's set registers).
std::vector<uint32_t> packed_stretch(const std::vector<step_rec> &steps, uint32_t near_entry,
                                     interlock_window &w) {
    std::vector<entry> recs;
    for (const step_rec &s : steps) recs.push_back(record_of(s));
    uint64_t check = window_pack(w);
    std::vector<uint32_t> stalls;
    for (size_t i = 0; i < recs.size(); ++i) {
        const step_rec &s = steps[i];
        const uint32_t before_near = i == 0 ? near_entry : recs[i - 1].fast.set;
        const auto near_set = [before_near] { return before_near; };
        uint32_t stall = 0;
        entry *e = &recs[i];
        const uint32_t mlat = s.cyc != 0 ? s.latency : 0u;
        const auto hazard = [&](uint64_t c, entry *x, uint32_t ml) {
            const window_stall r =
                window_hazard(c, hazard_mask(&x->fast), window_base(window_mask(&x->fast), ml), near_set);
            stall += r.stall;
            return r.check;
        };
        const auto pass = [&](uint64_t c, uint64_t base, entry *) { return window_pass(c, base, near_set); };
        const auto stalled = [&](uint32_t n) { stall += n; };
        if (s.latency == 0 && !s.called)
            packed_accounting<true>(e, s.cyc, mlat, check, hazard, pass, stalled);
        else
            packed_accounting<false>(e, s.cyc, mlat, check, hazard, pass, stalled);
        stalls.push_back(stall);
    }
    window_unpack(check, steps.back().m.set, w);
    return stalls;
}

step_rec random_step(std::mt19937 &rng) {
    // Few registers, so that the steps' masks meet often; R15 only where records allow it.
    const auto regs = [&rng](uint32_t top) {
        uint32_t r = 0;
        for (int k = int(rng() % 3); k > 0; --k) r |= 1u << (rng() % top);
        return r;
    };
    step_rec s{};
    s.latency = rng() % 3;
    s.m.used = regs(6);
    s.m.set = regs(s.latency >= 2 ? 6 : 7) | (s.latency == 1 && rng() % 8 == 0 ? 0x8000u : 0u);
    if (s.latency != 0 && s.m.set == 0) s.m.set = 1u << (rng() % 6);
    s.m.late = rng() % 4 == 0 ? regs(6) : 0u;
    s.m.next_late = rng() % 4 == 0 ? regs(6) : 0u;
    s.cyc = rng() % 5 == 0 ? 0 : int32_t(1 + rng() % 3);
    s.called = s.latency == 0 && rng() % 4 == 0;
    return s;
}

TEST(InterlockWindow, PackedStretchesStallAndLeaveTheWindowAsTheModel) {
    std::mt19937 rng(20261217);
    interlock_window model{}, packed{};
    uint32_t near_entry = 0;
    int stretches = 0, stalled = 0;
    for (int round = 0; round < 20000; ++round) {
        // An ordinary step or two: its window as the model leaves it, with set registers
        // whatever the step's latency.
        for (int k = int(rng() % 2); k >= 0; --k) {
            const step_rec s = random_step(rng);
            model_step(s, model);
            near_entry = s.m.set;
        }
        if (!window_packs(model)) continue;
        std::vector<step_rec> steps(1 + rng() % 6);
        for (step_rec &s : steps) s = random_step(rng);
        packed = model;
        std::vector<uint32_t> want;
        for (const step_rec &s : steps) want.push_back(model_step(s, model));
        const std::vector<uint32_t> got = packed_stretch(steps, near_entry, packed);
        ASSERT_EQ(got, want) << "round " << round;
        ASSERT_EQ(packed.last_near, model.last_near) << "round " << round;
        ASSERT_EQ(packed.last_far, model.last_far) << "round " << round;
        ASSERT_EQ(packed.last_next, model.last_next) << "round " << round;
        ASSERT_EQ(packed.last_mlat, model.last_mlat) << "round " << round;
        near_entry = steps.back().m.set;
        ++stretches;
        for (uint32_t n : want) stalled += n != 0;
    }
    // The runs reach the windows' paths: many stretches, and many stalled steps among them.
    EXPECT_GT(stretches, 10000);
    EXPECT_GT(stalled, 5000);
}

} // namespace
