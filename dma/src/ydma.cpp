// KDMA channel controller: 64 channels with parameter sets, 21 link sets, two banks of event
// and completion registers; events come from the timers and serial ports (sync_event), from
// program writes of the event registers and from completion chaining.
#include "dma.h"
#include "utils.h"

#include <cstring>
#include <utility>

namespace {

// Turns register window accesses into parameter and event state, and events into transfers. An
// event sets a flag; for a channel allowed to run, generate_ydma_trp builds the request, clears
// the flag and moves the parameter set on, and then process_trp executes the request. The set
// therefore already describes the next transfer while the current one runs. Completions come back
// from the transfer controller through kdma_bank_reg, and chaining calls generate_ydma_trp again.
constexpr u32 KDMA_BASE = 0x01A00000;
constexpr u32 PARAM_END = 0x01A003FF; // the program reaches the first 1,024 bytes
constexpr u32 LINK_BASE = 0x01A00600;
constexpr u32 LINK_END = 0x01A007F7;
constexpr u32 SCRATCH_BASE = 0x01A007F8;
constexpr u32 REG_BASE = 0x01A0FF9C;
constexpr u32 REG_END = 0x01A0FFFC;
constexpr u32 REG_COUNT = 25;
constexpr u32 SET_BYTES = 24;

// Words of a set: options, source, counts (frames high, elements low), destination, indexes (frame
// high, element low), then element reload (high) and link address (low).
u32 ydma_evt_param[64][6];
u32 ydma_link_param[21][6];
u32 ydma_scratch_pad[2];
u32 ydma_reg[REG_COUNT];

// Register numbers, (address - REG_BASE) / 4. Bank 1 holds channels 32-63, bank 0 channels 0-31.
enum : u32 {
    R_STORE0 = 0,
    R_RESERVED = 1,
    R_HIGH_BANK = 2, // pending, int enable, chain enable, event, event enable, event clear, event set
    R_STORE4_FIRST = 9,
    R_STORE4_LAST = 12,
    R_RESERVED2_FIRST = 13,
    R_RESERVED2_LAST = 15,
    R_STORE16 = 16,
    R_READ_ONLY = 17,
    R_LOW_BANK = 18,
};
// The first three must match the BANK_ constants of tcfunc.cpp, which pass through kdma_bank_reg.
constexpr u32 B_PENDING = 0, B_INT_ENABLE = 1, B_CHAIN_ENABLE = 2, B_EVENT = 3, B_EVENT_ENABLE = 4,
              B_EVENT_CLEAR = 5, B_EVENT_SET = 6;

constexpr u32 stride[4] = {4, 2, 1, 0};

u32 &bank_reg(u32 bank, u32 which) { return ydma_reg[(bank ? R_HIGH_BANK : R_LOW_BANK) + which]; }

// Runs every channel of a bank whose event is flagged and enabled or set.
void service_bank(u32 bank) {
    for (u32 c = 0; c < 32; ++c) {
        u32 bit = 1u << c;
        // Registers are read afresh for each channel, because a transfer run from this loop may
        // itself write them.
        if ((bank_reg(bank, B_EVENT) & bit) &&
            ((bank_reg(bank, B_EVENT_ENABLE) | bank_reg(bank, B_EVENT_SET)) & bit)) {
            trp_t req;
            if (generate_ydma_trp(32 * bank + c, &req)) process_trp(&req);
        }
    }
}

void service() {
    service_bank(0);
    service_bank(1);
}

void bank_write(u32 bank, u32 which, u32 value) {
    u32 &r = bank_reg(bank, which);
    switch (which) {
    // Writing ones clears: pending 0b1010 written with 0b0010 leaves 0b1000.
    case B_PENDING: r &= ~value; break;
    case B_INT_ENABLE:
    case B_CHAIN_ENABLE: r = value; break;
    case B_EVENT: break;
    case B_EVENT_ENABLE:
        // A channel whose event was flagged while disabled starts here, as soon as it is enabled.
        r = value;
        service();
        break;
    case B_EVENT_CLEAR: bank_reg(bank, B_EVENT) &= ~value; break;
    case B_EVENT_SET:
        // The set bit lets service_bank run the channel even when it is not enabled;
        // generate_ydma_trp clears it again.
        r |= value;
        bank_reg(bank, B_EVENT) |= value;
        service();
        break;
    }
}

// Adds or subtracts a byte offset to an address (wrapping like the hardware's adder).
void advance(u32 &address, u32 mode, u32 amount) {
    if (mode == 1)
        address += amount;
    else if (mode == 2)
        address -= amount;
}

// Element-synchronised address update of one side, with E the element count after the
// decrement.
void element_sync_update(u32 &address, u32 mode, bool this_2d, bool other_2d, u32 E, u32 S, i32 elem_index,
                         i32 frame_index) {
    if (mode == 0) return;
    if (this_2d) {
        address += static_cast<u32>(mode == 3 ? elem_index : frame_index);
    } else if (other_2d) {
        // This side is linear but a whole frame was moved, so it steps over E elements: 16
        // halfwords are 32 bytes.
        if (mode == 3)
            address += static_cast<u32>(elem_index);
        else
            advance(address, mode, E * S);
    } else {
        // One element was moved. E is 0 when it ended the frame, and then the frame index leads to
        // the next frame.
        if (mode == 3)
            address += static_cast<u32>(E != 0 ? elem_index : frame_index);
        else
            advance(address, mode, S);
    }
}

} // namespace

u32 *kdma_bank_reg(u32 bank, u32 which) { return &bank_reg(bank, which); }

void param_read(u32 ram, u32 set, u32 word, u32 *value) {
    if (word >= 6 || (ram == 0 ? set >= 64 : set >= 21)) {
        *value = 0;
        return;
    }
    *value = ram == 0 ? ydma_evt_param[set][word] : ydma_link_param[set][word];
}

void kdma_read(u32 address, u32 *value) {
    *value = 0;
    if (address >= KDMA_BASE && address <= PARAM_END) {
        param_read(0, (address - KDMA_BASE) / SET_BYTES, ((address & 0xFFFF) / 4) % 6, value);
    } else if (address >= LINK_BASE && address <= LINK_END) {
        // No base needs subtracting for the word number: 0x600 / 4 = 384 is a multiple of 6, so
        // each set starts at word 0.
        param_read(1, (address - LINK_BASE) / SET_BYTES, ((address & 0xFFFF) / 4) % 6, value);
    } else if (address >= SCRATCH_BASE && address <= SCRATCH_BASE + 7) {
        *value = ydma_scratch_pad[(address - SCRATCH_BASE) / 4];
    } else if (address >= REG_BASE && address <= REG_END) {
        u32 r = (address - REG_BASE) / 4;
        if (r == R_READ_ONLY)
            *value = 0xF;
        else if (r == R_RESERVED || (r >= R_RESERVED2_FIRST && r <= R_RESERVED2_LAST))
            *value = 0;
        else if (r == R_HIGH_BANK + B_EVENT_CLEAR || r == R_LOW_BANK + B_EVENT_CLEAR)
            *value = 0;
        else
            *value = ydma_reg[r];
    }
}

void kdma_write(u32 address, u32 value) {
    if (address >= KDMA_BASE && address <= PARAM_END) {
        ydma_evt_param[(address - KDMA_BASE) / SET_BYTES][((address & 0xFFFF) / 4) % 6] = value;
    } else if (address >= LINK_BASE && address <= LINK_END) {
        ydma_link_param[(address - LINK_BASE) / SET_BYTES][((address & 0xFFFF) / 4) % 6] = value;
    } else if (address >= SCRATCH_BASE && address <= SCRATCH_BASE + 7) {
        ydma_scratch_pad[(address - SCRATCH_BASE) / 4] = value;
    } else if (address >= REG_BASE && address <= REG_END) {
        // Writes to the reserved registers and to R_READ_ONLY match no branch and are dropped.
        u32 r = (address - REG_BASE) / 4;
        if (r == R_STORE0 || r == R_STORE16)
            ydma_reg[r] = value;
        else if (r >= R_STORE4_FIRST && r <= R_STORE4_LAST)
            ydma_reg[r] = value & 0xF;
        else if (r >= R_HIGH_BANK && r < R_HIGH_BANK + 7)
            bank_write(1, r - R_HIGH_BANK, value);
        else if (r >= R_LOW_BANK && r < R_LOW_BANK + 7)
            bank_write(0, r - R_LOW_BANK, value);
    }
}

void sync_event(u32 event) {
    u32 e = event & 63, bank = e >> 5, bit = 1u << (e & 31);
    // Flagged even when the channel is disabled, so that a later enable finds the event.
    bank_reg(bank, B_EVENT) |= bit;
    if (bank_reg(bank, B_EVENT_ENABLE) & bit) {
        trp_t req;
        if (generate_ydma_trp(e, &req)) process_trp(&req);
    }
}

void copy_link_param(u32 channel) {
    // The link is a 16-bit offset from KDMA_BASE. 0x0618 selects link set 1, and an offset inside
    // a set selects the whole set.
    u32 address = KDMA_BASE | (ydma_evt_param[channel][5] & 0xFFFF);
    const u32 *linked;
    if (address <= PARAM_END)
        linked = ydma_evt_param[(address - KDMA_BASE) / SET_BYTES];
    else if (address >= LINK_BASE && address <= LINK_END)
        linked = ydma_link_param[(address - LINK_BASE) / SET_BYTES];
    else
        kdma_error("Invalid link address");
    u32 copy[6];
    for (u32 w = 0; w < 6; ++w) copy[w] = linked[w];
    for (u32 w = 0; w < 6; ++w) ydma_evt_param[channel][w] = copy[w];
}

// Builds the request from the set as it stands, then advances the set or replaces it by its link.
// Returns 0 if the element count was 0 on entry; callers then run no transfer, though the event
// has been consumed.
u32 generate_ydma_trp(u32 c, trp_t *req) {
    c &= 63;
    u32 *P = ydma_evt_param[c];
    u32 opt = P[0];
    if ((opt >> 29) > 3) kdma_error("Invalid TR priority specified in OPTION field");
    u32 size = (opt >> 27) & 3;
    if (size == 3) kdma_error("Invalid TR elemsize specified in OPTION field");
    u32 E = P[2] & 0xFFFF, F = P[2] >> 16;
    u32 src_2d = (opt >> 26) & 1, dst_2d = (opt >> 23) & 1;
    u32 src_mode = (opt >> 24) & 3, dst_mode = (opt >> 21) & 3;
    bool two_d = src_2d || dst_2d, frame_sync = opt & 1;
    i32 elem_index = static_cast<std::int16_t>(P[4] & 0xFFFF);
    i32 frame_index = static_cast<std::int16_t>(P[4] >> 16);
    u32 E0 = E;

    // Shape of the request and whether it is the channel's last.
    u32 elements = E, frames = 0;
    i32 index = elem_index;
    bool last;
    // Without frame sync, an event moves one element, or one frame if a side is 2D. With it, an
    // event moves one frame, or the whole block of F + 1 frames if a side is 2D.
    if (!frame_sync && !two_d) {
        elements = 1;
        index = 0;
        last = E == 1 && F == 0;
    } else if (!frame_sync) {
        last = F == 0;
    } else if (!two_d) {
        last = F == 0;
    } else {
        frames = F;
        index = frame_index;
        last = true;
    }

    u32 code;
    // Transfers before the last report the code in bits 5 to 10 if bit 12 is set; the last one has
    // its own code and enable bit.
    if (!last)
        code = (opt >> 12) & 1 ? 64 + ((opt >> 5) & 0x3F) : 0;
    else
        code = (opt >> 20) & 1 ? 64 + ((opt >> 16) & 0xF) + 16 * ((opt >> 13) & 3) : 0;

    *req = trp_t{};
    req->flag3 = (opt >> 3) & 1;
    req->flag2 = (opt >> 2) & 1;
    req->src = P[1];
    req->dst = P[3];
    req->elem_count = elements;
    req->frame_count = frames;
    req->index = static_cast<std::int16_t>(index);
    req->priority = opt >> 29;
    req->requester = 4;
    req->elem_size = size;
    req->src_2d = src_2d;
    req->dst_2d = dst_2d;
    req->src_mode = src_mode;
    req->dst_mode = dst_mode;
    req->code = code;
    req->viewer = dma_viewer;
    req->prof = dma_tprof;

    u32 bank = c >> 5, bit = 1u << (c & 31);
    // Cleared before the transfer runs, so an event raised during it is kept for another transfer,
    // and a nested service call does not start this one twice.
    bank_reg(bank, B_EVENT) &= ~bit;
    bank_reg(bank, B_EVENT_SET) &= ~bit;

    // The link replaces the whole set, so the count and address updates below must not run. The
    // request already holds the old values.
    if ((opt >> 1) & 1 && last) {
        copy_link_param(c);
        return E0 != 0;
    }

    u32 S = stride[size];
    if (!frame_sync && !two_d) {
        bool frame_followed = false;
        // The test keeps a zero count from wrapping.
        if (E > 0) --E;
        if (E == 0 && F > 0) {
            --F;
            frame_followed = true;
        }
        element_sync_update(P[1], src_mode, src_2d, dst_2d, E, S, elem_index, frame_index);
        element_sync_update(P[3], dst_mode, dst_2d, src_2d, E, S, elem_index, frame_index);
        // Reloaded only after the address updates, which need E == 0 to recognise the end of a
        // frame. With E = 1, F = 2 and a reload of 8, the set ends up with E = 8 and F = 1.
        if (E == 0 && frame_followed) E = P[5] >> 16;
    } else if (!frame_sync) {
        // E stays as it is, since each event moves a complete frame.
        if (F > 0) --F;
        element_sync_update(P[1], src_mode, src_2d, dst_2d, E, S, elem_index, frame_index);
        element_sync_update(P[3], dst_mode, dst_2d, src_2d, E, S, elem_index, frame_index);
    } else if (!two_d) {
        if (F > 0) --F;
        for (auto [addr, mode] : {std::pair<u32 *, u32>{&P[1], src_mode}, {&P[3], dst_mode}}) {
            if (mode == 3)
                *addr += static_cast<u32>(frame_index);
            else
                advance(*addr, mode, E * S);
        }
    }
    // Without a link the finished channel keeps zero counts, so a further event returns 0 until
    // the program writes new ones.
    if (last) E = F = 0;
    P[2] = (F << 16) | (E & 0xFFFF);
    return E0 != 0;
}

// Also detaches the profile, so transfers record no profile events until set_dma_viewer is called
// again.
void dma_reset() {
    std::memset(ydma_evt_param, 0, sizeof ydma_evt_param);
    std::memset(ydma_link_param, 0, sizeof ydma_link_param);
    std::memset(ydma_scratch_pad, 0, sizeof ydma_scratch_pad);
    std::memset(ydma_reg, 0, sizeof ydma_reg);
    wdma_reset();
    dma_viewer = 0;
    dma_tprof = nullptr;
}
