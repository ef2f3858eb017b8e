// VQ-COFF relocation entries and tables.

#include "vqcoff_file.h"

#include "COFF/coff_format.h"

#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "of_symbol.h"
#include "of_xml_tags.h"
#include "text_table.h"

#include <new>

namespace {

// Serves two purposes: in a remap table it marks a symbol that is gone, and as an entry's symbol
// index it marks the entry as internal.
constexpr uint32_t REMOVED = 0xFFFFFFFFu;
constexpr uint32_t OFRE_PUSHSK = 275, OFRE_PUSHUK = 276, OFRE_PUSHPC = 278;

const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }

// Zero for a null type or a type without a template, so callers can test flags without checking
// for either first.
uint32_t template_flags(const OF_RELOC_TYPE *t) { return t && t->tmpl ? t->tmpl->flags : 0; }

vq::RELOC_FORM form_of(const OF_RELOC_TYPE *t) {
    return {t && t->is_sym_rel(), (template_flags(t) & vq::OFRF_FIELD) != 0};
}

} // namespace

// ---- table ----

VQCOFF_RELOC_TABLE::VQCOFF_RELOC_TABLE(VQCOFF_SECTION *s, DATA_MAP *bytes)
    : OF_RELOC_TABLE(s->object_file()), section_(s) {
    data = bytes;
    // Entries follow the byte order of the control data, which the file tracks apart from the
    // order of the section contents.
    data->set_endian(s->vqcoff_file()->get_control_data_endian());
    const uint32_t esize = s->vqcoff_file()->reloc_entry_size();
    const uint32_t n = s->header().nreloc();
    // Never more entries than the bytes hold.
    const uint32_t held = esize ? bytes->size() / esize : 0;
    // With an input file the smaller number wins: if the header says 10 entries of 12 bytes but
    // only 50 bytes are held, the count becomes 50 / 12 = 4. Without an input file the header's
    // count stands.
    set_count(file->has_input_file() && held < n ? held : n);
    // Nothing is known about the order of entries on disk, so the table starts as unsorted.
    sorted = false;
}

VQCOFF_FILE *VQCOFF_RELOC_TABLE::vqcoff_file() const { return static_cast<VQCOFF_FILE *>(file); }

int VQCOFF_RELOC_TABLE::enter_state(OF_STATE s) { return s == OFS_LOCKED ? lock() : 0; }

OF_SECTION *VQCOFF_RELOC_TABLE::get_section() { return section_; }

uint32_t VQCOFF_RELOC_TABLE::get_entry_size() { return vqcoff_file()->reloc_entry_size(); }

OF_RELOC *VQCOFF_RELOC_TABLE::alloc_reloc(uint32_t index) { return new (mzone()) VQCOFF_RELOC(this, index); }

// Creates an entry from its bytes on first use and keeps it, so later calls return the same object
// with any edits made to it. Without an input file, or past the count, only what is already stored
// can be returned.
OF_RELOC *VQCOFF_RELOC_TABLE::load_reloc(uint32_t index) {
    if (!file->has_input_file() || index >= count) return stored_reloc(index);
    if (OF_RELOC *r = stored_reloc(index)) return r;
    // The entry's read() works at the map's cursor, so the seek has to come first.
    data->seek(get_entry_size() * index);
    auto *r = static_cast<VQCOFF_RELOC *>(alloc_reloc(index));
    r->read();
    store_reloc(index, r);
    return r;
}

void VQCOFF_RELOC_TABLE::load_all() {
    if (!file->has_input_file()) return;
    for (uint32_t i = 0; i < count; i++) load_reloc(i);
}

// Rewrites symbol indices after the symbol table was renumbered; map takes an old index to its new
// one. Entries whose symbol is gone, or whose index lies beyond the map, are deleted. Internal
// entries and types that are not symbol-relative are skipped, as they name no symbol.
void VQCOFF_RELOC_TABLE::remap_symbol_indices(OF_PTR_ARRAY<uint32_t> &map) {
    require_at_most(OFS_LOCKED);
    load_all();
    for (uint32_t i = 0; i < count; i++) {
        OF_RELOC *r = get_reloc(i);
        if (!r || !r->get_type() || !r->get_type()->is_sym_rel() || r->is_internal()) continue;
        const uint32_t from = r->get_symbol_index();
        const uint32_t to = from < map.size() ? map.get(from) : REMOVED;
        if (to == REMOVED)
            delete_reloc(i);
        else
            r->set_symbol_index(to);
    }
    // Once the table is locked, encoded bytes sit at index times entry size, so entries are moved
    // up only while it is open.
    if (state() == OFS_OPEN) compact();
}

// Turns the entries into their final disk bytes. The order matters: everything is loaded before
// the map is cleared, because unread entries exist only as bytes there, and gaps and order are
// settled before encoding, because each entry is appended at the cursor.
int VQCOFF_RELOC_TABLE::lock() {
    require_at_most(OFS_OPEN);
    load_all();
    // Entries of types this file knows no template for stay as they were read: dropping
    // them would change what the program means.
    for (uint32_t i = 0; i < count; i++)
        if (OF_RELOC *r = get_reloc(i))
            if (!r->get_type() || !r->get_type()->tmpl)
                file->set_error(OFE_WARNING,
                                "relocation type %s has no template; entry %ld of section \"%s\" is kept as "
                                "it is",
                                r->type_name(), static_cast<long>(i), section_->name());
    compact();
    sort();
    data->clear();
    for (uint32_t i = 0; i < count; i++)
        if (VQCOFF_RELOC *r = static_cast<VQCOFF_RELOC *>(get_reloc(i))) r->encode();
    return 0;
}

int VQCOFF_RELOC_TABLE::dump_xml(XMLGEN &xml) {
    if (count == 0) return 0;
    xml.tag_begin(tag(XT_VQ_COFF_SECTION_RELOCATIONS));
    for (uint32_t i = 0; i < count; i++) {
        auto *r = static_cast<VQCOFF_RELOC *>(get_reloc(i));
        if (!r) continue;
        const OF_RELOC_TYPE *t = r->get_type();
        // The template flags pick which operands are written, so an entry without a template shows
        // its type and address but no flag-driven operands.
        const uint32_t fl = template_flags(t);
        xml.tag_begin(tag(XT_RELOC_ENTRY));
        xml.tag_value(tag(XT_RELOC_ENTRY_TYPE), r->type_name());
        xml.tag_value(tag(XT_RELOC_ENTRY_VIRTUAL_ADDR), static_cast<unsigned long>(r->get_offset()));
        if (t && t->is_sym_rel()) {
            if (r->is_internal())
                xml.tag_bflag(tag(XT_INTERNAL), true);
            else
                xml.tag_value(tag(XT_SYMBOL_RELATIVE), r->get_symbol_name());
        }
        if (fl & OFRF_MATH) xml.tag_bflag(tag(XT_MATH_RELATIVE), true);
        if (fl & vq::OFRF_FIELD) {
            xml.tag_value(tag(XT_RELOC_ENTRY_OFFSET), static_cast<unsigned long>(r->field_offset()));
            xml.tag_value(tag(XT_FIELD_SIZE), static_cast<unsigned long>(r->field_size()));
            xml.tag_value(tag(XT_WORD_SIZE), static_cast<unsigned long>(r->word_size()));
        }
        if (fl & vq::OFRF_DISP) xml.tag_value(tag(XT_DISP), static_cast<unsigned long>(r->disp()));
        // uval() and spc() read the same four bytes at offset 4; the flag tells which meaning
        // applies, and both go out under the same tag.
        if (fl & vq::OFRF_VALUE)
            xml.tag_value(tag(XT_RELOC_ENTRY_VALUE), static_cast<unsigned long>(r->uval()));
        if (fl & vq::OFRF_SPC) xml.tag_value(tag(XT_RELOC_ENTRY_VALUE), static_cast<unsigned long>(r->spc()));
        xml.tag_end(tag(XT_RELOC_ENTRY));
    }
    xml.tag_end(tag(XT_VQ_COFF_SECTION_RELOCATIONS));
    return 0;
}

// ---- entries ----

VQCOFF_FILE *VQCOFF_RELOC::vqcoff_file() { return static_cast<VQCOFF_FILE *>(object_file()); }

bool VQCOFF_RELOC::v0() { return vqcoff_file()->is_v0(); }

vq::RELOC_FORM VQCOFF_RELOC::form() const { return form_of(type); }

// Reads the entry twice from one position. The first pass takes raw bytes just to find the type,
// since the type decides which fields exist and must be swapped; the second decodes with that
// form.
void VQCOFF_RELOC::read() {
    DATA_MAP *m = table->entry_data();
    VQCOFF_FILE *f = vqcoff_file();
    const bool swap = f->is_byte_swapped(), old = v0();
    const uint32_t at = m->tell();
    vq::RELOC raw;
    vq::read_record(*m, raw.b, old ? vq::RELSZ_0 : vq::RELSZ_1);
    type = f->find_reloc_type(vq::reloc_type(raw.b, old, swap));
    // Back to the start of the entry, because read_record moved the cursor past it.
    m->seek(at);
    vq::decode_reloc(*m, r, old, form(), swap);
}

// Writes at the map's current cursor: lock() calls it in sequence on an empty map, while
// write_entry() seeks to the entry's slot first.
void VQCOFF_RELOC::encode() {
    vq::encode_reloc(*table->entry_data(), r, v0(), form(), vqcoff_file()->is_byte_swapped());
}

// Overwrites this entry's slot in the encoded bytes, so that a change made after locking reaches
// the output.
void VQCOFF_RELOC::write_entry() {
    require_at_most(OFS_LOCKED);
    table->entry_data()->seek(table->get_entry_size() * index_);
    encode();
}

void VQCOFF_RELOC::set_type(const OF_RELOC_TYPE *t) {
    require_at_most(OFS_LOCKED);
    type = t;
    // The record carries the type number as well as the pointer in type, so both are updated
    // together; a null type is stored as 0.
    r.set16(v0() ? 8 : 10, static_cast<uint16_t>(t ? t->number : 0));
    if (state() == OFS_LOCKED) write_entry();
}

// Version 0 holds a 16-bit index that is sign-extended, so 0xFFFF reads as 0xFFFFFFFF and the
// internal mark is the same value in every version.
uint32_t VQCOFF_RELOC::get_symbol_index() {
    if (v0()) return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(r.u16(4))));
    return r.u32(4);
}

void VQCOFF_RELOC::set_symbol_index(uint32_t index) {
    change([&] {
        if (v0())
            r.set16(4, static_cast<uint16_t>(index));
        else
            r.set32(4, index);
    });
}

// Null when the entry refers to no symbol: no type, a type that is not symbol-relative, or an
// internal entry.
OF_SYMBOL *VQCOFF_RELOC::get_symbol() {
    if (!type || !type->is_sym_rel() || is_internal()) return nullptr;
    OF_SYMBOL_TABLE *st = object_file()->get_symbol_table();
    return st ? st->get_symbol(get_symbol_index()) : nullptr;
}

const char *VQCOFF_RELOC::get_symbol_name() {
    if (!type || !type->is_sym_rel()) return "(none)";
    if (is_internal()) return "(internal)";
    OF_SYMBOL *s = get_symbol();
    return s ? s->name() : "";
}

void VQCOFF_RELOC::set_offset(uint32_t v) {
    change([&] {
        r.set32(0, v);
        // A new address may break the address order, so the table must be told before it is next
        // sorted.
        static_cast<VQCOFF_RELOC_TABLE *>(table)->mark_unsorted();
    });
}

// Entries store an address, not an offset: with a load address of 0x8000, a stored 0x8010 gives
// 0x10. Changing the section's load address therefore shifts this result unless the entries are
// changed too.
uint32_t VQCOFF_RELOC::get_section_offset() {
    OF_SECTION *s = table->get_section();
    return r.u32(0) - (s ? s->get_load_address() : 0);
}

void VQCOFF_RELOC::set_section_offset(uint32_t v) {
    OF_SECTION *s = table->get_section();
    set_offset(v + (s ? s->get_load_address() : 0));
}

// The field follows the symbol index, which takes two bytes in version 0 and four in later
// versions, hence offset 6 or 8.
uint16_t VQCOFF_RELOC::disp() { return r.u16(v0() ? 6 : 8); }

void VQCOFF_RELOC::set_disp(uint16_t v) {
    change([&] { r.set16(v0() ? 6 : 8, v); });
}

bool VQCOFF_RELOC::is_internal() { return type && type->is_sym_rel() && get_symbol_index() == REMOVED; }

void VQCOFF_RELOC::make_internal() {
    if (type && type->is_sym_rel()) set_symbol_index(REMOVED);
}

void VQCOFF_RELOC::fill_info_table(TEXT_TABLE &table) {
    TEXT_TABLE t;
    int r_ = 0, c = 0;
    // Places a label and its value side by side, two pairs to a row, and moves to the next row
    // after the fourth column.
    auto cell = [&](const char *label, const char *fmt, unsigned long v) {
        t.set_cell(r_, c, "%s", label);
        t.set_cell(r_, c + 1, fmt, v);
        c += 2;
        if (c == 4) c = 0, r_++;
    };
    const uint32_t fl = template_flags(type);
    const uint32_t id = type ? type->template_id : 0;
    if (fl & OFRF_PUSH) {
        if (id == OFRE_PUSHUK) cell("Value:", "0x%08lx", uval());
        // Sign-extended through int32_t so that 0xFFFFFFFF prints as -1 even where long has 64
        // bits.
        if (id == OFRE_PUSHSK)
            cell("Value:", "%ld",
                 static_cast<unsigned long>(static_cast<long>(static_cast<int32_t>(uval()))));
        if (id == OFRE_PUSHPC) cell("PC Value:", "0x%08lx", spc());
    } else if (fl & vq::OFRF_FIELD) {
        cell("Field Offset:", "%lu", field_offset());
        cell("Field Size:", "%lu", field_size());
        cell("Field Word Size:", "%lu", word_size());
    } else if ((fl & OFRF_MARKER) && (fl & vq::OFRF_VALUE)) {
        cell("Size:", "%lu", uval());
    }
    if (disp()) cell("Displacement:", "0x%04lx", disp());
    // The rows built here are joined with the caller's table and handed back through it before the
    // base class adds its own.
    t.append_rows(table);
    table = t;
    OF_RELOC::fill_info_table(table);
}
