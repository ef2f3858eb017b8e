// The generic symbol and symbol table: kinds, bindings, indexes and their renumbering.

#include "of_symbol.h"

#include "CONTAINERS/zalloc.h"
#include "file_manager.h"
#include "of_build_attr.h"
#include "of_section.h"
#include "of_support.h"
#include "text_table.h"

#include <cstring>
#include <new>

namespace {
// Keeps symbols by current index, along with a map from file index to current index and a set of
// marks for pending deletions. Inserting and compacting both build an old-to-new map, renumber the
// symbols, fold the map into the index map through remap_indices(), and finish with
// update_index_references(), which passes the result on and resets the index map to identity.
// Walks advance with step(), because one entry may cover several indices.
constexpr uint32_t REMOVED = 0xFFFFFFFFu;
} // namespace

const char *symbol_kind_name(OF_SYMBOL_KIND k) {
    static const char *const names[] = {"undefined", "defined", "absolute", "common", "debug"};
    // Kinds and bindings count from 1, so kind 1 is names[0], "undefined", and 0 gives "unknown".
    // Types count from 0 and index their array directly.
    return k >= 1 && k <= 5 ? names[k - 1] : "unknown";
}

const char *symbol_binding_name(OF_SYMBOL_BINDING b) {
    static const char *const names[] = {"local", "global", "weak"};
    return b >= 1 && b <= 3 ? names[b - 1] : "unknown";
}

const char *symbol_type_name(OF_SYMBOL_TYPE t) {
    static const char *const names[] = {"none", "object", "function", "section", "file", "common"};
    return t >= 0 && t <= 5 ? names[t] : "unknown";
}

OF_SYMBOL_TABLE::OF_SYMBOL_TABLE(OBJECT_FILE *f)
    : OF_STATE_MACHINE(f), file(f),
      entry_data(new (of_zalloc(f->mzone(), sizeof(DATA_MAP))) DATA_MAP(f->mzone(), 256)),
      index_map(new (of_zalloc(f->mzone(), sizeof(OF_PTR_ARRAY<uint32_t>)))
                    OF_PTR_ARRAY<uint32_t>(f->mzone(), 64)),
      symbols(new (of_zalloc(f->mzone(), sizeof(OF_PTR_ARRAY<OF_SYMBOL *>)))
                  OF_PTR_ARRAY<OF_SYMBOL *>(f->mzone(), 64)),
      deleted(new (of_zalloc(f->mzone(), sizeof(BIT_VECTOR))) BIT_VECTOR(f->mzone())) {
    entry_data->set_endian(f->get_endian());
}

// Slots added to the index map start out as identity: growing from 3 to 5 sets slot 3 to 3 and
// slot 4 to 4. Existing slots keep their mapping.
void OF_SYMBOL_TABLE::set_count(uint32_t n) {
    uint32_t old = index_map->size();
    index_map->resize(n);
    for (uint32_t i = old; i < n; i++) (*index_map)[i] = i;
    symbols->resize(n);
    count = n;
}

// An index at or past the count is dropped silently, so the count has to be set before symbols are
// stored.
void OF_SYMBOL_TABLE::store_symbol(uint32_t index, OF_SYMBOL *s) {
    if (index < count) (*symbols)[index] = s;
}

// Gives REMOVED both for an index past the map and for a slot whose symbol was deleted.
uint32_t OF_SYMBOL_TABLE::current_index(uint32_t file_index) {
    return file_index < index_map->size() ? index_map->get(file_index) : REMOVED;
}

// Guarantees progress: if next_index(4) gives 6 the walk goes to 6, but if it gives 4 or less the
// walk goes to 5 rather than looping.
uint32_t OF_SYMBOL_TABLE::step(uint32_t index) {
    uint32_t next = next_index(index);
    return next > index ? next : index + 1;
}

// Calls load_symbol() before reading the stored pointer. The result can be null even for an index
// in range, so callers check it.
OF_SYMBOL *OF_SYMBOL_TABLE::get_symbol(uint32_t index) {
    if (index >= count) return nullptr;
    load_symbol(index);
    return stored_symbol(index);
}

// A linear search that returns the first match at or after start. Pending deletions are still
// found until compact() runs.
OF_SYMBOL *OF_SYMBOL_TABLE::find_symbol(const char *nm, uint32_t start) {
    if (!nm) return nullptr;
    for (uint32_t i = start; i < count; i = step(i))
        if (OF_SYMBOL *s = get_symbol(i))
            if (strcmp(s->name(), nm) == 0) return s;
    return nullptr;
}

OF_SYMBOL *OF_SYMBOL_TABLE::new_symbol() {
    require_at_most(OFS_OPEN);
    // The new index is the old count: a table of 5 gives the symbol index 5 and then grows to 6.
    uint32_t index = count;
    OF_SYMBOL *s = alloc_symbol(index);
    set_count(count + 1);
    (*symbols)[index] = s;
    (*index_map)[index] = index;
    return s;
}

OF_SYMBOL *OF_SYMBOL_TABLE::insert_symbol(uint32_t i) {
    require_at_most(OFS_OPEN);
    if (i >= count) return new_symbol();
    // The code below moves raw pointers out of the array without going through get_symbol(), so
    // everything is loaded first.
    load_all();
    MZONE *scratch = of_new_zone(1024);
    OF_SYMBOL *s;
    {
        OF_PTR_ARRAY<uint32_t> map(scratch, 64);
        const uint32_t span = step(i) - i;
        const uint32_t top = count - 1 + span;
        // With four single-index entries and i = 1, the map becomes 0, 2, 3, 4: index 0 stays and
        // the rest move up to make room.
        for (uint32_t j = 0; j < i; j++) map[j] = j;
        // Entries from i on move up by one index; the new entry takes i, and the extra
        // indices of a multi-index entry stay empty above it.
        auto *fresh = new (of_zalloc(mzone(), sizeof(OF_PTR_ARRAY<OF_SYMBOL *>)))
            OF_PTR_ARRAY<OF_SYMBOL *>(mzone(), 64);
        for (uint32_t j = 0; j < i; j++) (*fresh)[j] = symbols->get(j);
        for (uint32_t j = i; j < count; j++) {
            (*fresh)[j + 1] = symbols->get(j);
            map[j] = j + 1;
        }
        fresh->resize(top + 1);
        symbols = fresh;
        set_count(top + 1);
        s = alloc_symbol(i);
        (*symbols)[i] = s;
        for (uint32_t j = i; j < count; j = step(j))
            if (OF_SYMBOL *x = symbols->get(j)) x->set_index(j);
        // The map must be folded in before update_index_references(), which reads the index map
        // and then resets it.
        remap_indices(map);
        update_index_references();
    }
    // The map draws on the scratch zone, so the inner block ends its lifetime before the zone
    // goes. The new symbol array uses the table's own zone because it outlives this call.
    of_delete_zone(scratch);
    return s;
}

// Only marks the entry. Indices stay valid until compact(), so a caller can delete during a walk.
void OF_SYMBOL_TABLE::delete_symbol(uint32_t index) {
    require_at_most(OFS_OPEN);
    if (index >= count) return;
    deleted->ensure_size(count);
    (*deleted)[index] = true;
    pending = true;
}

// Removes the marked entries and closes the gaps. With four single-index entries and 1 marked, the
// map is 0, REMOVED, 1, 2 and the count drops to 3.
int OF_SYMBOL_TABLE::compact() {
    require_at_most(OFS_OPEN);
    if (!pending) return 0;
    load_all();
    MZONE *scratch = of_new_zone(1024);
    {
        OF_PTR_ARRAY<uint32_t> map(scratch, 64);
        auto *fresh = new (of_zalloc(mzone(), sizeof(OF_PTR_ARRAY<OF_SYMBOL *>)))
            OF_PTR_ARRAY<OF_SYMBOL *>(mzone(), 64);
        uint32_t n = 0;
        const uint32_t before = count;
        // Indices inside a multi-index entry are no entries of their own: they map to nothing.
        for (uint32_t i = 0; i < before; i++) map[i] = REMOVED;
        for (uint32_t i = 0; i < count; i = step(i)) {
            // The bit vector was sized at the last deletion and may be shorter than the table;
            // entries beyond it are kept.
            if (i < deleted->size() && deleted->get(i)) {
                map[i] = REMOVED;
                continue;
            }
            OF_SYMBOL *s = symbols->get(i);
            if (s) s->set_index(n);
            (*fresh)[n] = s;
            map[i] = n;
            // Advancing by the entry's width keeps its extra indices: an entry covering two
            // indices still covers two after the move.
            n += step(i) - i;
        }
        remap_indices(map);
        fresh->resize(n);
        symbols = fresh;
        // The marks refer to old indices and would hit the wrong symbols after renumbering, so the
        // set starts afresh.
        deleted = new (of_zalloc(mzone(), sizeof(BIT_VECTOR))) BIT_VECTOR(mzone());
        deleted->ensure_size(before);
        // The count is set directly because set_count() would also shorten the index map, which
        // must keep its old length until update_index_references() has passed it on.
        count = n;
        update_index_references();
    }
    pending = false;
    of_delete_zone(scratch);
    return 0;
}

void OF_SYMBOL_TABLE::clear() {
    require_at_most(OFS_OPEN);
    symbols->resize(0);
    index_map->resize(0);
    count = 0;
}

// Composes the two maps: if file index 5 is now at 4 and map[4] is 3, file index 5 ends at 3. A
// REMOVED slot stays REMOVED, and a current index past the end of the map becomes REMOVED.
uint32_t OF_SYMBOL_TABLE::remap_indices(OF_PTR_ARRAY<uint32_t> &map) {
    require_at_most(OFS_LOCKED);
    const uint32_t n = index_map->size();
    for (uint32_t i = 0; i < n; i = step(i)) {
        uint32_t e = index_map->get(i);
        if (e == REMOVED) continue;
        (*index_map)[i] = e < map.size() ? map.get(e) : REMOVED;
    }
    return count;
}

// Symbols without a section are left alone. One whose section has no new id is marked for
// deletion, which leaves the indices steady for the rest of the walk.
int OF_SYMBOL_TABLE::remap_section_ids(OF_PTR_ARRAY<uint32_t> &section_map) {
    require_at_most(OFS_LOCKED);
    for (uint32_t i = 0; i < count; i = step(i)) {
        OF_SYMBOL *s = get_symbol(i);
        if (!s || !s->has_section()) continue;
        uint32_t id = s->get_section_id();
        uint32_t to = id < section_map.size() ? section_map.get(id) : REMOVED;
        if (to != REMOVED)
            s->set_section_id(to);
        else
            delete_symbol(i);
    }
    OF_STATE st = state();
    // compact() needs OFS_OPEN, so in another state the state value itself is returned and no
    // compaction takes place.
    if (st != OFS_OPEN) return st;
    return compact();
}

void OF_SYMBOL_TABLE::update_index_references() {
    require_at_most(OFS_LOCKED);
    // The build attributes need the old-to-new mapping, so they are updated before the index map
    // is cut to the count and reset to identity below.
    if (file->has_build_attributes())
        if (OF_BUILD_ATTR_TABLE *ba = file->get_build_attr_table()) ba->remap_symbol_indices(*index_map);
    index_map->resize(count);
    for (uint32_t i = 0; i < count; i = step(i)) {
        (*index_map)[i] = i;
        // In the locked state the renumbered symbols are also written back through write_entry().
        if (state() == OFS_LOCKED)
            if (OF_SYMBOL *s = symbols->get(i)) s->write_entry();
    }
}

// Prints a block per symbol in verbose mode and otherwise one table with a row per symbol. A
// missing file or an empty table prints nothing, and the result is 0 in every case.
int OF_SYMBOL_TABLE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    if (!fp || count == 0) return 0;
    fprintf(fp, "\n Symbol Table");
    if (*get_name()) fprintf(fp, " \"%s\"", get_name());
    fprintf(fp, "\n\n");
    if (file->verbose_dump()) {
        for (uint32_t i = 0; i < count; i = step(i)) {
            OF_SYMBOL *s = get_symbol(i);
            if (!s) continue;
            fprintf(fp, "    <%ld> \"%s\"", static_cast<long>(i), *s->name() ? s->name() : "(no name)");
            if (OF_SECTION *sec = s->get_section())
                fprintf(fp, " (defined in section \"%s\")", *sec->name() ? sec->name() : "(no name)");
            fprintf(fp, "\n");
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
    t.set_indent(4);
    t.set_column_gap(1);
    t.set_column_align(0, TT_RIGHT);
    t.set_column_width(1, 15);
    t.set_column_width(4, 15);
    const char *head[] = {"id", "name", "value", "kind", "section", "binding", "type"};
    const char *rule[] = {"--", "----", "-----", "----", "-------", "-------", "----"};
    for (int c = 0; c < 7; c++) {
        t.set_cell(0, c, "%s", head[c]);
        t.set_cell(1, c, "%s", rule[c]);
    }
    // Rows 0 and 1 hold the headings. The row number advances only for symbols that exist, so
    // empty slots leave no blank rows while the id column still shows the true index.
    int r = 2;
    for (uint32_t i = 0; i < count; i = step(i)) {
        OF_SYMBOL *s = get_symbol(i);
        if (!s) continue;
        t.set_cell(r, 0, "%ld", static_cast<long>(i));
        t.set_cell(r, 1, "%s", *s->name() ? s->name() : "(no name)");
        t.set_cell(r, 2, "0x%08x", s->get_value());
        t.set_cell(r, 3, "%s", symbol_kind_name(s->get_kind()));
        if (OF_SECTION *sec = s->get_section())
            t.set_cell(r, 4, "%s", *sec->name() ? sec->name() : "(no name)");
        else
            t.set_cell(r, 4, "N/A");
        t.set_cell(r, 5, "%s", symbol_binding_name(s->get_binding()));
        t.set_cell(r, 6, "%s", symbol_type_name(s->get_type()));
        r++;
    }
    t.print(fp);
    return 0;
}

// A format mismatch is recorded on the file as OFE_CORRUPT and gives null, so asking for the wrong
// interface has a side effect beyond the null result.
ELF_SYMBOL_TABLE *OF_SYMBOL_TABLE::elf_interface() {
    if (file->format() != OFF_ELF) {
        file->set_error(OFE_CORRUPT, "attempting to get ELF interface for non-ELF file");
        return nullptr;
    }
    return as_elf();
}

VQCOFF_SYMBOL_TABLE *OF_SYMBOL_TABLE::vqcoff_interface() {
    if (file->format() != OFF_VQCOFF) {
        file->set_error(OFE_CORRUPT, "attempting to get VQ-COFF interface for non-VQ-COFF file");
        return nullptr;
    }
    return as_vqcoff();
}

// ---- symbols ----

OF_SECTION *OF_SYMBOL::get_section() {
    // Null covers both a symbol without a section and a file without a section table.
    if (!has_section()) return nullptr;
    OF_SECTION_TABLE *st = table->get_section_table();
    return st ? st->get_section(get_section_id()) : nullptr;
}

void OF_SYMBOL::set_section(OF_SECTION *section) {
    require_at_most(OFS_LOCKED);
    // Only the section's index is stored, and it has meaning only within its own file, so a
    // section of another file is ignored. Null is ignored too and leaves the current section in
    // place.
    if (!section || section->object_file() != object_file()) return;
    set_section_id(section->index());
}

OF_SYMBOL *OF_SYMBOL::resolve() {
    // A chain may not loop; one that does (or runs longer than the table) ends where the
    // walk stops.
    OF_SYMBOL *s = this;
    // A table of 3 symbols allows 4 steps. The sum is 64-bit so that a count of 0xFFFFFFFF does
    // not wrap to a limit of 0.
    uint64_t limit = static_cast<uint64_t>(table->get_count()) + 1;
    for (uint64_t k = 0; k < limit; k++) {
        OF_SYMBOL *next = s->get_resolution();
        // A symbol with no resolution, or one that resolves to itself, ends the chain.
        if (!next || next == s) return s;
        s = next;
    }
    return s;
}

void OF_SYMBOL::set_name(const char *nm) {
    require_at_most(OFS_OPEN);
    name_ = of_zone_strdup(mzone(), nm);
}

void OF_SYMBOL::fill_info_table(TEXT_TABLE &tbl) {
    TEXT_TABLE t;
    t.set_cell(0, 0, "Value:");
    t.set_cell(0, 1, "0x%08x", get_value());
    t.set_cell(0, 2, "Kind:");
    t.set_cell(0, 3, "%s", symbol_kind_name(get_kind()));
    t.set_cell(1, 0, "Binding:");
    t.set_cell(1, 1, "%s", symbol_binding_name(get_binding()));
    t.set_cell(1, 2, "Type:");
    t.set_cell(1, 3, "%s", symbol_type_name(get_type()));
    // The generic rows are built in a fresh table and the caller's rows are appended to it, so the
    // generic ones come first when the result replaces tbl.
    t.append_rows(tbl);
    tbl = t;
}

// Follows the same rule as the table's method: a mismatch sets OFE_CORRUPT on the owning file and
// returns null.
ELF_SYMBOL *OF_SYMBOL::elf_interface() {
    if (object_file()->format() != OFF_ELF) {
        object_file()->set_error(OFE_CORRUPT, "attempting to get ELF interface for non-ELF file");
        return nullptr;
    }
    return as_elf();
}

VQCOFF_SYMBOL *OF_SYMBOL::vqcoff_interface() {
    if (object_file()->format() != OFF_VQCOFF) {
        object_file()->set_error(OFE_CORRUPT, "attempting to get VQ-COFF interface for non-VQ-COFF file");
        return nullptr;
    }
    return as_vqcoff();
}
