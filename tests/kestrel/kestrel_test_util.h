// Helpers of the kestrel unit tests: a fresh state, memory segments over host buffers, and
// running a piece of code in a child process to see its exit status and exact output.
#pragma once

#include "kestrel_mem.h"

#include <functional>
#include <string>
#include <vector>

namespace ktest {

// Zeroes `global` and the memory tables, with the plain access family and no attributes.
void reset_state();

// Configures the memory system for a program of the host's byte order (cross = false) or
// the other one, and adds data segments over zeroed host stores.
void configure(bool cross);
u8 *add_data(u32 low, u32 high);
u8 *add_code(u32 low, u32 high);

struct child_result {
    int status; // exit status, or 1000 + signal
    std::string out;
    std::string err;
};
child_result run_child(const std::function<void()> &body);

// A temporary file with the given contents; removed with the object.
struct temp_file {
    std::string path;
    explicit temp_file(const std::string &contents);
    ~temp_file();
};

// A temporary directory; removed with its contents with the object.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
};

// The whole file, or "" when it cannot be read.
std::string read_file(const std::string &path);

} // namespace ktest
