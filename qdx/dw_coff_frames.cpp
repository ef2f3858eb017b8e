// Line rows and call frames from the COFF records of a file's functions, and the facade's
// import that builds every model from those records.

#include "dw_coff.h"

#include "coff_scn.h"
#include "dw_frame.h"
#include "dw_info.h"
#include "dw_line.h"
#include "dwarf_debug.h"

#include <cstring>

namespace {

// Builds line rows and call frames from the functions of a COFF symbol table and runs the whole
// import. import_coff_debug creates the sections that are absent, then reads entries, lines and
// frames in that order; the frame reader asks the entries for a function's unit and its register
// table, so the entries come first. Both readers here walk the table with a cursor, take a
// function's extent from coff_func_end and skip tag members with coff_tag_end. They set
// curr_objmode again for the functions they describe.
constexpr uint8_t coff_opcode_lengths[10] = {0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
constexpr int32_t DW_STACK_PTR = 13, DW_LINK_REG = 14, DW_CIE_RETA = 26;
// A save in slot n lies at -4 * n from the frame address: slot 1 at -4, slot 2 at -8.
constexpr int32_t DW_FRAME_INDEX_FACTOR = -4;
constexpr uint8_t NO_REG_BIT = 255;

// Must follow the same naming rule as DW_DIE::read_coff_function, or entries and lines would
// disagree on a function's mode.
int objmode_of(const COFF_SYMBOL *f) {
    return f->name() && f->name()[0] == '_' ? TRG_ARM_MODE : TRG_THUMB_MODE;
}

} // namespace

// ---- line rows ----

void DEBUG_LINE::read_coff_debug() {
    SLIST::NODE *n = cfile ? cfile->symbol_table()->first_sym() : nullptr;
    while (n) {
        if (coff_sym(n)->sclass() != C_FILE) {
            n = n->next;
            continue;
        }
        auto *cu = new LINE_CU(this);
        culist.push_back(cu);
        cu->read_coff_compile_unit(&n, cfile);
    }
    rows_changed();
}

void LINE_CU::read_coff_compile_unit(SLIST::NODE **cursor, COFF_FILE *cf) {
    SLIST::NODE *n = *cursor;
    curr_objmode = TRG_ARM_MODE;
    version = 2;
    minimum_instruction_length = 4;
    default_is_stmt = 1;
    line_base = 0;
    line_range = 10;
    opcode_base = 10;
    standard_opcode_lengths.assign(coff_opcode_lengths, coff_opcode_lengths + 10);
    // Keeps the list index equal to the file number, so the source file is files[1]; rows point at
    // that entry, so it must exist before a function is read.
    files.emplace_back(); // the blank entry
    FILE_ENTRY e;
    e.index = 1;
    e.name = keep(cf->symbol_table()->find_source_file(coff_sym(n)));
    files.push_back(e);
    for (n = n->next; n && coff_sym(n)->sclass() != C_FILE;) {
        COFF_SYMBOL *s = coff_sym(n);
        if (s->is_cfunc_sym()) {
            curr_objmode = objmode_of(s);
            // One Thumb function gives the whole unit the 2-byte granule.
            if (curr_objmode == TRG_THUMB_MODE) minimum_instruction_length = 2;
            read_coff_function(&n, cf);
        } else if (s->sclass() == C_STRTAG || s->sclass() == C_UNTAG || s->sclass() == C_ENTAG) {
            n = coff_tag_end(cf, n);
        } else {
            n = n->next;
        }
    }
    *cursor = n;
}

void LINE_CU::read_coff_function(SLIST::NODE **cursor, COFF_FILE *cf) {
    SLIST::NODE *own = *cursor;
    COFF_SYMBOL *f = coff_sym(own);
    const uint32_t base = f->func_lnno();
    seqs.emplace_back();
    // Pointers to this element and to the relocation are kept in the unit, so both containers must
    // not move their elements when they grow.
    LINE_SEQUENCE *seq = &seqs.back();
    if (COFF_SECTION *scn = f->scn()) {
        relocs.emplace_back();
        relocs.back().set_rtype(R_RELLONG);
        relocs.back().sym_m = scn->sym();
        seq->rptr = &relocs.back();
        seq->scn = scn;
    }
    seq->start_addr = f->value();
    seq->end_addr = f->value() + f->func_size();
    SLIST records;
    f->func_lnnos(&records);
    EACH_OBJECT_IN_SLIST(&records, r, COFF_LNNO *) {
        if (r->is_func()) continue;
        LINE_ENTRY *row = new_row(seq);
        row->file = &files[1];
        row->start_addr = r->paddr();
        row->line = base + r->line_number() - 1;
        row->column = 0;
    }
    seq->parent = &line_sequences;
    seq->unit = this;
    line_sequences.push_back(seq);
    *cursor = coff_func_end(cf, own);
}

// ---- call frames ----

const int8_t DEBUG_FRAME::dw_regmask_map[32] = {14, 4,  5,  6,  7,  8,  9,  10, 11, 12, -1,
                                                -1, -1, -1, 24, -1, -1, -1, -1, -1, -1, -1,
                                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

void DEBUG_FRAME::read_coff_debug() {
    last_reg = DW_CIE_RETA;
    SLIST::NODE *n = cfile ? cfile->symbol_table()->first_sym() : nullptr;
    while (n) {
        COFF_SYMBOL *s = coff_sym(n);
        if (s->is_cfunc_sym())
            read_coff_function(&n);
        else if (s->sclass() == C_STRTAG || s->sclass() == C_UNTAG || s->sclass() == C_ENTAG)
            n = coff_tag_end(cfile, n);
        else
            n = n->next;
    }
}

void DEBUG_FRAME::read_coff_function(SLIST::NODE **cursor) {
    SLIST::NODE *own = *cursor;
    COFF_SYMBOL *f = coff_sym(own);
    *cursor = coff_func_end(cfile, own);
    // The cursor has already moved, so leaving early cannot stall the caller's walk; a veneer gets
    // no frame.
    if (f->stype() == CT_VENEER) return;
    curr_objmode = objmode_of(f);
    // One CIE serves all functions and is made with the first that needs a frame, so a file
    // without such a function gets none.
    if (!coff_CIE) {
        cie_store.emplace_back();
        coff_CIE = &cie_store.back();
        coff_CIE->ID = 0xffffffffu;
        coff_CIE->version = 1;
        coff_CIE->augmentation = "";
        coff_CIE->code_alignment_factor = curr_objmode == TRG_ARM_MODE ? 4 : 2;
        coff_CIE->data_alignment_factor = DW_FRAME_INDEX_FACTOR;
        coff_CIE->return_address_register = DW_CIE_RETA;
        coff_CIE->initial_row.cfa_reg = DW_STACK_PTR;
        cie_list.push_back(coff_CIE);
    }
    fde_store.emplace_back();
    FDE *fde = &fde_store.back();
    fde->owner = this;
    fde->cie = coff_CIE;
    fde->initial_location = f->value();
    fde->address_range = f->func_size();
    fde->scn = f->scn();
    // A copy, since the CIE's first row is shared and must stay as it is.
    TABLE_ROW row = coff_CIE->initial_row;
    row.addr += fde->initial_location;
    row.scn = fde->scn;
    row.fde = fde;
    process_savedregs(&row, fde, f->func_regmask(), f->func_framesize());
    fde_list.push_back(fde);
}

void DEBUG_FRAME::process_savedregs(TABLE_ROW *row, FDE *fde, uint32_t regmask, uint32_t framesize) {
    for (int bit = 0; bit < 32; ++bit)
        if (dw_regmask_map[bit] >= 0) save_reg(row->preserved_regs, SL_UNKNOWN, dw_regmask_map[bit], 0);
    row->cfa_offset = static_cast<int32_t>(framesize);
    // The link register by its name in the function's unit; units read from DWARF may
    // carry no register table, and then the fixed numbering holds.
    int32_t lr = DW_LINK_REG;
    if (DWARF_DEBUG *d = debug)
        if (INFO_CU *cu = d->get_debug_info()->get_compile_unit(fde->initial_location, fde->scn)) {
            auto it = cu->reg_table_rev.find("LR");
            if (it != cu->reg_table_rev.end()) lr = it->second;
        }
    save_reg(row->saved_regs, SL_REGISTER, DW_CIE_RETA, lr);
    int32_t slot = 0;
    // Going down from 25 leaves out the return address column, 26, and fixes the slot order. With
    // regmask 0x7 the bits stand for registers 14, 4 and 5, so 14 takes slot 1, 5 slot 2 and 4
    // slot 3.
    for (int32_t reg = 25; reg >= 0; --reg) {
        uint8_t bit = get_reg_bit(reg, fde->initial_location, fde->scn);
        if (bit != NO_REG_BIT && (regmask >> bit) & 1u) save_reg(row->saved_regs, SL_MEMORY, reg, ++slot);
    }
    fde->table.push_back(*row);
}

// Searches the map backwards, from register to mask bit; NO_REG_BIT lies outside 0 to 31 and so
// cannot be mistaken for a bit.
uint8_t DEBUG_FRAME::get_reg_bit(int32_t reg, uint32_t, COFF_SECTION *) {
    for (int bit = 0; bit < 32; ++bit)
        if (dw_regmask_map[bit] == reg) return static_cast<uint8_t>(bit);
    return NO_REG_BIT;
}

uint8_t DEBUG_FRAME::get_reg_bit(const char *name, uint32_t addr, COFF_SECTION *scn) {
    return get_reg_bit(debug->get_debug_info()->get_regid(name, addr, scn), addr, scn);
}

// ---- the facade ----

void DWARF_DEBUG::import_coff_debug() {
    // Pointers to the facade's own members, so that a section made in the loop is stored there; a
    // section already present is left as it is.
    COFF_SECTION **fields[] = {&debug_abbrev, &debug_info, &debug_line, &debug_frame};
    const char *names[] = {".debug_abbrev", ".debug_info", ".debug_line", ".debug_frame"};
    for (int i = 0; i < 4; ++i) {
        if (*fields[i]) continue;
        COFF_SECTION *s = cfile->new_section(names[i]);
        s->set_octets_per_addr(1);
        s->add_flag(STYP_COPY);
        *fields[i] = s;
    }
    // Changes the symbol list, so it has to come before the three walks over it.
    cfile->symbol_table()->remove_null_symbols();
    dinfo->read_coff_debug();
    dline->read_coff_debug();
    dframe->read_coff_debug();
    // Tells condense to remove the old symbolic records once the sections are written.
    imported_coff_debug = true;
}
