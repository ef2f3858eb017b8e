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

// The loop-buffer snapshots of the plain Varzo and Lumen cycles, kept in another form while no
// reader can come: those cycles leave the snapshot ring as it is and journal what their
// write-back changes (the cell and old value of every ring store, by slot, and the IFR word
// when staging or an interrupt moves IFR; nothing else moves a snapshot word in such a cycle);
// settle_snapshots writes, from the live words and the journal, the snapshots those cycles
// would have written. The readers are the loop instructions and the buffer cycles, so the
// loop-instruction handlers settle first and the buffer cycles are entered settled; so is a
// cycle boundary with a plug-in or serial port, which may write a register outside the ring.
// Settling ends the lazy stretch; the loop starts the next one.
inline wb_entry_t journal_old[WB_SLOTS][WB_SLOT_ENTRIES]; // the ring's shape: cell, old value
struct slot_note {
    double cycle; // core cycle of the write-back that applied the slot
    u32 count;
};
inline slot_note journal_slot[WB_SLOTS];
struct ifr_note {
    double cycle;
    u32 old;
};
constexpr u32 IFR_NOTES = 32; // at most two moves a cycle
inline ifr_note ifr_journal[IFR_NOTES];
inline u32 ifr_head = 0;
inline bool snap_lazy = false;
inline double snap_since = 0; // core cycle of the stretch's first plain cycle
inline bool snap_cd = false;  // the snapshots hold the C and D files

// The IFR word as the snapshots hold it.
[[gnu::always_inline]] inline u32 ifr_word() { return global.spl_ifr_hold ? 0 : global.ifr; }
[[gnu::always_inline]] inline void note_ifr_word(u32 old, double cycle) {
    ifr_journal[ifr_head++ & (IFR_NOTES - 1)] = {cycle, old};
}

// A lazy stretch starts with the plain cycle whose core cycle is exec_cycles now.
void start_lazy_snapshots();
// Writes the snapshots of the stretch's cycles (at most the last eight) and ends it.
void settle_snapshots();

} // namespace spl
