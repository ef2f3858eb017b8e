// Table-driven execution of short Thumb sequences: registers and flags in, registers, flags,
// the next pc and the cycles out.
#ifndef TESTS_THUMB_EXEC_CASE_H
#define TESTS_THUMB_EXEC_CASE_H

#include "thumb_harness.h"

#include <string>
#include <utility>

namespace th {

constexpr int N = 8, Z = 4, C = 2, V = 1;
constexpr int kAny = -1;

struct ExecCase {
    const char *name;
    std::vector<uint16_t> code;
    std::vector<std::pair<int, uint32_t>> in;
    int nzcv_in;
    std::vector<std::pair<int, uint32_t>> out;
    int nzcv_out = kAny;
    int steps = 1;
    int64_t pc_out = kAny; // relative to kCode
    int64_t cycles = kAny;
};

inline int nzcv() {
    const cpsr_t &f = global.shadow_cpsr;
    return int(f.flag_n << 3 | f.flag_z << 2 | f.flag_c << 1 | f.flag_v);
}
inline void set_nzcv(int v) {
    cpsr_t &f = global.shadow_cpsr;
    f.flag_n = (v >> 3) & 1;
    f.flag_z = (v >> 2) & 1;
    f.flag_c = (v >> 1) & 1;
    f.flag_v = v & 1;
}

// Runs one case on the already initialised core; the code is written at kCode.
inline void run_case(const ExecCase &c) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img = le16({});
    for (uint16_t h : c.code) {
        img.push_back(uint8_t(h));
        img.push_back(uint8_t(h >> 8));
    }
    write_bytes(kCode, img);
    set_arm_mode();
    set_thumb_mode();
    global.pc = kCode;
    set_reg_val(13, kStack);
    for (auto [r, v] : c.in) global.reg[r].u = v;
    set_nzcv(c.nzcv_in);
    uint64_t before = global.cycles;
    step(c.steps);
    for (auto [r, v] : c.out) EXPECT_EQ(global.reg[r].u, v) << "r" << r;
    if (c.nzcv_out != kAny) {
        EXPECT_EQ(nzcv(), c.nzcv_out) << "NZCV";
    }
    if (c.pc_out != kAny) {
        EXPECT_EQ(global.pc, kCode + uint32_t(c.pc_out)) << "pc";
    }
    if (c.cycles != kAny) {
        EXPECT_EQ(int64_t(global.cycles - before), c.cycles) << "cycles";
    }
}

} // namespace th

#endif
