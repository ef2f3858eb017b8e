// The dynamic section: the tag registry, reading and editing the entries, the lock that
// re-encodes them with their strings and checks the mandatory tags, and the dumps.

#include "elf_dynamic.h"
#include "elf_dynamic_db.h"

#include "CONTAINERS/pqmhash.h"
#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "elf_section.h"
#include "file_manager.h"
#include "of_machine_db.h"
#include "of_support.h"
#include "of_xml_tags.h"
#include "text_table.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Turns a dynamic section's bytes into entries on demand, lets them be edited, and encodes them
// again when the table enters the locked state. Each entry points at a tag record that says how
// its d_un is used; find_tag builds the registry of records on first use and makes one up for an
// unknown tag. Adding, deleting and changing strings belong to the open state. Tags and numbers
// may still change once locked, and such an edit rewrites its own entry in the section's bytes.
// String entries hold text, which lock turns into string-table offsets.
const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }

// Short names that keep the tag rows narrow. The last two columns are the rule for executables,
// then for shared objects, as lock reads them: DT_RELA is M, O, so it is asked of executables but
// not of shared objects.
constexpr uint32_t I = DN_IGNORED, M = DN_MANDATORY, O = DN_OPTIONAL;

// clang-format off
const ELF_DYNAMIC_TAG gabi_tags[] = {
    {"DT_NULL", 0, DU_IGNORED, M, M},          {"DT_NEEDED", 1, DU_VAL, O, O},
    {"DT_PLTRELSZ", 2, DU_VAL, O, O},          {"DT_PLTGOT", 3, DU_PTR, O, O},
    {"DT_HASH", 4, DU_PTR, M, M},              {"DT_STRTAB", 5, DU_PTR, M, M},
    {"DT_SYMTAB", 6, DU_PTR, M, M},            {"DT_RELA", 7, DU_PTR, M, O},
    {"DT_RELASZ", 8, DU_VAL, M, O},            {"DT_RELAENT", 9, DU_VAL, M, O},
    {"DT_STRSZ", 10, DU_VAL, M, M},            {"DT_SYMENT", 11, DU_VAL, M, M},
    {"DT_INIT", 12, DU_PTR, O, O},             {"DT_FINI", 13, DU_PTR, O, O},
    {"DT_SONAME", 14, DU_VAL, I, O},           {"DT_RPATH", 15, DU_VAL, O, I},
    {"DT_SYMBOLIC", 16, DU_IGNORED, I, O},     {"DT_REL", 17, DU_PTR, M, O},
    {"DT_RELSZ", 18, DU_VAL, M, O},            {"DT_RELENT", 19, DU_VAL, M, O},
    {"DT_PLTREL", 20, DU_VAL, O, O},           {"DT_DEBUG", 21, DU_PTR, O, I},
    {"DT_TEXTREL", 22, DU_IGNORED, O, O},      {"DT_JMPREL", 23, DU_PTR, O, O},
    {"DT_BIND_NOW", 24, DU_IGNORED, O, O},     {"DT_INIT_ARRAY", 25, DU_PTR, O, O},
    {"DT_FINI_ARRAY", 26, DU_PTR, O, O},       {"DT_INIT_ARRAYSZ", 27, DU_VAL, O, O},
    {"DT_FINI_ARRAYSZ", 28, DU_VAL, O, O},     {"DT_RUNPATH", 29, DU_VAL, O, O},
    {"DT_FLAGS", 30, DU_VAL, O, O},            {"DT_PREINIT_ARRAY", 32, DU_PTR, O, I},
    {"DT_PREINIT_ARRAYSZ", 33, DU_VAL, O, I},
};
// clang-format on

// clang-format off
const ELF_DYNAMIC_TAG version_tags[] = {
    {"DT_VERSYM", DT_VERSYM, DU_PTR, O, O},       {"DT_VERDEF", DT_VERDEF, DU_PTR, O, O},
    {"DT_VERDEFNUM", DT_VERDEFNUM, DU_VAL, O, O}, {"DT_VERNEED", DT_VERNEED, DU_PTR, O, O},
    {"DT_VERNEEDNUM", DT_VERNEEDNUM, DU_VAL, O, O},
};
// clang-format on

// The GNU hash table every current linker writes, in place of or beside DT_HASH.
const ELF_DYNAMIC_TAG gnu_hash_tag = {"DT_GNU_HASH", DT_GNU_HASH, DU_PTR, O, O};

// How d_un of a tag no record describes is used. Tags in the operating-system range above
// the version tags, and processor-specific tags from 0x80000000 on, keep their value as a
// number: DT_FLAGS_1 and DT_RELCOUNT carry meaning that zeroing would lose.
uint32_t unknown_tag_use(uint32_t tag) {
    // These ranges must be tested before parity: 0x6ffffffa is even and would otherwise be taken
    // for an address. Outside them parity decides, so 34 is a pointer and 35 a value.
    if ((tag >= 0x6ffff001u && tag <= 0x6fffffffu) || tag >= 0x80000000u) return DU_VAL;
    // Up to 31, only 31 has no row in gabi_tags. Being unspecified, its d_un is zeroed by lock.
    if (tag <= 31) return DU_UNSPECIFIED;
    return tag & 1 ? DU_VAL : DU_PTR;
}

} // namespace

// ---- entries ----

ELF_DYNAMIC_ENTRY::ELF_DYNAMIC_ENTRY(ELF_DYNAMIC_TABLE *table, uint32_t index)
    : tag_(table->find_tag(DT_NULL)), table_(table), index_(index) {}

// The record is fetched again because allowed tests the record's use, not the tag. d_un keeps its
// old contents.
void ELF_DYNAMIC_ENTRY::set_tag(uint32_t tag) {
    table_->require_at_most(OFS_LOCKED);
    dyn.d_tag = static_cast<int32_t>(tag);
    tag_ = table_->find_tag(tag);
    if (table_->state() == OFS_LOCKED) write_back();
}

// The check is on the tag's use: get_val on a DT_HASH entry, which is DU_PTR, reports OFE_ILLEGAL
// and answers 0. Since 0 can also be a real value, the answer alone does not show a refusal.
bool ELF_DYNAMIC_ENTRY::allowed(uint32_t use, const char *what) {
    if (tag_->use == use) return true;
    table_->file()->set_error(OFE_ILLEGAL, what, tag_->name);
    return false;
}

uint32_t ELF_DYNAMIC_ENTRY::get_val() {
    return allowed(DU_VAL, "invalid attempt to access the val field of a %s dynamic entry") ? dyn.d_un : 0;
}

// For a tag with a string, lock replaces d_un with that string's offset when there is a string
// table, so a number set before locking does not last. Use set_string there.
void ELF_DYNAMIC_ENTRY::set_val(uint32_t v) {
    table_->require_at_most(OFS_LOCKED);
    if (!allowed(DU_VAL, "invalid attempt to set the val field of a %s dynamic entry")) return;
    dyn.d_un = v;
    if (table_->state() == OFS_LOCKED) write_back();
}

uint32_t ELF_DYNAMIC_ENTRY::get_ptr() {
    return allowed(DU_PTR, "inptrid attempt to access the ptr field of a %s dynamic entry") ? dyn.d_un : 0;
}

void ELF_DYNAMIC_ENTRY::set_ptr(uint32_t a) {
    table_->require_at_most(OFS_LOCKED);
    if (!allowed(DU_PTR, "inptrid attempt to set the ptr field of a %s dynamic entry")) return;
    dyn.d_un = a;
    if (table_->state() == OFS_LOCKED) write_back();
}

bool ELF_DYNAMIC_ENTRY::has_string() const {
    const uint32_t t = get_tag();
    return t == DT_NEEDED || t == DT_SONAME || t == DT_RPATH || t == DT_RUNPATH;
}

// Tests the tag as well as the pointer, so text left from an earlier tag is hidden once set_tag
// gives the entry a tag without a string. The answer is never null.
const char *ELF_DYNAMIC_ENTRY::get_string() const { return has_string() && string ? string : ""; }

// Needs the open state because text becomes an offset only in lock; write_back encodes d_un as it
// stands.
void ELF_DYNAMIC_ENTRY::set_string(const char *s) {
    table_->require_at_most(OFS_OPEN);
    string = of_zone_strdup(table_->file()->mzone(), s ? s : "");
}

void ELF_DYNAMIC_ENTRY::write_back() {
    table_->require_at_most(OFS_LOCKED);
    DATA_MAP *d = table_->section()->raw_data();
    // index_ has to be the entry's real position, which compact maintains. The step is the
    // section's entry size, which may be larger than an encoded entry.
    d->seek(index_ * table_->get_entry_size());
    elf_write(*d, dyn, table_->file()->is_byte_swapped());
}

// ---- the table ----

ELF_DYNAMIC_TABLE::ELF_DYNAMIC_TABLE(ELF_SECTION *s)
    : OF_STATE_MACHINE(s->object_file()), section_(s),
      entries(new (of_zalloc(s->mzone(), sizeof(OF_PTR_ARRAY<ELF_DYNAMIC_ENTRY *>)))
                  OF_PTR_ARRAY<ELF_DYNAMIC_ENTRY *>(s->mzone(), 64)) {
    const uint32_t es = s->shdr()->sh_entsize;
    if (es == 0) return; // no entry size: the section reads as empty
    if (es < ELF32_DYN_SIZE) {
        file()->set_error(OFE_CORRUPT, "\"%s\": %s has entries of %u bytes, less than a dynamic entry",
                          file()->get_file_name(), elf_section_label(s->index(), s->name()).c_str(), es);
        return;
    }
    // The division drops a partial entry at the end: 205 bytes in entries of 8 give 25.
    entry_size = es;
    count = s->get_size() / entry_size;
    if (s->object_file()->has_input_file()) read_count = count;
}

ELF_FILE *ELF_DYNAMIC_TABLE::file() const { return section_->elf_file(); }

int ELF_DYNAMIC_TABLE::enter_state(OF_STATE s) { return s == OFS_LOCKED ? lock() : 0; }

const ELF_DYNAMIC_TAG *ELF_DYNAMIC_TABLE::find_tag(uint32_t t) {
    if (!registry) {
        MZONE *z = section_->mzone();
        // The registry must exist before the first register_tag, which calls find_tag when it is
        // null and would otherwise recurse without end.
        registry = new (z) SHASH(z, SHASH::UINT32_hash, SHASH::UINT32_cmp, 521);
        for (const ELF_DYNAMIC_TAG &d : gabi_tags) register_tag(d.tag, &d);
        register_tag(gnu_hash_tag.tag, &gnu_hash_tag);
        // Decided once, at the first lookup. Without versioning these tags get records named by
        // number, unless the machine database registers them.
        if (file()->uses_versioning())
            for (const ELF_DYNAMIC_TAG &d : version_tags) register_tag(d.tag, &d);
        if (OF_MACHINE_DB *db = file()->get_machine_db()) db->register_dynamic_tags(this);
    }
    if (SLIST::NODE *n = registry->find(static_cast<unsigned long>(t)))
        if (auto *d = SHASH_ITEM(n, const ELF_DYNAMIC_TAG *)) return d;
    char name[24];
    snprintf(name, sizeof name, "DT_0x%lx", static_cast<unsigned long>(t));
    MZONE *z = section_->mzone();
    auto *d = new (of_zalloc(z, sizeof(ELF_DYNAMIC_TAG)))
        ELF_DYNAMIC_TAG{of_zone_strdup(z, name), t, unknown_tag_use(t), DN_OPTIONAL, DN_OPTIONAL};
    // Registering the made-up record lets later lookups of the tag find it again. An unregistered
    // 0x6ffffffb becomes "DT_0x6ffffffb" with use DU_VAL.
    register_tag(t, d);
    return d;
}

void ELF_DYNAMIC_TABLE::register_tag(uint32_t t, const ELF_DYNAMIC_TAG *d) {
    // Makes the built-in tags go in first when a caller registers before any lookup.
    if (!registry) find_tag(DT_NULL);
    if (d) registry->add(static_cast<unsigned long>(t), const_cast<ELF_DYNAMIC_TAG *>(d));
}

ELF_DYNAMIC_ENTRY *ELF_DYNAMIC_TABLE::get_entry(uint32_t i) {
    if (i >= count) return nullptr;
    load_entry(i);
    return entries->get(i);
}

// The new entry carries DT_NULL's record, so set_val and set_ptr refuse it until set_tag has run.
// An entry left as DT_NULL is dropped by lock.
ELF_DYNAMIC_ENTRY *ELF_DYNAMIC_TABLE::add_entry() {
    require_at_most(OFS_OPEN);
    load_all();
    auto *e = new (of_zalloc(section_->mzone(), sizeof(ELF_DYNAMIC_ENTRY))) ELF_DYNAMIC_ENTRY(this, count);
    (*entries)[count] = e;
    count++;
    return e;
}

// Only marks the entry. It still counts, and get_entry still answers it, until compact runs, so
// indexes hold while a loop deletes.
void ELF_DYNAMIC_TABLE::delete_entry(uint32_t i) {
    require_at_most(OFS_OPEN);
    if (ELF_DYNAMIC_ENTRY *e = get_entry(i)) {
        e->removed = true;
        has_removed = true;
    }
}

void ELF_DYNAMIC_TABLE::compact() {
    require_at_most(OFS_OPEN);
    if (!has_removed) return;
    // Unloaded entries are null and would be dropped below, and load_entry finds its bytes by
    // index, so loading has to come before renumbering.
    load_all();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; i++) {
        ELF_DYNAMIC_ENTRY *e = entries->get(i);
        if (!e || e->removed) continue;
        // Moving down in place works because kept never passes i. Removing 1 and 3 of five entries
        // moves 2 to 1 and 4 to 2, and the array shrinks to 3.
        e->index_ = kept;
        (*entries)[kept++] = e;
    }
    entries->resize(kept);
    count = kept;
    has_removed = false;
}

// read_count is kept, so a table that came from a file is padded to its former length at the next
// lock even after being cleared.
void ELF_DYNAMIC_TABLE::clear() {
    require_at_most(OFS_OPEN);
    section_->clear();
    entries->clear();
    count = 0;
    has_removed = false;
}

void ELF_DYNAMIC_TABLE::link_string_table() {
    if (section_->sh_link() != 0) return;
    // The database's own .dynamic takes the database's strings, which sets the link.
    if (section_->made_by_dynamic_db()) {
        if (ELF_DYNAMIC_DB *db = section_->elf_file()->dynamic_db()) db->dynstr_table();
        return;
    }
    ELF_SECTION_TABLE *st = section_->elf_file()->section_table();
    ELF_SECTION *strings = nullptr;
    // Only a section named ".dynamic" takes over an existing ".dynstr"; one with another name gets
    // a new section.
    if (!strcmp(section_->name(), ".dynamic"))
        strings = static_cast<ELF_SECTION *>(st->find_section(".dynstr"));
    if (!strings) {
        // Making a section needs the open state. If that is refused, the link stays 0.
        if (require_at_most(OFS_OPEN) != 0) return;
        strings = static_cast<ELF_SECTION *>(st->new_section(".dynstr"));
    }
    if (strings) section_->set_sh_link(strings->index());
}

ELF_STRING_TABLE *ELF_DYNAMIC_TABLE::string_table() {
    link_string_table();
    const uint32_t link = section_->sh_link();
    ELF_SECTION_TABLE *st = section_->elf_file()->section_table();
    // The link may come from the file, so it is checked against the section count. Callers must
    // expect null.
    ELF_SECTION *s = link < st->get_count() ? st->elf_section(link) : nullptr;
    return s ? s->string_table() : nullptr;
}

void ELF_DYNAMIC_TABLE::load_entry(uint32_t i) {
    // Without an input file, entries come only from add_entry. The last test keeps an entry that
    // is already loaded, with its edits, from being read over.
    if (!file()->has_input_file() || i >= count || entries->get(i)) return;
    auto *e = new (of_zalloc(section_->mzone(), sizeof(ELF_DYNAMIC_ENTRY))) ELF_DYNAMIC_ENTRY(this, i);
    (*entries)[i] = e;
    DATA_MAP *d = section_->raw_data();
    const uint64_t at = uint64_t(i) * entry_size;
    // The count comes from the section's size, so this checks the bytes the map really holds. If
    // they are too few, the entry stays as constructed, with DT_NULL's record. The sum is 64-bit
    // so that it cannot wrap before the comparison.
    if (at + ELF32_DYN_SIZE > d->size()) return;
    d->seek(static_cast<uint32_t>(at));
    elf_read(*d, e->dyn, file()->is_byte_swapped());
    e->tag_ = find_tag(e->get_tag());
    if (!e->has_string()) return;
    ELF_STRING_TABLE *names = string_table();
    const char *s = names ? names->get_string(e->dyn.d_un) : nullptr;
    // A bad offset is reported, but loading goes on with an empty string.
    if (!s)
        file()->set_error(OFE_CORRUPT,
                          "\"%s\": dynamic entry %u (%s) of %s names string 0x%x, which \"%s\" does not hold",
                          file()->get_file_name(), i, e->tag_->name,
                          elf_section_label(section_->index(), section_->name()).c_str(), e->dyn.d_un,
                          names ? names->get_name() : "");
    e->string = of_zone_strdup(section_->mzone(), s ? s : "");
}

void ELF_DYNAMIC_TABLE::load_all() {
    for (uint32_t i = 0; i < count; i++) load_entry(i);
}

int ELF_DYNAMIC_TABLE::lock() {
    // All entries and their strings must be in memory before the section's bytes are cleared
    // below.
    load_all();
    if (OF_MACHINE_DB *db = file()->get_machine_db()) db->finalize_dynamic_table(this);
    for (uint32_t i = 0; i < count; i++) {
        ELF_DYNAMIC_ENTRY *e = entries->get(i);
        if (!e) continue;
        // Old terminators go, so that none ends the table early in front of added entries. Values
        // of tags that do not use d_un are zeroed rather than written out.
        if (e->get_tag() == DT_NULL)
            delete_entry(i);
        else if (e->tag_->use == DU_IGNORED || e->tag_->use == DU_UNSPECIFIED)
            e->dyn.d_un = 0;
    }
    compact();
    // With 30 entries read, 24 of them live, deleting one leaves 23; the terminator makes 24 and
    // six more DT_NULL entries restore 30. A table that outgrows its old length gets the
    // terminator alone.
    add_entry()->set_tag(DT_NULL);
    // Linkers leave room for entries added at run time as DT_NULL entries after the
    // terminator; a table read from a file keeps them, so that the section keeps its size
    // and the sections after it in their segment keep their places.
    while (count < read_count) add_entry()->set_tag(DT_NULL);

    bool missing[DT_GABI_COUNT] = {};
    const OF_FILE_TYPE type = file()->get_file_type();
    // For other file types the array stays false, so no tag is demanded.
    if (type == OFT_EXECUTABLE || type == OFT_SHARED_OBJECT)
        for (uint32_t t = 0; t < DT_GABI_COUNT; t++) {
            const ELF_DYNAMIC_TAG *d = find_tag(t);
            missing[t] = (type == OFT_EXECUTABLE ? d->executable : d->shared_object) == DN_MANDATORY;
        }
    DATA_MAP *d = section_->raw_data();
    d->clear();
    d->seek(0);
    const bool swap = file()->is_byte_swapped();
    for (uint32_t i = 0; i < count; i++) {
        ELF_DYNAMIC_ENTRY *e = entries->get(i);
        if (!e) continue;
        // The offset is taken afresh from the text, so edited strings and a rebuilt string table
        // both come out right. Without a string table, d_un keeps its value.
        if (e->has_string())
            if (ELF_STRING_TABLE *names = string_table()) e->dyn.d_un = names->add_string(e->get_string());
        d->seek(i * entry_size);
        elf_write(*d, e->dyn, swap);
        const uint32_t t = e->get_tag();
        // A GNU hash table serves the dynamic linker as DT_HASH does.
        if (t == DT_GNU_HASH) missing[DT_HASH] = false;
        // A file whose only relocations are the PLT's has no other table.
        if (t == DT_JMPREL)
            for (uint32_t r : {DT_RELA, DT_RELASZ, DT_RELAENT, DT_REL, DT_RELSZ, DT_RELENT})
                missing[r] = false;
        // Larger tags lie outside the array. DT_GNU_HASH is one of them, so its test has to stand
        // above this line.
        if (t >= DT_GABI_COUNT) continue;
        missing[t] = false;
        // Either kind of relocation table satisfies the other's requirement.
        if (t == DT_RELA || t == DT_RELASZ || t == DT_RELAENT) missing[t + 10] = false;
        // The two families are 10 apart, and each tag answers only for its partner: DT_REL, 17,
        // clears DT_RELA, 7. An executable with DT_REL and DT_RELSZ but neither DT_RELENT nor
        // DT_JMPREL is still reported for both 9 and 19.
        if (t == DT_REL || t == DT_RELSZ || t == DT_RELENT) missing[t - 10] = false;
    }
    // The bytes are already written by now and lock still answers 0, so a missing tag shows only
    // through set_error.
    for (uint32_t t = 0; t < DT_GABI_COUNT; t++)
        if (missing[t])
            file()->set_error(
                OFE_CORRUPT,
                "a \"%s\" tag does not exist in the \"%s\" section; this tag is mandatory for %s files",
                find_tag(t)->name, section_->name(), OBJECT_FILE::file_type_name(type));
    // Keeps the header in step with the spacing just used for writing.
    section_->shdr()->sh_entsize = entry_size;
    return 0;
}

void ELF_DYNAMIC_TABLE::fill_info_table(TEXT_TABLE &table) {
    TEXT_TABLE t;
    t.set_indent(4);
    t.set_column_gap(1);
    t.set_column_align(0, TT_RIGHT);
    t.set_cell(0, 0, "id");
    t.set_cell(0, 1, "tag");
    t.set_cell(0, 2, "value");
    t.set_cell(1, 0, "--");
    t.set_cell(1, 1, "---");
    t.set_cell(1, 2, "-----");
    for (uint32_t i = 0; i < count; i++) {
        ELF_DYNAMIC_ENTRY *e = get_entry(i);
        if (!e) continue;
        // Rows 0 and 1 hold the headings, so entry 0 goes in row 2.
        const int r = static_cast<int>(i) + 2;
        t.set_cell(r, 0, "%ld", static_cast<long>(i));
        t.set_cell(r, 1, "%s", e->tag_->name);
        // Tested before the use because string tags are DU_VAL too and would otherwise show their
        // offset. Tags that use neither a value nor a pointer leave the cell blank.
        if (e->has_string())
            t.set_cell(r, 2, "%s", e->get_string());
        else if (e->tag_->use == DU_VAL)
            t.set_cell(r, 2, "%ld", static_cast<long>(e->dyn.d_un));
        else if (e->tag_->use == DU_PTR)
            t.set_cell(r, 2, "0x%08lx", static_cast<unsigned long>(e->dyn.d_un));
    }
    t.append_columns(table);
    table = t;
}

int ELF_DYNAMIC_TABLE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    // An empty table prints no heading either.
    if (!fp || count == 0) return 0;
    fprintf(fp, "\n Dynamic Information in \"%s\"\n\n", section_->name());
    TEXT_TABLE t;
    fill_info_table(t);
    t.print(fp);
    return 0;
}

int ELF_DYNAMIC_TABLE::dump_xml(XMLGEN &xml) {
    if (count == 0) return 0;
    xml.tag_begin(tag(XT_DYNAMIC_TABLE));
    for (uint32_t i = 0; i < count; i++) {
        ELF_DYNAMIC_ENTRY *e = get_entry(i);
        if (!e) continue;
        xml.tag_begin(tag(XT_ELF32_DYN));
        xml.tag_value(tag(XT_D_TAG), e->tag_->name);
        // A string tag gives both its offset and its text. Before lock the offset is the one read
        // from the file or set by hand. Tags that are neither DU_VAL nor DU_PTR give just their
        // name.
        if (e->tag_->use == DU_VAL) {
            xml.tag_value(tag(XT_D_VAL), static_cast<unsigned long>(e->dyn.d_un));
            if (e->has_string()) xml.tag_value(tag(XT_D_STRING), e->get_string());
        } else if (e->tag_->use == DU_PTR) {
            xml.tag_value(tag(XT_D_PTR), static_cast<unsigned long>(e->dyn.d_un));
        }
        xml.tag_end(tag(XT_ELF32_DYN));
    }
    xml.tag_end(tag(XT_DYNAMIC_TABLE));
    return 0;
}
