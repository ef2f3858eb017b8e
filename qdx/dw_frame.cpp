// Call-frame information: reading the entries of .debug_frame and running their
// instructions into rows.

#include "dw_frame.h"
#include "dw_pcrng.h"

#include "coff_fil.h"
#include "coff_format.h"
#include "coff_scn.h"
#include "coff_sym.h"
#include "dw_info.h"
#include "user_msg.h"

#include <algorithm>

namespace {

// Turns .debug_frame into tables of rows that give, for a code location, the frame address rule
// and the register rules. Reading walks the section and handles each FDE, which pulls in the CIE
// it refers to; a CIE is parsed once and then found by its offset. The CIE's instructions produce
// an initial row, and each FDE runs its own instructions from a copy of it. One cursor serves all
// levels, so its position, limit and error state must be reset or restored between entries. The
// queries at the end work on the lists that reading filled.
USER_MSG &umsg() { return *USER_MSG::get_umsg_obj(); }

enum : uint8_t {
    DW_CFA_nop = 0x00,
    DW_CFA_set_loc = 0x01,
    DW_CFA_advance_loc1 = 0x02,
    DW_CFA_advance_loc2 = 0x03,
    DW_CFA_advance_loc4 = 0x04,
    DW_CFA_offset_extended = 0x05,
    DW_CFA_restore_extended = 0x06,
    DW_CFA_undefined = 0x07,
    DW_CFA_same_value = 0x08,
    DW_CFA_register = 0x09,
    DW_CFA_remember_state = 0x0a,
    DW_CFA_restore_state = 0x0b,
    DW_CFA_def_cfa = 0x0c,
    DW_CFA_def_cfa_register = 0x0d,
    DW_CFA_def_cfa_offset = 0x0e,
    DW_CFA_def_cfa_expression = 0x0f,
    DW_CFA_expression = 0x10,
    DW_CFA_offset_extended_sf = 0x11,
    DW_CFA_def_cfa_sf = 0x12,
    DW_CFA_def_cfa_offset_sf = 0x13,
    DW_CFA_val_offset = 0x14,
    DW_CFA_val_offset_sf = 0x15,
    DW_CFA_val_expression = 0x16,
    DW_CFA_soffset_extended = 0x1c,
    DW_CFA_def_cfa_soffset = 0x1d,
    // These three carry an operand in their low six bits, so they are recognised by the top two
    // bits alone.
    DW_CFA_advance_loc = 0x40,
    DW_CFA_offset = 0x80,
    DW_CFA_restore = 0xc0
};

// In the field where an FDE holds the offset of its CIE, this value marks the entry as a CIE
// itself.
constexpr uint32_t CIE_ID = 0xffffffffu;
// Lengths from this value up are reserved and are not byte counts.
constexpr uint32_t DWARF64_MARK = 0xfffffff0u;

// Removing the first match is enough, since save_reg keeps at most one rule per register in a
// list. An absent register is no error.
void erase_reg(std::vector<DEBUG_FRAME::REG_INFO> &list, int32_t reg) {
    auto it = std::find_if(list.begin(), list.end(),
                           [reg](const DEBUG_FRAME::REG_INFO &r) { return r.reg_id == reg; });
    if (it != list.end()) list.erase(it);
}

void skip_block(DW_CURSOR &c) {
    uint32_t n = c.uleb(), got = 0;
    c.bytes(n, &got);
}

} // namespace

// The comparison functions compare instead of subtracting, because a difference of two 32-bit
// values may not fit the int result: 0xfffffff0 minus 0 would come out negative.
int DEBUG_FRAME::REG_INFO::cmp(const void *a, const void *b) {
    int32_t x = static_cast<const REG_INFO *>(a)->reg_id, y = static_cast<const REG_INFO *>(b)->reg_id;
    return x < y ? -1 : x > y ? 1 : 0;
}

int DEBUG_FRAME::CIE::cmp(const void *a, const void *b) {
    uint32_t x = static_cast<const CIE *>(a)->ID, y = static_cast<const CIE *>(b)->ID;
    return x < y ? -1 : x > y ? 1 : 0;
}

int DEBUG_FRAME::FDE::cmp(const void *a, const void *b) {
    uint32_t x = static_cast<const FDE *>(a)->initial_location,
             y = static_cast<const FDE *>(b)->initial_location;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Null means the row has no saving rule for the register. The pointer refers into saved_regs and
// is lost when that list changes.
const DEBUG_FRAME::REG_INFO *DEBUG_FRAME::TABLE_ROW::saved(int32_t reg) const {
    for (const REG_INFO &r : saved_regs)
        if (r.reg_id == reg) return &r;
    return nullptr;
}

void DEBUG_FRAME::save_reg(std::vector<REG_INFO> &list, STORE_LOC loc, int32_t reg, int32_t location) {
    // A register has one rule: a later rule replaces the earlier one.
    erase_reg(list, reg);
    list.push_back(REG_INFO{loc, reg, location});
    // last_reg is shared by all entries and only grows, so it ends as the highest register number
    // met.
    last_reg = std::max(last_reg, static_cast<uint32_t>(reg));
}

void DEBUG_FRAME::read(COFF_SECTION *scn) {
    DW_CURSOR c = DW_CURSOR::over(scn, cfile && cfile->is_big_e());
    read(c, scn);
}

// scn is used just to look up relocations and may be null; sections are then found by address.
void DEBUG_FRAME::read(DW_CURSOR &c, COFF_SECTION *scn) {
    c.seek(0);
    while (c.size() - c.pos() >= 8) {
        // The previous entry may have narrowed the limit or run past its end. Without this reset
        // its state would spoil the next entry.
        c.set_limit(c.size());
        c.clear_bad();
        uint32_t at = c.pos();
        uint32_t length = c.u32();
        if (length >= DWARF64_MARK) {
            umsg().apperror("64-bit DWARF entry at offset 0x%08x of .debug_frame is not supported", at);
            return;
        }
        // Comparing with the bytes left avoids a wrapping sum and cuts an overlong entry at the
        // section's end: at position 4 of 100 bytes, a length of 200 gives end 100.
        uint32_t end = length > c.size() - c.pos() ? c.size() : c.pos() + length;
        uint32_t id = c.u32();
        // CIEs are passed over here and read when an FDE refers to one, so an FDE may come before
        // its CIE. FDE_read parses the length itself, hence the step back to the entry's start.
        if (id != CIE_ID) {
            c.seek(at);
            FDE_read(c, scn, at);
        }
        c.set_limit(c.size());
        // The next entry is found from the length field, wherever FDE_read left the cursor.
        c.seek(end);
        if (end < at + 8) // an entry too short for its own id ends the section
            return;
    }
}

// Called in the middle of an FDE, so it puts the cursor's position and limit back on the success
// and failure paths. Failures are not remembered: each FDE that names the same bad offset reports
// it again.
DEBUG_FRAME::CIE *DEBUG_FRAME::CIE_read(DW_CURSOR &c, uint32_t offset) {
    auto it = cie_index.find(offset);
    if (it != cie_index.end()) return it->second;
    auto not_a_cie = [offset] {
        umsg().apperror(
            "attempting to read a DWARF CIE entry at an offset in the .debug_frame section that does not "
            "contain one (offset = 0x%08x)",
            offset);
        return nullptr;
    };
    // An offset outside the section is never sought.
    if (offset > c.size() || c.size() - offset < 8) return not_a_cie();
    uint32_t saved_pos = c.pos(), saved_limit = c.limit();
    // The CIE usually lies outside the FDE being read, so the FDE's limit has to be lifted first.
    c.set_limit(c.size());
    c.seek(offset);
    uint32_t length = c.u32();
    uint32_t id = c.u32();
    if (id != CIE_ID || length >= DWARF64_MARK) {
        c.seek(saved_pos);
        c.set_limit(saved_limit);
        return not_a_cie();
    }
    // The length counts from after its own field: offset 0x10 and length 0x14 give end 0x28.
    uint32_t end = length > c.size() - offset - 4 ? c.size() : offset + 4 + length;
    c.set_limit(end);
    cie_store.emplace_back();
    CIE *cie = &cie_store.back();
    cie->ID = offset;
    cie->length = length;
    cie->version = c.u8();
    uint32_t n = 0;
    const char *aug = c.str(&n);
    strings.emplace_back(aug ? aug : "");
    // The CIE keeps a bare pointer into the stored string. Short strings may hold their characters
    // inside the object, so the strings container must not move its elements.
    cie->augmentation = strings.back().c_str();
    // Version 4 added two bytes here. They must be consumed or the factors that follow would be
    // read from the wrong place.
    if (cie->version >= 4) {
        c.u8(); // address size
        c.u8(); // segment selector size
    }
    cie->code_alignment_factor = c.uleb();
    cie->data_alignment_factor = c.sleb();
    cie->return_address_register = c.u8();
    last_reg = std::max<uint32_t>(last_reg, cie->return_address_register);
    // Runs the CIE's instructions on initial_row, which then holds the starting rules for the FDEs
    // that share this CIE.
    CFI_read(c, cie->table, cie->initial_row, cie->code_alignment_factor, end);
    c.set_limit(saved_limit);
    c.clear_bad();
    c.seek(saved_pos);
    cie_list.push_back(cie);
    cie_index.emplace(offset, cie);
    return cie;
}

// Expects the cursor at the entry's length field. An FDE with a short header or no readable CIE is
// reported and dropped without being added to any list.
void DEBUG_FRAME::FDE_read(DW_CURSOR &c, COFF_SECTION *scn, uint32_t at) {
    FDE f;
    f.length = c.u32();
    uint32_t end = f.length > c.size() - c.pos() ? c.size() : c.pos() + f.length;
    c.set_limit(end);
    uint32_t cie_ptr = c.u32();
    uint32_t loc_at = c.pos();
    f.initial_location = c.u32();
    f.address_range = c.u32();
    // In a relocatable file several sections can start at the same address, so the symbol of the
    // relocation on the location field decides the section. The lookup by address is the fallback.
    COFF_RELOC *r = scn ? scn->find_one_reloc(loc_at, R_RELLONG) : nullptr;
    if (r && r->sym() && r->sym()->scn())
        f.scn = r->sym()->scn();
    else if (cfile)
        f.scn = cfile->get_section(f.initial_location);
    f.cie = c.bad() ? nullptr : CIE_read(c, cie_ptr);
    if (!f.cie) {
        umsg().apperror(
            "failed to read CIE entry for the FDE entry located at offset 0x%08x in the .debug_frame "
            "section; discarding FDE entry -- DWARF information in object file will be incomplete",
            at);
        return;
    }
    fde_store.push_back(std::move(f));
    // From here on fde_list and the rows hold this pointer, so fde_store must keep its elements in
    // place as it grows. That is also why the address is taken after the move.
    FDE *fde = &fde_store.back();
    fde->owner = this;
    // Works on a copy, so one function's rules do not leak into the CIE's initial row. The
    // location is added, since the CIE's row knows nothing of this function's start.
    TABLE_ROW row = fde->cie->initial_row;
    row.addr += fde->initial_location;
    row.scn = fde->scn;
    row.fde = fde;
    CFI_read(c, fde->table, row, fde->cie->code_alignment_factor, end);
    fde_list.push_back(fde);
}

// Runs instructions from the cursor to end. row is both the starting state and the result: it
// changes in place, and a copy goes into rows each time the location moves.
void DEBUG_FRAME::CFI_read(DW_CURSOR &c, ROW_LIST &rows, TABLE_ROW &row, uint32_t code_alignment,
                           uint32_t end) {
    std::vector<TABLE_ROW> stack;
    c.set_limit(end);
    auto advance = [&](uint32_t delta) {
        // The row is stored before the move, since it describes the code from its address up to
        // the new one. With factor 2, an advance of 4 at 0x1000 stores a row for 0x1000 and
        // continues at 0x1008.
        rows.push_back(row);
        row.addr += delta * code_alignment;
    };
    while (!c.at_end() && !c.bad()) {
        uint32_t at = c.pos();
        uint8_t op = c.u8();
        // For example, 0x8e has top bits 0x80 and low bits 14, so it is DW_CFA_offset for register
        // 14. The continue statements below skip the second switch.
        uint8_t low = op & 0x3f;
        switch (op & 0xc0) {
        case DW_CFA_advance_loc: advance(low); continue;
        case DW_CFA_offset: {
            uint32_t off = c.uleb();
            // The offset is kept as encoded; data_alignment_factor is not applied here.
            save_reg(row.saved_regs, SL_MEMORY, low, static_cast<int32_t>(off));
            continue;
        }
        case DW_CFA_restore: erase_reg(row.saved_regs, low); continue;
        default: break;
        }
        switch (op) {
        case DW_CFA_nop: break;
        case DW_CFA_set_loc: {
            uint32_t a = c.uleb();
            // The new location must be strictly higher; even an equal address is an error.
            if (a <= row.addr) umsg().die("DEBUG_FRAME::CFI_read", "address value cannot be decremented");
            rows.push_back(row);
            row.addr = a;
            break;
        }
        case DW_CFA_advance_loc1: advance(c.u8()); break;
        case DW_CFA_advance_loc2: advance(c.u16()); break;
        case DW_CFA_advance_loc4: advance(c.u32()); break;
        case DW_CFA_offset_extended: {
            // The register is read in its own statement because C++ does not fix the order in
            // which arguments are evaluated; two reads inside one call could swap the operands.
            int32_t reg = static_cast<int32_t>(c.uleb());
            save_reg(row.saved_regs, SL_MEMORY, reg, static_cast<int32_t>(c.uleb()));
            break;
        }
        case DW_CFA_offset_extended_sf:
        case DW_CFA_soffset_extended: {
            int32_t reg = static_cast<int32_t>(c.uleb());
            save_reg(row.saved_regs, SL_MEMORY, reg, c.sleb());
            break;
        }
        case DW_CFA_restore_extended: erase_reg(row.saved_regs, static_cast<int32_t>(c.uleb())); break;
        case DW_CFA_undefined: {
            uint32_t reg = c.uleb();
            erase_reg(row.preserved_regs, static_cast<int32_t>(reg));
            // The register counts towards last_reg although no rule is stored for it.
            last_reg = std::max(last_reg, reg);
            break;
        }
        case DW_CFA_same_value:
            save_reg(row.preserved_regs, SL_UNKNOWN, static_cast<int32_t>(c.uleb()), 0);
            break;
        case DW_CFA_register: {
            int32_t reg = static_cast<int32_t>(c.uleb());
            save_reg(row.saved_regs, SL_REGISTER, reg, static_cast<int32_t>(c.uleb()));
            break;
        }
        // The stack belongs to this call, so an entry can restore just the states it saved itself,
        // last one first.
        case DW_CFA_remember_state: stack.push_back(row); break;
        case DW_CFA_restore_state: {
            if (stack.empty()) umsg().die("DEBUG_FRAME::CFI_read", "empty state stack");
            // The rules come back; the location stays where the instructions have moved it.
            uint32_t addr = row.addr;
            row = std::move(stack.back());
            stack.pop_back();
            row.addr = addr;
            break;
        }
        case DW_CFA_def_cfa:
            row.cfa_reg = static_cast<int32_t>(c.uleb());
            row.cfa_offset = static_cast<int32_t>(c.uleb());
            break;
        case DW_CFA_def_cfa_sf:
            row.cfa_reg = static_cast<int32_t>(c.uleb());
            row.cfa_offset = c.sleb();
            break;
        // Changes one half of the frame address rule; the offset stays as it was, and the offset
        // instructions below likewise keep the register.
        case DW_CFA_def_cfa_register: row.cfa_reg = static_cast<int32_t>(c.uleb()); break;
        case DW_CFA_def_cfa_offset: row.cfa_offset = static_cast<int32_t>(c.uleb()); break;
        case DW_CFA_def_cfa_offset_sf:
        case DW_CFA_def_cfa_soffset: row.cfa_offset = c.sleb(); break;
        // Rules this model does not hold: the operands are passed over.
        case DW_CFA_def_cfa_expression: skip_block(c); break;
        case DW_CFA_expression:
        case DW_CFA_val_expression:
            c.uleb();
            skip_block(c);
            break;
        case DW_CFA_val_offset:
            c.uleb();
            c.uleb();
            break;
        case DW_CFA_val_offset_sf:
            c.uleb();
            c.sleb();
            break;
        default:
            umsg().apperror(
                "unknown call frame instruction 0x%02x at offset 0x%08x of .debug_frame; rest of the "
                "entry skipped",
                op, at);
            // The operand length of an unknown instruction cannot be known, so there is no place
            // to resume. Rows stored so far are kept.
            c.seek(end);
            return;
        }
    }
}

DEBUG_FRAME::~DEBUG_FRAME() = default;

// Uses the first FDE that covers addr in scn and gives the largest cfa_offset among its stored
// rows: 8, 24, 16 give 24. size may be null to ask only whether there is an entry, and it is left
// alone when the result is false.
bool DEBUG_FRAME::max_stack_size(uint32_t addr, COFF_SECTION *scn, uint32_t *size) {
    for (FDE *f : fde_list) {
        // Subtracting the start avoids overflow for a range that reaches the top of the address
        // space, where start plus range would wrap to 0. The end is exclusive.
        if (f->scn != scn || addr < f->initial_location || addr - f->initial_location >= f->address_range)
            continue;
        uint32_t m = 0;
        for (const TABLE_ROW &r : f->table) m = std::max(m, static_cast<uint32_t>(r.cfa_offset));
        if (size) *size = m;
        return true;
    }
    return false;
}

// Affects the CIEs read so far. Rows already built keep their addresses; an FDE read later through
// one of these CIEs is scaled by n.
void DEBUG_FRAME::set_instr_len(uint8_t n) {
    for (CIE *c : cie_list) c->code_alignment_factor = n;
}
