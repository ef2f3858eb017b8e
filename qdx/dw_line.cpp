// Line-number units of .debug_line: reading with the line state machine, lookups of the
// row at an address, and the code-coverage counts of rows.

#include "dw_line.h"
#include "dw_pcrng.h"

#include "coff_fil.h"
#include "coff_format.h"
#include "coff_scn.h"
#include "coff_sym.h"
#include "dw_info.h"
#include "user_msg.h"

#include <algorithm>
#include <cstring>

namespace {

USER_MSG &umsg() { return *USER_MSG::get_umsg_obj(); }

// These meanings hold only below the unit's opcode_base; from there up, the same byte is a special
// opcode.
enum : uint8_t {
    DW_LNS_copy = 1,
    DW_LNS_advance_pc = 2,
    DW_LNS_advance_line = 3,
    DW_LNS_set_file = 4,
    DW_LNS_set_column = 5,
    DW_LNS_negate_stmt = 6,
    DW_LNS_set_basic_block = 7,
    DW_LNS_const_add_pc = 8,
    DW_LNS_fixed_advance_pc = 9
};
enum : uint8_t { DW_LNE_end_sequence = 1, DW_LNE_set_address = 2, DW_LNE_define_file = 3 };

constexpr uint32_t DWARF64_MARK = 0xfffffff0u;

// Section of an address: the relocation's symbol when it has one, else the section of the
// file that holds the address.
COFF_SECTION *address_section(COFF_FILE *cf, COFF_RELOC *r, uint32_t addr) {
    // A relocation without a symbol or section falls back to the address; without a file the
    // result is null, meaning sectionless.
    if (r && r->sym() && r->sym()->scn()) return r->sym()->scn();
    return cf ? cf->get_section(addr) : nullptr;
}

const char *scn_name(const COFF_SECTION *s) { return s ? s->name() : ""; }

} // namespace

// Compares instead of subtracting, as the difference of two addresses may not fit an int:
// 0x90000000 minus 0 would come out negative.
int LINE_CU::LINE_ENTRY::cmp(const void *a, const void *b) {
    uint32_t x = static_cast<const LINE_ENTRY *>(a)->start_addr,
             y = static_cast<const LINE_ENTRY *>(b)->start_addr;
    return x < y ? -1 : x > y ? 1 : 0;
}

int LINE_CU::LINE_SEQUENCE::cmp(const void *a, const void *b) {
    auto *x = static_cast<const LINE_SEQUENCE *>(a), *y = static_cast<const LINE_SEQUENCE *>(b);
    // Ordering by name, not by pointer, does not depend on where sections lie in memory. If either
    // sequence has no section, addresses alone decide.
    if (x->scn && y->scn) {
        int r = std::strcmp(scn_name(x->scn), scn_name(y->scn));
        if (r) return r;
    }
    return x->start_addr < y->start_addr ? -1 : x->start_addr > y->start_addr ? 1 : 0;
}

LINE_CU::~LINE_CU() = default;

const char *LINE_CU::keep(const char *s) {
    // The pointer is kept in dirs and file entries, so strings must not move its elements when it
    // grows. Null is stored as an empty string.
    strings.emplace_back(s ? s : "");
    return strings.back().c_str();
}

LINE_CU::LINE_ENTRY *LINE_CU::new_row(LINE_SEQUENCE *seq) {
    // The sequence keeps the row's address, so rows must not move its elements either.
    rows.emplace_back();
    seq->add_entry(&rows.back());
    return &rows.back();
}

bool LINE_CU::read_header(DW_CURSOR &c, uint32_t end) {
    version = c.u16();
    prologue_length = c.u32();
    minimum_instruction_length = c.u8();
    // Present only from version 4 on; left unread, it would shift every later field by one byte.
    if (version >= 4) c.u8(); // maximum operations per instruction: one for this target
    default_is_stmt = c.u8();
    // The cast restores the sign: 0xfb becomes -5, so special opcodes can also move the line back.
    line_base = static_cast<int8_t>(c.u8());
    line_range = c.u8();
    opcode_base = c.u8();
    if (c.bad() || c.pos() > end) return false;
    if (opcode_base == 0) {
        umsg().apperror("line unit at offset 0x%08x of .debug_line has opcode base 0; read as 1",
                        dl_offset_m);
        // With 0, read() would take each byte for a special opcode, even the 0 that introduces
        // extended ones.
        opcode_base = 1;
    }
    // Indexed by opcode, with slot 0 unused: opcode base 10 reads nine lengths, into slots 1 to 9.
    standard_opcode_lengths.assign(opcode_base, 0);
    for (unsigned i = 1; i < opcode_base; ++i) standard_opcode_lengths[i] = c.u8();
    while (!c.at_end()) {
        uint32_t n = 0;
        const char *d = c.str(&n);
        // An empty string ends the list. A string without a terminator ends it too, and the bad
        // flag then fails the header.
        if (!d || !*d) break;
        dirs.push_back(keep(d));
    }
    // File numbers start at 1, so slot 0 is a blank entry for rows with an invalid number. The
    // clear removes the one that read() added for units that get no further than the version
    // check.
    files.clear();
    files.emplace_back();
    while (!c.at_end()) {
        uint32_t n = 0;
        const char *f = c.str(&n);
        if (!f || !*f) break;
        FILE_ENTRY e;
        e.index = static_cast<int>(files.size());
        e.name = keep(f);
        e.dir = c.uleb();
        e.time = c.uleb();
        e.length = c.uleb();
        files.push_back(e);
    }
    return !c.bad();
}

// The result tells whether reading can go on behind this unit, not whether the unit was good: only
// a 64-bit length gives false. On the other returns the cursor is at the unit's end.
bool LINE_CU::read(DW_CURSOR &c, COFF_SECTION *scn, COFF_FILE *cf) {
    c.set_limit(c.size());
    c.clear_bad();
    dl_offset_m = c.pos();
    total_length = c.u32();
    if (total_length >= DWARF64_MARK) {
        umsg().apperror("64-bit DWARF line unit at offset 0x%08x of .debug_line is not supported",
                        dl_offset_m);
        c.seek(c.size());
        return false;
    }
    uint32_t end = c.pos() + total_length;
    if (total_length > c.size() - c.pos()) {
        umsg().apperror("line unit at offset 0x%08x of .debug_line runs past the end of the section",
                        dl_offset_m);
        end = c.size();
    }
    c.set_limit(end);
    files.emplace_back();
    uint32_t vpos = c.pos();
    uint16_t v = c.u16();
    // The version is only peeked at; read_header reads it again as its first field.
    c.seek(vpos);
    if (v < 2 || v > 4) {
        version = v; // reported by the section, once per version
        version_skipped = true;
        c.seek(end);
        return true;
    }
    if (!read_header(c, end)) {
        umsg().apperror("line unit at offset 0x%08x of .debug_line: header runs past the end of the unit",
                        dl_offset_m);
        c.seek(end);
        return true;
    }
    // line_range is a divisor below, and an instruction length of 0 would turn the scaled address
    // advances into nothing.
    if (line_range == 0 || minimum_instruction_length == 0) {
        umsg().apperror("line unit at offset 0x%08x of .debug_line has %s 0; unit skipped", dl_offset_m,
                        line_range == 0 ? "line range" : "minimum instruction length");
        c.seek(end);
        return true;
    }

    uint32_t address = 0, file = 1, line = 1, column = 0;
    uint32_t bad_file = 0; // file number last reported as out of range
    auto reset = [&] { address = 0, file = 1, line = 1, column = 0; };
    seqs.emplace_back();
    LINE_SEQUENCE *seq = &seqs.back();
    // A sequence at address 0 outside every section describes code the linker removed (its
    // address relocations were resolved to 0): it is read and dropped without a word.
    bool removed = false;
    auto append_row = [&] {
        if (removed) return;
        // The first row fixes the start, so an advance between set_address and that row counts:
        // 0x100 advanced by 8 starts the sequence at 0x108.
        if (seq->line_entries.empty()) seq->start_addr = address;
        LINE_ENTRY *e = new_row(seq);
        // The size includes the blank slot 0. Rows point into files, to which DW_LNE_define_file
        // may still add, so growth must not move its elements.
        if (file >= 1 && file < files.size()) {
            e->file = &files[file];
        } else {
            e->file = &files[0];
            // Reported again only when the number changes, so a run of rows with one bad number
            // gives one message.
            if (bad_file != file)
                umsg().apperror(
                    "line unit at offset 0x%08x of .debug_line: file number %u out of range 1 to %u",
                    dl_offset_m, file, file_count());
            bad_file = file;
        }
        e->start_addr = address, e->line = line, e->column = column;
    };
    const uint32_t granule = minimum_instruction_length;
    while (!c.at_end() && !c.bad()) {
        uint8_t op = c.u8();
        if (op >= opcode_base) {
            // One byte moves both address and line and adds a row. With opcode base 10, line base
            // -5, range 14 and granule 4, op 76 gives adj = 66: the address grows by 4 * (66 / 14)
            // = 16 and the line by -5 + 66 % 14 = 5.
            uint32_t adj = op - opcode_base;
            address += granule * (adj / line_range);
            line += static_cast<uint32_t>(line_base + static_cast<int>(adj % line_range));
            append_row();
            continue;
        }
        switch (op) {
        case DW_LNS_copy: append_row(); break;
        case DW_LNS_advance_pc: address += granule * c.uleb(); break;
        // The step may be negative; unsigned wrap-around still gives the right line, so 10 and -3
        // make 7.
        case DW_LNS_advance_line: line += static_cast<uint32_t>(c.sleb()); break;
        case DW_LNS_set_file: file = c.uleb(); break;
        case DW_LNS_set_column: column = c.uleb(); break;
        // Rows do not record these two states, and neither opcode has operands to skip.
        case DW_LNS_negate_stmt:
        case DW_LNS_set_basic_block: break;
        // The address step of special opcode 255, without a line change or a row: 4 * ((255 - 10)
        // / 14) = 68 with the numbers above.
        case DW_LNS_const_add_pc: address += granule * ((255u - opcode_base) / line_range); break;
        case DW_LNS_fixed_advance_pc: address += granule * c.u16(); break;
        case 0: {
            uint32_t len = c.uleb();
            if (len == 0) break;
            uint32_t at = c.pos();
            // len covers the sub-opcode byte and its operands. It is compared with the room left
            // because at + len could wrap.
            uint32_t ext_end = len > end - at ? end : at + len;
            uint8_t sub = c.u8();
            if (sub == DW_LNE_set_address) {
                // A relocation is found by the offset of the operand itself, so it is noted before
                // u32() moves on.
                uint32_t operand = c.pos();
                COFF_RELOC *r = scn ? scn->find_one_reloc(operand, R_RELLONG) : nullptr;
                address = c.u32();
                if (seq->line_entries.empty()) seq->start_addr = address;
                if (r) {
                    // A sequence has room for one relocation, so a second relocated address in it
                    // cannot be represented.
                    if (seq->rptr)
                        umsg().die("LINE_CU::read",
                                   "DW_LNE_set_address not currently supported in the middle of a sequence");
                    relocs.emplace_back();
                    relocs.back().copy(r);
                    seq->rptr = &relocs.back();
                }
                seq->scn = address_section(cf, r, address);
                removed = !seq->scn && address == 0 && seq->line_entries.empty();
                if (!seq->scn && !removed)
                    umsg().apperror("creating a sectionless line entry for address 0x%08lx",
                                    static_cast<unsigned long>(address));
            } else if (sub == DW_LNE_end_sequence) {
                if (removed) {
                    *seq = LINE_SEQUENCE();
                } else {
                    // The current address becomes the end of the sequence, and no row is added for
                    // it. Only here does a sequence enter line_sequences, with its unit set, which
                    // lets get_cu_offset follow e->seq->unit.
                    seq->end_addr = address;
                    seq->parent = &line_sequences;
                    seq->unit = this;
                    line_sequences.push_back(seq);
                    seqs.emplace_back();
                    seq = &seqs.back();
                }
                removed = false;
                reset();
            } else if (sub == DW_LNE_define_file) {
                uint32_t n = 0;
                const char *name = c.str(&n);
                FILE_ENTRY e;
                // Takes the next free number after the header's table, so later set_file opcodes
                // can name it.
                e.index = static_cast<int>(files.size());
                e.name = keep(name);
                e.dir = c.uleb();
                e.time = c.uleb();
                e.length = c.uleb();
                files.push_back(e);
            }
            // Skips operand bytes that were not read, which is how unknown sub-opcodes are passed
            // over. After a known one the cursor is not moved back.
            if (c.pos() < ext_end || sub > DW_LNE_define_file) c.seek(ext_end);
            break;
        }
        default: // standard opcodes this reader gives no meaning: their declared operands
            // op is below opcode_base here, so the index is inside the table. An opcode declared
            // with two operands skips two LEB128 numbers.
            for (unsigned i = 0; i < standard_opcode_lengths[op] && !c.bad(); ++i) c.uleb();
            break;
        }
    }
    // A sequence that no end_sequence closed is dropped with its rows.
    c.set_limit(c.size());
    // Whatever stopped the loop, the next unit is read from end with the flag reset.
    c.clear_bad();
    c.seek(end);
    return true;
}

// ---- the section ----

DEBUG_LINE::~DEBUG_LINE() {
    // The units are owned here, so rows obtained from find_row must not be used after this.
    for (LINE_CU *cu : culist) delete cu;
}

void DEBUG_LINE::read(COFF_SECTION *scn) {
    DW_CURSOR c = DW_CURSOR::over(scn, cfile && cfile->is_big_e());
    read(c, scn);
}

void DEBUG_LINE::read(DW_CURSOR &c, COFF_SECTION *scn) {
    c.seek(0);
    while (c.size() - c.pos() >= 4) {
        uint32_t at = c.pos();
        auto *cu = new LINE_CU(this);
        bool more = cu->read(c, scn, cfile);
        // Skipped and failed units are listed too, with no sequences, so get_cu can still find
        // them by offset.
        culist.push_back(cu);
        cu_index.emplace(cu->dl_offset_m, cu);
        if (cu->version_skipped) skipped_versions.add(cu->version, cu->dl_offset_m);
        // The second test ends the loop if a unit has not moved the cursor forward.
        if (!more || c.pos() <= at) break;
    }
    if (skipped_versions.report)
        for (auto &[v, n] : skipped_versions.by_version) {
            if (n.units == 1)
                umsg().apperror(
                    "line unit at offset 0x%08x of .debug_line has version %u; only versions 2 to 4 are read",
                    n.first_offset, v);
            else
                umsg().apperror(
                    "line unit at offset 0x%08x of .debug_line has version %u; only versions 2 to 4 "
                    "are read; it and %u more units of that version skipped",
                    n.first_offset, v, n.units - 1);
        }
    rows_changed();
}

// The offset must be the exact start of a unit; one inside a unit finds nothing.
LINE_CU *DEBUG_LINE::get_cu(uint32_t offset) const {
    auto it = cu_index.find(offset);
    return it == cu_index.end() ? nullptr : it->second;
}

LINE_CU::LINE_ENTRY *DEBUG_LINE::find_row(uint32_t addr, COFF_SECTION *scn) {
    // Built on the first lookup and then reused, from sequences that have a section. Only exact
    // row starts match: with rows at 0x100 and 0x108, address 0x104 gives null.
    if (!row_index_ready) {
        row_index.clear();
        for (LINE_CU *cu : culist)
            for (LINE_CU::LINE_SEQUENCE *s : cu->line_sequences)
                if (s->scn)
                    for (LINE_CU::LINE_ENTRY *e : s->line_entries)
                        row_index.emplace(
                            std::make_pair(static_cast<const COFF_SECTION *>(s->scn), e->start_addr), e);
        row_index_ready = true;
    }
    if (!scn) return nullptr;
    auto it = row_index.find(std::make_pair(static_cast<const COFF_SECTION *>(scn), addr));
    return it == row_index.end() ? nullptr : it->second;
}

PSN *DEBUG_LINE::get_source_psn(uint32_t addr, COFF_SECTION *scn) {
    LINE_CU::LINE_ENTRY *e = find_row(addr, scn);
    if (!e) return nullptr;
    // The result lives in one member, so the next successful call overwrites what an earlier
    // pointer shows.
    psn = PSN(e->file->name, e->line, e->column);
    return &psn;
}

int DEBUG_LINE::get_cu_offset(uint32_t addr, COFF_SECTION *scn) {
    LINE_CU::LINE_ENTRY *e = find_row(addr, scn);
    // -1 means no row, since 0 is the valid offset of the first unit.
    return e ? static_cast<int>(e->seq->unit->dl_offset_m) : -1;
}

void DEBUG_LINE::set_instr_len(uint8_t n) {
    // Changes the stored value only; rows already read keep the addresses worked out with the old
    // length.
    for (LINE_CU *cu : culist) cu->minimum_instruction_length = n;
}

bool DEBUG_LINE::code_coverage_update(uint32_t addr, COFF_SECTION *scn, uint32_t count) {
    LINE_CU::LINE_ENTRY *e = find_row(addr, scn);
    if (!e) return false;
    // 0 stands for no count yet, so the first count sets both ends. After counts 3, 7 and 5 the
    // row holds 3 and 7.
    if (e->min_exec == 0) {
        e->min_exec = e->max_exec = count;
    } else {
        e->min_exec = std::min(e->min_exec, count);
        e->max_exec = std::max(e->max_exec, count);
    }
    return true;
}

void DEBUG_LINE::code_coverage_dump(FILE *f) {
    for (LINE_CU *cu : culist)
        for (LINE_CU::LINE_SEQUENCE *s : cu->line_sequences)
            for (LINE_CU::LINE_ENTRY *e : s->line_entries) {
                // A row without a file entry prints an empty name.
                std::fprintf(f, "%s:%u:%u", e->file->name ? e->file->name : "", e->line, e->min_exec);
                // The maximum is added only when it differs, so a row reads a.c:12:3 or
                // a.c:12:3..7.
                if (e->max_exec != e->min_exec) std::fprintf(f, "..%u", e->max_exec);
                std::fputc('\n', f);
            }
}
