// The commands of the target-driver call: memory, maps, registers, runs and breakpoints.
#include "qorn_sim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim_lib.h"

namespace {

// Carries out the driver commands: qorn_call picks a handler by command number, and the handlers
// reach target memory through the routines of mem.h and registers and run state through global.
// Block and map lengths arrive in bits and are cut down to whole bytes. Map, COFF write and fill
// commands first create their segment with make_map, then store data in it. A run in progress is
// carried on by the status command, so a caller has to keep polling.
int block_read(const TRG_ARGS &a) {
    uint32_t n = a.trg_len / 8;
    if (n == 0) return TRG_PASS;
    if (!a.trg_buf) return TRG_FAIL;
    return mem_block_read(a.trg_addr, static_cast<uint8_t *>(a.trg_buf), n) ? TRG_PASS : TRG_FAIL;
}

int block_write(const TRG_ARGS &a) {
    uint32_t n = a.trg_len / 8;
    if (n == 0) return TRG_PASS;
    if (!a.trg_buf) return TRG_FAIL;
    return mem_block_write(a.trg_addr, static_cast<const uint8_t *>(a.trg_buf), n) ? TRG_PASS : TRG_FAIL;
}

// Widths other than 8 and 16 take the word path, so callers must have limited w to 8, 16 or 32
// beforehand.
uint32_t read_unit(uint32_t w, uint32_t addr) {
    switch (w) {
    case 8: {
        uint8_t b;
        mread_b(&b, addr);
        return b;
    }
    case 16: {
        uint16_t h;
        mread_h(&h, addr);
        return h;
    }
    default: {
        uint32_t v;
        mread_w(&v, addr);
        return v;
    }
    }
}

void write_unit(uint32_t w, uint32_t addr, uint32_t v) {
    switch (w) {
    case 8: {
        uint8_t b = static_cast<uint8_t>(v);
        mwrite_b(&b, 1, addr);
        break;
    }
    case 16: {
        uint16_t h = static_cast<uint16_t>(v);
        mwrite_h(&h, addr);
        break;
    }
    default: mwrite_w(&v, addr); break;
    }
}

// An unsupported width or a null buffer still yields TRG_PASS and leaves the buffer untouched.
int unit_read(const TRG_ARGS &a) {
    const uint32_t w = a.trg_len;
    if ((w != 8 && w != 16 && w != 32) || !a.trg_buf) return TRG_PASS;
    // The shift is done in 64 bits because w may be 32, and shifting a 32-bit one that far is
    // undefined.
    uint64_t mask = (uint64_t(1) << w) - 1;
    uint64_t unit = read_unit(w, a.trg_addr);
    // Bits shifted in from above the unit read as zero: a 16-bit unit 0xABCD at offset 4 gives
    // 0x0ABC. Offsets of 64 and more are caught first, since such a shift is undefined.
    uint32_t v = a.trg_off >= 64 ? 0 : static_cast<uint32_t>((unit >> a.trg_off) & mask);
    // Four bytes are stored whatever the width, so the buffer needs room for a full word even for
    // an 8-bit read.
    std::memcpy(a.trg_buf, &v, 4);
    return TRG_PASS;
}

int unit_write(const TRG_ARGS &a) {
    const uint32_t w = a.trg_len;
    if ((w != 8 && w != 16 && w != 32) || !a.trg_buf) return TRG_PASS;
    uint32_t v;
    std::memcpy(&v, a.trg_buf, 4);
    // At offset zero the whole unit is replaced, so no read of the old value is needed.
    if (a.trg_off == 0) {
        write_unit(w, a.trg_addr, v);
        return TRG_PASS;
    }
    const uint64_t mask = (uint64_t(1) << w) - 1;
    uint64_t unit = read_unit(w, a.trg_addr);
    if (a.trg_off < 64) {
        // The field is as wide as the unit, so everything from the offset upwards is replaced and
        // only the bits below survive. With w 16, offset 8, old unit 0xABCD and value 0x12, the
        // kept part is 0xCD and the result 0x12CD.
        const uint64_t field = mask << a.trg_off;
        unit = (unit & ~field) | ((uint64_t(v) & mask) << a.trg_off);
    }
    write_unit(w, a.trg_addr, static_cast<uint32_t>(unit & mask));
    return TRG_PASS;
}

// Create the segment of a map command. Returns the host pointer of trg_addr, null when the
// map is empty. A map running past the top of the address space ends at 0xFFFFFFFF.
uint8_t *make_map(uint32_t addr, uint32_t n, bool text) {
    if (n == 0) return nullptr;
    if (!text && n < 4) n = 4;
    uint64_t end = uint64_t(addr) + n - 1;
    if (end > 0xFFFFFFFFu) end = 0xFFFFFFFFu;
    const uint64_t len = end - addr + 1;
    // Leaves 13 to 16 spare bytes behind the segment, since a fetch may read past its last
    // address: a length of 10 gives a block of 24.
    const size_t blk = static_cast<size_t>(4 * (len / 4 + 4));
    void *p = sim_calloc(blk, 1);
    const uint32_t high = static_cast<uint32_t>(end);
    // The subtraction may wrap; adding a target address to the result wraps back to the right host
    // address.
    const uintptr_t off = reinterpret_cast<uintptr_t>(p) - addr;
    return text ? add_iMap(high, addr, off, p, blk) : add_dMap(high, addr, off, p, blk);
}

int map_set(const TRG_ARGS &a) {
    make_map(a.trg_addr, a.trg_len / 8, (a.trg_attr & TRG_ATTR_TEXT) != 0);
    return TRG_PASS;
}

int coff_write(const TRG_ARGS &a) {
    const uint32_t n = a.trg_len / 8;
    const bool text = (a.trg_attr & TRG_ATTR_TEXT) != 0;
    uint8_t *p = make_map(a.trg_addr, n, text);
    if (!p || !a.trg_buf) return TRG_PASS;
    // Repeats the clamp of make_map so that the copy stays inside the segment: address 0xFFFFFFF0
    // with n 0x20 leaves room for 16 bytes.
    const uint32_t room =
        static_cast<uint32_t>(std::min<uint64_t>(n, uint64_t(0xFFFFFFFFu) - a.trg_addr + 1));
    if (text) {
        // The segment now holds the whole (clamped) range.
        std::memcpy(p, a.trg_buf, room);
        // Drops decodings of the overwritten code. The two extra bytes make up for rounding the
        // start down: 3 bytes at 0x8001 invalidate 0x8000 to 0x8004.
        invalidate_decode_new(a.trg_addr & ~1u, room + 2);
    } else {
        fill_dMap(a.trg_addr, a.trg_buf, room);
    }
    return TRG_PASS;
}

int mval_fill(const TRG_ARGS &a) {
    const uint32_t n = a.trg_len / 8;
    if (n == 0) return TRG_PASS;
    // A fresh map is zero already: a zero fill there would only touch every host page.
    const uint64_t end = std::min<uint64_t>(uint64_t(a.trg_addr) + std::max<uint32_t>(n, 4) - 1, 0xFFFFFFFFu);
    // Must be asked before make_map, after which the range would count as touched. The end uses
    // the same four-byte minimum as make_map.
    const bool fresh = !mem_range_touched(a.trg_addr, static_cast<uint32_t>(end));
    make_map(a.trg_addr, n, false);
    uint32_t v = 0;
    if (a.trg_buf) std::memcpy(&v, a.trg_buf, 4);
    // A range that was already mapped gets its zero fill too, because old data may be there.
    if (a.trg_buf && !(fresh && (v & 0xFFu) == 0)) {
        const uint32_t room =
            static_cast<uint32_t>(std::min<uint64_t>(n, uint64_t(0xFFFFFFFFu) - a.trg_addr + 1));
        set_dMap(a.trg_addr, a.trg_buf, room);
    }
    return TRG_PASS;
}

int reg_read(const TRG_ARGS &a) {
    const uint32_t id = a.trg_index0;
    uint32_t v;
    if (id <= 14)
        v = global.reg[id].u;
    else if (id == TRG_PC_ID)
        v = global.pc;
    else if (id == TRG_CLK_ID)
        v = static_cast<uint32_t>(global.cycles);
    else
        return TRG_FAIL;
    if (!a.trg_buf) return TRG_FAIL;
    static_cast<TRG_REGVAL *>(a.trg_buf)->lval = v;
    return TRG_PASS;
}

int reg_write(const TRG_ARGS &a) {
    const uint32_t id = a.trg_index0;
    // Reading covers more than writing: the cycle counter is refused here. The program counter is
    // accepted as 15 and goes through set_reg_val, as it is kept outside the reg array.
    if (id > 15 || !a.trg_buf) return TRG_FAIL;
    set_reg_val(id, static_cast<const TRG_REGVAL *>(a.trg_buf)->lval);
    return TRG_PASS;
}

int stat(const TRG_ARGS &a) {
    // The poll itself drives the simulation, and the status is copied out afterwards so that the
    // caller sees the outcome of this stretch.
    if (global.sim.status == TRG_STAT_EMU_RUN) sim_run(global.sim.count);
    if (a.trg_buf) {
        TRG_STATUS s = global.sim.status;
        std::memcpy(a.trg_buf, &s, sizeof s);
    }
    return TRG_PASS;
}

int rev(const TRG_ARGS &a) {
    if (!a.trg_buf) return TRG_PASS;
    auto *r = static_cast<TRG_REVISION *>(a.trg_buf);
    // Only the three name pointers are set; the numeric revision fields keep what the caller had
    // there.
    r->trg_silicon_name = "ARM V4/5E/6 SIMULATOR, Revision 0.1";
    r->trg_target_name = nullptr;
    r->trg_misc_name = nullptr;
    return TRG_PASS;
}

} // namespace

int qorn_call(TRG_CMD cmd, const TRG_ARGS &a) {
    switch (cmd) {
    case TRG_MBLOCK_READ:
    case TRG_COFF_READ: return block_read(a);
    case TRG_MBLOCK_WRITE:
    case TRG_LOAD_MONITOR: return block_write(a);
    case TRG_MVAL_READ: return unit_read(a);
    case TRG_MVAL_WRITE: return unit_write(a);
    case TRG_MVAL_FILL: return mval_fill(a);
    case TRG_REG_READ: return reg_read(a);
    case TRG_REG_WRITE: return reg_write(a);
    case TRG_BP_SET: sim_set_breakpoint(a.trg_addr); return TRG_PASS;
    case TRG_BP_CLR: sim_reset_breakpoint(a.trg_addr); return TRG_PASS;
    case TRG_BP_RESET: sim_reset_all_breakpoints(); return TRG_PASS;
    case TRG_MAP_SET: return map_set(a);
    case TRG_RUN: return sim_run(a.trg_count);
    case TRG_STEP: return sim_run(1);
    // Replacing the run status is what stops a run: the next status poll no longer calls sim_run.
    case TRG_HALT: global.sim.status = TRG_STAT_HALT; return TRG_PASS;
    case TRG_STAT: return stat(a);
    case TRG_REV: return rev(a);
    case TRG_COFF_WRITE: return coff_write(a);
    // Other commands, TRG_MAP_CLR and TRG_RESET among them, are accepted without any effect.
    default: return TRG_PASS;
    }
}
