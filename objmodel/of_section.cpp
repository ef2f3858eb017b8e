// The generic section and section table: names, raw data, indexes and their renumbering,
// and the text dump of the table.

#include "of_section.h"

#include "CONTAINERS/zalloc.h"
#include "file_manager.h"
#include "of_build_attr.h"
#include "of_machine_db.h"
#include "of_reloc.h"
#include "of_support.h"
#include "of_symbol.h"
#include "text_table.h"

#include <cstring>
#include <new>

namespace {
// Marks a section that no longer exists in an index map. It is also what current_index returns for
// an index beyond the map.
constexpr uint32_t REMOVED = 0xFFFFFFFFu;
// Shared by the tables of all files, so while one table is being compacted a call on any other is
// turned away as well.
bool compacting = false;
} // namespace

// The copy belongs to the zone and is not to be freed by itself. Null gives null, and the extra
// byte carries the terminating zero.
char *of_zone_strdup(MZONE *zone, const char *s) {
    if (!s) return nullptr;
    size_t n = strlen(s);
    char *c = static_cast<char *>(of_zalloc(zone, n + 1));
    memcpy(c, s, n + 1);
    return c;
}

// The arrays are built inside memory from the file's zone, so the table has nothing to delete for
// them.
OF_SECTION_TABLE::OF_SECTION_TABLE(OBJECT_FILE *f)
    : OF_STATE_MACHINE(f), file(f), sections(new (of_zalloc(f->mzone(), sizeof(OF_PTR_ARRAY<OF_SECTION *>)))
                                                 OF_PTR_ARRAY<OF_SECTION *>(f->mzone(), 64)),
      index_map(new (of_zalloc(f->mzone(), sizeof(OF_PTR_ARRAY<uint32_t>)))
                    OF_PTR_ARRAY<uint32_t>(f->mzone(), 64)),
      deleted(new (of_zalloc(f->mzone(), sizeof(BIT_VECTOR))) BIT_VECTOR(f->mzone())) {}

// New slots of the index map start out mapping to themselves, while existing ones keep their
// value, which may already have been remapped. The starting point is the size of the map, not
// count.
void OF_SECTION_TABLE::set_count(uint32_t n) {
    uint32_t old = index_map->size();
    index_map->resize(n);
    for (uint32_t i = old; i < n; i++) (*index_map)[i] = i;
    sections->resize(n);
    count = n;
}

void OF_SECTION_TABLE::store_section(uint32_t index, OF_SECTION *s) {
    if (index < count) (*sections)[index] = s;
}

// Translates an index as used in the file to the present one. The two differ only between
// remap_indices and update_index_references, which resets the map.
uint32_t OF_SECTION_TABLE::current_index(uint32_t file_index) {
    return file_index < index_map->size() ? index_map->get(file_index) : REMOVED;
}

// The bit vector grows when something is deleted, so it can be shorter than the table; an index
// past its end counts as not deleted.
bool OF_SECTION_TABLE::is_deleted(uint32_t index) { return index < deleted->size() && deleted->get(index); }

// Loads a section on first use. The slot is read again after load_section, so a section that could
// not be loaded comes back as null. Deletion marks are not consulted here.
OF_SECTION *OF_SECTION_TABLE::get_section(uint32_t index) {
    if (index >= count) return nullptr;
    if (OF_SECTION *stored = stored_section(index)) return stored; // loaded already
    load_section(index);
    return stored_section(index);
}

// Names may repeat: to go on after a match, pass its index plus one as start. The search loads the
// sections it passes.
OF_SECTION *OF_SECTION_TABLE::find_section(const char *nm, uint32_t start) {
    if (!nm) return nullptr;
    for (uint32_t i = start; i < count; i++)
        if (OF_SECTION *s = get_section(i))
            if (strcmp(s->name(), nm) == 0) return s;
    return nullptr;
}

OF_SECTION *OF_SECTION_TABLE::find_section_by_address(uint32_t address, uint32_t start) {
    for (uint32_t i = start; i < count; i++) {
        OF_SECTION *s = get_section(i);
        // Sections that are not loaded onto the device are passed over, as their addresses could
        // overlap real ones.
        if (!s || !s->is_loaded()) continue;
        uint64_t lo = s->get_run_address();
        // The range excludes its end, so an empty section never matches. Because lo is 64 bits
        // wide, a section at 0xFFFFFF00 of size 0x200 ends at 0x100000100 instead of wrapping to
        // 0x100.
        if (address >= lo && address < lo + s->get_size()) return s;
    }
    return nullptr;
}

OF_SECTION *OF_SECTION_TABLE::find_section_by_file_offset(uint32_t off, uint32_t start) {
    for (uint32_t i = start; i < count; i++) {
        OF_SECTION *s = get_section(i);
        if (!s) continue;
        uint64_t lo = s->get_file_offset();
        // The length is that of the raw data, not get_size, since the question is which bytes of
        // the file the section covers.
        if (off >= lo && off < lo + s->raw_data()->size()) return s;
    }
    return nullptr;
}

// Appends a section whose index is the old count. The count has to grow before the section is put
// into its slot.
OF_SECTION *OF_SECTION_TABLE::new_section(const char *nm) {
    require_at_most(OFS_OPEN);
    uint32_t index = count;
    OF_SECTION *s = alloc_section(index);
    set_count(count + 1);
    (*sections)[index] = s;
    (*index_map)[index] = index;
    if (nm) s->set_name(nm);
    s->raw_data_map()->set_endian(file->get_endian());
    // The test goes by the name, so it must follow set_name. Debug sections are not loaded and are
    // addressed in 8-bit units.
    if (s->is_debug()) {
        s->set_loaded(false);
        s->set_unit_size(8);
    }
    return s;
}

// Only marks the section. It keeps its slot and the other indices stay as they are until compact
// is called; an index out of range is ignored.
void OF_SECTION_TABLE::delete_section(uint32_t index) {
    require_at_most(OFS_OPEN);
    if (index >= count) return;
    deleted->ensure_size(count);
    (*deleted)[index] = true;
    pending = true;
}

// Removes the marked sections and closes the gaps, then passes the new numbers on. With four
// sections and number 1 marked, the map becomes 0, REMOVED, 1, 2 and the count 3. Returns 0 when
// done or when nothing was marked, and -1 for a nested call.
int OF_SECTION_TABLE::compact() {
    require_at_most(OFS_OPEN);
    if (!pending) return 0;
    if (compacting) {
        file->set_error(OFE_INTERNAL,
                        "recursive call detected to a method that does not support recursive calls");
        return -1;
    }
    compacting = true;
    // The loop below takes the stored pointers and does not load anything, and an unloaded section
    // could not be found by its old index once the numbers have changed.
    load_all();
    MZONE *scratch = of_new_zone(1024);
    {
        // This map lives in the scratch zone, so the block around it must end before the zone is
        // deleted.
        OF_PTR_ARRAY<uint32_t> map(scratch, 64);
        // The new array outlives this call, so it lives in the file's zone.
        auto *fresh = new (of_zalloc(mzone(), sizeof(OF_PTR_ARRAY<OF_SECTION *>)))
            OF_PTR_ARRAY<OF_SECTION *>(mzone(), 64);
        uint32_t n = 0;
        for (uint32_t i = 0; i < count; i++) {
            if (is_deleted(i)) {
                map[i] = REMOVED;
                continue;
            }
            OF_SECTION *s = sections->get(i);
            // The section is told its new index together with the move, so its own number and its
            // slot agree. A slot without a section still keeps a place in the new order.
            if (s) s->set_index(n);
            (*fresh)[n] = s;
            map[i] = n++;
        }
        sections = fresh;
        deleted->set_size(0);
        // The marks refer to the old numbers, so a fresh vector replaces them before the indices
        // are remapped.
        deleted = new (of_zalloc(mzone(), sizeof(BIT_VECTOR))) BIT_VECTOR(mzone());
        deleted->ensure_size(n);
        remap_indices(map);
        // Must precede update_index_references, which cuts the index map down to count.
        count = n;
        sections->resize(n);
        update_index_references();
    }
    pending = false;
    compacting = false;
    of_delete_zone(scratch);
    return 0;
}

// Empties the table without freeing the sections, whose memory stays with the zone.
void OF_SECTION_TABLE::clear() {
    require_at_most(OFS_OPEN);
    sections->resize(0);
    index_map->resize(0);
    count = 0;
}

// The given map leads from present indices to new ones and is applied on top of earlier changes.
// An index map of 0, REMOVED, 1 combined with the map 1, 0 becomes 1, REMOVED, 0. Nothing outside
// the table is told until update_index_references runs.
void OF_SECTION_TABLE::remap_indices(OF_PTR_ARRAY<uint32_t> &map) {
    require_at_most(OFS_LOCKED);
    const uint32_t n = index_map->size();
    for (uint32_t i = 0; i < n; i++) {
        uint32_t e = index_map->get(i);
        if (e == REMOVED) continue;
        // An entry the map does not cover counts as removed.
        (*index_map)[i] = e < map.size() ? map.get(e) : REMOVED;
    }
    indices_changed = true;
}

// Passes the collected changes to whatever else stores section numbers, then makes the present
// numbers the new starting point. Without changes it returns at once.
void OF_SECTION_TABLE::update_index_references() {
    require_at_most(OFS_LOCKED);
    if (!indices_changed) return;
    // Build attributes and the machine database translate through the index map, so both must be
    // served before it is reset below.
    if (file->has_build_attributes())
        if (OF_BUILD_ATTR_TABLE *ba = file->get_build_attr_table()) ba->remap_section_indices(*index_map);
    if (OF_MACHINE_DB *db = file->get_machine_db()) db->update_section_indices(this);
    const uint32_t n = index_map->size();
    if (deleted->size() > 0) {
        auto *moved = new (of_zalloc(mzone(), sizeof(BIT_VECTOR))) BIT_VECTOR(mzone());
        for (uint32_t i = 0; i < n && i < deleted->size(); i++) {
            uint32_t to = index_map->get(i);
            // A mark moves along with its section: if section 3 is now 2, bit 3 sets bit 2. Marks
            // of removed sections are dropped.
            if (to != REMOVED && deleted->get(i)) (*moved)[to] = true;
        }
        moved->ensure_size(count);
        deleted = moved;
    }
    index_map->resize(count);
    // From here on each section maps to itself again. Keeping the old entries would apply the same
    // move twice at the next remap.
    for (uint32_t i = 0; i < count; i++) (*index_map)[i] = i;
    indices_changed = false;
}

// Prints the sections first and then their relocation tables. No output file or an empty table
// prints nothing, and the result is 0 in either case.
int OF_SECTION_TABLE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    if (!fp || count == 0) return 0;
    fprintf(fp, "\n Section Information\n\n");
    // VQ-COFF sections are shown counting from 1, while the indices in memory start at 0.
    const long bias = file->format() == OFF_VQCOFF ? 1 : 0;
    if (file->verbose_dump()) {
        for (uint32_t i = 0; i < count; i++) {
            OF_SECTION *s = get_section(i);
            if (!s) continue;
            fprintf(fp, "    <%ld> \"%s\"\n", static_cast<long>(i) + bias,
                    *s->name() ? s->name() : "(no name)");
            TEXT_TABLE t;
            s->fill_info_table(t);
            t.set_indent(7);
            t.set_column_gap(2);
            t.print(fp);
            fprintf(fp, "\n");
        }
    } else {
        TEXT_TABLE t;
        fill_info_table(t);
        t.print(fp);
    }
    for (uint32_t i = 0; i < count; i++) {
        OF_SECTION *s = get_section(i);
        if (!s) continue;
        uint32_t n = s->get_reloc_table_count();
        for (uint32_t k = 0; k < n; k++) {
            OF_RELOC_TABLE *rt = s->get_reloc_table(k);
            if (!rt) continue;
            // An ELF section without a name would give an empty title, so the name of the section
            // that holds the relocation table is printed instead.
            if (file->format() == OFF_ELF && !*s->name())
                fprintf(fp, "\n Relocation Table in Section \"%s\"\n\n", rt->holder_name());
            else
                fprintf(fp, "\n Relocation Table %ld/%ld for Section \"%s\"\n\n", static_cast<long>(k) + 1,
                        static_cast<long>(n), s->name());
            rt->dump(fp);
        }
    }
    return 0;
}

void OF_SECTION_TABLE::fill_info_table(TEXT_TABLE &table) {
    TEXT_TABLE t;
    t.set_indent(4);
    t.set_column_gap(1);
    t.set_column_width(1, 25);
    t.set_column_align(0, TT_RIGHT);
    t.set_column_align(4, TT_RIGHT);
    t.set_column_align(5, TT_RIGHT);
    t.set_column_align(6, TT_CENTER);
    const char *head[] = {"id", "name", "load addr", "run addr", "size", "align", "alloc"};
    const char *rule[] = {"--", "----", "---------", "--------", "----", "-----", "-----"};
    for (int c = 0; c < 7; c++) {
        t.set_cell(0, c, "%s", head[c]);
        t.set_cell(1, c, "%s", rule[c]);
    }
    const unsigned long bias = file->format() == OFF_VQCOFF ? 1 : 0;
    // Rows 0 and 1 hold the headings. The row is counted apart from the index so that a missing
    // section leaves no blank line.
    int r = 2;
    for (uint32_t i = 0; i < count; i++) {
        OF_SECTION *s = get_section(i);
        if (!s) continue;
        t.set_cell(r, 0, "%lu", static_cast<unsigned long>(i) + bias);
        t.set_cell(r, 1, "%s", *s->name() ? s->name() : "(no name)");
        t.set_cell(r, 2, "0x%08lx", static_cast<unsigned long>(s->get_load_address()));
        t.set_cell(r, 3, "0x%08lx", static_cast<unsigned long>(s->get_run_address()));
        t.set_cell(r, 4, "0x%lx", static_cast<unsigned long>(s->get_size()));
        t.set_cell(r, 5, "%lu", static_cast<unsigned long>(s->get_align()));
        t.set_cell(r, 6, "%s", s->is_loaded() ? "Y" : "N");
        r++;
    }
    // What the caller's table already contains has to be joined to t first, because the assignment
    // replaces it.
    t.append_columns(table);
    table = t;
}

// Checks the format before handing out the view; a file of another format gets an error and null,
// which callers must expect.
ELF_SECTION_TABLE *OF_SECTION_TABLE::elf_interface() {
    if (file->format() != OFF_ELF) {
        file->set_error(OFE_CORRUPT, "attempting to get ELF interface for non-ELF file");
        return nullptr;
    }
    return as_elf();
}

VQCOFF_SECTION_TABLE *OF_SECTION_TABLE::vqcoff_interface() {
    if (file->format() != OFF_VQCOFF) {
        file->set_error(OFE_CORRUPT, "attempting to get VQ-COFF interface for non-VQ-COFF file");
        return nullptr;
    }
    return as_vqcoff();
}

// ---- sections ----

OF_SECTION::OF_SECTION(OF_SECTION_TABLE *t, uint32_t index)
    : OF_STATE_MACHINE(t->object_file()), table(t),
      raw(new (of_zalloc(t->mzone(), sizeof(DATA_MAP))) DATA_MAP(t->mzone(), 256)), index_(index) {
    raw->set_endian(t->object_file()->get_endian());
}

// Keeps its own copy in the zone, so the caller may reuse the buffer. A null name is stored as
// null.
void OF_SECTION::set_name(const char *nm) {
    require_at_most(OFS_LOCKED);
    name_ = of_zone_strdup(mzone(), nm);
}

void OF_SECTION::set_address_unit_size(uint32_t bits) {
    require_at_most(OFS_LOCKED);
    address_unit_size = bits;
}

// Compares the first six characters, so .debug and .debug_info both count. A section without a
// name does not.
bool OF_SECTION::is_debug() const { return name_ && strncmp(name_, ".debug", 6) == 0; }

// The warning does not withhold the data: the map is returned either way. Code that patches fields
// uses raw_data_map instead, which does not go through this check.
DATA_MAP *OF_SECTION::raw_data() {
    if (!has_raw_data())
        object_file()->set_error(
            OFE_WARNING,
            "accessing the raw data of section \"%s\" which is uninitialized according to its "
            "section attributes; changes to raw data may be lost",
            name());
    return raw;
}

uint32_t OF_SECTION::compute_crc() { return raw_data()->crc32(); }
// Starting from the result of an earlier section lets one checksum run over several sections in
// turn.
uint32_t OF_SECTION::continue_crc(uint32_t seed) { return raw_data()->crc32(seed); }

bool OF_SECTION::refers_to_section(OF_SECTION *section) {
    uint32_t n = get_reloc_table_count();
    for (uint32_t k = 0; k < n; k++)
        if (OF_RELOC_TABLE *rt = get_reloc_table(k))
            if (rt->refers_to_section(section)) return true;
    return false;
}

// Looks for an existing section symbol, creates one if there is none, and remembers it for later
// calls. A plain lookup can therefore add to the symbol table. Returns null without a symbol table
// or when no symbol could be made.
OF_SYMBOL *OF_SECTION::get_section_symbol() {
    if (section_symbol) return section_symbol;
    OF_SYMBOL_TABLE *symtab = object_file()->get_symbol_table();
    if (!symtab) return nullptr;
    const uint32_t n = symtab->get_count();
    for (uint32_t i = 0; i < n;) {
        OF_SYMBOL *s = symtab->get_symbol(i);
        if (s && s->get_type() == OFST_SECTION && s->get_section() == this) return section_symbol = s;
        uint32_t next = symtab->next_index(i);
        // next_index may skip entries; if it does not move forward, the loop steps by one, so it
        // cannot get stuck.
        i = next > i ? next : i + 1;
    }
    OF_SYMBOL *s = symtab->new_symbol();
    if (!s) return nullptr;
    s->set_name(name());
    s->set_section(this);
    s->make_section_symbol();
    s->set_section(this);
    return section_symbol = s;
}

void OF_SECTION::fill_info_table(TEXT_TABLE &table) {
    TEXT_TABLE t;
    t.set_cell(0, 0, "Load Address:");
    t.set_cell(0, 1, "0x%08lx", static_cast<unsigned long>(get_load_address()));
    t.set_cell(0, 2, "Run Address:");
    t.set_cell(0, 3, "0x%08lx", static_cast<unsigned long>(get_run_address()));
    t.set_cell(1, 0, "Size:");
    t.set_cell(1, 1, "0x%lx", static_cast<unsigned long>(get_size()));
    t.set_cell(1, 2, "Alignment:");
    t.set_cell(1, 3, "%ld", static_cast<long>(get_align()));
    t.set_cell(2, 0, "Loaded Onto Device:");
    t.set_cell(2, 1, "%s", is_loaded() ? "Yes" : "No");
    t.set_cell(2, 2, "Address Unit Size:");
    t.set_cell(2, 3, "%ld bits", static_cast<long>(get_address_unit_size()));
    // Counts the entries over all relocation tables of the section, as there may be more than one.
    long relocs = 0;
    uint32_t n = get_reloc_table_count();
    for (uint32_t k = 0; k < n; k++)
        if (OF_RELOC_TABLE *rt = get_reloc_table(k)) relocs += rt->get_count();
    t.set_cell(3, 0, "File Offset:");
    t.set_cell(3, 1, "0x%08lx", static_cast<unsigned long>(get_file_offset()));
    t.set_cell(3, 2, "# Relocs:");
    t.set_cell(3, 3, "%ld", relocs);
    t.append_rows(table);
    table = t;
}

ELF_SECTION *OF_SECTION::elf_interface() {
    if (object_file()->format() != OFF_ELF) {
        object_file()->set_error(OFE_CORRUPT, "attempting to get ELF interface for non-ELF file");
        return nullptr;
    }
    return as_elf();
}

VQCOFF_SECTION *OF_SECTION::vqcoff_interface() {
    if (object_file()->format() != OFF_VQCOFF) {
        object_file()->set_error(OFE_CORRUPT, "attempting to get VQ-COFF interface for non-VQ-COFF file");
        return nullptr;
    }
    return as_vqcoff();
}
