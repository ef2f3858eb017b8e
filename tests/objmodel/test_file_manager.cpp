/*
 * Exercises the manager that keeps at most MAX_OPEN files open, 12 here, by closing the least
 * recently used one and reopening it on the next fp() call at its saved position. Further tests
 * cover locked files, the standard handles, running out of descriptors and the replaceable clock.
 * The manager is one shared instance, so the fixture records the files and paths that tests hand
 * it and closes and deletes them afterwards.
 */
#include "CONTAINERS/zalloc.h"
#include "data_map.h"
#include "file_manager.h"
#include "of_support.h"
#include "test_support.h"

#include <cerrno>
#include <vector>

namespace {

class FileManagerTest : public ObjmodelTest {
protected:
    std::vector<std::string> paths;
    std::vector<MANAGED_FILE *> files;

    // The normal opener is put back first, as a test that stops early could leave the failing one
    // installed. Files are closed before their paths are removed.
    void TearDown() override {
        of_set_fopen(nullptr);
        for (MANAGED_FILE *f : files) mf_close(f);
        for (const std::string &p : paths) remove(p.c_str());
    }

    // Writes the content before opening, so that read modes find a file, and registers path and
    // handle for TearDown.
    MANAGED_FILE *make(const std::string &stem, const std::string &content, const char *mode = "rb") {
        std::string p = temp_path(stem.c_str());
        write_file(p, content);
        paths.push_back(p);
        MANAGED_FILE *f = mf_open(p.c_str(), mode);
        files.push_back(f);
        return f;
    }
};

TEST_F(FileManagerTest, MoreFilesThanTheCapReopenAtTheirPosition) {
    FILE_MANAGER *fm = FILE_MANAGER::instance();
    // A count other than 0 would mean that an earlier test left files open in the shared manager,
    // and the numbers below would be off.
    ASSERT_EQ(fm->open_count(), 0);
    for (int i = 0; i < 13; i++) {
        MANAGED_FILE *f = make("lru" + std::to_string(i), "content of file " + std::to_string(i));
        ASSERT_NE(f, nullptr);
        // Moves to the second "t" of "content", so the later read of "tent of" proves that the
        // position came back.
        if (i == 0) fseek(f->fp(), 3, SEEK_SET);
        if (i < 12) {
            EXPECT_TRUE(files[0]->is_open());
        }
    }
    // The 13th file pushed out file 0, the least recently used. The is_open() calls in the loop
    // didn't count as uses, or another file would have gone.
    EXPECT_FALSE(files[0]->is_open());
    EXPECT_TRUE(files[1]->is_open());
    EXPECT_EQ(fm->open_count(), FILE_MANAGER::MAX_OPEN);

    // Reopening needs a slot as well, so file 1, now the oldest, is closed in exchange.
    FILE *fp0 = files[0]->fp();
    ASSERT_NE(fp0, nullptr);
    EXPECT_EQ(files[0]->get_reopen_count(), 1);
    EXPECT_FALSE(files[1]->is_open());
    EXPECT_EQ(fm->open_count(), FILE_MANAGER::MAX_OPEN);
    char buf[8] = {};
    ASSERT_EQ(fread(buf, 1, 7, fp0), 7u);
    EXPECT_STREQ(buf, "tent of");

    std::string stats = print_to_string([&](FILE *f) { mf_print_stats(f); });
    EXPECT_NE(stats.find(" File Manager Statistics\n -----------------------\n"), std::string::npos);
    EXPECT_NE(stats.find("    # Open Files:      12\n    Max # Open Files:  12\n\n"), std::string::npos);
    EXPECT_NE(stats.find(" Open Files (most recently accessed first)\n"
                         " -----------------------------------------\n"
                         "    " +
                         paths[0] + "\n"),
              std::string::npos);
    EXPECT_NE(stats.find("    " + paths[0] + " was reopened 1 times\n"), std::string::npos);
}

TEST_F(FileManagerTest, ClosedFileReopensAtItsSavedPositionIntact) {
    std::string p = temp_path("written");
    paths.push_back(p);
    MANAGED_FILE *w = mf_open(p.c_str(), "w");
    ASSERT_NE(w, nullptr);
    files.push_back(w);
    fputs("first part;", w->fp());
    // With the written file these make 13, so the last filler closes it. Reopening it with its own
    // mode "w" would wipe the first part.
    for (int i = 0; i < 12; i++) make("filler" + std::to_string(i), "x")->fp();
    EXPECT_FALSE(w->is_open());
    fputs("second part", w->fp()); // reopened "r+": nothing is truncated
    EXPECT_EQ(w->get_reopen_count(), 1);
    mf_close(w);
    // TearDown closes each entry, so this one is cleared to avoid closing the file twice.
    files[0] = nullptr;
    EXPECT_EQ(read_file(p), "first part;second part");
}

TEST_F(FileManagerTest, LazyDataMapLoadsThroughAClosedFile) {
    MZONE zone(1024);
    MANAGED_FILE *src = make("lazysrc", "0123456789abcdef");
    DATA_MAP map(&zone, 16);
    // Only the place is noted here, 6 bytes from offset 10. The bytes are read at data(), by which
    // time the fillers have closed the source and it has to be reopened.
    map.assign(src, 10, 6);
    for (int i = 0; i < 12; i++) make("lazyfill" + std::to_string(i), "y")->fp();
    EXPECT_FALSE(src->is_open());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(map.data()), 6), "abcdef");
    EXPECT_EQ(src->get_reopen_count(), 1);
}

TEST_F(FileManagerTest, LockedFilesAreNeverClosed) {
    MANAGED_FILE *locked = make("locked", "l");
    locked->set_locked(true);
    EXPECT_EQ(locked->release(), -1);
    // One slot is held by the lock, so 13 files compete for 11. The locked file is the oldest and
    // would otherwise be the first to go.
    for (int i = 0; i < 13; i++) make("unlocked" + std::to_string(i), "u")->fp();
    EXPECT_TRUE(locked->is_open());
    locked->set_locked(false);
    EXPECT_EQ(locked->release(), 0);
    EXPECT_FALSE(locked->is_open());
}

TEST_F(FileManagerTest, AllSlotsLockedRefusesAnotherOpen) {
    // Takes up all 12 slots with files that can't be closed, so the next open finds none to give
    // up.
    for (int i = 0; i < 12; i++) make("all" + std::to_string(i), "a")->set_locked(true);
    std::string p = temp_path("extra");
    write_file(p, "e");
    paths.push_back(p);
    EXPECT_EQ(mf_open(p.c_str(), "rb"), nullptr);
    for (MANAGED_FILE *f : files) f->set_locked(false);
}

TEST_F(FileManagerTest, StandardHandlesStayOpen) {
    // Closing a standard handle reports success but leaves the stream open, while release()
    // refuses with -1.
    EXPECT_EQ(mf_close(mf_stdout()), 0);
    EXPECT_EQ(mf_stdout()->fp(), stdout);
    EXPECT_STREQ(mf_stdout()->name(), "(stdout)");
    EXPECT_STREQ(mf_stdin()->name(), "(stdin)");
    EXPECT_EQ(mf_stderr()->release(), -1);
}

int fail_budget = 0;
int fail_errno = 0;
// Fails the next fail_budget calls with fail_errno and then opens normally. The settings are
// globals because the hook is a plain function pointer.
FILE *failing_fopen(const char *name, const char *mode) {
    if (fail_budget > 0) {
        fail_budget--;
        errno = fail_errno;
        return nullptr;
    }
    return fopen(name, mode);
}

TEST_F(FileManagerTest, DescriptorExhaustionClosesOneOfOursAndRetries) {
    for (int err : {ENFILE, EMFILE}) {
        for (int i = 0; i < 3; i++) make("fd" + std::to_string(err) + "_" + std::to_string(i), "z");
        int before = FILE_MANAGER::instance()->open_count();
        std::string p = temp_path("retry");
        write_file(p, "r");
        paths.push_back(p);
        of_set_fopen(failing_fopen);
        // Each failure costs one open file and the third attempt succeeds. The count goes from 3
        // to 2 in the first round and from 5 to 4 in the second, well below the cap, so the
        // closing is due to the errors alone.
        fail_budget = 2;
        fail_errno = err;
        MANAGED_FILE *f = mf_open(p.c_str(), "rb");
        of_set_fopen(nullptr);
        ASSERT_NE(f, nullptr) << "errno " << err;
        files.push_back(f);
        EXPECT_EQ(FILE_MANAGER::instance()->open_count(), before - 1) << "two closed, one opened";
    }
    // Any other failure ends at once.
    of_set_fopen(failing_fopen);
    // A single failure is enough: the file exists and a second attempt would succeed, so a null
    // result shows that there was no retry.
    fail_budget = 1;
    fail_errno = ENOENT;
    EXPECT_EQ(mf_open(paths[0].c_str(), "rb"), nullptr);
}

TEST(FileManagerModes, ReopenNeverTruncates) {
    // Modes starting with "w" turn into "r+", which keeps the content and still allows writing,
    // with the "b" kept. Append modes don't truncate and stay as they are.
    const char *cases[][2] = {{"w", "r+"}, {"wb", "r+b"}, {"w+", "r+"}, {"w+b", "r+b"}, {"wb+", "r+b"},
                              {"r", "r"},  {"rb", "rb"},  {"a", "a"},   {"a+b", "a+b"}, {"x", "r"}};
    for (auto &c : cases) EXPECT_STREQ(FILE_MANAGER::reopen_mode(c[0]), c[1]) << c[0];
}

} // namespace

namespace {

// Follows the contract of time(): the result is also stored through the pointer unless that is
// null.
time_t fixed_time(time_t *out) {
    if (out) *out = 1234567890;
    return 1234567890;
}

TEST(TimeSource, SeamReplacesTheClock) {
    of_set_time_source(fixed_time);
    EXPECT_EQ(of_time(), 1234567890);
    // Null brings back the real clock, which is expected to be past the fixed value.
    of_set_time_source(nullptr);
    EXPECT_GT(of_time(), 1234567890);
}

} // namespace
