// Build attributes: reading a section's bytes into vendor subsections, lists and
// attributes, editing them, writing them back at lock time, renumbering their section and
// symbol indexes, and the text and XML dumps.

#include "of_build_attr.h"

#include "CONTAINERS/pqmhash.h"
#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "file_manager.h"
#include "of_machine_db.h"
#include "of_section.h"
#include "of_symbol.h"
#include "of_xml_tags.h"
#include "text_table.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

namespace {

// An index map's mark for a section or symbol that is gone.
constexpr uint32_t INDEX_REMOVED = 0xFFFFFFFFu;
// Passed to each array that new_array makes as its starting capacity. The lists still begin empty
// and grow as entries are appended.
constexpr uint32_t INITIAL_ENTRIES = 64;
constexpr int TAG_ROWS = 23;

// These three records are shared: tags() enters their addresses in each vendor's tag table, so
// they are never copied per vendor. A change to one of them would show up in every subsection. The
// vendor field is empty because the scopes belong to no single vendor.
OFBA_TAG scope_tags[] = {{OFBA_TAG_FILE, "Tag_File", ""},
                         {OFBA_TAG_SECTION, "Tag_Section", ""},
                         {OFBA_TAG_SYMBOL, "Tag_Symbol", ""}};

const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }

// The array object itself lives in zone memory and is constructed there by placement new, so its
// owner holds a plain pointer and does not delete it.
template <typename T> OF_PTR_ARRAY<T> *new_array(MZONE *zone) {
    return new (of_zalloc(zone, sizeof(OF_PTR_ARRAY<T>))) OF_PTR_ARRAY<T>(zone, INITIAL_ENTRIES);
}

// Removes entry i; later entries move down.
template <typename T> void erase_at(OF_PTR_ARRAY<T> &a, uint32_t i) {
    // An index at or past the end changes nothing, which lets the delete methods pass the caller's
    // index through unchecked. With four entries and i = 1, entries 2 and 3 move to 1 and 2 and
    // the size becomes 3. Entries that remember their own position must be renumbered by the
    // caller.
    const uint32_t n = a.size();
    if (i >= n) return;
    for (uint32_t k = i; k + 1 < n; k++) a[k] = a.get(k + 1);
    a.resize(n - 1);
}

// Reads within [pos, end) of the section bytes and never past end: a value that does not
// end in time leaves the cursor at end and answers false.
struct BOUNDED {
    // The bytes are borrowed from the section, not owned. The methods rely on pos never exceeding
    // end, since end - pos is unsigned and would wrap to a huge count otherwise.
    const uint8_t *bytes;
    uint32_t pos, end;

    // Each byte adds seven bits, lowest group first, and a clear top bit ends the number. The
    // bytes 0x85 0x01 give 5 | (1 << 7) = 133. On failure value holds whatever groups were read,
    // so callers must test the result before using it.
    bool uleb(uint32_t &value) {
        value = 0;
        for (uint32_t shift = 0; pos < end;) {
            const uint8_t b = bytes[pos++];
            // Groups beyond 32 bits are dropped rather than shifted out of range.
            if (shift < 32) value |= static_cast<uint32_t>(b & 0x7F) << shift, shift += 7;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    // The search for the terminator stops at end, so a name cannot run into the next list or
    // subsection. The result points into the section bytes rather than at a copy; callers hand it
    // to set_vendor or set_string, which duplicate it. On failure s is left as it was.
    bool string(const char *&s) {
        const void *nul = pos < end ? memchr(bytes + pos, 0, end - pos) : nullptr;
        if (!nul) {
            pos = end;
            return false;
        }
        s = reinterpret_cast<const char *>(bytes + pos);
        pos = static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - bytes) + 1;
        return true;
    }
    // Writes value only when four bytes remain. Callers that do not test the result, such as
    // read_vendor, depend on the 0 they put there beforehand.
    bool u32(uint32_t &value, OF_ENDIAN e) {
        if (end - pos < 4) {
            pos = end;
            return false;
        }
        DATA_MAP::UINT32_read(bytes + pos, &value, e);
        pos += 4;
        return true;
    }
};

} // namespace

// ---- the table ----

OF_BUILD_ATTR_TABLE::OF_BUILD_ATTR_TABLE(OBJECT_FILE *f, DATA_MAP *bytes)
    : OF_STATE_MACHINE(f), file(f), data(bytes), vendors(new_array<OFBA_VENDOR_SCN *>(f->mzone())) {}

// Locking is the point where edits reach the section bytes. Until then changes exist only in the
// vendor, list and attribute objects, and other states need no work here.
int OF_BUILD_ATTR_TABLE::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED) return rewrite();
    return 0;
}

OFBA_VENDOR_SCN *OF_BUILD_ATTR_TABLE::alloc_vendor_scn(uint32_t position) {
    return new (mzone()) OFBA_VENDOR_SCN(this, position);
}

// Formats the detail, adds the file name and this table's label, and records the error. The
// constant -1 lets a reader report and return in one statement, and lets the callers combine
// results with |=, where any failure turns rc into -1. Text beyond 511 characters is cut off.
int OF_BUILD_ATTR_TABLE::corrupt(const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    file->set_error(OFE_CORRUPT, "\"%s\": %s: %s", file->get_file_name(), label().c_str(), text);
    return -1;
}

OFBA_VENDOR_SCN *OF_BUILD_ATTR_TABLE::vendor_scn(uint32_t i) { return vendors->get(i); }

uint32_t OF_BUILD_ATTR_TABLE::vendor_scn_count() { return vendors->size(); }

// Returns the first match at or after start. To walk through several subsections of the same
// vendor, pass the index of the last match plus one; a start beyond the end gives null.
OFBA_VENDOR_SCN *OF_BUILD_ATTR_TABLE::find_vendor_scn(const char *name, uint32_t start) {
    if (!name) return nullptr;
    for (uint32_t i = start; i < vendors->size(); i++)
        if (strcmp(vendors->get(i)->vendor(), name) == 0) return vendors->get(i);
    return nullptr;
}

OFBA_VENDOR_SCN *OF_BUILD_ATTR_TABLE::new_vendor_scn(const char *name) {
    require_at_most(OFS_OPEN);
    // The new subsection is stored at index size(), which appends it, and is told that same index.
    // Position and slot must agree, and delete_vendor_scn restores this after a removal.
    const uint32_t at = vendors->size();
    OFBA_VENDOR_SCN *v = alloc_vendor_scn(at);
    (*vendors)[at] = v;
    v->set_vendor(name);
    return v;
}

void OF_BUILD_ATTR_TABLE::delete_vendor_scn(uint32_t i) {
    require_at_most(OFS_OPEN);
    erase_at(*vendors, i);
    // The subsections after the removed one have moved down by one, so their remembered positions
    // are set again. If i was out of range, nothing was erased and this loop does not run.
    for (uint32_t k = i; k < vendors->size(); k++) vendors->get(k)->set_index(k);
}

void OF_BUILD_ATTR_TABLE::clear() {
    require_at_most(OFS_OPEN);
    // Drops the pointers only. The subsections were allocated from the zone and are not destroyed
    // here.
    vendors->clear();
}

ELF_BUILD_ATTR_TABLE *OF_BUILD_ATTR_TABLE::elf_interface() {
    // The format is tested before the conversion, so asking for the wrong interface yields null
    // and a recorded error. Callers must be ready for null.
    if (file->format() != OFF_ELF) {
        file->set_error(OFE_CORRUPT, "attempting to get ELF interface for non-ELF file");
        return nullptr;
    }
    return as_elf();
}

VQCOFF_BUILD_ATTR_TABLE *OF_BUILD_ATTR_TABLE::vqcoff_interface() {
    if (file->format() != OFF_VQCOFF) {
        file->set_error(OFE_CORRUPT, "attempting to get VQ-COFF interface for non-VQ-COFF file");
        return nullptr;
    }
    return as_vqcoff();
}

// ---- reading ----

int OF_BUILD_ATTR_TABLE::read() {
    if (!file->has_input_file()) return -1;
    // Earlier contents are dropped first, so reading twice does not add the subsections twice.
    // This also means that unsaved edits are lost, and that the table must still be open for
    // changes.
    clear();
    const uint32_t size = data->size();
    // A section without bytes holds no subsections (a new one has not been written yet).
    if (size == 0) return 0;
    version = data->data()[0];
    int rc = 0;
    // read_vendor moves pos forward on failure as well as on success, which is what ends this
    // loop. One bad subsection makes the result -1, but later ones are still read when its length
    // was usable.
    for (uint32_t pos = 1; pos < size;) rc |= read_vendor(pos);
    return rc;
}

int OF_BUILD_ATTR_TABLE::read_vendor(uint32_t &pos) {
    const uint32_t size = data->size();
    const uint32_t start = pos;
    BOUNDED in{data->data(), start, size};
    uint32_t length = 0;
    // The result needs no test: with fewer than four bytes left, length stays 0 and the check
    // below rejects it.
    in.u32(length, data->get_endian());
    // The subsection must hold its own length field and lie inside the section; otherwise
    // nothing more of the section can be trusted.
    if (length < 4 || length > size - start) {
        pos = size;
        return corrupt("the vendor subsection at offset 0x%x has length %u, but %u bytes remain", start,
                       length, size - start);
    }
    const uint32_t end = start + length;
    // From here the reader is confined to this subsection. With length 12 and the name \"abc\",
    // the length field takes bytes 0 to 3, the name and its terminator bytes 4 to 7, and the lists
    // get the last four.
    in.end = end;
    const char *name = nullptr;
    // The length was already found valid, so a bad name costs only this subsection and reading
    // resumes at its end.
    if (!in.string(name)) {
        pos = end;
        return corrupt("the vendor name at offset 0x%x does not end inside its subsection", start + 4);
    }
    OFBA_VENDOR_SCN *v = new_vendor_scn("anon");
    // The name must be in place before the first list is read. Creating a list looks up its scope
    // tag, which builds the tag table, and the machine database is given this subsection to
    // register its tags on.
    v->set_vendor(name);
    v->set_length(length);
    int rc = 0;
    for (uint32_t at = in.pos; at < end;) rc |= read_list(v, at, end);
    pos = end;
    return rc;
}

int OF_BUILD_ATTR_TABLE::read_list(OFBA_VENDOR_SCN *v, uint32_t &pos, uint32_t end) {
    const uint32_t start = pos;
    BOUNDED in{data->data(), start, end};
    uint32_t scope = 0, length = 0;
    if (!in.uleb(scope) || !in.u32(length, data->get_endian())) {
        pos = end;
        return corrupt("the attribute list at offset 0x%x is cut short", start);
    }
    // A zero length gives no list end to skip to, so only the header is stepped over and the next
    // list is tried right after it. Moving past the header also keeps the loop in read_vendor from
    // reading the same place forever.
    if (length == 0) {
        pos = in.pos;
        return corrupt("the attribute list at offset 0x%x has length 0", start);
    }
    // The length counts from the scope number, so it must cover at least the header: with a
    // one-byte scope that is 1 + 4 = 5 bytes. A length outside this range leaves no known start
    // for the next list, and the rest of the subsection is given up.
    if (length < in.pos - start || length > end - start) {
        pos = end;
        return corrupt(
            "the attribute list at offset 0x%x has length %u, but its subsection has %u bytes left", start,
            length, end - start);
    }
    const uint32_t list_end = start + length;
    // Set before the contents are looked at, so that each later return, including the early ones,
    // leaves the caller at the next list.
    pos = list_end;
    OFBA_TAG *scope_tag = v->tag_record(scope);
    // An unknown scope is a warning rather than corruption. The list is skipped whole and never
    // added to the subsection, and since pos is already past it, the lists that follow are still
    // read. The -1 still reaches the caller of read().
    if (!scope_tag) {
        file->set_error(OFE_WARNING, "\"%s\": %s: the attribute list at offset 0x%x has the unknown scope %u",
                        file->get_file_name(), label().c_str(), start, scope);
        return -1;
    }
    OFBA_ATTR_LIST *list = v->new_attr_list();
    list->set_scope_tag(scope_tag);
    list->set_length(length);
    in.end = list_end;
    int rc = 0;
    // Section and symbol lists carry index numbers ahead of their attributes. A 0 ends them, as
    // does the end of the list. If a number is cut short, the list stays in the subsection with
    // the indexes gathered so far and no attributes.
    if (scope == OFBA_TAG_SECTION || scope == OFBA_TAG_SYMBOL)
        for (uint32_t index = 0; in.pos < list_end;) {
            if (!in.uleb(index)) return corrupt("the index list at offset 0x%x is cut short", start);
            if (index == 0) break;
            list->append_index(index);
        }
    for (uint32_t at = in.pos; at < list_end;) rc |= read_attr(list, at, list_end);
    return rc;
}

int OF_BUILD_ATTR_TABLE::read_attr(OFBA_ATTR_LIST *list, uint32_t &pos, uint32_t end) {
    const uint32_t start = pos;
    BOUNDED in{data->data(), start, end};
    uint32_t number = 0;
    if (!in.uleb(number)) {
        pos = end;
        return corrupt("the attribute tag at offset 0x%x is cut short", start);
    }
    OFBA_VENDOR_SCN *v = list->vendor_scn();
    int rc = 0;
    OFBA_TAG *t = v->tag_record(number);
    if (!t) {
        // The made-up record goes into the vendor's tag table, so a second attribute with this
        // number finds it and the warning below is given once per subsection and tag.
        t = v->make_tag_record(number);
        // Only the low seven bits decide. Tag 70 has 70 and passes silently, while tag 133 has 133
        // & 127 = 5 and is reported. Either way the attribute is kept and its value read.
        if ((number & 127) < 64) {
            file->set_error(
                OFE_WARNING,
                "unrecognized build attribute tag 0x%x encountered; compatibility with other object "
                "files cannot be determined",
                number);
            rc = -1;
        }
    }
    OFBA_ATTR *a = list->new_attr();
    // The tag has to be set before the value is read, because value_kind() derives the choice
    // between string and number from it.
    a->set_tag_record(t);
    OF_MACHINE_DB *db = file->get_machine_db();
    // The machine database reads through the data map's own cursor, not through the bounded
    // reader, so the cursor is placed first and its final position taken back. That read is not
    // limited by end, hence the check afterwards. If the database declines, in.pos is unchanged
    // and the general reading below applies.
    data->seek(in.pos);
    bool ok = true;
    if (db && db->read_build_attr_value(a, data)) {
        in.pos = data->tell();
        ok = in.pos <= end;
    } else if (a->value_kind() == OFBA_KIND_STRING) {
        const char *s = nullptr;
        ok = in.string(s);
        if (ok) a->set_string(s);
    } else {
        uint32_t value = 0;
        ok = in.uleb(value);
        if (ok) a->set_value(value);
    }
    // The position handed back never passes the list end, even if the machine database read
    // further. After a bad value the rest of this list is skipped, since the next tag's start is
    // unknown; the attribute itself stays in the list.
    pos = in.pos < end ? in.pos : end;
    if (!ok) {
        pos = end;
        return corrupt("the value of %s at offset 0x%x runs past the end of its list", t->name, start);
    }
    return rc;
}

// ---- writing ----

int OF_BUILD_ATTR_TABLE::rewrite() {
    // Runs while the table is still entering the locked state, so the table must not be locked
    // already. The old bytes are discarded next and rebuilt wholly from the objects, which
    // therefore must hold their own copies of names and strings.
    require_at_most(OFS_OPEN);
    data->clear();
    data->seek(0);
    data->UINT8_write(version);
    for (uint32_t i = 0; i < vendors->size(); i++) {
        OFBA_VENDOR_SCN *v = vendors->get(i);
        const uint32_t start = data->tell();
        // The length is known only after the lists are written, so four zero bytes hold its place.
        // It is later written over them, and the final seek returns to the end; without that seek
        // the next subsection would overwrite this one's name.
        data->UINT32_write(0);
        data->string_write(v->vendor());
        for (uint32_t k = 0; k < v->attr_list_count(); k++) write_list(v->attr_list(k));
        const uint32_t length = data->tell() - start;
        v->set_length(length);
        data->seek(start);
        data->UINT32_write(length);
        data->seek(start + length);
    }
    return 0;
}

void OF_BUILD_ATTR_TABLE::write_list(OFBA_ATTR_LIST *list) {
    const uint32_t start = data->tell();
    const uint32_t scope = list->scope_number();
    // The scope number varies in size, so the place of the length field is noted after it instead
    // of being computed from start. The length itself counts from start and includes the scope
    // number, matching what read_list checks.
    data->ULEB128_write(scope);
    const uint32_t length_at = data->tell();
    data->UINT32_write(0);
    if (scope == OFBA_TAG_SECTION || scope == OFBA_TAG_SYMBOL) {
        for (uint32_t i = 0; i < list->index_count(); i++) data->ULEB128_write(list->stored_index(i));
        // The terminating 0 is written even when there are no indexes; otherwise the reader would
        // take the first attribute's tag for an index. For the same reason 0 cannot be stored as
        // an index, and remap_indices drops it.
        data->ULEB128_write(0);
    }
    // Attributes go out in ascending tag order. Sorting changes the positions of the attributes in
    // the list, so an index obtained before locking may name a different attribute afterwards.
    list->sort();
    for (uint32_t i = 0; i < list->attr_count(); i++) write_attr(list->attr(i));
    const uint32_t length = data->tell() - start;
    list->set_length(length);
    data->seek(length_at);
    data->UINT32_write(length);
    data->seek(start + length);
}

void OF_BUILD_ATTR_TABLE::write_attr(OFBA_ATTR *a) {
    // Zero and empty values are the defaults: they are left out.
    const int kind = a->value_kind();
    if (kind == OFBA_KIND_STRING && (!a->string() || !*a->string())) return;
    if (kind == OFBA_KIND_NUMBER && a->value() == 0) return;
    // An attribute without a tag has neither kind and is skipped, so a tag number is written only
    // when there is a value to follow it.
    if (kind != OFBA_KIND_STRING && kind != OFBA_KIND_NUMBER) return;
    data->ULEB128_write(a->tag_number());
    OF_MACHINE_DB *db = file->get_machine_db();
    // The tag number is already out, so the machine database writes only the value. When it
    // declines, the value takes the same plain form that read_attr falls back to.
    if (db && db->write_build_attr_value(a, data)) return;
    if (kind == OFBA_KIND_STRING)
        data->string_write(a->string());
    else
        data->ULEB128_write(a->value());
}

// ---- renumbering ----

void OF_BUILD_ATTR_TABLE::remap(uint32_t scope, OF_PTR_ARRAY<uint32_t> &map) {
    // The map is indexed by old number and holds the new one. Only lists of the given scope are
    // touched, because section and symbol numbers are separate numberings and one map must not be
    // applied to the other.
    for (uint32_t i = 0; i < vendors->size(); i++) {
        OFBA_VENDOR_SCN *v = vendors->get(i);
        for (uint32_t k = 0; k < v->attr_list_count(); k++) {
            OFBA_ATTR_LIST *l = v->attr_list(k);
            if (l->scope_number() == scope) l->remap_indices(map);
        }
    }
}

void OF_BUILD_ATTR_TABLE::remap_section_indices(OF_PTR_ARRAY<uint32_t> &map) { remap(OFBA_TAG_SECTION, map); }

void OF_BUILD_ATTR_TABLE::remap_symbol_indices(OF_PTR_ARRAY<uint32_t> &map) { remap(OFBA_TAG_SYMBOL, map); }

// ---- dumps ----

int OF_BUILD_ATTR_TABLE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    // No output file and no subsections both count as success with nothing printed.
    if (!fp || vendors->size() == 0) return 0;
    dump_body(fp);
    return 0;
}

void OF_BUILD_ATTR_TABLE::dump_body(FILE *fp) {
    if (vendors->size() == 0) return;
    fprintf(fp, "\n    Format Version:  '%c'\n", version);
    for (uint32_t i = 0; i < vendors->size(); i++) {
        OFBA_VENDOR_SCN *v = vendors->get(i);
        fprintf(fp, "\n    <%ld>  Vendor Name:  \"%s\" (%s)\n", static_cast<long>(i), v->vendor(),
                OBJECT_FILE::vendor_name(v->vendor()));
        if (v->attr_list_count() == 0) fprintf(fp, "\n            (empty)\n");
        for (uint32_t k = 0; k < v->attr_list_count(); k++) {
            OFBA_ATTR_LIST *l = v->attr_list(k);
            fprintf(fp, "\n         %s:", l->scope() ? l->scope()->name : "");
            const uint32_t scope = l->scope_number();
            // The scope is tested here because get_section and get_symbol record an error when
            // called on a list of another scope. Reading index_count() directly avoids the same
            // error from section_count and symbol_count.
            if ((scope == OFBA_TAG_SECTION || scope == OFBA_TAG_SYMBOL) && l->index_count() != 0) {
                fprintf(fp,
                        scope == OFBA_TAG_SECTION ? "\n            Sections:\n" : "\n            Symbols:\n");
                TEXT_TABLE t;
                t.set_indent(13);
                t.set_column_gap(2);
                t.set_column_align(1, TT_VERBATIM);
                for (uint32_t n = 0; n < l->index_count(); n++) {
                    const long id = static_cast<long>(l->get_index(n));
                    const char *name = "";
                    if (scope == OFBA_TAG_SECTION) {
                        // The bias applies to the printed section number only; the lookup beside
                        // it uses the position in the list. An index that finds no section still
                        // gets its row, with empty parentheses.
                        t.set_cell(static_cast<int>(n), 0, "%ld", id + index_bias());
                        if (OF_SECTION *s = l->get_section(n)) name = s->name();
                    } else {
                        t.set_cell(static_cast<int>(n), 0, "%ld", id);
                        if (OF_SYMBOL *s = l->get_symbol(n)) name = s->name();
                    }
                    t.set_cell(static_cast<int>(n), 1, "(%s)", name);
                }
                t.print(fp);
            }
            if (l->attr_count() == 0) continue;
            fprintf(fp, "\n            Attributes:\n");
            TEXT_TABLE t;
            t.set_indent(13);
            t.set_column_gap(2);
            t.set_column_align(2, TT_VERBATIM);
            for (uint32_t n = 0; n < l->attr_count(); n++) {
                OFBA_ATTR *a = l->attr(n);
                const int row = static_cast<int>(n);
                t.set_cell(row, 0, "%s", a->tag() ? a->tag()->name : "");
                if (a->value_kind() == OFBA_KIND_STRING) {
                    // A string attribute may carry a number as well; it is shown only when it is
                    // not 0. A number attribute shows its value even when that is 0.
                    if (a->value()) t.set_cell(row, 1, "%ld", static_cast<long>(a->value()));
                    t.set_cell(row, 2, "%s", a->string() ? a->string() : "");
                } else if (a->value_kind() == OFBA_KIND_NUMBER) {
                    t.set_cell(row, 1, "%ld", static_cast<long>(a->value()));
                    if (const char *text = a->value_text()) t.set_cell(row, 2, "(%s)", text);
                }
            }
            t.print(fp);
        }
    }
}

int OF_BUILD_ATTR_TABLE::dump_xml(XMLGEN &xml) {
    if (vendors->size() == 0) return 0;
    xml.tag_begin(tag(XT_BUILD_ATTRIBUTES));
    xml.tag_value(tag(XT_FORMAT_VERSION), static_cast<unsigned long>(version));
    for (uint32_t i = 0; i < vendors->size(); i++) {
        OFBA_VENDOR_SCN *v = vendors->get(i);
        xml.tag_begin(tag(XT_VENDOR_SECTION));
        // This and the list size below are the lengths last read or last written. Edits do not
        // update them; rewrite() and write_list() do, at lock time.
        xml.tag_value(tag(XT_SECTION_LENGTH), static_cast<unsigned long>(v->length()));
        xml.tag_value(tag(XT_VENDOR_NAME), v->vendor());
        for (uint32_t k = 0; k < v->attr_list_count(); k++) {
            OFBA_ATTR_LIST *l = v->attr_list(k);
            const uint32_t scope = l->scope_number();
            xml.tag_begin(tag(XT_ATTRIBUTE_SECTION));
            xml.tag_value(tag(XT_ATTRIBUTE_SECTION_TAG), l->scope() ? l->scope()->name : "");
            xml.tag_value(tag(XT_SIZE), static_cast<unsigned long>(l->length()));
            if ((scope == OFBA_TAG_SECTION || scope == OFBA_TAG_SYMBOL) && l->index_count() != 0) {
                const bool sections = scope == OFBA_TAG_SECTION;
                xml.tag_begin(tag(sections ? XT_SECTION_LIST : XT_SYMBOL_LIST));
                for (uint32_t n = 0; n < l->index_count(); n++) {
                    const char *name = "";
                    if (sections) {
                        if (OF_SECTION *s = l->get_section(n)) name = s->name();
                    } else if (OF_SYMBOL *s = l->get_symbol(n)) {
                        name = s->name();
                    }
                    xml.tag_begin(tag(sections ? XT_SECTION_LIST_SECTION : XT_SYMBOL_LIST_SYMBOL));
                    // The id is given as get_index returns it, without the bias that the text dump
                    // adds to section numbers.
                    xml.tag_value(tag(sections ? XT_SECTION_ID : XT_SYMBOL_ID),
                                  static_cast<unsigned long>(l->get_index(n)));
                    xml.tag_value(tag(sections ? XT_SECTION_LIST_SECTION_NAME : XT_SYMBOL_LIST_SYMBOL_NAME),
                                  name);
                    xml.tag_end(tag(sections ? XT_SECTION_LIST_SECTION : XT_SYMBOL_LIST_SYMBOL));
                }
                xml.tag_end(tag(sections ? XT_SECTION_LIST : XT_SYMBOL_LIST));
            }
            if (l->attr_count() != 0) {
                xml.tag_begin(tag(XT_ATTRIBUTE_LIST));
                for (uint32_t n = 0; n < l->attr_count(); n++) {
                    OFBA_ATTR *a = l->attr(n);
                    const int kind = a->value_kind();
                    xml.tag_begin(tag(XT_ATTRIBUTE_LIST_ATTRIBUTE));
                    xml.tag_value(tag(XT_ATTRIBUTE_TAG), a->tag() ? a->tag()->name : "");
                    xml.tag_begin(tag(XT_ARGUMENTS));
                    // The constant is left out only for a string attribute whose number is 0, so
                    // an attribute of another kind has one even when it is 0.
                    if (kind != OFBA_KIND_STRING || a->value() != 0)
                        xml.tag_value(tag(XT_ARGUMENTS_CONST), static_cast<unsigned long>(a->value()));
                    if (kind == OFBA_KIND_STRING)
                        xml.tag_value(tag(XT_ARGUMENTS_STRING), a->string() ? a->string() : "");
                    xml.tag_end(tag(XT_ARGUMENTS));
                    xml.tag_end(tag(XT_ATTRIBUTE_LIST_ATTRIBUTE));
                }
                xml.tag_end(tag(XT_ATTRIBUTE_LIST));
            }
            xml.tag_end(tag(XT_ATTRIBUTE_SECTION));
        }
        xml.tag_end(tag(XT_VENDOR_SECTION));
    }
    xml.tag_end(tag(XT_BUILD_ATTRIBUTES));
    return 0;
}

// ---- vendor subsections ----

OFBA_VENDOR_SCN::OFBA_VENDOR_SCN(OF_BUILD_ATTR_TABLE *table, uint32_t position)
    : owner(table), lists(new_array<OFBA_ATTR_LIST *>(table->mzone())), position(position) {}

OFBA_ATTR_LIST *OFBA_VENDOR_SCN::alloc_attr_list(uint32_t at) {
    return new (mzone()) OFBA_ATTR_LIST(this, at);
}

void OFBA_VENDOR_SCN::set_vendor(const char *name) {
    // A null name keeps the present vendor and its tag table.
    if (!name) return;
    vendor_name = of_zone_strdup(mzone(), name);
    // The tags are those of the new vendor from the next lookup on.
    tag_table = nullptr;
}

OFBA_ATTR_LIST *OFBA_VENDOR_SCN::attr_list(uint32_t i) { return lists->get(i); }

OFBA_ATTR_LIST *OFBA_VENDOR_SCN::new_attr_list() {
    owner->require_at_most(OFS_OPEN);
    const uint32_t at = lists->size();
    OFBA_ATTR_LIST *l = alloc_attr_list(at);
    (*lists)[at] = l;
    return l;
}

void OFBA_VENDOR_SCN::delete_attr_list(uint32_t i) {
    owner->require_at_most(OFS_OPEN);
    erase_at(*lists, i);
    // find_file_attr continues its search from a list's own index, so the positions must match the
    // slots again after a removal.
    for (uint32_t k = i; k < lists->size(); k++) lists->get(k)->set_position(k);
}

void OFBA_VENDOR_SCN::clear() {
    owner->require_at_most(OFS_OPEN);
    lists->clear();
}

OFBA_ATTR_LIST *OFBA_VENDOR_SCN::find_list(uint32_t scope, uint32_t start) {
    for (uint32_t i = start; i < lists->size(); i++)
        if (lists->get(i)->scope_number() == scope) return lists->get(i);
    return nullptr;
}

OFBA_ATTR *OFBA_VENDOR_SCN::find_file_attr(uint32_t number) {
    // Several file-scope lists may exist, and they are searched in order until one has the tag.
    // Each step restarts just after the list examined. The search sorts the lists it visits, which
    // can change attribute positions.
    for (OFBA_ATTR_LIST *l = find_file_list(0); l; l = find_file_list(l->index() + 1))
        if (OFBA_ATTR *a = l->find_attr(number, 0)) return a;
    return nullptr;
}

OFBA_ATTR *OFBA_VENDOR_SCN::find_file_attr_by_tag(OFBA_TAG *t) {
    return t ? find_file_attr(t->number) : nullptr;
}

SHASH *OFBA_VENDOR_SCN::tags() {
    // The table is built on first use and kept until set_vendor drops it, so a change of vendor
    // discards the records made by make_tag_record too.
    if (tag_table) return tag_table;
    // tag_table must be set before any record is added: add_tag_record calls tags() again, and
    // with the pointer still null that call would start building another table without end.
    tag_table = new (mzone()) SHASH(mzone(), SHASH::UINT32_hash, SHASH::UINT32_cmp, TAG_ROWS);
    for (OFBA_TAG &t : scope_tags) add_tag_record(&t);
    if (OF_MACHINE_DB *db = object_file()->get_machine_db()) db->register_build_attr_tags(this);
    return tag_table;
}

void OFBA_VENDOR_SCN::add_tag_record(OFBA_TAG *t) {
    if (t) tags()->add(static_cast<unsigned long>(t->number), t);
}

// A number without a record gives null, and callers decide what that means: read_list skips the
// list, while read_attr and set_tag make a record.
OFBA_TAG *OFBA_VENDOR_SCN::tag_record(uint32_t number) {
    return SHASH_ITEM(tags()->find(static_cast<unsigned long>(number)), OFBA_TAG *);
}

OFBA_TAG *OFBA_VENDOR_SCN::tag_record_by_name(const char *name) {
    if (!name) return nullptr;
    // The table is keyed by number, so a search by name walks through its entries and compares
    // each one.
    EACH_ITEM_IN_SHASH(tags(), node)
    if (OFBA_TAG *t = SHASH_ITEM(node, OFBA_TAG *); t && strcmp(t->name, name) == 0) return t;
    return nullptr;
}

OFBA_TAG *OFBA_VENDOR_SCN::make_tag_record(uint32_t number) {
    char *name = static_cast<char *>(of_zalloc(mzone(), 16));
    // Sixteen bytes are enough for the largest number: \"Tag_0x\" takes 6, eight hex digits 8 and
    // the terminator 1, 15 in total. The record is added without a check for an existing one, so
    // callers look the number up first.
    snprintf(name, 16, "Tag_0x%x", number);
    OFBA_TAG *t =
        new (of_zalloc(mzone(), sizeof(OFBA_TAG))) OFBA_TAG{number, name, of_zone_strdup(mzone(), vendor())};
    add_tag_record(t);
    return t;
}

// ---- attribute lists ----

OFBA_ATTR_LIST::OFBA_ATTR_LIST(OFBA_VENDOR_SCN *vendor, uint32_t at)
    : scope_tag(vendor->tag_record(OFBA_TAG_FILE)), owner(vendor),
      attrs(new_array<OFBA_ATTR *>(vendor->mzone())), indexes(new_array<uint32_t>(vendor->mzone())),
      position(at) {}

uint32_t OFBA_ATTR_LIST::get_index(uint32_t i) { return stored_index(i); }

void OFBA_ATTR_LIST::set_index(uint32_t i, uint32_t value) { store_index(i, value); }

uint32_t OFBA_ATTR_LIST::add_index(uint32_t value) {
    // The state check is the difference from append_index, which read_list uses directly after
    // creating the list under the same check.
    owner->table()->require_at_most(OFS_OPEN);
    return append_index(value);
}

uint32_t OFBA_ATTR_LIST::append_index(uint32_t stored) {
    const uint32_t at = indexes->size();
    (*indexes)[at] = stored;
    return at;
}

void OFBA_ATTR_LIST::delete_index(uint32_t i) { erase_at(*indexes, i); }

void OFBA_ATTR_LIST::set_scope(uint32_t number) { scope_tag = owner->tag_record(number); }

OFBA_ATTR *OFBA_ATTR_LIST::attr(uint32_t i) { return attrs->get(i); }

OFBA_ATTR *OFBA_ATTR_LIST::new_attr() {
    owner->table()->require_at_most(OFS_OPEN);
    const uint32_t at = attrs->size();
    OFBA_ATTR *a = new (of_zalloc(mzone(), sizeof(OFBA_ATTR))) OFBA_ATTR(this, at);
    (*attrs)[at] = a;
    // A new attribute goes last and has no tag yet, so the tag order can no longer be relied on.
    // The next sort() or find_attr() restores it.
    sorted = false;
    return a;
}

void OFBA_ATTR_LIST::delete_attr(uint32_t i) {
    // Removing an entry does not disturb the order of the others, so the sorted flag can stay as
    // it is; only the positions need renewing.
    erase_at(*attrs, i);
    for (uint32_t k = i; k < attrs->size(); k++) attrs->get(k)->set_position(k);
}

void OFBA_ATTR_LIST::clear() {
    attrs->clear();
    indexes->clear();
}

void OFBA_ATTR_LIST::sort() {
    if (sorted) return;
    std::vector<OFBA_ATTR *> order;
    order.reserve(attrs->size());
    for (uint32_t i = 0; i < attrs->size(); i++) order.push_back(attrs->get(i));
    // The stable sort keeps attributes with equal tags in the order they were added, so find_attr
    // returns the earliest of them.
    std::stable_sort(order.begin(), order.end(), [](const OFBA_ATTR *a, const OFBA_ATTR *b) {
        return a->tag_number() < b->tag_number();
    });
    for (uint32_t i = 0; i < order.size(); i++) {
        (*attrs)[i] = order[i];
        order[i]->set_position(i);
    }
    sorted = true;
}

OFBA_ATTR *OFBA_ATTR_LIST::find_attr(uint32_t number, uint32_t start) {
    // The binary search needs tag order, so the list is sorted first if needed. It finds the first
    // entry at or after start whose tag is not smaller. For tags 4, 6, 6, 8 and number 6, hi falls
    // from 4 to 2 to 1, then lo rises to 1, the first 6. Passing 2 as start finds the second.
    // Since the sort may move entries, take start from a position read after the list was sorted.
    sort();
    uint32_t lo = start, hi = attrs->size();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (attrs->get(mid)->tag_number() < number)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < attrs->size() && attrs->get(lo)->tag_number() == number ? attrs->get(lo) : nullptr;
}

OFBA_ATTR *OFBA_ATTR_LIST::find_attr_by_tag(OFBA_TAG *t, uint32_t start) {
    return t ? find_attr(t->number, start) : nullptr;
}

bool OFBA_ATTR_LIST::scope_is(uint32_t scope, const char *what, const char *kind) {
    // Guards the section and symbol methods. Asking a symbol list for a section records \"cannot
    // access section index in a Tag_Symbol attribute list\" and returns false, so a scope mismatch
    // leaves an error behind as well as an empty result.
    if (scope_number() == scope) return true;
    object_file()->set_error(OFE_ILLEGAL, "cannot %s %s in a %s attribute list", what, kind,
                             scope_tag ? scope_tag->name : "");
    return false;
}

OF_SECTION *OFBA_ATTR_LIST::get_section(uint32_t i) {
    if (!scope_is(OFBA_TAG_SECTION, "access", "section index")) return nullptr;
    if (i >= index_count()) return nullptr;
    OF_SECTION_TABLE *st = object_file()->get_section_table();
    return st ? st->get_section(get_index(i)) : nullptr;
}

uint32_t OFBA_ATTR_LIST::add_section(OF_SECTION *section) {
    // The result is the position of the new index in the list, and also 0 when nothing was added.
    // The section's number is taken at this moment; a later renumbering reaches the list only
    // through remap_indices.
    if (!scope_is(OFBA_TAG_SECTION, "add", "section index") || !section) return 0;
    return add_index(section->index());
}

void OFBA_ATTR_LIST::delete_section_index(uint32_t i) {
    if (scope_is(OFBA_TAG_SECTION, "delete", "section index")) delete_index(i);
}

uint32_t OFBA_ATTR_LIST::section_count() {
    return scope_is(OFBA_TAG_SECTION, "access", "section indexes") ? index_count() : 0;
}

OF_SYMBOL *OFBA_ATTR_LIST::get_symbol(uint32_t i) {
    if (!scope_is(OFBA_TAG_SYMBOL, "access", "symbol index")) return nullptr;
    if (i >= index_count()) return nullptr;
    OF_SYMBOL_TABLE *st = object_file()->get_symbol_table();
    const uint32_t index = get_index(i);
    // The stored number may come straight from the file, so it is compared with the symbol count
    // before the lookup; one past the table gives null.
    return st && index < st->get_count() ? st->get_symbol(index) : nullptr;
}

uint32_t OFBA_ATTR_LIST::add_symbol(OF_SYMBOL *symbol) {
    if (!scope_is(OFBA_TAG_SYMBOL, "add", "symbol index") || !symbol) return 0;
    return add_index(symbol->index());
}

void OFBA_ATTR_LIST::delete_symbol_index(uint32_t i) {
    if (scope_is(OFBA_TAG_SYMBOL, "delete", "symbol index")) delete_index(i);
}

uint32_t OFBA_ATTR_LIST::symbol_count() {
    return scope_is(OFBA_TAG_SYMBOL, "access", "symbol indexes") ? index_count() : 0;
}

void OFBA_ATTR_LIST::remap_indices(OF_PTR_ARRAY<uint32_t> &map) {
    owner->table()->require_at_most(OFS_OPEN);
    // Works in two passes: first each index is translated in place, then the survivors are packed
    // together. With the map {0, 1, INDEX_REMOVED, 2}, the indexes 3, 2, 9 become 2, removed,
    // removed, because 9 lies beyond the map's four entries, and the list ends up holding just 2.
    for (uint32_t i = 0; i < index_count(); i++) {
        const uint32_t from = get_index(i);
        // An index the map does not cover (a bad one from the file) counts as removed.
        set_index(i, from < map.size() ? map.get(from) : INDEX_REMOVED);
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < index_count(); i++) {
        const uint32_t stored = indexes->get(i);
        // kept never runs ahead of i, so the packing can write into the array it is reading. A 0
        // is dropped as well, since in the written list it would end the indexes early.
        if (stored != 0 && stored != INDEX_REMOVED) (*indexes)[kept++] = stored;
    }
    indexes->resize(kept);
}

// ---- attributes ----

void OFBA_ATTR::set_tag(uint32_t number) {
    OFBA_VENDOR_SCN *v = owner->vendor_scn();
    OFBA_TAG *t = v->tag_record(number);
    // A tag is always found or made, so an attribute can be given a number its vendor does not
    // know.
    set_tag_record(t ? t : v->make_tag_record(number));
}

void OFBA_ATTR::set_tag_record(OFBA_TAG *t) {
    tag_ = t;
    // The list is ordered by tag number, so a changed tag may put this attribute in the wrong
    // place.
    owner->unsort();
}

void OFBA_ATTR::set_string(const char *s) {
    // The text is copied into the zone, so the caller's buffer may go away. Null keeps the present
    // string; an empty string is the way to clear it, and write_attr then leaves the attribute
    // out.
    if (s) string_ = of_zone_strdup(owner->mzone(), s);
}

int OFBA_ATTR::value_kind() {
    if (!tag_) return OFBA_KIND_NONE;
    int kind = 0;
    // The machine database has the first say. Without its answer the parity of the tag number
    // decides: tag 5 holds a string, tag 6 a number. Reading, writing and both dumps rely on this
    // one choice, so a different answer changes the stored form too.
    if (OF_MACHINE_DB *db = object_file()->get_machine_db())
        if (db->get_build_attr_value_kind(tag_, &kind)) return kind;
    return (tag_->number & 1) ? OFBA_KIND_STRING : OFBA_KIND_NUMBER;
}

const char *OFBA_ATTR::value_text() {
    // Only number attributes have a describing text, and only the machine database can supply it.
    // Null means there is none, and the text dump then leaves that cell out.
    if (value_kind() != OFBA_KIND_NUMBER) return nullptr;
    const char *text = nullptr;
    OF_MACHINE_DB *db = object_file()->get_machine_db();
    return db && db->get_build_attr_value_text(this, &text) ? text : nullptr;
}
