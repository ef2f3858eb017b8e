// Decode-store entries as the kernel meets them: decoded kinds, undecoded entries that decode
// themselves, illegal words that stop only when executed, test handlers and ring entries.
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_decode.h"
#include "store_helpers.h"

#include <gtest/gtest.h>

#include <cstring>

using ktest::run_child;

// Lays out one small code segment in which every special case has its own address: the illegal
// word at 0x1020, the I/O address at 0x1040 and the exit address at 0x1044. The two special
// addresses must be set before decoding, which picks their handlers by address.
static void setup_program() {
    ktest::configure(false);
    store::setup_store(256);
    u8 *code = ktest::add_code(0x1000, 0x10FF);
    u32 bad = 0xE2345678; // condition field 1110: no instruction outside Varzo
    std::memcpy(code + 0x20, &bad, 4);
    global.cio_addr = 0x1040;
    global.exit_addr = 0x1044;
}

TEST(KestrelEntry, DecodeKinds) {
    setup_program();
    struct Case {
        u32 addr;
        sem_func_t handler;
        inst_type_t type;
    };
    // A null handler means that only the kind is checked. The address 0x9000 lies outside the code
    // segment and still decodes to an error entry without stopping.
    for (Case c :
         {Case{0x1000, nullptr, INST_NOP}, Case{0x1020, sem_func_decode_error, INST_SIM_ERROR},
          Case{0x1040, sem_func_cio_func, INST_CIO_FUNC}, Case{0x1044, sem_func_sim_exit, INST_SIM_EXIT},
          Case{0x9000, sem_func_decode_error, INST_SIM_ERROR}}) {
        EXPECT_EQ(decode(c.addr, 0), c.type) << std::hex << c.addr;
        action_t *a = global.cur_action;
        // The store is indexed by word address modulo 256, so 0x1000 and 0x9000 share slot 0.
        // Comparing the entry's addr as well shows that the later decode replaced the earlier one.
        EXPECT_EQ(a, &global.decode_store[(c.addr >> 2) & 255]);
        EXPECT_EQ(a->addr, c.addr);
        if (c.handler) {
            EXPECT_EQ(a->sem_func, c.handler);
        }
        EXPECT_EQ(a->size, 4);
        EXPECT_EQ(a->p_bit, 0);
    }
}

TEST(KestrelEntry, UndecodedEntryDecodesAndRunsItsHandler) {
    setup_program();
    // The undecoded handler takes the address from global.pc, since the entry does not yet
    // describe an instruction. A nop count of 1 shows that the same call also ran the handler it
    // decoded.
    global.pc = 0x1000;
    action_t &e = global.decode_store[(0x1000 >> 2) & 255];
    ASSERT_EQ(e.sem_func, sem_func_undecoded);
    global.cur_action = &e;
    e.sem_func();
    EXPECT_EQ(e.addr, 0x1000u);
    EXPECT_EQ(global.stats.nop_count, 1u);
}

TEST(KestrelEntry, IllegalWordStopsOnlyWhenExecuted) {
    setup_program();
    // Decoding in the parent must return normally; the child inherits the entry, and only calling
    // its handler ends the process.
    decode(0x1020, 0);
    ktest::child_result r = run_child([] {
        global.pc = 0x1020;
        global.cur_action->sem_func();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Attempted to execute illegal opcode (e2345678) at pc = 0x00001020\n");
}

TEST(KestrelEntry, TestHandlersAndRingEntries) {
    setup_program();
    // Static, so that the lambda needs no capture and converts to a plain function pointer. It is
    // zeroed separately because the initializer runs only once per process.
    static int runs = 0;
    runs = 0;
    action_t *a = store::install(
        0x1008, [] { ++runs; }, 2, 1);
    a->unit_bit = 64;
    global.cur_action = a;
    a->sem_func();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(a->size, 2);

    // From slot 14, three slots ahead is 17, which wraps round to ring slot 1.
    global.wb_slot = 14;
    enter_word(&global.regs[3], 77, 3);
    EXPECT_EQ(global.wb_ring_count[1], 1u);
    EXPECT_EQ(global.wb_ring[1][0].cell, &global.regs[3]);
    u32 v = 0xAB;
    enter_store(&v, 1, 1, 0x1000);
    EXPECT_EQ(global.store_count, 1u);
    EXPECT_EQ(global.store_queue[0].order, 64u);
    // The same store with 0 as its third argument is not queued, so the count stays at 1.
    enter_store(&v, 1, 0, 0x1000);
    EXPECT_EQ(global.store_count, 1u);

    // clang-format off
    ktest::child_result r = run_child([] {
        // The bound is inclusive on purpose: all the writes go to one slot, WB_SLOT_ENTRIES of
        // them fit, and the extra one must stop the program.
        for (u32 i = 0; i <= WB_SLOT_ENTRIES; ++i)
            enter_word(&global.regs[0], i, 1);
    });
    // clang-format on
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error [PC = 00000000]: Write-back ring slot overflow\n\n");
}
