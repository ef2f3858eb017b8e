// Helpers shared by the 16-bit and 32-bit Thumb decoders.
#ifndef VQARMSIM_SIM_THUMB_DECODE_H
#define VQARMSIM_SIM_THUMB_DECODE_H

#include "sim_thumb.h"

#include <cstdint>

namespace thumb_decode {

// The halfword at a, in instruction order (swapped when the target order is not the host's).
uint16_t fetch16(uint32_t a);

// Common preset of both decoders (after tid_begin_decode): size, condition from the IT
// state, and the default handler.
void preset(tid_t *e, uint32_t size, sem_func_t default_handler);

} // namespace thumb_decode

#endif
