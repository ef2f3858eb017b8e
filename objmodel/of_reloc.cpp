// Relocation types and templates per (machine, format), and the generic relocation
// entries and tables.

#include "of_reloc.h"

#include "CONTAINERS/pqmhash.h"
#include "CONTAINERS/zalloc.h"
#include "of_machine_db.h"
#include "of_section.h"
#include "of_support.h"
#include "of_symbol.h"
#include "text_table.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

// Shared "not found" result of the template and name lookups, which return it instead of null.
// Test for it by address, not by number: find_reloc_type(0) can return a different type that also
// has number 0. Lookups cast its const away, so callers must not write through the result.
const OF_RELOC_TYPE R_INVALID = {"R_INVALID", 0, 0, nullptr};

namespace {

// Registries are shared by the files of a process and must outlive each of them, so they get a
// zone of their own instead of a file's.
MZONE *registry_zone = nullptr;
OF_RELOC_REGISTRY *registries = nullptr;
int registry_count = 0;

// Turns a hash node into its item and passes a failed lookup on as null.
template <typename T> T *item_of(SLIST::NODE *node) { return node ? SHASH_ITEM(node, T *) : nullptr; }

} // namespace

MZONE *of_reloc_registry_zone() {
    if (!registry_zone) registry_zone = of_new_zone(1024);
    return registry_zone;
}

int of_reloc_registry_count() { return registry_count; }

// The table ends at id 0xFFFFFFFF. An id already in the map keeps its first template, so the order
// of calls decides which table wins. The map stores pointers into the table, which must therefore
// stay alive.
void of_add_reloc_templates(SHASH *map, const OF_RELOC_TEMPLATE *table) {
    for (const OF_RELOC_TEMPLATE *t = table; t->id != 0xFFFFFFFFu; t++)
        if (!map->find(static_cast<unsigned long>(t->id)))
            map->add(static_cast<unsigned long>(t->id), const_cast<OF_RELOC_TEMPLATE *>(t));
}

// ---- registry operations of the file ----

void OBJECT_FILE::init_reloc_registry() {
    // Makes repeated calls cheap and also stops recursion: register_reloc_types() calls this
    // method again while the registry is still being filled.
    if (registry) return;
    const OF_MACHINE mach = get_machine();
    // Files with the same format and machine share one registry. A type added or changed through
    // one file is therefore seen by the others.
    for (OF_RELOC_REGISTRY *r = registries; r; r = r->next) {
        if (r->format == format_ && r->machine == mach) {
            registry = r;
            return;
        }
    }
    MZONE *z = of_reloc_registry_zone();
    auto *r = new (of_zalloc(z, sizeof(OF_RELOC_REGISTRY))) OF_RELOC_REGISTRY{};
    r->machine = mach;
    r->format = format_;
    r->by_template = new (z) SHASH(z, SHASH::UINT32_hash, SHASH::UINT32_cmp, 521);
    r->by_number = new (z) SHASH(z, SHASH::UINT32_hash, SHASH::UINT32_cmp, 521);
    OF_RELOC_REGISTRY **tail = &registries;
    while (*tail) tail = &(*tail)->next;
    *tail = r;
    registry_count++;
    // Must be set before the database registers its types below. Registration comes back through
    // this method and reads the file's registry; without the pointer it would start building a
    // second one.
    registry = r;
    // Needed just during registration. The types keep pointers to the templates themselves, not to
    // this map, so it can go away at the end of the call.
    SHASH templates(SHASH::UINT32_hash, SHASH::UINT32_cmp, 521);
    // The generic templates go in first, so they win over a machine template with the same id.
    of_add_reloc_templates(&templates, of_generic_reloc_templates);
    if (OF_MACHINE_DB *db = get_machine_db()) db->register_relocations(&templates);
}

// Does not return null or R_INVALID for an unknown number: it makes a placeholder type and
// registers it, so later lookups give the same pointer and types can be compared by address.
OF_RELOC_TYPE *OBJECT_FILE::find_reloc_type(uint32_t number) {
    // A table's entries mostly share a few types; a number keeps its type once registered.
    if (last_reloc_type && last_reloc_type->number == number) return last_reloc_type;
    init_reloc_registry();
    if (OF_RELOC_TYPE *t =
            item_of<OF_RELOC_TYPE>(registry->by_number->find(static_cast<unsigned long>(number)))) {
        last_reloc_type = t;
        return t;
    }
    MZONE *z = of_reloc_registry_zone();
    // Fourteen bytes suffice: "R_0x", up to eight hex digits of a 32-bit number and the terminator
    // take 13.
    char *nm = static_cast<char *>(of_zalloc(z, 14));
    // The width is a minimum. Number 0x2A becomes R_0x2a for ELF and R_0x002a otherwise.
    snprintf(nm, 14, format_ == OFF_ELF ? "R_0x%02lx" : "R_0x%04lx", static_cast<unsigned long>(number));
    auto *t = new (of_zalloc(z, sizeof(OF_RELOC_TYPE))) OF_RELOC_TYPE{nm, number, 0, nullptr};
    // Entered by number alone. With no template and template id 0, the placeholder cannot be
    // reached through the template lookups.
    registry->by_number->add(static_cast<unsigned long>(number), t);
    return t;
}

OF_RELOC_TYPE *OBJECT_FILE::find_reloc_type_by_name(const char *nm) {
    init_reloc_registry();
    // A type qualifies if it has a template or its template id is 0 or 1. Placeholders made for
    // unknown numbers (id 0) can thus be found by their generated names, while a type whose
    // template was missing at registration is passed over.
    if (nm)
        for (SLIST::NODE *n = registry->by_number->begin(); n; n = registry->by_number->next(n))
            if (OF_RELOC_TYPE *t = item_of<OF_RELOC_TYPE>(n))
                if (t->tmpl || t->template_id <= 1)
                    if (t->name && strcmp(t->name, nm) == 0) return t;
    return const_cast<OF_RELOC_TYPE *>(&R_INVALID);
}

// Returns the type registered for a template id, not the template itself. A miss is a warning and
// yields R_INVALID, so the result can be dereferenced.
OF_RELOC_TYPE *OBJECT_FILE::find_reloc_template(uint32_t template_id) {
    init_reloc_registry();
    if (OF_RELOC_TYPE *t =
            item_of<OF_RELOC_TYPE>(registry->by_template->find(static_cast<unsigned long>(template_id))))
        return t;
    set_error(OFE_WARNING, "relocation template %ld not found; returning OFR_INVALID",
              static_cast<long>(template_id));
    return const_cast<OF_RELOC_TYPE *>(&R_INVALID);
}

// Compares the name in the template, which may differ from the type's own name;
// find_reloc_type_by_name() covers the latter. A miss here records no error.
OF_RELOC_TYPE *OBJECT_FILE::find_reloc_template_by_name(const char *nm) {
    init_reloc_registry();
    if (nm)
        for (SLIST::NODE *n = registry->by_template->begin(); n; n = registry->by_template->next(n))
            if (OF_RELOC_TYPE *t = item_of<OF_RELOC_TYPE>(n))
                if (t->tmpl && t->tmpl->name && strcmp(t->tmpl->name, nm) == 0) return t;
    return const_cast<OF_RELOC_TYPE *>(&R_INVALID);
}

// Makes type a use the template of type b. This edits the shared registry, so it affects every
// file of the same format and machine. If b is missing, a is returned unchanged; if a is missing,
// the result is null.
OF_RELOC_TYPE *OBJECT_FILE::share_reloc_template(uint32_t a, uint32_t b) {
    init_reloc_registry();
    OF_RELOC_TYPE *ta = item_of<OF_RELOC_TYPE>(registry->by_template->find(static_cast<unsigned long>(a)));
    OF_RELOC_TYPE *tb = item_of<OF_RELOC_TYPE>(registry->by_template->find(static_cast<unsigned long>(b)));
    if (ta && tb) ta->tmpl = tb->tmpl;
    return ta;
}

// ---- machine database registration ----

bool OF_MACHINE_DB::register_relocations(SHASH *template_map) {
    // The result is false even after registration, and init_reloc_registry() ignores it.
    if (file->format() != OFF_VQCOFF) return false;
    // The templates must be in the map before the types, because each type looks up its template
    // while it is being registered.
    of_add_reloc_templates(template_map, of_vqcoff_reloc_templates);
    register_reloc_types(template_map, of_vqcoff_reloc_types);
    return false;
}

void OF_MACHINE_DB::register_reloc_types(SHASH *template_map, const OF_RELOC_TYPE *table) {
    // Ensures there is a registry to add to. During set-up the pointer is already in place and
    // this returns at once.
    file->init_reloc_registry();
    OF_RELOC_REGISTRY *reg = file->reloc_registry();
    MZONE *z = of_reloc_registry_zone();
    for (const OF_RELOC_TYPE *src = table; src->number != 0xFFFFFFFFu; src++) {
        // Each row is copied because its template pointer is filled in per registry and the source
        // table is const.
        auto *t = new (of_zalloc(z, sizeof(OF_RELOC_TYPE))) OF_RELOC_TYPE(*src);
        t->tmpl = nullptr;
        // Ids up to 255 are taken to have no template and get no lookup: 255 stays null without a
        // warning, 256 must be in the map.
        if (t->template_id > 255) {
            t->tmpl = item_of<const OF_RELOC_TEMPLATE>(
                template_map->find(static_cast<unsigned long>(t->template_id)));
            // The type is still registered after the warning. It can be found by number, but it
            // has no template.
            if (!t->tmpl)
                file->set_error(
                    OFE_WARNING, "cannot find relocation template %ld for %s relocation type %s (%ld)",
                    static_cast<long>(t->template_id), OBJECT_FILE::machine_name(file->get_machine()),
                    t->name, static_cast<long>(t->number));
        }
        // Where two types share a number or a template id, the first registered wins.
        if (!reg->by_template->find(static_cast<unsigned long>(t->template_id)))
            reg->by_template->add(static_cast<unsigned long>(t->template_id), t);
        // Checked separately from the template id, so a type that loses its template slot to an
        // earlier one can still be found by its own number.
        if (!reg->by_number->find(static_cast<unsigned long>(t->number)))
            reg->by_number->add(static_cast<unsigned long>(t->number), t);
    }
}

// ---- tables ----

OF_RELOC_TABLE::OF_RELOC_TABLE(OBJECT_FILE *f)
    : OF_STATE_MACHINE(f), file(f),
      data(new (of_zalloc(f->mzone(), sizeof(DATA_MAP))) DATA_MAP(f->mzone(), 256)),
      entries(new (of_zalloc(f->mzone(), sizeof(OF_PTR_ARRAY<OF_RELOC *>)))
                  OF_PTR_ARRAY<OF_RELOC *>(f->mzone(), 64)),
      deleted(new (of_zalloc(f->mzone(), sizeof(BIT_VECTOR))) BIT_VECTOR(f->mzone())) {
    // Entry fields in the raw bytes use the file's byte order, not the host's.
    data->set_endian(f->get_endian());
}

// Keeps the array size and the count in step; loops over the table use the count as their bound
// and index the array with it.
void OF_RELOC_TABLE::set_count(uint32_t n) {
    entries->resize(n);
    count = n;
}

// Entries are loaded on first use. The slot is read again after loading and may still be null if
// nothing was stored, so callers must check the result even for a valid index.
OF_RELOC *OF_RELOC_TABLE::get_reloc(uint32_t index) {
    if (index >= count) return nullptr;
    if (OF_RELOC *stored = stored_reloc(index)) return stored; // loaded already
    load_reloc(index);
    return stored_reloc(index);
}

void OF_RELOC_TABLE::sort() {
    require_at_most(OFS_LOCKED);
    if (sorted) return;
    // The sort key needs the offset of each entry, so lazily loaded ones must be present first.
    load_all();
    // By offset, then index: the keys are read once, and a table already in order (as
    // assemblers write it) is not sorted again.
    struct KEYED {
        uint64_t key;
        OF_RELOC *r;
    };
    std::vector<KEYED> v;
    v.reserve(count);
    // The key holds the offset in the upper 32 bits and the old index in the lower: offset 0x10 at
    // index 3 gives 0x1000000003. Entries with equal offsets thus keep their relative order, which
    // matters where several relocations apply to one place.
    for (uint32_t i = 0; i < count; i++)
        if (OF_RELOC *r = entries->get(i))
            v.push_back(KEYED{uint64_t{r->get_offset()} << 32 | r->get_index(), r});
    const auto before = [](const KEYED &a, const KEYED &b) { return a.key < b.key; };
    if (!std::is_sorted(v.begin(), v.end(), before)) std::stable_sort(v.begin(), v.end(), before);
    for (uint32_t i = 0; i < v.size(); i++) {
        (*entries)[i] = v[i].r;
        // An entry's index must equal its slot; find_reloc() starts its search from the index.
        v[i].r->set_index(i);
    }
    // In the locked state the entries are written out again, since each now belongs at a different
    // index.
    if (state() == OFS_LOCKED)
        for (const KEYED &k : v) k.r->write_entry();
    sorted = true;
}

// Returns the first entry at the offset, or the first of the wanted type there. It may reorder the
// table, so indexes held from before the call can become stale.
OF_RELOC *OF_RELOC_TABLE::find_reloc(uint32_t offset, const OF_RELOC_TYPE *wanted) {
    if (count == 0) return nullptr;
    sort();
    if (!offset_index)
        offset_index = new (mzone()) SHASH(mzone(), SHASH::UINT32_hash, SHASH::UINT32_cmp, 3511);
    // Rebuilt on each call, so the index reflects current offsets and entries. A lookup therefore
    // costs a pass over the whole table.
    offset_index->clear();
    for (uint32_t i = 0; i < count; i++)
        if (OF_RELOC *r = entries->get(i)) offset_index->add(static_cast<unsigned long>(r->get_offset()), r);
    OF_RELOC *r = item_of<OF_RELOC>(offset_index->find(static_cast<unsigned long>(offset)));
    if (!r) return nullptr;
    // Several entries can share an offset, and the hash may give any of them. Sorting has made
    // them neighbours, so stepping back finds the first: with offsets 4, 8, 8, 12, a hit on index
    // 2 moves to index 1.
    uint32_t i = r->get_index();
    while (i > 0 && entries->get(i - 1) && entries->get(i - 1)->get_offset() == offset) i--;
    if (!wanted) return entries->get(i);
    for (; i < count; i++) {
        OF_RELOC *e = entries->get(i);
        // The first different offset ends the run, so no later entry can match.
        if (!e || e->get_offset() != offset) return nullptr;
        // Types are compared by address, so the wanted type must come from this file's registry.
        if (e->get_type() == wanted) return e;
    }
    return nullptr;
}

OF_RELOC *OF_RELOC_TABLE::new_reloc() {
    require_at_most(OFS_OPEN);
    uint32_t index = count;
    OF_RELOC *r = alloc_reloc(index);
    set_count(count + 1);
    (*entries)[index] = r;
    // The new entry goes at the end whatever its offset, so the next ordered use must sort again.
    sorted = false;
    return r;
}

// Marks the entry and leaves it in place; get_reloc() and the count still include it until
// compact() runs. Indexes therefore stay valid during a loop that deletes.
void OF_RELOC_TABLE::delete_reloc(uint32_t index) {
    require_at_most(OFS_OPEN);
    if (index >= count) return;
    deleted->ensure_size(count);
    (*deleted)[index] = true;
    deletions = true;
}

void OF_RELOC_TABLE::compact() {
    require_at_most(OFS_OPEN);
    if (!deletions) return;
    // Must come before the move: loading goes by index, and after renumbering an unloaded entry
    // would be fetched from the wrong position.
    load_all();
    auto *fresh =
        new (of_zalloc(mzone(), sizeof(OF_PTR_ARRAY<OF_RELOC *>))) OF_PTR_ARRAY<OF_RELOC *>(mzone(), 64);
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++) {
        // The marks may cover fewer entries than the table holds, because entries can be added
        // after the last deletion; those beyond the end are kept.
        if (i < deleted->size() && deleted->get(i)) continue;
        OF_RELOC *r = entries->get(i);
        // Closes the gaps: with 1 and 3 of five entries deleted, 0, 2 and 4 become 0, 1 and 2.
        if (r) r->set_index(n);
        (*fresh)[n++] = r;
    }
    fresh->resize(n);
    entries = fresh;
    count = n;
    sorted = false;
    // Old marks refer to old indexes and would hit the wrong entries after renumbering.
    deleted = new (of_zalloc(mzone(), sizeof(BIT_VECTOR))) BIT_VECTOR(mzone());
    deleted->ensure_size(n);
    deletions = false;
}

void OF_RELOC_TABLE::clear() {
    require_at_most(OFS_OPEN);
    entries->resize(0);
    count = 0;
}

// Looks at each symbol's own section without resolving the symbol to another definition. Internal
// entries and types that are not symbol relative do not count.
bool OF_RELOC_TABLE::refers_to_section(OF_SECTION *section) {
    OF_SYMBOL_TABLE *symtab = file->get_symbol_table();
    for (uint32_t i = 0; i < count; i++) {
        OF_RELOC *r = get_reloc(i);
        if (!r || !r->get_type() || !r->get_type()->is_sym_rel() || r->is_internal()) continue;
        OF_SYMBOL *s = symtab ? symtab->get_symbol(r->get_symbol_index()) : nullptr;
        if (s && s->has_section() && s->get_section() == section) return true;
    }
    return false;
}

void OF_RELOC_TABLE::fill_info_table(TEXT_TABLE &table) {
    TEXT_TABLE t;
    t.set_indent(4);
    t.set_column_gap(1);
    t.set_column_align(0, TT_RIGHT);
    t.set_column_align(3, TT_RIGHT);
    t.set_column_width(4, 25);
    const char *head[] = {"id", "type", "offset", "addend", "symbol"};
    const char *rule[] = {"--", "----", "------", "------", "------"};
    for (int c = 0; c < 5; c++) {
        t.set_cell(0, c, "%s", head[c]);
        t.set_cell(1, c, "%s", rule[c]);
    }
    // Rows 0 and 1 hold the heading and its rule. The row advances separately from the index, so a
    // missing entry leaves no blank line while the id column still shows the true index.
    int row = 2;
    for (uint32_t i = 0; i < count; i++) {
        OF_RELOC *r = get_reloc(i);
        if (!r) continue;
        t.set_cell(row, 0, "%lu", static_cast<unsigned long>(i));
        t.set_cell(row, 1, "%s", r->type_name());
        t.set_cell(row, 2, "0x%08x", r->get_offset());
        t.set_cell(row, 3, "%ld", static_cast<long>(r->get_addend()));
        if (r->get_type() && r->get_type()->is_sym_rel())
            t.set_cell(row, 4, "%s", r->get_symbol_name());
        else
            t.set_cell(row, 4, "N/A");
        row++;
    }
    // These columns come first and those the caller already had follow; the combined table then
    // replaces the caller's.
    t.append_columns(table);
    table = t;
}

int OF_RELOC_TABLE::dump(FILE *fp) {
    if (!fp || count == 0) return 0;
    // The verbose form prints a heading and a small table for each entry; otherwise all entries
    // share one table.
    if (file->verbose_dump()) {
        for (uint32_t i = 0; i < count; i++) {
            OF_RELOC *r = get_reloc(i);
            if (!r) continue;
            fprintf(fp, "    <%ld> %s - %s\n", static_cast<long>(i), r->type_name(), r->kind_text());
            TEXT_TABLE t;
            r->fill_info_table(t);
            t.set_indent(7);
            t.set_column_gap(2);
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

// The format is checked before the cast hook is asked, so a wrong call is recorded as an error on
// the file as well as returning null.
ELF_RELOC_TABLE *OF_RELOC_TABLE::elf_interface() {
    if (file->format() != OFF_ELF) {
        file->set_error(OFE_CORRUPT, "attempting to get ELF interface for non-ELF file");
        return nullptr;
    }
    return as_elf();
}

VQCOFF_RELOC_TABLE *OF_RELOC_TABLE::vqcoff_interface() {
    if (file->format() != OFF_VQCOFF) {
        file->set_error(OFE_CORRUPT, "attempting to get VQ-COFF interface for non-VQ-COFF file");
        return nullptr;
    }
    return as_vqcoff();
}

// ---- entries ----

bool OF_RELOC::has_undefined_weak_symbol() {
    const OF_RELOC_TYPE *t = get_type();
    if (!t || !t->is_sym_rel() || is_internal()) return false;
    OF_SYMBOL *s = get_symbol();
    if (!s) return false;
    // The resolved symbol decides: a weak undefined reference that resolves to a definition
    // elsewhere does not count.
    OF_SYMBOL *r = s->resolve();
    return r && r->get_kind() == OFSK_UNDEFINED && r->get_binding() == OFSB_WEAK;
}

// The order matters: an internal entry is reported as such whatever its type. Push types other
// than OFRE_DUP, and entries without a type, fall through to the last text.
const char *OF_RELOC::kind_text() {
    if (is_internal()) return "Internal Relocation";
    const OF_RELOC_TYPE *t = get_type();
    uint32_t id = t ? t->template_id : 0;
    if (t && t->is_math_rel()) return "Relocation Expression Operator";
    if (t && t->is_push_rel() && id == OFRE_DUP) return "Relocation Expression Stack Operator";
    if (t && t->is_marker()) {
        if (id == OFRM_RANGE) return "Raw Data Range Marker";
        if (id == OFRM_DWARF_LENGTH) return "DWARF Length Field";
        return "Raw Data Marker";
    }
    return "Symbol-Relative Relocation";
}

int64_t OF_RELOC::sign_extend(int64_t value) {
    const OF_RELOC_TYPE *t = get_type();
    uint32_t n = t ? t->field_size() : 0;
    // A width of 0 gives no sign bit, and shifting a 64-bit value by 64 is undefined, so both
    // cases return the value as it is.
    if (n == 0 || n >= 64) return value;
    uint64_t u = static_cast<uint64_t>(value);
    uint64_t m = uint64_t(1) << (n - 1);
    u &= (uint64_t(1) << n) - 1;
    // Flipping the sign bit and subtracting it extends the sign without a branch. For 8 bits, 0xFE
    // becomes 0x7E, and 0x7E - 0x80 is -2; 0x7F becomes 0xFF, and 0xFF - 0x80 is 0x7F again.
    return static_cast<int64_t>((u ^ m) - m);
}

void OF_RELOC::fill_info_table(TEXT_TABLE &tbl) {
    TEXT_TABLE t;
    t.set_cell(0, 0, "Offset:");
    t.set_cell(0, 1, "0x%08x", get_offset());
    t.set_cell(0, 2, "Addend:");
    t.set_cell(0, 3, "%ld", static_cast<long>(get_addend()));
    const OF_RELOC_TYPE *ty = get_type();
    if (ty && ty->is_sym_rel() && !is_internal()) {
        t.set_cell(1, 0, "Symbol:");
        t.set_cell(1, 1, "%s", get_symbol_name());
    }
    // The general rows go above those that the caller already put in the table.
    t.append_rows(tbl);
    tbl = t;
}

// ---- operands ----

namespace {

// Guards the operands that need a symbol. A false answer has already recorded the error, so the
// caller just returns 0.
bool symbol_relative(OF_RELOC *r, const char *operand) {
    const OF_RELOC_TYPE *t = r->get_type();
    if (t && t->is_sym_rel()) return true;
    r->object_file()->set_error(
        OFE_ILLEGAL, "relocation type \"%s\" is not symbol relative, and does not have an \"%s\" operand",
        r->type_name(), operand);
    return false;
}

const char *patched_name(OF_RELOC *r) {
    OF_SECTION *s = r->reloc_table()->get_section();
    return s ? s->name() : "";
}

void no_valid_symbol(OF_RELOC *r) {
    r->object_file()->set_error(
        OFE_CORRUPT,
        "relocation at address 0x%08x in section \"%s\" is symbol relative, but does not "
        "point to a valid symbol",
        r->get_offset(), patched_name(r));
}

// Goes through the machine database so that a processor can adjust the address. The value is
// widened from unsigned 32 bits, so 0xFFFFFFFF becomes 4294967295, not -1.
int64_t symbol_address(OF_RELOC *r, OF_SYMBOL *s) {
    uint32_t a = 0;
    if (OF_MACHINE_DB *db = r->object_file()->get_machine_db())
        db->get_symbol_address(s, &a);
    else
        a = s->get_value();
    return static_cast<int64_t>(a);
}

} // namespace

// Converts address units to bytes: offset 10 in a section with 16-bit units is byte 20. The
// product is formed in 64 bits so that it cannot overflow before the division. Without a section,
// units are taken as 8 bits.
uint32_t OF_RELOC::field_byte_offset() {
    OF_SECTION *s = table->get_section();
    uint64_t units = s ? s->get_address_unit_size() : 8;
    return static_cast<uint32_t>(static_cast<uint64_t>(get_section_offset()) * units / 8);
}

// An internal entry targets the output section of the section it patches. Otherwise the resolved
// symbol must be of the defined kind; other kinds give null.
OF_SECTION *OF_RELOC::target_section() {
    OF_SECTION *s = table->get_section();
    if (is_internal()) return s ? s->output_section() : nullptr;
    OF_SYMBOL *sym = get_symbol();
    OF_SYMBOL *r = sym ? sym->resolve() : nullptr;
    if (r && r->get_kind() == OFSK_DEFINED) return r->get_section();
    return nullptr;
}

OBJECT_FILE *OF_RELOC::target_file() {
    OF_SECTION *s = target_section();
    return s ? s->object_file() : nullptr;
}

int64_t OF_RELOC::get_section_run_address() {
    OF_SECTION *s = table->get_section();
    return s ? static_cast<int64_t>(s->get_run_address()) : 0;
}

int64_t OF_RELOC::operand_S() {
    if (!symbol_relative(this, "S")) return 0;
    OF_SECTION *patched = table->get_section();
    if (is_internal()) return patched ? static_cast<int64_t>(patched->get_relocated_address()) : 0;
    OF_SYMBOL *sym = get_symbol();
    if (!sym) {
        no_valid_symbol(this);
        return 0;
    }
    OF_SYMBOL *r = sym->resolve();
    // The ordinary case uses the address of the resolved symbol. What follows deals with a weak
    // symbol that has no definition.
    if (!has_undefined_weak_symbol()) return symbol_address(this, r);
    const OF_RELOC_TYPE *t = get_type();
    // Returning P makes S - P zero, and returning B below makes S - B zero, so the missing symbol
    // adds no displacement to a relative relocation. An absolute one gets address 0.
    if (t->is_pcrel()) return operand_P();
    if (t->is_sbrel()) return operand_B();
    return 0;
}

int64_t OF_RELOC::operand_DS() {
    if (!symbol_relative(this, "S")) return 0;
    if (is_internal()) return operand_S() - get_section_run_address();
    OF_SYMBOL *sym = get_symbol();
    if (!sym) {
        no_valid_symbol(this);
        return 0;
    }
    // The change in the symbol's address: the operand S less the address of the unresolved symbol.
    // If the symbol is at 0x100 and resolves to 0x8100, the result is 0x8000.
    return operand_S() - symbol_address(this, sym);
}

int64_t OF_RELOC::operand_P() {
    OF_SECTION *s = table->get_section();
    uint32_t base = s ? s->get_relocated_address() : 0;
    const OF_RELOC_TYPE *t = get_type();
    uint32_t mask = t ? t->address_mask() : 0xFFFFFFFFu;
    // The sum wraps at 32 bits before the type's mask is applied. With base 0x1000, offset 6 and a
    // mask of 0xFFFFFFFC, P is 0x1004, not 0x1006.
    return static_cast<int64_t>(static_cast<uint32_t>(base + get_section_offset()) & mask);
}

int64_t OF_RELOC::operand_DP() {
    OF_SECTION *s = table->get_section();
    uint32_t run = s ? s->get_run_address() : 0;
    const OF_RELOC_TYPE *t = get_type();
    uint32_t mask = t ? t->address_mask() : 0xFFFFFFFFu;
    // Both addresses are masked before subtracting, because masking can change their difference.
    // With offset 2, relocated base 0x2000, run base 0x1002 and mask 0xFFFFFFFC, this gives 0x2000
    // - 0x1004 = 0xFFC, where the bare bases differ by 0xFFE.
    return operand_P() - static_cast<int64_t>(static_cast<uint32_t>(run + get_section_offset()) & mask);
}

int64_t OF_RELOC::operand_A() {
    OF_SECTION *s = table->get_section();
    const OF_RELOC_TYPE *t = get_type();
    if (!s || !t) return 0;
    // Reads the addend from the patched field itself, so it must run before the field is
    // overwritten with the result.
    uint64_t raw = s->read_reloc_field(this, t->field_lsb(), t->field_size(), t->container_size());
    uint64_t v = static_cast<uint64_t>(sign_extend(static_cast<int64_t>(raw)));
    uint32_t sh = t->shift();
    // Restores the low bits that the field does not store: a 24-bit field of 0xFFFFFE is -2, and a
    // shift of 2 gives -8. The shift is done unsigned to avoid shifting a negative value, and
    // counts of 64 or more give 0.
    return static_cast<int64_t>(sh < 64 ? v << sh : 0);
}

int64_t OF_RELOC::operand_B() {
    if (!symbol_relative(this, "B")) return 0;
    OF_SECTION *patched = table->get_section();
    OF_SECTION *base = nullptr;
    // An undefined weak symbol has no section of its own, so the static base comes from the output
    // section of the patched section, as for an internal entry.
    if (is_internal() || has_undefined_weak_symbol()) {
        base = patched ? patched->output_section() : nullptr;
    } else {
        OF_SYMBOL *sym = get_symbol();
        if (!sym) {
            no_valid_symbol(this);
            return 0;
        }
        OF_SYMBOL *r = sym->resolve();
        base = r && r->has_section() ? r->get_section() : nullptr;
        if (!base) {
            object_file()->set_error(
                OFE_CORRUPT,
                "relocation at address 0x%08x in section \"%s\" must be symbol relative to a "
                "symbol defined by a section",
                get_offset(), patched_name(this));
            return 0;
        }
    }
    // The base must have been set on the section before relocation. Without it the operand is an
    // error and yields 0, because no default address would be meaningful.
    OF_SYMBOL *sb = base ? base->get_static_base_symbol() : nullptr;
    if (!sb) {
        object_file()->set_error(
            OFE_ILLEGAL,
            "relocation at address 0x%08x in section \"%s\" cannot be performed without first "
            "setting the static base symbol of the output section \"%s\"",
            get_offset(), patched_name(this), base ? base->name() : "");
        return 0;
    }
    return static_cast<int64_t>(sb->get_value());
}
