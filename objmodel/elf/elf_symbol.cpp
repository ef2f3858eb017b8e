// ELF symbols and symbol tables, with extended section indexes.

#include "elf_symbol.h"
#include "elf_version.h"
#include "elf_dynamic_db.h"
#include "of_xml_tags.h"

#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "elf_hash.h"
#include "elf_reloc.h"
#include "of_machine_db.h"
#include "of_support.h"
#include "text_table.h"

#include <new>
#include <string>
#include <vector>

namespace {
const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }
} // namespace

// ---- symbols ----

ELF_SYMBOL_TABLE *ELF_SYMBOL::elf_table() { return static_cast<ELF_SYMBOL_TABLE *>(table); }

// Before OFS_LOCKED the record lives in memory and encode() writes it out later. Once the table is
// locked its bytes already exist, so each setter ends here to rewrite that one record in place.
void ELF_SYMBOL::write_through() {
    if (state() == OFS_LOCKED) write_entry();
}

// The setters accept states up to OFS_LOCKED, because changing a field leaves the record's size
// and position alone. Operations that add or reorder symbols stop at OFS_OPEN.
void ELF_SYMBOL::set_value(uint32_t v) {
    require_at_most(OFS_LOCKED);
    sym.st_value = v;
    write_through();
}

void ELF_SYMBOL::set_size(uint32_t v) {
    require_at_most(OFS_LOCKED);
    sym.st_size = v;
    write_through();
}

// SHN_XINDEX must be tested before the range check: it is a reserved value above SHN_MAX_DIRECT,
// yet it does name a section, whose number is held in extended_index.
bool ELF_SYMBOL::has_section() {
    if (sym.st_shndx == SHN_UNDEF) return false;
    if (sym.st_shndx == SHN_XINDEX) return true;
    return sym.st_shndx <= SHN_MAX_DIRECT;
}

// Sections are ruled out first, so the switch sees SHN_UNDEF and the reserved values. A reserved
// index other than SHN_ABS or SHN_COMMON gives 0, which is none of the OFSK kinds.
OF_SYMBOL_KIND ELF_SYMBOL::get_kind() {
    if (has_section()) return OFSK_DEFINED;
    switch (sym.st_shndx) {
    case SHN_ABS: return OFSK_ABSOLUTE;
    case SHN_UNDEF: return OFSK_UNDEFINED;
    case SHN_COMMON: return OFSK_COMMON;
    default: return 0;
    }
}

// The three section-less kinds also clear extended_index, so no section number stays behind from
// an earlier SHN_XINDEX. OFSK_DEFINED is refused because a kind alone does not say which section;
// both error paths return with the record unchanged.
void ELF_SYMBOL::set_kind(OF_SYMBOL_KIND k) {
    require_at_most(OFS_LOCKED);
    switch (k) {
    case OFSK_UNDEFINED: sym.st_shndx = SHN_UNDEF, extended_index = 0; break;
    case OFSK_ABSOLUTE: sym.st_shndx = SHN_ABS, extended_index = 0; break;
    case OFSK_COMMON: sym.st_shndx = SHN_COMMON, extended_index = 0; break;
    case OFSK_DEFINED:
        object_file()->set_error(OFE_ILLEGAL,
                                 "To mark a symbol as being defined, you must use set_section_id() to "
                                 "set its section reference");
        return;
    default:
        object_file()->set_error(OFE_ILLEGAL, "Invalid symbol kind %x", static_cast<unsigned>(k));
        return;
    }
    write_through();
}

// The API numbers bindings one higher than ELF does, which leaves 0 free for a binding it has no
// name for. An st_info of 0x12 has STB_GLOBAL (1) in its high half and returns 2; a high half of 3
// or more returns 0.
OF_SYMBOL_BINDING ELF_SYMBOL::get_binding() {
    uint32_t b = sym.st_info >> STB_SHIFT;
    return b <= 2 ? static_cast<OF_SYMBOL_BINDING>(b + 1) : 0;
}

// Types 1 to 5 have the same numbers in ELF and in the API. Others, STT_TLS (6) among them, read
// as OFST_NONE, so use the raw st_info where that difference matters.
OF_SYMBOL_TYPE ELF_SYMBOL::get_type() {
    uint32_t t = sym.st_info & STT_MASK;
    return t >= 1 && t <= 5 ? static_cast<OF_SYMBOL_TYPE>(t) : OFST_NONE;
}

// An id that fits st_shndx is stored there directly. A larger one goes to extended_index with
// SHN_XINDEX as the marker, and encode() later copies it to the companion index section. The two
// fields must change together, or has_section() and the section lookup would disagree.
void ELF_SYMBOL::set_section_id(uint32_t id) {
    require_at_most(OFS_LOCKED);
    if (id > SHN_MAX_DIRECT) {
        extended_index = id;
        sym.st_shndx = SHN_XINDEX;
    } else {
        sym.st_shndx = static_cast<uint16_t>(id);
        extended_index = 0;
    }
    write_through();
}

// Undoes the offset of get_binding() and keeps the type bits. Setting binding 2 on an st_info of
// 0x01 gives ((2 - 1) << 4) | 1 = 0x11, a global object.
void ELF_SYMBOL::set_binding(OF_SYMBOL_BINDING b) {
    require_at_most(OFS_LOCKED);
    if (b < 1 || b > 3) {
        object_file()->set_error(OFE_ILLEGAL, "Invalid symbol binding value 0x%x", static_cast<unsigned>(b));
        return;
    }
    sym.st_info = static_cast<uint8_t>(((b - 1) << STB_SHIFT) | (sym.st_info & STT_MASK));
    write_through();
}

// Replaces the low half of st_info and keeps the binding: type 2 on 0x11 gives 0x12. Values above
// 5 are refused with the record untouched.
void ELF_SYMBOL::set_type(OF_SYMBOL_TYPE t) {
    require_at_most(OFS_LOCKED);
    if (t < 0 || t > 5) {
        object_file()->set_error(OFE_ILLEGAL, "Invalid symbol type value 0x%x", static_cast<unsigned>(t));
        return;
    }
    sym.st_info = static_cast<uint8_t>((sym.st_info & ~STT_MASK) | t);
    write_through();
}

// Visibility is the low two bits of st_other. The remaining bits are kept, and a larger value is
// cut to two bits instead of being reported.
void ELF_SYMBOL::set_visibility(uint32_t v) {
    require_at_most(OFS_LOCKED);
    sym.st_other = static_cast<uint8_t>((sym.st_other & ~3u) | (v & 3u));
    write_through();
}

void ELF_SYMBOL::make_section_symbol() {
    set_binding(OFSB_LOCAL);
    set_type(OFST_SECTION);
}

// sort_locals_first() drops symbols that pass this test, apart from a null symbol 0, so a symbol
// must have no name and no non-zero record field to count as null.
bool ELF_SYMBOL::is_null() const {
    // A named symbol made in memory has st_name 0 until the table is encoded.
    return sym.st_name == 0 && *name() == '\0' && sym.st_value == 0 && sym.st_size == 0 && sym.st_info == 0 &&
           sym.st_other == 0 && sym.st_shndx == SHN_UNDEF;
}

void ELF_SYMBOL::make_null() {
    require_at_most(OFS_LOCKED);
    sym = Elf32_Sym{};
    write_through();
}

// Overwrites one record at index times entry size, so it needs a table whose bytes are already
// laid out. With the 16-byte records of encode(), symbol 3 starts at byte 48.
void ELF_SYMBOL::write_entry() {
    require_at_most(OFS_LOCKED);
    DATA_MAP *d = elf_table()->data();
    d->seek(static_cast<uint32_t>(static_cast<uint64_t>(index()) * elf_table()->get_entry_size()));
    elf_write(*d, sym, object_file()->is_byte_swapped());
}

const char *ELF_SYMBOL::stb_name(uint32_t v) {
    static const char *const n[] = {"STB_LOCAL", "STB_GLOBAL", "STB_WEAK"};
    return v < 3 ? n[v] : "STB_UNKNOWN";
}

const char *ELF_SYMBOL::stt_name(uint32_t v) {
    static const char *const n[] = {"STT_NOTYPE", "STT_OBJECT", "STT_FUNC", "STT_SECTION",
                                    "STT_FILE",   "STT_COMMON", "STT_TLS"};
    return v < 7 ? n[v] : "STT_UNKNOWN";
}

const char *ELF_SYMBOL::stv_name(uint32_t v) {
    static const char *const n[] = {"STV_DEFAULT", "STV_INTERNAL", "STV_HIDDEN", "STV_PROTECTED"};
    return v < 4 ? n[v] : "STV_UNKNOWN";
}

// Numeric results share one static buffer, so a returned pointer is good until the next such call.
// The hidden bit is removed only below the reserved range, where the high bits belong to the
// number itself: 0x8003 gives "3 (deprecated)", while 0xff05 gives "VER_NDX_0xff05". The named
// indexes return without the suffix, so 0x8001 is plain "VER_NDX_GLOBAL".
const char *ELF_SYMBOL::ver_ndx_name(uint32_t v) {
    static char buffer[48];
    uint16_t n = static_cast<uint16_t>(v);
    const char *suffix = "";
    if (n >= VERSYM_HIDDEN && n < VER_NDX_LORESERVE) {
        n &= static_cast<uint16_t>(~VERSYM_HIDDEN);
        suffix = " (deprecated)";
    }
    if (n == VER_NDX_LOCAL) return "VER_NDX_LOCAL";
    if (n == VER_NDX_GLOBAL) return "VER_NDX_GLOBAL";
    if (n == VER_NDX_ELIMINATE) return "VER_NDX_ELIMINATE";
    snprintf(buffer, sizeof buffer, n >= VER_NDX_LORESERVE ? "VER_NDX_0x%04hx%s" : "%hu%s", n, suffix);
    return buffer;
}

// Definitions and requirements draw on one range of version numbers but sit in separate tables.
// The symbol's kind picks the table: defined symbols look here, undefined ones in
// needed_version(), and other kinds have neither.
ELF_VERDEF_ENTRY *ELF_SYMBOL::defined_version() {
    if (get_kind() != OFSK_DEFINED) return nullptr;
    ELF_VERDEF_TABLE *t = elf_table()->verdef_table();
    return t ? t->find_by_index(version_index) : nullptr;
}

ELF_VERNAUX_ENTRY *ELF_SYMBOL::needed_version() {
    if (get_kind() != OFSK_UNDEFINED) return nullptr;
    ELF_VERNEED_TABLE *t = elf_table()->verneed_table();
    return t ? t->find_aux_by_index(version_index) : nullptr;
}

// Gives text such as "foo@@V2", using the first name of the definition. The string is static and
// shared by all symbols, so copy the result before asking for another symbol's name. No version,
// or a definition without names, gives an empty string.
const char *ELF_SYMBOL::defined_version_name() {
    static std::string text;
    ELF_VERDEF_ENTRY *d = defined_version();
    if (!d || d->get_name_count() == 0) return "";
    // A default version takes two at signs, a hidden one a single one.
    text = std::string(name()) + ((version_index & 0x8000) ? "@" : "@@") + d->get_name(0);
    return text.c_str();
}

const char *ELF_SYMBOL::needed_version_name() {
    static std::string text;
    ELF_VERNAUX_ENTRY *a = needed_version();
    if (!a) return "";
    text = std::string(name()) + "@" + a->get_name();
    return text.c_str();
}

void ELF_SYMBOL::fill_info_table(TEXT_TABLE &tbl) {
    TEXT_TABLE t;
    // Label and value pairs, two to a row.
    int pairs = 0;
    // The third pair (pairs is 2) lands in row 1, columns 0 and 1, and the fourth in row 1,
    // columns 2 and 3. Optional pairs that are skipped leave no gap, because the counter moves
    // only when a pair is written.
    auto pair = [&](const char *label, const char *value) {
        t.set_cell(pairs / 2, pairs % 2 * 2, "%s", label);
        t.set_cell(pairs / 2, pairs % 2 * 2 + 1, "%s", value);
        pairs++;
    };
    pair("Size:", std::to_string(static_cast<long>(sym.st_size)).c_str());
    pair("Visibility:", stv_name(get_visibility()));
    if (elf_table()->versym_section()) pair("Version Index:", ver_ndx_name(version_index));
    if (defined_version()) pair("Version Defined:", defined_version_name());
    if (needed_version()) pair("Version Needed:", needed_version_name());
    // The ELF rows are built in a separate table and the existing rows are added below them, which
    // puts the ELF rows on top before the base class adds its own.
    t.append_rows(tbl);
    tbl = t;
    OF_SYMBOL::fill_info_table(tbl);
}

int ELF_SYMBOL::dump_xml(XMLGEN &xml) {
    xml.tag_begin(tag(XT_SYMBOL_TABLE_ELF32_SYM));
    xml.tag_value(tag(XT_SYMBOL_TABLE_ELF32_SYM_INDEX), static_cast<unsigned long>(index()));
    xml.tag_value(tag(XT_ST_NAME), static_cast<unsigned long>(sym.st_name));
    xml.tag_value(tag(XT_SYMBOL_TABLE_ELF32_SYM_ST_NAME_STRING), name());
    xml.tag_value(tag(XT_ST_VALUE), static_cast<unsigned long>(sym.st_value));
    xml.tag_value(tag(XT_ST_SIZE), static_cast<unsigned long>(sym.st_size));
    // Binding and type come from the raw st_info, not from get_binding() and get_type(), so
    // STT_TLS still appears under its own name here.
    xml.tag_value(tag(XT_ST_BIND), stb_name(sym.st_info >> 4));
    xml.tag_value(tag(XT_ST_TYPE), stt_name(sym.st_info & STT_MASK));
    xml.tag_value(tag(XT_ST_VISIBILITY), stv_name(get_visibility()));
    if (elf_table()->versym_section())
        xml.tag_value(tag(XT_ST_VERIDX), static_cast<unsigned long>(version_index));
    // A symbol in a section is written with the section's number and name, the name being empty if
    // the section cannot be found. Other symbols get the SHN_ name of their reserved index, or the
    // bare number if it has none of the three names below.
    if (has_section()) {
        xml.tag_value(tag(XT_ST_SHNDX), static_cast<unsigned long>(get_section_id()));
        OF_SECTION *s = get_section();
        xml.tag_value(tag(XT_ST_SHNDX_STRING), s ? s->name() : "");
    } else if (sym.st_shndx == SHN_UNDEF) {
        xml.tag_value(tag(XT_ST_SHNDX), "SHN_UNDEF");
    } else if (sym.st_shndx == SHN_ABS) {
        xml.tag_value(tag(XT_ST_SHNDX), "SHN_ABS");
    } else if (sym.st_shndx == SHN_COMMON) {
        xml.tag_value(tag(XT_ST_SHNDX), "SHN_COMMON");
    } else {
        xml.tag_value(tag(XT_ST_SHNDX), static_cast<unsigned long>(sym.st_shndx));
    }
    xml.tag_end(tag(XT_SYMBOL_TABLE_ELF32_SYM));
    return 0;
}

// ---- tables ----

ELF_SYMBOL_TABLE::ELF_SYMBOL_TABLE(ELF_SECTION *s) : OF_SYMBOL_TABLE(s->object_file()), section_(s) {
    // The records are the section's own bytes; a damaged table reads as empty.
    entry_data = s->raw_data_map();
    // The entry size is taken from the section, so records are found with the spacing the file
    // uses until encode() sets the standard one. records_read is set only for a table that came
    // from an input file; in_file_order() compares the present count with it.
    ELF_TABLE_EXTENT table;
    if (s->table_extent(table) && table.count) {
        entry_size = table.entry_size;
        set_count(table.count);
        if (file->has_input_file()) records_read = table.count;
    }
}

// ELF reserves index 0 for the null symbol, so the first request on an empty table creates two
// symbols and returns the second, at index 1.
OF_SYMBOL *ELF_SYMBOL_TABLE::new_symbol() {
    require_at_most(OFS_OPEN);
    if (count == 0) OF_SYMBOL_TABLE::new_symbol();
    return OF_SYMBOL_TABLE::new_symbol();
}

OF_SYMBOL *ELF_SYMBOL_TABLE::alloc_symbol(uint32_t index) { return new (mzone()) ELF_SYMBOL(this, index); }

// Tries the section's sh_link first, then the dynamic-linking database, then a section with the
// conventional name, which is created if missing. Reading a symbol can therefore add a section and
// change sh_link. On failure it reports an error and returns null, which the callers here check
// for.
ELF_STRING_TABLE *ELF_SYMBOL_TABLE::string_table() {
    OF_SECTION_TABLE *st = get_section_table();
    uint32_t link = section_->sh_link();
    // A link outside the table is no link.
    if (link != 0 && link < st->get_count()) {
        auto *s = static_cast<ELF_SECTION *>(st->get_section(link));
        return s ? s->string_table() : nullptr;
    }
    // The dynamic-linking database makes its own string section and links it.
    ELF_FILE *ef = section_->elf_file();
    if (section_->made_by_dynamic_db() && ef->has_dynamic_db())
        if (ELF_STRING_TABLE *names = ef->dynamic_db()->dynstr_table()) return names;
    const char *want = section_->sh_type() == SHT_DYNSYM ? ".dynstr" : ".strtab";
    auto *s = static_cast<ELF_SECTION *>(st->find_section(want));
    if (!s) s = static_cast<ELF_SECTION *>(st->new_section(want));
    if (!s || !s->string_table()) {
        file->set_error(OFE_INTERNAL, "string table for symbol table \"%s\" not found", section_->name());
        return nullptr;
    }
    // Recording the link makes later calls take the first path, so the lookup by name is not
    // repeated.
    section_->set_sh_link(s->index());
    return s->string_table();
}

// Finds the section that holds full section numbers for symbols marked SHN_XINDEX. It is matched
// by type and by an sh_link back to this table, and its index is cached, with 0 meaning not found
// yet. With few enough sections for st_shndx to hold every index, the search is skipped. When
// created, it is named after this table, as in ".symtab_shndx".
ELF_SECTION *ELF_SYMBOL_TABLE::shndx_section(bool create) {
    OF_SECTION_TABLE *st = get_section_table();
    if (shndx_index != 0 && shndx_index < st->get_count())
        return static_cast<ELF_SECTION *>(st->get_section(shndx_index));
    if (st->get_count() <= SHN_MAX_DIRECT) return nullptr;
    for (uint32_t i = 0; i < st->get_count(); i++) {
        auto *s = static_cast<ELF_SECTION *>(st->get_section(i));
        if (s && s->sh_type() == SHT_SYMTAB_SHNDX && s->sh_link() == section_->index()) {
            shndx_index = i;
            return s;
        }
    }
    if (!create) return nullptr;
    std::string nm = std::string(section_->name()) + "_shndx";
    auto *s = static_cast<ELF_SECTION *>(st->new_section(nm.c_str()));
    if (!s) return nullptr;
    s->set_sh_link(section_->index());
    shndx_index = s->index();
    return s;
}

// Only a dynamic symbol table has per-symbol versions, so null here also tells the callers to
// leave version details out. The section must link back to this table.
ELF_SECTION *ELF_SYMBOL_TABLE::versym_section() {
    if (section_->sh_type() != SHT_DYNSYM) return nullptr;
    OF_SECTION_TABLE *st = get_section_table();
    if (versym_index != 0 && versym_index < st->get_count())
        return static_cast<ELF_SECTION *>(st->get_section(versym_index));
    if (!static_cast<ELF_FILE *>(file)->uses_versioning()) return nullptr;
    for (uint32_t i = 0; i < st->get_count(); i++) {
        auto *s = static_cast<ELF_SECTION *>(st->get_section(i));
        if (s && s->sh_type() == SHT_GNU_VERSYM && s->sh_link() == section_->index()) {
            versym_index = i;
            return s;
        }
    }
    return nullptr;
}

// Finds a section by type alone, without comparing sh_link as versym_section() does. A miss leaves
// the cached index at 0, so the next call searches again and can find a section added since.
ELF_SECTION *ELF_SYMBOL_TABLE::companion(uint32_t *cached, uint32_t type) {
    OF_SECTION_TABLE *st = get_section_table();
    if (*cached != 0 && *cached < st->get_count())
        return static_cast<ELF_SECTION *>(st->get_section(*cached));
    *cached = static_cast<ELF_SECTION_TABLE *>(st)->find_section_by_type(type);
    return *cached ? static_cast<ELF_SECTION *>(st->get_section(*cached)) : nullptr;
}

// For a section made by the dynamic-linking database, the database's own table comes before a
// search of the file's sections. verneed_table() follows the same order.
ELF_VERDEF_TABLE *ELF_SYMBOL_TABLE::verdef_table() {
    ELF_FILE *ef = section_->elf_file();
    if (section_->sh_type() != SHT_DYNSYM || !ef->uses_versioning()) return nullptr;
    if (section_->made_by_dynamic_db() && ef->has_dynamic_db() && ef->dynamic_db()->has_verdef())
        return ef->dynamic_db()->verdef_table();
    ELF_SECTION *s = companion(&verdef_index, SHT_GNU_VERDEF);
    return s ? s->verdef_table() : nullptr;
}

ELF_VERNEED_TABLE *ELF_SYMBOL_TABLE::verneed_table() {
    ELF_FILE *ef = section_->elf_file();
    if (section_->sh_type() != SHT_DYNSYM || !ef->uses_versioning()) return nullptr;
    if (section_->made_by_dynamic_db() && ef->has_dynamic_db() && ef->dynamic_db()->has_verneed())
        return ef->dynamic_db()->verneed_table();
    ELF_SECTION *s = companion(&verneed_index, SHT_GNU_VERNEED);
    return s ? s->verneed_table() : nullptr;
}

// Gives version records fresh numbers, definitions first and then requirements, from one shared
// counter, and moves the symbols along. If the definition numbered 5 is given 3, map[5] becomes 3
// and a symbol with 0x8005 ends up with 0x8003, its hidden bit kept.
void ELF_SYMBOL_TABLE::renumber_versions() {
    ELF_VERDEF_TABLE *defs = verdef_table();
    ELF_VERNEED_TABLE *needs = verneed_table();
    if (!defs && !needs) return;
    ELF_FILE *ef = section_->elf_file();
    ef->set_next_version_index(1);
    // Old index (low 15 bits) to new; 0 for an index no record carried.
    std::vector<uint16_t> map(0x8000, 0);
    for (uint32_t i = 0; defs && i < defs->get_count(); i++) {
        ELF_VERDEF_ENTRY *d = defs->get_entry(i);
        const uint16_t to = ef->take_version_index(false);
        map[d->get_index() & 0x7fff] = to;
        d->set_index(to);
    }
    for (uint32_t i = 0; needs && i < needs->get_count(); i++) {
        ELF_VERNEED_ENTRY *n = needs->get_entry(i);
        for (uint32_t k = 0; k < n->get_aux_count(); k++) {
            ELF_VERNAUX_ENTRY *a = n->get_aux(k);
            // Without definitions the first requirement still takes 2: 1 is the global version.
            const uint16_t to = ef->take_version_index(true);
            map[a->get_other() & 0x7fff] = to;
            a->set_other(to);
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        auto *s = static_cast<ELF_SYMBOL *>(get_symbol(i));
        const uint16_t v = s ? s->get_version_index() : 0;
        // 0 (local) and 1 (global) are fixed meanings, and values above 0xFEFF are reserved, so
        // none of them goes through the map.
        if (v <= 1 || v > 0xFEFF) continue;
        s->set_version_index(static_cast<uint16_t>((v & 0x8000) | map[v & 0x7fff]));
    }
}

// Locking is the moment the symbols become bytes. After it, single-field changes reach those bytes
// through write_through().
int ELF_SYMBOL_TABLE::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED) return encode();
    return 0;
}

// The companion sections are cached by index, so they must follow when sections are renumbered. A
// cached 7 becomes map[7]; an index that is gone or beyond the map becomes 0, which makes the next
// lookup search again.
int ELF_SYMBOL_TABLE::remap_section_ids(OF_PTR_ARRAY<uint32_t> &section_map) {
    require_at_most(OFS_LOCKED);
    for (uint32_t *cached : {&shndx_index, &versym_index, &verdef_index, &verneed_index}) {
        if (*cached == 0) continue;
        uint32_t to = *cached < section_map.size() ? section_map.get(*cached) : ELF_INDEX_GONE;
        *cached = to == ELF_INDEX_GONE ? 0 : to;
    }
    return OF_SYMBOL_TABLE::remap_section_ids(section_map);
}

// Relocation tables linked to this one are patched before the base class runs, because the base
// update starts the index map again from the identity and the old-to-new numbers would be lost.
void ELF_SYMBOL_TABLE::update_index_references() {
    require_at_most(OFS_LOCKED);
    // Relocations name their symbols by index.
    OF_SECTION_TABLE *st = get_section_table();
    for (uint32_t i = 0; i < st->get_count(); i++) {
        auto *s = static_cast<ELF_SECTION *>(st->get_section(i));
        if (s && s->is_reloc() && s->sh_link() == section_->index())
            if (ELF_RELOC_TABLE *rt = s->reloc_table()) rt->remap_symbol_indices(*index_map);
    }
    OF_SYMBOL_TABLE::update_index_references();
}

// Exchanges two slots together with their deleted flags, and records the move as a map that is the
// identity except for i and j. Relocations keep the old numbers until update_index_references()
// runs. Equal or out-of-range indexes do nothing.
void ELF_SYMBOL_TABLE::swap_symbols(uint32_t i, uint32_t j) {
    require_at_most(OFS_LOCKED);
    if (i >= count || j >= count || i == j) return;
    OF_SYMBOL *a = get_symbol(i), *b = get_symbol(j);
    (*symbols)[i] = b;
    (*symbols)[j] = a;
    if (a) a->set_index(j);
    if (b) b->set_index(i);
    deleted->ensure_size(count);
    const bool gone_i = deleted->get(i);
    deleted->set(i, deleted->get(j));
    deleted->set(j, gone_i);
    MZONE *scratch = of_new_zone(1024);
    {
        OF_PTR_ARRAY<uint32_t> map(scratch, 64);
        for (uint32_t k = 0; k < count; k++) map[k] = k;
        map[i] = j;
        map[j] = i;
        remap_indices(map);
    }
    of_delete_zone(scratch);
}

// ELF wants the null symbol first, then the locals, with sh_info holding the index of the first
// non-local. For null, G1, L1, null, L2 the order becomes null, L1, L2, G1 with sh_info 3; the
// second null is dropped and references to it fall to 0.
void ELF_SYMBOL_TABLE::sort_locals_first() {
    require_at_most(OFS_OPEN);
    load_all();
    auto *first = count ? static_cast<ELF_SYMBOL *>(get_symbol(0)) : nullptr;
    if (first && !first->is_null()) file->set_error(OFE_INTERNAL, "symbol 0 is not a NULL symbol");
    const uint32_t old_count = count;
    std::vector<ELF_SYMBOL *> order, others;
    order.reserve(old_count + 1);
    uint32_t from = 1;
    if (first && first->is_null()) {
        order.push_back(first);
    } else {
        // Calls the base version because the override would add two symbols to an empty table.
        // This raises count, which is why the loop below runs to old_count; starting it at 0 sorts
        // the former symbol 0 with the rest.
        order.push_back(static_cast<ELF_SYMBOL *>(OF_SYMBOL_TABLE::new_symbol()));
        from = 0;
    }
    for (uint32_t i = from; i < old_count; i++) {
        auto *s = static_cast<ELF_SYMBOL *>(get_symbol(i));
        if (!s || s->is_null()) continue; // extra null symbols go; references fall to 0
        if (s->get_binding() == OFSB_LOCAL)
            order.push_back(s);
        else
            others.push_back(s);
    }
    // Taken before the non-locals are appended, while the size is still the number of locals
    // including the null symbol.
    section_->set_sh_info(static_cast<uint32_t>(order.size()));
    order.insert(order.end(), others.begin(), others.end());
    reorder(order);
}

// Entries must be non-null and appear once, with the null symbol in position 0, since references
// to omitted symbols are sent there. An order that changes nothing returns early and leaves the
// references alone.
void ELF_SYMBOL_TABLE::reorder(const std::vector<ELF_SYMBOL *> &order) {
    require_at_most(OFS_OPEN);
    bool same = order.size() == count;
    for (uint32_t i = 0; same && i < order.size(); i++) same = order[i]->index() == i;
    if (same) return;
    MZONE *scratch = of_new_zone(1024);
    {
        // Symbols left out of the order go; references to them fall to symbol 0.
        OF_PTR_ARRAY<uint32_t> map(scratch, 64);
        for (uint32_t i = 0; i < count; i++) map[i] = 0;
        // The new array becomes the table's symbol list, so it is allocated in the table's zone;
        // the map is needed only here and goes with the scratch zone.
        auto *fresh = new (of_zalloc(mzone(), sizeof(OF_PTR_ARRAY<OF_SYMBOL *>)))
            OF_PTR_ARRAY<OF_SYMBOL *>(mzone(), 64);
        for (uint32_t i = 0; i < order.size(); i++) {
            // The old index has to be read before set_index() replaces it on the next line.
            map[order[i]->index()] = i;
            order[i]->set_index(i);
            (*fresh)[i] = order[i];
        }
        fresh->resize(static_cast<uint32_t>(order.size()));
        symbols = fresh;
        remap_indices(map);
        count = static_cast<uint32_t>(order.size());
        update_index_references();
    }
    of_delete_zone(scratch);
}

bool ELF_SYMBOL_TABLE::in_file_order() {
    // The index map starts again from the identity at every update of the references:
    // each symbol's own record of where it was read tells.
    if (count != records_read) return false;
    for (uint32_t i = 0; i < count; i++) {
        auto *s = static_cast<ELF_SYMBOL *>(get_symbol(i));
        if (!s || s->file_index() != i) return false;
    }
    return true;
}

// A section index of 0 means no hash section is linked to this table, in which case encode()
// leaves the order from sort_locals_first() as it is.
ELF_GNU_HASH *ELF_SYMBOL_TABLE::gnu_hash_table() {
    if (section_->sh_type() != SHT_DYNSYM) return nullptr;
    auto *st = static_cast<ELF_SECTION_TABLE *>(get_section_table());
    const uint32_t i = st->find_section_by_link(section_->index(), SHT_GNU_HASH);
    ELF_SECTION *s = i ? st->elf_section(i) : nullptr;
    return s ? s->gnu_hash_table() : nullptr;
}

// The order of steps matters. Symbols are loaded first, since the bytes they come from are cleared
// below and the file's entry size is replaced. The machine hook runs before compaction and
// sorting, so its changes are included in both. Names, versions and extended indexes are written
// after the last reordering, so they match the final positions.
int ELF_SYMBOL_TABLE::encode() {
    require_at_most(OFS_OPEN);
    load_all();
    if (OF_MACHINE_DB *db = file->get_machine_db()) db->finalize_symbol_table(this);
    compact();
    sort_locals_first();
    // The GNU hash table wants its symbols in bucket order.
    if (ELF_GNU_HASH *g = gnu_hash_table()) g->order_symbols(this);
    renumber_versions();
    // Records are written with their standard size.
    entry_size = 16;
    entry_data->clear();
    entry_data->set_endian(file->get_endian());
    section_->shdr()->sh_entsize = entry_size;
    // The companion section is wanted only if some symbol really uses SHN_XINDEX; having many
    // sections is not enough to create it.
    bool extended = false;
    if (get_section_table()->get_count() > SHN_MAX_DIRECT)
        for (uint32_t i = 0; i < count && !extended; i++)
            if (auto *s = static_cast<ELF_SYMBOL *>(get_symbol(i)))
                extended = s->record().st_shndx == SHN_XINDEX;
    ELF_SECTION *x = extended ? shndx_section(true) : nullptr;
    DATA_MAP *xd = x ? x->raw_data_map() : nullptr;
    if (xd) {
        xd->clear();
        xd->set_endian(file->get_endian());
    }
    // The versions are written from the symbols, so they follow every reordering above.
    ELF_SECTION *v = versym_section();
    DATA_MAP *vd = v ? v->raw_data_map() : nullptr;
    if (vd) {
        vd->clear();
        vd->set_endian(file->get_endian());
        v->shdr()->sh_entsize = ELF32_VERSYM_SIZE;
    }
    ELF_STRING_TABLE *names = string_table();
    for (uint32_t i = 0; i < count; i++) {
        auto *s = static_cast<ELF_SYMBOL *>(get_symbol(i));
        if (!s) continue;
        // Adding the name yields its offset in the string table, so st_name must be set before the
        // loop below writes the records.
        if (names) s->record().st_name = names->add_string(s->name());
        if (xd) {
            xd->seek(xd->size());
            // This section runs parallel to the symbols, one 32-bit word apiece: the real section
            // number for a symbol marked SHN_XINDEX and 0 for the rest.
            xd->UINT32_write(s->record().st_shndx == SHN_XINDEX ? s->get_section_id() : 0);
        }
        if (vd) {
            vd->seek(vd->size());
            vd->UINT16_write(s->get_version_index());
        }
    }
    const bool swap = file->is_byte_swapped();
    entry_data->seek(0);
    for (uint32_t i = 0; i < count; i++) {
        auto *s = static_cast<ELF_SYMBOL *>(get_symbol(i));
        // An empty slot is still written, as a zeroed record, so the records after it stay at
        // index times 16, where write_entry() looks for them.
        Elf32_Sym none{};
        elf_write(*entry_data, s ? s->record() : none, swap);
    }
    return 0;
}

OF_SYMBOL *ELF_SYMBOL_TABLE::load_symbol(uint32_t index) {
    LOAD_LINKS links;
    return load_symbol(index, links);
}

// Reads a symbol on first request. A slot already filled is returned as it stands, so changes made
// in memory are not overwritten from the file. Without an input file, or past the end, the result
// is whatever is stored.
OF_SYMBOL *ELF_SYMBOL_TABLE::load_symbol(uint32_t index, LOAD_LINKS &links) {
    if (!file->has_input_file() || index >= count) return stored_symbol(index);
    if (OF_SYMBOL *s = stored_symbol(index)) return s;
    auto *s = static_cast<ELF_SYMBOL *>(alloc_symbol(index));
    // Stored before its fields are filled, so a request for the same index during the lookups
    // below gets this object and not a second one.
    store_symbol(index, s);
    s->set_file_index(index);
    entry_data->seek(static_cast<uint32_t>(static_cast<uint64_t>(index) * entry_size));
    elf_read(*entry_data, s->record(), file->is_byte_swapped());
    if (s->record().st_shndx >= SHN_XINDEX)
        if (ELF_SECTION *x = shndx_section()) {
            DATA_MAP *d = x->raw_data_map();
            uint64_t at = static_cast<uint64_t>(index) * 4;
            // The companion section can be shorter than the symbol table. Symbol 10 needs bytes 40
            // to 43; if they are not there, the extended index is left unset.
            if (at + 4 <= d->size()) {
                d->seek(static_cast<uint32_t>(at));
                s->set_extended_index(d->UINT32_read());
            }
        }
    // load_all() passes one LOAD_LINKS through its whole loop, so the version and string sections
    // are looked up once and not for each symbol.
    if (!links.found) {
        links.versions = versym_section();
        links.names = string_table();
        links.found = true;
    }
    if (ELF_SECTION *v = links.versions) {
        DATA_MAP *d = v->raw_data_map();
        uint64_t at = static_cast<uint64_t>(index) * ELF32_VERSYM_SIZE;
        if (at + ELF32_VERSYM_SIZE <= d->size()) {
            d->seek(static_cast<uint32_t>(at));
            s->set_version_index(d->UINT16_read());
        }
    }
    if (ELF_STRING_TABLE *names = links.names) {
        // An st_name outside the string table is reported as corrupt input, but the symbol is
        // still returned, without a name, so loading goes on.
        if (const char *nm = names->get_string(s->record().st_name))
            s->set_name(nm);
        else
            file->set_error(OFE_CORRUPT,
                            "\"%s\": symbol %lu of %s has st_name 0x%lx, past the end of %s (0x%lx bytes)",
                            file->get_file_name(), static_cast<unsigned long>(index),
                            elf_section_label(section_->index(), section_->name()).c_str(),
                            static_cast<unsigned long>(s->record().st_name),
                            elf_section_label(names->section()->index(), names->section()->name()).c_str(),
                            static_cast<unsigned long>(names->get_pool()->size()));
    }
    return s;
}

void ELF_SYMBOL_TABLE::load_all() {
    if (!file->has_input_file()) return;
    LOAD_LINKS links;
    for (uint32_t i = 0; i < count; i++) load_symbol(i, links);
}

// An empty table writes no element at all, not an empty one.
int ELF_SYMBOL_TABLE::dump_xml(XMLGEN &xml) {
    if (count == 0) return 0;
    xml.tag_begin(tag(XT_SECTION_SYMBOL_TABLE));
    for (uint32_t i = 0; i < count; i++)
        if (auto *s = static_cast<ELF_SYMBOL *>(get_symbol(i))) s->dump_xml(xml);
    xml.tag_end(tag(XT_SECTION_SYMBOL_TABLE));
    return 0;
}
