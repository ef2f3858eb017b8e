// Plug-in gasket with a C function as the plug-in: records and their flags, latching and the
// FIFO, stalled receives, credits, the overflow and underflow errors and the clock divider;
// then real plug-ins loaded from shared objects.
#include "kestrel_test_util.h"
#include "memio_efi.h"
#include "semantics.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

using ktest::run_child;

namespace {

using record = std::array<unsigned, 6>; // words 0-4 as passed in, then the stall argument
// Each record as the gasket passed it in, copied before behaviour overwrites it; seen[n - 1] is
// the nth plug-in clock.
std::vector<record> seen;
// Fills in the plug-in's answer in place; call counts from 1, because scripted appends to seen
// first.
void (*behaviour)(size_t call, unsigned *r);

void scripted(unsigned *r, unsigned stall) {
    seen.push_back({r[0], r[1], r[2], r[3], r[4], stall});
    behaviour(seen.size(), r);
}

// Flags in: 1 command, 2 word, 4 double word, 8 acknowledgement of a consumed item. Flags out: 2 a
// word in r[3], 8 a returned credit. Masking with 7 keeps an acknowledgement from being echoed as
// a credit that no send has used, which would be an underflow error.
void give_credits(size_t, unsigned *r) { r[0] = (r[0] & 7) ? 8 : 0; }
// Answers a word send in the same call: 41 comes back as 42 with flags 8 | 2. The input flags are
// saved first because r[0] also carries the answer.
void echo_plus_one(size_t, unsigned *r) {
    unsigned in = r[0];
    r[0] = (in & 7) ? 8 : 0;
    if (in & 2) {
        r[3] += 1;
        r[0] |= 2;
    }
}
// Returns a word at every clock, sent or not, and no credit, so a FIFO that nobody reads fills up.
void flood(size_t call, unsigned *r) {
    r[0] = 2;
    r[3] = static_cast<unsigned>(call);
}

class KestrelGasket : public ::testing::Test {
protected:
    void SetUp() override {
        ktest::reset_state();
        seen.clear();
        behaviour = give_credits;
    }
};

TEST_F(KestrelGasket, CommandAndSendTravelInOneRecordAtTheNextClock) {
    // Arguments: clock divider, FIFO entries, send credits, plug-in function.
    gasket_t *g = new_gasket(1, 6, 2, scripted);
    efi_cmd(g, 0x7FF);
    efi_send_word(g, 0x3F, 0x1234);
    EXPECT_EQ(efi_cycle(g), 0u);
    EXPECT_EQ(efi_cycle(g), 0u);
    efi_cmd(g, 5);
    const u32 two[2] = {0xA, 0xB};
    efi_send_dword(g, 2, two);
    // Shows up as the stall argument 1 in seen[3].
    global.stall_flags = 0x40;
    efi_cycle(g);
    efi_cycle(g);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], (record{0, 0, 0, 0, 0, 0})); // the other record was current
    // The command is cut to 10 bits (0x7FF to 0x3FF) and the second argument of the send to 5 bits
    // (0x3F to 31). Flags 3 are command 1 plus word 2; in the later record 5 is command 1 plus
    // double word 4.
    EXPECT_EQ(seen[1], (record{3, 0x3FF, 31, 0x1234, 0, 0}));
    EXPECT_EQ(seen[3], (record{5, 5, 2, 0xA, 0xB, 1}));
}

TEST_F(KestrelGasket, PendingReceiveStallsAndTakesDataOneClockAfterItsReturn) {
    // r[3] is filled at each call, but only call 3 sets flag 2, so the receive must ignore 0x77
    // elsewhere.
    behaviour = [](size_t call, unsigned *r) {
        r[0] = call == 3 ? 2 : 0;
        r[3] = 0x77;
    };
    gasket_t *g = new_gasket(1, 6, 2, scripted);
    reg_t dst = 0;
    efi_recv_word(g, &dst);
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(efi_cycle(g), 1u) << c;
    EXPECT_EQ(dst, 0u); // returned at clock 3, latched at clock 4
    EXPECT_EQ(efi_cycle(g), 0u);
    EXPECT_EQ(dst, 0x77u); // written directly, no ring delay
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0][0], 0u); // a fresh record while the receive waits
    EXPECT_EQ(seen[4][0], 8u); // the consumed item is acknowledged
}

TEST_F(KestrelGasket, BufferedDataReachesTheRegisterThroughTheRing) {
    behaviour = echo_plus_one;
    gasket_t *g = new_gasket(1, 6, 2, scripted);
    efi_send_word(g, 1, 41);
    // The four clocks carry the send out and its answer back into the FIFO before a receive is
    // issued, so the receive need not wait.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(efi_cycle(g), 0u);
    reg_t dst[2] = {};
    efi_recv_word(g, dst);
    EXPECT_EQ(dst[0], 0u);
    apply_wb_slot();
    EXPECT_EQ(dst[0], 42u);
    efi_recv_word(g, dst + 1); // no acknowledgement since the last receive: waits
    EXPECT_EQ(efi_cycle(g), 1u);
}

// Clocks the gasket while it stalls (at most 64 cycles); returns the cycles it stalled.
u32 until_unstalled(gasket_t *g) {
    // Counts stalled cycles only: a receive served at the first clock gives 0. A result of 64
    // means that the wait hit the limit.
    u32 cycles = 0;
    while (efi_cycle(g) && cycles < 64) ++cycles;
    return cycles;
}

// A receive that waits for its acknowledgement takes the oldest buffered answer after one
// gasket clock, ahead of data latched meanwhile; at a slow clock it no longer waits for ever.
TEST_F(KestrelGasket, WaitingReceiveTakesBufferedDataInOrder) {
    behaviour = echo_plus_one;
    for (u32 divider : {1u, 4u}) {
        gasket_t *g = new_gasket(divider, 6, 2, scripted);
        for (u32 v : {10u, 20u, 30u}) {
            efi_send_word(g, 1, v);
            // 2 * divider cycles give two plug-in clocks, enough to send the queued record
            // whatever the divider. The answers 11, 21 and 31 pile up in the FIFO because nothing
            // is received yet.
            for (u32 c = 0; c < 2 * divider; ++c) efi_cycle(g);
        }
        for (u32 c = 0; c < 2 * divider; ++c) efi_cycle(g);
        reg_t dst[3] = {};
        efi_recv_word(g, dst);
        efi_recv_word(g, dst + 1); // before the acknowledgement of the first: waits
        EXPECT_LE(until_unstalled(g), divider) << divider;
        apply_wb_slot();
        efi_recv_word(g, dst + 2);
        EXPECT_LE(until_unstalled(g), divider) << divider;
        apply_wb_slot();
        EXPECT_EQ((std::vector<reg_t>{dst[0], dst[1], dst[2]}), (std::vector<reg_t>{11, 21, 31})) << divider;
    }
}

// A send queued before a receive still reaches the plug-in while the receive waits for its
// answer, also when both are issued in the same cycle.
TEST_F(KestrelGasket, SendQueuedBeforeAWaitingReceiveStillGoesOut) {
    behaviour = echo_plus_one;
    for (u32 gap : {0u, 1u}) {
        gasket_t *g = new_gasket(1, 6, 2, scripted);
        efi_send_word(g, 1, 41);
        for (u32 c = 0; c < gap; ++c) efi_cycle(g);
        reg_t dst = 0;
        efi_recv_word(g, &dst);
        // Were the send held back by the waiting receive, no answer could come and the count would
        // reach 64.
        EXPECT_LT(until_unstalled(g), 5u) << gap;
        EXPECT_EQ(dst, 42u) << gap;
    }
}

TEST_F(KestrelGasket, WidthMismatchWarnsWithTheOption) {
    behaviour = echo_plus_one;
    ktest::child_result r = run_child([] {
        gasket_t *g = new_gasket(1, 6, 2, scripted);
        global.efi_warn = 1;
        global.pc = 0x300;
        efi_send_word(g, 1, 1);
        for (int c = 0; c < 4; ++c) efi_cycle(g);
        reg_t pair[2];
        efi_recv_dword(g, pair);
    });
    EXPECT_EQ(r.err, "Warning [PC = 00000300]: EFI read width mismatch\n\n");
}

TEST_F(KestrelGasket, FifoHoldsNEntriesThenOverflows) {
    behaviour = flood;
    for (u32 n : {1u, 2u, 6u}) {
        ktest::child_result r = run_child([n] {
            gasket_t *g = new_gasket(1, n, 2, scripted);
            // Endless on purpose: the overflow error ends the child. The number is printed after
            // the clock, so the clock that overflows is missing from the output: with n = 2, 1 to
            // 4 appear and clock 5 fails.
            for (int c = 1;; ++c) {
                efi_cycle(g);
                std::printf("%d ", c);
            }
        });
        EXPECT_EQ(r.status, 1) << n;
        // Data latched from clock 3 on fills one entry per clock; the N + 1st overflows.
        std::string survived;
        for (u32 c = 1; c <= n + 2; ++c) survived += std::to_string(c) + " ";
        EXPECT_EQ(r.out, survived) << n;
        EXPECT_EQ(r.err, "Error [PC = 00000000]: EFI gasket fifo overflow!\n\n") << n;
    }
}

TEST_F(KestrelGasket, SendsStallWhileNoCreditIsLeft) {
    // The only credit comes back at call 4. The plug-in is clocked during the stall too, otherwise
    // the credit could never return; B then leaves at call 5.
    behaviour = [](size_t call, unsigned *r) { r[0] = call == 4 ? 8 : 0; };
    gasket_t *g = new_gasket(1, 6, 1, scripted);
    efi_send_word(g, 0, 0xA);
    EXPECT_EQ(efi_cycle(g), 0u);
    EXPECT_EQ(efi_cycle(g), 0u); // A takes the only credit
    efi_send_word(g, 0, 0xB);
    EXPECT_EQ(efi_cycle(g), 1u);
    EXPECT_EQ(efi_cycle(g), 0u); // the credit comes back
    EXPECT_EQ(efi_cycle(g), 0u);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[4][0], 2u);
    EXPECT_EQ(seen[4][3], 0xBu);

    // A credit with no send outstanding would raise the count above the one the gasket started
    // with, an error at the first clock.
    behaviour = [](size_t, unsigned *r) { r[0] = 8; };
    ktest::child_result r = run_child([] { efi_cycle(new_gasket(1, 6, 1, scripted)); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error [PC = 00000000]: EFI send buffer underflow!\n\n");
}

TEST_F(KestrelGasket, DividerClocksThePluginEveryNthCycle) {
    struct {
        u32 divider;
        std::vector<size_t> clocked;
    } cases[] = {{1, {1, 2, 3, 4, 5, 6, 7, 8}}, {2, {1, 3, 5, 7}}, {4, {1, 5}}, {8, {1}}};
    for (const auto &c : cases) {
        seen.clear();
        gasket_t *g = new_gasket(c.divider, 6, 2, scripted);
        std::vector<size_t> clocked;
        for (size_t cycle = 1; cycle <= 8; ++cycle) {
            // A longer seen means that this cycle called the plug-in. The first cycle does so for
            // each divider, then every Nth: 4 gives cycles 1 and 5.
            size_t before = seen.size();
            efi_cycle(g);
            if (seen.size() > before) clocked.push_back(cycle);
        }
        EXPECT_EQ(clocked, c.clocked) << c.divider;
    }
    ktest::child_result r = run_child([] { new_gasket(3, 6, 2, scripted); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Illegal clock divider (3) for efi gasket!!\n");
}

TEST_F(KestrelGasket, BoundaryEndsTheRunAfter64StalledCycles) {
    behaviour = give_credits;
    gasket_t *g = new_gasket(1, 6, 2, scripted);
    global.efi_slots[0] = efi_slot_t{1, g, nullptr, nullptr, scripted};
    global.efi_in_use = 1;
    efi_boundary();
    EXPECT_EQ(global.efi_stall_count, 0u);
    reg_t dst;
    // give_credits never returns data, so this receive waits for ever. It is queued before
    // run_child, so the child starts with it pending; the 64th boundary still returns and the 65th
    // ends the run.
    efi_recv_word(g, &dst);
    ktest::child_result r = run_child([] {
        for (int c = 1;; ++c) {
            efi_boundary();
            std::printf("%d ", c);
        }
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(r.out.size() - 4), " 64 ");
    EXPECT_EQ(r.err, "Error [PC = 00000000]: EFI stalled for 64 cycles\n");
    EXPECT_EQ(global.stall_flags & 0x40, 0u); // the parent never ran the stalled cycles
}

// ---------------------------------------------------------------------------------------------
// Plug-ins loaded from shared objects

std::string plugin(const char *name) { return std::string(PLUGIN_DIR) + "/" + name + ".so"; }

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(KestrelGasketPlugin, LogSeesInitAndCallBacksAnswerFromCycles) {
    std::string log = "/tmp/kestrel_acc_log_" + std::to_string(getpid());
    // Removes a leftover log, as the whole text is compared; the process id keeps parallel runs
    // apart.
    std::remove(log.c_str());
    ktest::child_result r = run_child([&] {
        ktest::reset_state();
        configure_mem(0);
        u8 *ram = ktest::add_data(0x1000, 0x10FF);
        const u8 bytes[4] = {1, 2, 3, 4};
        std::memcpy(ram, bytes, 4);
        setenv("ACC_LOG", log.c_str(), 1);
        std::string path = plugin("acc_log");
        // Slot numbers count from 1, so this fills efi_slots[0]. The last argument reaches efinit
        // as a number: none, or the unreadable x, gives 6, and 10 gives 10. The third call loads
        // slot 1 again with divider 1.
        std::printf("%u ", efi_load(1, path.c_str(), "2", nullptr));
        std::printf("%u ", efi_load(2, path.c_str(), "2", "10"));
        std::printf("%u ", efi_load(1, path.c_str(), "1", "x"));
        global.pc = 0x4242;
        global.cycle_count = 77;
        efi_cycle(global.efi_slots[0].gasket);
        global.efi_slots[1].efexit();
        std::printf("%02x%02x", ram[0x10], ram[0x11]);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "2 3 2 a55a");
    EXPECT_EQ(read_file(log), "efinit 6\nefinit 10\nefinit 6\n"
                              "efcycle 0 0 0 00000000 00000000 0 pc 00004242 clock 77 mem 01020304\n"
                              "efexit\n");
    std::remove(log.c_str());
}

TEST(KestrelGasketPlugin, EchoAnswersASend) {
    ktest::child_result r = run_child([] {
        ktest::reset_state();
        efi_load(1, plugin("acc_echo").c_str(), "1", nullptr);
        gasket_t *g = global.efi_slots[0].gasket;
        efi_send_word(g, 3, 41);
        efi_cycle(g);
        efi_cycle(g); // the send reaches the plug-in before the receive waits
        reg_t dst = 0;
        efi_recv_word(g, &dst);
        // At most six clocks, so a lost answer prints 0 and fails instead of hanging.
        for (int c = 0; c < 6 && dst == 0; ++c) efi_cycle(g);
        std::printf("%u", dst);
    });
    EXPECT_EQ(r.out, "42");
}

TEST(KestrelGasketPlugin, LoadFailures) {
    std::string noexit = plugin("acc_noexit");
    struct {
        std::string file, div;
        u32 slot;
        int status;
        std::string err_prefix;
    } cases[] = {
        {noexit, "1", 1, 1, "Failed to load \"" + noexit + ":efexit\"\ndlsym: "},
        {"/nonexistent/acc.so", "1", 1, 255, "Error in -efi1: Failed to load /nonexistent/acc.so\ndlopen: "},
        {plugin("acc_echo"), "3", 2, 1, "Illegal clock divider in -efi2 spec\n"},
    };
    for (const auto &c : cases) {
        ktest::child_result r = run_child([&] {
            ktest::reset_state();
            efi_load(c.slot, c.file.c_str(), c.div.c_str(), nullptr);
        });
        EXPECT_EQ(r.status, c.status) << c.file;
        // Only the prefix is compared, because the rest is the dynamic loader's own wording, which
        // differs between systems.
        EXPECT_EQ(r.err.substr(0, c.err_prefix.size()), c.err_prefix) << c.file;
        EXPECT_EQ(r.err.back(), '\n') << c.file;
    }
}

TEST(KestrelGasketPlugin, MisbehavingPluginsEndTheRun) {
    struct {
        const char *name;
        bool receive;
        const char *err;
    } cases[] = {
        {"acc_flood", false, "Error [PC = 00000000]: EFI gasket fifo overflow!\n\n"},
        {"acc_overcredit", false, "Error [PC = 00000000]: EFI send buffer underflow!\n\n"},
        {"acc_never", true, "Error [PC = 00000000]: EFI stalled for 64 cycles\n"},
    };
    for (const auto &c : cases) {
        ktest::child_result r = run_child([&] {
            ktest::reset_state();
            efi_load(1, plugin(c.name).c_str(), "1", "2");
            reg_t dst;
            // The stall limit needs a receive that waits; the other two plug-ins fail on what they
            // return.
            if (c.receive) efi_recv_word(global.efi_slots[0].gasket, &dst);
            // Far more boundaries than the 64-cycle limit; a child that survives them ends
            // normally and fails the status check.
            for (int i = 0; i < 1000; ++i) efi_boundary();
        });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

} // namespace
