// Direct forms of the Thumb and Thumb-2 instructions (sim_fast.h).
#include "sim_thumb.h"

bool thumb_fast(const tid_t *, fast_op &) { return false; }
