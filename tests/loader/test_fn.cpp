/*
 * Checks the helpers for file names, path lists, bit fields and messages, mostly with tables of
 * inputs and expected results. Several of them depend on process-wide state: the working
 * directory, environment variables, the loader variant, the target byte order and the quiet and
 * debugging flags. Tests therefore set that state before a call, and an expected result holds only
 * for the state set just before it.
 */
#include "fn.h"
#include "loader.h"
#include "msg.h"

#include "helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs body with the working directory set to dir.
template <class F> void in_dir(const std::string &dir, F body) {
    // The old directory is saved first so that it can be restored after body. A fatal assertion
    // here leaves only this helper, not the calling test, and body is skipped if the first chdir
    // fails.
    std::string old = pwd_name();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    body();
    ASSERT_EQ(chdir(old.c_str()), 0);
}

TEST(FileNames, SplitAndExtensions) {
    std::string d, f, e;
    // The directory keeps its trailing slash, the extension loses its dot, and only the last dot
    // of the final component counts. Dots in directory names are therefore ignored, as in
    // "/a/b.c/".
    fn_split("/a/b.c/prog.x.out", &d, &f, &e);
    EXPECT_EQ(d, "/a/b.c/");
    EXPECT_EQ(f, "prog.x");
    EXPECT_EQ(e, "out");
    fn_split("dir.d/prog", &d, &f, &e);
    EXPECT_EQ(d, "dir.d/");
    EXPECT_EQ(f, "prog");
    EXPECT_EQ(e, "");
    fn_split("", &d, &f, &e);
    EXPECT_EQ(d + f + e, "");

    EXPECT_TRUE(fn_hasext("a/p.out"));
    EXPECT_FALSE(fn_hasext("a.d/p"));
    // A trailing dot with nothing after it is not an extension.
    EXPECT_FALSE(fn_hasext("p."));
    EXPECT_TRUE(fn_hasdir("a/p"));
    EXPECT_FALSE(fn_hasdir("p"));

    // Without replace, an existing extension wins and "prog.x" is unchanged. With replace, an
    // empty extension removes the old one together with its dot. The dot before the new extension
    // is optional.
    struct {
        const char *name, *ext;
        bool replace;
        const char *want;
    } cases[] = {
        {"prog", "out", false, "prog.out"},
        {"prog.x", "out", false, "prog.x"},
        {"prog.x", "out", true, "prog.out"},
        {"prog.x", ".out", true, "prog.out"},
        {"dir.d/prog", ".out", false, "dir.d/prog.out"},
        {"prog.x", "", true, "prog"},
        {"prog", "", false, "prog"},
    };
    for (auto &c : cases) {
        std::string n = c.name;
        fn_addext(n, c.ext, c.replace);
        EXPECT_EQ(n, c.want) << c.name << " + " << c.ext;
    }
    std::string n = "a.b/c.d";
    fn_delext(n);
    EXPECT_EQ(n, "a.b/c");
    n = "a.b/c";
    fn_delext(n);
    EXPECT_EQ(n, "a.b/c");
    // Separators are added only where needed: "d" and "d/" give the same path, and an empty
    // directory or extension contributes no slash or dot.
    EXPECT_EQ(fn_build("d", "f", "x"), "d/f.x");
    EXPECT_EQ(fn_build("d/", "f", ".x"), "d/f.x");
    EXPECT_EQ(fn_build("", "f", ""), "f");
}

TEST(FileNames, ExpandNormalises) {
    TempDir t;
    std::string home = t.path; // stands in for /home
    // clang-format off
    in_dir(home, [&] {
        // Relative names are joined to the working directory. Only components that are exactly "."
        // or ".." are folded, so ".hidden" and "..dots" survive.
        struct {
            const char *in, *want;
        } cases[] = {
            {"a/./b/../c", "/a/c"},
            {"a.out", "/a.out"},
            {"./x/.", "/x"},
            {".hidden/..dots/f", "/.hidden/..dots/f"},
        };
        for (auto &c : cases)
            EXPECT_EQ(fn_expand(c.in), home + c.want) << c.in;
    });
    // clang-format on
    struct {
        // At the root, ".." has nowhere to go and is dropped, so "/.." stays "/".
        const char *in, *want;
    } abs[] = {{"/../x", "/x"}, {"/./a/../../b", "/b"}, {"/.hidden/f", "/.hidden/f"},
               {"/..", "/"},    {"/a/..", "/"},         {"/a/b/../../c/./d", "/c/d"}};
    for (auto &c : abs) EXPECT_EQ(fn_expand(c.in), c.want) << c.in;
    ASSERT_EQ(mkdir(t.file("u").c_str(), 0700), 0);
    // No directory x was created, so the result must come from the text of the path and not from
    // looking at the disk.
    in_dir(t.file("u"), [&] { EXPECT_EQ(fn_expand("../x/./b.out"), home + "/x/b.out"); });
}

TEST(FileNames, ExpandCutsLongPaths) {
    // 601 characters exceed the limits of both variants, which keep 511 and 255, one less than 512
    // and 256.
    std::string longname = "/" + std::string(600, 'a');
    loader_reset(armofload_variant);
    EXPECT_EQ(fn_expand(longname).size(), 511u);
    loader_reset(armload_variant);
    EXPECT_EQ(fn_expand(longname).size(), 255u);
    loader_reset(armofload_variant);
}

// The result is 1 when a file was found and 0 otherwise, and out is filled either way; on a miss
// it holds the path in the working directory.
TEST(FileNames, FindAlongPathList) {
    TempDir cwd, x, y;
    std::string out;
    in_dir(cwd.path, [&] {
        setenv("D_DIR", (x.path + ";" + y.path).c_str(), 1);
        EXPECT_EQ(fn_find(out, 255, "board.dat", "D_DIR"), 0);
        EXPECT_EQ(out, cwd.path + "/board.dat");

        // The files appear in rising order of priority: the second list entry, then the first,
        // then the working directory. Each new file must take over from the one found before.
        write_file(y.file("board.dat"), "");
        EXPECT_EQ(fn_find(out, 255, "board.dat", "D_DIR"), 1);
        EXPECT_EQ(out, y.file("board.dat"));

        write_file(x.file("board.dat"), "");
        EXPECT_EQ(fn_find(out, 255, "board.dat", "D_DIR"), 1);
        EXPECT_EQ(out, x.file("board.dat"));

        // Blanks separate too, and leading white space is skipped.
        setenv("D_DIR", ("  /nonexistent " + y.path).c_str(), 1);
        EXPECT_EQ(fn_find(out, 255, "board.dat", "D_DIR"), 1);
        EXPECT_EQ(out, y.file("board.dat"));

        write_file(cwd.file("board.dat"), "");
        // D_DIR still leads to the copy in y, but the working directory is searched before the
        // list.
        EXPECT_EQ(fn_find(out, 255, "board.dat", "D_DIR"), 1);
        EXPECT_EQ(out, cwd.path + "/board.dat");

        // A name with a directory is only looked up as it is.
        EXPECT_EQ(fn_find(out, 255, "sub/board.dat", "D_DIR"), 0);
        EXPECT_EQ(out, cwd.path + "/sub/board.dat");
        unsetenv("D_DIR");
        // The buffer size cuts the path that is checked.
        EXPECT_EQ(fn_find(out, 8, "board.dat", nullptr), 0);
        EXPECT_EQ(out.size(), 7u);
    });
}

TEST(FileNames, CaseAndPathList) {
    // A writable array is needed because both functions change the text in place, so strupper
    // works on what strlower left behind.
    char s[] = "Ab1_z";
    EXPECT_STREQ(strlower(s), "ab1_z");
    EXPECT_STREQ(strupper(s), "AB1_Z");
    EXPECT_EQ(stricmp("QL600", "ql600"), 0);
    // Here only semicolons separate: blanks around an entry are trimmed, empty entries are
    // skipped, and "b c" keeps its inner blank. fn_find, in contrast, also splits at blanks.
    setenv("LDR_TEST_LIST", " a ;; b c ;", 1);
    std::vector<std::string> got;
    // The lambda captures nothing, so the result vector travels through the context pointer.
    env_path_list(
        "LDR_TEST_LIST",
        [](const char *e, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(e); }, &got);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b c"}));
    unsetenv("LDR_TEST_LIST");
}

TEST(Unpack, FieldsInTargetOrder) {
    // The four bytes form one 32-bit word in target order, and the last argument counts bits up
    // from its low end. For 12 bits at 4 in little-endian order, 0x04030201 >> 4 is 0x403020,
    // whose low 12 bits are 0x020.
    const unsigned char b[] = {0x01, 0x02, 0x03, 0x04};
    set_target_byte_order(false);
    EXPECT_EQ(unpack(b, 32, 32, 0), 0x04030201u);
    EXPECT_EQ(unpack(b, 8, 32, 8), 0x02u);
    EXPECT_EQ(unpack(b, 12, 32, 4), 0x020u);
    set_target_byte_order(true);
    EXPECT_EQ(unpack(b, 32, 32, 0), 0x01020304u);
    EXPECT_EQ(unpack(b, 8, 32, 24), 0x01u);
    EXPECT_EQ(unpack(b, 16, 32, 0), 0x0304u);
    // A field wider than the 32-bit word yields 0.
    EXPECT_EQ(unpack(b, 33, 32, 0), 0u);
    big_e_config = -1;
}

TEST(Messages, StreamsAndFlags) {
    // Quiet silences a message even when debugging is on. The variants differ in load_msg: armload
    // prints it only with debugging, armofload unless quiet. Every line that is printed gets a
    // newline and goes to standard error.
    struct Case {
        const char *what;
        int q, d;
        void (*fn)();
        const char *err;
    } cases[] = {
        {"armload wprintf", 0, 0, [] { armload::wprintf("Loading %s", "p.out"); }, "Loading p.out\n"},
        {"armload wprintf -q", 1, 0, [] { armload::wprintf("Loading %s", "p.out"); }, ""},
        {"armload load_msg", 0, 0, [] { armload::load_msg("x%d", 1); }, ""},
        {"armload load_msg -d", 0, 1, [] { armload::load_msg("x%d", 1); }, "x1\n"},
        {"armload load_msg -d -q", 1, 1, [] { armload::load_msg("x%d", 1); }, ""},
        {"armofload load_msg", 0, 0, [] { armofload::load_msg("Done"); }, "Done\n"},
        {"armofload load_msg -q", 1, 0, [] { armofload::load_msg("Done"); }, ""},
        {"armofload debug_msg", 0, 0, [] { armofload::debug_msg("."); }, ""},
        {"armofload debug_msg -d", 0, 2, [] { armofload::debug_msg("."); }, ".\n"},
        {"armofload debug_msg -d -q", 1, 1, [] { armofload::debug_msg("."); }, ""},
    };
    for (const Case &c : cases) {
        quiet = c.q;
        debugging = c.d;
        ChildResult r = capture(c.fn);
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    // The flags are global, so the values from the last row are cleared before the next check.
    quiet = debugging = 0;
    debugging = 1;
    ChildResult r = capture([] { armofload::debug_msg("%s", std::string(300, 'y').c_str()); });
    // The formatted text is cut to 255 characters, and the newline comes on top of that.
    EXPECT_EQ(r.err, std::string(255, 'y') + "\n");
    debugging = 0;
    std::string buf = "a";
    // The formatted text is appended, so the "a" already in buf stays in front.
    EXPECT_EQ(xprintf(buf, "%d-%s", 7, "b"), "a7-b");
}

} // namespace
