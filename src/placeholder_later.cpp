// Stand-ins for services of later parts of the simulator (conflict model); each is
// replaced when its part is built.
#include "kestrel_global.h"

void set_active_function(u32) {}
void print_conflicts(FILE *) {}
