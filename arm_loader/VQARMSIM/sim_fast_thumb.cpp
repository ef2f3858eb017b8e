// Direct forms of the Thumb and Thumb-2 instructions (sim_fast.h): the builders of the two
// sets, by the entry's size (the forms lie beside their handlers).
#include "sim_thumb.h"

bool thumb_fast(const tid_t *e, fast_op &op) {
    switch (e->size) {
    case 2: return thumb16_fast(e, op);
    case 4: return thumb32_fast(e, op);
    default: return false;
    }
}
