// Helpers shared by the 16-bit and 32-bit Thumb decoders.
#ifndef VQARMSIM_SIM_THUMB_DECODE_H
#define VQARMSIM_SIM_THUMB_DECODE_H

#include "sim_thumb.h"

#include <cstdint>
#include <cstring>

namespace thumb_decode {

// The halfword at a, in instruction order (swapped when the target order is not the host's).
inline uint16_t fetch16(uint32_t a) {
    uint16_t h = 0;
    std::memcpy(&h, imap_fast(a, 2), 2);
    return cross_endian ? swap16(h) : h;
}

// First halfword of a 32-bit Thumb instruction.
inline bool is_32bit_first_half(uint32_t h) { return (h & 0xE000) == 0xE000 && (h & 0x1800) != 0; }

// In Thumb state, the 16- or 32-bit decoder and store by the halfword at pc.
inline void set_thumb2_mode_at(uint32_t pc) {
    if (current_mode == 1) return;
    switch_isa_mode(is_32bit_first_half(fetch16(pc)) ? thumb2 : thumb);
}

// Common preset of both decoders (after tid_begin_decode): size, condition from the IT
// state, and the default handler.
void preset(tid_t *e, uint32_t size, sem_func_t default_handler);

} // namespace thumb_decode

#endif
