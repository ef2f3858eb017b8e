// The end of run: profile files, trace and profiles closed, plug-in exit, register dump and
// completion lines, always with status 0. Each run is a child process.
//
// golden/exit.tprof and golden/exit.fprof are reviewed texts. After a reviewed change,
// regenerate them with
//   KESTREL_REGEN_GOLDEN=1 build-test/tests/kestrel/kestrel_tests --gtest_filter='KestrelExit.*'
#include "cload.h"
#include "hooks.h"
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_decode_store.h"
#include "tip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string golden_dir = std::string(TEST_SOURCE_DIR) + "/tests/kestrel/golden/";

// With KESTREL_REGEN_GOLDEN set, the golden is overwritten before it is read back, so the
// comparison then passes for whatever text was produced. The temporary stream closes at the end of
// its statement, which flushes the file before read_file opens it.
void expect_golden(const std::string &name, const std::string &text) {
    const std::string path = golden_dir + name;
    if (std::getenv("KESTREL_REGEN_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(text, ktest::read_file(path)) << "golden " << path;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class KestrelExit : public ::testing::Test {
protected:
    ktest::temp_dir dir;
    std::string prefix;
    void SetUp() override {
        ktest::reset_state();
        prefix = dir.path + "/p";
        // Only a pointer into prefix is stored, so the string is a fixture member and must not
        // change while a run uses it.
        global.out_prefix = prefix.data();
    }
    std::string file(const char *suffix) const { return ktest::read_file(prefix + suffix); }
};

// Needs the profile table to be set up first; returns the record so that a caller can add rarer
// fields such as path_counts.
profile_rec_t *record(u32 addr, inst_type_t type, u32 executions, u32 cycles) {
    profile_rec_t *r = get_profile_ptr(addr, type);
    r->executions = executions;
    r->cycles = cycles;
    return r;
}

// A small profiled program: main at 0x1000-0x100c, idle at 0x1010-0x101c never executed,
// and two records outside every function, one chained behind 0x1004 in its slot.
void profiled_program() {
    // Static because a record keeps this pointer after the function has returned, and the .pprof
    // text is made from it at exit.
    static u32 paths[2] = {5, 6};
    global.prof_enabled = 1;
    // Eight slots, indexed by (addr >> 2) & 7: 0x1004 and 0x1024 both fall in slot 1, 0x1000 and
    // 0x1020 both in slot 0, so the writers have to follow chains to find all five records.
    global.decode_size = 8;
    global.decode_mask = 7;
    global.decode_shift = 2;
    global.profile_table = static_cast<profile_rec_t *>(std::calloc(8, sizeof(profile_rec_t)));
    for (u32 i = 0; i < 8; i++) global.profile_table[i].addr = 0xFFFFFFFF;
    exec_file_t *e = new_exec_file();
    create_function(e, "main", 0x1000, 0x100c, 0x1000, "main.c");
    create_function(e, "idle", 0x1010, 0x101c, 0x1010, "idle.c");
    e->text_size = 0x40;
    global.exec_file = e;
    record(0x1024, INST_NOP_N, 1, 5);
    record(0x1000, 5, 2, 2)->path_counts = paths;
    record(0x1004, INST_NOP, 2, 4);
    profile_rec_t *r = record(0x1008, 5, 1, 1);
    r->false_pred_executions = 1;
    r->cross_path_stalls = 1;
    record(0x1020, 5, 3, 3);
    global.path_prof_depth = 1;
    global.stats.instructions = 8;
    global.stats.nop_count = 2;
}

// One word with 3 reads, 1 write and 1 read miss; one only written.
void profiled_memory() {
    ktest::configure(false);
    configure_mem_profile(1, 0, 0, nullptr, 1);
    ktest::add_data(0x2000, 0x200F);
    // Counters are per 32-bit word from the segment start 0x2000: index 1 is 0x2004 (8196 in the
    // files) and index 3 is 0x200C (8204).
    tlb_entry_t &s = mem.dsegs[0];
    s.r_prof[1] = 3;
    s.w_prof[1] = 1;
    s.r_miss[1] = 1;
    s.w_prof[3] = 2;
    // These two bits together ask for .refprof and .missrateprof; other kinds such as .readprof
    // stay off.
    global.mem_prof_mask = 0x001 | 0x040;
}

TEST_F(KestrelExit, ProfileFilesTraceAndProfilesClosed) {
    const std::string trace = prefix + ".pc_trace";
    const ktest::child_result r = ktest::run_child([&] {
        profiled_memory();
        global.out_prefix = prefix.data();
        global.time_prof_on = 1;
        global.time_prof_interval = 100;
        setup_timeprof("echo"); // profiles without an executable (this one has no file behind it)
        profiled_program();
        global.quiet = 1;
        global.pc_trace_on = 1;
        global.pc_trace_file = std::fopen(trace.c_str(), "w+");
        pc_trace_reset();
        // The same branch at cycles 10, 20 and 30 is folded into one trace line with count 3 and
        // the value 30.
        for (int i = 1; i <= 3; i++) {
            global.cycle_count = 10.0 * i;
            write_pc_trace(0x1008, 0x1000);
        }
        // The exit closes the trace with a line for the current action: 0x1020 lies outside both
        // functions, hence the unknown names, and there is no target, hence ffffffff.
        static action_t last{};
        last.addr = 0x1020;
        global.cur_action = &last;
        global.efi_in_use = 1;
        global.efi_slots[1].defined = 1;
        global.efi_slots[1].efexit = [] { std::printf("efexit B\n"); };
        sem_func_sim_exit();
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "efexit B\n"); // -q: nothing else
    EXPECT_EQ(r.err, "");

    // Reads plus writes: 3 + 1 = 4 at 0x2004 and 0 + 2 = 2 at 0x200C. The miss rate below is 1
    // miss in 4 references, 25.00.
    EXPECT_EQ(file(".refprof"), "8196\t4\n8204\t2\n");
    EXPECT_EQ(file(".missrateprof"), "8196\t25.00\n8204\t0.00\n");
    EXPECT_EQ(file(".readprof"), ""); // not asked for: not created
    expect_golden("exit.tprof", file(".tprof"));
    expect_golden("exit.fprof", file(".fprof"));
    EXPECT_EQ(file(".pprof"), "0x00001000\t5\t6\n");

    const std::vector<std::string> d = lines_of(file(".dprof"));
    ASSERT_EQ(d.size(), 579u);
    EXPECT_EQ(d[0], "Instruction                  # Static   of total   # Dynamic   of total");
    // Row 1 + type belongs to that instruction type, and substr(25) skips the name column. Type 5
    // has 3 of the 5 records (60%) and 2 + 1 + 3 = 6 of 9 executions (66.67%); the total 9 is the
    // sum over the records, not stats.instructions, which is 8.
    EXPECT_EQ(d[1 + 5].substr(25), "           3     60.00%           6    66.67%");
    EXPECT_EQ(d[1 + INST_NOP].substr(25), "           1     20.00%           2    22.22%");
    EXPECT_EQ(d[1 + INST_C_NOP].substr(25), "           0      0.00%           0     0.00%");

    EXPECT_EQ(ktest::read_file(trace),
              "main(main.c)\t00001008\tmain(main.c)\t00001000\t3\t30\n"
              "<unknown>(<unknown>)\t00001020\t<unknown>(<unknown>)\tffffffff\t1\t0\n");
    for (const char *suffix : {".i.tip", ".d.tip", ".x.tip"}) {
        const std::string tip = file(suffix);
        ASSERT_GE(tip.size(), 24u) << suffix;
        EXPECT_EQ(tip.substr(0, 8), "BLOKVIEW") << suffix;
        EXPECT_NE(tip.substr(20, 4), std::string(4, '\0')) << suffix << ": header written at close";
    }
}

TEST_F(KestrelExit, UnopenableFilesAreReportedAndTheRunEnds) {
    // The directory "missing" is not created, so each open under this prefix fails; the expected
    // text also fixes the order in which the files are tried.
    const std::string bad = dir.path + "/missing/p";
    const ktest::child_result r = ktest::run_child([&] {
        profiled_memory();
        global.out_prefix = const_cast<char *>(bad.c_str());
        global.prof_enabled = 1;
        global.fast = 1;
        global.cycle_count = 1234;
        sem_func_sim_exit();
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Failed to open " + bad + ".refprof\nFailed to open " + bad +
                         ".missrateprof\nFailed to open " + bad + ".tprof\nFailed to open " + bad +
                         ".fprof\nFailed to open " + bad + ".dprof\n");
    EXPECT_EQ(r.out, "Simulation done\n  Total cycles:                             1234\n");
}

// Output names are not cut: a base of more than 255 characters names its files whole.
TEST_F(KestrelExit, LongOutputNames) {
    // The length has to come from nested directories, since file systems commonly limit one name
    // to 255 bytes: three levels add 303 characters. create_directory makes a single level, so
    // each must exist before the next.
    std::string base = dir.path;
    for (int i = 0; i < 3; i++) {
        base += "/" + std::string(100, char('a' + i));
        std::filesystem::create_directory(base);
    }
    base += "/p";
    ASSERT_GT(base.size() + 8, 300u);
    const ktest::child_result r = ktest::run_child([&] {
        profiled_memory();
        global.out_prefix = base.data();
        global.quiet = 1;
        sem_func_sim_exit();
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ktest::read_file(base + ".refprof"), "8196\t4\n8204\t2\n");
}

TEST_F(KestrelExit, RegisterDumpLayouts) {
    struct tcase {
        u32 isa_flags;
        const char *first_line;
    };
    const tcase cases[] = {
        {0x01, "A00 [a0000000]  B00 [b0000000]"},
        {0x20, "A00 [a0000000]  A16 [a0000010]  B00 [b0000000]  B16 [b0000010]"},
        {0x2000,
         "A00 [a0000000]  A16 [a0000010]  B00 [b0000000]  B16 [b0000010]  C00 [c0000000]  C16 [c0000010]  "
         "D00 [d0000000]  D16 [d0000010]"},
    };
    for (const tcase &c : cases) {
        const ktest::child_result r = ktest::run_child([&] {
            // Each cell names itself: file letter in the top digit, register number in the low
            // bits. Cell 48 holds 0xB0000010 and must be printed as B16, so a swapped column or
            // row shows up.
            for (u32 i = 0; i < REG_CELLS; i++) global.regs[i] = ((0xA + i / 32) << 28) | (i % 32);
            global.isa_flags = c.isa_flags;
            global.print_regs = 1;
            global.quiet = 1;
            sem_func_sim_exit();
        });
        EXPECT_EQ(r.status, 0);
        const std::vector<std::string> l = lines_of(r.out);
        ASSERT_EQ(l.size(), 16u) << std::hex << c.isa_flags; // the dump only: -q prints no completion
        EXPECT_EQ(l[0], c.first_line);
        EXPECT_EQ(l[15].substr(0, 15), "A15 [a000000f] ");
    }
}

TEST_F(KestrelExit, CompletionLineAndReport) {
    const ktest::child_result r = ktest::run_child([] {
        global.stats_enabled = 1;
        global.isa_flags = 0x01;
        global.stats.cycles = 40;
        global.stats.cycles_by_stall[0x08] = 7; // the cross-path-only count is cleared on DZV-A
        sem_func_sim_exit();
    });
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("Simulation done:\n\n  Total cycles:                               40\n", 0), 0u);
    EXPECT_EQ(r.out.find("XP :"), std::string::npos);
    EXPECT_NE(r.out.find("  Total ipc:"), std::string::npos);
}

} // namespace
