#ifndef OBJMODEL_TEST_SUPPORT_H
#define OBJMODEL_TEST_SUPPORT_H

#include "CONTAINERS/user_msg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

// Every test starts with a fresh error count, so the message object's error limit is
// never reached by a long run of tests that provoke reports.
class ObjmodelTest : public ::testing::Test {
protected:
    void SetUp() override { USER_MSG::reset_for_tests(); }
};

inline std::string temp_path(const char *stem) {
    return std::string(TEST_BINARY_DIR) + "/objmodel_" + stem + "_" + std::to_string(getpid());
}

// Everything written to the stream while fn runs.
template <typename F> std::string capture(FILE *stream, F fn) {
    fflush(stream);
    if (stream == stdout)
        testing::internal::CaptureStdout();
    else
        testing::internal::CaptureStderr();
    fn();
    fflush(stream);
    return stream == stdout ? testing::internal::GetCapturedStdout() : testing::internal::GetCapturedStderr();
}

// Reports are wrapped at 78 columns: undo the wrapping (a line break and its indent
// become one blank) so that texts can be searched whole.
inline std::string unwrap(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] == ' ') {
            while (i + 1 < s.size() && s[i + 1] == ' ') i++;
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

// The unwrapped report text printed on standard error while fn runs.
template <typename F> std::string reports(F fn) { return unwrap(capture(stderr, fn)); }

inline std::string read_file(const std::string &path) {
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
    }
    return s;
}

inline void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// What a shell command prints on its standard output.
inline std::string command_output(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Prints into a memory buffer and answers the text.
template <typename F> std::string print_to_string(F fn) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    fn(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

#endif
