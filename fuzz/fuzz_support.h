// Shared by the fuzz targets: the code under test ends the process on some inputs (fatal
// messages, refusals of the loaders); inside a fuzz run such an exit ends only that input.
#ifndef VQ_FUZZ_SUPPORT_H
#define VQ_FUZZ_SUPPORT_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Set while an input runs; exit() jumps back here (see __wrap_exit), skipping whatever the
// ended call had not freed (leak checks are off in these runs).
extern std::jmp_buf exit_target;
extern bool exit_armed;

// The input in a file of its own (the readers under test open paths), rewritten per input.
const std::string &input_file(const uint8_t *data, size_t size);

// Standard output to /dev/null: the dumps and loader messages are not the point.
void quiet_stdout();

} // namespace fuzz

namespace fuzz {

// Runs `body` for one input; an exit() inside it ends the input, not the fuzz run.
template <typename F> void guarded(F &&body) {
    if (setjmp(exit_target) == 0) {
        exit_armed = true;
        body();
    }
    exit_armed = false;
}

} // namespace fuzz

#endif
