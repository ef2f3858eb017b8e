// The dynamic-linking database of executables and shared objects made in memory: its
// sections and their links, the rebuilt .dynamic at lock, the addresses at format, the
// dump.

#include "elf_dynamic_db.h"

#include "CONTAINERS/zalloc.h"
#include "elf_dynamic.h"
#include "elf_hash.h"
#include "elf_reloc.h"
#include "elf_section.h"
#include "elf_symbol.h"
#include "elf_version.h"
#include "of_machine_db.h"
#include "text_table.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Marks a value that was never given, and fills address entries until finalize knows the address.
// Zero would not do, because it can be a real value.
constexpr uint32_t ABSENT = 0xFFFFFFFFu;
// Indexed by slot, so the order must match the slot numbers. The two ".rela" items are only
// prefixes: reloc_table adds ".pt_load" or ".plt" to form the section name.
const char *const default_names[] = {".dynamic", ".hash",        ".dynstr",        ".dynsym",       ".rela",
                                     ".rela",    ".gnu.version", ".gnu.version_d", ".gnu.version_r"};
// The slot each slot's section links to when made (SLOTS: none).
constexpr uint32_t link_of[] = {2, 3, ELF_DYNAMIC_DB::SLOTS, 2, 3, 3, 3, 2, 2};

// The list is constructed in memory from the file's zone, so it is not to be freed with delete.
template <typename T> OF_PTR_ARRAY<T> *new_list(MZONE *z) {
    return new (of_zalloc(z, sizeof(OF_PTR_ARRAY<T>))) OF_PTR_ARRAY<T>(z, 5);
}

// Builds the colon-separated form of a search path: "/a" and "/b" give "/a:/b". An empty list
// gives an empty string.
std::string joined(const OF_PTR_ARRAY<const char *> *list) {
    std::string s;
    for (uint32_t i = 0; i < list->size(); i++) {
        if (i) s += ':';
        s += list->get(i);
    }
    return s;
}

} // namespace

ELF_DYNAMIC_DB::ELF_DYNAMIC_DB(ELF_FILE *f)
    : OF_STATE_MACHINE(f), file(f), needed_(new_list<const char *>(f->mzone())),
      rpath_(new_list<const char *>(f->mzone())), runpath_(new_list<const char *>(f->mzone())),
      kept_tags(new_list<uint32_t>(f->mzone())), kept_values(new_list<uint32_t>(f->mzone())) {
    for (uint32_t i = 0; i < SLOTS; i++) names[i] = default_names[i];
    // Starting from ABSENT makes build_entries leave out the tag of any value that is never set.
    for (uint32_t &v : values) v = ABSENT;
}

// Only locking has work to do here, and its result becomes the result of the state change.
// Addresses are filled in later by finalize.
int ELF_DYNAMIC_DB::enter_state(OF_STATE s) { return s == OFS_LOCKED ? build_entries() : 0; }

// Stores a copy in the file's zone, so the caller keeps its own buffer. Null is stored as an empty
// string, and writing at index size() appends.
void ELF_DYNAMIC_DB::add_to(OF_PTR_ARRAY<const char *> *list, const char *text) {
    require_at_most(OFS_OPEN);
    (*list)[list->size()] = of_zone_strdup(file->mzone(), text ? text : "");
}

void ELF_DYNAMIC_DB::remove_from(OF_PTR_ARRAY<const char *> *list, uint32_t i) {
    require_at_most(OFS_OPEN);
    const uint32_t n = list->size();
    if (i >= n) return;
    // Closes the gap by moving later items down one place. Removing index 1 from a, b, c copies c
    // to index 1, then the resize drops the old last place.
    for (uint32_t k = i; k + 1 < n; k++) (*list)[k] = list->get(k + 1);
    list->resize(n - 1);
}

void ELF_DYNAMIC_DB::clear_list(OF_PTR_ARRAY<const char *> *list) {
    require_at_most(OFS_OPEN);
    list->clear();
}

// The name is stored before the file type is checked, so it stays set even when the warning is
// given. A null or empty name makes build_entries leave out DT_SONAME.
void ELF_DYNAMIC_DB::set_soname(const char *name) {
    require_at_most(OFS_OPEN);
    soname_ = of_zone_strdup(file->mzone(), name ? name : "");
    if (file->get_file_type() != OFT_SHARED_OBJECT)
        file->set_error(OFE_WARNING,
                        "ELF_DYNAMIC_DB::set_soname() should only be called for shared object files");
}

void ELF_DYNAMIC_DB::add_flags(uint32_t bits) {
    require_at_most(OFS_OPEN);
    flags_ |= bits;
}

void ELF_DYNAMIC_DB::remove_flags(uint32_t bits) {
    require_at_most(OFS_OPEN);
    flags_ &= ~bits;
}

void ELF_DYNAMIC_DB::clear_flags() {
    require_at_most(OFS_OPEN);
    flags_ = 0;
}

// Allowed later than the other setters, up to OFS_LOCKED, because finalize is what reads it,
// through address(). Sections made afterwards take the same setting in make_slot.
void ELF_DYNAMIC_DB::set_loaded(bool v) {
    require_at_most(OFS_LOCKED);
    loaded_ = v;
    for (uint32_t i = 0; i < SLOTS; i++)
        if (ELF_SECTION *s = section(i)) s->set_loaded(v);
}

// Asks for both relocation tables to be treated as one run. This forces one kind on both, adds the
// PLT size to the main table's size entry, and makes finalize check that they are adjacent.
void ELF_DYNAMIC_DB::set_single_reloc_table(bool v) {
    require_at_most(OFS_OPEN);
    single = v;
}

const char *ELF_DYNAMIC_DB::flag_name(uint32_t bit) {
    switch (bit) {
    case 1: return "DF_ORIGIN";
    case 2: return "DF_SYMBOLIC";
    case 4: return "DF_TEXTREL";
    case 8: return "DF_BIND_NOW";
    case 16: return "DF_STATIC_TLS";
    default: {
        // Shared by all calls, so the returned text lasts only until the next call with an unnamed
        // bit. Bit 32 gives "DF_0x00000020".
        static char buf[16];
        snprintf(buf, sizeof buf, "DF_0x%08lx", static_cast<unsigned long>(bit));
        return buf;
    }
    }
}

// ---- sections ----

ELF_SECTION *ELF_DYNAMIC_DB::section(uint32_t slot) {
    if (slot >= SLOTS || !slots[slot]) return nullptr;
    // A section deleted from the table no longer belongs to the slot.
    ELF_SECTION *s = slots[slot];
    // Comparing pointers also catches an index that now belongs to another section. Emptying the
    // slot lets the table accessors make a new section.
    if (file->section_table()->get_section(s->index()) != s) slots[slot] = nullptr;
    return slots[slot];
}

ELF_SECTION *ELF_DYNAMIC_DB::new_section(const char *name) {
    // Sections can be added only up to OFS_OPEN. After that the accessors below return null when
    // their section does not exist.
    if (require_at_most(OFS_OPEN) != 0) return nullptr;
    auto *s = static_cast<ELF_SECTION *>(file->section_table()->new_section(name));
    if (s) s->set_made_by_dynamic_db(true);
    return s;
}

ELF_SECTION *ELF_DYNAMIC_DB::make_slot(uint32_t slot, const char *name) {
    ELF_SECTION *s = new_section(name);
    if (!s) return nullptr;
    s->set_loaded(loaded_);
    // The target may not exist yet; the link is then 0 and the loop below repairs it. For example,
    // making slot 2 (the string table) updates the links of slots 0, 3, 7 and 8.
    ELF_SECTION *target = link_of[slot] < SLOTS ? section(link_of[slot]) : nullptr;
    s->set_sh_link(target ? target->index() : 0);
    if (slot != DYNSTR) s->set_sh_info(0);
    slots[slot] = s;
    // Sections made before their link target get the link now.
    for (uint32_t i = 0; i < SLOTS; i++)
        if (link_of[i] == slot)
            if (ELF_SECTION *o = section(i)) o->set_sh_link(s->index());
    return s;
}

// Asking for the table creates its section if there is none. Code that only wants to look, such as
// finalize, must test section() first.
ELF_DYNAMIC_TABLE *ELF_DYNAMIC_DB::dynamic_table() {
    ELF_SECTION *s = section(DYNAMIC);
    if (!s) s = make_slot(DYNAMIC, names[DYNAMIC]);
    return s ? s->dynamic_table() : nullptr;
}

ELF_SYMBOL_HASH *ELF_DYNAMIC_DB::hash_table() {
    ELF_SECTION *s = section(HASH);
    if (!s) s = make_slot(HASH, names[HASH]);
    return s ? s->hash_table() : nullptr;
}

ELF_STRING_TABLE *ELF_DYNAMIC_DB::dynstr_table() {
    ELF_SECTION *s = section(DYNSTR);
    if (!s) s = make_slot(DYNSTR, names[DYNSTR]);
    return s ? s->string_table() : nullptr;
}

ELF_SYMBOL_TABLE *ELF_DYNAMIC_DB::dynsym_table() {
    ELF_SECTION *s = section(DYNSYM);
    if (!s) s = make_slot(DYNSYM, names[DYNSYM]);
    return s ? s->symbol_table() : nullptr;
}

// An existing section is returned whether or not the file uses versioning; only making a new one
// depends on it.
ELF_SECTION *ELF_DYNAMIC_DB::versym_section() {
    if (ELF_SECTION *s = section(VERSYM)) return s;
    return file->uses_versioning() ? make_slot(VERSYM, names[VERSYM]) : nullptr;
}

// Unlike versym_section, this gives null without versioning even when the section exists, so
// build_entries tests both the section and the table.
ELF_VERDEF_TABLE *ELF_DYNAMIC_DB::verdef_table() {
    if (!file->uses_versioning()) return nullptr;
    ELF_SECTION *s = section(VERDEF);
    if (!s) s = make_slot(VERDEF, names[VERDEF]);
    return s ? s->verdef_table() : nullptr;
}

ELF_VERNEED_TABLE *ELF_DYNAMIC_DB::verneed_table() {
    if (!file->uses_versioning()) return nullptr;
    ELF_SECTION *s = section(VERNEED);
    if (!s) s = make_slot(VERNEED, names[VERNEED]);
    return s ? s->verneed_table() : nullptr;
}

void ELF_DYNAMIC_DB::convert(uint32_t slot, const char *prefix) {
    ELF_SECTION *s = section(slot);
    if (!s) return;
    // Entries of one kind cannot stay in a table of the other: a 32-bit REL record has 8 bytes and
    // a RELA record 12. Changing the kind therefore empties the table.
    if (ELF_RELOC_TABLE *t = s->reloc_table()) t->clear();
    // Only the pointer is kept, so prefix must outlive this object; the callers pass string
    // literals.
    names[slot] = prefix;
    if (const ELF_SPECIAL_SECTION *row = file->section_table()->find_special_section(prefix))
        s->set_sh_type(row->type);
}

// A kind of 0 accepts whatever kind the table already has. A different explicit kind converts the
// table and loses its entries, and a bad slot or kind gives null.
ELF_RELOC_TABLE *ELF_DYNAMIC_DB::reloc_table(uint32_t slot, uint32_t kind) {
    if ((slot != RELOC && slot != PLT_RELOC) || (kind != 0 && kind != DT_REL && kind != DT_RELA))
        return nullptr;
    const char *given = kind == DT_REL ? ".rel" : kind == DT_RELA ? ".rela" : nullptr;
    const uint32_t other = slot == RELOC ? PLT_RELOC : RELOC;
    if (!section(slot)) {
        // With no kind given, a new table follows its partner in single mode and is RELA
        // otherwise. If the PLT table is ".rel", the main one becomes ".rel.pt_load".
        names[slot] = given ? given : single && section(other) ? names[other] : ".rela";
        std::string name = std::string(names[slot]) + (slot == RELOC ? ".pt_load" : ".plt");
        if (!make_slot(slot, name.c_str())) return nullptr;
    } else if (given && strcmp(given, names[slot]) != 0) {
        convert(slot, given);
    }
    // One size and one entry size describe both tables in single mode, so an explicit change of
    // kind here also converts, and empties, the partner.
    if (single && given && section(other) && strcmp(given, names[other]) != 0) convert(other, given);
    return section(slot)->reloc_table();
}

// ---- lock and format ----

int ELF_DYNAMIC_DB::build_entries() {
    require_at_most(OFS_OPEN);
    ELF_DYNAMIC_TABLE *dt = dynamic_table();
    if (!dt) return -1;
    // The list is rebuilt from nothing. Entries that this function does not derive itself come
    // back only through kept_tags and kept_values or the machine database.
    dt->clear();
    auto add = [&](uint32_t tag) {
        ELF_DYNAMIC_ENTRY *e = dt->add_entry();
        e->set_tag(tag);
        return e;
    };
    auto text = [&](uint32_t tag, const char *s) { add(tag)->set_string(s); };
    // Addresses are not known before layout, but the entry must exist now so that the section has
    // its full size. finalize replaces the filler.
    auto placeholder = [&](uint32_t tag) { add(tag)->set_ptr(ABSENT); };
    auto val = [&](uint32_t tag, uint32_t v) { add(tag)->set_val(v); };
    if (*soname()) text(DT_SONAME, soname());
    for (uint32_t i = 0; i < needed_->size(); i++) text(DT_NEEDED, needed_->get(i));
    // The joined string is a temporary, so its pointer is good only during this call.
    if (rpath_->size()) text(DT_RPATH, joined(rpath_).c_str());
    if (runpath_->size()) text(DT_RUNPATH, joined(runpath_).c_str());
    if (flags_) val(DT_FLAGS, flags_);
    ELF_SYMBOL_TABLE *sy = dynsym_table();
    // Symbols are locked first because the hash, version and relocation tables refer to them by
    // index.
    if (sy) sy->set_state(OFS_LOCKED);
    placeholder(DT_SYMTAB);
    val(DT_SYMENT, sy ? sy->get_entry_size() : ELF32_SYM_SIZE);
    // A file with only a GNU hash table keeps it (among the kept entries) and gets no
    // System V table.
    if (section(HASH) || gnu_hash_at == ABSENT) {
        if (ELF_SYMBOL_HASH *h = hash_table()) h->set_state(OFS_LOCKED);
        placeholder(DT_HASH);
    }
    // Tests section() rather than versym_section(), so locking does not create a version section
    // nobody asked for.
    if (ELF_SECTION *vs = section(VERSYM)) {
        vs->set_state(OFS_LOCKED);
        placeholder(DT_VERSYM);
    }
    if (section(VERDEF))
        if (ELF_VERDEF_TABLE *vd = verdef_table()) {
            vd->set_state(OFS_LOCKED);
            placeholder(DT_VERDEF);
            val(DT_VERDEFNUM, vd->get_count());
        }
    if (section(VERNEED))
        if (ELF_VERNEED_TABLE *vn = verneed_table()) {
            vn->set_state(OFS_LOCKED);
            placeholder(DT_VERNEED);
            val(DT_VERNEEDNUM, vn->get_count());
        }
    // Kind 0 avoids a conversion, and the section() test avoids creating an empty relocation
    // table.
    ELF_RELOC_TABLE *rel = section(RELOC) ? reloc_table(RELOC, 0) : nullptr;
    ELF_RELOC_TABLE *plt = section(PLT_RELOC) ? reloc_table(PLT_RELOC, 0) : nullptr;
    for (ELF_RELOC_TABLE *t : {rel, plt})
        if (t) t->set_state(OFS_LOCKED);
    const bool rela = !strcmp(names[RELOC], ".rela"), plt_rela = !strcmp(names[PLT_RELOC], ".rela");
    if (rel) {
        placeholder(rela ? DT_RELA : DT_REL);
        uint32_t size = section(RELOC)->get_size();
        // In single mode the main size covers both tables: 24 bytes plus 12 for the PLT gives 36.
        // DT_JMPREL and DT_PLTRELSZ still describe the last 12 on their own.
        if (single && plt) size += section(PLT_RELOC)->get_size();
        val(rela ? DT_RELASZ : DT_RELSZ, size);
        val(rela ? DT_RELAENT : DT_RELENT, rel->get_entry_size());
    }
    if (plt) {
        placeholder(DT_JMPREL);
        val(DT_PLTRELSZ, section(PLT_RELOC)->get_size());
        val(DT_PLTREL, plt_rela ? DT_RELA : DT_REL);
        // When both tables are of one kind, the entry size was already written above; a second one
        // is needed only when the kinds differ.
        if (rel && rela != plt_rela) val(plt_rela ? DT_RELAENT : DT_RELENT, plt->get_entry_size());
    }
    // The order must match the indexes of values, which finalize uses by name.
    const uint32_t value_tags[VALUES] = {DT_PLTGOT,       DT_INIT,          DT_FINI,
                                         DT_INIT_ARRAY,   DT_INIT_ARRAYSZ,  DT_FINI_ARRAY,
                                         DT_FINI_ARRAYSZ, DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ};
    for (uint32_t v = 0; v < VALUES; v++) {
        if (values[v] == ABSENT) continue;
        // The descriptor decides which side of d_un to use. Only the entry is reserved here, and
        // finalize writes the real value.
        if (dt->find_tag(value_tags[v])->use == DU_PTR)
            placeholder(value_tags[v]);
        else
            val(value_tags[v], 0);
    }
    placeholder(DT_STRTAB);
    // This pointer is used again after more entries are added. The table's array holds pointers to
    // entries, so growing it does not move them.
    ELF_DYNAMIC_ENTRY *strsz = add(DT_STRSZ);
    strsz->set_val(0);
    if (OF_MACHINE_DB *db = file->get_machine_db()) db->add_dynamic_entries(this);
    for (uint32_t i = 0; i < kept_tags->size(); i++) {
        ELF_DYNAMIC_ENTRY *e = add(kept_tags->get(i));
        // The two kept lists run in parallel, with one index for tag and value. A tag whose use is
        // neither pointer nor value gets no value here.
        if (e->descriptor()->use == DU_PTR)
            e->set_ptr(kept_values->get(i));
        else if (e->descriptor()->use == DU_VAL)
            e->set_val(kept_values->get(i));
    }
    // DT_NULL ends the list for the loader, so it has to follow the machine and kept entries too.
    add(DT_NULL);
    int rc = dt->set_state(OFS_LOCKED);
    ELF_STRING_TABLE *names_table = dynstr_table();
    if (names_table) {
        // The string table is locked after the tables that use its names, and only then is its
        // size read for DT_STRSZ. Combining the results with |= reports a failure of either lock.
        rc |= names_table->set_state(OFS_LOCKED);
        strsz->set_val(section(DYNSTR)->get_size());
    }
    return rc;
}

uint32_t ELF_DYNAMIC_DB::address(uint32_t slot) {
    ELF_SECTION *s = section(slot);
    if (!s) return 0;
    // A loaded section is described by its run address, one that is not loaded by its file offset.
    // A missing section gives 0.
    return loaded_ ? s->get_run_address() : s->get_file_offset();
}

int ELF_DYNAMIC_DB::finalize() {
    require_at_most(OFS_LOCKED);
    // The PLT table must begin where the main one ends: offset 0x400 with size 0x30 requires
    // 0x430. The sum is made in 64 bits so that it cannot wrap. A mismatch is reported, and the
    // work goes on.
    if (single && section(RELOC) && section(PLT_RELOC) &&
        uint64_t(section(RELOC)->get_file_offset()) + section(RELOC)->get_size() !=
            section(PLT_RELOC)->get_file_offset())
        file->set_error(
            loaded_ ? OFE_CORRUPT : OFE_INTERNAL,
            "a single dynamic relocation table was requested, but the DT_JMPREL relocation table was not "
            "placed immediately after the %s table in memory and/or the section table; the .dynamic section "
            "cannot be formatted correctly",
            strcmp(names[RELOC], ".rel") == 0 ? "DT_REL" : "DT_RELA");
    // Runs before the loop, so any change it makes to values is in time to be written.
    if (OF_MACHINE_DB *db = file->get_machine_db()) db->finalize_dynamic_db(this);
    ELF_DYNAMIC_TABLE *dt = section(DYNAMIC) ? dynamic_table() : nullptr;
    if (!dt) return 0;
    const bool versions = file->uses_versioning();
    for (uint32_t i = 0; i < dt->get_count(); i++) {
        ELF_DYNAMIC_ENTRY *e = dt->get_entry(i);
        if (!e) continue;
        // Entries are matched by tag rather than position, so kept entries with these tags are
        // updated as well.
        switch (e->get_tag()) {
        case DT_VERSYM:
            if (versions) e->set_ptr(address(VERSYM));
            break;
        case DT_VERDEF:
            if (versions) e->set_ptr(address(VERDEF));
            break;
        case DT_VERNEED:
            if (versions) e->set_ptr(address(VERNEED));
            break;
        case DT_HASH: e->set_ptr(address(HASH)); break;
        case DT_STRTAB: e->set_ptr(address(DYNSTR)); break;
        case DT_SYMTAB: e->set_ptr(address(DYNSYM)); break;
        case DT_RELA:
        case DT_REL: e->set_ptr(address(RELOC)); break;
        case DT_JMPREL: e->set_ptr(address(PLT_RELOC)); break;
        case DT_PLTGOT: e->set_ptr(values[PLTGOT]); break;
        case DT_INIT: e->set_ptr(values[INIT]); break;
        case DT_FINI: e->set_ptr(values[FINI]); break;
        case DT_INIT_ARRAY: e->set_ptr(values[INIT_ARRAY]); break;
        case DT_FINI_ARRAY: e->set_ptr(values[FINI_ARRAY]); break;
        case DT_PREINIT_ARRAY: e->set_ptr(values[PREINIT_ARRAY]); break;
        case DT_INIT_ARRAYSZ: e->set_val(values[INIT_ARRAYSZ]); break;
        case DT_FINI_ARRAYSZ: e->set_val(values[FINI_ARRAYSZ]); break;
        case DT_PREINIT_ARRAYSZ: e->set_val(values[PREINIT_ARRAYSZ]); break;
        // Other tags need no address from layout here; names, flags and sizes were already set by
        // build_entries.
        default: break;
        }
    }
    return 0;
}

// ---- dump ----

int ELF_DYNAMIC_DB::dump(FILE *fp) {
    if (!fp) return 0;
    fprintf(fp, "\n Dynamic Linking Information\n\n");
    if (soname_) fprintf(fp, "   Shared Object Name:  %s\n\n", soname_);
    fprintf(fp, "   Sections:\n\n");
    TEXT_TABLE t;
    t.set_indent(4);
    t.set_column_gap(1);
    t.set_column_width(0, 15);
    t.set_column_align(3, TT_RIGHT);
    t.set_column_align(4, TT_CENTER);
    const char *heads[] = {"name", "run addr", "file offset", "size", "alloc"};
    const char *lines[] = {"----", "--------", "-----------", "----", "-----"};
    for (int c = 0; c < 5; c++) {
        t.set_cell(0, c, "%s", heads[c]);
        t.set_cell(1, c, "%s", lines[c]);
    }
    // Rows 0 and 1 hold the headings. The row number advances only for slots that have a section,
    // so empty slots leave no blank rows.
    int r = 2;
    for (uint32_t i = 0; i < SLOTS; i++) {
        ELF_SECTION *s = section(i);
        if (!s) continue;
        t.set_cell(r, 0, "%s", s->name() && *s->name() ? s->name() : "(no name)");
        t.set_cell(r, 1, "0x%08lx", static_cast<unsigned long>(s->get_run_address()));
        t.set_cell(r, 2, "0x%08lx", static_cast<unsigned long>(s->get_file_offset()));
        t.set_cell(r, 3, "0x%lx", static_cast<unsigned long>(s->get_size()));
        // The increment belongs to the last cell of the row; a cell added after it would land on
        // the next row.
        t.set_cell(r++, 4, "%s", s->is_loaded() ? "Y" : "N");
    }
    t.print(fp);
    fprintf(fp, "\n");
    // "Yes" needs both tables and single mode, the case where the main size entry also counts the
    // PLT table.
    if (section(RELOC))
        fprintf(fp, "   Does the DT_JMPREL table overlap the %s table:  %s\n\n",
                strcmp(names[RELOC], ".rel") == 0 ? "DT_REL" : "DT_RELA",
                section(PLT_RELOC) ? (single ? "Yes" : "No") : "N/A");
    auto list = [&](const char *title, const OF_PTR_ARRAY<const char *> *l) {
        fprintf(fp, "%s", title);
        if (l->size() == 0) {
            fprintf(fp, "(none)\n");
        } else {
            fprintf(fp, "\n\n");
            for (uint32_t i = 0; i < l->size(); i++)
                fprintf(fp, "    %3ld:  %s\n", static_cast<long>(i) + 1, l->get(i));
        }
        fprintf(fp, "\n");
    };
    list("   Required Libraries:  ", needed_);
    list("   Library Search Path (searched before ${LD_LIBRARY_PATH}):  ", rpath_);
    list("   Library Search Path (searched after ${LD_LIBRARY_PATH}):  ", runpath_);
    fprintf(fp, "   Flags:  ");
    if (!flags_) {
        fprintf(fp, "(none)\n");
    } else {
        fprintf(fp, "\n");
        // Prints one name per set bit, lowest first: flags of 10 give DF_SYMBOLIC and DF_BIND_NOW.
        // Each name is printed before flag_name can reuse its buffer.
        for (uint32_t bit = 0; bit < 32; bit++)
            if (flags_ & (1u << bit)) fprintf(fp, "    %s\n", flag_name(1u << bit));
    }
    fprintf(fp, "\n");
    return 0;
}
