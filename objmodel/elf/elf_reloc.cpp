// ELF relocation sections (SHT_REL, SHT_RELA): entries, their symbols and types, dumps.

#include "elf_reloc.h"
#include "of_xml_tags.h"

#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "elf_symbol.h"
#include "of_support.h"

#include <cstring>
#include <new>

namespace {
const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }
} // namespace

ELF_RELOC_TABLE::ELF_RELOC_TABLE(ELF_SECTION *s) : OF_RELOC_TABLE(s->object_file()), section_(s) {
    // Without a declared entry size the name tells the record.
    entry_size = strncmp(s->name(), ".rela", 5) == 0 ? ELF32_RELA_SIZE : ELF32_REL_SIZE;
    // The rule is copied so that its fallback entry size can be set for this section alone. The
    // lookup result is dereferenced unchecked, so the section's type must be one that has a rule.
    ELF_TABLE_RULE rule = *elf_section_table_rule(s->sh_type());
    rule.zero_entsize = entry_size;
    // The entries are the section's own bytes; a damaged table reads as empty.
    data = s->raw_data_map();
    ELF_TABLE_EXTENT table;
    if (s->table_extent(rule, table) && table.count) {
        entry_size = table.entry_size;
        set_count(table.count);
    }
}

int ELF_RELOC_TABLE::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED) return lock();
    return 0;
}

// Rewrites the section from the entry objects. The order matters: load, drop deleted entries, sort
// where allowed, then clear and write.
int ELF_RELOC_TABLE::lock() {
    require_at_most(OFS_OPEN);
    // Entries are decoded lazily from the same bytes that are cleared below, so one not loaded by
    // now would be lost.
    load_all();
    // Entries of types the model cannot compute are kept as they are: dropping them would
    // silently change what the linker sees.
    for (uint32_t i = 0; i < count; i++) {
        OF_RELOC *r = get_reloc(i);
        const OF_RELOC_TYPE *t = r ? r->get_type() : nullptr;
        if (r && (!t || !t->tmpl)) {
            file->set_error(
                OFE_WARNING,
                "relocation entry %ld of \"%s\" has type \"%s\", which has no template; the entry is kept "
                "as it is",
                static_cast<long>(i), section_->name(), t ? t->name : "");
            // One warning stands for the whole table; later entries of such types are not
            // reported.
            break;
        }
    }
    compact();
    // The dynamic linker reads an allocated table in its own order: DT_RELCOUNT counts the
    // R_ARM_RELATIVE entries that lead it, which sorting by offset would scatter.
    if (!section_->is_alloc()) sort();
    // Set after loading, because the old entry size locates the records in the file's bytes. From
    // here on the records are packed: three REL entries take 24 bytes.
    entry_size = is_rela() ? ELF32_RELA_SIZE : ELF32_REL_SIZE;
    data->clear();
    data->set_endian(file->get_endian());
    data->seek(0);
    // encode() writes at the cursor, so the entries land one after another from offset 0. Nothing
    // in this loop may move the cursor.
    for (uint32_t i = 0; i < count; i++)
        if (auto *r = static_cast<ELF_RELOC *>(get_reloc(i))) r->encode();
    section_->shdr()->sh_entsize = entry_size;
    return 0;
}

// The section that the relocations apply to, taken from sh_info. Null when that index is outside
// the section table.
OF_SECTION *ELF_RELOC_TABLE::get_section() {
    OF_SECTION_TABLE *st = file->get_section_table();
    uint32_t i = section_->sh_info();
    return i < st->get_count() ? st->get_section(i) : nullptr;
}

OF_RELOC *ELF_RELOC_TABLE::alloc_reloc(uint32_t index) { return new (mzone()) ELF_RELOC(this, index); }

// A single load looks up the symbol table for itself; load_all() shares one LOAD_LINKS, so the
// lookup happens once for the whole table.
OF_RELOC *ELF_RELOC_TABLE::load_reloc(uint32_t index) {
    LOAD_LINKS links;
    return load_reloc(index, links);
}

OF_RELOC *ELF_RELOC_TABLE::load_reloc(uint32_t index, LOAD_LINKS &links) {
    if (!file->has_input_file() || index >= count) return stored_reloc(index);
    // An entry already decoded is returned as it is, so changes made to it are not overwritten by
    // a second read of the file's bytes.
    if (OF_RELOC *r = stored_reloc(index)) return r;
    // The product is formed in 64 bits before it is narrowed to the cursor's width. read() then
    // decodes at this position.
    data->seek(static_cast<uint32_t>(static_cast<uint64_t>(index) * entry_size));
    auto *r = static_cast<ELF_RELOC *>(alloc_reloc(index));
    r->read();
    // Stored before the symbol check, so an entry with a bad symbol index is reported but still
    // kept.
    store_reloc(index, r);
    // A symbol index past the table as the file holds it would name whatever lies behind it.
    if (!links.found) {
        links.symbols = symbol_table();
        links.found = true;
    }
    if (ELF_SYMBOL_TABLE *symbols = links.symbols) {
        const uint32_t sym = r->get_symbol_index();
        if (sym != STN_UNDEF && sym >= symbols->read_count())
            file->set_error(
                OFE_CORRUPT,
                "\"%s\": relocation entry %lu of %s names symbol %lu, past the end of %s (%lu symbols)",
                file->get_file_name(), static_cast<unsigned long>(index),
                elf_section_label(section_->index(), section_->name()).c_str(),
                static_cast<unsigned long>(sym),
                elf_section_label(symbols->section()->index(), symbols->section()->name()).c_str(),
                static_cast<unsigned long>(symbols->read_count()));
    }
    return r;
}

void ELF_RELOC_TABLE::load_all() {
    if (!file->has_input_file()) return;
    LOAD_LINKS links;
    for (uint32_t i = 0; i < count; i++) load_reloc(i, links);
}

// The map is indexed by old symbol index and gives the new one. With 1 mapped to 2, an entry
// naming symbol 1 names symbol 2 afterwards; an entry whose symbol is gone is deleted.
void ELF_RELOC_TABLE::remap_symbol_indices(OF_PTR_ARRAY<uint32_t> &map) {
    require_at_most(OFS_LOCKED);
    for (uint32_t i = 0; i < count; i++) {
        OF_RELOC *r = get_reloc(i);
        if (!r) continue;
        uint32_t s = r->get_symbol_index();
        // An index that the map does not cover becomes all ones instead of being read from beyond
        // its end.
        uint32_t to = s < map.size() ? map.get(s) : 0xFFFFFFFFu;
        if (to == ELF_INDEX_GONE)
            delete_reloc(i);
        else
            r->set_symbol_index(to);
    }
    // Compacting waits until the loop is done, so that i keeps naming the same entry, and takes
    // place only while the table is open.
    if (state() == OFS_OPEN) compact();
}

// Resolved from sh_link on each call; null for link 0, for an index out of range and for a missing
// section.
ELF_SYMBOL_TABLE *ELF_RELOC_TABLE::symbol_table() {
    OF_SECTION_TABLE *st = file->get_section_table();
    uint32_t link = section_->sh_link();
    if (link == 0 || link >= st->get_count()) return nullptr;
    auto *s = static_cast<ELF_SECTION *>(st->get_section(link));
    return s ? s->symbol_table() : nullptr;
}

int ELF_RELOC_TABLE::dump_xml(XMLGEN &xml) {
    int rc = 0;
    xml.tag_begin(tag(XT_SECTION_TABLE_SECTION_RELOCATIONS));
    for (uint32_t i = 0; i < count; i++)
        if (auto *r = static_cast<ELF_RELOC *>(get_reloc(i))) rc |= r->dump_xml(xml);
    xml.tag_end(tag(XT_SECTION_TABLE_SECTION_RELOCATIONS));
    return rc;
}

// ---- entries ----

void ELF_RELOC::read() {
    // Decodes at the map's current cursor, so load_reloc() has to seek to the entry first.
    DATA_MAP *d = elf_table()->entry_data();
    bool swap = object_file()->is_byte_swapped();
    if (elf_table()->is_rela()) {
        elf_read(*d, rec, swap);
    } else if (elf_table()->is_rel()) {
        Elf32_Rel r{};
        elf_read(*d, r, swap);
        // A REL record has no addend field, so the common in-memory form gets 0; operand_A()
        // leaves such entries to the base class.
        rec = Elf32_Rela{r.r_offset, r.r_info, 0};
    } else {
        return;
    }
    // Only the low bits of r_info select the type; the symbol index above them is masked off.
    type = object_file()->find_reloc_type(rec.r_info & R_TYPE_MASK);
}

// The counterpart of read(): writes at the cursor, which lock() and write_entry() place
// beforehand. For a REL table the addend is left out of the record.
void ELF_RELOC::encode() {
    DATA_MAP *d = elf_table()->entry_data();
    bool swap = object_file()->is_byte_swapped();
    if (elf_table()->is_rela()) {
        elf_write(*d, rec, swap);
    } else if (elf_table()->is_rel()) {
        Elf32_Rel r{rec.r_offset, rec.r_info};
        elf_write(*d, r, swap);
    }
}

const OF_RELOC_TYPE *ELF_RELOC::get_type() { return neither() ? nullptr : type; }

void ELF_RELOC::set_type(const OF_RELOC_TYPE *t) {
    require_at_most(OFS_LOCKED);
    if (neither() || !t) return;
    type = t;
    // Only the type bits change: 0x502 set to type 3 becomes 0x503, still naming symbol 5.
    rec.r_info = (rec.r_info & ~R_TYPE_MASK) | (t->number & R_TYPE_MASK);
    write_through();
}

void ELF_RELOC::set_symbol_index(uint32_t index) {
    require_at_most(OFS_LOCKED);
    if (neither()) return;
    // The type bits are kept: 0x502 moved to symbol 7 becomes 0x702. The index must fit in the
    // bits above the type, as the shift drops the rest.
    rec.r_info = (index << R_SYM_SHIFT) | (rec.r_info & R_TYPE_MASK);
    write_through();
}

// Answers null for types that do not refer to a symbol, whatever index the entry holds.
// get_symbol_name() makes no such test and names the symbol at that index for any type.
OF_SYMBOL *ELF_RELOC::get_symbol() {
    const OF_RELOC_TYPE *t = get_type();
    if (!t || !t->is_sym_rel()) return nullptr;
    ELF_SYMBOL_TABLE *st = elf_table()->symbol_table();
    return st ? st->get_symbol(get_symbol_index()) : nullptr;
}

const char *ELF_RELOC::get_symbol_name() {
    if (neither()) return "";
    ELF_SYMBOL_TABLE *st = elf_table()->symbol_table();
    OF_SYMBOL *s = st ? st->get_symbol(get_symbol_index()) : nullptr;
    return s ? s->name() : "";
}

void ELF_RELOC::set_offset(uint32_t v) {
    require_at_most(OFS_LOCKED);
    if (neither()) return;
    rec.r_offset = v;
    write_through();
}

// In executables and shared objects r_offset is a run address; in other files it counts from the
// start of the section being relocated.
bool ELF_RELOC::has_absolute_offset() {
    OF_FILE_TYPE t = object_file()->get_file_type();
    return t == OFT_EXECUTABLE || t == OFT_SHARED_OBJECT;
}

// With the section at run address 0x8000, an offset of 0x8010 in an executable becomes 0x10.
// Without a target section the stored offset is returned unchanged.
uint32_t ELF_RELOC::get_section_offset() {
    if (!has_absolute_offset()) return get_offset();
    OF_SECTION *s = table->get_section();
    return get_offset() - (s ? s->get_run_address() : 0);
}

// The inverse of get_section_offset(): in an executable, 0x10 for a section at 0x8000 is stored as
// 0x8010.
void ELF_RELOC::set_section_offset(uint32_t v) {
    OF_SECTION *s = table->get_section();
    set_offset(has_absolute_offset() && s ? v + s->get_run_address() : v);
}

void ELF_RELOC::set_addend(int32_t v) {
    require_at_most(OFS_LOCKED);
    // REL records have nowhere to hold an addend, so the call changes nothing for them.
    if (!elf_table()->is_rela()) return;
    rec.r_addend = v;
    write_through();
}

// Refused for each entry: the call records an error and leaves the entry unchanged.
void ELF_RELOC::make_internal() {
    object_file()->set_error(OFE_ILLEGAL, "ELF relocation entries cannot be made internal");
}

int64_t ELF_RELOC::operand_A() {
    // Addends are 32-bit values: they are extended from 32 bits, whatever the field.
    if (elf_table()->is_rela()) return static_cast<int64_t>(rec.r_addend);
    return OF_RELOC::operand_A();
}

void ELF_RELOC::write_entry() {
    require_at_most(OFS_LOCKED);
    // Places the shared cursor by the entry's index and then writes, which overwrites that record
    // in place. It relies on index_ matching the entry's position in the section's bytes.
    elf_table()->entry_data()->seek(
        static_cast<uint32_t>(static_cast<uint64_t>(index_) * table->get_entry_size()));
    encode();
}

int ELF_RELOC::dump_xml(XMLGEN &xml) {
    xml.tag_begin(tag(XT_ELF32_RELOC));
    xml.tag_value(tag(XT_R_TYPE), type_name());
    xml.tag_value(tag(XT_R_OFFSET), static_cast<unsigned long>(get_offset()));
    const OF_RELOC_TYPE *t = get_type();
    // Symbol tags appear only for types that refer to a symbol, so a reader of the XML must not
    // expect them in each entry.
    if (t && t->is_sym_rel()) {
        xml.tag_value(tag(XT_R_SYM), static_cast<unsigned long>(get_symbol_index()));
        xml.tag_value(tag(XT_R_SYM_STRING), get_symbol_name());
    }
    // The addend is printed as its unsigned 32-bit pattern, so -4 appears as 4294967292. The inner
    // cast keeps a 64-bit long from extending the sign.
    if (elf_table()->is_rela())
        xml.tag_value(tag(XT_R_ADDEND), static_cast<unsigned long>(static_cast<uint32_t>(rec.r_addend)));
    xml.tag_end(tag(XT_ELF32_RELOC));
    return 0;
}
