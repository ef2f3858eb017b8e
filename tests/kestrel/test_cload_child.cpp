// The loader and C I/O tests give their child processes a transcript to return.
#include "kestrel_test_util.h"

#include <cstdio>

// What the child printed on standard output followed by what `body` returned; *status is
// the child's exit status.
std::string run_in_child(const std::function<std::string()> &body, int *status) {
    const ktest::child_result r = ktest::run_child([&] {
        const std::string s = body();
        fwrite(s.data(), 1, s.size(), stdout);
    });
    *status = r.status;
    return r.out;
}
