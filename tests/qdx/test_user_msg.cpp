/*
 * Checks the diagnostics object that get_umsg_obj returns: labels, choice of stream, line
 * wrapping, warning levels, error limits and the calls that end the process. The tests share that
 * object's state, so the fixture resets it before each one. Ordinary output is captured and
 * compared as text, while calls that exit run in the child process of EXPECT_EXIT, whose changes
 * do not reach the parent.
 */
#include "user_msg.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// u is fetched when the fixture is constructed, before SetUp runs the reset, so the tests depend
// on the reset leaving that pointer usable.
class Diagnostics : public testing::Test {
protected:
    void SetUp() override { USER_MSG::reset_for_tests(); }
    USER_MSG *u = get_umsg_obj();
};

// Splits at newlines and drops them; a last line without a newline is kept.
std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// Returns exactly n characters of six-character pieces such as "word0 ". For n = 200 the loop
// stops at 204 and the cut leaves "wo" at the end, so the text does not finish with a blank that
// wrapping could swallow.
std::string words(int n) {
    std::string s;
    for (int i = 0; s.size() < static_cast<size_t>(n); ++i) s += "word" + std::to_string(i % 10) + " ";
    s.resize(static_cast<size_t>(n));
    return s;
}

TEST_F(Diagnostics, SeveritiesLabelsAndStreams) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // At the starting level a debug message is dropped. The remark goes to stdout and the other
    // severities to stderr.
    u->debug("hidden %d", 1);
    u->remark("note %d", 2);
    u->warning(1, "careful");
    u->error("bad %s", "thing");
    u->usage("try -h");
    u->apperror("misuse");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, ">>  remark: note 2\n");
    EXPECT_EQ(err, ">> warning: careful\n>>   error: bad thing\n>>   usage: try -h\n"
                   ">> application error: misuse\n");
    // error and apperror count one each, so neither the warning nor the usage message adds to the
    // total.
    EXPECT_EQ(u->get_error_count(), 2);

    u->set_sev_level(USER_MSG::es_debug);
    testing::internal::CaptureStdout();
    u->debug("shown");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ">>   debug: shown\n");
}

// A continuation goes to the stream of the message before it, is indented by the 12 columns of the
// label, and does not raise the error count.
TEST_F(Diagnostics, ContinuationFollowsThePreviousMessage) {
    testing::internal::CaptureStderr();
    u->error("first");
    u->cont("more");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ">>   error: first\n            more\n");
    EXPECT_EQ(u->get_error_count(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    u->debug("dropped");
    // The preceding debug message was suppressed, so its continuation must vanish as well.
    u->cont("dropped too");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Diagnostics, WrapsAt78ColumnsUnderTheLabel) {
    testing::internal::CaptureStderr();
    std::string text = words(200);
    // The label takes 12 of the 78 columns, which leaves 66 for text on each line.
    u->error("%s", text.c_str());
    auto v = lines(testing::internal::GetCapturedStderr());
    ASSERT_GE(v.size(), 3u);
    // rfind with position 0 can match at the start alone, so a result of 0 means that the line
    // begins with the label.
    EXPECT_EQ(v[0].rfind(">>   error: ", 0), 0u);
    std::string joined = v[0].substr(12);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_LE(v[i].size(), 78u) << v[i];
        if (i) {
            EXPECT_EQ(v[i].rfind(std::string(12, ' '), 0), 0u);
            // The blank at the break must not reappear after the indentation, hence the single
            // blank put back when the lines are joined.
            EXPECT_NE(v[i][12], ' ');
            joined += " " + v[i].substr(12);
        }
    }
    EXPECT_EQ(joined, text); // only the blank at each break is dropped

    testing::internal::CaptureStderr();
    // A word of 100 characters has no blank to break at, so it stays whole on the label's line and
    // runs past column 78.
    std::string word(100, 'x');
    u->warning(2, "%s", word.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ">> warning: " + word + "\n");
}

TEST_F(Diagnostics, WarningLevels) {
    // The level is a minimum: at 3, warnings of level 1 and 2 are dropped and level 3 is printed.
    // Remarks go silent too.
    u->set_warning_level(3);
    testing::internal::CaptureStderr();
    u->warning(1, "one");
    u->warning(2, "two");
    u->warning(3, "three");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ">> warning: three\n");
    testing::internal::CaptureStdout();
    u->remark("gone");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Levels 6 and 0 are both refused, and a bad level ends the process instead of being clamped.
    EXPECT_EXIT(u->warning(6, "x"), testing::ExitedWithCode(1),
                "^>> internal error: invalid warning level 6\n$");
    EXPECT_EXIT(u->set_warning_level(0), testing::ExitedWithCode(1), "invalid warning level 0");
}

TEST_F(Diagnostics, EndingsAndLimits) {
    EXPECT_EXIT(u->fatal("no %s", "way"), testing::ExitedWithCode(1), "^>> fatal error: no way\n$");
    // The default limit is 100 errors: e0 to e99 are printed, then the run stops with 50
    // iterations still to go.
    EXPECT_EXIT(
        {
            for (int i = 0; i < 150; ++i) u->error("e%d", i);
        },
        testing::ExitedWithCode(1), ">>   error: e98\n>>   error: e99\ntoo many errors; aborting\n$");
    // Application errors count towards the same limit. The lowered maximum of 2 exists in the
    // child process alone.
    EXPECT_EXIT(
        {
            u->set_max_errors(2);
            u->apperror("a");
            u->apperror("b");
        },
        testing::ExitedWithCode(1), "application error: b\ntoo many errors; aborting\n$");
    // 5000 characters exceed the limit of 4095, which is treated as an internal error and not cut
    // short.
    std::string big(5000, 'y');
    EXPECT_EXIT(
        u->error("%s", big.c_str()), testing::ExitedWithCode(1),
        "^>> internal error: USER_MSG::message:  attempt to generate a message > 4095 bytes, which would "
        "result in a buffer overflow; terminating program.\n$");
    EXPECT_EXIT(u->message(static_cast<USER_MSG::ERROR_SEVERITY>(50), "x"), testing::ExitedWithCode(1),
                "USER_MSG::message:  invalid error severity 50");
}

// Only the second argument is a format: 7 fills "value %d", while the %s and %n in the place have
// no arguments to consume.
TEST_F(Diagnostics, DiePrintsThePlaceAsText) {
    // A place holding a conversion must come out literally, never used as a format.
    EXPECT_EXIT(u->die("file %s%n.c", "value %d", 7), testing::ExitedWithCode(1),
                "^>> internal error: file %s%n.c: value 7\n$");
}

} // namespace
