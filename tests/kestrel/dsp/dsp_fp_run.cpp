// The one-instruction runner of the floating-point tests.
#include "dsp_fp_run.h"

#include <vector>

namespace fptest {

namespace {

// copy points at two words, one for each side, indexed by side & 1.
struct flag_name {
    const char *name;
    u32 *copy;
};

struct reg_flags {
    const char *reg;
    std::vector<flag_name> flags;
};

// The order of registers and flags here is the order of the text in outcome::flags, so changing it
// or a name breaks the expected strings of the case tables.
const std::vector<reg_flags> &all_flags() {
    static const std::vector<reg_flags> regs = {
        {"FADCR",
         {{"underflow", global.fadcr_underflow},
          {"inexact", global.fadcr_inexact},
          {"overflow", global.fadcr_overflow},
          {"inf", global.fadcr_inf_result},
          {"invalid", global.fadcr_invalid},
          {"s1denorm", global.fadcr_src1_denorm},
          {"s2denorm", global.fadcr_src2_denorm},
          {"s1nan", global.fadcr_src1_nan},
          {"s2nan", global.fadcr_src2_nan}}},
        {"FAUCR",
         {{"div0", global.faucr_div_by_zero},
          {"unordered", global.faucr_unordered},
          {"underflow", global.faucr_underflow},
          {"inexact", global.faucr_inexact},
          {"overflow", global.faucr_overflow},
          {"inf", global.faucr_inf_result},
          {"invalid", global.faucr_invalid},
          {"s1denorm", global.faucr_src1_denorm},
          {"s2denorm", global.faucr_src2_denorm},
          {"s1nan", global.faucr_src1_nan},
          {"s2nan", global.faucr_src2_nan}}},
        {"FMCR",
         {{"underflow", global.fmcr_underflow},
          {"inexact", global.fmcr_inexact},
          {"overflow", global.fmcr_overflow},
          {"inf", global.fmcr_inf_result},
          {"invalid", global.fmcr_invalid},
          {"s1denorm", global.fmcr_src1_denorm},
          {"s2denorm", global.fmcr_src2_denorm},
          {"s1nan", global.fmcr_src1_nan},
          {"s2nan", global.fmcr_src2_nan}}},
    };
    return regs;
}

} // namespace

void fresh() {
    ktest::configure(false);
    reset_control_regs(CONFIG_DZVF);
    // The same address that dstep::make gives an action by default.
    global.pc = 0x1000;
}

action_t action(sem_func_t handler, const setup &s) {
    action_t a = dstep::make(handler);
    // Each operand pointer names the low cell of its pair; run places the high word in the cell
    // after it.
    a.src1 = &global.regs[SRC1];
    a.src2 = &global.regs[SRC2];
    a.dst = &global.regs[DST];
    a.side = static_cast<u8>(s.side);
    a.imm = s.imm;
    a.inst_type = s.inst_type;
    return a;
}

void prepare(const setup &s) {
    fresh();
    // The modes must be set after fresh(), which resets the control registers.
    global.fadcr_round_mode[s.side & 1] = s.mode;
    global.fmcr_round_mode[s.side & 1] = s.mode;
    // The marker is how observe detects a write, so a result word equal to UNTOUCHED would be
    // reported as never written.
    global.regs[DST] = global.regs[DST + 1] = UNTOUCHED;
}

outcome run(action_t &a, u64 src1, u64 src2, const setup &s, int cycles) {
    // prepare resets the state, so it has to come before the sources are loaded.
    prepare(s);
    global.regs[SRC1] = static_cast<u32>(src1);
    global.regs[SRC1 + 1] = static_cast<u32>(src1 >> 32);
    global.regs[SRC2] = static_cast<u32>(src2);
    global.regs[SRC2 + 1] = static_cast<u32>(src2 >> 32);
    return observe(&a, s, cycles);
}

// Does not reset anything itself: without a prior prepare, old values in the dst pair would count
// as written in cycle 1.
outcome observe(action_t *issue, const setup &s, int cycles) {
    const auto &regs = all_flags();
    // The first cycle in which each flag was seen set, or -1 if it was not.
    std::vector<std::vector<int>> at(regs.size());
    for (std::size_t r = 0; r < regs.size(); ++r) at[r].assign(regs[r].flags.size(), -1);
    bool other_side = false;

    outcome o;
    dstep::stepper st(CONFIG_DZVF);
    // State is sampled after each boundary, so cycle 1 means visible to the packet right after the
    // issuing one. The later cycles issue nothing and only let delayed results arrive.
    for (int c = 1; c <= cycles; ++c) {
        if (c == 1 && issue)
            st.cycle({issue});
        else
            st.cycle();
        if (o.lo_at < 0 && global.regs[DST] != UNTOUCHED) o.lo_at = c;
        if (o.hi_at < 0 && global.regs[DST + 1] != UNTOUCHED) o.hi_at = c;
        for (std::size_t r = 0; r < regs.size(); ++r)
            for (std::size_t f = 0; f < regs[r].flags.size(); ++f) {
                if (at[r][f] < 0 && regs[r].flags[f].copy[s.side & 1]) at[r][f] = c;
                // A flag on the side that was not used is remembered and marks the whole outcome.
                if (regs[r].flags[f].copy[(s.side & 1) ^ 1]) other_side = true;
            }
    }
    // These are the values after the last cycle, so cycles must cover the instruction's full
    // latency.
    o.lo = global.regs[DST];
    o.hi = global.regs[DST + 1];
    for (std::size_t r = 0; r < regs.size(); ++r) {
        std::string part;
        for (std::size_t f = 0; f < regs[r].flags.size(); ++f)
            if (at[r][f] >= 0)
                part += std::string(" ") + regs[r].flags[f].name + "@" + std::to_string(at[r][f]);
        // part starts with a space, which separates it from the register name; a further space
        // goes between registers. Two flags give "FADCR inexact@4 overflow@4".
        if (!part.empty()) o.flags += (o.flags.empty() ? "" : " ") + std::string(regs[r].reg) + part;
    }
    // The leading space is kept even when no other flag was seen, so the text is then "
    // other-side".
    if (other_side) o.flags += " other-side";
    return o;
}

} // namespace fptest
