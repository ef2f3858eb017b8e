// armofload: loads an ARM executable through the object-file model and runs it on the
// instruction-set simulator.
#include "frontend.h"
#include "load.h"

int main(int argc, char **argv) {
    LoaderHooks hooks{};
    hooks.load_obj = load_obj;
    hooks.profile_execute = nullptr;
    return loader_main(argc, argv, armofload_variant, hooks);
}
