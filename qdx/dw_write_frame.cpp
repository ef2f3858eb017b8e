// Writing .debug_frame: all common entries, then one description per function, each row
// encoded as the instructions that turn the previous row into it.

#include "coff_format.h"
#include "coff_scn.h"
#include "dw_frame.h"
#include "dw_write.h"
#include "user_msg.h"

#include <algorithm>

namespace {

// Encodes frame tables into a section through one piece of shared state, the previous row, which
// CFI_write compares with the new row so that only differences are emitted. Calling CFI_write
// without a section emits nothing and just sets or clears that state; write does this before each
// entry so that nothing carries over from the one before. Common entries must go out first, since
// writing one stores its section offset in ID, and the function descriptions copy that offset.
// Lengths are unknown at the start of an entry, so a placeholder is written and patched at the
// end.
enum : uint8_t {
    CFA_advance_loc1 = 0x02,
    CFA_advance_loc2 = 0x03,
    CFA_advance_loc4 = 0x04,
    CFA_offset_extended = 0x05,
    CFA_restore_extended = 0x06,
    CFA_undefined = 0x07,
    CFA_same_value = 0x08,
    CFA_register = 0x09,
    CFA_def_cfa = 0x0c,
    CFA_def_cfa_register = 0x0d,
    CFA_def_cfa_offset = 0x0e,
    CFA_soffset_extended = 0x1c,
    CFA_def_cfa_soffset = 0x1d,
    CFA_advance_loc = 0x40,
    CFA_offset = 0x80,
    CFA_restore = 0xc0
};

// Stands where a function description has the offset of its common entry, and so tells the two
// kinds apart in .debug_frame.
constexpr uint32_t CIE_ID = 0xffffffffu;
// Register numbers beyond this get no "undefined" rule of their own in a common entry: a
// number read from a file must not make the writer emit billions of rules.
constexpr uint32_t MAX_UNDEFINED_REG = 1023;

using REG_LIST = std::vector<DEBUG_FRAME::REG_INFO>;

// Returns the first rule for the register, or null if there is none. The pointer goes into the
// list and holds only while the list is unchanged.
const DEBUG_FRAME::REG_INFO *rule_of(const REG_LIST &l, int32_t reg) {
    for (const DEBUG_FRAME::REG_INFO &r : l)
        if (r.reg_id == reg) return &r;
    return nullptr;
}

uint32_t alignment(const DEBUG_FRAME::CIE *cie) {
    // Falls back to 1 for a missing entry or a factor of 0, so the result can be divided by.
    return cie && cie->code_alignment_factor ? cie->code_alignment_factor : 1;
}

} // namespace

void DEBUG_FRAME::CFI_write_advance_loc(COFF_SECTION *s, uint32_t delta, uint32_t, const CIE *cie) {
    if (delta == 0) return;
    // Advances count in units of the code alignment, so delta should be a multiple of it. With a
    // factor of 2, a delta of 100 gives 50.
    uint32_t a = delta / alignment(cie);
    // Up to 63 fits in the low six bits of the opcode, so 50 is written as the single byte 0x72.
    // From 64 on, the smallest operand that holds the value is chosen: 1, 2 or 4 bytes.
    if (a < 64) {
        s->UINT8_write(static_cast<uint8_t>(CFA_advance_loc + a));
    } else if (a <= 255) {
        s->UINT8_write(CFA_advance_loc1);
        s->UINT8_write(static_cast<uint8_t>(a));
    } else if (a < 65536) {
        s->UINT8_write(CFA_advance_loc2);
        s->UINT16_write(static_cast<uint16_t>(a));
    } else {
        s->UINT8_write(CFA_advance_loc4);
        s->UINT32_write(a);
    }
}

void DEBUG_FRAME::CFI_write(COFF_SECTION *s, bool, const TABLE_ROW *row, const CIE *cie) {
    // Priming call: a row becomes the one to compare with, and a null row means there is none, so
    // that the next row is written in full.
    if (!s || !row) {
        has_prev_row = row != nullptr;
        if (row) prev_row = *row;
        return;
    }
    const TABLE_ROW *prev = has_prev_row ? &prev_row : nullptr;
    // Without a previous row the advance is counted from address 0.
    if (!prev || prev->addr != row->addr)
        CFI_write_advance_loc(s, prev ? row->addr - prev->addr : row->addr, row->addr, cie);

    // When at least one half of the CFA rule is unchanged, only the other half is written, and
    // nothing at all if both are the same.
    if (prev && (prev->cfa_offset == row->cfa_offset || prev->cfa_reg == row->cfa_reg)) {
        if (prev->cfa_offset == row->cfa_offset) {
            if (prev->cfa_reg != row->cfa_reg) {
                s->UINT8_write(CFA_def_cfa_register);
                s->ULEB128_write(static_cast<uint32_t>(row->cfa_reg));
            }
        } else if (row->cfa_offset < 0) {
            s->UINT8_write(CFA_def_cfa_soffset);
            s->SLEB128_write(row->cfa_offset);
        } else {
            s->UINT8_write(CFA_def_cfa_offset);
            s->ULEB128_write(static_cast<uint32_t>(row->cfa_offset));
        }
    } else if (row->cfa_offset < 0) {
        s->UINT8_write(CFA_def_cfa_register);
        s->ULEB128_write(static_cast<uint32_t>(row->cfa_reg));
        s->UINT8_write(CFA_def_cfa_soffset);
        s->SLEB128_write(row->cfa_offset);
    } else {
        s->UINT8_write(CFA_def_cfa);
        s->ULEB128_write(static_cast<uint32_t>(row->cfa_reg));
        s->ULEB128_write(static_cast<uint32_t>(row->cfa_offset));
    }

    for (const REG_INFO &r : row->preserved_regs)
        if (!prev || !rule_of(prev->preserved_regs, r.reg_id)) {
            s->UINT8_write(CFA_same_value);
            s->ULEB128_write(static_cast<uint32_t>(r.reg_id));
        }
    // This has to come before the saved registers: one that moves from preserved to saved gets
    // "undefined" here and its real rule in the next loop, and the later instruction wins.
    if (prev)
        for (const REG_INFO &r : prev->preserved_regs)
            if (!rule_of(row->preserved_regs, r.reg_id)) {
                s->UINT8_write(CFA_undefined);
                s->ULEB128_write(static_cast<uint32_t>(r.reg_id));
            }
    // A rule is written again when its kind or location changed, so the row reads back whole.
    for (const REG_INFO &r : row->saved_regs) {
        const REG_INFO *old = prev ? rule_of(prev->saved_regs, r.reg_id) : nullptr;
        if (old && old->save_loc == r.save_loc && old->location == r.location) continue;
        const uint32_t reg = static_cast<uint32_t>(r.reg_id);
        if (r.save_loc == SL_REGISTER) {
            s->UINT8_write(CFA_register);
            s->ULEB128_write(reg);
            s->ULEB128_write(static_cast<uint32_t>(r.location));
        } else if (r.save_loc == SL_MEMORY) {
            if (r.location < 0) {
                s->UINT8_write(CFA_soffset_extended);
                s->ULEB128_write(reg);
                s->SLEB128_write(r.location);
            } else if (reg & ~0x3fu) {
                s->UINT8_write(CFA_offset_extended);
                s->ULEB128_write(reg);
                s->ULEB128_write(static_cast<uint32_t>(r.location));
            } else {
                s->UINT8_write(static_cast<uint8_t>(CFA_offset + reg));
                s->ULEB128_write(static_cast<uint32_t>(r.location));
            }
        }
    }
    // A register no longer saved goes back to the rule its common entry set up, which is what the
    // restore instructions mean. Register 14 gives the single byte 0xce.
    if (prev)
        for (const REG_INFO &r : prev->saved_regs)
            if (!rule_of(row->saved_regs, r.reg_id)) {
                const uint32_t reg = static_cast<uint32_t>(r.reg_id);
                if (reg >= 64) {
                    s->UINT8_write(CFA_restore_extended);
                    s->ULEB128_write(reg);
                } else {
                    s->UINT8_write(static_cast<uint8_t>(CFA_restore + reg));
                }
            }
    prev_row = *row;
    has_prev_row = true;
}

void DEBUG_FRAME::write(COFF_SECTION *s, bool needs_reloc) {
    if (last_reg > MAX_UNDEFINED_REG)
        USER_MSG::get_umsg_obj()->apperror(
            "register number %u is too large for .debug_frame; undefined rules are written up to %u",
            last_reg, MAX_UNDEFINED_REG);
    // The bound is inclusive, since last_reg is itself a register number; the cap holds even after
    // the error above has been reported.
    const uint32_t undef_to = std::min(last_reg, MAX_UNDEFINED_REG);
    for (CIE *cie : cie_list) {
        uint32_t at = dw_pos(s);
        cie->ID = at;
        s->UINT32_write(0xDEAD);
        s->UINT32_write(CIE_ID);
        s->UINT8_write(cie->version);
        s->string_write(cie->augmentation ? cie->augmentation : "");
        // A factor of 0 cannot scale advances: it is written, and used, as 1.
        s->ULEB128_write(alignment(cie));
        s->SLEB128_write(cie->data_alignment_factor);
        s->UINT8_write(cie->return_address_register);
        // Clears the previous row, so this entry's first row does not become a difference to the
        // last entry's.
        CFI_write(nullptr, needs_reloc, nullptr, cie);
        const TABLE_ROW &first = cie->table.empty() ? cie->initial_row : cie->table.front();
        // Registers the first row does not preserve start out undefined: with last_reg 3 and only
        // register 2 preserved, rules go out for 0, 1 and 3. They precede the rows so that a save
        // rule can override them.
        for (uint32_t reg = 0; reg <= undef_to; ++reg)
            if (!rule_of(first.preserved_regs, static_cast<int32_t>(reg))) {
                s->UINT8_write(CFA_undefined);
                s->ULEB128_write(reg);
            }
        for (const TABLE_ROW &r : cie->table) CFI_write(s, needs_reloc, &r, cie);
        // Ends the entry in the state from which the function descriptions start. If the last
        // table row already equals it, nothing is emitted.
        CFI_write(s, needs_reloc, &cie->initial_row, cie);
        // The length does not count its own 4 bytes: an entry from 0 to 24 stores 20.
        dw_patch_u32(s, at, dw_pos(s) - at - 4);
        if (needs_reloc) dw_new_reloc(s, at, RM_DWARF_LENGTH, 4);
    }
    for (FDE *f : fde_list) {
        uint32_t at = dw_pos(s);
        s->UINT32_write(0xDEAD);
        uint32_t cie_at = dw_pos(s);
        s->UINT32_write(f->cie->ID);
        uint32_t loc_at = dw_pos(s);
        s->UINT32_write(f->initial_location);
        s->UINT32_write(f->address_range);
        // The start row's address is relative to the function, so a copy is moved to the
        // function's location. Priming with it makes the first table row emit only what differs
        // from the common entry's final state.
        TABLE_ROW start = f->cie->initial_row;
        start.addr += f->initial_location;
        CFI_write(nullptr, needs_reloc, &start, f->cie);
        for (const TABLE_ROW &r : f->table) CFI_write(s, needs_reloc, &r, f->cie);
        const TABLE_ROW &last = f->table.empty() ? start : f->table.back();
        uint32_t end_addr = f->initial_location + f->address_range;
        // Carries the last row to the end of the function: location 0x1000, range 0x20 and a last
        // row at 0x1008 leave 0x18 to advance. With no rows, the distance is counted from the
        // start row.
        if (last.addr < end_addr) CFI_write_advance_loc(s, end_addr - last.addr, last.addr, f->cie);
        uint32_t end = dw_pos(s);
        dw_patch_u32(s, at, end - at - 4);
        if (needs_reloc) {
            // Without a section the two relocations against its symbol cannot be made.
            if (f->scn) dw_new_reloc(s, loc_at, R_RELLONG, 0, f->scn->sym());
            dw_new_reloc(s, cie_at, R_RELLONG);
            dw_new_reloc(s, at, RM_DWARF_LENGTH, 4);
            if (f->scn) dw_new_reloc(s, at, RM_OBJ, 0, f->scn->sym());
            // Unlike the stored length, this range covers the whole entry, including the 4 bytes
            // of the length field.
            dw_new_reloc(s, at, RM_RANGE, end - at);
        }
    }
}
