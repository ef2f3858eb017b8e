// Stand-in for the loop buffer until it is built: a program that starts a software-pipelined
// loop stops with a runtime error rather than running on with wrong results.
#include "sim_run.h"

bool spl_buffer_cycle() {
    sim_runtime_error("the software-pipelined loop buffer is not available in this build", global.pc);
    return true;
}

void spl_leave_buffer() {}
