// Helpers of the simulator tests: a fresh simulator per child process, a tiny test decoder
// whose "instructions" are words with an operation code in the low byte.
#ifndef VQARMSIM_TESTS_SIM_TEST_UTIL_H
#define VQARMSIM_TESTS_SIM_TEST_UTIL_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "mxi.h"
#include "sim_lib.h"

// Runs f in a child process; the child's failures fail the test.
template <class F> void in_child(F f) {
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        f();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "child ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 0) << "failures in the child process";
}

inline int init_target(const char *name, uintptr_t flags = 0, int quiet = 1,
                       const char *parm2 = "board.dat") {
    TRG_INIT in{};
    in.trg_parm1 = const_cast<char *>(name);
    in.trg_parm2 = const_cast<char *>(parm2);
    in.trg_parm3 = flags;
    in.trg_parm4 = static_cast<uintptr_t>(quiet);
    return TRG_init(&in);
}

inline TRG_ARGS args_at(uint32_t addr, uint32_t len_bits = 0, void *buf = nullptr) {
    TRG_ARGS a{};
    a.trg_addr = addr;
    a.trg_len = len_bits;
    a.trg_buf = buf;
    return a;
}

inline int call(TRG_CMD cmd, TRG_ARGS a) { return TRG_call(cmd, &a); }

inline void map_text(uint32_t addr, uint32_t bytes) {
    TRG_ARGS a = args_at(addr, bytes * 8);
    a.trg_attr = TRG_ATTR_TEXT;
    ASSERT_EQ(TRG_call(TRG_MAP_SET, &a), 0);
}
inline void map_data(uint32_t addr, uint32_t bytes) {
    ASSERT_EQ(call(TRG_MAP_SET, args_at(addr, bytes * 8)), 0);
}

inline void write_words(uint32_t addr, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        mwrite_w(&w, addr);
        addr += 4;
    }
}

inline uint32_t read_reg(uint32_t id, int *rc = nullptr) {
    TRG_REGVAL v{};
    TRG_ARGS a{};
    a.trg_index0 = id;
    a.trg_buf = &v;
    int r = TRG_call(TRG_REG_READ, &a);
    if (rc) *rc = r;
    return v.lval;
}
inline int write_reg(uint32_t id, uint32_t val) {
    TRG_REGVAL v{};
    v.lval = val;
    TRG_ARGS a{};
    a.trg_index0 = id;
    a.trg_buf = &v;
    return TRG_call(TRG_REG_WRITE, &a);
}
inline uint32_t status() {
    TRG_STATUS s = 0xDEAD;
    call(TRG_STAT, args_at(0, 0, &s));
    return s;
}

// Test operations (low byte of a word); the upper 24 bits are the argument.
enum TestOp : uint32_t {
    OP_NOP = 0,          // charges nothing
    OP_CYCLES = 1,       // charges arg cycles
    OP_JUMP = 2,         // next_pc = arg
    OP_UNDEF = 3,        // undefined-instruction exception
    OP_SETFLAGS = 4,     // sets N, Z, C and V
    OP_THUMB = 5,        // enter Thumb state, next_pc = arg
    OP_COUNT = 6,        // counts its executions in test_exec_count
    OP_KEEPFLAGS = 0x80, // or-ed in: the entry gets dont_set_cc
};
inline int test_exec_count;
inline int test_decode_count;

inline void test_handler() {
    tid_t *e = global.iptr;
    if (!e->cond()) return;
    switch (e->_utmp0) {
    case OP_CYCLES: cur_insn_cycle_count += static_cast<int32_t>(e->_utmp1); break;
    case OP_JUMP: global.next_pc = global.trace_pc = e->_utmp1; break;
    case OP_UNDEF: undef_instruction(); break;
    case OP_SETFLAGS:
        global.shadow_cpsr.flag_n = global.shadow_cpsr.flag_z = 1;
        global.shadow_cpsr.flag_c = global.shadow_cpsr.flag_v = 1;
        break;
    case OP_THUMB:
        set_thumb_mode();
        global.next_pc = e->_utmp1;
        break;
    case OP_COUNT: ++test_exec_count; break;
    default: break;
    }
}

inline inst_type_t test_decode(uint32_t addr) {
    ++test_decode_count;
    tid_begin_decode(addr);
    tid_t *e = global.iptr;
    uint32_t w;
    std::memcpy(&w, iMap(addr, 4), 4);
    if (cross_endian) w = swap32(w);
    e->size = current_mode == 2 ? 2 : 4;
    e->_utmp0 = w & 0x7F;
    e->_utmp1 = w >> 8;
    e->dont_set_cc = (w & OP_KEEPFLAGS) ? 1 : 0;
    e->sem_func = test_handler;
    clearAltInsStack();
    return inst_default_inst;
}

inline void use_test_decoder() {
    for (auto &f : isa_mode_decodeFns) f = test_decode;
    global.decodeFn = test_decode;
}

inline uint32_t op(uint32_t code, uint32_t arg = 0) { return code | (arg << 8); }

#endif
