// Writing .debug_line: every unit in this system's compact encoding (line base 0, line range
// 10, opcode base 10), with the relocations that keep addresses and lengths right when
// sections are combined later.

#include "coff_format.h"
#include "coff_scn.h"
#include "dw_line.h"
#include "dw_write.h"

namespace {

// Encodes the rows of each line unit as a line number program behind a freshly built header. The
// two length fields are written as placeholders and patched once the bytes they cover are out.
// Inside a sequence each row is coded as the difference from the row before it and from a running
// address, in one byte where that fits. When all units are written, the index is rebuilt from
// their new offsets.
enum : uint8_t {
    LNS_copy = 1,
    LNS_advance_pc = 2,
    LNS_advance_line = 3,
    LNS_set_file = 4,
    LNS_set_column = 5
};
enum : uint8_t { LNE_end_sequence = 1, LNE_set_address = 2 };

// A special opcode is 10 * address advance + line advance + 10. The line advance must be 0 to 9,
// so a step backwards never fits; the largest address advance is 24, and then the line may grow by
// at most 5 (240 + 5 + 10 = 255).
constexpr int8_t DW_LINE_BASE = 0;
constexpr uint8_t DW_LINE_RANGE = 10, DW_OPCODE_BASE = 10, DW_MAX_SPECIAL_OPCODE = 255;
// Operand counts of the standard opcodes 1 to 9 (entry 0 has no meaning).
constexpr uint8_t std_lengths[DW_OPCODE_BASE] = {0, 0, 1, 1, 1, 1, 0, 0, 0, 0};

// Zero introduces an extended opcode and the 1 is its length. The reader resets its registers
// afterwards, which is why the next sequence starts without a previous row.
void end_sequence(COFF_SECTION *s) {
    s->UINT8_write(0);
    s->UINT8_write(1);
    s->UINT8_write(LNE_end_sequence);
}

bool same_row(const LINE_CU::LINE_ENTRY *a, const LINE_CU::LINE_ENTRY *b) {
    return a->file == b->file && a->line == b->line && a->column == b->column &&
           a->start_addr == b->start_addr;
}

uint32_t file_number(const LINE_CU::LINE_ENTRY *e) {
    return e->file && e->file->index > 0 ? static_cast<uint32_t>(e->file->index) : 0;
}

} // namespace

void LINE_CU::write_row(COFF_SECTION *s, const LINE_ENTRY *e, const LINE_ENTRY *prev, uint32_t *cur) {
    const uint32_t granule = minimum_instruction_length ? minimum_instruction_length : 1;
    if (prev ? e->file != prev->file : file_number(e) != 1) {
        s->UINT8_write(LNS_set_file);
        s->ULEB128_write(file_number(e));
    }
    if (prev ? e->column != prev->column : e->column != 0) {
        s->UINT8_write(LNS_set_column);
        s->ULEB128_write(e->column);
    }
    uint32_t d = e->line - (prev ? prev->line : 1u);
    uint32_t a = (e->start_addr - *cur) / granule;
    // Opcodes computed in 64 bits so that huge deltas never wrap into the special range.
    uint64_t special_a = 10ull * a + DW_OPCODE_BASE;
    if (d <= 9 && special_a + d <= DW_MAX_SPECIAL_OPCODE) {
        s->UINT8_write(static_cast<uint8_t>(special_a + d));
    } else if (special_a <= DW_MAX_SPECIAL_OPCODE) {
        if (d != 0) {
            // The address still fits but the line does not. For a = 24 and d = 8 the sum would be
            // 258, so the line is advanced by 8 first and opcode 250 adds the row.
            s->UINT8_write(LNS_advance_line);
            s->SLEB128_write(static_cast<int32_t>(d));
        }
        s->UINT8_write(static_cast<uint8_t>(special_a));
    } else if (d <= 9) {
        if (a != 0) {
            s->UINT8_write(LNS_advance_pc);
            s->ULEB128_write(a);
        }
        // The address went ahead in its own opcode, which adds no row; this one adds it with
        // address advance 0. For a = 100 and d = 4 it is 14.
        s->UINT8_write(static_cast<uint8_t>(d + DW_OPCODE_BASE));
    } else {
        if (d != 0) {
            s->UINT8_write(LNS_advance_line);
            s->SLEB128_write(static_cast<int32_t>(d));
        }
        if (a != 0) {
            s->UINT8_write(LNS_advance_pc);
            s->ULEB128_write(a);
        }
        s->UINT8_write(LNS_copy);
    }
    *cur = e->start_addr;
}

void LINE_CU::write(COFF_SECTION *s, bool needs_reloc) {
    // The new position replaces the offset that was read; DEBUG_LINE::write indexes the unit by
    // it.
    dl_offset_m = dw_pos(s);
    line_base = DW_LINE_BASE;
    line_range = DW_LINE_RANGE;
    // The program is encoded for opcode base 10, so the header says so whatever was read.
    opcode_base = DW_OPCODE_BASE;
    standard_opcode_lengths.assign(std_lengths, std_lengths + DW_OPCODE_BASE);
    // The layout written is the version 2 header; version 3 has the same one.
    if (version != 3) version = 2;
    if (needs_reloc) dw_new_reloc(s, dl_offset_m, RM_DWARF_LENGTH, 4);
    s->UINT32_write(0xDEAD);
    s->UINT16_write(version);
    s->UINT32_write(0xDEAD);
    s->UINT8_write(minimum_instruction_length);
    s->UINT8_write(default_is_stmt);
    s->UINT8_write(static_cast<uint8_t>(line_base));
    s->UINT8_write(line_range);
    s->UINT8_write(opcode_base);
    for (unsigned i = 1; i < opcode_base; ++i) s->UINT8_write(standard_opcode_lengths[i]);
    for (const char *d : dirs) s->string_write(d ? d : "");
    s->UINT8_write(0);
    // File numbers start at 1, so entry 0 is not written.
    for (size_t i = 1; i < files.size(); ++i) {
        const FILE_ENTRY &f = files[i];
        s->string_write(f.name ? f.name : "");
        s->ULEB128_write(f.dir);
        s->ULEB128_write(f.time);
        s->ULEB128_write(f.length);
    }
    s->UINT8_write(0);
    // The field sits 6 bytes in, after the unit length and version, and counts from its own end: a
    // program starting 60 bytes into the unit gives 50.
    prologue_length = dw_pos(s) - (dl_offset_m + 6) - 4;
    dw_patch_u32(s, dl_offset_m + 6, prologue_length);

    for (LINE_SEQUENCE *seq : line_sequences) {
        if (seq->line_entries.empty()) {
            end_sequence(s);
            continue;
        }
        COFF_RELOC *range = nullptr;
        uint32_t seq_at = dw_pos(s);
        if (needs_reloc && seq->rptr && seq->scn) {
            dw_new_reloc(s, seq_at, RM_OBJ, 0, seq->scn->sym());
            range = dw_new_reloc(s, seq_at, RM_RANGE);
        }
        s->UINT8_write(0);
        // Five bytes follow: the opcode and a 4-byte address.
        s->UINT8_write(5);
        s->UINT8_write(LNE_set_address);
        if (needs_reloc && seq->rptr) dw_copy_reloc(s, seq->rptr, dw_pos(s));
        s->UINT32_write(seq->start_addr);
        uint32_t cur = seq->start_addr;
        const LINE_ENTRY *prev = nullptr;
        for (const LINE_ENTRY *e : seq->line_entries) {
            // prev stays as it is, so the next row is still coded against the last one written.
            if (prev && same_row(e, prev)) continue;
            write_row(s, e, prev, &cur);
            prev = e;
        }
        const uint32_t granule = minimum_instruction_length ? minimum_instruction_length : 1;
        // The closing row must carry the address just past the code: from 0x100 to 0x110 with
        // 4-byte instructions the advance is 4.
        uint32_t a = (seq->end_addr - cur) / granule;
        if (a != 0) {
            s->UINT8_write(LNS_advance_pc);
            s->ULEB128_write(a);
        }
        end_sequence(s);
        if (range) range->set_value(dw_pos(s) - seq_at);
    }
    total_length = dw_pos(s) - dl_offset_m - 4;
    dw_patch_u32(s, dl_offset_m, total_length);
}

void DEBUG_LINE::write(COFF_SECTION *s, bool needs_reloc) {
    for (LINE_CU *cu : culist) cu->write(s, needs_reloc);
    // Units are found by their new offsets from now on.
    cu_index.clear();
    for (LINE_CU *cu : culist) cu_index.emplace(cu->dl_offset_m, cu);
}
