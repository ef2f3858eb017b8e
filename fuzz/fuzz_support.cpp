/*
 * Rewrites one file per process with each input, and turns exit() into an exception while
 * guarded() has armed it.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzz {

bool exit_armed = false;

const std::string &input_file(const uint8_t *data, size_t size) {
    // The process id keeps fuzz processes running side by side off each other's file.
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/vqfuzz_input_" + std::to_string(getpid());
    }();
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

void quiet_stdout() {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

} // namespace fuzz

// Linked with --wrap=exit: every exit() of the code under test comes here first.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (fuzz::exit_armed) {
        // Disarmed before the throw, so an exit() from a destructor during unwinding ends the
        // process instead of throwing again.
        fuzz::exit_armed = false;
        std::fflush(stdout);
        throw fuzz::exit_called{status};
    }
    __real_exit(status);
}
