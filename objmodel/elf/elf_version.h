/*
 * Models both version sections in memory: a table holds entries, and an entry holds a copy of its
 * record plus its strings as text. The two tables share ELF_VERSION_LIST, which keeps the entries
 * in order and calls the table's own encode() when the state becomes OFS_LOCKED. Link and count
 * fields inside the records may be stale between an edit and that moment, so the getters count
 * from the lists. Entries, arrays and strings come from the section's memory zone and are not
 * deleted one by one.
 */
#ifndef OBJMODEL_ELF_VERSION_H
#define OBJMODEL_ELF_VERSION_H

// GNU symbol versions: the definitions of a SHT_GNU_verdef section and the requirements
// of a SHT_GNU_verneed section, read when the table is made and written at lock.

#include "elf_file.h"

class XMLGEN;
class ELF_STRING_TABLE;
class ELF_VERDEF_TABLE;
class ELF_VERNEED_TABLE;
class ELF_VERNEED_ENTRY;

constexpr uint16_t VER_FLG_BASE = 1, VER_FLG_WEAK = 2;

// What the two tables share: their records in order, marked for deletion and compacted,
// the string section their names live in, and the encoding on entering the locked state.
template <typename E> class ELF_VERSION_LIST : public OF_STATE_MACHINE {
public:
    explicit ELF_VERSION_LIST(ELF_SECTION *section);
    // The result of encode() becomes that of the state change; other states need no work.
    int enter_state(OF_STATE s) override { return s == OFS_LOCKED ? encode() : 0; }

    uint32_t get_count() const { return count; }
    // Null past the end. An entry marked by delete_entry() is still returned until compact().
    E *get_entry(uint32_t i) const { return i < count ? entries->get(i) : nullptr; }
    void delete_entry(uint32_t i);
    // Indexes a caller holds may be out of date after this, as later entries move down.
    void compact();
    void clear();
    ELF_SECTION *section() const { return section_; }
    ELF_STRING_TABLE *string_table();
    ELF_FILE *file() const;

protected:
    virtual int encode() = 0;
    E *append(E *e);
    // Compacts and empties the section's bytes for the records to be written again.
    DATA_MAP *start_encoding();

    ELF_SECTION *section_;
    OF_PTR_ARRAY<E *> *entries;
    // Also the index at which append() stores the next entry.
    uint32_t count = 0;
    // True while an entry may be marked removed; compact() returns at once when it is false.
    bool pending = false;
};

// One version definition with its names in order, the first being the one that is hashed.
class ELF_VERDEF_ENTRY {
public:
    ELF_VERDEF_ENTRY(ELF_VERDEF_TABLE *table, uint32_t position);

    uint16_t get_version() const { return rec.vd_version; }
    void set_version(uint16_t v);
    uint16_t get_flags() const { return rec.vd_flags; }
    void add_flags(uint16_t bits);
    void del_flags(uint16_t bits);
    uint16_t get_index() const { return rec.vd_ndx; }
    void set_index(uint16_t v) { rec.vd_ndx = v; }
    uint32_t get_hash() const { return rec.vd_hash; }
    // Lasts until a first name is added or name 0 is removed, which set the hash again.
    void set_hash(uint32_t h) { rec.vd_hash = h; }
    uint32_t get_position() const { return position; }
    uint32_t get_name_count() const { return names->size(); }
    const char *get_name(uint32_t i) const { return i < names->size() ? names->get(i) : nullptr; }
    void add_name(const char *name);
    void remove_name(uint32_t i);

    static const char *version_name(uint16_t v);
    static const char *flag_name(uint16_t bit);

private:
    friend class ELF_VERDEF_TABLE;
    friend class ELF_VERSION_LIST<ELF_VERDEF_ENTRY>;
    ELF_VERDEF_TABLE *table;
    // encode() fills in vd_cnt, vd_aux and vd_next; get_name_count() gives the live count.
    Elf32_Verdef rec{};
    OF_PTR_ARRAY<const char *> *names;
    // Index in the table's list, renewed by compact().
    uint32_t position;
    bool removed = false;
};

class ELF_VERDEF_TABLE : public ELF_VERSION_LIST<ELF_VERDEF_ENTRY> {
public:
    explicit ELF_VERDEF_TABLE(ELF_SECTION *section);

    ELF_VERDEF_ENTRY *find_by_index(uint32_t index) const;
    ELF_VERDEF_ENTRY *new_entry();
    int dump(MANAGED_FILE *file);
    int dump_xml(XMLGEN &xml);

private:
    void read();
    int encode() override;
};

// One needed version within a requirement; it reaches the table, and so the state check, through
// owner.
class ELF_VERNAUX_ENTRY {
public:
    ELF_VERNAUX_ENTRY(ELF_VERNEED_ENTRY *requirement, uint32_t position);

    uint32_t get_hash() const { return rec.vna_hash; }
    void set_hash(uint32_t h) { rec.vna_hash = h; }
    uint16_t get_flags() const { return rec.vna_flags; }
    void add_flags(uint16_t bits);
    void del_flags(uint16_t bits);
    uint16_t get_other() const { return rec.vna_other; }
    void set_other(uint16_t index);
    const char *get_name() const { return name ? name : ""; }
    void set_name(const char *name);
    uint32_t get_position() const { return position; }
    ELF_VERNEED_ENTRY *requirement() const { return owner; }

    static const char *flag_name(uint16_t bit);

private:
    friend class ELF_VERNEED_TABLE;
    friend class ELF_VERNEED_ENTRY;
    ELF_VERNEED_ENTRY *owner;
    Elf32_Vernaux rec{};
    // Null until set_name(), during which get_name() gives an empty string.
    const char *name = nullptr;
    uint32_t position;
};

// One needed file and the versions wanted from it.
class ELF_VERNEED_ENTRY {
public:
    ELF_VERNEED_ENTRY(ELF_VERNEED_TABLE *table, uint32_t position);

    uint16_t get_version() const { return rec.vn_version; }
    void set_version(uint16_t v);
    const char *get_file() const { return file_name ? file_name : ""; }
    void set_file(const char *name);
    uint32_t get_aux_count() const { return aux->size(); }
    ELF_VERNAUX_ENTRY *get_aux(uint32_t i) const { return i < aux->size() ? aux->get(i) : nullptr; }
    ELF_VERNAUX_ENTRY *new_aux();
    void remove_aux(uint32_t i);
    uint32_t get_position() const { return position; }
    ELF_VERNEED_TABLE *table() const { return owner; }

    static const char *version_name(uint16_t v);

private:
    friend class ELF_VERNEED_TABLE;
    friend class ELF_VERSION_LIST<ELF_VERNEED_ENTRY>;
    ELF_VERNEED_TABLE *owner;
    OF_PTR_ARRAY<ELF_VERNAUX_ENTRY *> *aux;
    const char *file_name = nullptr;
    Elf32_Verneed rec{};
    uint32_t position;
    // Set by delete_entry() of the shared list, hence the friend declaration. Needed versions have
    // no such mark, as remove_aux() takes them out at once.
    bool removed = false;
};

class ELF_VERNEED_TABLE : public ELF_VERSION_LIST<ELF_VERNEED_ENTRY> {
public:
    explicit ELF_VERNEED_TABLE(ELF_SECTION *section);

    ELF_VERNAUX_ENTRY *find_aux_by_index(uint32_t index) const;
    ELF_VERNEED_ENTRY *new_entry();
    int dump(MANAGED_FILE *file);
    int dump_xml(XMLGEN &xml);

private:
    void read();
    int encode() override;
};

#endif
