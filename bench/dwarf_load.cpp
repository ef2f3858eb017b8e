// Time and peak memory of reading a file's debug information through the facade, then
// asking every function's source position and every global's size.

#include "coff_fil.h"
#include "dw_symbol.h"
#include "dwarf_debug.h"
#include "user_msg.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

int main(int argc, char **argv) {
    // --coff-debug: the facade imports the COFF symbolic debug records.
    bool coff_debug = argc == 3 && !std::strcmp(argv[1], "--coff-debug");
    if (argc != 2 && !coff_debug) {
        std::fprintf(stderr, "usage: dwarf_load_bench [--coff-debug] FILE\n");
        return 2;
    }
    using clock = std::chrono::steady_clock;
    COFF_FILE cf;
    if (cf.read(argv[argc - 1], coff_debug) != 0) return 1;
    auto t0 = clock::now();
    DWARF_DEBUG *d = cf.debug();
    auto t1 = clock::now();
    SLIST funcs, globals;
    d->get_functions(&funcs);
    unsigned lines = 0;
    EACH_OBJECT_IN_SLIST(&funcs, f, DWARF_SYMBOL *) lines += f->position()->line != 0;
    auto t2 = clock::now();
    d->get_globals(&globals);
    unsigned long bytes = 0;
    EACH_OBJECT_IN_SLIST(&globals, g, DWARF_SYMBOL *) {
        uint32_t a = 0;
        if (g->try_address(&a)) bytes += g->size();
    }
    auto t3 = clock::now();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf(
        "facade %.1f ms, %d positions (%u with a line) %.1f ms, %d sizes (%lu bytes) %.1f ms, peak %ld KiB\n",
        ms(t0, t1), funcs.size(), lines, ms(t1, t2), globals.size(), bytes, ms(t2, t3), ru.ru_maxrss);
    return 0;
}
