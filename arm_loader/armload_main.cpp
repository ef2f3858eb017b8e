// armload: runs a VQ-COFF ARM program on the instruction-set simulator.
#include "armload_obj.h"
#include "armload_prof.h"
#include "frontend.h"
#include "loader.h"

#include "coff_fil.h"

int main(int argc, char **argv) {
    LoaderHooks hooks{};
    hooks.load_obj = armload::load_obj;
    hooks.profile_execute = armload::profile_execute;
    return loader_main(argc, argv, armload_variant, hooks);
}
