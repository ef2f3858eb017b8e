#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "base64.h"
#include "elf_file.h"
#include "elf_reloc.h"
#include "elf_symbol.h"
#include "file_manager.h"
#include "of_machine_db.h"
#include "of_support.h"
#include "text_table.h"

#include <cstring>
#include <new>

namespace {

struct ELF_SPECIAL_SECTION {
    const char *name;
    uint32_t type, entsize, flags;
};

const ELF_SPECIAL_SECTION special_sections[] = {
    {".bss", 8, 0, 0x3},          {".comment", 1, 0, 0},        {".data", 1, 0, 0x3},
    {".data1", 1, 0, 0x3},        {".debug", 1, 0, 0},          {".dynamic", 6, 8, 0x2},
    {".dynstr", 3, 1, 0x22},      {".dynsym", 11, 16, 0x2},     {".fini", 1, 0, 0x6},
    {".fini_array", 15, 0, 0x3},  {".got", 1, 0, 0},            {".hash", 5, 0, 0x2},
    {".init", 1, 0, 0x6},         {".init_array", 14, 0, 0x3},  {".interp", 1, 0, 0},
    {".line", 1, 0, 0},           {".note", 7, 0, 0},           {".plt", 1, 0, 0},
    {".preinit_array", 16, 0, 0x3}, {".rel", 9, 8, 0},          {".rela", 4, 12, 0},
    {".rodata", 1, 0, 0x2},       {".rodata1", 1, 0, 0x2},      {".shstrtab", 3, 1, 0x20},
    {".strtab", 3, 1, 0x20},      {".symtab", 2, 16, 0},        {".symtab_shndx", 18, 4, 0},
    {".tbss", 8, 0, 0x403},       {".tdata", 1, 0, 0x403},      {".tdata1", 1, 0, 0x403},
    {".text", 1, 0, 0x6},         {".build.attributes", 0x70000003, 0, 0},
};

const ELF_SPECIAL_SECTION *find_special(const char *name) {
    if (!name) return nullptr;
    const ELF_SPECIAL_SECTION *best = nullptr;
    size_t best_len = 0;
    for (const auto &row : special_sections) {
        if (strcmp(row.name, name) == 0) return &row;
        size_t n = strlen(row.name);
        if (strncmp(row.name, name, n) == 0 && n > best_len) best = &row, best_len = n;
    }
    if (best) return best;
    size_t len = strlen(name);
    if (len >= 6 && strcmp(name + len - 6, "_shndx") == 0) return find_special(".symtab_shndx");
    return nullptr;
}

char fallback_name[32];

const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }

} // namespace

int xml_tag_data(XMLGEN &xml, const XMLTAG &t, const uint8_t *bytes, uint32_t count) {
    xml.tprintf("<%s>", t.tag_name());
    FILE *fp = xml.file();
    for (uint32_t i = 0; i < count; i += 3) {
        if (i != 0 && i % 57 == 0) fputc('\n', fp);
        uint32_t n = count - i < 3 ? count - i : 3;
        fputs(base64_encode(bytes + i, static_cast<int>(n)), fp);
    }
    fprintf(fp, "</%s>\n", t.tag_name());
    return 1;
}

// ---- string tables ----

ELF_STRING_TABLE::ELF_STRING_TABLE(ELF_SECTION *s)
    : OF_STRING_TABLE(s->object_file(), s->raw_data_map()), section_(s) {}

const char *ELF_STRING_TABLE::get_name() { return section_->name(); }

void ELF_STRING_TABLE::clear() {
    require_at_most(OFS_OPEN);
    OF_STRING_TABLE_MANAGER::clear();
    add_string("");
}

int ELF_STRING_TABLE::dump_xml(XMLGEN &xml) {
    DATA_MAP *p = get_pool();
    p->seek(get_first_offset());
    xml.tag_begin(tag(216));
    while (p->tell() < p->size()) {
        xml.tag_begin(tag(217));
        xml.tag_value(tag(218), static_cast<unsigned long>(p->tell()));
        xml.tag_value(tag(219), p->string_read());
        xml.tag_end(tag(217));
    }
    xml.tag_end(tag(216));
    return 0;
}

// ---- sections ----

ELF_SECTION::ELF_SECTION(OF_SECTION_TABLE *t, uint32_t index)
    : OF_SECTION(t, index), shdr_(new (of_zalloc(t->mzone(), sizeof(Elf32_Shdr))) Elf32_Shdr{}) {}

void ELF_SECTION::set_load_address(uint32_t a) {
    require_at_most(OFS_LOCKED);
    load_address = a;
}

void ELF_SECTION::set_run_address(uint32_t a) {
    require_at_most(OFS_LOCKED);
    shdr_->sh_addr = a;
}

void ELF_SECTION::set_align(uint32_t a) {
    require_at_most(OFS_LOCKED);
    if (a == 0 || (a & (a - 1)) != 0) {
        object_file()->set_error(OFE_ILLEGAL, "only powers of 2 are valid alignment values");
        return;
    }
    shdr_->sh_addralign = a;
}

void ELF_SECTION::set_loaded(bool loaded) {
    require_at_most(OFS_LOCKED);
    if (loaded)
        shdr_->sh_flags |= 0x2;
    else
        shdr_->sh_flags &= ~0x2u;
}

void ELF_SECTION::apply_row(const char *row_name) {
    if (const ELF_SPECIAL_SECTION *row = find_special(row_name)) {
        shdr_->sh_flags |= row->flags;
        shdr_->sh_type = row->type;
    }
}

void ELF_SECTION::make_text() {
    require_at_most(OFS_LOCKED);
    apply_row(".text");
    shdr_->sh_flags &= ~0x1u;
}

void ELF_SECTION::make_data() {
    require_at_most(OFS_LOCKED);
    apply_row(".data");
    shdr_->sh_flags &= ~0x4u;
}

void ELF_SECTION::make_rodata() {
    make_data();
    shdr_->sh_flags &= ~0x1u;
}

void ELF_SECTION::make_bss() {
    require_at_most(OFS_LOCKED);
    apply_row(".bss");
    shdr_->sh_flags &= ~0x4u;
}

void ELF_SECTION::set_unit_size(uint32_t bits) {
    require_at_most(OFS_LOCKED);
    set_address_unit_size(bits);
    // Creating a debug section asks for 8-bit units, which ELF has anyway: reporting that
    // would hide every later error of the file.
    if (!static_cast<ELF_SECTION_TABLE *>(table)->creating_section())
        object_file()->set_error(OFE_DEVELOPMENT, "cannot set unit size in ELF");
}

void ELF_SECTION::set_size(uint32_t sz) {
    require_at_most(OFS_OPEN);
    if (!has_raw_data()) {
        shdr_->sh_size = sz;
        return;
    }
    object_file()->set_error(OFE_WARNING,
                             "cannot set size of sections that have raw data; the size of the raw data will be used");
}

void ELF_SECTION::clear() {
    require_at_most(OFS_OPEN);
    if (has_raw_data()) raw->clear();
    shdr_->sh_size = 0;
    load_address = 0;
    shdr_->sh_addr = 0;
}

void ELF_SECTION::make_null() {
    require_at_most(OFS_LOCKED);
    *shdr_ = Elf32_Shdr{};
}

ELF_STRING_TABLE *ELF_SECTION::string_table() {
    if (!is_strtab()) return nullptr;
    if (!strings) strings = new (mzone()) ELF_STRING_TABLE(this);
    return strings;
}

ELF_RELOC_TABLE *ELF_SECTION::reloc_table() {
    if (!is_reloc()) return nullptr;
    if (!relocs) relocs = new (mzone()) ELF_RELOC_TABLE(this);
    return relocs;
}

uint32_t ELF_SECTION::get_reloc_table_count() {
    if (!reloc_lists)
        reloc_lists = new (of_zalloc(mzone(), sizeof(OF_PTR_ARRAY<OF_RELOC_TABLE *>))) OF_PTR_ARRAY<OF_RELOC_TABLE *>(mzone(), 2);
    if (!reloc_lists_built) {
        reloc_lists->resize(0);
        OF_SECTION_TABLE *st = section_table();
        uint32_t n = 0;
        for (uint32_t i = 0; i < st->get_count(); i++) {
            auto *s = static_cast<ELF_SECTION *>(st->get_section(i));
            if (s && s->is_reloc() && s->sh_info() == index()) (*reloc_lists)[n++] = s->reloc_table();
        }
        reloc_lists_built = true;
    }
    return reloc_lists->size();
}

OF_RELOC_TABLE *ELF_SECTION::get_reloc_table(uint32_t i) {
    return i < get_reloc_table_count() ? reloc_lists->get(i) : nullptr;
}

ELF_SYMBOL_TABLE *ELF_SECTION::symbol_table() {
    if (!is_symbol_table()) return nullptr;
    if (!symbols) symbols = new (mzone()) ELF_SYMBOL_TABLE(this);
    return symbols;
}

const char *ELF_SECTION::sh_type_name(uint32_t type) {
    const char *text = nullptr;
    if (OF_MACHINE_DB *db = object_file()->get_machine_db())
        if (db->get_sh_type_name(this, type, &text) && text) return text;
    static const char *const names[] = {"SHT_NULL",    "SHT_PROGBITS", "SHT_SYMTAB",     "SHT_STRTAB",
                                        "SHT_RELA",    "SHT_HASH",     "SHT_DYNAMIC",    "SHT_NOTE",
                                        "SHT_NOBITS",  "SHT_REL",      "SHT_SHLIB",      "SHT_DYNSYM",
                                        nullptr,       nullptr,        "SHT_INIT_ARRAY", "SHT_FINI_ARRAY",
                                        "SHT_PREINIT_ARRAY", "SHT_GROUP", "SHT_SYMTAB_SHNDX"};
    if (type < sizeof names / sizeof names[0] && names[type]) return names[type];
    snprintf(fallback_name, sizeof fallback_name, "SHT_0x%08lx", static_cast<unsigned long>(type));
    return fallback_name;
}

const char *ELF_SECTION::sh_flag_name(uint32_t bit) {
    const char *text = nullptr;
    if (OF_MACHINE_DB *db = object_file()->get_machine_db())
        if (db->get_sh_flag_name(this, bit, &text) && text) return text;
    switch (bit) {
    case 0x1: return "SHF_WRITE";
    case 0x2: return "SHF_ALLOC";
    case 0x4: return "SHF_EXECINSTR";
    case 0x10: return "SHF_MERGE";
    case 0x20: return "SHF_STRINGS";
    case 0x40: return "SHF_INFO_LINK";
    case 0x80: return "SHF_LINK_ORDER";
    case 0x100: return "SHF_OS_NONCONFORMING";
    case 0x200: return "SHF_GROUP";
    case 0x400: return "SHF_TLS";
    default: break;
    }
    snprintf(fallback_name, sizeof fallback_name, "SHF_0x%08lx", static_cast<unsigned long>(bit));
    return fallback_name;
}

void ELF_SECTION::fill_info_table(TEXT_TABLE &table) {
    TEXT_TABLE t;
    int k = 0;
    auto cell = [&](const char *text) {
        t.set_cell(k / 4, k % 4, "%s", text);
        k++;
    };
    OF_SECTION_TABLE *st = section_table();
    auto section_name = [&](uint32_t i) {
        OF_SECTION *s = st->get_section(i);
        return s ? s->name() : "";
    };
    cell("Section Type:");
    cell(sh_type_name(shdr_->sh_type));
    switch (shdr_->sh_type) {
    case 17:
        cell("Symbol Table:");
        cell(section_name(shdr_->sh_link));
        cell("Group Symbol ID:");
        t.set_cell(k / 4, k % 4, "%ld", static_cast<long>(shdr_->sh_info)), k++;
        break;
    case 18:
    case 0x6fffffff:
    case 5:
        cell("Symbol Table:");
        cell(section_name(shdr_->sh_link));
        break;
    case 9:
    case 4:
        cell("Symbol Table:");
        cell(section_name(shdr_->sh_link));
        cell("Section Relocated:");
        cell(section_name(shdr_->sh_info));
        cell("Reloc Size:");
        t.set_cell(k / 4, k % 4, "%ld bytes", static_cast<long>(shdr_->sh_type == 4 ? 12 : 8)), k++;
        break;
    case 6:
    case 0x6ffffffd:
    case 0x6ffffffe:
    case 2:
    case 11:
        cell("String Table:");
        cell(section_name(shdr_->sh_link));
        break;
    default: break;
    }
    cell("ELF sh_flags:");
    t.set_cell(k / 4, k % 4, "0x%08x", shdr_->sh_flags), k++;
    for (uint32_t bit = 0; bit < 32; bit++) {
        uint32_t b = 1u << bit;
        if (!(shdr_->sh_flags & b)) continue;
        const char *n = sh_flag_name(b);
        if (n && *n) {
            cell("ELF sh_flag:");
            cell(n);
        }
    }
    t.append_rows(table);
    table = t;
    OF_SECTION::fill_info_table(table);
}

int ELF_SECTION::dump_xml(XMLGEN &xml) {
    xml.tag_begin(tag(162));
    xml.tag_value(tag(163), static_cast<unsigned long>(index()));
    xml.tag_begin(tag(164));
    xml.tag_value(tag(165), static_cast<unsigned long>(shdr_->sh_name));
    xml.tag_value(tag(166), name());
    xml.tag_value(tag(167), sh_type_name(shdr_->sh_type));
    xml.tag_begin(tag(168));
    for (uint32_t bit = 0; bit < 32; bit++) {
        uint32_t b = 1u << bit;
        if (!(shdr_->sh_flags & b)) continue;
        const char *n = sh_flag_name(b);
        if (n && *n) xml.tag_value(tag(169), n);
    }
    xml.tag_end(tag(168));
    xml.tag_value(tag(170), static_cast<unsigned long>(shdr_->sh_addr));
    xml.tag_value(tag(171), static_cast<unsigned long>(shdr_->sh_offset));
    xml.tag_value(tag(172), static_cast<unsigned long>(shdr_->sh_size));
    xml.tag_value(tag(173), static_cast<unsigned long>(shdr_->sh_link));
    xml.tag_value(tag(174), static_cast<unsigned long>(shdr_->sh_info));
    xml.tag_value(tag(175), static_cast<unsigned long>(shdr_->sh_addralign));
    xml.tag_value(tag(176), static_cast<unsigned long>(shdr_->sh_entsize));
    xml.tag_end(tag(164));
    int rc = 0;
    if (has_raw_data() && raw->size() != 0) xml_tag_data(xml, tag(177), raw->data(), raw->size());
    if (ELF_RELOC_TABLE *rt = reloc_table()) rc |= rt->dump_xml(xml);
    if (ELF_SYMBOL_TABLE *sy = symbol_table()) rc |= sy->dump_xml(xml);
    if (ELF_STRING_TABLE *st = string_table()) rc |= st->dump_xml(xml);
    xml.tag_end(tag(162));
    return rc;
}

// ---- the table ----

ELF_SECTION_TABLE::ELF_SECTION_TABLE(ELF_FILE *f)
    : OF_SECTION_TABLE(f), header_bytes(new (of_zalloc(f->mzone(), sizeof(DATA_MAP))) DATA_MAP(f->mzone(), 256)) {}

void ELF_SECTION_TABLE::clear() {
    require_at_most(OFS_OPEN);
    header_bytes->clear();
    entry_size = 40;
    OF_SECTION_TABLE::clear();
}

OF_SECTION *ELF_SECTION_TABLE::alloc_section(uint32_t index) { return new (mzone()) ELF_SECTION(this, index); }

int ELF_SECTION_TABLE::read_table(uint32_t off, uint32_t esize, uint32_t n) {
    clear();
    if (n == 0) return 0;
    // Counts and sizes come from the file: the table must lie inside the object.
    const uint64_t stride = esize < 40 ? 40 : esize;
    if (static_cast<uint64_t>(off) + stride * n > file->object_size()) {
        file->set_error(OFE_CORRUPT, "the section header table of %lu entries at offset 0x%08lx lies beyond the end of \"%s\"",
                        static_cast<unsigned long>(n), static_cast<unsigned long>(off), file->get_file_name());
        return -1;
    }
    entry_size = esize;
    file_offset = off;
    file->get_file_data(header_bytes, off, static_cast<uint32_t>(static_cast<uint64_t>(n) * esize));
    header_bytes->set_endian(file->get_endian());
    set_count(n);
    return 0;
}

OF_SECTION *ELF_SECTION_TABLE::load_section(uint32_t index) {
    if (!file->has_input_file() || index >= count) return stored_section(index);
    if (OF_SECTION *s = stored_section(index)) return s;
    auto *s = static_cast<ELF_SECTION *>(alloc_section(index));
    store_section(index, s);
    header_bytes->seek(static_cast<uint32_t>(static_cast<uint64_t>(index) * entry_size));
    elf_read(*header_bytes, *s->shdr(), file->is_byte_swapped());
    if (s->has_raw_data()) {
        file->get_file_data(s->raw_data_map(), s->shdr()->sh_offset, s->shdr()->sh_size);
        s->raw_data_map()->set_endian(file->get_endian());
    }
    if (ELF_STRING_TABLE *names = shstrtab()) {
        const char *nm = names->get_string(s->shdr()->sh_name);
        if (nm) s->set_name(nm);
    }
    return s;
}

void ELF_SECTION_TABLE::load_all() {
    if (!file->has_input_file()) return;
    for (uint32_t i = 0; i < count; i++) load_section(i);
}

uint32_t ELF_SECTION_TABLE::shstrndx() {
    uint32_t i = elf_file()->ehdr().e_shstrndx;
    if (i == 0xFFFF) {
        ELF_SECTION *s0 = count > 0 ? static_cast<ELF_SECTION *>(get_section(0)) : nullptr;
        i = s0 ? s0->sh_link() : 0;
    }
    return i;
}

void ELF_SECTION_TABLE::set_shstrndx(uint32_t index) {
    require_at_most(OFS_OPEN);
    if (index > 0xFEFF) {
        elf_file()->ehdr().e_shstrndx = 0xFFFF;
        if (ELF_SECTION *s0 = elf_section(0)) s0->shdr()->sh_link = index;
    } else {
        elf_file()->ehdr().e_shstrndx = static_cast<uint16_t>(index);
    }
}

ELF_STRING_TABLE *ELF_SECTION_TABLE::shstrtab() {
    uint32_t i = shstrndx();
    // "None" and indexes outside the table mean there is no section-name section.
    if (i == 0 || i >= count) return nullptr;
    ELF_SECTION *s = elf_section(i);
    return s ? s->string_table() : nullptr;
}

const char *ELF_SECTION_TABLE::map_name(const char *nm) {
    const char *out = nullptr;
    if (OF_MACHINE_DB *db = file->get_machine_db())
        if (db->map_section_name(this, nm, &out) && out) return out;
    return nm;
}

OF_SECTION *ELF_SECTION_TABLE::new_section(const char *nm) {
    require_at_most(OFS_OPEN);
    if (count == 0) static_cast<ELF_SECTION *>(OF_SECTION_TABLE::new_section(nullptr))->make_null();
    creating = true;
    auto *s = static_cast<ELF_SECTION *>(OF_SECTION_TABLE::new_section(nm));
    creating = false;
    if (nm)
        if (const ELF_SPECIAL_SECTION *row = find_special(nm)) {
            s->set_name(map_name(nm));
            s->shdr()->sh_type = row->type;
            s->shdr()->sh_flags = row->flags;
            s->shdr()->sh_entsize = row->entsize;
        }
    return s;
}

uint32_t ELF_SECTION_TABLE::find_section_by_type(uint32_t type) {
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (s->sh_type() == type) return i;
    return 0;
}

int ELF_SECTION_TABLE::dump(MANAGED_FILE *mf) {
    OF_SECTION_TABLE::dump(mf);
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (ELF_SYMBOL_TABLE *sy = s->symbol_table()) sy->dump(mf);
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (ELF_STRING_TABLE *st = s->string_table()) st->dump(mf);
    return 0;
}

int ELF_SECTION_TABLE::dump_xml(XMLGEN &xml) {
    int rc = 0;
    xml.tag_begin(tag(161));
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i)) rc |= s->dump_xml(xml);
    xml.tag_end(tag(161));
    return rc;
}
