// The program's one COFF file model. It reads every program first: a file that is not
// VQ-COFF version 2 for the ARM family ends the program there.
#include "armload_obj.h"

#include "coff_fil.h"

namespace armload {

namespace {
COFF_FILE &model() {
    static COFF_FILE m;
    return m;
}
} // namespace

void model_read(const std::string &name) {
    model().read(name.c_str()); // reports its own errors
}

DWARF_DEBUG *model_debug() { return model().debug(); }

} // namespace armload
