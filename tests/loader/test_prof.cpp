// The profiler over the fake target: the stack and its cycle accounting on a scripted run of
// a recursive function, the report file, and runs that never reach their start point.
#include "helpers.h"
#include "test_prof_fixture.h"

#include <unistd.h>

using namespace armload;

namespace {

constexpr uint32_t MAIN = 0x1000, FIB = 0x2000, EXIT = 0x3000;

class Prof : public ProfFixture {
protected:
    void label(const char *name, uint32_t value) {
        SymRec s;
        s.sym_name = s.sym_oname = name;
        s.value = static_cast<int32_t>(value);
        s.scnum = 1;
        s.sclass = 2;
        obj.global_syms.push_back(s);
    }
    void words(uint32_t addr, std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws) {
            fake::T.put_word(addr, w);
            addr += 4;
        }
    }
};

constexpr uint32_t NOP = 0xe1a00000, PUSH = 0xe92d4010, POP = 0xe8bd8010, BX_LR = 0xe12fff1e;

// main calls fib(2), which calls itself twice; each stop is a breakpoint the profiler set
// or the end of a step, with the cycle counter there.
TEST_F(Prof, RecursionChargedOnce) {
    obj.fil_list.push_back({"fib.c", {}});
    func("main", MAIN, MAIN + 0x10);
    func("fib", FIB, FIB + 0x20);
    words(MAIN, {NOP, 0xeb0003fd /* bl fib */, NOP, BX_LR});
    words(FIB, {PUSH, NOP, NOP, 0xebfffffb /* bl fib */, NOP, 0xebfffff9 /* bl fib */, NOP, POP});
    mark_prof_functions();
    prof_area *fib = prof_entry_addr(FIB), *main_area = prof_entry_addr(MAIN);
    ASSERT_TRUE(fib && main_area);
    ASSERT_EQ(fib->exits.CTS_addr, (std::vector<uint32_t>{FIB + 0x10, FIB + 0x18}));

    fake::T.step_runs = true;
    fake::T.regs[15] = MAIN;
    fake::T.script = {
        {FIB, 10},        {FIB, 30},        // fib(2), fib(1) entered
        {FIB + 0x1c, 40}, {FIB + 0x10, 42}, // fib(1) returns: its pop, then the step back
        {FIB, 60},                          // fib(0)
        {FIB + 0x1c, 65}, {FIB + 0x18, 66}, // fib(0) returns
        {FIB + 0x1c, 80}, {MAIN + 8, 82},   // fib(2) returns to main
        {MAIN + 0xc, 90}, {EXIT, 92},       // main returns into the exit point
    };
    quiet = 1;
    pstop_add_addr(EXIT);
    profiler_flags = PF_ACTIVE;
    prof_stats.start_point = MAIN;
    profile_engine();

    EXPECT_TRUE(pstack.empty());
    EXPECT_FALSE(profiler_flags & PF_ACTIVE);
    EXPECT_EQ(prof_stats.stop_point, EXIT);
    EXPECT_EQ(prof_stats.bp_hits, 7);
    EXPECT_EQ(prof_stats.run_cycles, 92);
    EXPECT_EQ(fib->entry_count, 3);
    // The newest activation alone is charged: fib(2)'s 72 cycles, callees included, once.
    EXPECT_EQ(fib->inclusive, 72);
    EXPECT_EQ(fib->max_inclusive, 72);
    EXPECT_EQ(fib->exclusive, 72);
    EXPECT_EQ(fib->max_exclusive, 54);
    EXPECT_EQ(main_area->entry_count, 1);
    EXPECT_EQ(main_area->inclusive, 92);
    EXPECT_EQ(main_area->exclusive, 20);
    // Every breakpoint set for an activation went with it.
    EXPECT_TRUE(fake::T.bps.empty());
    EXPECT_EQ(prof_BP_count(), 0);
}

// An indirect jump onto a function start acts as a call: the callee is pushed, the jumping
// area goes inactive, and no return point is set after the jump; the callee's return
// reactivates it.
TEST_F(Prof, JumpActingAsCall) {
    func("main", MAIN, MAIN + 0x10);
    func("g", FIB, FIB + 0x10);
    words(MAIN, {NOP, 0xe1a0f003 /* mov pc, r3 */, NOP, BX_LR});
    words(FIB, {NOP, NOP, NOP, BX_LR});
    mark_prof_functions();
    prof_area *g = prof_entry_addr(FIB), *main_area = prof_entry_addr(MAIN);
    fake::T.step_runs = true;
    fake::T.regs[15] = MAIN;
    fake::T.script = {{MAIN + 4, 5}, {FIB, 6}, {FIB + 0xc, 10}, {MAIN + 8, 12}, {EXIT, 20}};
    pstop_add_addr(EXIT);
    profiler_flags = PF_ACTIVE | PF_TRACE;
    prof_stats.start_point = MAIN;
    ChildResult r = capture([] { profile_engine(); });
    EXPECT_NE(r.err.find("--> Jumpi actually a call to g\n"), std::string::npos);
    EXPECT_NE(r.err.find("Deactivating\n[main Inact at 0x2000]\n"), std::string::npos);
    EXPECT_TRUE(main_area->rets.CTS_addr.empty());
    for (const fake::Call &c : fake::T.calls_of(TRG_BP_SET)) EXPECT_NE(c.args.trg_addr, MAIN + 8u);
    EXPECT_EQ(g->entry_count, 1);
    EXPECT_EQ(g->exclusive, 6);
    EXPECT_EQ(main_area->exclusive, 14);
    // The stop point ends the run with main still entered.
    ASSERT_EQ(pstack.size(), 1u);
    EXPECT_EQ(pstack[0].area, main_area);
}

// Only an instruction without known targets is stepped: a direct jump runs to breakpoints
// on its target and the next address. A step takes its count from the context address.
TEST_F(Prof, StepsOnlyWithoutKnownTargets) {
    words(MAIN, {0xea0007f9 /* b 0x2fec */, 0xe12fff13 /* bx r3 */});
    fake::T.step_runs = true;
    fake::T.script = {{0x2fec, 7}, {0x2000, 9}};
    profiler_flags = PF_ACTIVE;
    EXPECT_EQ(run_to_CTS_target(MAIN), 0x2fecu);
    EXPECT_TRUE(fake::T.calls_of(TRG_STEP).empty());
    std::vector<uint32_t> set, cleared;
    for (const fake::Call &c : fake::T.calls_of(TRG_BP_SET)) set.push_back(c.args.trg_addr);
    for (const fake::Call &c : fake::T.calls_of(TRG_BP_CLR)) cleared.push_back(c.args.trg_addr);
    EXPECT_EQ(set, (std::vector<uint32_t>{0x2fec, MAIN + 4}));
    EXPECT_EQ(cleared, set);
    EXPECT_EQ(prof_stats.run_cycles, 7);

    // In Thumb state the step count grows for a BL pair at the context address (0 here),
    // whatever the stepped instruction is.
    insert_stchange(0, "$CODE16");
    sort_stchanges();
    fake::T.put_bytes(0, {0x00, 0xF0, 0x08, 0xF8});
    fake::T.regs[15] = MAIN + 4;
    EXPECT_EQ(run_to_CTS_target(MAIN + 4), 0x2000u);
    ASSERT_EQ(fake::T.calls_of(TRG_STEP).size(), 1u);
    EXPECT_EQ(fake::T.calls_of(TRG_STEP)[0].args.trg_count, 2u);
    EXPECT_EQ(prof_stats.run_cycles, 9) << "the step's cycles as measured";
}

// A stop at the C I/O entry is served and the run goes on.
TEST_F(Prof, CioRequestServedOnTheWay) {
    constexpr uint32_t CIO = 0x4000, BUF = 0x8000;
    label("C$$IO$$", CIO);
    label("_CIOBUF_", BUF);
    label("C$$EXIT", EXIT);
    cio_init([](const char *name, uint32_t *v) {
        const SymRec *s = find_sym_name(name);
        if (s) *v = static_cast<uint32_t>(s->value);
        return s != nullptr;
    });
    fake::T.put_word(BUF, 3);
    fake::T.put_bytes(BUF + 4, {0xF3, 1, 0, 3, 0, 0, 0, 0, 0, 'o', 'k', '\n'}); // write "ok\n" to 1
    fake::T.script = {{MAIN, 5}, {CIO, 20}, {EXIT, 30}};
    func("main", MAIN, MAIN + 0x10);
    words(MAIN, {NOP, NOP, NOP, BX_LR});
    valid_entry_point = 1;
    fname = "/nonexistent/dir/prog.coff";
    ChildResult r = run_child([] {
        quiet = 1;
        profile_execute();
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok\n");
}

std::string report_of(const std::string &dir) { return read_file(dir + "/prog.vaa"); }

// Hand-built areas: ties by name, the name column one wider than the longest name, the
// symbolic start and stop, and an area no function starts at.
TEST_F(Prof, ReportFile) {
    obj.fil_list.push_back({"/src/fib.c", {}});
    func("beta", 0x100, 0x140, 7);
    func("alpha", 0x140, 0x150, 12);
    func("a_long_name", 0x200, 0x280, 30);
    label("C$$EXIT", EXIT);
    struct Row {
        uint32_t start, end;
        int32_t count, incl, incl_max, excl, excl_max;
    };
    for (const Row &r : {Row{0x100, 0x140, 2, 50, 30, 10, 6}, Row{0x140, 0x150, 1, 10, 10, 10, 10},
                         Row{0x200, 0x280, 3, 900, 400, 700, 300}, Row{0x500, 0x508, 0, 0, 0, 0, 0}}) {
        prof_area *a = create_prof_area(r.start, r.end);
        a->entry_count = r.count;
        a->inclusive = r.incl;
        a->max_inclusive = r.incl_max;
        a->exclusive = r.excl;
        a->max_exclusive = r.excl_max;
        create_prof_view(a);
    }
    prof_stats.start_point = 0x140;
    prof_stats.stop_point = EXIT;
    prof_stats.run_cycles = 1000;
    prof_stats.profile_cycles = 1000;
    prof_stats.bp_hits = 17;
    TempDir dir;
    ChildResult r = capture([&] { print_profile(profile_file_name(dir.file("prog.coff"))); });
    EXPECT_EQ(r.err, "Profile data saved to: \"" + dir.file("prog.vaa") + "\"\n");
    const std::string want =
        "Program Name:   /work/prog.coff\n"
        "Start Address:  00000140 alpha, at line 12, \"/src/fib.c\"\n"
        "Stop Address:   00003000  \tC$$EXIT\n"
        "Run Cycles:     1000\n"
        "Profile Cycles: 1000\n"
        "BP Hits:        17\n"
        "\n\n"
        "Name               Count  Inclusive   Incl-Max  Exclusive   Excl-Max    Address       "
        "Size  Full Name\n"
        "a_long_name            3        900        400        700        300   00000200        "
        "128  _a_long_name\n"
        "alpha                  1         10         10         10         10   00000140         "
        "16  _alpha\n"
        "beta                   2         50         30         10          6   00000100         "
        "64  _beta\n"
        "N/A                    0          0          0          0          0   00000500          "
        "8  N/A\n";
    EXPECT_EQ(report_of(dir.path), want);

    // Inside a function from debug information the address is "in" its line.
    EXPECT_EQ(get_symbolic_info(0x104, 60), "00000104 beta, in line 7, \"/src/fib.c\"");
    EXPECT_EQ(get_symbolic_info(0x104, 12), "00000104 be");

    // A directory where the report goes: said so, and nothing claims it was saved.
    r = capture([&] { print_profile(dir.path); });
    EXPECT_EQ(r.err, "Cannot open file: \"" + dir.path + "\"\n");
}

// A fatal profiler error ends profiling, never the program: the report is written.
TEST_F(Prof, FatalErrorsEndProfiling) {
    label("C$$EXIT", EXIT);
    func("main", MAIN, MAIN + 0x10);
    words(MAIN, {NOP, 0xeb0003fd /* bl 0x2000 */, NOP, BX_LR});
    valid_entry_point = 1;
    TempDir dir;
    fname = dir.file("prog.coff");
    struct Case {
        uint32_t refused;
        const char *messages;
    };
    for (const Case &c : {Case{MAIN, "Fatal Error: Start Point BP failure at 1000\n"
                                     "Unable to reach profile Start Point\n"},
                          Case{MAIN + 8, "Fatal Error: Cannot set CTS point {main}\n"}}) {
        SCOPED_TRACE(c.messages);
        fake::T.refused_bps = {c.refused};
        fake::T.script = {{MAIN, 5}, {EXIT, 9}};
        ChildResult r = run_child([] { profile_execute(); });
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(c.messages), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Profile data saved to: "), std::string::npos);
        EXPECT_NE(report_of(dir.path).find("BP Hits:        0\n"), std::string::npos);
    }
}

// Runs that never profile still write their report.
TEST_F(Prof, NoStartPoint) {
    label("C$$EXIT", EXIT);
    func("main", MAIN, MAIN + 0x10);
    words(MAIN, {NOP, NOP, NOP, BX_LR});
    TempDir dir;
    fname = dir.file("prog.coff");

    // No optional header: no entry point to run from.
    ChildResult r = run_child([] { profile_execute(); });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("No profile start point\n"), std::string::npos);
    std::string vaa = report_of(dir.path);
    EXPECT_NE(vaa.find("BP Hits:        0\n"), std::string::npos);
    EXPECT_NE(vaa.find("Start Address:  00000000\n"), std::string::npos);

    // No "main": both warnings on stdout, whatever -q says; the run goes to the exit point.
    funcs.front()->f_name = "start";
    valid_entry_point = 1;
    fake::T.script = {{EXIT, 400}};
    unlink((dir.path + "/prog.vaa").c_str());
    r = run_child([] {
        quiet = 1;
        profile_execute();
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Warning:  was " + fname + " compiled for profiling?\nWarning:  can't find program start.\n");
    EXPECT_EQ(r.err, "");
    vaa = report_of(dir.path);
    EXPECT_NE(vaa.find("Start Address:  00000000\nStop Address:   00000000\nRun Cycles:     0\n"),
              std::string::npos)
        << vaa;
    EXPECT_NE(vaa.find("\nstart            0 "), std::string::npos) << vaa;

    quiet = 0;
    r = run_child([] { profile_execute(); });
    EXPECT_NE(r.err.find("Unable to reach profile Start Point\n"), std::string::npos) << r.err;
}

} // namespace
