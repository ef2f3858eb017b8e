// GNU version definitions and requirements: reading the record chains (bounded by the
// section and by the records already read), editing, encoding at lock, and the dumps.

#include "elf_version.h"
#include "elf_dynamic_db.h"

#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "elf_hash.h"
#include "elf_section.h"
#include "file_manager.h"
#include "of_xml_tags.h"
#include "text_table.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Turns the linked records of a version section into entry objects that can be edited, and writes
// them back as one packed run. A table whose object has an input file reads itself while it is
// constructed: two CHAIN walks vet the record offsets, name_at() fetches the strings, and the
// entries go into the shared list. Edits to an entry leave the section's bytes as they are, and
// deletions are marks until compact() runs. encode() compacts through start_encoding(), then works
// out counts and links afresh and adds the names to the string section. The dumps print from the
// entries, so they show edits not yet encoded.
const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }

// Bytes a record takes in the section. read() checks this many before reading one and encode()
// derives the links from them, so they must match what elf_read and elf_write move.
constexpr uint32_t VERDEF_SIZE = 20, VERDAUX_SIZE = 8, VERNEED_SIZE = 16, VERNAUX_SIZE = 16;

// The array object is built by placement new in zone memory, so it must not be deleted.
template <typename T> OF_PTR_ARRAY<T> *new_array(MZONE *z) {
    return new (of_zalloc(z, sizeof(OF_PTR_ARRAY<T>))) OF_PTR_ARRAY<T>(z, 64);
}

// The text sits in one static buffer, so a result holds just until the next call. The forms used
// here give 14 characters, which fit the 24 bytes.
const char *formatted(const char *form, uint16_t v) {
    static char buf[24];
    snprintf(buf, sizeof buf, form, v);
    return buf;
}

// Values other than 0 and 1 come out in hex through the buffer of formatted(): 2 gives
// "VER_DEF_0x0002".
const char *ver_name(uint16_t v) {
    return v == 0 ? "VER_DEF_NONE" : v == 1 ? "VER_DEF_CURRENT" : formatted("VER_DEF_0x%04hx", v);
}

// Expects a single bit: a mask of 3 matches neither name and gives "VER_FLG_0x0003", so
// flag_cells() and flag_xml() split the flags first.
const char *ver_flag_name(uint16_t bit) {
    return bit == VER_FLG_BASE   ? "VER_FLG_BASE"
           : bit == VER_FLG_WEAK ? "VER_FLG_WEAK"
                                 : formatted("VER_FLG_0x%04hx", bit);
}

// The string section of a version section: the one sh_link names, linked to ".dynstr"
// (made when missing) when the link is 0.
ELF_STRING_TABLE *version_strings(ELF_SECTION *s, OF_STATE_MACHINE *table) {
    ELF_SECTION_TABLE *st = s->elf_file()->section_table();
    // While the link is 0, a section made by the dynamic database uses that database's strings and
    // sh_link is left alone; with no database the result is null.
    if (s->sh_link() == 0 && s->made_by_dynamic_db()) {
        if (ELF_DYNAMIC_DB *db = s->elf_file()->dynamic_db()) return db->dynstr_table();
    } else if (s->sh_link() == 0) {
        auto *names = static_cast<ELF_SECTION *>(st->find_section(".dynstr"));
        // When the state check fails no section is made, the link stays 0 and the result is null.
        if (!names && table->require_at_most(OFS_OPEN) == 0)
            names = static_cast<ELF_SECTION *>(st->new_section(".dynstr"));
        if (names) s->set_sh_link(names->index());
    }
    const uint32_t link = s->sh_link();
    // The link may come straight from the file, so it is held against the section count before
    // use; 0 or an index past the end gives null, which callers take as having no string table.
    ELF_SECTION *names = link != 0 && link < st->get_count() ? st->elf_section(link) : nullptr;
    return names ? names->string_table() : nullptr;
}

// One walk over a chain of records in a section's bytes: every record must lie inside the
// section and no record is read twice, so crafted links can neither overrun nor loop.
class CHAIN {
public:
    // seen gets one bit per byte of the section, at the size it has when the walk starts.
    CHAIN(ELF_SECTION *s, const char *what) : section(s), kind(what), seen(s->get_size()) {}
    // Whether a record of n bytes at offset may be read; reports why not.
    bool take(uint32_t offset, uint32_t n) {
        const uint32_t size = section->get_size();
        // Summed in 64 bits: offset 0xFFFFFFF8 plus 20 would wrap to 12 in 32 bits and pass. As n
        // is above 0, passing also proves that offset is a valid index into seen.
        if (uint64_t(offset) + n > size) {
            report("a %s record at offset 0x%llx runs past the end of the section (%u bytes)", offset, size);
            return false;
        }
        // Start offsets are what is remembered, so a walk ends after at most as many records as
        // the section has bytes.
        if (seen[offset]) {
            report("the %s records loop back to offset 0x%llx (%u bytes)", offset, size);
            return false;
        }
        seen[offset] = true;
        return true;
    }

private:
    // Both forms take the kind, the offset and the size, in that order.
    void report(const char *form, uint64_t offset, uint32_t size) {
        ELF_FILE *f = section->elf_file();
        char what[160];
        snprintf(what, sizeof what, form, kind, static_cast<unsigned long long>(offset), size);
        f->set_error(OFE_CORRUPT, "\"%s\": %s: %s", f->get_file_name(),
                     elf_section_label(section->index(), section->name()).c_str(), what);
    }
    ELF_SECTION *section;
    const char *kind;
    std::vector<bool> seen;
};

// A bad offset or a missing string table is recorded as an error and gives an empty name, so
// reading goes on and callers get no null.
const char *name_at(ELF_STRING_TABLE *names, uint32_t offset, ELF_SECTION *s) {
    const char *n = names ? names->get_string(offset) : nullptr;
    if (n) return n;
    ELF_FILE *f = s->elf_file();
    f->set_error(OFE_CORRUPT, "\"%s\": %s names string 0x%x, beyond its string table", f->get_file_name(),
                 elf_section_label(s->index(), s->name()).c_str(), offset);
    return "";
}

// The flag cells of a version record: "Flag:" and its name per set bit, from column col of
// row r, starting a new row whenever the column reaches `wrap`.
void flag_cells(TEXT_TABLE &t, int r, int col, int wrap, uint16_t flags) {
    for (int bit = 0; bit < 16; bit++) {
        if (!(flags & (1u << bit))) continue;
        // With r 2, col 2 and wrap 4, flags of 3 put VER_FLG_BASE in columns 2 and 3 of row 2,
        // then VER_FLG_WEAK in columns 0 and 1 of row 3.
        if (col >= wrap) r++, col = 0;
        t.set_cell(r, col, "Flag:");
        t.set_cell(r, col + 1, "%s", ver_flag_name(static_cast<uint16_t>(1u << bit)));
        col += 2;
    }
}

// Writes one child per set bit, lowest first. With no bits set the outer element is still written,
// with an empty value.
void flag_xml(XMLGEN &xml, int element, int flag, uint16_t flags) {
    if (!flags) {
        xml.tag_value(tag(element), "");
        return;
    }
    xml.tag_begin(tag(element));
    for (int bit = 0; bit < 16; bit++)
        if (flags & (1u << bit)) xml.tag_value(tag(flag), ver_flag_name(static_cast<uint16_t>(1u << bit)));
    xml.tag_end(tag(element));
}

} // namespace

// ---- definitions ----

ELF_VERDEF_ENTRY::ELF_VERDEF_ENTRY(ELF_VERDEF_TABLE *t, uint32_t pos)
    : table(t), names(new_array<const char *>(t->section()->mzone())), position(pos) {}

void ELF_VERDEF_ENTRY::set_version(uint16_t v) {
    table->require_at_most(OFS_OPEN);
    rec.vd_version = v;
}

void ELF_VERDEF_ENTRY::add_flags(uint16_t bits) {
    table->require_at_most(OFS_OPEN);
    rec.vd_flags |= bits;
}

void ELF_VERDEF_ENTRY::del_flags(uint16_t bits) {
    table->require_at_most(OFS_OPEN);
    // The complement is an int after promotion, so it is cut back to 16 bits.
    rec.vd_flags &= static_cast<uint16_t>(~bits);
}

// Keeps a zone copy, so the caller's string may go away. The first name sets the hash, replacing
// what was read or set before; later names leave it alone.
void ELF_VERDEF_ENTRY::add_name(const char *name) {
    table->require_at_most(OFS_OPEN);
    const char *copy = of_zone_strdup(table->section()->mzone(), name ? name : "(null)");
    // Taken before the store, as writing at index n is what lengthens the array.
    const uint32_t n = names->size();
    (*names)[n] = copy;
    if (n == 0) rec.vd_hash = ELF_SYMBOL_HASH::elf_hash(copy);
}

// Moves later names down and ignores an index past the end. With names A, B, C, removing 0 leaves
// B, C and hashes B; removing the last name left sets the hash to 0.
void ELF_VERDEF_ENTRY::remove_name(uint32_t i) {
    table->require_at_most(OFS_OPEN);
    const uint32_t n = names->size();
    if (i >= n) return;
    for (uint32_t k = i; k + 1 < n; k++) (*names)[k] = names->get(k + 1);
    names->resize(n - 1);
    // n is still the old size here, while get(0) already gives the name that moved down.
    if (i == 0) rec.vd_hash = n > 1 ? ELF_SYMBOL_HASH::elf_hash(names->get(0)) : 0;
}

const char *ELF_VERDEF_ENTRY::version_name(uint16_t v) { return ver_name(v); }
const char *ELF_VERDEF_ENTRY::flag_name(uint16_t bit) { return ver_flag_name(bit); }

// ---- the shared list ----

template <typename E>
ELF_VERSION_LIST<E>::ELF_VERSION_LIST(ELF_SECTION *s)
    : OF_STATE_MACHINE(s->object_file()), section_(s), entries(new_array<E *>(s->mzone())) {}

template <typename E> ELF_FILE *ELF_VERSION_LIST<E>::file() const { return section_->elf_file(); }

template <typename E> ELF_STRING_TABLE *ELF_VERSION_LIST<E>::string_table() {
    return version_strings(section_, this);
}

// Stores at index count, so the entry must have been made with that position, as both new_entry()
// methods do.
template <typename E> E *ELF_VERSION_LIST<E>::append(E *e) {
    (*entries)[count++] = e;
    return e;
}

// Leaves count and positions as they are, so a caller can delete by index while looping. The entry
// is still found and returned until compact() drops it; an index out of range does nothing.
template <typename E> void ELF_VERSION_LIST<E>::delete_entry(uint32_t i) {
    require_at_most(OFS_OPEN);
    if (E *e = get_entry(i)) e->removed = pending = true;
}

// Slides the kept entries down in order and renumbers them. With four entries and number 1
// deleted, old 2 and 3 get positions 1 and 2 and count becomes 3. kept cannot pass i, so no entry
// is overwritten before it is looked at.
template <typename E> void ELF_VERSION_LIST<E>::compact() {
    require_at_most(OFS_OPEN);
    if (!pending) return;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; i++)
        if (E *e = entries->get(i); e && !e->removed) {
            e->position = kept;
            (*entries)[kept++] = e;
        }
    entries->resize(kept);
    count = kept;
    pending = false;
}

// Empties the section's bytes along with the list. pending falls too, as no marked entry is left.
// Entry pointers handed out earlier no longer belong to the table.
template <typename E> void ELF_VERSION_LIST<E>::clear() {
    require_at_most(OFS_OPEN);
    section_->clear();
    entries->clear();
    count = 0;
    pending = false;
}

// Compaction has to come first: count then leaves out deleted entries, and both sh_info and the
// links between records rest on it. The map returned is empty and set to its start.
template <typename E> DATA_MAP *ELF_VERSION_LIST<E>::start_encoding() {
    require_at_most(OFS_OPEN);
    compact();
    // Readers take the number of records from sh_info.
    section_->set_sh_info(count);
    DATA_MAP *d = section_->raw_data();
    d->clear();
    d->seek(0);
    return d;
}

// The template's methods are defined in this .cpp, so they are instantiated here for both entry
// types; a further entry type would need its own line to link.
template class ELF_VERSION_LIST<ELF_VERDEF_ENTRY>;
template class ELF_VERSION_LIST<ELF_VERNEED_ENTRY>;

// ---- the definition table ----

ELF_VERDEF_TABLE::ELF_VERDEF_TABLE(ELF_SECTION *s) : ELF_VERSION_LIST(s) {
    // An object without an input file starts with an empty list.
    if (s->object_file()->has_input_file()) read();
}

// Indexes 0, 1 and those above 0xFEFF find nothing. The top bit is dropped, so 0x8003 finds the
// definition with index 3. The first match wins, and entries marked for deletion still count.
ELF_VERDEF_ENTRY *ELF_VERDEF_TABLE::find_by_index(uint32_t index) const {
    if (index < 2 || index > 0xFEFF) return nullptr;
    for (uint32_t i = 0; i < count; i++)
        if (ELF_VERDEF_ENTRY *e = entries->get(i); e && e->rec.vd_ndx == (index & 0x7FFF)) return e;
    return nullptr;
}

// Starts with version 1 and an index handed out by the file; read() then overwrites both with the
// record's own values.
ELF_VERDEF_ENTRY *ELF_VERDEF_TABLE::new_entry() {
    require_at_most(OFS_OPEN);
    auto *e = new (of_zalloc(section_->mzone(), sizeof(ELF_VERDEF_ENTRY))) ELF_VERDEF_ENTRY(this, count);
    e->rec.vd_version = 1;
    e->rec.vd_ndx = file()->take_version_index(false);
    return append(e);
}

// Follows the links, not the order in the section: vd_next and vd_aux count from the start of the
// definition, vda_next from the start of the name record. A record that fails the check ends its
// chain, and what was read before it stays. An empty section records no error.
void ELF_VERDEF_TABLE::read() {
    DATA_MAP *d = section_->raw_data();
    const bool swap = file()->is_byte_swapped();
    ELF_STRING_TABLE *names = string_table();
    // One aux walk serves the whole table, so the name records read are bounded by the section,
    // not per definition.
    CHAIN defs(section_, "version definition"), aux(section_, "version definition name");
    // Offsets wrap at 32 bits, so a link may also lead back; the chain check stops loops.
    for (uint32_t at = 0; d->size() != 0;) {
        // Checked before the entry is made, so a bad record adds nothing to the list.
        if (!defs.take(at, VERDEF_SIZE)) break;
        ELF_VERDEF_ENTRY *e = new_entry();
        d->seek(at);
        // Fills the whole record, so it must come before add_name(), which sets vd_hash.
        elf_read(*d, e->rec, swap);
        // Done after the read, when vd_ndx holds the file's value and no longer the one
        // new_entry() took.
        file()->saw_version_index(e->rec.vd_ndx);
        // vd_cnt only says whether names follow; vda_next finds them.
        if (e->rec.vd_cnt != 0)
            for (uint32_t a = at + e->rec.vd_aux;;) {
                if (!aux.take(a, VERDAUX_SIZE)) break;
                Elf32_Verdaux x{};
                d->seek(a);
                elf_read(*d, x, swap);
                // The first name recomputes vd_hash, so the stored hash lasts just when no name is
                // read.
                e->add_name(name_at(names, x.vda_name, section_));
                if (x.vda_next == 0) break;
                a += x.vda_next;
            }
        if (e->rec.vd_next == 0) break;
        at += e->rec.vd_next;
    }
}

// Lays the definitions end to end, with the names of one right behind it. A definition with two
// names has vd_aux 20 and, unless it is the last, vd_next 20 + 8 * 2 = 36; its names get vda_next
// 8 and 0. The last definition gets vd_next 0.
int ELF_VERDEF_TABLE::encode() {
    DATA_MAP *d = start_encoding();
    ELF_STRING_TABLE *names = string_table();
    const bool swap = file()->is_byte_swapped();
    for (uint32_t i = 0; i < count; i++) {
        ELF_VERDEF_ENTRY *e = entries->get(i);
        const uint32_t n = e->names->size();
        e->rec.vd_cnt = static_cast<uint16_t>(n);
        e->rec.vd_aux = n ? VERDEF_SIZE : 0;
        e->rec.vd_next = i + 1 < count ? VERDEF_SIZE + VERDAUX_SIZE * n : 0;
        elf_write(*d, e->rec, swap);
        for (uint32_t k = 0; k < n; k++) {
            // Names are kept as text, so their offsets are asked for now; without a string table
            // they are 0.
            Elf32_Verdaux x{names ? names->add_string(e->names->get(k)) : 0, k + 1 < n ? VERDAUX_SIZE : 0};
            elf_write(*d, x, swap);
        }
    }
    return 0;
}

// Prints nothing when there is no stream or no record.
int ELF_VERDEF_TABLE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    if (!fp || count == 0) return 0;
    fprintf(fp, "\n Version Definition Records in \"%s\"\n\n", section_->name());
    for (uint32_t i = 0; i < count; i++) {
        ELF_VERDEF_ENTRY *e = entries->get(i);
        fprintf(fp, "    <%ld>\n", static_cast<long>(i));
        TEXT_TABLE t;
        t.set_indent(7);
        t.set_column_gap(2);
        t.set_column_width(0, 15);
        t.set_cell(0, 0, "Version:");
        t.set_cell(0, 1, "%s", ver_name(e->rec.vd_version));
        t.set_cell(0, 2, "Index:");
        t.set_cell(0, 3, "%hd", static_cast<short>(e->rec.vd_ndx));
        t.set_cell(1, 0, "Hash Value:");
        t.set_cell(1, 1, "%ld", static_cast<long>(e->rec.vd_hash));
        t.set_cell(1, 2, "# Aux Entries:");
        // Counted from the list, as vd_cnt lags behind edits until encode() runs.
        t.set_cell(1, 3, "%ld", static_cast<long>(e->names->size()));
        t.set_cell(2, 0, "Flags:");
        t.set_cell(2, 1, "0x%04hx", e->rec.vd_flags);
        // Starts beside the raw value, so the first flag shares row 2 and further ones go below
        // it.
        flag_cells(t, 2, 2, 4, e->rec.vd_flags);
        t.print(fp);
        fprintf(fp, "\n");
        TEXT_TABLE n;
        n.set_indent(7);
        n.set_column_gap(2);
        for (uint32_t k = 0; k < e->names->size(); k++) {
            n.set_cell(static_cast<int>(k), 0, "Version Name %ld:", static_cast<long>(k));
            n.set_cell(static_cast<int>(k), 1, "%s", e->names->get(k));
            // Name 0 is the one the hash is made from.
            if (k == 0) n.set_cell(0, 2, "(default)");
        }
        n.print(fp);
        fprintf(fp, "\n");
    }
    return 0;
}

// An empty table writes no element. vd_aux and vd_next are left out, being worked out at encoding.
int ELF_VERDEF_TABLE::dump_xml(XMLGEN &xml) {
    if (count == 0) return 0;
    xml.tag_begin(tag(XT_VERDEF_TABLE));
    for (uint32_t i = 0; i < count; i++) {
        ELF_VERDEF_ENTRY *e = entries->get(i);
        xml.tag_begin(tag(XT_ELF32_VERDEF));
        xml.tag_value(tag(XT_VD_VERSION), ver_name(e->rec.vd_version));
        xml.tag_value(tag(XT_VD_NDX), static_cast<unsigned long>(e->rec.vd_ndx));
        xml.tag_value(tag(XT_VD_CNT), static_cast<unsigned long>(e->names->size()));
        xml.tag_value(tag(XT_VD_HASH), static_cast<unsigned long>(e->rec.vd_hash));
        flag_xml(xml, XT_VD_FLAGS, XT_VD_FLAGS_FLAG, e->rec.vd_flags);
        for (uint32_t k = 0; k < e->names->size(); k++) {
            xml.tag_begin(tag(XT_ELF32_VERDAUX));
            xml.tag_value(tag(XT_VDA_NAME), e->names->get(k));
            xml.tag_end(tag(XT_ELF32_VERDAUX));
        }
        xml.tag_end(tag(XT_ELF32_VERDEF));
    }
    xml.tag_end(tag(XT_VERDEF_TABLE));
    return 0;
}

// ---- requirements ----

ELF_VERNAUX_ENTRY::ELF_VERNAUX_ENTRY(ELF_VERNEED_ENTRY *r, uint32_t pos) : owner(r), position(pos) {}

// Needed versions hold no state of their own, so the check goes up to the table that owns the
// requirement.
void ELF_VERNAUX_ENTRY::add_flags(uint16_t bits) {
    owner->table()->require_at_most(OFS_OPEN);
    rec.vna_flags |= bits;
}

void ELF_VERNAUX_ENTRY::del_flags(uint16_t bits) {
    owner->table()->require_at_most(OFS_OPEN);
    rec.vna_flags &= static_cast<uint16_t>(~bits);
}

// Replaces the index that new_aux() took; find_aux_by_index() matches this field.
void ELF_VERNAUX_ENTRY::set_other(uint16_t index) {
    owner->table()->require_at_most(OFS_OPEN);
    rec.vna_other = index;
}

// Keeps a zone copy and hashes it, so name and vna_hash stay in step; null counts as the empty
// name. A set_hash() meant to last must come after this.
void ELF_VERNAUX_ENTRY::set_name(const char *n) {
    owner->table()->require_at_most(OFS_OPEN);
    name = of_zone_strdup(owner->table()->section()->mzone(), n ? n : "");
    rec.vna_hash = ELF_SYMBOL_HASH::elf_hash(name);
}

const char *ELF_VERNAUX_ENTRY::flag_name(uint16_t bit) { return ver_flag_name(bit); }

ELF_VERNEED_ENTRY::ELF_VERNEED_ENTRY(ELF_VERNEED_TABLE *t, uint32_t pos)
    : owner(t), aux(new_array<ELF_VERNAUX_ENTRY *>(t->section()->mzone())), position(pos) {}

void ELF_VERNEED_ENTRY::set_version(uint16_t v) {
    owner->require_at_most(OFS_OPEN);
    rec.vn_version = v;
}

// Stored as text; the vn_file offset is worked out at encoding.
void ELF_VERNEED_ENTRY::set_file(const char *name) {
    owner->require_at_most(OFS_OPEN);
    file_name = of_zone_strdup(owner->section()->mzone(), name ? name : "");
}

// The position comes from the current size and the index from the file. The name is empty and the
// hash 0 until set_name().
ELF_VERNAUX_ENTRY *ELF_VERNEED_ENTRY::new_aux() {
    owner->require_at_most(OFS_OPEN);
    const uint32_t n = aux->size();
    auto *a =
        new (of_zalloc(owner->section()->mzone(), sizeof(ELF_VERNAUX_ENTRY))) ELF_VERNAUX_ENTRY(this, n);
    a->rec.vna_other = owner->file()->take_version_index(true);
    (*aux)[n] = a;
    return a;
}

// Takes effect at once, unlike delete_entry() on a requirement. With three entries, removing 0
// turns 1 and 2 into 0 and 1; an index past the end is ignored.
void ELF_VERNEED_ENTRY::remove_aux(uint32_t i) {
    owner->require_at_most(OFS_OPEN);
    const uint32_t n = aux->size();
    if (i >= n) return;
    for (uint32_t k = i; k + 1 < n; k++) {
        (*aux)[k] = aux->get(k + 1);
        aux->get(k)->position = k;
    }
    aux->resize(n - 1);
}

const char *ELF_VERNEED_ENTRY::version_name(uint16_t v) { return ver_name(v); }

ELF_VERNEED_TABLE::ELF_VERNEED_TABLE(ELF_SECTION *s) : ELF_VERSION_LIST(s) {
    if (s->object_file()->has_input_file()) read();
}

// Same index rules as ELF_VERDEF_TABLE::find_by_index(), applied to vna_other across the
// requirements in order: 0x8005 finds the needed version with index 5.
ELF_VERNAUX_ENTRY *ELF_VERNEED_TABLE::find_aux_by_index(uint32_t index) const {
    if (index < 2 || index > 0xFEFF) return nullptr;
    for (uint32_t i = 0; i < count; i++) {
        ELF_VERNEED_ENTRY *e = entries->get(i);
        for (uint32_t k = 0; e && k < e->aux->size(); k++)
            if (ELF_VERNAUX_ENTRY *a = e->aux->get(k); a->rec.vna_other == (index & 0x7FFF)) return a;
    }
    return nullptr;
}

// Takes no version index, as those belong to the needed versions made by new_aux().
ELF_VERNEED_ENTRY *ELF_VERNEED_TABLE::new_entry() {
    require_at_most(OFS_OPEN);
    auto *e = new (of_zalloc(section_->mzone(), sizeof(ELF_VERNEED_ENTRY))) ELF_VERNEED_ENTRY(this, count);
    e->rec.vn_version = 1;
    return append(e);
}

// Walks as the definition reader does: vn_next and vn_aux count from the requirement, vna_next
// from the needed version. vn_cnt decides whether vn_aux is followed, and the links decide how
// far.
void ELF_VERNEED_TABLE::read() {
    DATA_MAP *d = section_->raw_data();
    const bool swap = file()->is_byte_swapped();
    ELF_STRING_TABLE *names = string_table();
    CHAIN needs(section_, "version requirement"), aux(section_, "needed version");
    for (uint32_t at = 0; d->size() != 0;) {
        if (!needs.take(at, VERNEED_SIZE)) break;
        ELF_VERNEED_ENTRY *e = new_entry();
        d->seek(at);
        elf_read(*d, e->rec, swap);
        // Turned into text at once, since encode() gives vn_file a new offset.
        e->set_file(name_at(names, e->rec.vn_file, section_));
        if (e->rec.vn_cnt != 0)
            for (uint32_t a = at + e->rec.vn_aux;;) {
                if (!aux.take(a, VERNAUX_SIZE)) break;
                ELF_VERNAUX_ENTRY *x = e->new_aux();
                d->seek(a);
                // Overwrites the whole record, including the index new_aux() took, so the file is
                // told of the index and the name is set after it.
                elf_read(*d, x->rec, swap);
                file()->saw_version_index(x->rec.vna_other);
                // Recomputes vna_hash from the name, replacing the value just read.
                x->set_name(name_at(names, x->rec.vna_name, section_));
                if (x->rec.vna_next == 0) break;
                a += x->rec.vna_next;
            }
        if (e->rec.vn_next == 0) break;
        at += e->rec.vn_next;
    }
}

// Same packed layout as the definitions, with 16 bytes for both kinds of record. A requirement
// with three needed versions, if not the last, has vn_next 16 + 16 * 3 = 64, and its vna_next
// values run 16, 16, 0. Hashes, flags and vna_other are written as they stand.
int ELF_VERNEED_TABLE::encode() {
    DATA_MAP *d = start_encoding();
    ELF_STRING_TABLE *names = string_table();
    const bool swap = file()->is_byte_swapped();
    for (uint32_t i = 0; i < count; i++) {
        ELF_VERNEED_ENTRY *e = entries->get(i);
        const uint32_t n = e->aux->size();
        e->rec.vn_cnt = static_cast<uint16_t>(n);
        // Without a string table the offset is 0, here and for the names below.
        e->rec.vn_file = names ? names->add_string(e->get_file()) : 0;
        if (n) e->rec.vn_aux = VERNEED_SIZE;
        e->rec.vn_next = i + 1 < count ? VERNEED_SIZE + VERNAUX_SIZE * n : 0;
        elf_write(*d, e->rec, swap);
        for (uint32_t k = 0; k < n; k++) {
            ELF_VERNAUX_ENTRY *a = e->aux->get(k);
            a->rec.vna_name = names ? names->add_string(a->get_name()) : 0;
            a->rec.vna_next = k + 1 < n ? VERNAUX_SIZE : 0;
            elf_write(*d, a->rec, swap);
        }
    }
    return 0;
}

// Requirements are numbered from 0, the needed versions under them from 1.
int ELF_VERNEED_TABLE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    if (!fp || count == 0) return 0;
    fprintf(fp, "\n Version Needed Records in \"%s\"\n\n", section_->name());
    for (uint32_t i = 0; i < count; i++) {
        ELF_VERNEED_ENTRY *e = entries->get(i);
        fprintf(fp, "    <%ld>\n", static_cast<long>(i));
        TEXT_TABLE t;
        t.set_indent(7);
        t.set_column_gap(2);
        t.set_column_width(0, 15);
        t.set_column_align(3, TT_VERBATIM);
        t.set_cell(0, 0, "Version:");
        t.set_cell(0, 1, "%s", ver_name(e->rec.vn_version));
        t.set_cell(0, 2, "File:");
        t.set_cell(0, 3, "%s", e->get_file());
        t.set_cell(1, 0, "# Aux Entries:");
        t.set_cell(1, 1, "%ld", static_cast<long>(e->aux->size()));
        t.print(fp);
        fprintf(fp, "\n");
        for (uint32_t k = 0; k < e->aux->size(); k++) {
            ELF_VERNAUX_ENTRY *a = e->aux->get(k);
            fprintf(fp, "       Dependency #%ld\n", static_cast<long>(k) + 1);
            TEXT_TABLE x;
            x.set_indent(7);
            x.set_column_gap(2);
            x.set_column_width(0, 15);
            x.set_column_width(1, 15);
            x.set_column_align(3, TT_VERBATIM);
            x.set_cell(0, 0, "Hash Value:");
            x.set_cell(0, 1, "%ld", static_cast<long>(a->rec.vna_hash));
            x.set_cell(0, 2, "Name:");
            x.set_cell(0, 3, "%s", a->get_name());
            x.set_cell(1, 0, "Other (Index):");
            x.set_cell(1, 1, "%hd", static_cast<short>(a->rec.vna_other));
            x.set_cell(1, 2, "Flags:");
            x.set_cell(1, 3, "0x%04hx", a->rec.vna_flags);
            // Starting at column 0 with wrap 4, two flags fit side by side on a row.
            flag_cells(x, 3, 0, 4, a->rec.vna_flags);
            x.print(fp);
            fprintf(fp, "\n");
        }
    }
    return 0;
}

// Needed versions nest inside their requirement, and vn_cnt comes from the live list, not from the
// record.
int ELF_VERNEED_TABLE::dump_xml(XMLGEN &xml) {
    if (count == 0) return 0;
    xml.tag_begin(tag(XT_VERNEED_TABLE));
    for (uint32_t i = 0; i < count; i++) {
        ELF_VERNEED_ENTRY *e = entries->get(i);
        xml.tag_begin(tag(XT_ELF32_VERNEED));
        xml.tag_value(tag(XT_VN_VERSION), ver_name(e->rec.vn_version));
        xml.tag_value(tag(XT_VN_CNT), static_cast<unsigned long>(e->aux->size()));
        xml.tag_value(tag(XT_VN_FILE), e->get_file());
        for (uint32_t k = 0; k < e->aux->size(); k++) {
            ELF_VERNAUX_ENTRY *a = e->aux->get(k);
            xml.tag_begin(tag(XT_ELF32_VERNAUX));
            xml.tag_value(tag(XT_VNA_HASH), static_cast<unsigned long>(a->rec.vna_hash));
            flag_xml(xml, XT_VNA_FLAGS, XT_VNA_FLAGS_FLAG, a->rec.vna_flags);
            xml.tag_value(tag(XT_VNA_OTHER), static_cast<unsigned long>(a->rec.vna_other));
            xml.tag_value(tag(XT_VNA_NAME), a->get_name());
            xml.tag_end(tag(XT_ELF32_VERNAUX));
        }
        xml.tag_end(tag(XT_ELF32_VERNEED));
    }
    xml.tag_end(tag(XT_VERNEED_TABLE));
    return 0;
}
