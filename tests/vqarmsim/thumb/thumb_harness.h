// A simulated core for one test process: initialise, map code, run Thumb code step by step.
#ifndef TESTS_THUMB_HARNESS_H
#define TESTS_THUMB_HARNESS_H

#include "mxi.h"
#include "sim_thumb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <initializer_list>
#include <vector>

namespace th {

// The simulator's state is process-wide: every test that touches it runs in a child.
// A death-test child shows only its standard error: repeat the failures there.
inline void report_child_failures() {
    const ::testing::TestResult *r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < r->total_part_count(); ++i) {
        const ::testing::TestPartResult &p = r->GetTestPartResult(i);
        if (p.failed())
            std::fprintf(stderr, "%s:%d: %s\n", p.file_name() ? p.file_name() : "?", p.line_number(),
                         p.message());
    }
}

// THUMB_TESTS_INLINE=1 runs the body in the test process itself (one test at a time), which
// shows its failures in full when debugging.
template <class F> void in_child(F body) {
    if (std::getenv("THUMB_TESTS_INLINE")) {
        body();
        return;
    }
    EXPECT_EXIT(
        {
            body();
            report_child_failures();
            _exit(::testing::Test::HasFailure() ? 3 : 0); // no exit-time leak report of the core
        },
        ::testing::ExitedWithCode(0), "");
}

constexpr uint32_t kCode = 0x8000;
constexpr uint32_t kStack = 0x20000;

inline void init(const char *core, bool big_endian = false) {
    TRG_INIT in{};
    in.trg_parm1 = const_cast<char *>(core);
    in.trg_parm2 = const_cast<char *>("board.dat");
    in.trg_parm3 = big_endian ? 0x18 : 0;
    in.trg_parm4 = 1;
    ASSERT_EQ(TRG_init(&in), 0);
}

inline void write_bytes(uint32_t addr, const std::vector<uint8_t> &bytes) {
    TRG_ARGS a{};
    a.trg_addr = addr;
    a.trg_len = uint32_t(bytes.size() * 8);
    a.trg_buf = const_cast<uint8_t *>(bytes.data());
    ASSERT_EQ(TRG_call(TRG_MBLOCK_WRITE, &a), 0);
}

inline std::vector<uint8_t> read_bytes(uint32_t addr, uint32_t n) {
    std::vector<uint8_t> out(n);
    TRG_ARGS a{};
    a.trg_addr = addr;
    a.trg_len = n * 8;
    a.trg_buf = out.data();
    EXPECT_EQ(TRG_call(TRG_MBLOCK_READ, &a), 0);
    return out;
}

// Halfwords in instruction order, stored little-endian (also the BE-8 image layout).
template <class Halfwords> inline std::vector<uint8_t> le16_of(const Halfwords &hws) {
    std::vector<uint8_t> b;
    for (uint16_t h : hws) {
        b.push_back(uint8_t(h));
        b.push_back(uint8_t(h >> 8));
    }
    return b;
}
inline std::vector<uint8_t> le16(std::initializer_list<uint16_t> hws) { return le16_of(hws); }

// Maps a text segment at kCode holding the halfwords, and starts Thumb state there.
inline void load_thumb(const std::vector<uint16_t> &hws, uint32_t at = kCode) {
    std::vector<uint8_t> img = le16_of(hws);
    img.resize((img.size() + 0x103) & ~size_t(0xFF), 0); // room after the code
    TRG_ARGS a{};
    a.trg_addr = at;
    a.trg_len = uint32_t(img.size() * 8);
    a.trg_attr = TRG_ATTR_TEXT;
    ASSERT_EQ(TRG_call(TRG_MAP_SET, &a), 0);
    a.trg_buf = img.data();
    ASSERT_EQ(TRG_call(TRG_COFF_WRITE, &a), 0);
    set_reg_val(13, kStack);
    set_reg_val(15, at);
    set_thumb_mode();
}
inline void load_thumb(std::initializer_list<uint16_t> hws, uint32_t at = kCode) {
    load_thumb(std::vector<uint16_t>(hws), at);
}

inline void step(int n = 1) {
    for (int i = 0; i < n; ++i) sim_loop();
}

inline uint32_t reg(int n) { return global.reg[n].u; }

// Decodes the instruction at addr into its cache slot through the current Thumb decoder
// choice of the core and returns the entry.
inline inst_type_t last_kind;
inline tid_t *decode_at(uint32_t addr) {
    global.pc = addr;
    if (isFeature(archv6_t2_FEATURE)) check_and_set_thumb2_mode();
    tid_t *e = &global.tid_store[tid_index(addr)];
    global.iptr = e;
    last_kind = global.decodeFn(addr);
    return e;
}

} // namespace th

#endif
