// Varzo interrupt controller: 128 event flags that the program sets, clears and masks,
// twelve of them routed to the CPU interrupt levels 4-15, and selected ones raising the
// exception. Every set, mask or select write raises again whatever stays flagged.
#include "vyx_interrupt.h"

#include "kestrel_callbacks.h"
#include "kestrel_global.h"
#include "semantics.h"

namespace {

// Register accesses work on state kept in global: the 128 flags are four 32-bit words, with mask
// and select words of the same shape. Selector writes rebuild a route bitmap and a level table,
// which check_vyx_interrupts combines with the flags to deliver. Events signalled through
// set_vyx_interrupt_evt take the same register path as the program's own writes.
constexpr u32 VYX_EXCEPTION = 0x40000000;

u32 &other(u32 offset) {
    switch (offset) {
    case 0x140: return global.vyx_other[0];
    case 0x144: return global.vyx_other[1];
    case 0x180: return global.vyx_other[2];
    case 0x188: return global.vyx_other[3];
    // Every unlisted offset lands here too, so callers filter the offset first.
    default: return global.vyx_other[4]; // 0x1C0
    }
}

// Sets the combined bit (event 0) when any event above event 3 of its word is flagged and
// not masked.
void update_combined() {
    // Bit 0 is only ever set here; once cleared through 0x040, it returns at the next read of word
    // 0 if its cause remains.
    for (u32 k = 0; k < 4; ++k)
        if (global.vyx_flags[k] & ~global.vyx_mask[k] & ~0xFu) {
            global.vyx_flags[0] |= 1;
            return;
        }
}

} // namespace

// Delivery leaves the flags set and depends on route and select, not on the mask. The exception is
// raised once per word that has a selected flag.
void check_vyx_interrupts() {
    for (u32 k = 0; k < 4; ++k) {
        u32 pending = global.vyx_flags[k] & global.vyx_route[k];
        for (u32 i = 0; i < 32; ++i)
            if (pending & (1u << i)) interrupt_by_level(global.vyx_level[32 * k + i]);
        if (global.vyx_flags[k] & global.vyx_select[k]) raise_exception(VYX_EXCEPTION);
    }
}

void update_vyx_interrupt_routing() {
    // Starting from zero drops events that no selector names any more; their old level entries are
    // then ignored.
    for (u32 &r : global.vyx_route) r = 0;
    for (u32 s = 0; s < 3; ++s)
        for (u32 j = 0; j < 4; ++j) {
            u32 event = (global.vyx_selector[s] >> (8 * j)) & 0x7F;
            global.vyx_route[event >> 5] |= 1u << (event & 31);
            // Selector 1, byte 2 holding 0x45 routes event 69 (word 2, bit 5) to level 10. If two
            // bytes name one event, the later, higher level wins.
            global.vyx_level[event] = static_cast<u8>(4 + 4 * s + j);
        }
}

void read_vyx_interrupt_reg(u32 address, u32 *value) {
    u32 off = address & 0xFFFF, k = (off >> 2) & 3;
    u32 v = 0;
    switch (off & ~0xCu) {
    case 0x000:
        if (off == 0x000) update_combined();
        v = global.vyx_flags[k];
        break;
    case 0x080: v = off == 0x080 ? global.vyx_mask[0] | 0xF : global.vyx_mask[k]; break;
    case 0x0A0: v = global.vyx_select[k]; break;
    case 0x0C0: v = global.vyx_flags[k] & ~global.vyx_mask[k]; break;
    case 0x0E0: v = global.vyx_flags[k] & ~global.vyx_select[k]; break;
    default:
        if (off >= 0x104 && off <= 0x10C)
            v = global.vyx_selector[(off - 0x104) >> 2];
        else if (off == 0x140 || off == 0x144 || off == 0x180 || off == 0x188 || off == 0x1C0)
            v = other(off);
        break;
    }
    *value = v;
}

void write_vyx_interrupt_reg(u32 address, u32 value) {
    u32 off = address & 0xFFFF, k = (off >> 2) & 3;
    switch (off & ~0xCu) {
    case 0x020:
        global.vyx_flags[k] |= value;
        check_vyx_interrupts();
        return;
    // Clearing can only remove pending events, so no check follows.
    case 0x040: global.vyx_flags[k] &= ~value; return;
    case 0x080:
        global.vyx_mask[k] = value;
        check_vyx_interrupts();
        return;
    case 0x0A0:
        global.vyx_select[k] = value;
        check_vyx_interrupts();
        return;
    default: break;
    }
    if (off >= 0x104 && off <= 0x10C) {
        global.vyx_selector[(off - 0x104) >> 2] = value & 0x7F7F7F7F;
        update_vyx_interrupt_routing();
    } else if (off == 0x140 || off == 0x144 || off == 0x1C0) {
        other(off) = value;
    } else if (off == 0x184) {
        other(0x180) = 0;
    } else if (off == 0x188) {
        other(off) = value & 0xFFF0;
    }
}

extern "C" void set_vyx_interrupt_evt(unsigned event) {
    event &= 127;
    u32 offset = (event >> 3) & 0xC, flags;
    // Event 69 gives offset 8, so word 2 is read at 0x008 and set through 0x028.
    read_vyx_interrupt_reg(0x01800000 + offset, &flags);
    write_vyx_interrupt_reg(0x01800020 + offset, flags | (1u << (event & 31)));
}
