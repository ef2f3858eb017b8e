// ofdump FILE [--xml]: the object-file model's text or XML dump of FILE on standard output.
// Status 1 when the file recorded an error or the model reported one during the dump.

#include "CONTAINERS/user_msg.h"
#include "elf/elf_file.h"
#include "vqcoff/vqcoff_file.h"
#include "file_manager.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "--xml") != 0)) {
        fprintf(stderr, "usage: ofdump FILE [--xml]\n");
        return 2;
    }
    ELF_FILE::install();
    VQCOFF_FILE::install();
    OBJECT_FILE *f = OBJECT_FILE::open(argv[1]);
    if (!f) {
        fprintf(stderr, "ofdump: cannot read \"%s\" as an object file\n", argv[1]);
        return 1;
    }
    int rc = argc == 3 ? f->dump_xml(mf_stdout()) : f->dump(mf_stdout());
    fflush(stdout);
    int status = rc < 0 ? 1 : 0;
    if (f->has_error()) {
        fprintf(stderr, "ofdump: %s: %s\n", OBJECT_FILE::error_name(f->get_error()), f->get_error_message());
        if (f->get_error() != OFE_WARNING) status = 1;
    }
    if (USER_MSG::get_umsg_obj()->get_error_count() > 0) status = 1;
    delete f;
    return status;
}
