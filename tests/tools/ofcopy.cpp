// ofcopy IN OUT: reads IN through the object-file model, locks and lays it out, writes OUT.

#include "elf/elf_file.h"
#include "file_manager.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ofcopy IN OUT\n");
        return 2;
    }
    ELF_FILE::install();
    OBJECT_FILE *f = OBJECT_FILE::open(argv[1]);
    if (!f) {
        fprintf(stderr, "ofcopy: cannot read \"%s\" as an object file\n", argv[1]);
        return 1;
    }
    int status = 0;
    if (f->has_error() && f->get_error() != OFE_WARNING) {
        fprintf(stderr, "ofcopy: %s: %s\n", OBJECT_FILE::error_name(f->get_error()), f->get_error_message());
        delete f;
        return 1;
    }
    if (f->write(argv[2]) < 0) {
        fprintf(stderr, "ofcopy: cannot write \"%s\"\n", argv[2]);
        status = 1;
    }
    if (f->has_error()) {
        fprintf(stderr, "ofcopy: %s: %s\n", OBJECT_FILE::error_name(f->get_error()), f->get_error_message());
        if (f->get_error() != OFE_WARNING) status = 1;
    }
    delete f;
    return status;
}
