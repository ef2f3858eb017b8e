// Memory-mapped register space: the register window 0x01800000-0x01FFFFFF and the serial-port
// data window, the simple peripherals kept here (internal DMA, cache control, timers,
// interrupt selectors, storage and bit registers) and the decoding that hands the rest on.
#include "memio.h"

#include "cache.h"
#include "dma.h"
#include "kestrel_callbacks.h"
#include "kestrel_mem.h"
#include "kordex.h"
#include "vyx_interrupt.h"

#include <cstdlib>
#include <cstring>

namespace {

// Both bounds are inclusive, as in the segment tables.
constexpr u32 WINDOW_LOW = 0x01800000, WINDOW_HIGH = 0x01FFFFFF;
constexpr u32 SERIAL_LOW = 0x30000000, SERIAL_HIGH = 0x3BFFFFFF;
constexpr u32 ISA_VARZO = 0x20;

// The position in this list is the index into storage_a and storage_b, so the list and both arrays
// must keep the same length and order.
constexpr u32 storage_offsets[12] = {0x00, 0x04, 0x08, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x44, 0x48, 0x50, 0x54};
constexpr u32 timer_base[3] = {0x01940000, 0x01980000, 0x01AC0000};
// Entry i names the control bit copied to timer_flags[n][i]. The TF_ constants are positions in
// this list, not bit numbers: TF_BIT9 is 2 because entry 2 is 9.
constexpr u32 timer_flag_bits[10] = {11, 10, 9, 8, 7, 6, 4, 2, 1, 0};
enum { TF_BIT9 = 2, TF_BIT7 = 4, TF_BIT6 = 5 };

struct idma0_t {
    u32 status, mask, src, dst, count, int_flag;
};
struct idma1_t {
    u32 status, src, dst, count, marks;
};

// State of the registers kept in this file; init_mem_mapped_IO clears it as a whole. Timer
// registers live in global.timers, and only their decoded flags are here.
struct memio_t {
    u32 storage_a[12], storage_b[12];
    idma0_t ch0;
    idma1_t ch1;
    u32 cache_config;
    u32 storage3[4];
    u32 wb_base, wb_count, inv_base, inv_count, l1p_base, l1p_count, l1d_base, l1d_count;
    u32 global_wb, global_inv;
    u8 bits[256];
    u8 timer_flags[3][10];
    u32 sel_high, sel_low, sel_store;
};
memio_t io;

// The register windows are mapped with offset 0, so the host pointer given to a handler is the
// target address itself and must never be dereferenced.
u32 handler_address(const u8 *host) { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(host)); }

// Messages name the instruction being executed.
u32 current_pc() { return global.cur_action ? global.cur_action->addr : global.pc; }

[[noreturn]] void width_error(const char *format, u32 address) {
    char text[96];
    std::snprintf(text, sizeof text, format, address);
    sim_runtime_error(text, current_pc());
    // Keeps the noreturn promise even if the error call were to come back.
    std::abort();
}

// Finds the lane of a byte within its word. For an address ending in 1, the shift is 8 with csr_en
// set and 16 without.
u32 byte_shift(u32 address) { return global.csr_en ? 8 * (address & 3) : 8 * (3 - (address & 3)); }
u32 half_shift(u32 address) {
    // Address bit 0 is ignored, so an odd address selects the halfword that contains it.
    u32 h = (address >> 1) & 1;
    return global.csr_en ? 16 * h : 16 * (1 - h);
}
// A sub-word write hands on ones in every bit outside its lane.
u32 lane_word(u32 data, u32 lane_mask, u32 shift) { return ~((~data & lane_mask) << shift); }

u32 *storage_reg(u32 *block, u32 offset) {
    // Offsets not in the list, such as 0x0C, give null and the caller goes on decoding.
    for (u32 i = 0; i < 12; ++i)
        if (storage_offsets[i] == offset) return &block[i];
    return nullptr;
}

void idma0_submit(u32 mask, u32 src, u32 dst, u32 count) {
    // count is one less than the number of 128-byte blocks, so 0 still copies one block.
    for (u32 k = 0; k <= count; ++k)
        for (u32 n = 0; n < 32; ++n) {
            // A set mask bit skips that word in every block: mask 0xFFFFFFFE with count 1 copies
            // only the words at offsets 0 and 128.
            if (mask & (1u << n)) continue;
            u32 word;
            // Going through maccess means source and destination may be any mapped segment,
            // including one with its own handlers.
            maccess(&word, MA_READ_W, src + 128 * k + 4 * n);
            maccess(&word, MA_WRITE_W, dst + 128 * k + 4 * n);
        }
    // The copy finishes within the register write that started it, so the program finds these two
    // status bits clear afterwards.
    io.ch0.status &= ~3u;
}

// Source, destination and count each set one bit, and the transfer starts when all three have been
// written, in whatever order.
void idma1_mark(u32 bit) {
    io.ch1.marks |= bit;
    if (io.ch1.marks != 7) return;
    // Cleared before the copy, so the next transfer again needs all three registers written, even
    // if their values do not change.
    io.ch1.marks = 0;
    u32 n = io.ch1.count & 0xFFFF;
    bool fill = (io.ch1.count >> 16) & 1;
    u32 src = io.ch1.src, dst = io.ch1.dst;
    for (u32 i = 0; i < n; ++i) {
        // In fill mode the low byte of the source register is the value stored, not an address. A
        // fill of 3 bytes with source 0x1AB writes 0xAB three times.
        u8 byte = static_cast<u8>(io.ch1.src);
        if (!fill) maccess(&byte, MA_READ_B, src++);
        // Bytes are copied one at a time in ascending order, so a destination that overlaps just
        // above the source picks up bytes already copied.
        maccess(&byte, MA_WRITE_B, dst++);
    }
}

void write_cache_config(u32 value) {
    // Bits 8 and 9 are commands, carried out on each write that sets them, whether or not the mode
    // changes.
    if ((value & 0x100) && global.l1d_cache) cache_inv_l1(global.l1d_cache);
    if ((value & 0x200) && global.l1p_cache) cache_inv_l1(global.l1p_cache);
    u32 mode = value & 7;
    if (mode != (io.cache_config & 7)) {
        // A mode without a configured cache leaves the current L2 model in place and produces a
        // warning.
        if (cache_st *c = global.l2_mode_caches[mode]) {
            global.l2_cache = c;
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "Invalid L2MODE value (%x) - ignored\n", mode);
            runtime_warning(text, current_pc());
        }
    }
    // Bits 3 to 9 are not stored, so the two command bits read back as zero.
    io.cache_config = value & ~0x3F8u;
}

// Cache maintenance registers; each operation is skipped for a model that is not configured.
bool write_cache_op(u32 address, u32 value) {
    cache_st *l1p = global.l1p_cache, *l1d = global.l1d_cache, *l2 = global.l2_cache;
    // Block lengths are in words and only the low 16 bits count.
    u32 words = value & 0xFFFF;
    switch (address) {
    case 0x01844000: io.wb_base = value; break;
    // Writing the count starts the operation on the base held at that moment, so the base must be
    // written first. The count then reads as zero, meaning finished.
    case 0x01844004:
        if (l1d) cache_wb_block_l1(l1d, io.wb_base, words);
        if (l2) cache_wb_block(l2, io.wb_base, words);
        io.wb_count = 0;
        break;
    case 0x01844010: io.inv_base = value; break;
    case 0x01844014:
        if (l1p) cache_inv_block_l1(l1p, io.inv_base, words);
        if (l1d) cache_inv_block_l1(l1d, io.inv_base, words);
        if (l2) cache_inv_block(l2, io.inv_base, words);
        io.inv_count = 0;
        break;
    case 0x01844020: io.l1p_base = value; break;
    case 0x01844024:
        if (l1p) cache_inv_block_l1(l1p, io.l1p_base, words);
        io.l1p_count = 0;
        break;
    case 0x01844030: io.l1d_base = value; break;
    case 0x01844034:
        if (l1d) cache_inv_block_l1(l1d, io.l1d_base, words);
        io.l1d_count = 0;
        break;
    case 0x01845000:
        // Bit 0 is the trigger and is stored as zero, so a program polling it sees the operation
        // complete.
        if (value & 1) {
            if (l1d) cache_wb_l1(l1d);
            if (l2) cache_wb(l2);
        }
        io.global_wb = value & ~1u;
        break;
    case 0x01845004:
        if (value & 1) {
            if (l1p) cache_inv_l1(l1p);
            if (l1d) cache_inv_l1(l1d);
            if (l2) cache_inv(l2);
        }
        io.global_inv = value & ~1u;
        break;
    // Tells write_table that the address is not a cache register and decoding should continue.
    default: return false;
    }
    return true;
}

// Serves reads only: write_table gives write_cache_op these same addresses first, so a write never
// reaches the cells through here.
u32 *cache_op_reg(u32 address) {
    switch (address) {
    case 0x01844000: return &io.wb_base;
    case 0x01844004: return &io.wb_count;
    case 0x01844010: return &io.inv_base;
    case 0x01844014: return &io.inv_count;
    case 0x01844020: return &io.l1p_base;
    case 0x01844024: return &io.l1p_count;
    case 0x01844030: return &io.l1d_base;
    case 0x01844034: return &io.l1d_count;
    case 0x01845000: return &io.global_wb;
    case 0x01845004: return &io.global_inv;
    default: return nullptr;
    }
}

// Matches the three word registers at offsets 0, 4 and 8 of a timer. 0x01980004 gives 1, while
// 0x0198000C gives -1.
int timer_of(u32 address) {
    for (int n = 0; n < 3; ++n)
        if ((address & ~0xFu) == timer_base[n] && (address & 0xF) <= 8 && (address & 3) == 0) return n;
    return -1;
}

// The result 3 means no port, and callers test for port < 3.
u32 serial_port_of(u32 address) {
    if (address >= 0x018C0000 && address <= 0x018FFFFF) return 0;
    if (address >= 0x01900000 && address <= 0x0193FFFF) return 1;
    if (address >= 0x01A40000 && address <= 0x01A7FFFF) return 2;
    return 3;
}

void unimplemented(u32 address) {
    char text[80];
    std::snprintf(text, sizeof text, "Unimplemented memory control registers at %08x\n", address);
    runtime_warning(text, current_pc());
}

// The exact-address table: the register's cell, or null.
u32 *table_reg(u32 address) {
    if ((address & ~0xFFu) == WINDOW_LOW)
        if (u32 *r = storage_reg(io.storage_a, address & 0xFF)) return r;
    if ((address & ~0xFFu) == 0x01A80000)
        if (u32 *r = storage_reg(io.storage_b, address & 0xFF)) return r;
    switch (address) {
    case 0x01820000: return &io.ch0.status;
    case 0x01820004: return &io.ch0.mask;
    case 0x01820008: return &io.ch0.src;
    case 0x0182000C: return &io.ch0.dst;
    case 0x01820100: return &io.ch1.status;
    case 0x01820104: return &io.ch1.src;
    case 0x01820108: return &io.ch1.dst;
    case 0x0182010C: return &io.ch1.count;
    case 0x01840000: return &io.cache_config;
    case 0x01842000:
    case 0x01842004:
    case 0x01842008:
    // Address bits 2 and 3 give the index, so 0x01842008 selects storage3[2].
    case 0x0184200C: return &io.storage3[(address >> 2) & 3];
    case 0x019C0000: return &io.sel_high;
    case 0x019C0004: return &io.sel_low;
    case 0x019C0008: return &io.sel_store;
    default: break;
    }
    if (int n = timer_of(address); n >= 0) {
        // The cells belong to the global timers, so a read shows the live count.
        timer_t_ &t = global.timers[n];
        switch (address & 0xF) {
        case 0: return &t.control;
        case 4: return &t.period;
        default: return &t.count;
        }
    }
    return cache_op_reg(address);
}

// Registers whose writes have side effects or masked bits come first; what remains is stored
// unchanged through table_reg. Returns false for an unknown address.
bool write_table(u32 address, u32 value) {
    if (write_cache_op(address, value)) return true;
    switch (address) {
    // Status registers accept writes and drop them. Without these cases, table_reg would find
    // their cells and store the value.
    case 0x01820000:
    case 0x01820100: return true;
    // Channel 0 addresses are forced down to a 32-byte boundary: 0x1234 becomes 0x1220.
    case 0x01820008: io.ch0.src = value & ~0x1Fu; return true;
    case 0x0182000C: io.ch0.dst = value & ~0x1Fu; return true;
    // This write starts the copy, so mask, source and destination must already be set.
    case 0x01820010:
        io.ch0.count = value & 0xF;
        io.ch0.int_flag = (value >> 28) & 1;
        idma0_submit(io.ch0.mask, io.ch0.src, io.ch0.dst, io.ch0.count);
        return true;
    case 0x01820104:
        io.ch1.src = value;
        idma1_mark(1);
        return true;
    case 0x01820108:
        io.ch1.dst = value;
        idma1_mark(2);
        return true;
    case 0x0182010C:
        io.ch1.count = value;
        idma1_mark(4);
        return true;
    case 0x01840000: write_cache_config(value); return true;
    case 0x01842000:
    case 0x01842004:
    case 0x01842008:
    case 0x0184200C: io.storage3[(address >> 2) & 3] = value & 7; return true;
    case 0x019C0000:
        // Bits 15 and 31 belong to none of the 5-bit selector fields and are cleared.
        io.sel_high = value & 0x7FFF7FFF;
        parse_muxlh();
        return true;
    case 0x019C0004:
        io.sel_low = value & 0x7FFF7FFF;
        parse_muxlh();
        return true;
    default: break;
    }
    // Only the control register needs this path; period and count are plain cells reached through
    // table_reg.
    if (int n = timer_of(address); n >= 0 && (address & 0xF) == 0) {
        timer_t_ &t = global.timers[n];
        // Bits outside 0x7D7 keep their current value, so bit 11 cannot be changed by the program
        // although write_timer decodes it.
        t.control = (t.control & ~0x7D7u) | (value & 0x7D7u);
        write_timer(static_cast<u32>(n));
        return true;
    }
    if (u32 *r = table_reg(address)) {
        *r = value;
        return true;
    }
    return false;
}

bool in_kdma(u32 address) { return address >= 0x01A00000 && address <= 0x01A0FFFF; }
// Covers 256 words, each holding a single bit; address bits 2 to 9 form the index.
bool in_bits(u32 address) { return address >= 0x01848000 && address <= 0x018483FF; }
bool varzo_vyx(u32 address) { return (global.isa_flags & ISA_VARZO) && address <= 0x0180FFFF; }

} // namespace

void read_mem_map_reg(void *data, u8 *host);
void write_mem_map_reg(void *data, u8 *host);

// Tests run from special ranges to the exact-address table, and the first match wins. An unknown
// register warns and reads as zero.
static u32 read_reg(u32 address) {
    u32 v = 0;
    if (in_kdma(address) && global.kdma_on) {
        kdma_read(address, &v);
    } else if (in_bits(address)) {
        v = io.bits[(address >> 2) & 0xFF];
    } else if (u32 port = serial_port_of(address); port < 3) {
        // Each port spans 0x40000 bytes, so the mask leaves the offset within the port.
        read_kordex_reg(port, address & 0x3FFFF, &v);
    } else if (varzo_vyx(address)) {
        read_vyx_interrupt_reg(address, &v);
    } else if (address == 0x01820010) {
        // Put together from two fields, which is why table_reg has no cell for this address.
        v = (io.ch0.int_flag << 28) | io.ch0.count;
    } else if (u32 *r = table_reg(address)) {
        v = *r;
    } else {
        unimplemented(address);
    }
    return v;
}

static void write_reg(u32 address, u32 value) {
    if (in_kdma(address)) {
        kdma_write(address, value);
    } else if (in_bits(address)) {
        io.bits[(address >> 2) & 0xFF] = value & 1;
    } else if (u32 port = serial_port_of(address); port < 3) {
        // The range tests come before the table, so with ISA_VARZO set, low window addresses go to
        // the interrupt registers and never reach storage_a.
        write_kordex_reg(port, address & 0x3FFFF, &value);
    } else if (varzo_vyx(address)) {
        write_vyx_interrupt_reg(address, value);
    } else if (!write_table(address, value)) {
        unimplemented(address);
    }
}

void read_mem_map_reg(void *data, u8 *host) {
    u32 v = read_reg(handler_address(host));
    std::memcpy(data, &v, 4);
}

void write_mem_map_reg(void *data, u8 *host) {
    u32 v;
    std::memcpy(&v, data, 4);
    write_reg(handler_address(host), v);
}

// Sub-word and double-word accesses reduce to word accesses of a window.
template <u32 (*Read)(u32), void (*Write)(u32, u32)> struct lanes {
    static void read_b(void *data, u8 *host) {
        u32 a = handler_address(host);
        *static_cast<u8 *>(data) = static_cast<u8>(Read(a & ~3u) >> byte_shift(a));
    }
    static void read_h(void *data, u8 *host) {
        u32 a = handler_address(host);
        // Reads the whole word and shifts the wanted half down; the cast drops the rest.
        u16 v = static_cast<u16>(Read(a & ~3u) >> half_shift(a));
        std::memcpy(data, &v, 2);
    }
    static void write_b(void *data, u8 *host) {
        u32 a = handler_address(host);
        // Writing 0xAB with shift 8 passes 0xFFFFABFF. There is no read first, so the other lanes
        // arrive as ones, not as their old contents.
        Write(a & ~3u, lane_word(*static_cast<u8 *>(data), 0xFF, byte_shift(a)));
    }
    static void write_h(void *data, u8 *host) {
        u32 a = handler_address(host);
        u16 v;
        std::memcpy(&v, data, 2);
        Write(a & ~3u, lane_word(v, 0xFFFF, half_shift(a)));
    }
};

static void read_d_mem_map_reg(void *data, u8 *host) {
    u32 a = handler_address(host);
    // Braced initialisers are evaluated left to right, so the lower address is always read first,
    // which matters for registers whose reads have effects.
    u32 v[2] = {read_reg(a), read_reg(a + 4)};
    std::memcpy(data, v, 8);
}
static void write_d_mem_map_reg(void *data, u8 *host) {
    u32 a = handler_address(host);
    u32 v[2];
    std::memcpy(v, data, 8);
    // Lower address first, so a register that starts an operation at a + 4 sees the value just
    // written at a.
    write_reg(a, v[0]);
    write_reg(a + 4, v[1]);
}

// Serial-port data window: port (address >> 26) & 3, whatever the address within it.
static u32 read_kordex_data(u32 address) {
    u32 v = 0;
    // Reads go to port offset 0 and writes to offset 4. Address 0x34000000 shifted by 26 is 0xD,
    // which gives port 1; the window ends within port 2.
    read_kordex_reg((address >> 26) & 3, 0, &v);
    return v;
}
static void write_kordex_data(u32 address, u32 value) { write_kordex_reg((address >> 26) & 3, 4, &value); }
static void read_kordex_w_data(void *data, u8 *host) {
    u32 v = read_kordex_data(handler_address(host));
    std::memcpy(data, &v, 4);
}
static void write_kordex_w_data(void *data, u8 *host) {
    u32 v;
    std::memcpy(&v, data, 4);
    write_kordex_data(handler_address(host), v);
}

static void read_mem_map_reg_error(void *, u8 *host) {
    width_error("Read width error accessing memory mapped register %08x\n", handler_address(host));
}
static void write_mem_map_reg_error(void *, u8 *host) {
    width_error("Write width error accessing memory mapped register %08x\n", handler_address(host));
}
static void read_N_mem_map_reg_error(void *, u32, u8 *host) {
    width_error("ReadN width error accessing memory mapped register %08x\n", handler_address(host));
}

// A multi-byte write is one or two word writes; bytes not given are ones, as in a sub-word
// write, so the register never sees undefined lanes.
static void write_N_mem_map_reg(void *data, u32 count, u8 *host) {
    u32 a = handler_address(host);
    u32 words[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    // At most 8 bytes are used, and a longer count is cut to that.
    std::memcpy(words, data, count < 8 ? count : 8);
    bool serial = a >= SERIAL_LOW && a <= SERIAL_HIGH;
    // Six bytes make two word writes, the second ending in two bytes of ones.
    for (u32 i = 0; i < (count > 4 ? 2u : 1u); ++i) {
        // Both words go to the same serial port one after the other, while register writes advance
        // to the next address.
        if (serial)
            write_kordex_data(a, words[i]);
        else
            write_reg(a + 4 * i, words[i]);
    }
}

using reg_lanes = lanes<read_reg, write_reg>;
using data_lanes = lanes<read_kordex_data, write_kordex_data>;

// The order must match the handler slots of a segment: four reads by rising width, then four
// writes.
static const mem_handler_t memmap_funcs[8] = {reg_lanes::read_b,  reg_lanes::read_h,  read_mem_map_reg,
                                              read_d_mem_map_reg, reg_lanes::write_b, reg_lanes::write_h,
                                              write_mem_map_reg,  write_d_mem_map_reg};
static const mem_handler_N_t memmap_N_funcs[2] = {read_N_mem_map_reg_error, write_N_mem_map_reg};
// The data window has no 8-byte access in either direction, so those two slots end in a width
// error.
static const mem_handler_t kordex_data_funcs[8] = {
    data_lanes::read_b,  data_lanes::read_h,  read_kordex_w_data,  read_mem_map_reg_error,
    data_lanes::write_b, data_lanes::write_h, write_kordex_w_data, write_mem_map_reg_error};

// Call after any change to a timer's control register, so that the decoded flags and the step
// agree with it.
void write_timer(u32 n) {
    u8 *flags = io.timer_flags[n];
    timer_t_ &t = global.timers[n];
    // The old flag has to be saved before the loop overwrites it, or the rising edge of bit 6
    // could not be seen.
    u8 old6 = flags[TF_BIT6];
    for (u32 i = 0; i < 10; ++i) flags[i] = (t.control >> timer_flag_bits[i]) & 1;
    // The count restarts only when bit 6 goes from 0 to 1 while bit 7 is set; writing the same
    // value again leaves it running.
    if (!old6 && flags[TF_BIT6] && flags[TF_BIT7]) t.count = 0;
    // The step is 1 only when bits 9 and 7 are both set, otherwise 0.
    t.step = flags[TF_BIT9] & flags[TF_BIT7];
    note_boundary_devices();
}

void parse_muxlh() {
    static constexpr u32 field_shift[6] = {0, 5, 10, 16, 21, 26};
    // Clearing first removes the levels of events that are no longer selected.
    for (u32 &e : global.event_level) e = 0;
    // Each 5-bit field names an event, and its position gives the level: 4 to 9 here, 10 to 15
    // from sel_high. With the reset value 0x250718A4, the lowest field is 4, so event 4 gets level
    // 4. If two fields name the same event, the later one wins.
    for (u32 j = 0; j < 6; ++j) global.event_level[(io.sel_low >> field_shift[j]) & 0x1F] = 4 + j;
    for (u32 j = 0; j < 6; ++j) global.event_level[(io.sel_high >> field_shift[j]) & 0x1F] = 10 + j;
}

// Must run after configure_mem, which empties the segment tables and would discard these windows.
void init_mem_mapped_IO() {
    io = memio_t{};
    if (!(global.isa_flags & ISA_VARZO)) {
        // Register ranges are marked not mergeable, so canMerge refuses to join accesses in them.
        setMemAttribute(SERIAL_LOW, SERIAL_HIGH, 0, 0);
        add_dMap(SERIAL_LOW, SERIAL_HIGH, 0, nullptr, kordex_data_funcs, memmap_N_funcs, 0);
    }
    setMemAttribute(WINDOW_LOW, WINDOW_HIGH, 0, 0);
    // No host memory and no profiling: each access is served by the handlers, and iMap returns
    // null for these addresses.
    add_dMap(WINDOW_LOW, WINDOW_HIGH, 0, nullptr, memmap_funcs, memmap_N_funcs, 0);
    io.sel_high = 0x08202D43;
    io.sel_low = 0x250718A4;
    io.storage3[0] = 6;
    io.storage3[1] = io.storage3[2] = io.storage3[3] = 2;
    io.sel_store = 0;
    // The selectors were assigned directly, not through write_table, so the event levels have to
    // be derived here.
    parse_muxlh();
}
