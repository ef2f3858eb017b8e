// VQ-COFF line numbers: the runs of each function in a section, kept sorted by function.

#include "vqcoff_file.h"

#include "COFF/coff_format.h"

#include "CONTAINERS/pqmhash.h"
#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "file_manager.h"
#include "of_xml_tags.h"
#include "text_table.h"

#include <cstring>
#include <new>

namespace {

// The mark for a deleted symbol in the map given to remap_symbol_indices(). It has the same value
// as NO_FUNCTION, so a remap also marks the entries that belong to no function for removal.
constexpr uint32_t REMOVED = 0xFFFFFFFFu;
// Entries before a table's first start entry belong to no function.
constexpr uint32_t NO_FUNCTION = 0xFFFFFFFFu;

const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }

} // namespace

// The array, the marks and the hash come from the section's memory zone and are not deleted one by
// one. The byte map must not be null, because its file offset is taken here; func_lnno_offset()
// builds on it later.
VQCOFF_LNNO_TABLE::VQCOFF_LNNO_TABLE(VQCOFF_SECTION *s, DATA_MAP *bytes)
    : OF_STATE_MACHINE(s->object_file()), section_(s), vfile(s->vqcoff_file()), data(bytes),
      entries(new (of_zalloc(s->mzone(), sizeof(OF_PTR_ARRAY<VQCOFF_LNNO *>)))
                  OF_PTR_ARRAY<VQCOFF_LNNO *>(s->mzone(), 64)),
      marks(new (of_zalloc(s->mzone(), sizeof(BIT_VECTOR))) BIT_VECTOR(s->mzone())),
      // Keyed by the function's symbol index: two static functions may share a name.
      functions(new (s->mzone()) SHASH(s->mzone(), SHASH::UINT32_hash, SHASH::UINT32_cmp, 521)),
      offset(bytes->file_offset()) {
    entries->resize(get_count());
    load_all();
}

// Work is needed just on the way up to the locked state, when the entries are written out. Other
// changes, or a repeated lock, return 0 and leave the bytes alone.
int VQCOFF_LNNO_TABLE::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED && own_state < OFS_LOCKED) return lock_table();
    return 0;
}

// Entries live in the file's memory zone. compact() and clear() therefore drop pointers without
// freeing what they point to.
VQCOFF_LNNO *VQCOFF_LNNO_TABLE::alloc_lnno(uint32_t index) {
    return new (vfile->mzone()) VQCOFF_LNNO(this, index);
}

// The count is kept in the section header, not in this table, so the header and the array have to
// agree.
uint32_t VQCOFF_LNNO_TABLE::get_count() { return section_->header().nlnno(); }

// Changes the header and the array together; if one were changed alone, get_lnno() could accept an
// index that the array does not have.
void VQCOFF_LNNO_TABLE::set_count(uint32_t n) {
    section_->header().set_nlnno(n);
    entries->resize(n);
}

// The first start entry of a function wins and later ones are ignored. The hash stores entry
// pointers, not positions, so sorting does not disturb it, but a change of symbol numbers does.
void VQCOFF_LNNO_TABLE::register_function(VQCOFF_LNNO *start) {
    if (!functions->find(static_cast<unsigned long>(start->function())))
        functions->add(static_cast<unsigned long>(start->function()), start);
}

// Ownership follows from position: a start entry names a function and the entries after it belong
// to that function until the next start. With start(7), line, line, start(9), line the owners are
// 7, 7, 7, 9, 9.
void VQCOFF_LNNO_TABLE::load_all() {
    // Without an input file the slots stay null, which the other methods take as "not loaded".
    if (!vfile->has_input_file()) return;
    const bool swap = vfile->is_byte_swapped();
    const uint32_t n = get_count();
    OF_SYMBOL_TABLE *st = vfile->get_symbol_table();
    uint32_t current = NO_FUNCTION;
    for (uint32_t i = 0; i < n; i++) {
        if (VQCOFF_LNNO *e = entries->get(i)) {
            // An entry that is already in memory is kept, but its owner still passes on to the
            // entries after it.
            current = e->function();
            continue;
        }
        VQCOFF_LNNO *e = alloc_lnno(i);
        data->seek(i * vq::LINESZ);
        e->read(*data, swap);
        if (e->is_start()) {
            const uint32_t sym = e->get_symbol_index();
            // A start entry whose symbol does not exist opens a run without a function, rather
            // than extending the run before it.
            current = st && st->get_symbol(sym) ? sym : NO_FUNCTION;
        }
        e->set_function(current);
        if (e->is_start() && current != NO_FUNCTION) register_function(e);
        (*entries)[i] = e;
    }
}

// Null can mean two things: an index out of range, which also records an error, or a slot that has
// not been loaded, which does not.
VQCOFF_LNNO *VQCOFF_LNNO_TABLE::get_lnno(uint32_t index) {
    if (index >= get_count()) {
        vfile->set_error(OFE_ILLEGAL, "request for line number entry %ld which does not exist",
                         static_cast<long>(index));
        return nullptr;
    }
    return entries->get(index);
}

VQCOFF_LNNO *VQCOFF_LNNO_TABLE::new_lnno(OF_SYMBOL *function) {
    require_at_most(OFS_OPEN);
    if (!function) return nullptr;
    const uint32_t n = get_count();
    VQCOFF_LNNO *e = alloc_lnno(n);
    e->set_function(function->index());
    set_count(n + 1);
    (*entries)[n] = e;
    // The entry goes to the end of the table, perhaps far from its function's run; clearing the
    // flag makes the next sort() move it there.
    sorted = false;
    return e;
}

// Only marks the entry, so the other indices stay valid while a caller walks the table; compact()
// does the removal. An index out of range is ignored.
void VQCOFF_LNNO_TABLE::delete_lnno(uint32_t index) {
    require_at_most(OFS_OPEN);
    if (index >= get_count()) return;
    marks->ensure_size(get_count());
    (*marks)[index] = true;
}

// Closes the gaps left by marked entries and keeps the order of the rest. With 5 entries and 1 and
// 3 marked, entries 0, 2 and 4 become 0, 1 and 2 and the count drops to 3.
void VQCOFF_LNNO_TABLE::compact() {
    require_at_most(OFS_OPEN);
    const uint32_t n = get_count();
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; i++) {
        // The marks may be shorter than the table; entries beyond their end count as kept.
        if (i < marks->size() && marks->get(i)) continue;
        VQCOFF_LNNO *e = entries->get(i);
        if (e) e->set_index(k);
        (*entries)[k++] = e;
    }
    set_count(k);
    // The marks refer to the old indices and would hit the wrong entries if they stayed.
    marks->set_size(0);
}

void VQCOFF_LNNO_TABLE::clear() {
    require_at_most(OFS_OPEN);
    set_count(0);
    // The hash has to be emptied too, or find_start() would return entries that are no longer in
    // the table.
    functions->clear();
}

VQCOFF_LNNO *VQCOFF_LNNO_TABLE::find_start(OF_SYMBOL *function) {
    if (!function) return nullptr;
    // Sorting comes before the lookup because the callers use the index of the entry found, and
    // func_lnno_count() expects the function's lines to follow it directly.
    sort();
    SLIST::NODE *node = functions->find(static_cast<unsigned long>(function->index()));
    if (node) return SHASH_ITEM(node, VQCOFF_LNNO *);
    // Entries made with new_lnno register through their start entry's symbol index.
    const uint32_t n = get_count();
    for (uint32_t i = 0; i < n; i++)
        if (VQCOFF_LNNO *e = entries->get(i))
            if (e->is_start() && e->function() == function->index()) {
                register_function(e);
                return e;
            }
    return nullptr;
}

// Counts the lines after the start entry and leaves out the start itself: a start at 4 followed by
// 5, 6 and 7 of the same function gives 3. The result is 0 both for a function with no start entry
// and for one with nothing after it.
uint32_t VQCOFF_LNNO_TABLE::func_lnno_count(OF_SYMBOL *function) {
    VQCOFF_LNNO *start = find_start(function);
    if (!start) return 0;
    uint32_t k = 0;
    const uint32_t n = get_count();
    for (uint32_t i = start->get_index() + 1; i < n; i++) {
        VQCOFF_LNNO *e = entries->get(i);
        if (!e || e->function() != function->index()) break;
        k++;
    }
    return k;
}

// The start entry's place in the file: the table's own offset plus one LINESZ for each entry ahead
// of it. 0 means that the function has no start entry.
uint32_t VQCOFF_LNNO_TABLE::func_lnno_offset(OF_SYMBOL *function) {
    VQCOFF_LNNO *start = find_start(function);
    return start ? offset + vq::LINESZ * start->get_index() : 0;
}

// Follows a renumbering of the symbols, where map[old] is the new index. With the map {0, REMOVED,
// 1}, entries of function 2 move to 1, those of function 1 are marked, and those of function 5,
// beyond the map, are marked as well.
void VQCOFF_LNNO_TABLE::remap_symbol_indices(OF_PTR_ARRAY<uint32_t> &map) {
    require_at_most(OFS_LOCKED);
    const uint32_t n = get_count();
    for (uint32_t i = 0; i < n; i++) {
        VQCOFF_LNNO *e = entries->get(i);
        if (!e) continue;
        const uint32_t f = e->function();
        const uint32_t to = f < map.size() ? map.get(f) : REMOVED;
        if (to == REMOVED) {
            marks->ensure_size(n);
            (*marks)[i] = true;
        }
        e->set_function(to);
        // A start entry also stores the symbol index in its own bytes, so the owner alone is not
        // enough.
        if (e->is_start() && to != REMOVED) e->set_symbol_index(to);
    }
    // By now the hash mixes old and new numbers, since set_symbol_index() registers as it goes. It
    // is emptied and rebuilt once the new owners are all in place.
    functions->clear();
    for (uint32_t i = 0; i < n; i++)
        if (VQCOFF_LNNO *e = entries->get(i))
            if (e->is_start() && e->function() != REMOVED) register_function(e);
    // compact() demands a state no later than open, so in the locked state the entries are marked
    // but stay where they are.
    if (state() == OFS_OPEN) compact();
}

// Orders by function name, then symbol index, then start entry, address and line. An owner without
// a symbol compares as an empty name and so goes ahead of the named functions.
int VQCOFF_LNNO_TABLE::compare(VQCOFF_LNNO *a, VQCOFF_LNNO *b) {
    if (a->function() != b->function()) {
        OF_SYMBOL_TABLE *st = vfile->get_symbol_table();
        OF_SYMBOL *fa = st ? st->get_symbol(a->function()) : nullptr;
        OF_SYMBOL *fb = st ? st->get_symbol(b->function()) : nullptr;
        const int c = strcmp(fa ? fa->name() : "", fb ? fb->name() : "");
        if (c) return c;
        // Functions of one name keep apart, in symbol order.
        return a->function() < b->function() ? -1 : 1;
    }
    // The start entry must lead its run, because load_all() gives the entries after it to its
    // function.
    if (a->is_start() != b->is_start()) return a->is_start() ? -1 : 1;
    // Addresses compare as signed numbers: 0xFFFFFFFC counts as -4 and comes before 0.
    const int32_t pa = static_cast<int32_t>(a->get_address()), pb = static_cast<int32_t>(b->get_address());
    if (pa != pb) return pa < pb ? -1 : 1;
    if (a->get_line() != b->get_line()) return a->get_line() < b->get_line() ? -1 : 1;
    return 0;
}

// Three things move together: the pointers, the index stored in each entry, and the deletion
// marks. An entry left with its old index would later be written to the wrong place.
void VQCOFF_LNNO_TABLE::swap_entries(uint32_t i, uint32_t j) {
    VQCOFF_LNNO *a = entries->get(i), *b = entries->get(j);
    (*entries)[i] = b;
    (*entries)[j] = a;
    if (a) a->set_index(j);
    if (b) b->set_index(i);
    // If both positions lie beyond the marks, neither entry is marked and there is nothing to
    // exchange.
    if (i < marks->size() || j < marks->size()) {
        marks->ensure_size(get_count());
        const bool mi = marks->get(i), mj = marks->get(j);
        (*marks)[i] = mj;
        (*marks)[j] = mi;
    }
}

// Sorts n entries from first, in place. For keys 3, 1, 2, 0 the pivot is the 2 at position 2: 3
// and 0 change places, then i and j meet on the pivot and step past it to 3 and 1, leaving a left
// part of 2 entries and a right part of 1.
void VQCOFF_LNNO_TABLE::quick_sort(uint32_t first, uint32_t n) {
    while (n >= 2) {
        const uint32_t last = first + n - 1;
        uint32_t p = first + n / 2;
        // Signed and wider than an index, so that a step below 0 would end the loop instead of
        // wrapping round to a huge position.
        int64_t i = first, j = last;
        while (i <= j) {
            while (compare(entries->get(static_cast<uint32_t>(i)), entries->get(p)) < 0) i++;
            while (compare(entries->get(static_cast<uint32_t>(j)), entries->get(p)) > 0) j--;
            if (i < j) {
                swap_entries(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
                // The pivot is known by its position, not by a copy, so p has to follow when the
                // swap moves it.
                if (p == i)
                    p = static_cast<uint32_t>(j);
                else if (p == j)
                    p = static_cast<uint32_t>(i);
                i++, j--;
            } else if (i == j) {
                i++, j--;
            }
        }
        // The smaller side recurses, the larger one loops: the depth stays logarithmic.
        const uint32_t left = j >= static_cast<int64_t>(first) ? static_cast<uint32_t>(j - first + 1) : 0;
        const uint32_t right = static_cast<uint32_t>(last - i + 1);
        if (left < right) {
            quick_sort(first, left);
            first = static_cast<uint32_t>(i), n = right;
        } else {
            quick_sort(static_cast<uint32_t>(i), right);
            n = left;
        }
    }
}

// Does nothing while the order is known to be good. If a slot is not loaded it returns with the
// flag still false, so a later call tries again.
void VQCOFF_LNNO_TABLE::sort() {
    if (sorted) return;
    require_at_most(OFS_LOCKED);
    for (uint32_t i = 0; i < get_count(); i++)
        if (!entries->get(i)) return; // not loaded; nothing to order
    quick_sort(0, get_count());
    sorted = true;
    // In the locked state the bytes have already been written in the old order, so the entries are
    // written again at their new places. During lock_table() the state is still earlier and the
    // writing is done there.
    if (state() == OFS_LOCKED)
        for (uint32_t i = 0; i < get_count(); i++) entries->get(i)->rewrite();
}

int VQCOFF_LNNO_TABLE::lock_table() {
    require_at_most(OFS_OPEN);
    data->clear();
    data->set_endian(vfile->get_control_data_endian());
    // Deleted entries must be gone and the order final before the loop below, since an entry's
    // index decides where its bytes go.
    compact();
    sort();
    const bool swap = vfile->is_byte_swapped();
    for (uint32_t i = 0; i < get_count(); i++)
        if (VQCOFF_LNNO *e = entries->get(i)) {
            data->seek(i * vq::LINESZ);
            e->write(*data, swap);
        }
    return 0;
}

// Builds rows from the run order: a start entry adds no row but sets the file, function and base
// line for the lines after it. Rows 0 and 1 are the heading, so data begins at row 2.
void VQCOFF_LNNO_TABLE::fill_table(TEXT_TABLE &t) {
    t.set_indent(4);
    t.set_column_gap(2);
    t.set_column_align(3, TT_RIGHT);
    const char *head[] = {"file", "function", "address", "line"};
    const char *rule[] = {"----", "--------", "-------", "----"};
    for (int c = 0; c < 4; c++) {
        t.set_cell(0, c, "%s", head[c]);
        t.set_cell(1, c, "%s", rule[c]);
    }
    auto *st = vfile->symbol_table();
    VQCOFF_SYMBOL *F = nullptr, *B = nullptr, *S = nullptr;
    int r = 2;
    for (uint32_t i = 0; i < get_count(); i++) {
        VQCOFF_LNNO *e = entries->get(i);
        if (!e) continue;
        if (e->is_start()) {
            // Looks for the last file symbol ahead of the function. If this function comes after
            // the previous one in the symbol table, the search resumes at the previous one's end
            // index and keeps the file found so far; otherwise it starts again from 0.
            uint32_t from = 0;
            if (F && e->function() > F->index() && F->aux32(vq::X_ENDNDX) > F->index())
                from = F->aux32(vq::X_ENDNDX);
            F = e->function() == NO_FUNCTION ? nullptr : st->vqcoff_symbol(e->function());
            B = F ? st->vqcoff_symbol(st->next_index(F->index())) : nullptr;
            if (F)
                for (uint32_t k = from; k<F->index(); k = st->next_index(k)> k ? st->next_index(k) : k + 1)
                    if (VQCOFF_SYMBOL *x = st->vqcoff_symbol(k))
                        if (x->get_type() == OFST_FILE) S = x;
            continue;
        }
        t.set_cell(r, 0, "%s", S ? S->name() : "");
        t.set_cell(r, 1, "%s", F ? F->name() : "(none)");
        t.set_cell(r, 2, "0x%08x", e->get_address());
        if (B && strcmp(B->name(), ".bf") == 0)
            t.set_cell(r, 3, "%ld", static_cast<long>(B->aux16(vq::X_LNNO)) + e->get_line() - 1);
        else
            t.set_cell(r, 3, "%s", "");
        r++;
    }
}

int VQCOFF_LNNO_TABLE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    if (!fp) return -1;
    TEXT_TABLE t;
    fill_table(t);
    t.print(fp);
    return 0;
}

// Writes the lines as stored, relative to their function, unlike fill_table(), which adds the base
// line. Entries ahead of the first start entry appear outside a function element, and an empty
// table writes nothing.
int VQCOFF_LNNO_TABLE::dump_xml(XMLGEN &xml) {
    const uint32_t n = get_count();
    if (n == 0) return 0;
    OF_SYMBOL_TABLE *st = vfile->get_symbol_table();
    xml.tag_begin(tag(XT_LINE_NUMBERS));
    bool open = false;
    for (uint32_t i = 0; i < n; i++) {
        VQCOFF_LNNO *e = entries->get(i);
        if (!e) continue;
        if (e->is_start()) {
            // A function has no end entry, so its element is closed by the next start, or after
            // the loop for the last one.
            if (open) xml.tag_end(tag(XT_FUNCTION));
            xml.tag_begin(tag(XT_FUNCTION));
            OF_SYMBOL *f = st ? st->get_symbol(e->get_symbol_index()) : nullptr;
            xml.tag_value(tag(XT_FUNCTION_NAME), f ? f->name() : "");
            open = true;
            continue;
        }
        xml.tag_begin(tag(XT_FUNCTION_LINE_ENTRY));
        xml.tag_value(tag(XT_FUNCTION_LINE_ENTRY_LINE), static_cast<unsigned long>(e->get_line()));
        xml.tag_value(tag(XT_FUNCTION_LINE_ENTRY_ADDR), static_cast<unsigned long>(e->get_address()));
        xml.tag_end(tag(XT_FUNCTION_LINE_ENTRY));
    }
    if (open) xml.tag_end(tag(XT_FUNCTION));
    xml.tag_end(tag(XT_LINE_NUMBERS));
    return 0;
}

// ---- entries ----

void VQCOFF_LNNO::set_symbol_index(uint32_t index) {
    table->require_at_most(OFS_LOCKED);
    // set_address() writes these same four bytes, so an entry holds either a symbol index or an
    // address, not both.
    l.set32(0, index);
    if (is_start()) {
        owner = index;
        table->register_function(this);
    }
    // Once the table is locked its bytes exist already, so a change in memory has to be written
    // through. Before that, lock_table() writes the entry later.
    if (table->state() == OFS_LOCKED) rewrite();
}

void VQCOFF_LNNO::set_address(uint32_t a) {
    table->require_at_most(OFS_LOCKED);
    l.set32(0, a);
    if (table->state() == OFS_LOCKED) rewrite();
}

void VQCOFF_LNNO::set_line(uint16_t n) {
    table->require_at_most(OFS_LOCKED);
    l.set16(4, n);
    if (table->state() == OFS_LOCKED) rewrite();
}

// Writes this one entry at the place given by its index, which relies on compact() and
// swap_entries() keeping the index current.
void VQCOFF_LNNO::rewrite() {
    table->require_at_most(OFS_LOCKED);
    DATA_MAP *d = table->bytes();
    d->seek(index_ * vq::LINESZ);
    write(*d, table->vqcoff_file()->is_byte_swapped());
}
