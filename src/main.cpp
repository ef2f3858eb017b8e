// kestrel: runs a DSP program cycle by cycle.
#include "sim_run.h"

int main(int argc, char **argv) {
    sim_init(argc, argv);
    target_init();
    target_loop();
    return 0;
}
