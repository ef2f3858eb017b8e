// Test helpers: run a piece of loader code in a child process with its standard streams
// captured, and a scratch directory.
#ifndef LOADER_TESTS_HELPERS_H
#define LOADER_TESTS_HELPERS_H

#include <functional>
#include <string>

struct ChildResult {
    int status = -1; // exit status, or 128 + signal
    std::string out, err;
};

// Runs fn in a child with stdout and stderr captured (and stdin from `input`); the child
// exits 0 when fn returns.
ChildResult run_child(const std::function<void()> &fn, const std::string &input = "");

// Captures stdout and stderr of fn in this process.
ChildResult capture(const std::function<void()> &fn);

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string &name) const { return path + "/" + name; }
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);

#endif
