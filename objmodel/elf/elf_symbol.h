#ifndef OBJMODEL_ELF_SYMBOL_H
#define OBJMODEL_ELF_SYMBOL_H

// ELF symbols and the symbol table of one SHT_SYMTAB or SHT_DYNSYM section.

#include "elf_file.h"
#include "of_symbol.h"

#include <vector>

class ELF_GNU_HASH;
class ELF_SYMBOL_TABLE;
class ELF_VERDEF_ENTRY;
class ELF_VERDEF_TABLE;
class ELF_VERNAUX_ENTRY;
class ELF_VERNEED_TABLE;

class ELF_SYMBOL : public OF_SYMBOL {
public:
    ELF_SYMBOL(OF_SYMBOL_TABLE *table, uint32_t index) : OF_SYMBOL(table, index) {}

    uint32_t get_value() override { return sym.st_value; }
    void set_value(uint32_t v) override;
    bool has_section() override;
    uint32_t get_size() override { return sym.st_size; }
    void set_size(uint32_t v) override;
    OF_SYMBOL_KIND get_kind() override;
    void set_kind(OF_SYMBOL_KIND k) override;
    OF_SYMBOL_BINDING get_binding() override;
    OF_SYMBOL_TYPE get_type() override;
    void fill_info_table(TEXT_TABLE &table) override;
    uint32_t get_section_id() override { return sym.st_shndx < SHN_XINDEX ? sym.st_shndx : extended_index; }
    void set_section_id(uint32_t id) override;
    void write_entry() override;
    void make_section_symbol() override;
    ELF_SYMBOL *as_elf() override { return this; }

    Elf32_Sym &record() { return sym; }
    void set_extended_index(uint32_t x) { extended_index = x; }
    void set_binding(OF_SYMBOL_BINDING b);
    void set_type(OF_SYMBOL_TYPE t);
    uint32_t get_visibility() const { return sym.st_other & 3; }
    void set_visibility(uint32_t v);
    bool is_null() const;
    void make_null();
    // The raw entry of the version-symbol section (bit 15: hidden); it moves with the
    // symbol when the table is reordered.
    uint16_t get_version_index() const { return version_index; }
    void set_version_index(uint16_t v) { version_index = v; }
    // The index the symbol had in the file it was read from; all ones for a new symbol.
    uint32_t file_index() const { return read_index; }
    void set_file_index(uint32_t i) { read_index = i; }
    // The version a defined dynamic symbol carries, or the one an undefined one needs;
    // null when none. The names ("name@@VER", "name@VER") live in one buffer each per
    // process, overwritten by the next call.
    ELF_VERDEF_ENTRY *defined_version();
    const char *defined_version_name();
    ELF_VERNAUX_ENTRY *needed_version();
    const char *needed_version_name();
    int dump_xml(XMLGEN &xml);

    static const char *stb_name(uint32_t v);
    static const char *stt_name(uint32_t v);
    static const char *stv_name(uint32_t v);
    static const char *ver_ndx_name(uint32_t v);

private:
    void write_through();
    ELF_SYMBOL_TABLE *elf_table();
    uint32_t extended_index = 0;
    uint32_t read_index = 0xFFFFFFFFu;
    uint16_t version_index = 0;
    Elf32_Sym sym{};
};

class ELF_SYMBOL_TABLE : public OF_SYMBOL_TABLE {
public:
    explicit ELF_SYMBOL_TABLE(ELF_SECTION *section);

    int enter_state(OF_STATE s) override;
    const char *get_name() override { return section_->name(); }
    uint32_t next_index(uint32_t i) override { return i + 1; }
    OF_SYMBOL *new_symbol() override;
    uint32_t get_entry_size() override { return entry_size; }
    OF_SYMBOL *alloc_symbol(uint32_t index) override;
    OF_SYMBOL *load_symbol(uint32_t index) override;
    void load_all() override;
    OF_SECTION_TABLE *get_section_table() override { return section_->section_table(); }
    int remap_section_ids(OF_PTR_ARRAY<uint32_t> &section_map) override;
    void update_index_references() override;
    ELF_SYMBOL_TABLE *as_elf() override { return this; }

    ELF_SECTION *section() const { return section_; }
    ELF_STRING_TABLE *string_table();
    // The extended-index section; with create, made when the file needs one and has none.
    ELF_SECTION *shndx_section(bool create = false);
    // The version-symbol section of a dynamic symbol table in a file that uses versions.
    ELF_SECTION *versym_section();
    ELF_VERDEF_TABLE *verdef_table();
    ELF_VERNEED_TABLE *verneed_table();
    // Exchanges the symbols at i and j (objects, indexes, deletion marks); references to
    // them follow on the next update_index_references.
    void swap_symbols(uint32_t i, uint32_t j);
    void sort_locals_first();
    // Whether every symbol stands at its index in the file and none was added or removed.
    bool in_file_order();
    // Puts the symbols in the given order (each symbol once) and updates the references.
    void reorder(const std::vector<ELF_SYMBOL *> &order);
    // The GNU hash table over this dynamic symbol table, if the file has one.
    ELF_GNU_HASH *gnu_hash_table();
    // Numbers the definitions, then the requirements, from 1 in table order and moves
    // every symbol's version index with them.
    void renumber_versions();
    int encode();
    DATA_MAP *data() { return entry_data; }
    // The number of records the file holds, whatever was added or removed since.
    uint32_t read_count() const { return records_read; }
    int dump_xml(XMLGEN &xml);

private:
    ELF_SECTION *section_;
    uint32_t shndx_index = 0;
    uint32_t versym_index = 0;
    uint32_t verdef_index = 0;
    uint32_t verneed_index = 0;
    // The first section of the type (and, when link is not 0, with that sh_link), cached.
    ELF_SECTION *companion(uint32_t *cached, uint32_t type);
    // The sections a record's fields point into, found at the first load of a run of loads.
    struct LOAD_LINKS {
        bool found = false;
        ELF_SECTION *versions = nullptr;
        ELF_STRING_TABLE *names = nullptr;
    };
    OF_SYMBOL *load_symbol(uint32_t index, LOAD_LINKS &links);
    uint32_t entry_size = ELF32_SYM_SIZE;
    uint32_t records_read = 0;
};

#endif
