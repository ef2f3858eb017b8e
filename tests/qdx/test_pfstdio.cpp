/*
 * Checks the stdio wrappers by their return values and by the exact text they print to stderr.
 * Failures fall into two groups: those of the system, such as a file that cannot be opened or a
 * short read, which a last argument of true silences, and calls with unusable arguments, which are
 * reported regardless. The message object is shared by the whole program, so the fixture resets it
 * before each test and the error counts start from zero.
 */
#include "pfstdio.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>

namespace {

class Stdio : public testing::Test {
protected:
    // Without this the expected counts of 5 and 14 would depend on which tests ran earlier.
    void SetUp() override { USER_MSG::reset_for_tests(); }
};

// The directory does not exist, so the valid modes fail with the system's "No such file" text, and
// the first letter of the mode chooses the purpose shown. "x" is not a valid way to begin a mode,
// so the message quotes the mode string instead.
TEST_F(Stdio, OpenFailureNamesThePurpose) {
    // clang-format off
    const std::pair<const char *, const char *> cases[] = {
        {"r", " for reading:  No such file or directory"}, {"rb", " for reading:  No such file or directory"},
        {"w", " for writing:  No such file or directory"}, {"a+", " for appending:  No such file or directory"},
        {"x", "(mode string = \"x\"):  Invalid argument"}};
    // clang-format on
    for (auto [mode, rest] : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(pfopen("/no/such/f", mode), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(">>   error: cannot open /no/such/f") + rest + "\n")
            << mode;
    }
    // One error for each of the five cases. This is checked before the quiet call, so it says
    // nothing about whether a silenced failure is counted.
    EXPECT_EQ(get_umsg_obj()->get_error_count(), 5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pfopen("/no/such/f", "r", true), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Stdio, RefusalsAreReportedEvenWhenQuiet) {
    char b[4];
    // A real stream, so that in the rows using it the argument under test is the only bad one.
    FILE *f = tmpfile();
    struct Case {
        // Returning long gives one column for int, size_t and pointer results; pfopen's pointer is
        // reduced to 1 or 0.
        std::function<long()> call;
        long result;
        const char *text;
    };
    // clang-format off
    const Case cases[] = {
        {[] { return pfopen(nullptr, "r", true) ? 1L : 0L; }, 0, "pfopen called with a NULL filename pointer"},
        {[] { return pfopen("x", nullptr, true) ? 1L : 0L; }, 0, "pfopen called with a NULL mode pointer"},
        {[] { return static_cast<long>(pfclose(nullptr, true)); }, -1, "pfclose called with a NULL FILE pointer"},
        {[&] { return static_cast<long>(pfread(nullptr, 1, 1, f, true)); }, 0,
         "pfread called with a NULL buffer pointer"},
        {[&] { return static_cast<long>(pfread(b, 0, 1, f, true)); }, 0, "pfread called requesting zero-size elements"},
        {[&] { return static_cast<long>(pfread(b, 1, 0, f, true)); }, 0, "pfread called requesting zero elements"},
        {[&] { return static_cast<long>(pfread(b, 1, 1, nullptr, true)); }, 0, "pfread called with a NULL FILE pointer"},
        {[&] { return static_cast<long>(pfwrite(nullptr, 1, 1, f, true)); }, 0,
         "pfwrite called with a NULL buffer pointer"},
        {[&] { return static_cast<long>(pfwrite(b, 0, 1, f, true)); }, 0,
         "pfwrite called requesting zero-size elements"},
        {[&] { return static_cast<long>(pfwrite(b, 1, 0, f, true)); }, 0, "pfwrite called requesting zero elements"},
        {[&] { return static_cast<long>(pfwrite(b, 1, 1, nullptr, true)); }, 0,
         "pfwrite called with a NULL FILE pointer"},
        {[] { return static_cast<long>(pfseek(nullptr, 0, SEEK_SET, true)); }, -1,
         "pfseek called with a NULL FILE pointer"},
        {[&] { return static_cast<long>(pfseek(f, -1, SEEK_SET, true)); }, -1,
         "pfseek called with SEEK_SET, but offset is negative"},
        {[] { return pftell(nullptr, true); }, -1, "pftell called with a NULL FILE pointer"},
    };
    // clang-format on
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), c.result) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(">> application error: ") + c.text + "\n");
    }
    // One error per row of the table, although every call passed true for quiet. A new row has to
    // raise this number.
    EXPECT_EQ(get_umsg_obj()->get_error_count(), 14);
    fclose(f);
}

TEST_F(Stdio, ShortReadsWritesAndSeekFailures) {
    FILE *f = tmpfile();
    ASSERT_EQ(pfwrite("abcdef", 1, 6, f), 6u);
    EXPECT_EQ(pftell(f), 6);
    // Moves from 6 to 5 and leaves only "f" to read. C also requires a seek between writing and
    // reading on the same stream.
    EXPECT_EQ(pfseek(f, -1, SEEK_CUR), 0); // a negative offset from the cursor is fine
    char b[8];
    testing::internal::CaptureStderr();
    EXPECT_EQ(pfread(b, 1, 4, f), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              ">> application error: pfread read 1 elements; 4 requested\n");
    // Back to the last byte, so the same short read can be repeated quietly: the count returned is
    // the same, but nothing is printed.
    pfseek(f, 5, SEEK_SET);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pfread(b, 1, 4, f, true), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pfclose(f), 0);

    // On Linux every write to this device fails for lack of space. Where it cannot be opened, this
    // part is skipped.
    FILE *full = fopen("/dev/full", "w");
    if (full) {
        // Without buffering the failure shows up in the write itself; a buffered stream would
        // accept the three bytes and fail only when flushed.
        setvbuf(full, nullptr, _IONBF, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(pfwrite("xyz", 1, 3, full), 0u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  ">> application error: pfwrite only wrote 0 elements; 3 were requested\n");
        fclose(full);
    }

    // A pipe cannot be positioned, so seek and tell get past the argument checks and fail in the C
    // library.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *p = fdopen(fds[0], "r");
    testing::internal::CaptureStderr();
    EXPECT_EQ(pfseek(p, 0, SEEK_SET), -1);
    EXPECT_EQ(pftell(p), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              ">> application error: call to pfseek failed:  Illegal seek\n"
              ">> application error: call to pftell failed:  Illegal seek\n");
    // Closing the stream also closes fds[0], which leaves only the write end to close by hand.
    fclose(p);
    close(fds[1]);
}

} // namespace
