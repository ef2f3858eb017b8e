// ELF sections and the section table: loading, the special-section registry, index
// upkeep, reordering, layout of the section data, writing and dumps.

#include "CONTAINERS/xmlgen.h"
#include "of_xml_tags.h"
#include "CONTAINERS/zalloc.h"
#include "base64.h"
#include "elf_attr.h"
#include "elf_dynamic.h"
#include "elf_file.h"
#include "elf_group.h"
#include "elf_section.h"
#include "elf_hash.h"
#include "elf_reloc.h"
#include "elf_segment.h"
#include "elf_symbol.h"
#include "elf_version.h"
#include "file_manager.h"
#include "of_machine_db.h"
#include "of_support.h"
#include "text_table.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Each row gives a name, the section type, the record size (0 where none is set) and the flags a
// new section of that name starts with. The order of rows does not matter for overlapping names
// such as .rel and .rela, because find_special_section prefers an exact match and then the longest
// prefix.
const ELF_SPECIAL_SECTION special_sections[] = {
    {".bss", SHT_NOBITS, 0, SHF_ALLOC | SHF_WRITE},
    {".comment", SHT_PROGBITS, 0, 0},
    {".data", SHT_PROGBITS, 0, SHF_ALLOC | SHF_WRITE},
    {".data1", SHT_PROGBITS, 0, SHF_ALLOC | SHF_WRITE},
    {".debug", SHT_PROGBITS, 0, 0},
    {".dynamic", SHT_DYNAMIC, ELF32_DYN_SIZE, SHF_ALLOC},
    {".dynstr", SHT_STRTAB, 1, SHF_ALLOC | SHF_STRINGS},
    {".dynsym", SHT_DYNSYM, ELF32_SYM_SIZE, SHF_ALLOC},
    {".fini", SHT_PROGBITS, 0, SHF_ALLOC | SHF_EXECINSTR},
    {".fini_array", SHT_FINI_ARRAY, 0, SHF_ALLOC | SHF_WRITE},
    {".got", SHT_PROGBITS, 0, 0},
    {".hash", SHT_HASH, 0, SHF_ALLOC},
    {".init", SHT_PROGBITS, 0, SHF_ALLOC | SHF_EXECINSTR},
    {".init_array", SHT_INIT_ARRAY, 0, SHF_ALLOC | SHF_WRITE},
    {".interp", SHT_PROGBITS, 0, 0},
    {".line", SHT_PROGBITS, 0, 0},
    {".note", SHT_NOTE, 0, 0},
    {".plt", SHT_PROGBITS, 0, 0},
    {".preinit_array", SHT_PREINIT_ARRAY, 0, SHF_ALLOC | SHF_WRITE},
    {".rel", SHT_REL, ELF32_REL_SIZE, 0},
    {".rela", SHT_RELA, ELF32_RELA_SIZE, 0},
    {".rodata", SHT_PROGBITS, 0, SHF_ALLOC},
    {".rodata1", SHT_PROGBITS, 0, SHF_ALLOC},
    {".shstrtab", SHT_STRTAB, 1, SHF_STRINGS},
    {".strtab", SHT_STRTAB, 1, SHF_STRINGS},
    {".symtab", SHT_SYMTAB, ELF32_SYM_SIZE, 0},
    {".symtab_shndx", SHT_SYMTAB_SHNDX, ELF32_WORD_SIZE, 0},
    {".tbss", SHT_NOBITS, 0, SHF_ALLOC | SHF_WRITE | SHF_TLS},
    {".tdata", SHT_PROGBITS, 0, SHF_ALLOC | SHF_WRITE | SHF_TLS},
    {".tdata1", SHT_PROGBITS, 0, SHF_ALLOC | SHF_WRITE | SHF_TLS},
    {".text", SHT_PROGBITS, 0, SHF_ALLOC | SHF_EXECINSTR},
    {".build.attributes", SHT_ARM_ATTRIBUTES, 0, 0},
};

// One buffer serves both sh_type_name and sh_flag_name, so the text for an unknown value lasts
// until the next unknown value is named. Callers must use or copy it before then.
char fallback_name[32];

const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }

} // namespace

// Writes base64 straight to the file under the XML writer, three bytes at a time. Three bytes
// encode to four characters without padding, so the pieces join into one valid stream and padding
// can appear at the end alone.
int xml_tag_data(XMLGEN &xml, const XMLTAG &t, const uint8_t *bytes, uint32_t count) {
    xml.tprintf("<%s>", t.tag_name());
    FILE *fp = xml.file();
    for (uint32_t i = 0; i < count; i += 3) {
        // 57 bytes are 19 groups of three, which makes lines of 76 characters. With 58 bytes, the
        // break comes before byte 57 and the last group holds that single byte.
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

// An ELF string table starts with a NUL byte, so that offset 0 reads as the empty name. The empty
// string is put back at once, before another string can take that place.
void ELF_STRING_TABLE::clear() {
    require_at_most(OFS_OPEN);
    OF_STRING_TABLE_MANAGER::clear();
    add_string("");
}

int ELF_STRING_TABLE::dump_xml(XMLGEN &xml) {
    DATA_MAP *p = get_pool();
    // The pool is read through a moving position, which may stand anywhere after earlier use, so
    // the walk first sets it to the first string.
    p->seek(get_first_offset());
    xml.tag_begin(tag(XT_SECTION_STRING_TABLE));
    while (p->tell() < p->size()) {
        xml.tag_begin(tag(XT_SECTION_STRING_TABLE_STRING));
        // The offset has to be taken before string_read moves the position past the string.
        xml.tag_value(tag(XT_STRING_OFFSET), static_cast<unsigned long>(p->tell()));
        xml.tag_value(tag(XT_STRING_VALUE), p->string_read());
        xml.tag_end(tag(XT_SECTION_STRING_TABLE_STRING));
    }
    xml.tag_end(tag(XT_SECTION_STRING_TABLE));
    return 0;
}

// ---- sections ----

ELF_SECTION::ELF_SECTION(OF_SECTION_TABLE *t, uint32_t index)
    : OF_SECTION(t, index), shdr_(new (of_zalloc(t->mzone(), sizeof(Elf32_Shdr))) Elf32_Shdr{}) {}

// Changing the type can turn a relocation section into an ordinary one or the reverse, so the
// section named by sh_info must forget its cached list of tables in both cases.
void ELF_SECTION::set_sh_type(uint32_t type) {
    require_at_most(OFS_LOCKED);
    // Sampled before the assignment, since is_reloc() answers for the new type afterwards.
    const bool was_reloc = is_reloc();
    shdr_->sh_type = type;
    // The section it applies to gains or loses a relocation table.
    if (was_reloc || is_reloc()) static_cast<ELF_SECTION_TABLE *>(table)->discard_reloc_tables(sh_info());
}

// Unlike sh_type and sh_info, the link plays no part in collecting relocation tables, so no cached
// list has to be dropped here.
void ELF_SECTION::set_sh_link(uint32_t link) {
    require_at_most(OFS_LOCKED);
    shdr_->sh_link = link;
}

void ELF_SECTION::set_sh_info(uint32_t info) {
    require_at_most(OFS_LOCKED);
    const uint32_t was = shdr_->sh_info;
    shdr_->sh_info = info;
    // A relocation section's sh_info names the section it applies to: both the former and
    // the new one collect their tables again.
    if (is_reloc() && was != info) {
        auto *st = static_cast<ELF_SECTION_TABLE *>(table);
        st->discard_reloc_tables(was);
        st->discard_reloc_tables(info);
    }
}

void ELF_SECTION::sh_add_flags(uint32_t bits) {
    require_at_most(OFS_LOCKED);
    shdr_->sh_flags |= bits;
}

void ELF_SECTION::sh_del_flags(uint32_t bits) {
    require_at_most(OFS_LOCKED);
    shdr_->sh_flags &= ~bits;
}

// A section header has one address field, sh_addr, and that holds the run address. The load
// address is therefore kept beside the header and does not appear in it.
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
    // a & (a - 1) clears the lowest set bit: 8 & 7 is 0 and passes, 12 & 11 is 8 and is refused.
    // Zero would pass that test, so it is checked by itself. On refusal the former alignment
    // stays.
    if (a == 0 || (a & (a - 1)) != 0) {
        object_file()->set_error(OFE_ILLEGAL, "only powers of 2 are valid alignment values");
        return;
    }
    shdr_->sh_addralign = a;
}

// In ELF terms a section is loaded when SHF_ALLOC is set, so this is a change of that one flag.
void ELF_SECTION::set_loaded(bool loaded) {
    require_at_most(OFS_LOCKED);
    if (loaded)
        sh_add_flags(SHF_ALLOC);
    else
        sh_del_flags(SHF_ALLOC);
}

// Adds the flags of a row to those already set and replaces the type. Old flags survive, which is
// why the callers remove the ones that conflict. A name without a row changes nothing.
void ELF_SECTION::apply_row(const char *row_name) {
    if (const ELF_SPECIAL_SECTION *row =
            static_cast<ELF_SECTION_TABLE *>(table)->find_special_section(row_name)) {
        sh_add_flags(row->flags);
        // Goes through set_sh_type and not the header field, so that cached relocation lists are
        // dropped if the section was a relocation section.
        set_sh_type(row->type);
    }
}

void ELF_SECTION::make_text() {
    require_at_most(OFS_LOCKED);
    apply_row(".text");
    // apply_row takes no flag away: a section that was data before would otherwise end up both
    // writable and executable.
    sh_del_flags(SHF_WRITE);
}

void ELF_SECTION::make_data() {
    require_at_most(OFS_LOCKED);
    apply_row(".data");
    // Removes what an earlier make_text may have left, since the .data row cannot clear it.
    sh_del_flags(SHF_EXECINSTR);
}

// Builds on the .data row, which gives SHT_PROGBITS with SHF_ALLOC and SHF_WRITE, and then takes
// the write flag off again.
void ELF_SECTION::make_rodata() {
    make_data();
    sh_del_flags(SHF_WRITE);
}

// The .bss row sets SHT_NOBITS, a section that has a size but takes no bytes in the file.
void ELF_SECTION::make_bss() {
    require_at_most(OFS_LOCKED);
    apply_row(".bss");
    sh_del_flags(SHF_EXECINSTR);
}

// The value is stored in either case; outside the creation of a section, the call also reports an
// error.
void ELF_SECTION::set_unit_size(uint32_t bits) {
    require_at_most(OFS_LOCKED);
    set_address_unit_size(bits);
    // Creating a debug section asks for 8-bit units, which ELF has anyway: reporting that
    // would hide every later error of the file.
    if (!static_cast<ELF_SECTION_TABLE *>(table)->creating_section())
        object_file()->set_error(OFE_DEVELOPMENT, "cannot set unit size in ELF");
}

// A size can be given just to sections without raw data. For the others lock() copies the length
// of the raw data into sh_size, so a size set here would be lost; a warning says so and nothing
// changes.
void ELF_SECTION::set_size(uint32_t sz) {
    require_at_most(OFS_OPEN);
    if (!has_raw_data()) {
        shdr_->sh_size = sz;
        return;
    }
    object_file()->set_error(
        OFE_WARNING, "cannot set size of sections that have raw data; the size of the raw data will be used");
}

void ELF_SECTION::clear() {
    require_at_most(OFS_OPEN);
    if (has_raw_data()) raw->clear();
    shdr_->sh_size = 0;
    load_address = 0;
    shdr_->sh_addr = 0;
    // Its relocations go with it.
    OF_SECTION_TABLE *st = section_table();
    // Relocation sections that apply to this one are found by sh_info. The s != this test spares
    // the section itself when it is a relocation section whose sh_info holds its own index.
    for (uint32_t i = 0; i < st->get_count(); i++)
        if (auto *s = static_cast<ELF_SECTION *>(st->get_section(i)))
            if (s->is_reloc() && s->sh_info() == index() && s != this) st->delete_section(i);
    // Gaps are closed once, after the loop. Renumbering inside it would shift sections still to be
    // visited and change the index() they are compared with.
    st->compact();
}

// Adds a relocation to the first table of the wanted kind that applies to this section, and
// creates a section for it when there is none. A section may have a REL and a RELA table side by
// side, so the kind has to match. Returns null if no section or table could be made.
OF_RELOC *ELF_SECTION::new_reloc(bool with_addend) {
    require_at_most(OFS_OPEN);
    const uint32_t want = with_addend ? SHT_RELA : SHT_REL;
    ELF_RELOC_TABLE *rt = nullptr;
    for (uint32_t k = 0; k < get_reloc_table_count() && !rt; k++) {
        auto *t = static_cast<ELF_RELOC_TABLE *>(get_reloc_table(k));
        if (t && t->elf_section()->sh_type() == want) rt = t;
    }
    if (!rt) {
        std::string nm = std::string(with_addend ? ".rela" : ".rel") + name();
        OF_SECTION_TABLE *st = section_table();
        auto *s = static_cast<ELF_SECTION *>(st->new_section(nm.c_str()));
        if (!s) return nullptr;
        // new_section has already chosen a type by name, but that can be the wrong one: ".rel"
        // joined to a section called "abc" is ".relabc", whose longest matching row is .rela. Type
        // and record size are therefore set again from the wanted kind.
        s->set_sh_type(want);
        s->shdr()->sh_entsize = with_addend ? ELF32_RELA_SIZE : ELF32_REL_SIZE;
        // The search above cached this section's list of tables. Setting sh_info drops that list,
        // so the next query finds the new section too.
        s->set_sh_info(index());
        OF_SYMBOL_TABLE *symbols = object_file()->get_symbol_table();
        // Relocations name symbols by index, and sh_link says in which table. Without an ELF
        // symbol table the link keeps the value it was created with.
        if (auto *sy = symbols ? symbols->as_elf() : nullptr) s->set_sh_link(sy->section()->index());
        rt = s->reloc_table();
    }
    return rt ? rt->new_reloc() : nullptr;
}

// Resets the whole header to zero, which is the form ELF reserves for index 0. new_section and
// reorder use it for the leading entry.
void ELF_SECTION::make_null() {
    require_at_most(OFS_LOCKED);
    *shdr_ = Elf32_Shdr{};
}

// The view is made on first use and kept in the zone. The type is tested on each call, so after a
// change of sh_type the accessor returns null even if the object exists. The other typed accessors
// follow the same pattern.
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

// Finds the tables that apply to this section by going through all sections for relocation
// sections whose sh_info is this index. The result is kept until discard_reloc_tables, so code
// that changes types, sh_info or section order must discard it.
uint32_t ELF_SECTION::get_reloc_table_count() {
    if (!reloc_lists)
        reloc_lists = new (of_zalloc(mzone(), sizeof(OF_PTR_ARRAY<OF_RELOC_TABLE *>)))
            OF_PTR_ARRAY<OF_RELOC_TABLE *>(mzone(), 2);
    if (!reloc_lists_built) {
        // The array is reused after a discard. Emptying it first keeps old entries from staying
        // behind when the new list is shorter.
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

// Asking for the count builds the list if needed, so reloc_lists exists by the time it is read. An
// index past the end gives null.
OF_RELOC_TABLE *ELF_SECTION::get_reloc_table(uint32_t i) {
    return i < get_reloc_table_count() ? reloc_lists->get(i) : nullptr;
}

ELF_SYMBOL_TABLE *ELF_SECTION::symbol_table() {
    if (!is_symbol_table()) return nullptr;
    if (!symbols) symbols = new (mzone()) ELF_SYMBOL_TABLE(this);
    return symbols;
}

// The machine database is asked first, because processor-specific type numbers mean different
// things on different machines. Then come the generic names, and at last a hexadecimal text in the
// shared buffer.
const char *ELF_SECTION::sh_type_name(uint32_t type) {
    const char *text = nullptr;
    if (OF_MACHINE_DB *db = object_file()->get_machine_db())
        if (db->get_sh_type_name(this, type, &text) && text) return text;
    // The position in the array is the type number, so 12 and 13, which have no name, need null
    // entries to keep SHT_INIT_ARRAY at 14.
    static const char *const names[] = {
        "SHT_NULL",       "SHT_PROGBITS",      "SHT_SYMTAB", "SHT_STRTAB",      "SHT_RELA",
        "SHT_HASH",       "SHT_DYNAMIC",       "SHT_NOTE",   "SHT_NOBITS",      "SHT_REL",
        "SHT_SHLIB",      "SHT_DYNSYM",        nullptr,      nullptr,           "SHT_INIT_ARRAY",
        "SHT_FINI_ARRAY", "SHT_PREINIT_ARRAY", "SHT_GROUP",  "SHT_SYMTAB_SHNDX"};
    if (type < sizeof names / sizeof names[0] && names[type]) return names[type];
    // Reached for the null entries and for numbers past the array: type 19 gives "SHT_0x00000013".
    snprintf(fallback_name, sizeof fallback_name, "SHT_0x%08lx", static_cast<unsigned long>(type));
    return fallback_name;
}

// Expects a single bit. A value with several bits set matches no case of the switch and, unless
// the machine database knows it, comes out as a hexadecimal number.
const char *ELF_SECTION::sh_flag_name(uint32_t bit) {
    const char *text = nullptr;
    if (OF_MACHINE_DB *db = object_file()->get_machine_db())
        if (db->get_sh_flag_name(this, bit, &text) && text) return text;
    switch (bit) {
    case SHF_WRITE: return "SHF_WRITE";
    case SHF_ALLOC: return "SHF_ALLOC";
    case SHF_EXECINSTR: return "SHF_EXECINSTR";
    case SHF_MERGE: return "SHF_MERGE";
    case SHF_STRINGS: return "SHF_STRINGS";
    case SHF_INFO_LINK: return "SHF_INFO_LINK";
    case SHF_LINK_ORDER: return "SHF_LINK_ORDER";
    case SHF_OS_NONCONFORMING: return "SHF_OS_NONCONFORMING";
    case SHF_GROUP: return "SHF_GROUP";
    case SHF_TLS: return "SHF_TLS";
    default: break;
    }
    snprintf(fallback_name, sizeof fallback_name, "SHF_0x%08lx", static_cast<unsigned long>(bit));
    return fallback_name;
}

// Builds the ELF rows in a table of its own so that they come before the rows already in the
// caller's table, then hands the joined table back and lets the base class continue with it.
void ELF_SECTION::fill_info_table(TEXT_TABLE &table) {
    TEXT_TABLE t;
    int k = 0;
    auto cell = [&](const char *text) {
        // Cells fill four columns from left to right, two label and value pairs to a row: cell 5
        // lands in row 1, column 1. Cells set directly must advance k too, or the next one
        // overwrites them.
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
    // What sh_link and sh_info refer to depends on the type, so the labels are chosen by it. Types
    // without a case show neither field.
    switch (shdr_->sh_type) {
    case SHT_GROUP:
        cell("Symbol Table:");
        cell(section_name(shdr_->sh_link));
        cell("Group Symbol ID:");
        // For a group, sh_info is a symbol index and not a section index, so it is printed as a
        // number and not looked up as a name.
        t.set_cell(k / 4, k % 4, "%ld", static_cast<long>(shdr_->sh_info)), k++;
        break;
    case SHT_SYMTAB_SHNDX:
    case SHT_GNU_VERSYM:
    case SHT_HASH:
        cell("Symbol Table:");
        cell(section_name(shdr_->sh_link));
        break;
    case SHT_REL:
    case SHT_RELA:
        cell("Symbol Table:");
        cell(section_name(shdr_->sh_link));
        cell("Section Relocated:");
        cell(section_name(shdr_->sh_info));
        cell("Reloc Size:");
        t.set_cell(k / 4, k % 4, "%ld bytes",
                   static_cast<long>(shdr_->sh_type == SHT_RELA ? ELF32_RELA_SIZE : ELF32_REL_SIZE)),
            k++;
        break;
    case SHT_DYNAMIC:
    case SHT_GNU_VERDEF:
    case SHT_GNU_VERNEED:
    case SHT_SYMTAB:
    case SHT_DYNSYM:
        cell("String Table:");
        cell(section_name(shdr_->sh_link));
        break;
    default: break;
    }
    cell("ELF sh_flags:");
    t.set_cell(k / 4, k % 4, "0x%08x", shdr_->sh_flags), k++;
    for (uint32_t bit = 0; bit < 32; bit++) {
        // The constant is unsigned because the loop reaches bit 31, which a signed int could not
        // hold as a positive value.
        uint32_t b = 1u << bit;
        if (!(shdr_->sh_flags & b)) continue;
        const char *n = sh_flag_name(b);
        if (n && *n) {
            cell("ELF sh_flag:");
            cell(n);
        }
    }
    // The caller's rows must be appended before the assignment, which replaces them.
    t.append_rows(table);
    table = t;
    OF_SECTION::fill_info_table(table);
}

// Writes the header fields, then the raw bytes, then the decoded form from each view that fits the
// type. Results of the views are combined, so a failure in one does not stop the others.
int ELF_SECTION::dump_xml(XMLGEN &xml) {
    xml.tag_begin(tag(XT_SECTION_TABLE_SECTION));
    xml.tag_value(tag(XT_SECTION_TABLE_SECTION_INDEX), static_cast<unsigned long>(index()));
    xml.tag_begin(tag(XT_ELF32_SHDR));
    xml.tag_value(tag(XT_SH_NAME), static_cast<unsigned long>(shdr_->sh_name));
    xml.tag_value(tag(XT_ELF32_SHDR_SH_NAME_STRING), name());
    xml.tag_value(tag(XT_SH_TYPE), sh_type_name(shdr_->sh_type));
    xml.tag_begin(tag(XT_SH_FLAGS));
    for (uint32_t bit = 0; bit < 32; bit++) {
        uint32_t b = 1u << bit;
        if (!(shdr_->sh_flags & b)) continue;
        const char *n = sh_flag_name(b);
        if (n && *n) xml.tag_value(tag(XT_SH_FLAGS_FLAG), n);
    }
    xml.tag_end(tag(XT_SH_FLAGS));
    xml.tag_value(tag(XT_SH_ADDR), static_cast<unsigned long>(shdr_->sh_addr));
    xml.tag_value(tag(XT_SH_OFFSET), static_cast<unsigned long>(shdr_->sh_offset));
    xml.tag_value(tag(XT_SH_SIZE), static_cast<unsigned long>(shdr_->sh_size));
    xml.tag_value(tag(XT_SH_LINK), static_cast<unsigned long>(shdr_->sh_link));
    xml.tag_value(tag(XT_SH_INFO), static_cast<unsigned long>(shdr_->sh_info));
    xml.tag_value(tag(XT_SH_ADDRALIGN), static_cast<unsigned long>(shdr_->sh_addralign));
    xml.tag_value(tag(XT_SH_ENTSIZE), static_cast<unsigned long>(shdr_->sh_entsize));
    xml.tag_end(tag(XT_ELF32_SHDR));
    int rc = 0;
    // Empty sections and those without raw data get no data element. xml_tag_data returns 1 on
    // every path, so its result is kept out of rc.
    if (has_raw_data() && raw->size() != 0)
        xml_tag_data(xml, tag(XT_SECTION_TABLE_SECTION_RAW_DATA), raw->data(), raw->size());
    // An accessor returns null when the section is not of its kind, so this chain needs no switch
    // on the type.
    if (ELF_RELOC_TABLE *rt = reloc_table()) rc |= rt->dump_xml(xml);
    if (ELF_SYMBOL_TABLE *sy = symbol_table()) rc |= sy->dump_xml(xml);
    if (ELF_STRING_TABLE *st = string_table()) rc |= st->dump_xml(xml);
    if (ELF_SYMBOL_HASH *h = hash_table()) rc |= h->dump_xml(xml);
    if (ELF_GROUP_TABLE *g = group()) rc |= g->dump_xml(xml);
    if (ELF_DYNAMIC_TABLE *dt = dynamic_table()) rc |= dt->dump_xml(xml);
    if (ELF_VERDEF_TABLE *vd = verdef_table()) rc |= vd->dump_xml(xml);
    if (ELF_VERNEED_TABLE *vn = verneed_table()) rc |= vn->dump_xml(xml);
    if (ELF_BUILD_ATTR_TABLE *ba = build_attr_table()) rc |= ba->dump_xml(xml);
    xml.tag_end(tag(XT_SECTION_TABLE_SECTION));
    return rc;
}

// ---- the table ----

ELF_SECTION_TABLE::ELF_SECTION_TABLE(ELF_FILE *f)
    : OF_SECTION_TABLE(f),
      header_bytes(new (of_zalloc(f->mzone(), sizeof(DATA_MAP))) DATA_MAP(f->mzone(), 256)) {}

// Returns the table to the state of a new file: standard header size, and names_usable true
// because no damaged name table is known yet. read_table starts from here.
void ELF_SECTION_TABLE::clear() {
    require_at_most(OFS_OPEN);
    header_bytes->clear();
    entry_size = ELF32_SHDR_SIZE;
    names_usable = true;
    OF_SECTION_TABLE::clear();
}

// The base class gets its sections through this hook. That they are ELF_SECTION objects is what
// the static casts across this code rely on.
OF_SECTION *ELF_SECTION_TABLE::alloc_section(uint32_t index) {
    return new (mzone()) ELF_SECTION(this, index);
}

// Takes in the header table but loads no section by itself. A bad table extent returns -1 and
// leaves the table cleared or partly read; problems found by the two later checks are reported
// through set_error, while the result stays 0.
int ELF_SECTION_TABLE::read_table(uint32_t off, uint32_t esize, uint32_t n) {
    clear();
    ELF_TABLE_EXTENT table;
    if (elf_read_header_table(file, elf_section_header_rule, off, esize, n, header_bytes, table) < 0)
        return -1;
    if (table.count == 0) return 0;
    entry_size = table.entry_size;
    file_offset = table.offset;
    set_count(table.count);
    // Needs entry_size, file_offset and count, all set just above. It also has to come before
    // check_overlaps, which loads sections to name them in its report and so depends on
    // names_usable.
    names_usable = check_names_table();
    check_overlaps();
    return 0;
}

// Sorts the file ranges by their start and sweeps over them once, reporting the first overlap that
// matters.
void ELF_SECTION_TABLE::check_overlaps() {
    // Loaded and relocation sections whose bytes overlap another section's would hand one
    // table's bytes to another: the model could not copy both.
    struct EXTENT {
        // 64 bits, since the sum of two 32-bit fields can pass the limit: offset 0xFFFFFFF0 with
        // size 0x20 ends at 0x100000010.
        uint64_t begin, end;
        uint32_t index;
        bool strict;
    };
    std::vector<EXTENT> extents;
    // Starts at 1 because section 0 has no bytes of its own, even when its size field is in use.
    for (uint32_t i = 1; i < count; i++) {
        const Elf32_Shdr h = header_of(i);
        // SHT_NOBITS sections have a size but no bytes in the file, so they cannot overlap
        // anything there.
        if (h.sh_type == SHT_NULL || h.sh_type == SHT_NOBITS || h.sh_size == 0) continue;
        const bool strict = (h.sh_flags & SHF_ALLOC) || h.sh_type == SHT_REL || h.sh_type == SHT_RELA;
        extents.push_back({h.sh_offset, uint64_t(h.sh_offset) + h.sh_size, i, strict});
    }
    // Equal starts are ordered by index, so the same file gives the same report each time.
    std::sort(extents.begin(), extents.end(), [](const EXTENT &a, const EXTENT &b) {
        return a.begin != b.begin ? a.begin < b.begin : a.index < b.index;
    });
    // The extent reaching furthest so far, among all and among the strict ones.
    const EXTENT *any = nullptr, *strict = nullptr;
    for (const EXTENT &x : extents) {
        // A strict extent may overlap no other, while a lax one is held against strict extents
        // alone. Take lax ranges 0x100-0x200 and 0x180-0x280: they pass together, but a strict one
        // starting at 0x240 is reported against the second, which reaches furthest.
        const EXTENT *other = x.strict ? any : strict;
        if (other && x.begin < other->end) {
            ELF_SECTION *a = elf_section(other->index), *b = elf_section(x.index);
            file->set_error(
                OFE_CORRUPT, "\"%s\": %s (0x%08llx-0x%08llx) and %s (0x%08llx-0x%08llx) overlap in the file",
                file->get_file_name(), elf_section_label(other->index, a ? a->name() : "").c_str(),
                static_cast<unsigned long long>(other->begin), static_cast<unsigned long long>(other->end),
                elf_section_label(x.index, b ? b->name() : "").c_str(),
                static_cast<unsigned long long>(x.begin), static_cast<unsigned long long>(x.end));
            // One report is enough to mark the file as corrupt; the sweep does not go on to list
            // further pairs.
            return;
        }
        // The furthest end is kept, not the latest extent: a long early range can still cover a
        // section that comes after several short ones.
        if (!any || x.end > any->end) any = &x;
        if (x.strict && (!strict || x.end > strict->end)) strict = &x;
    }
}

// Decodes a header from the stored table bytes without creating a section, so the checks can run
// before anything is loaded. An index past the end gives an all-zero header.
Elf32_Shdr ELF_SECTION_TABLE::header_of(uint32_t index) {
    Elf32_Shdr h{};
    if (index >= count) return h;
    // The step is the entry size of the file, which need not be the size of the structure. The
    // product is formed in 64 bits before it is narrowed.
    header_bytes->seek(static_cast<uint32_t>(static_cast<uint64_t>(index) * entry_size));
    elf_read(*header_bytes, h, file->is_byte_swapped());
    return h;
}

// Decides whether section names can be looked up at all. When it returns false, read_table clears
// names_usable and shstrtab() answers null, so sections load without names.
bool ELF_SECTION_TABLE::check_names_table() {
    // Only e_shstrndx 0 means "no names"; any other value must lead to a usable string
    // table, or every section would silently lose its name.
    ELF_FILE *ef = elf_file();
    const uint32_t given = ef->ehdr().e_shstrndx;
    if (given == 0) return true;
    const char *path = file->get_file_name();
    uint32_t index = given;
    // e_shstrndx has 16 bits. For a larger index it holds the SHN_XINDEX escape, and the real
    // value stands in sh_link of section 0.
    if (given == SHN_XINDEX) {
        index = header_of(0).sh_link;
        if (index == 0 || index >= count) {
            file->set_error(
                OFE_CORRUPT,
                "\"%s\": e_shstrndx is SHN_XINDEX, and section 0's sh_link %lu names no section (the "
                "file has %lu)",
                path, static_cast<unsigned long>(index), static_cast<unsigned long>(count));
            return false;
        }
    } else if (index >= count) {
        file->set_error(OFE_CORRUPT, "\"%s\": e_shstrndx %lu names no section (the file has %lu)", path,
                        static_cast<unsigned long>(index), static_cast<unsigned long>(count));
        return false;
    }
    const Elf32_Shdr h = header_of(index);
    char what[64];
    snprintf(what, sizeof what, "the section-name table, section %lu (e_shstrndx),",
             static_cast<unsigned long>(index));
    if (h.sh_type != SHT_STRTAB) {
        file->set_error(OFE_CORRUPT, "\"%s\": %s has sh_type 0x%lx, not SHT_STRTAB", path, what,
                        static_cast<unsigned long>(h.sh_type));
        return false;
    }
    if (h.sh_size == 0) {
        file->set_error(OFE_CORRUPT, "\"%s\": %s is empty", path, what);
        return false;
    }
    // Range ends are computed in 64 bits so that a huge size cannot wrap round and seem to lie
    // before the tables it is compared with.
    const uint64_t lo = h.sh_offset, hi = lo + h.sh_size;
    const uint64_t table_lo = file_offset, table_hi = table_lo + uint64_t(count) * entry_size;
    // Two ranges overlap when each starts before the other ends. A header table at 0x200-0x390 and
    // names at 0x380-0x3C0 do, as 0x380 < 0x390 and 0x200 < 0x3C0. The ELF header begins at 0, so
    // there the start alone decides.
    const char *over = lo < ELF32_EHDR_SIZE             ? "the ELF header"
                       : lo < table_hi && table_lo < hi ? "the section header table"
                                                        : nullptr;
    if (over) {
        file->set_error(OFE_CORRUPT, "\"%s\": %s at offset 0x%08lx overlaps %s", path, what,
                        static_cast<unsigned long>(h.sh_offset), over);
        return false;
    }
    // Bytes past the end of the file are reported when the section is loaded.
    if (hi > file->object_size()) return true;
    uint8_t first = 0, last = 0;
    // The two end bytes are read into small maps, which avoids loading the whole table. The maps
    // live in an inner block so that they are destroyed before the zone that holds their memory.
    MZONE *scratch = of_new_zone(1024);
    {
        DATA_MAP ends(scratch, 16);
        file->get_file_data(&ends, h.sh_offset, 1);
        ends.seek(0);
        // A byte that could not be read counts as 1, so that it fails the NUL test below.
        first = ends.size() ? ends.UINT8_read() : 1;
        DATA_MAP tail(scratch, 16);
        file->get_file_data(&tail, static_cast<uint32_t>(hi - 1), 1);
        tail.seek(0);
        last = tail.size() ? tail.UINT8_read() : 1;
    }
    of_delete_zone(scratch);
    // The leading NUL makes offset 0 the empty name, and the closing one ensures that the last
    // string ends inside the table.
    if (first != 0 || last != 0) {
        file->set_error(OFE_CORRUPT, "\"%s\": %s does not begin and end with a NUL byte", path, what);
        return false;
    }
    return true;
}

// Creates a section on first request: header, bytes, name and then the checks, in that order.
// Later calls return the stored object. Without an input file, or past the end, it returns what is
// stored and reads nothing.
OF_SECTION *ELF_SECTION_TABLE::load_section(uint32_t index) {
    if (!file->has_input_file() || index >= count) return stored_section(index);
    if (OF_SECTION *s = stored_section(index)) return s;
    auto *s = static_cast<ELF_SECTION *>(alloc_section(index));
    // Stored before its name is looked up, because shstrtab() may ask for this same section when
    // it is the name table. It then finds the stored object; otherwise the two calls would load
    // each other without end.
    store_section(index, s);
    header_bytes->seek(static_cast<uint32_t>(static_cast<uint64_t>(index) * entry_size));
    // h refers to the section's own header, so it shows the file's values once the next statement
    // has filled them in.
    const Elf32_Shdr &h = *s->shdr();
    elf_read(*header_bytes, *s->shdr(), file->is_byte_swapped());
    // Bytes that run past the end are not read; the section is named before it is reported.
    const bool in_file = !s->has_raw_data() || uint64_t(h.sh_offset) + h.sh_size <= file->object_size();
    // Asked after the header is read, since whether there are bytes depends on the type. The bytes
    // must also be there before the name lookup: the name table takes its own name from them.
    if (s->has_raw_data() && in_file) {
        file->get_file_data(s->raw_data_map(), h.sh_offset, h.sh_size);
        s->raw_data_map()->set_endian(file->get_endian());
    }
    if (ELF_STRING_TABLE *names = shstrtab()) {
        // A null answer means that the offset lies outside the name table. The section is kept,
        // without that name, and the error is recorded.
        if (const char *nm = names->get_string(h.sh_name))
            s->set_name(nm);
        else
            file->set_error(OFE_CORRUPT,
                            "\"%s\": section %lu has sh_name 0x%lx, past the end of the section-name table "
                            "(0x%lx bytes)",
                            file->get_file_name(), static_cast<unsigned long>(index),
                            static_cast<unsigned long>(h.sh_name),
                            static_cast<unsigned long>(names->get_pool()->size()));
    }
    const std::string what = elf_section_label(index, s->name());
    if (!in_file) {
        // Types with a table rule go through the table check, which also knows the record size;
        // the others get a plain range check.
        if (const ELF_TABLE_RULE *rule = elf_section_table_rule(h.sh_type)) {
            ELF_TABLE_EXTENT unused;
            elf_check_table(file, what, *rule, h.sh_offset, h.sh_size, h.sh_entsize, true, unused);
        } else {
            elf_check_range(file, what, h.sh_offset, h.sh_size);
        }
    } else {
        ELF_TABLE_EXTENT unused;
        // Called for the errors it reports about a table's size or record size; the extent itself
        // is not needed here.
        s->table_extent(unused);
    }
    return s;
}

// The size comes from get_size() and not from sh_size, which for raw data is brought up to date at
// locking.
bool ELF_SECTION::table_extent(const ELF_TABLE_RULE &rule, ELF_TABLE_EXTENT &out) {
    // The bytes are in memory by now: a range outside the file was reported on loading.
    return elf_check_table(object_file(), elf_section_label(index(), name()), rule, shdr_->sh_offset,
                           get_size(), shdr_->sh_entsize, false, out);
}

// A type without a table rule has no record format to violate, so the extent covers the whole
// section and the call succeeds.
bool ELF_SECTION::table_extent(ELF_TABLE_EXTENT &out) {
    if (const ELF_TABLE_RULE *rule = elf_section_table_rule(shdr_->sh_type)) return table_extent(*rule, out);
    out = ELF_TABLE_EXTENT{shdr_->sh_offset, 1, get_size()};
    return true;
}

void ELF_SECTION_TABLE::load_all() {
    if (!file->has_input_file()) return;
    for (uint32_t i = 0; i < count; i++) load_section(i);
}

// Resolves the SHN_XINDEX escape, so callers get the real index in both encodings. 0 means that
// the file has no section names.
uint32_t ELF_SECTION_TABLE::shstrndx() {
    uint32_t i = elf_file()->ehdr().e_shstrndx;
    if (i == SHN_XINDEX) {
        ELF_SECTION *s0 = count > 0 ? static_cast<ELF_SECTION *>(get_section(0)) : nullptr;
        i = s0 ? s0->sh_link() : 0;
    }
    return i;
}

// The counterpart of shstrndx(): an index above SHN_MAX_DIRECT goes to sh_link of section 0, with
// the escape in the ELF header. Section 0 must therefore exist before a large index is set.
void ELF_SECTION_TABLE::set_shstrndx(uint32_t index) {
    require_at_most(OFS_OPEN);
    if (index > SHN_MAX_DIRECT) {
        elf_file()->ehdr().e_shstrndx = SHN_XINDEX;
        if (ELF_SECTION *s0 = elf_section(0)) s0->set_sh_link(index);
    } else {
        elf_file()->ehdr().e_shstrndx = static_cast<uint16_t>(index);
    }
}

// Returns null in each case where names cannot be had: none declared, index out of range, table
// found damaged, or a section that is not a string table. Callers treat null as "no names".
ELF_STRING_TABLE *ELF_SECTION_TABLE::shstrtab() {
    uint32_t i = shstrndx();
    // A damaged name table was reported on reading; it names nothing.
    if (!names_usable || i == 0 || i >= count) return nullptr;
    ELF_SECTION *s = elf_section(i);
    return s ? s->string_table() : nullptr;
}

// Lets the machine database replace a standard name with the one its platform uses. If it declines
// or gives null, the name is returned unchanged.
const char *ELF_SECTION_TABLE::map_name(const char *nm) {
    const char *out = nullptr;
    if (OF_MACHINE_DB *db = file->get_machine_db())
        if (db->map_section_name(this, nm, &out) && out) return out;
    return nm;
}

// Creates a section and, if its name matches a special row, gives it that row's type, flags and
// record size. Other names keep the defaults of the base class.
OF_SECTION *ELF_SECTION_TABLE::new_section(const char *nm) {
    require_at_most(OFS_OPEN);
    // Index 0 is reserved in ELF, so the first section asked for in an empty table is preceded by
    // a null one and gets index 1.
    if (count == 0) static_cast<ELF_SECTION *>(OF_SECTION_TABLE::new_section(nullptr))->make_null();
    // While this is set, set_unit_size stores the value without reporting an error. It covers just
    // the base call.
    creating = true;
    auto *s = static_cast<ELF_SECTION *>(OF_SECTION_TABLE::new_section(nm));
    creating = false;
    if (nm)
        if (const ELF_SPECIAL_SECTION *row = find_special_section(nm)) {
            // The row was found by the name as given; the mapped name is used for display and
            // output and does not change the type.
            s->set_name(map_name(nm));
            s->set_sh_type(row->type);
            // All flags are cleared first, because sh_add_flags can add bits but not remove those
            // set during creation.
            s->sh_del_flags(~0u);
            s->sh_add_flags(row->flags);
            s->shdr()->sh_entsize = row->entsize;
            if (row->type == SHT_RELA || row->type == SHT_REL) discard_reloc_tables();
        }
    return s;
}

// Makes the sections collect their relocation tables again at the next query.
void ELF_SECTION_TABLE::discard_reloc_tables() {
    for (uint32_t i = 0; i < count; i++) discard_reloc_tables(i);
}

void ELF_SECTION_TABLE::discard_reloc_tables(uint32_t index) {
    // Only a section already made: the others collect theirs when first asked.
    if (ELF_SECTION *x = static_cast<ELF_SECTION *>(stored_section(index))) x->discard_reloc_tables();
}

// Returns the first match, or 0 for none. That works because section 0 is the null section; for
// SHT_NULL the two answers cannot be told apart.
uint32_t ELF_SECTION_TABLE::find_section_by_type(uint32_t type) {
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (s->sh_type() == type) return i;
    return 0;
}

// Makes a separate pass for each kind of table, so the output is grouped by kind and follows
// section order within a group.
int ELF_SECTION_TABLE::dump(MANAGED_FILE *mf) {
    OF_SECTION_TABLE::dump(mf);
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (ELF_BUILD_ATTR_TABLE *ba = s->build_attr_table()) ba->dump(mf);
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (ELF_SYMBOL_TABLE *sy = s->symbol_table()) sy->dump(mf);
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (ELF_SYMBOL_HASH *h = s->hash_table()) h->dump(mf);
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (ELF_DYNAMIC_TABLE *dt = s->dynamic_table()) dt->dump(mf);
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (ELF_VERDEF_TABLE *vd = s->verdef_table()) vd->dump(mf);
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (ELF_VERNEED_TABLE *vn = s->verneed_table()) vn->dump(mf);
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (ELF_GROUP_TABLE *g = s->group()) g->dump(mf);
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (ELF_STRING_TABLE *st = s->string_table()) st->dump(mf);
    return 0;
}

int ELF_SECTION_TABLE::dump_xml(XMLGEN &xml) {
    int rc = 0;
    xml.tag_begin(tag(XT_SECTION_TABLE));
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i)) rc |= s->dump_xml(xml);
    xml.tag_end(tag(XT_SECTION_TABLE));
    return rc;
}

// ---- special sections ----

void ELF_SECTION_TABLE::add_special_section(const char *nm, uint32_t type, uint32_t entsize, uint32_t flags) {
    // Rows beyond the limit are dropped without a report. A row keeps the name pointer and no
    // copy, so the name must live as long as this table.
    if (extra_count < MAX_EXTRA_ROWS)
        extra_rows[extra_count++] = ELF_SPECIAL_SECTION{nm, type, entsize, flags};
}

// Runs once, at the first lookup by name. What the file and its machine database answer at that
// moment decides which extra rows exist.
void ELF_SECTION_TABLE::build_special_sections() {
    if (specials_built) return;
    // Set before the rows are added, so that a lookup made during registration returns here and
    // does not start over.
    specials_built = true;
    if (elf_file()->uses_versioning()) {
        add_special_section(".gnu.version", SHT_GNU_VERSYM, ELF32_VERSYM_SIZE, SHF_ALLOC);
        add_special_section(".gnu.version_d", SHT_GNU_VERDEF, 0, SHF_ALLOC);
        add_special_section(".gnu.version_r", SHT_GNU_VERNEED, 0, SHF_ALLOC);
    }
    if (OF_MACHINE_DB *db = file->get_machine_db()) db->register_special_sections(this);
}

// An exact name wins at once. Otherwise the longest row name that begins the given name is taken:
// ".rela.text" matches .rel with 4 characters, then .rela with 5, and gets the .rela row.
const ELF_SPECIAL_SECTION *ELF_SECTION_TABLE::find_special_section(const char *nm) {
    if (!nm) return nullptr;
    build_special_sections();
    const ELF_SPECIAL_SECTION *best = nullptr;
    size_t best_len = 0;
    auto consider = [&](const ELF_SPECIAL_SECTION &row) {
        if (strcmp(row.name, nm) == 0) return true;
        size_t n = strlen(row.name);
        // The comparison is strict, so a row with the same name as an earlier one does not replace
        // it; built-in rows come before added ones.
        if (strncmp(row.name, nm, n) == 0 && n > best_len) best = &row, best_len = n;
        return false;
    };
    for (const auto &row : special_sections)
        if (consider(row)) return &row;
    for (int i = 0; i < extra_count; i++)
        if (consider(extra_rows[i])) return &extra_rows[i];
    if (best) return best;
    size_t len = strlen(nm);
    // Reached when no row name begins the given one, so ".foo_shndx" takes the .symtab_shndx row.
    // The nested call ends at once, because that name has an exact row.
    if (len >= 6 && strcmp(nm + len - 6, "_shndx") == 0) return find_special_section(".symtab_shndx");
    return nullptr;
}

// ---- locking ----

bool ELF_SECTION::is_null_section() const {
    const Elf32_Shdr &h = *shdr_;
    // sh_size and sh_link are left out on purpose: in section 0 they may hold the extended section
    // count and the index of the name table, and the section is still the null section.
    return h.sh_name == 0 && h.sh_type == SHT_NULL && h.sh_flags == 0 && h.sh_addr == 0 && h.sh_offset == 0 &&
           h.sh_info == 0 && h.sh_addralign == 0 && h.sh_entsize == 0;
}

ELF_SYMBOL_HASH *ELF_SECTION::hash_table() {
    if (!is_hash()) return nullptr;
    if (!hash) hash = new (mzone()) ELF_SYMBOL_HASH(this);
    return hash;
}

ELF_GNU_HASH *ELF_SECTION::gnu_hash_table() {
    if (!is_gnu_hash()) return nullptr;
    if (!gnu_hash) gnu_hash = new (mzone()) ELF_GNU_HASH(this);
    return gnu_hash;
}

int ELF_SECTION::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED) return lock();
    return 0;
}

// Locks the one view that fits the type and passes its result on. Sections with no decoded view
// need just their size settled.
int ELF_SECTION::lock() {
    require_at_most(OFS_OPEN);
    int rc = 0;
    if (ELF_STRING_TABLE *st = string_table())
        rc = st->set_state(OFS_LOCKED);
    else if (ELF_SYMBOL_TABLE *sy = symbol_table())
        rc = sy->set_state(OFS_LOCKED);
    else if (ELF_SYMBOL_HASH *h = hash_table())
        rc = h->set_state(OFS_LOCKED);
    else if (ELF_GNU_HASH *g = gnu_hash_table())
        rc = g->set_state(OFS_LOCKED);
    else if (ELF_RELOC_TABLE *rt = reloc_table())
        rc = rt->set_state(OFS_LOCKED);
    else if (ELF_DYNAMIC_TABLE *dt = dynamic_table())
        rc = dt->set_state(OFS_LOCKED);
    else if (ELF_GROUP_TABLE *g = group())
        rc = g->set_state(OFS_LOCKED);
    else if (ELF_VERDEF_TABLE *vd = verdef_table())
        rc = vd->set_state(OFS_LOCKED);
    else if (ELF_VERNEED_TABLE *vn = verneed_table())
        rc = vn->set_state(OFS_LOCKED);
    else if (ELF_BUILD_ATTR_TABLE *ba = build_attr_table())
        rc = ba->set_state(OFS_LOCKED);
    // Taken after the view is locked, so that it counts whatever locking did to the bytes.
    if (has_raw_data()) shdr_->sh_size = raw->size();
    return rc;
}

// The type number lies in the processor-specific range and can mean something else on another
// machine, so the file has to confirm it.
bool ELF_SECTION::is_build_attributes() {
    return shdr_->sh_type == SHT_ARM_ATTRIBUTES && object_file()->supports_build_attributes();
}

ELF_BUILD_ATTR_TABLE *ELF_SECTION::build_attr_table() {
    if (!is_build_attributes()) return nullptr;
    if (!attrs) {
        attrs = new (mzone()) ELF_BUILD_ATTR_TABLE(this);
        // Decoded as soon as it is made, so callers get a filled table from the first call.
        attrs->read();
    }
    return attrs;
}

// These types belong to a range whose meaning depends on the system, so they count as version
// tables just in files that use versioning.
bool ELF_SECTION::is_verdef() { return shdr_->sh_type == SHT_GNU_VERDEF && elf_file()->uses_versioning(); }
bool ELF_SECTION::is_verneed() { return shdr_->sh_type == SHT_GNU_VERNEED && elf_file()->uses_versioning(); }
bool ELF_SECTION::is_versym() { return shdr_->sh_type == SHT_GNU_VERSYM && elf_file()->uses_versioning(); }

ELF_DYNAMIC_TABLE *ELF_SECTION::dynamic_table() {
    if (!is_dynamic()) return nullptr;
    if (!dynamic) dynamic = new (mzone()) ELF_DYNAMIC_TABLE(this);
    return dynamic;
}

ELF_VERDEF_TABLE *ELF_SECTION::verdef_table() {
    if (!is_verdef()) return nullptr;
    if (!verdefs) verdefs = new (mzone()) ELF_VERDEF_TABLE(this);
    return verdefs;
}

ELF_VERNEED_TABLE *ELF_SECTION::verneed_table() {
    if (!is_verneed()) return nullptr;
    if (!verneeds) verneeds = new (mzone()) ELF_VERNEED_TABLE(this);
    return verneeds;
}

ELF_GROUP_TABLE *ELF_SECTION::group() {
    if (!is_group()) return nullptr;
    if (!group_) group_ = new (mzone()) ELF_GROUP_TABLE(this);
    return group_;
}

// Membership is recorded in the group sections and not in their members, so all groups have to be
// read before this field can answer.
ELF_GROUP_TABLE *ELF_SECTION::owning_group() {
    static_cast<ELF_SECTION_TABLE *>(table)->load_groups();
    return group_table;
}

void ELF_SECTION_TABLE::load_groups() {
    if (groups_loaded) return;
    // Set before the loop, so that a request for groups made while they are loading does not start
    // the loop again.
    groups_loaded = true;
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i)) s->group();
}

// Locking is a job for the table as a whole, because the sections must be locked in a set order.
// Formatting has no such order and is simply passed to each section.
int ELF_SECTION_TABLE::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED) return lock();
    if (s == OFS_FORMATTED)
        for (uint32_t i = 0; i < count; i++)
            if (ELF_SECTION *x = elf_section(i)) x->set_state(OFS_FORMATTED);
    return 0;
}

// Removes a section and sets references to it to 0, which stands for "none". References to other
// sections keep their old numbers until update_index_references maps them.
void ELF_SECTION_TABLE::delete_section(uint32_t index) {
    // Groups read their members by the file's indexes: before anything moves.
    load_groups();
    OF_SECTION_TABLE::delete_section(index);
    for (uint32_t i = 0; i < count; i++) {
        ELF_SECTION *s = elf_section(i);
        if (!s) continue;
        // sh_link names a section for the listed types alone; in others the value is left as it
        // is.
        switch (s->sh_type()) {
        case SHT_SYMTAB:
        case SHT_HASH:
        case SHT_DYNAMIC:
        case SHT_DYNSYM:
        case SHT_GROUP:
        case SHT_SYMTAB_SHNDX:
        case SHT_GNU_HASH:
            if (s->sh_link() == index) s->set_sh_link(0);
            break;
        case SHT_RELA:
        case SHT_REL:
            if (s->sh_link() == index)
                s->set_sh_link(0);
            else if (s->sh_info() == index)
                s->set_sh_info(0);
            break;
        default: break;
        }
    }
}

// Carries a change of numbering into everything that stores a section index: the ELF header,
// cached indexes, section links, symbols, groups and segments. Does nothing if no index has
// changed.
void ELF_SECTION_TABLE::update_index_references() {
    require_at_most(OFS_LOCKED);
    if (!indices_changed) return;
    ELF_FILE *ef = elf_file();
    // Old indexes become new ones and deleted sections become 0: if section 5 moved to 3, a link
    // of 5 turns into 3.
    auto remap = [&](uint32_t i) {
        uint32_t to = current_index(i);
        return to == ELF_INDEX_GONE ? 0u : to;
    };
    ef->ehdr().e_shentsize = static_cast<uint16_t>(entry_size);
    ef->ehdr().e_shnum = static_cast<uint16_t>(count);
    uint32_t names = shstrndx();
    // 0 means that there is no name table and must not be mapped like an index.
    if (names) set_shstrndx(remap(names));
    ef->remap_cached_indexes(this);
    const bool versions = ef->uses_versioning();
    for (uint32_t i = 0; i < count; i++) {
        ELF_SECTION *s = elf_section(i);
        if (!s) continue;
        // The cached lists were collected by comparing sh_info with the old indexes.
        s->discard_reloc_tables();
        switch (s->sh_type()) {
        case SHT_GNU_VERSYM:
        case SHT_GNU_VERDEF:
        case SHT_GNU_VERNEED:
            // Skipped in files without versioning, where these type numbers need not be version
            // tables and the link need not be a section index.
            if (versions) s->set_sh_link(remap(s->sh_link()));
            break;
        case SHT_SYMTAB:
        case SHT_HASH:
        case SHT_DYNAMIC:
        case SHT_DYNSYM:
        case SHT_GROUP:
        case SHT_SYMTAB_SHNDX:
        case SHT_GNU_HASH: s->set_sh_link(remap(s->sh_link())); break;
        case SHT_RELA:
        case SHT_REL:
            s->set_sh_link(remap(s->sh_link()));
            // Both fields of a relocation section are indexes: the symbol table and the section it
            // applies to.
            s->set_sh_info(remap(s->sh_info()));
            break;
        default: break;
        }
        // Symbols and group members hold section numbers in their own records, outside the section
        // headers.
        if (ELF_SYMBOL_TABLE *sy = s->symbol_table()) sy->remap_section_ids(*index_map);
        if (ELF_GROUP_TABLE *g = s->group()) g->remap_sections(*index_map);
    }
    ef->segment_table()->remap_section_indices(this);
    OF_SECTION_TABLE::update_index_references();
}

// Puts the null section first, then the groups, then the rest in their former order. ELF wants a
// group's header ahead of those of its members. From null, .text, .group, .data the order becomes
// 0, 2, 1, 3, so old index 1 maps to 2 and 2 to 1.
void ELF_SECTION_TABLE::reorder() {
    require_at_most(OFS_OPEN);
    // load_section finds a header in the file's table by index, so everything must be loaded while
    // indexes still match the file.
    load_all();
    load_groups();
    ELF_SECTION *first = count ? elf_section(0) : nullptr;
    if (first && first->sh_type() != SHT_NULL)
        file->set_error(OFE_INTERNAL, "section 0 is not a NULL section");
    std::vector<ELF_SECTION *> order;
    order.reserve(count + 1);
    uint32_t from = 1;
    if (first && first->sh_type() == SHT_NULL) {
        order.push_back(first);
    } else {
        // A fresh null section leads; a former section 0 of another type stays as an
        // ordinary section, so nothing of it is lost.
        auto *n = static_cast<ELF_SECTION *>(OF_SECTION_TABLE::new_section(nullptr));
        n->make_null();
        order.push_back(n);
        from = 0;
    }
    // If a null section was just added, it is already part of this count. The test against
    // order[0] in the second loop keeps it from being listed twice.
    const uint32_t old_count = count;
    for (uint32_t i = from; i < old_count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (s->is_group()) order.push_back(s);
    for (uint32_t i = from; i < old_count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (!s->is_group() && s != order[0]) order.push_back(s);
    // Nothing is renumbered when the order is right already. A differing length means that some
    // slot was empty and has to go.
    bool same = order.size() == count;
    for (uint32_t i = 0; same && i < order.size(); i++) same = order[i]->index() == i;
    if (same) return;
    MZONE *scratch = of_new_zone(1024);
    {
        OF_PTR_ARRAY<uint32_t> map(scratch, 64);
        // Each old index starts as gone; those of the sections in the new order are overwritten
        // below.
        for (uint32_t i = 0; i < count; i++) map[i] = ELF_INDEX_GONE;
        // Unlike the map, this array becomes the table's own storage, so it comes from the lasting
        // zone and not the scratch one.
        auto *fresh = new (of_zalloc(mzone(), sizeof(OF_PTR_ARRAY<OF_SECTION *>)))
            OF_PTR_ARRAY<OF_SECTION *>(mzone(), 64);
        for (uint32_t i = 0; i < order.size(); i++) {
            // Reads the old index, so it must come before set_index.
            map[order[i]->index()] = i;
            order[i]->set_index(i);
            (*fresh)[i] = order[i];
        }
        fresh->resize(static_cast<uint32_t>(order.size()));
        sections = fresh;
        remap_indices(map);
        count = static_cast<uint32_t>(order.size());
        // Has to run inside this block, while the map in the scratch zone still exists.
        update_index_references();
    }
    of_delete_zone(scratch);
}

// Creates a name table if the file declares none. A declared one is kept, even if it was found
// damaged.
void ELF_SECTION_TABLE::ensure_shstrtab() {
    if (shstrndx() != 0) return;
    OF_SECTION *s = new_section(".shstrtab");
    if (!s) return;
    set_shstrndx(s->index());
    // shstrtab() refuses to return a table while this is false.
    names_usable = true;
}

// Brings the table into its final order and settles all contents before layout. Loading comes
// first, while indexes match the file; names are canonicalized, gaps closed and sections reordered
// before anything is locked, because locked views may store section numbers.
int ELF_SECTION_TABLE::lock() {
    require_at_most(OFS_OPEN);
    load_all();
    load_groups();
    if (OF_MACHINE_DB *db = file->get_machine_db()) db->canonicalize_section_names(this);
    compact();
    reorder();
    // Headers and tables are written with their standard record sizes.
    entry_size = ELF32_SHDR_SIZE;
    // Symbol and dynamic tables are locked first, then the other sections except string tables.
    // Failures are collected, so one bad section does not keep the rest from being locked.
    int rc = 0;
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (s->sh_type() == SHT_DYNAMIC || s->is_symbol_table()) rc |= s->set_state(OFS_LOCKED);
    // The count may grow here: symbol tables can add string and index sections.
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (!s->is_strtab()) rc |= s->set_state(OFS_LOCKED);
    // Done after the loops above, when the sections they add exist and can be named too. A new
    // name table goes to the end, so the indexes already stored stay valid.
    ensure_shstrtab();
    if (ELF_STRING_TABLE *names = shstrtab()) {
        // A section-name table that also holds symbol names keeps them.
        bool shared = false;
        for (uint32_t i = 0; i < count && !shared; i++)
            if (ELF_SECTION *s = elf_section(i))
                shared = s->is_symbol_table() && s->sh_link() == names->section()->index();
        // A private name table is rebuilt, which drops names of deleted or renamed sections. In a
        // shared one, symbols refer to strings by offset, so clearing it would break their names.
        if (!shared) names->clear();
        for (uint32_t i = 0; i < count; i++)
            if (ELF_SECTION *s = elf_section(i)) s->shdr()->sh_name = names->add_string(s->name());
    }
    // String tables come last, because locking the others and naming the sections can still add
    // strings to them.
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (s->is_strtab()) rc |= s->set_state(OFS_LOCKED);
    ELF_FILE *ef = elf_file();
    // The ELF header is filled in at the end, since the count could grow in the steps above.
    ef->ehdr().e_shentsize = static_cast<uint16_t>(entry_size);
    ef->ehdr().e_shnum = static_cast<uint16_t>(count);
    return rc ? -1 : 0;
}

// Gives file offsets to the sections that lie in no segment, starting at off, and returns the
// offset after the last one. 0xFFFFFFFF is the answer when the data does not fit. Sizes must be
// final, so locking comes first.
uint32_t ELF_SECTION_TABLE::layout_data(uint32_t off) {
    require_at_most(OFS_LOCKED);
    uint64_t at = off;
    for (uint32_t i = 0; i < count; i++) {
        ELF_SECTION *s = elf_section(i);
        if (!s || s->in_segment()) continue;
        if (s->is_loaded()) {
            at = ELF_FILE::align_offset(static_cast<uint32_t>(at), s->get_run_address(), s->get_align());
        } else {
            switch (s->sh_type()) {
            case SHT_SYMTAB:
            case SHT_RELA:
            case SHT_HASH:
            case SHT_DYNAMIC:
            case SHT_REL:
            case SHT_DYNSYM:
            case SHT_GROUP:
            // Rounds up to a multiple of 4, because these tables consist of 32-bit words: 0x35
            // becomes 0x38 and 0x34 stays. Other sections that are not loaded follow directly
            // after the previous one.
            case SHT_SYMTAB_SHNDX: at = (at + 3) & ~uint64_t(3); break;
            default: break;
            }
        }
        // Tested before the offset is stored, since sh_offset has 32 bits and would wrap.
        if (at > 0xFFFFFFFFu) {
            file->set_error(OFE_CORRUPT, "the sections of \"%s\" do not fit a 32-bit file",
                            file->get_file_name());
            return 0xFFFFFFFFu;
        }
        // A null section has no bytes: its size may be the extended section count.
        const bool placed =
            s->sh_type() != SHT_NULL && (s->is_loaded() || s->get_size() != 0 || s->made_by_dynamic_db());
        s->shdr()->sh_offset = placed ? static_cast<uint32_t>(at) : 0;
        // A section without raw data gets an offset but takes no space, so the next section may
        // start at the same place.
        if (s->has_raw_data()) at += s->get_size();
    }
    return at > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(at);
}

// Records where the header table goes and returns the offset after it: ten headers of 40 bytes at
// 0x1000 end at 0x1190. If the end does not fit 32 bits, the answer is 0xFFFFFFFF, as in
// layout_data.
uint32_t ELF_SECTION_TABLE::set_file_offset(uint32_t off) {
    require_at_most(OFS_LOCKED);
    file_offset = off;
    uint64_t end = off + uint64_t(count) * entry_size;
    return end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
}

// Goes through stored sections alone, so it brings in bytes without creating sections that nobody
// has asked for.
void ELF_SECTION_TABLE::load_raw_data() {
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = static_cast<ELF_SECTION *>(stored_section(i)))
            if (s->has_raw_data()) s->raw_data_map()->load();
}

// Writes all headers as one block at file_offset, then the bytes of each section at its sh_offset,
// so both offsets must be settled before. A failed write makes the result -1, but the remaining
// ones are still tried.
int ELF_SECTION_TABLE::write_table() {
    if (count == 0) return 0;
    int rc = 0;
    MZONE *scratch = of_new_zone(1024);
    {
        DATA_MAP map(scratch, 256);
        const bool swap = file->is_byte_swapped();
        for (uint32_t i = 0; i < count; i++) {
            ELF_SECTION *s = elf_section(i);
            Elf32_Shdr none{};
            // An empty slot is written as a zero header. Leaving it out would shift the headers
            // after it, and links to them would be wrong.
            elf_write(map, s ? *s->shdr() : none, swap);
        }
        if (file->put_file_data(&map, file_offset) < 0) rc = -1;
    }
    of_delete_zone(scratch);
    for (uint32_t i = 0; i < count; i++) {
        ELF_SECTION *s = elf_section(i);
        if (s && s->has_raw_data() && s->get_size() != 0)
            if (file->put_file_data(s->raw_data_map(), s->shdr()->sh_offset) < 0) rc = -1;
    }
    return rc;
}

// Finds the first section of a type that refers to a given one, such as the hash table of a symbol
// table. 0 means that there is none.
uint32_t ELF_SECTION_TABLE::find_section_by_link(uint32_t link, uint32_t type) {
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SECTION *s = elf_section(i))
            if (s->sh_type() == type && s->sh_link() == link) return i;
    return 0;
}
