// Object-file model: open any file, then its text and XML dumps (every table read).
#include "elf/elf_file.h"
#include "file_manager.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_stdout();
    ELF_FILE::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &path = fuzz::input_file(data, size);
    fuzz::guarded([&] {
        if (OBJECT_FILE *f = OBJECT_FILE::open(path.c_str())) {
            MANAGED_FILE *out = mf_open("/dev/null", "w");
            f->dump(out);
            f->dump_xml(out);
            mf_close(out);
            delete f;
        }
    });
    return 0;
}
