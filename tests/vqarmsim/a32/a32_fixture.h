// A small harness for the A32 tests: a fresh simulator per test (in a child process, since
// the simulator's state is process-wide), code placed through the target-driver interface,
// and direct looks at the CPU record.
#ifndef A32_FIXTURE_H
#define A32_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "mxi.h"
#include "sim_arm.h"

namespace a32test {

constexpr uint32_t kCode = 0x1000;
constexpr uint32_t kData = 0x8000;

// Fails the child: prints the place and the values and ends it with status 1.
#define A32_CHECK_EQ(got, want)                                                                              \
    do {                                                                                                     \
        uint64_t g_ = uint64_t(got), w_ = uint64_t(want);                                                    \
        if (g_ != w_) {                                                                                      \
            std::fprintf(stderr, "%s:%d: %s = 0x%llx, expected %s = 0x%llx\n", __FILE__, __LINE__, #got,     \
                         (unsigned long long)g_, #want, (unsigned long long)w_);                             \
            std::fflush(stderr);                                                                             \
            std::_Exit(1);                                                                                   \
        }                                                                                                    \
    } while (0)
#define A32_CHECK(cond) A32_CHECK_EQ(bool(cond), true)

inline void init_core(const char *core, bool big_endian = false) {
    static char name[16];
    std::snprintf(name, sizeof name, "%s", core);
    TRG_INIT init;
    std::memset(&init, 0, sizeof init);
    init.trg_parm1 = name;
    init.trg_parm2 = const_cast<char *>("be8");
    init.trg_parm3 = big_endian ? 0x10 : 0;
    init.trg_parm4 = 1;
    TRG_init(&init);
}

inline TRG_ARGS args(uint32_t addr) {
    TRG_ARGS a;
    std::memset(&a, 0, sizeof a);
    a.trg_addr = addr;
    return a;
}

// Target bytes of 32-bit words in the target's byte order.
inline void put_words(uint32_t addr, std::initializer_list<uint32_t> words, bool text, bool big = false) {
    std::string bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(char(big ? w >> (24 - 8 * i) : w >> (8 * i)));
    TRG_ARGS a = args(addr);
    a.trg_len = uint32_t(bytes.size() * 8);
    a.trg_attr = text ? TRG_ATTR_TEXT : 0;
    a.trg_buf = bytes.data();
    TRG_call(TRG_COFF_WRITE, &a);
}

inline void code(std::initializer_list<uint32_t> words) {
    put_words(kCode, words, true);
    TRG_REGVAL v;
    v.lval = kCode;
    TRG_ARGS a = args(0);
    a.trg_index0 = TRG_PC_ID;
    a.trg_buf = &v;
    TRG_call(TRG_REG_WRITE, &a);
}

inline void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
        TRG_ARGS a = args(0);
        TRG_call(TRG_STEP, &a);
    }
}

inline uint32_t &R(int n) { return global.reg[n].u; }
inline cpsr_t &F() { return global.shadow_cpsr; }
inline uint32_t pc() { return global.pc; }

inline uint32_t cycles() {
    TRG_REGVAL v;
    v.lval = 0;
    TRG_ARGS a = args(0);
    a.trg_index0 = TRG_CLK_ID;
    a.trg_buf = &v;
    TRG_call(TRG_REG_READ, &a);
    return v.lval;
}

inline uint32_t mem32(uint32_t addr) {
    uint32_t v = 0;
    TRG_ARGS a = args(addr);
    a.trg_len = 32;
    a.trg_buf = &v;
    TRG_call(TRG_MVAL_READ, &a);
    return v;
}

inline void set_mem32(uint32_t addr, uint32_t v) {
    TRG_ARGS a = args(addr);
    a.trg_len = 32;
    a.trg_buf = &v;
    TRG_call(TRG_MVAL_WRITE, &a);
}

inline void set_nzcv(uint32_t n, uint32_t z, uint32_t c, uint32_t v) {
    F().flag_n = n;
    F().flag_z = z;
    F().flag_c = c;
    F().flag_v = v;
}

inline uint32_t nzcv() { return F().flag_n << 3 | F().flag_z << 2 | F().flag_c << 1 | F().flag_v; }

// Decodes `word` at the code address on the current core; returns the entry.
inline tid_t *decode(uint32_t word, inst_type_t *kind = nullptr) {
    put_words(kCode, {word}, true);
    global.iptr = &global.tid_store[tid_index(kCode)];
    inst_type_t k = global.decodeFn(kCode);
    if (kind) *kind = k;
    return global.iptr;
}

// Runs `body` on a fresh `core` in a child process; the test fails when the child does, or
// when its standard error does not match `stderr_regex`.
inline void on_core_expect(const char *core, const std::function<void()> &body, const char *stderr_regex,
                           bool big = false) {
    EXPECT_EXIT(
        {
            init_core(core, big);
            body();
            std::fflush(stdout);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), stderr_regex)
        << "on core " << core;
}

inline void on_core(const char *core, const std::function<void()> &body, bool big = false) {
    on_core_expect(core, body, "", big);
}

inline void on_cores(std::initializer_list<const char *> cores, const std::function<void()> &body) {
    for (const char *c : cores) on_core(c, body);
}

} // namespace a32test

#endif
