// Loads and stores: widths, extension, word order, non-aligned runs, access records,
// counters, cache reports and the store queue's timing.
#include "cache.h"
#include "dsp_stepper.h"
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_pred.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using dstep::make;
using dstep::stepper;

namespace {

constexpr u32 D1 = 4, D2 = 64; // unit bits: the .D2 store commits last
reg_t &A4 = global.regs[4];
reg_t &A6 = global.regs[6];
reg_t &B14 = global.regs[46];

u8 *ram;                   // target 0x1000..0x1FFF
std::vector<u32> reported; // addresses given to the cache hooks, reads as is, writes + 1
addr_mode_t rec;

u32 record_read(u32 a, cache_st *) {
    reported.push_back(a);
    return 0;
}
u32 record_write(u32 a, cache_st *) {
    reported.push_back(a + 1);
    return 0;
}

void fresh() {
    ktest::configure(false);
    global.cpu_id_option = 0xFFFFFFFF;
    reset_control_regs(CONFIG_VARZO);
    global.spl_state = 1;
    global.pc = 0x100;
    ram = ktest::add_data(0x1000, 0x1FFF);
    l1d_read = record_read;
    l1d_write = record_write;
    reported.clear();
}

// A .D access through *+A4[offset] (or *A4++[offset]), element size and scale from the width.
action_t access(sem_func_t handler, u32 base, u32 size, u32 offset, bool non_aligned = false,
                bool post_inc = false) {
    action_t a = make(handler, D1);
    A4 = base;
    rec = addr_mode_t{};
    rec.base = 4;
    rec.elem_size = size;
    rec.shift = size == 8 ? 3 : size == 4 ? 2 : size == 2 ? 1 : 0;
    rec.offset = offset;
    if (non_aligned)
        a.mode_func = post_inc ? act_func_mode_na_pst_c_inc : act_func_mode_na_pos_c_off;
    else
        a.mode_func = post_inc ? act_func_mode_pst_c_inc : act_func_mode_pos_c_off;
    a.mode_rec = &rec;
    a.src2 = &A4;
    a.dst = &A6;
    a.imm = 1;
    return a;
}

void run(action_t &a) {
    global.cur_action = &a;
    a.sem_func();
}

// Runs the action in a packet and five more cycles; returns the destination after each.
std::vector<u32> deliver(action_t &a) {
    std::vector<u32> seen;
    stepper s(CONFIG_VARZO);
    action_t other = make([] {});
    s.cycle({&a});
    for (int i = 0; i < 5; ++i) {
        seen.push_back(A6);
        s.cycle({&other});
    }
    return seen;
}

} // namespace

TEST(DspFlowMem, LoadWidthsExtensionAndRecords) {
    struct Case {
        const char *what;
        sem_func_t handler;
        bool constant_form;
        u32 base, offset; // the constant forms: cst in bytes
        u32 value, width, addr;
    };
    const Case cases[] = {
        {"ldb sign", sem_func_ldb_D, false, 0x1000, 0, 0xFFFFFF80, 0, 0x1000},
        {"ldbu zero", sem_func_ldbu_cache_D, false, 0x1000, 0, 0x80, 0, 0x1000},
        {"ldh sign", sem_func_ldh_D, false, 0x1000, 1, 0xFFFF8001, 1, 0x1002},
        {"ldhu zero", sem_func_ldhu_D, false, 0x1000, 1, 0x8001, 1, 0x1002},
        {"ldw", sem_func_ldw_cache_D, false, 0x1004, 1, 0x11223344, 2, 0x1008},
        {"ldb_i", sem_func_ldb_i_D, true, 0x0FFC, 4, 0xFFFFFF80, 0, 0x1000},
        {"ldhu_i aligns", sem_func_ldhu_i_cache_D, true, 0x1001, 2, 0x8001, 1, 0x1002},
        {"ldw_i aligns", sem_func_ldw_i_D, true, 0x1002, 8, 0x11223344, 2, 0x1008},
        {"ll", sem_func_ll_cache_D, true, 0x100B, 0, 0x11223344, 2, 0x1008},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const u8 bytes[] = {0x80, 0, 0x01, 0x80, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
        std::memcpy(ram, bytes, sizeof bytes);
        action_t a = access(c.handler, c.base, 1u << c.width, c.offset);
        if (c.constant_form) {
            a.mode_func = nullptr;
            a.src2 = &B14;
            B14 = c.base;
            a.cst = c.offset;
        }
        A6 = 7;
        std::vector<u32> seen = deliver(a);
        EXPECT_EQ(seen, (std::vector<u32>{7, 7, 7, 7, c.value})); // seen new from t + 5 on
        EXPECT_EQ(A6, c.value);
        EXPECT_EQ(global.stats.load_count[c.width], 1u);
        bool cached = c.handler == sem_func_ldbu_cache_D || c.handler == sem_func_ldw_cache_D ||
                      c.handler == sem_func_ldhu_i_cache_D || c.handler == sem_func_ll_cache_D;
        EXPECT_EQ(reported, cached ? std::vector<u32>{c.addr} : std::vector<u32>{});

        fresh(); // the record of one cycle, before the loop clears it
        std::memcpy(ram, bytes, sizeof bytes);
        A4 = B14 = c.base;
        global.bank_width_log2 = 1; // two-byte banks
        run(a);
        EXPECT_EQ(global.bank_count, 1u);
        EXPECT_EQ(global.bank_reads, 1u);
        EXPECT_EQ(global.bank_addr[0], c.addr);
        EXPECT_EQ(global.bank_bytes[0], (2u << ((1u << c.width) - 1)) - 1);
        // ll has no mask of its own and takes the word's: two banks.
        EXPECT_EQ(global.bank_mask[0], c.handler == sem_func_ll_cache_D ? 3u : 1u);
    }
}

TEST(DspFlowMem, AnnulledLoadOnlyIdles) {
    fresh();
    action_t a = access(sem_func_ldw_D, 0x1000, 4, 1, false, true);
    a.pred = always_false;
    a.nop_cycles = 4;
    A6 = 9;
    deliver(a);
    EXPECT_EQ(A6, 9u);
    EXPECT_EQ(A4, 0x1000u); // no base update
    EXPECT_EQ(global.stats.load_count[2], 0u);
    fresh();
    run(a);
    EXPECT_EQ(global.bank_count, 0u);
    EXPECT_EQ(global.nop_left, 4u);
}

TEST(DspFlowMem, DoubleAndNonAlignedLoads) {
    struct Case {
        const char *what;
        sem_func_t handler;
        u32 base, size;
        bool non_aligned;
        u32 even, odd;
        std::vector<u32> reported;
    };
    const Case cases[] = {
        {"lddw le", sem_func_lddw_le_cache_D, 0x1008, 8, false, 0x0B0A0908, 0x0F0E0D0C, {0x1008}},
        {"lddw be", sem_func_lddw_be_D, 0x1008, 8, false, 0x0F0E0D0C, 0x0B0A0908, {}},
        {"ldnw le at offset 0", sem_func_ldnw_le_cache_D, 0x1004, 4, true, 0x07060504, 0, {0x1004, 0x1008}},
        {"ldnw be at offset 3", sem_func_ldnw_be_D, 0x1003, 4, true, 0x03040506, 0, {}},
        {"ldndw le at offset 5", sem_func_ldndw_le_D, 0x1005, 8, true, 0x08070605, 0x0C0B0A09, {}},
        {"ldndw_sc be at offset 5",
         sem_func_ldndw_sc_be_cache_D,
         0x1005,
         8,
         true,
         0x090A0B0C,
         0x05060708,
         {0x1000, 0x1008}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        for (u32 i = 0; i < 32; ++i) ram[i] = static_cast<u8>(i);
        action_t a = access(c.handler, c.base, c.size, 0, c.non_aligned);
        global.regs[7] = 0;
        deliver(a);
        EXPECT_EQ(A6, c.even);
        EXPECT_EQ(global.regs[7], c.odd);
        EXPECT_EQ(global.stats.load_count[c.size == 8 ? 3 : 2], 1u);
        EXPECT_EQ(reported, c.reported);
        fresh();
        A4 = c.base;
        run(a);
        EXPECT_EQ(global.bank_count, c.non_aligned ? 0u : 1u); // non-aligned loads make no record
    }
}

TEST(DspFlowMem, StoresQueueTheirBytes) {
    struct Case {
        const char *what;
        sem_func_t handler;
        u32 base, size;
        bool non_aligned;
        std::vector<u8> expected; // target 0x1000.. after the commit
        std::vector<u32> parts;   // queued (address, count) pairs
        std::vector<u32> reported;
    };
    const Case cases[] = {
        {"stb", sem_func_stb_cache_D, 0x1001, 1, false, {0, 0x78, 0, 0}, {0x1001, 1}, {0x1002}},
        {"sth", sem_func_sth_D, 0x1002, 2, false, {0, 0, 0x78, 0x56, 0}, {0x1002, 1}, {}},
        {"stw", sem_func_stw_D, 0x1004, 4, false, {0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}, {0x1004, 1}, {}},
        {"stdw le",
         sem_func_stdw_le_D,
         0x1000,
         8,
         false,
         {0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89},
         {0x1000, 2},
         {}},
        {"stdw be",
         sem_func_stdw_be_cache_D,
         0x1000,
         8,
         false,
         {0xEF, 0xCD, 0xAB, 0x89, 0x78, 0x56, 0x34, 0x12},
         {0x1000, 2},
         {0x1001}},
        {"stnw be split 3 + 1",
         sem_func_stnw_be_D,
         0x1001,
         4,
         true,
         {0, 0x12, 0x34, 0x56, 0x78},
         {0x1001, 3, 0x1004, 1},
         {}},
        {"stnw le split 1 + 3",
         sem_func_stnw_le_cache_D,
         0x1003,
         4,
         true,
         {0, 0, 0, 0x78, 0x56, 0x34, 0x12},
         {0x1003, 1, 0x1004, 3},
         {0x1004, 0x1005}},
        {"stndw le aligned",
         sem_func_stndw_le_cache_D,
         0x1008,
         8,
         true,
         {0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89},
         {0x1008, 8},
         {0x1009, 0x1011}},
        {"stndw_sc be at offset 6",
         sem_func_stndw_sc_be_D,
         0x1006,
         8,
         true,
         {0, 0, 0, 0, 0, 0, 0x89, 0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78},
         {0x1006, 2, 0x1008, 6},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        action_t a = access(c.handler, c.base, c.size, 0, c.non_aligned);
        A6 = 0x12345678;
        global.regs[7] = 0x89ABCDEF;
        run(a);
        std::vector<u32> parts;
        for (u32 i = 0; i < global.store_count; ++i)
            parts.insert(parts.end(), {global.store_queue[i].addr, global.store_queue[i].count});
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(ram[c.base - 0x1000], 0u); // nothing written before the commit
        EXPECT_EQ(global.bank_count, c.non_aligned ? 0u : 1u);
        EXPECT_EQ(global.bank_reads, 0u);
        EXPECT_EQ(global.stats.store_count[c.size == 8 ? 3 : c.size / 2], 1u);
        EXPECT_EQ(reported, c.reported);
        commit_store_queue();
        EXPECT_EQ(std::vector<u8>(ram, ram + c.expected.size()), c.expected);
        EXPECT_EQ(ram[c.expected.size()], 0u);
    }
}

// The data is read before the addressing mode: a store through *A4++ of A4 stores the old A4.
// An annulled store does nothing at all.
TEST(DspFlowMem, StoreDataAndAnnulment) {
    fresh();
    action_t a = access(sem_func_stw_D, 0x1000, 4, 1, false, true);
    a.dst = &A4;
    stepper s(CONFIG_VARZO);
    s.cycle({&a});
    EXPECT_EQ(A4, 0x1004u);
    u32 w;
    std::memcpy(&w, ram, 4);
    EXPECT_EQ(w, 0x1000u);

    fresh();
    action_t b = access(sem_func_stw_cache_D, 0x1000, 4, 1, false, true);
    b.pred = always_false;
    run(b);
    EXPECT_EQ(global.store_count, 0u);
    EXPECT_EQ(global.bank_count, 0u);
    EXPECT_EQ(global.stats.store_count[2], 0u);
    EXPECT_TRUE(reported.empty());
    stepper t(CONFIG_VARZO);
    t.cycle();
    EXPECT_EQ(A4, 0x1000u);
}

// A store and a load of one address in a packet: the load gets the old word, a load of the
// next packet the new one; the cycle holds two records, one of them a read.
TEST(DspFlowMem, SamePacketLoadSeesOldData) {
    fresh();
    std::memset(ram, 0x55, 4);
    action_t st = access(sem_func_stw_D, 0x1000, 4, 0);
    st.dst = &global.regs[8];
    global.regs[8] = 0xA5A5A5A5;
    static addr_mode_t rec2;
    rec2 = rec;
    action_t ld = make(sem_func_ldw_D, D2);
    ld.mode_func = act_func_mode_pos_c_off;
    ld.mode_rec = &rec2;
    ld.src2 = &A4;
    ld.dst = &A6;
    ld.imm = 1;
    global.cur_action = &st;
    st.sem_func();
    global.cur_action = &ld;
    ld.sem_func();
    EXPECT_EQ(global.bank_count, 2u);
    EXPECT_EQ(global.bank_reads, 1u);
    stepper s(CONFIG_VARZO);
    s.cycle();
    action_t other = make([] {});
    for (int i = 0; i < 4; ++i) s.cycle({&other});
    EXPECT_EQ(A6, 0x55555555u);
    s.cycle({&ld});
    for (int i = 0; i < 5; ++i) s.cycle({&other});
    EXPECT_EQ(A6, 0xA5A5A5A5u);
}

// A third access in one cycle is left out of the records instead of overrunning them.
TEST(DspFlowMem, ThirdAccessOfACycleIsNotRecorded) {
    fresh();
    action_t a = access(sem_func_ldw_D, 0x1000, 4, 0);
    for (u32 base : {0x1000u, 0x1010u, 0x1020u}) {
        A4 = base;
        run(a);
    }
    action_t st = access(sem_func_stw_D, 0x1030, 4, 0);
    run(st);
    EXPECT_EQ(global.bank_count, 2u);
    EXPECT_EQ(global.bank_reads, 2u);
    EXPECT_EQ(global.bank_addr[1], 0x1010u);
    EXPECT_EQ(global.bank_mask[0], 1u); // the word after the address records
    EXPECT_EQ(global.bank_bytes[0], 0xFu);
    EXPECT_EQ(global.stats.load_count[2], 3u);
    EXPECT_EQ(global.stats.store_count[2], 1u);
}

// Two split non-aligned stores on .D1 and .D2 in one packet: every byte is written, and where
// they overlap the .D2 store wins, whatever the order in the packet.
TEST(DspFlowMem, TwoSplitStoresInOnePacketWriteEveryByte) {
    fresh();
    static addr_mode_t r1, r2;
    r1 = addr_mode_t{};
    r1.base = 4;
    r1.elem_size = 8;
    r2 = r1;
    r2.base = 5;
    reg_t &A5 = global.regs[5];
    A4 = 0x1003; // bytes 0x1003..0x100A
    A5 = 0x1006; // bytes 0x1006..0x100D
    global.regs[8] = 0x11111111;
    global.regs[9] = 0x11111111;
    global.regs[10] = 0x22222222;
    global.regs[11] = 0x22222222;
    action_t d1 = make(sem_func_stndw_le_D, D1);
    d1.mode_func = act_func_mode_na_pos_c_off;
    d1.mode_rec = &r1;
    d1.src2 = &A4;
    d1.dst = &global.regs[8];
    action_t d2 = d1;
    d2.unit_bit = D2;
    d2.mode_rec = &r2;
    d2.src2 = &A5;
    d2.dst = &global.regs[10];
    stepper s(CONFIG_VARZO);
    s.cycle({&d2, &d1});
    const std::vector<u8> expected = {0,    0,    0,    0x11, 0x11, 0x11, 0x22, 0x22,
                                      0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0};
    EXPECT_EQ(std::vector<u8>(ram, ram + expected.size()), expected);
}
