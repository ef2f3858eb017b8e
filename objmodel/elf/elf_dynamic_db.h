#ifndef OBJMODEL_ELF_DYNAMIC_DB_H
#define OBJMODEL_ELF_DYNAMIC_DB_H

// The dynamic-linking information of an executable or shared object: needed libraries,
// names, search paths, flags and values, and the nine sections it makes and links; it
// rebuilds .dynamic at lock and fills in the addresses at format.

#include "elf_file.h"

#include <cstdio>

class ELF_DYNAMIC_TABLE;
class ELF_STRING_TABLE;
class ELF_SYMBOL_TABLE;
class ELF_SYMBOL_HASH;
class ELF_RELOC_TABLE;
class ELF_VERDEF_TABLE;
class ELF_VERNEED_TABLE;

class ELF_DYNAMIC_DB : public OF_STATE_MACHINE {
public:
    enum SLOT : uint32_t { DYNAMIC, HASH, DYNSTR, DYNSYM, RELOC, PLT_RELOC, VERSYM, VERDEF, VERNEED, SLOTS };
    // The values of DT_PLTGOT ... DT_PREINIT_ARRAYSZ, in that order.
    enum VALUE : uint32_t {
        PLTGOT,
        INIT,
        FINI,
        INIT_ARRAY,
        INIT_ARRAYSZ,
        FINI_ARRAY,
        FINI_ARRAYSZ,
        PREINIT_ARRAY,
        PREINIT_ARRAYSZ,
        VALUES
    };

    explicit ELF_DYNAMIC_DB(ELF_FILE *file);
    int enter_state(OF_STATE s) override;

    const char *needed(uint32_t i) const { return i < needed_->size() ? needed_->get(i) : nullptr; }
    uint32_t needed_count() const { return needed_->size(); }
    void add_needed(const char *name) { add_to(needed_, name); }
    void remove_needed(uint32_t i) { remove_from(needed_, i); }
    void clear_needed() { clear_list(needed_); }
    const char *rpath(uint32_t i) const { return i < rpath_->size() ? rpath_->get(i) : nullptr; }
    uint32_t rpath_count() const { return rpath_->size(); }
    void add_rpath(const char *p) { add_to(rpath_, p); }
    void remove_rpath(uint32_t i) { remove_from(rpath_, i); }
    void clear_rpath() { clear_list(rpath_); }
    const char *runpath(uint32_t i) const { return i < runpath_->size() ? runpath_->get(i) : nullptr; }
    uint32_t runpath_count() const { return runpath_->size(); }
    void add_runpath(const char *p) { add_to(runpath_, p); }
    void remove_runpath(uint32_t i) { remove_from(runpath_, i); }
    void clear_runpath() { clear_list(runpath_); }
    const char *soname() const { return soname_ ? soname_ : ""; }
    void set_soname(const char *name);
    uint32_t flags() const { return flags_; }
    void add_flags(uint32_t bits);
    void remove_flags(uint32_t bits);
    void clear_flags();
    uint32_t value(VALUE v) const { return values[v]; }
    void set_value(VALUE v, uint32_t x) { values[v] = x; }
    bool loaded() const { return loaded_; }
    void set_loaded(bool v);
    bool single_reloc_table() const { return single; }
    void set_single_reloc_table(bool v);

    ELF_SECTION *section(uint32_t slot);
    ELF_DYNAMIC_TABLE *dynamic_table();
    ELF_SYMBOL_HASH *hash_table();
    ELF_STRING_TABLE *dynstr_table();
    ELF_SYMBOL_TABLE *dynsym_table();
    ELF_SECTION *versym_section();
    ELF_VERDEF_TABLE *verdef_table();
    ELF_VERNEED_TABLE *verneed_table();
    bool has_versym() { return section(VERSYM); }
    bool has_verdef() { return section(VERDEF); }
    bool has_verneed() { return section(VERNEED); }
    // Slot RELOC or PLT_RELOC; kind DT_REL, DT_RELA or 0 for either.
    ELF_RELOC_TABLE *reloc_table(uint32_t slot, uint32_t kind);
    ELF_SECTION *new_section(const char *name);
    int finalize();
    int dump(FILE *fp);

    // A file that was read: the database from its .dynamic, then the file's own dynamic
    // sections replaced by the database's.
    void read_from_file();
    void read_dynamic();
    int merge_sections();
    // 0 with the file offset of an address, -1 when no loaded segment holds it.
    int address_to_offset(uint32_t address, uint32_t *offset);
    uint32_t region_section(uint32_t slot, uint32_t address, uint32_t size);
    uint32_t make_region_section(uint32_t slot, uint32_t offset, uint32_t size);
    void split_path(const char *text, OF_PTR_ARRAY<const char *> *list);
    // Entries of a file that was read which the rebuilt .dynamic carries over as they were.
    uint32_t kept_count() const { return kept_tags->size(); }

    static const char *flag_name(uint32_t bit);

private:
    void add_to(OF_PTR_ARRAY<const char *> *list, const char *text);
    void remove_from(OF_PTR_ARRAY<const char *> *list, uint32_t i);
    void clear_list(OF_PTR_ARRAY<const char *> *list);
    ELF_SECTION *make_slot(uint32_t slot, const char *name);
    void convert(uint32_t slot, const char *prefix);
    uint32_t address(uint32_t slot);
    int build_entries();
    // The file offset past the last byte of a chain of version definitions or requirements
    // that starts at a file offset; 0 after a recorded error.
    uint32_t version_region_end(uint32_t start, uint32_t count, bool definitions);
    void keep_entry(uint32_t tag, uint32_t value);
    // The number of dynamic symbols that the GNU hash table at a file offset covers; false
    // after a recorded error.
    bool gnu_hash_symbol_count(uint32_t offset, uint32_t *count);

    ELF_FILE *file;
    ELF_SECTION *slots[SLOTS] = {};
    const char *names[SLOTS];
    OF_PTR_ARRAY<const char *> *needed_, *rpath_, *runpath_;
    const char *soname_ = nullptr;
    uint32_t flags_ = 0;
    uint32_t values[VALUES];
    bool loaded_ = false;
    bool single = true;
    // The address DT_GNU_HASH gives, or all ones.
    uint32_t gnu_hash_at = 0xFFFFFFFFu;
    OF_PTR_ARRAY<uint32_t> *kept_tags, *kept_values;
};

#endif
