#include "elf_segment.h"

#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "elf_file.h"
#include "file_manager.h"
#include "of_machine_db.h"
#include "of_support.h"
#include "text_table.h"

#include <new>

namespace {
const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }
char type_buffer[32];
char flag_buffer[32];
char flags_string[4];
} // namespace

ELF_SEGMENT::ELF_SEGMENT(ELF_SEGMENT_TABLE *t, uint16_t i) : OF_STATE_MACHINE(t->elf_file()), table(t), index_(i) {}

const char *ELF_SEGMENT::get_type_name(uint32_t type) {
    static const char *const names[] = {"PT_NULL", "PT_LOAD", "PT_DYNAMIC", "PT_INTERP",
                                        "PT_NOTE", "PT_SHLIB", "PT_PHDR"};
    if (type < 7) return names[type];
    snprintf(type_buffer, sizeof type_buffer, "PT_UNKNOWN (0x%lx)", static_cast<unsigned long>(type));
    return type_buffer;
}

const char *ELF_SEGMENT::get_flag_name(uint32_t bit) {
    const char *text = nullptr;
    if (OF_MACHINE_DB *db = table->elf_file()->get_machine_db())
        if (db->get_p_flag_name(this, bit, &text) && text) return text;
    switch (bit) {
    case 1: return "PF_X";
    case 2: return "PF_W";
    case 4: return "PF_R";
    default: break;
    }
    snprintf(flag_buffer, sizeof flag_buffer, "PF_0x%lx", static_cast<unsigned long>(bit));
    return flag_buffer;
}

const char *ELF_SEGMENT::get_flags_string() {
    flags_string[0] = ph.p_flags & 4 ? 'r' : '-';
    flags_string[1] = ph.p_flags & 2 ? 'w' : '-';
    flags_string[2] = ph.p_flags & 1 ? 'x' : '-';
    flags_string[3] = '\0';
    return flags_string;
}

DATA_MAP *ELF_SEGMENT::data() {
    ELF_FILE *f = table->elf_file();
    if (!bytes) {
        bytes = new (of_zalloc(f->mzone(), sizeof(DATA_MAP))) DATA_MAP(f->mzone(), 256);
        bytes->set_endian(f->get_endian());
        if (f->has_input_file()) f->get_file_data(bytes, ph.p_offset, ph.p_filesz);
    }
    return bytes;
}

void ELF_SEGMENT::fill_info_table(TEXT_TABLE &tbl) {
    TEXT_TABLE t;
    t.set_cell(0, 0, "Segment Type:");
    t.set_cell(0, 1, "%s", get_type_name(ph.p_type));
    t.set_cell(0, 2, "File Offset:");
    t.set_cell(0, 3, "0x%08lx", static_cast<unsigned long>(ph.p_offset));
    t.set_cell(1, 0, "Run Address:");
    t.set_cell(1, 1, "0x%08lx", static_cast<unsigned long>(ph.p_vaddr));
    t.set_cell(1, 2, "Load Address:");
    t.set_cell(1, 3, "0x%08lx", static_cast<unsigned long>(ph.p_paddr));
    t.set_cell(2, 0, "File Size:");
    t.set_cell(2, 1, "0x%lx", static_cast<unsigned long>(ph.p_filesz));
    t.set_cell(2, 2, "Memory Size:");
    t.set_cell(2, 3, "0x%lx", static_cast<unsigned long>(ph.p_memsz));
    t.set_cell(3, 0, "Flags:");
    t.set_cell(3, 1, "%s", get_flags_string());
    t.set_cell(3, 2, "Alignment:");
    t.set_cell(3, 3, "%ld", static_cast<long>(ph.p_align));
    t.append_rows(tbl);
    tbl = t;
}

int ELF_SEGMENT::dump_xml(XMLGEN &xml) {
    xml.tag_begin(tag(151));
    xml.tag_value(tag(152), get_type_name(ph.p_type));
    xml.tag_value(tag(153), static_cast<unsigned long>(ph.p_offset));
    xml.tag_value(tag(154), static_cast<unsigned long>(ph.p_vaddr));
    xml.tag_value(tag(155), static_cast<unsigned long>(ph.p_paddr));
    xml.tag_value(tag(156), static_cast<unsigned long>(ph.p_filesz));
    xml.tag_value(tag(157), static_cast<unsigned long>(ph.p_memsz));
    xml.tag_begin(tag(158));
    for (uint32_t bit = 0; bit < 32; bit++) {
        uint32_t b = 1u << bit;
        if (!(ph.p_flags & b)) continue;
        const char *n = get_flag_name(b);
        if (n && *n) xml.tag_value(tag(159), n);
    }
    xml.tag_end(tag(158));
    xml.tag_value(tag(160), static_cast<unsigned long>(ph.p_align));
    xml.tag_end(tag(151));
    return 0;
}

ELF_SEGMENT_TABLE::ELF_SEGMENT_TABLE(ELF_FILE *f)
    : OF_STATE_MACHINE(f), file(f), raw(new (of_zalloc(f->mzone(), sizeof(DATA_MAP))) DATA_MAP(f->mzone(), 256)),
      segments(new (of_zalloc(f->mzone(), sizeof(OF_PTR_ARRAY<ELF_SEGMENT *>))) OF_PTR_ARRAY<ELF_SEGMENT *>(f->mzone(), 16)) {}

void ELF_SEGMENT_TABLE::clear() {
    require_at_most(OFS_OPEN);
    raw->clear();
    segments->resize(0);
    count = 0;
    entry_size = 32;
}

int ELF_SEGMENT_TABLE::read_table(uint32_t off, uint32_t esize, uint16_t n) {
    clear();
    if (n == 0) return 0;
    entry_size = esize;
    offset = off;
    file->get_file_data(raw, off, static_cast<uint32_t>(static_cast<uint64_t>(n) * esize));
    raw->set_endian(file->get_endian());
    count = n;
    segments->resize(n);
    return 0;
}

ELF_SEGMENT *ELF_SEGMENT_TABLE::load_segment(uint32_t index) {
    if (index >= count) return nullptr;
    if (ELF_SEGMENT *s = segments->get(index)) return s;
    auto *s = new (file->mzone()) ELF_SEGMENT(this, static_cast<uint16_t>(index));
    (*segments)[index] = s;
    if (file->has_input_file()) {
        raw->seek(static_cast<uint32_t>(static_cast<uint64_t>(index) * entry_size));
        // A table cut off by a damaged file reads as null headers.
        if (static_cast<uint64_t>(index) * entry_size + sizeof(Elf32_Phdr) <= raw->size())
            elf_read(*raw, s->phdr(), file->is_byte_swapped());
    }
    return s;
}

ELF_SEGMENT *ELF_SEGMENT_TABLE::get_segment(uint32_t index) { return load_segment(index); }

void ELF_SEGMENT_TABLE::load_all() {
    for (uint32_t i = 0; i < count; i++) load_segment(i);
}

ELF_SEGMENT *ELF_SEGMENT_TABLE::find_load_segment(uint32_t address, uint16_t start) {
    for (uint32_t i = start; i < count; i++) {
        ELF_SEGMENT *s = get_segment(i);
        if (s && s->ph_type() == 1 && s->ph_vaddr() <= address &&
            address < static_cast<uint64_t>(s->ph_vaddr()) + s->ph_memsz())
            return s;
    }
    return nullptr;
}

void ELF_SEGMENT_TABLE::fill_info_table(TEXT_TABLE &tbl) {
    TEXT_TABLE t;
    t.set_indent(4);
    t.set_column_gap(1);
    const char *head[] = {"id", "type", "load addr", "run addr", "file size", "mem size", "flags", "align"};
    const char *rule[] = {"--", "----", "---------", "--------", "---------", "--------", "-----", "-----"};
    for (int c = 0; c < 8; c++) {
        t.set_cell(0, c, "%s", head[c]);
        t.set_cell(1, c, "%s", rule[c]);
    }
    int r = 2;
    for (uint32_t i = 0; i < count; i++) {
        ELF_SEGMENT *s = get_segment(i);
        if (!s) continue;
        t.set_cell(r, 0, "%lu", static_cast<unsigned long>(i));
        t.set_cell(r, 1, "%s", s->get_type_name(s->ph_type()));
        t.set_cell(r, 2, "0x%08lx", static_cast<unsigned long>(s->ph_paddr()));
        t.set_cell(r, 3, "0x%08lx", static_cast<unsigned long>(s->ph_vaddr()));
        t.set_cell(r, 4, "0x%lx", static_cast<unsigned long>(s->ph_filesz()));
        t.set_cell(r, 5, "0x%lx", static_cast<unsigned long>(s->ph_memsz()));
        t.set_cell(r, 6, "%s", s->get_flags_string());
        t.set_cell(r, 7, "%lu", static_cast<unsigned long>(s->ph_align()));
        r++;
    }
    t.append_columns(tbl);
    tbl = t;
}

int ELF_SEGMENT_TABLE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    if (!fp || count == 0) return 0;
    fprintf(fp, "\n Program Segment Table\n\n");
    if (file->verbose_dump()) {
        for (uint32_t i = 0; i < count; i++) {
            ELF_SEGMENT *s = get_segment(i);
            if (!s) continue;
            fprintf(fp, "    <%d>\n", static_cast<int>(i));
            TEXT_TABLE t;
            s->fill_info_table(t);
            t.set_indent(7);
            t.set_column_gap(2);
            t.set_column_align(3, TT_VERBATIM);
            t.print(fp);
            fprintf(fp, "\n");
        }
        return 0;
    }
    TEXT_TABLE t;
    fill_info_table(t);
    t.print(fp);
    return 0;
}

int ELF_SEGMENT_TABLE::dump_xml(XMLGEN &xml) {
    if (count == 0) return 0;
    xml.tag_begin(tag(150));
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SEGMENT *s = get_segment(i)) s->dump_xml(xml);
    xml.tag_end(tag(150));
    return 0;
}
