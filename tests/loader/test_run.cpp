/*
 * Runs execute() against a scripted fake target and checks the text printed and the exit status.
 * Each test arranges the fake and the loader's globals in the parent, then a child process does
 * the run, so an exit or a signal ends the child alone. What the child changes does not come back,
 * so facts about the fake after a run are read inside the child and passed out through printf or
 * _exit. A test that calls fake::reset() has to arrange symbols, request and script again.
 */
#include "breaks.h"
#include "cio.h"
#include "frontend.h"
#include "loader.h"
#include "run.h"
#include "target.h"

#include "fake_target.h"
#include "helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>

namespace {

constexpr uint32_t EXIT = 0x100, CIO = 0x200, BUF = 0x8000;

time_t fake_now;
time_t fake_clock() { return fake_now; }

class RunTest : public ::testing::Test {
protected:
    // The call record is cleared last because bp_reset itself sends a command to the target.
    void SetUp() override {
        cio_reset();
        fake::reset();
        loader_reset(armofload_variant);
        bp_reset();
        reset_getclk();
        fake_now = 1000;
        loader_clock = fake_clock;
        fake::T.calls.clear();
    }
    void TearDown() override {
        loader_clock = [] { return time(nullptr); };
        cio_reset();
    }
    static void setup_cio() {
        // Static storage lets the lambda below use the map without capturing it.
        static const std::map<std::string, uint32_t> syms = {
            {"C$$EXIT", EXIT}, {"C$$IO$$", CIO}, {"__CIOBUF_", BUF}};
        cio_init([](const char *name, uint32_t *v) {
            auto it = syms.find(name);
            if (it == syms.end()) return false;
            *v = it->second;
            return true;
        });
    }
    // A request for "hello\n" on id 1.
    static void put_write_request() {
        // The word at BUF is the data length, then come one command byte and eight parameter
        // bytes, so the data starts at 4 + 1 + 8 = 13.
        fake::T.put_word(BUF, 6);
        fake::T.put_bytes(BUF + 4, {_DTWRITE, 1, 0, 6, 0, 0, 0, 0, 0});
        fake::T.put_bytes(BUF + 13, {'h', 'e', 'l', 'l', 'o', '\n'});
    }
    // Runs execute in a child; a normal return ends it with status 0.
    static ChildResult run() {
        return run_child([] {
            install_sigint();
            execute();
        });
    }
};

TEST_F(RunTest, NormalCompletion) {
    setup_cio();
    put_write_request();
    // Each entry is a stop: the PC, the clock counter there, and the number of status reads until
    // it is reported. The total printed is the 4321 of the last stop, without the 1500.
    fake::T.script = {{CIO, 1500, 3}, {EXIT, 4321, 2}};
    ChildResult r = run();
    EXPECT_EQ(r.status, 0);
    // The loader's lines and the target's own write keep their order in a file.
    EXPECT_EQ(r.out, "Interrupt to abort . . .\nhello\nNORMAL COMPLETION: 4321 cycles\n");
    EXPECT_EQ(r.err, "");

    quiet = 1;
    put_write_request();
    fake::reset();
    setup_cio();
    put_write_request();
    fake::T.script = {{CIO, 1500, 1}, {EXIT, 4321, 1}};
    r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hello\n");
}

TEST_F(RunTest, ClockTotalIsTheCounterAtTheLastStop) {
    setup_cio();
    fake::T.put_word(BUF, 0);
    fake::T.put_bytes(BUF + 4, {_DTGETCLK});
    // The clock request answers with the counter at its own stop, 0xFFFFFFF0 or 4294967280, while
    // the completion line shows the 5 of the final stop.
    fake::T.script = {{CIO, 0xFFFFFFF0u, 1}, {EXIT, 5, 1}};
    ChildResult r = run_child([] {
        execute();
        printf("[%u]", static_cast<unsigned>(fake::T.word(BUF + 4)));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Interrupt to abort . . .\nNORMAL COMPLETION: 5 cycles\n[4294967280]"); // the counter wraps
}

TEST_F(RunTest, AbnormalCompletion) {
    setup_cio();
    fake::T.script = {{0x1234, 10, 2}};
    ChildResult r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Interrupt to abort . . .\n>>\n>> ABNORMAL COMPLETION, PC = 0x1234\n");
}

TEST_F(RunTest, OverallTimeLimit) {
    setup_cio();
    total_timeout = 5;
    // No stop is scripted, so only the limit of 5 seconds, counted from 1000, can end this run.
    fake::T.on_poll = [](int n) { fake_now = 1000 + n; }; // one second per status read
    ChildResult r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Interrupt to abort . . .\n>> OVERALL TIMED OUT\n");

    // The limit is also checked after a served request.
    fake::reset();
    setup_cio();
    put_write_request();
    total_timeout = 5;
    fake::T.script = {{CIO, 10, 1}, {EXIT, 20, 1}};
    fake::T.on_poll = [](int n) {
        // The jump to 1010 passes the limit while the write is handled, so "hello" still appears
        // but the scripted exit is not reached.
        if (n >= 3) fake_now = 1010; // while the request is served
    };
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Interrupt to abort . . .\nhello\n>> OVERALL TIMED OUT\n");
}

TEST_F(RunTest, UserInterrupt) {
    setup_cio();
    fake::T.on_poll = [](int n) {
        // The child has called install_sigint() before execute(); with the default action the
        // signal would kill it instead of giving status 2.
        if (n == 50) raise(SIGINT);
    };
    ChildResult r = run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Interrupt to abort . . .\nUSER HALT \n");
}

TEST_F(RunTest, MissingSupport) {
    // No symbols at all: two warnings, then the run.
    fake::T.script = {{0x40, 1, 1}};
    ChildResult r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "-- Warning - Executable does not contain C I/O support.\n"
                     "-- Warning - Executable does not contain \"exit\" support.\n"
                     "Interrupt to abort . . .\n>>\n>> ABNORMAL COMPLETION, PC = 0x40\n");
    force_cio = 1;
    r = run_child([] {
        execute();
        // Codes 7 and 8 can appear only if execute() returns, so the expected 1 proves that it
        // ended the program itself.
        _exit(fake::T.calls_of(TRG_RUN).empty() ? 7 : 8);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ">> Executable does not contain C I/O support.\n");
    // Exit support without C I/O support.
    exitaddr = EXIT;
    r = run();
    EXPECT_EQ(r.out, ">> Executable does not contain C I/O support.\n");
    cioaddr = CIO;
    bufaddr = BUF;
    exitaddr = NO_ADDR;
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ">> Executable does not contain \"exit\" support.\n");
}

TEST_F(RunTest, LoadOnlyRunsNothing) {
    setup_cio();
    norun = 1;
    ChildResult r = run_child([] {
        execute();
        _exit(fake::T.calls_of(TRG_RUN).empty() ? 0 : 9);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(RunTest, DriverFailures) {
    struct {
        void (*arrange)();
        const char *out;
    } cases[] = {
        {[] { fake::T.failing.insert(TRG_RUN); }, ">> Run failed\n"},
        {[] { fake::T.failing.insert(TRG_STAT); }, ">> Run failed\n"},
        {[] { fake::T.refused_regs.insert(15); }, ">> Cannot read PC\n"},
        {[] { fake::T.refused_regs.insert(TRG_CLK_ID); }, ">> ERROR READING CLK REGISTER\n"},
    };
    for (auto &c : cases) {
        fake::reset();
        setup_cio();
        quiet = 1;
        fake::T.script = {{EXIT, 1, 1}};
        // This has to follow fake::reset(), which would otherwise undo the failure just arranged.
        c.arrange();
        ChildResult r = run();
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(RunTest, ErrorExitCleansUp) {
    setup_cio();
    ChildResult r = run_child([] {
        // The handler prints while the child exits, so it shows the fake after the loader's
        // cleanup: no breakpoints left and a single quit call.
        atexit([] { printf("[bps %zu quit %d]", fake::T.bps.size(), fake::T.quit_calls); });
        fake::T.script = {{0x44, 1, 1}};
        quiet = 1;
        execute();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ">>\n>> ABNORMAL COMPLETION, PC = 0x44\n[bps 0 quit 1]");
}

} // namespace
