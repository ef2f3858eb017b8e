// Direct forms of the Thumb and Thumb-2 instructions (sim_fast_thumb.h): the builders of the
// two sets, by the entry's size (the builders lie beside their handlers).
#include "sim_thumb.h"

bool thumb_fast(const tid_t *e, fast_op &op) {
    // The builders fill a copy: op stays untouched unless one of them takes the entry.
    fast_op built = op;
    bool taken = false;
    // The forms that take the entry's cycles need them not negative.
    if (op.cyc < 0) return false;
    switch (e->size) {
    case 2: taken = thumb_it_fast(e, built) || thumb16_fast(e, built); break;
    case 4: taken = thumb32_fast(e, built); break;
    default: break;
    }
    if (taken) op = built;
    return taken;
}
