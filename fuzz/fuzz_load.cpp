// A loader's load path: armofload -q -l on the input (open, segments, target set-up, every
// write into the simulated core), then the same under armload for VQ-COFF input.
#include "armload_obj.h"
#include "frontend.h"
#include "fuzz_support.h"
#include "load.h"
#include "object_file.h"

#include <cstring>

namespace {

void run(const LoaderVariant &variant, int (*load)(const std::string &), const std::string &path) {
    std::string a0 = "loader", a1 = "-q", a2 = "-l", a3 = path;
    char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    LoaderHooks hooks{};
    hooks.load_obj = load;
    fuzz::guarded([&] { loader_main(4, argv, variant, hooks); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &path = fuzz::input_file(data, size);
    const bool coff = size >= 2 && ((data[0] == 0xC2 && data[1] == 0) || (data[0] == 0 && data[1] == 0xC2));
    if (coff) {
        run(armload_variant, armload::load_obj, path);
    } else {
        run(armofload_variant, load_obj, path);
        delete the_object;
        the_object = nullptr;
    }
    return 0;
}
