// Time to write an ELF object made in memory with N symbols (and a relocation per symbol):
// lock, layout and write, the path a copy takes. Prints "N symbols: S s".

#include "elf/elf_file.h"
#include "elf/elf_symbol.h"
#include "of_symbol.h"

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

double write_once(uint32_t n, const std::string &path) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    OF_SECTION *text = f->get_section_table()->new_section(".text");
    for (uint32_t i = 0; i < n; i++) text->raw_data()->write_bytes("\x1e\xff\x2f\xe1", 4);
    OF_SYMBOL_TABLE *symbols = f->get_symbol_table();
    for (uint32_t i = 0; i < n; i++) {
        auto *s = static_cast<ELF_SYMBOL *>(symbols->new_symbol());
        char name[32];
        snprintf(name, sizeof name, "function_%u", i);
        s->set_name(name);
        s->set_section(text);
        s->set_value(4 * i);
        // Globals and locals mixed, so that the table is reordered on lock.
        s->set_binding(i % 3 ? OFSB_GLOBAL : OFSB_LOCAL);
        s->set_type(OFST_FUNCTION);
    }
    // Processor time, so that other work on a shared machine counts less.
    const std::clock_t start = std::clock();
    int rc = f->write(path.c_str());
    const double t = double(std::clock() - start) / CLOCKS_PER_SEC;
    if (rc != 0 || f->has_error()) {
        fprintf(stderr, "elf_write: writing %u symbols failed: %s\n", n, f->get_error_message());
        exit(1);
    }
    delete f;
    return t;
}

} // namespace

int main(int argc, char **argv) {
    ELF_FILE::install();
    const std::string path = "/tmp/elf_write_bench_" + std::to_string(getpid()) + ".o";
    for (int a = 1; a < argc; a++) {
        uint32_t n = static_cast<uint32_t>(strtoul(argv[a], nullptr, 10));
        printf("%u symbols: %.3f s\n", n, write_once(n, path));
        fflush(stdout);
    }
    unlink(path.c_str());
    return 0;
}
