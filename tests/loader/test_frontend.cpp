/*
 * Tests the loader's front end for both of its variants, armload and armofload, from the command
 * line through to the start-up sequence. The code under test keeps its results in globals such as
 * fname, quiet and target_argv, so a case resets them with loader_reset, usually through parse,
 * before it sets or checks anything. Words then pass through process_args, and load_target_args
 * turns the leftover ones into a memory block on the fake target. Printed text is compared through
 * capture, while code that ends the process or reads typed input goes through run_child, which
 * also yields the exit status.
 */
#include "breaks.h"
#include "cio.h"
#include "frontend.h"
#include "loader.h"
#include "target.h"

#include "fake_target.h"
#include "helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Parses a command line (argv[0] is added) for one program.
int parse(const LoaderVariant &v, std::initializer_list<const char *> words) {
    // Options add to global state, so without the reset a flag from the previous command line
    // would still be set.
    loader_reset(v);
    // Both vectors are static so that pointers into the words stay valid after the return, until
    // the next parse call overwrites them.
    static std::vector<std::string> store;
    static std::vector<char *> argv;
    store.assign({"loader"});
    for (const char *w : words) store.push_back(w);
    argv.clear();
    // Pointers are taken only once store is complete, because a later push_back could reallocate
    // it and move the strings.
    for (std::string &s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The count comes from store, not argv, so the closing null pointer is left out of it, as in
    // main.
    return process_args(static_cast<int>(store.size()), argv.data());
}

// Used where the two variants must give identical results.
const LoaderVariant *const both[] = {&armload_variant, &armofload_variant};

TEST(Options, FileNameAndTargetArguments) {
    for (const LoaderVariant *v : both) {
        // The first -q belongs to the loader. Words after the file name go to the target
        // untouched, so the second -q becomes one of its arguments.
        EXPECT_EQ(parse(*v, {"-q", "prog", "-q", "a", "bc"}), 1);
        EXPECT_EQ(fname, "prog.out");
        EXPECT_EQ(quiet, 1);
        EXPECT_EQ(target_argc, 4);
        EXPECT_EQ(target_argv, (std::vector<std::string>{"prog", "-q", "a", "bc"}));

        // The quotes here are characters of the word itself and are stripped. An existing
        // extension is kept in fname, while the target's own name loses both directory and
        // extension.
        EXPECT_EQ(parse(*v, {"\"dir.d/prog.x\""}), 1);
        EXPECT_EQ(fname, "dir.d/prog.x");
        EXPECT_EQ(target_argv, (std::vector<std::string>{"prog"}));
        // The dot in the directory name does not count as an extension, so .out is still added.
        EXPECT_EQ(parse(*v, {"dir.d/prog"}), 1);
        EXPECT_EQ(fname, "dir.d/prog.out");

        // A lone dash is no file name, so process_args reports 0 and the target has no arguments.
        EXPECT_EQ(parse(*v, {"-q", "-"}), 0);
        EXPECT_EQ(target_argc, 0);
    }
}

// One row: the words, then a check of the parsed state.
struct Row {
    std::vector<const char *> words;
    // Null also makes run_rows expect 0 from process_args instead of 1.
    const char *file; // expected file name, or null for none
    // A plain function pointer is enough since the lambdas capture nothing and read only the
    // parsed globals.
    bool (*check)();
    const char *what;
};

// Local storage suffices here, unlike in parse, because each row is checked before its words go
// out of scope.
void run_rows(const LoaderVariant &v, const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        loader_reset(v);
        std::vector<std::string> store{"loader"};
        for (const char *w : r.words) store.push_back(w);
        std::vector<char *> argv;
        for (std::string &s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        int found = process_args(static_cast<int>(store.size()), argv.data());
        EXPECT_EQ(found, r.file ? 1 : 0) << v.name << ": " << r.what;
        if (r.file) {
            EXPECT_EQ(fname, r.file) << v.name << ": " << r.what;
        }
        EXPECT_TRUE(r.check()) << v.name << ": " << r.what;
    }
}

// Without a number -t means 30 seconds; -o counts in minutes, so -o2 gives 2 * 60 = 120 and a bare
// -o gives 30 * 60 = 1800. A value attached to its letter takes the rest of the word, which is why
// -t5q leaves quiet at 0. When the next word is not a number, -t, -o, -map and -rev leave it as
// the file name, but -f consumes it and ends with value 0 and no file.
TEST(Options, TableBothPrograms) {
    std::vector<Row> rows = {
        {{"-t", "prog.out"}, "prog.out", [] { return total_timeout == 30; }, "-t then the file"},
        {{"-t"}, nullptr, [] { return total_timeout == 30; }, "-t last"},
        {{"-t5", "p"}, "p.out", [] { return total_timeout == 5; }, "-t5"},
        {{"-t", "7", "p"}, "p.out", [] { return total_timeout == 7; }, "-t 7"},
        {{"-o2", "p"}, "p.out", [] { return total_timeout == 120; }, "-o2"},
        {{"-o", "2", "p"}, "p.out", [] { return total_timeout == 120; }, "-o 2"},
        {{"-o", "p"}, "p.out", [] { return total_timeout == 1800; }, "-o alone"},
        {{"-tq", "p"}, "p.out", [] { return total_timeout == 30 && quiet == 1; }, "-tq"},
        {{"-t5q", "p"}, "p.out", [] { return total_timeout == 5 && quiet == 0; }, "-t5q"},
        {{"-ot", "p"}, "p.out", [] { return total_timeout == 30; }, "each t returns to seconds"},
        {{"-TQ", "p"}, "p.out", [] { return total_timeout == 30 && quiet == 1; }, "upper case"},
        {{"-bf7", "p"}, "p.out", [] { return fill_bss && clear_bss && fill_bss_value == 7; }, "-bf7"},
        {{"-f7", "-b", "p"}, "p.out", [] { return fill_bss && !clear_bss && fill_bss_value == 7; }, "-f7 -b"},
        {{"-f", "0x1F", "p"}, "p.out", [] { return fill_bss_value == 0x1F; }, "-f hex"},
        {{"-f010", "p"}, "p.out", [] { return fill_bss_value == 8; }, "-f octal"},
        {{"-f"}, nullptr, [] { return fill_bss == 1 && fill_bss_value == 0; }, "-f without value"},
        {{"-f", "prog.out"},
         nullptr,
         [] { return fill_bss == 1 && fill_bss_value == 0; },
         "-f swallows a word"},
        {{"-map", "0", "prog.out"}, "prog.out", [] { return mem_map == 0; }, "-map 0"},
        {{"-map", "prog.out"}, "prog.out", [] { return mem_map == 1; }, "-map then the file"},
        {{"-rev", "3", "p"}, "p.out", [] { return revision == 3; }, "-rev 3"},
        {{"-rev", "p"}, "p.out", [] { return revision == 2; }, "-rev then the file"},
        {{"-m", "dir", "p"}, "p.out", [] { return true; }, "-m consumes its value"},
        {{"-n", "averyLongName", "p"}, "p.out", [] { return proc_name == "averyLon"; }, "-n cut to 8"},
        {{"-nARM7", "p"}, "p.out", [] { return proc_name == "ARM7"; }, "-n in the word"},
        {{"-n", "-q", "p"}, "p.out", [] { return proc_name == "-q" && !quiet; }, "a value takes any word"},
        {{"-p", "300", "p"}, "p.out", [] { return emu_port == 0x300; }, "-p"},
        {{"-pzz", "p"}, "p.out", [] { return emu_port == 0x240; }, "-p without hex digits"},
        {{"-qd", "p"}, "p.out", [] { return quiet && verbose == 1 && debugging == 1; }, "-qd"},
        {{"-dd", "-d", "p"}, "p.out", [] { return verbose == 3 && debugging == 3; }, "-d counts"},
        {{"-l", "-c", "-s", "-z", "p"},
         "p.out",
         [] { return norun && force_cio && time_stamp && cio_pause; },
         "flags"},
        {{"-wxq", "p"}, "p.out", [] { return quiet == 1; }, "unknown letters"},
        {{"-r", "100", "p"}, "p.out", [] { return true; }, "-r consumes its value"},
        {{"--xq", "p"}, "p.out", [] { return quiet == 1; }, "the letter after a second dash is skipped"},
    };
    run_rows(armload_variant, rows);
    run_rows(armofload_variant, rows);
}

// The same letters act differently per variant. With -v, armload sets proc_name, cut to 8
// characters, while armofload sets endian_mode, cut to 5. armofload still consumes the values of
// -m and -r but leaves mondir and reloc unset, and its -g does not turn profiling on.
TEST(Options, ProgramDifferences) {
    parse(armload_variant, {"-v", "BE32xyzzy", "-m", "/mon", "-r", "1F", "-g", "p"});
    EXPECT_EQ(proc_name, "BE32xyzz");
    EXPECT_EQ(endian_mode, "be8");
    EXPECT_EQ(mondir, "/mon");
    EXPECT_EQ(reloc, 0x1Fu);
    EXPECT_TRUE(profiling);
    EXPECT_EQ(profiler_flags, 0);
    // A second g adds the 0x10 flag; parse has reset the state, so the single -g above does not
    // count towards it.
    parse(armload_variant, {"-gg", "p"});
    EXPECT_EQ(profiler_flags, 0x10);

    parse(armofload_variant, {"-vBE32xyz", "-m", "/mon", "-r", "1F", "-gg", "p"});
    EXPECT_EQ(endian_mode, "BE32x");
    EXPECT_EQ(proc_name, "QL600");
    EXPECT_EQ(mondir, "");
    EXPECT_EQ(reloc, 0u);
    EXPECT_FALSE(profiling);
    parse(armofload_variant, {"-v", "BE32", "p"});
    EXPECT_EQ(endian_mode, "BE32");
}

// golden/help.txt is the reviewed help text. After a reviewed change, regenerate it with
//   LOADER_REGEN_GOLDEN=1 build-test/tests/loader/loader_tests --gtest_filter=Options.HelpWords
TEST(Options, HelpWords) {
    const std::string golden_path = std::string(TEST_SOURCE_DIR) + "/tests/loader/golden/help.txt";
    // A regenerating run reads back what it has just written, so its last comparison passes
    // whatever the text says.
    if (getenv("LOADER_REGEN_GOLDEN")) write_file(golden_path, help_text("PROG"));
    std::string golden = read_file(golden_path);
    // Must stop the test here: on an empty text find returns npos, and replace would then throw.
    ASSERT_FALSE(golden.empty());
    std::string want = golden;
    want.replace(want.find("PROG"), 4, "loader");
    for (const LoaderVariant *v : both) {
        for (std::initializer_list<const char *> words :
             {std::initializer_list<const char *>{"-h"}, {"--help"}, {"-H", "p"}, {"-q-help"}}) {
            // Asking for help ends the process, so parse runs in a child, which must exit with 0.
            ChildResult r = run_child([&] { parse(*v, words); });
            EXPECT_EQ(r.status, 0) << v->name;
            EXPECT_EQ(r.out, want) << v->name;
        }
    }
    EXPECT_EQ(help_text("PROG"), golden);
}

// The environment is applied after the command line and overrides it. A slash introduces an option
// as well as a dash does; a bare p is ignored, and a -p with nothing after it keeps the earlier
// 0x111.
TEST(Options, DOptions) {
    struct {
        const char *env;
        uint32_t want;
    } cases[] = {{"-x /p 300", 0x300}, {"-P1f", 0x1F}, {"p 300", 0x111}, {"-q -p", 0x111}};
    for (auto &c : cases) {
        // Parsed again for each case, to bring the port back to 0x111 after a case that changed
        // it.
        parse(armofload_variant, {"-p", "111", "prog"});
        setenv("D_OPTIONS", c.env, 1);
        process_env_args();
        EXPECT_EQ(emu_port, c.want) << c.env;
    }
    // Later tests run in the same process and would otherwise inherit the variable.
    unsetenv("D_OPTIONS");
}

// quiet suppresses the banner unless verbose is also set. armofload adds the owner notice as a
// second line.
TEST(Banner, Lines) {
    struct {
        const LoaderVariant *v;
        int q, d;
        std::string want;
    } cases[] = {
        {&armload_variant, 0, 0, "ARM C I/O QORN Loader   Version 0.01 QL600\n"},
        {&armload_variant, 1, 0, ""},
        {&armload_variant, 1, 1, "ARM C I/O QORN Loader   Version 0.01 QL600\n"},
        {&armofload_variant, 0, 0,
         std::string("ARM C I/O QORN Loader   Version 0.01 QL600\n") + owner_notice + "\n"},
        {&armofload_variant, 1, 0, ""},
    };
    for (auto &c : cases) {
        loader_reset(*c.v);
        quiet = c.q;
        verbose = c.d;
        EXPECT_EQ(capture(print_banner).out, c.want);
    }
    loader_reset(armload_variant);
    time_stamp = 1;
    std::string out = capture(print_banner).out;
    // With fewer than ten characters, size() - 10 would wrap around and substr would throw.
    ASSERT_GE(out.size(), 10u);
    std::string stamp = out.substr(out.size() - 10);
    EXPECT_EQ(stamp.substr(8), ": ");
    // The first character that is not a digit sits at index 8, so the stamp is exactly eight
    // digits followed by a colon and a space.
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), 8u);
}

TEST(Banner, Prompt) {
    loader_reset(armofload_variant);
    ChildResult r = run_child(
        [] {
            prompt_for_filename();
            printf("[%s]", fname.c_str());
        },
        "myprog\n");
    EXPECT_EQ(r.out, "   COFF file [.out]: [myprog.out]");
    // The typed .x lies beyond the cut, so the shortened name has no extension and gets .out: 294
    // + 4 = 298.
    r = run_child(
        [] {
            prompt_for_filename();
            printf("[%zu]", fname.size());
        },
        std::string(400, 'a') + ".x\n");
    EXPECT_EQ(r.out, "   COFF file [.out]: [298]"); // 294 characters, then ".out"
}

// The .args block, written through the fake target.
class ArgsTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    // parse goes first because it resets the loader's state; the byte order and the section's
    // place and size are set after it. The result holds whatever warnings load_target_args
    // printed.
    ChildResult load(const LoaderVariant &v, std::initializer_list<const char *> words, uint32_t addr,
                     uint32_t size, bool big = false) {
        parse(v, words);
        set_target_byte_order(big);
        arguments_address = addr;
        arguments_size = size;
        return capture(load_target_args);
    }
    std::string str(uint32_t a) {
        std::string s;
        while (fake::T.byte(a)) s += static_cast<char>(fake::T.byte(a++));
        return s;
    }
};

// The block is the count, one pointer per argument, a null pointer, then the strings. Three
// arguments take 4 + 3 * 4 + 4 = 20 bytes, so "prog" starts at 0x1014; its 5 bytes put "a" at
// 0x1019, whose 2 bytes put "bc" at 0x101B.
TEST_F(ArgsTest, BlockLayout) {
    for (bool big : {false, true}) {
        fake::reset();
        // The fake target and the loader each hold their own byte order, and the two must agree
        // for the words to read back correctly.
        fake::T.big = big;
        ChildResult r = load(armofload_variant, {"dir/prog.out", "a", "bc"}, 0x1000, 64, big);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(fake::T.word(0x1000), 3u);
        EXPECT_EQ(fake::T.word(0x1004), 0x1014u);
        EXPECT_EQ(fake::T.word(0x1008), 0x1019u);
        EXPECT_EQ(fake::T.word(0x100C), 0x101Bu);
        EXPECT_EQ(fake::T.word(0x1010), 0u);
        EXPECT_EQ(str(0x1014), "prog");
        EXPECT_EQ(str(0x1019), "a");
        EXPECT_EQ(str(0x101B), "bc");
    }
}

// The sum starts at 8 for the count and the null pointer, and each argument adds a 4-byte pointer
// plus its length and terminator: 9 for prog, 6 for a, 7 for bc. That makes 30, and the warning
// asks for one more, 31. An argument fits only while the sum stays below the section size.
TEST_F(ArgsTest, SizeCheckCountsTheNullPointer) {
    // prog, a, bc with 20 bytes: 8 + 9 = 17, then 23 reaches 20: one argument fits.
    for (const LoaderVariant *v : both) {
        fake::reset();
        ChildResult r = load(*v, {"prog", "a", "bc"}, 0x2000, 20);
        EXPECT_EQ(r.out, "WARNING - .args section too small.\n          Increase size to at least 31 bytes.\n"
                         "          Truncating arg list to 1 arguments\n")
            << v->name;
        EXPECT_EQ(fake::T.word(0x2000), 1u);
        uint32_t highest = 0;
        // Finds the highest address written, to show that truncation keeps the strings inside the
        // section too.
        for (auto &kv : fake::T.mem) highest = std::max(highest, kv.first);
        EXPECT_LT(highest, 0x2000u + 20) << "nothing past .args";
    }
    // prog alone in 16 bytes: 17, so nothing is written.
    fake::reset();
    ChildResult r = load(armofload_variant, {"prog"}, 0x2000, 16);
    EXPECT_EQ(r.out, "WARNING - .args section too small.\n          Increase size to at least 18 bytes.\n"
                     "          Truncating arg list to 0 arguments\n");
    EXPECT_TRUE(fake::T.mem.empty());
}

TEST_F(ArgsTest, NoArgsSectionAndAlignment) {
    // The program name alone is dropped silently when there is no section; the warning appears
    // once a real argument would be lost, as with x below.
    ChildResult r = load(armload_variant, {"prog"}, 0, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fake::T.calls.empty());
    r = load(armload_variant, {"prog", "x"}, 0, 0);
    EXPECT_NE(r.out.find("Truncating arg list to 0 arguments"), std::string::npos);
    EXPECT_TRUE(fake::T.calls.empty());
    // 0x1002 is two bytes off a word boundary, so the block is refused whole even though 64 bytes
    // would be enough.
    r = load(armofload_variant, {"prog"}, 0x1002, 64);
    EXPECT_EQ(r.out, "WARNING - .args section not properly aligned\n");
    EXPECT_TRUE(fake::T.calls.empty());
    // A prompted name writes nothing.
    loader_reset(armload_variant);
    // No command line is parsed in this case, so there is nothing to pass on although the section
    // has room.
    arguments_size = 64;
    load_target_args();
    EXPECT_TRUE(fake::T.calls.empty());
}

// handle_err exits with status 1 even where it prints nothing. The text depends on the variant as
// well as the code: 3 is silent in armload but has a message in armofload.
TEST(Exits, LoadErrorTexts) {
    struct {
        const LoaderVariant *v;
        int code;
        const char *text;
    } cases[] = {
        {&armload_variant, 1, "\n>> Error reading COFF file\n"},
        {&armload_variant, 3, ""},
        {&armload_variant, 7, "\n>> Error writing target memory\n"},
        {&armofload_variant, 0, ""},
        {&armofload_variant, 3, "\n>> File is not relocatable\n"},
        {&armofload_variant, 5, "\n>> Out of memory <cload>\n"},
        {&armofload_variant, 9, "\n>> Object file endianess conflicts with target\n"},
    };
    for (auto &c : cases) {
        fake::reset();
        ChildResult r = run_child([&] {
            loader_reset(*c.v);
            // Set after loader_reset so that the reset cannot clear it.
            load_err = c.code;
            handle_err();
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.text) << c.v->name << " " << c.code;
    }
}

// The whole start-up sequence with a loader that finds nothing to run.
TEST(Exits, StartUpSequence) {
    // Static because the hook below captures nothing and can still name it.
    static bool loaded;
    // Takes the place of reading a file: it announces a 64-byte argument section at 0x100 and
    // succeeds only for prog.out, which also shows that the extension was added before the call.
    LoaderHooks hooks{[](const std::string &name) {
                          loaded = name == "prog.out";
                          arguments_address = 0x100;
                          arguments_size = 64;
                          return loaded ? 1 : 0;
                      },
                      nullptr};
    ChildResult r = run_child([&] {
        fake::reset();
        // Arrays rather than literals, since argv needs pointers to writable characters.
        char a0[] = "armofload", a1[] = "-qd", a2[] = "-l", a3[] = "prog", a4[] = "x";
        char *argv[] = {a0, a1, a2, a3, a4, nullptr};
        int st = loader_main(5, argv, armofload_variant, hooks);
        printf("[%d %u %u]", st, fake::T.word(0x100),
               static_cast<unsigned>(fake::T.calls_of(TRG_RUN).size()));
    });
    EXPECT_EQ(r.status, 0);
    // The d in -qd brings the banner back despite the q. The closing numbers are the return value
    // 0, the argument count 2 (prog and x) at 0x100, and no run request, because of -l.
    EXPECT_EQ(r.out, std::string("ARM C I/O QORN Loader   Version 0.01 QL600\n") + owner_notice +
                         "\nExecute\n[0 2 0]");
    // The hook fails for other.out. The lambda discards the return value, so status 1 can only
    // come from loader_main ending the process itself.
    r = run_child([&] {
        char a0[] = "armload", a1[] = "other";
        char *argv[] = {a0, a1, nullptr};
        loader_main(2, argv, armload_variant, hooks);
    });
    EXPECT_EQ(r.status, 1);
}

} // namespace
