// ofcopy IN OUT: reads IN through the object-file model, locks and lays it out, writes OUT.
// Any error the file records or the model reports gives status 1 and leaves no OUT: a copy
// made from tables that could not be read is no copy.

#include "CONTAINERS/user_msg.h"
#include "elf/elf_file.h"
#include "vqcoff/vqcoff_file.h"
#include "file_manager.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

bool same_file(const char *a, const char *b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool errors_reported(OBJECT_FILE *f) {
    return (f->has_error() && f->get_error() != OFE_WARNING) ||
           USER_MSG::get_umsg_obj()->get_error_count() > 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ofcopy IN OUT\n");
        return 2;
    }
    ELF_FILE::install();
    VQCOFF_FILE::install();
    OBJECT_FILE *f = OBJECT_FILE::open(argv[1]);
    if (!f) {
        fprintf(stderr, "ofcopy: cannot read \"%s\" as an object file\n", argv[1]);
        return 1;
    }
    if (errors_reported(f)) {
        if (f->has_error())
            fprintf(stderr, "ofcopy: %s: %s\n", OBJECT_FILE::error_name(f->get_error()),
                    f->get_error_message());
        delete f;
        return 1;
    }
    // The model refuses to write over its input; that refusal must not cost the input.
    const bool onto_input = same_file(argv[1], argv[2]);
    int status = 0;
    if (f->write(argv[2]) < 0) {
        fprintf(stderr, "ofcopy: cannot write \"%s\"\n", argv[2]);
        status = 1;
    }
    if (f->has_error())
        fprintf(stderr, "ofcopy: %s: %s\n", OBJECT_FILE::error_name(f->get_error()), f->get_error_message());
    if (errors_reported(f)) status = 1;
    if (status != 0 && !onto_input) std::remove(argv[2]);
    delete f;
    return status;
}
