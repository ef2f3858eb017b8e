// The software-pipelined loop buffer: shared pieces of its handlers and of its cycle.
#pragma once

#include "kestrel_global.h"

#include <array>

namespace spl {

constexpr u32 NONE = 65535; // no fetch point armed
constexpr u32 EMPTY = ~0u;  // stage of an empty slot

// Entry n: the smallest power of two not below n, minus 1 (0 for 0 and 1).
constexpr std::array<u32, 33> make_spk_mask() {
    std::array<u32, 33> m{};
    for (u32 n = 2; n <= 32; ++n) {
        u32 p = 1;
        while (p < n) p <<= 1;
        m[n] = p - 1;
    }
    return m;
}
// Entry n: the six low bits of n in reverse order.
constexpr std::array<u32, 64> make_bit_rev6() {
    std::array<u32, 64> r{};
    for (u32 n = 0; n < 64; ++n)
        for (u32 b = 0; b < 6; ++b)
            if (n & (1u << b)) r[n] |= 1u << (5 - b);
    return r;
}
inline constexpr std::array<u32, 33> spk_mask = make_spk_mask();
inline constexpr std::array<u32, 64> bit_rev6 = make_bit_rev6();

// The epilog begins: no new iteration starts and the slots it passes switch off.
void epilog_begins();

// The interrupt condition on an IFR value (the live register or a snapshot's word).
bool interrupt_due(u32 ifr);

} // namespace spl
