// Shared by the fuzz targets: the code under test ends the process on some inputs (fatal
// messages, refusals of the loaders); inside a fuzz run such an exit ends only that input.
#ifndef VQ_FUZZ_SUPPORT_H
#define VQ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Thrown by exit() while an input runs (see __wrap_exit): the unwinding destroys what the
// ended call had built, so the run's memory stays flat however many inputs end this way.
struct exit_called {
    int status;
};
extern bool exit_armed;

// The input in a file of its own (the readers under test open paths), rewritten per input.
const std::string &input_file(const uint8_t *data, size_t size);

// Standard output to /dev/null: the dumps and loader messages are not the point.
void quiet_stdout();

} // namespace fuzz

namespace fuzz {

// Runs `body` for one input; an exit() inside it ends the input, not the fuzz run.
template <typename F> void guarded(F &&body) {
    exit_armed = true;
    try {
        body();
    } catch (const exit_called &) {
    }
    exit_armed = false;
}

} // namespace fuzz

#endif
