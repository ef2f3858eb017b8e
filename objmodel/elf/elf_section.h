#ifndef OBJMODEL_ELF_SECTION_H
#define OBJMODEL_ELF_SECTION_H

// ELF sections and their table: headers, raw bytes, the special-section registry, the
// kind tables a section holds (strings, symbols, relocations, hash), index upkeep and
// layout of the section data.

#include "elf_file.h"
#include "elf_table.h"
#include "of_section.h"
#include "of_string_table.h"

class ELF_STRING_TABLE : public OF_STRING_TABLE {
public:
    ELF_STRING_TABLE(ELF_SECTION *section);
    int enter_state(OF_STATE) override { return 0; }
    const char *get_name() override;
    void clear() override;
    int dump_xml(XMLGEN &xml);
    ELF_SECTION *section() const { return section_; }
    ELF_STRING_TABLE *as_elf() override { return this; }

private:
    ELF_SECTION *section_;
};

class ELF_SECTION : public OF_SECTION {
public:
    ELF_SECTION(OF_SECTION_TABLE *table, uint32_t index);

    int enter_state(OF_STATE s) override;
    uint32_t get_load_address() override { return load_address ? load_address : get_run_address(); }
    void set_load_address(uint32_t a) override;
    uint32_t get_run_address() override { return shdr_->sh_addr; }
    void set_run_address(uint32_t a) override;
    bool has_raw_data() override { return !is_null() && !is_nobits(); }
    uint32_t get_align() override { return shdr_->sh_addralign; }
    void set_align(uint32_t a) override;
    bool is_loaded() override { return is_alloc(); }
    void set_loaded(bool loaded) override;
    bool is_text() override { return is_execinstr(); }
    void make_text() override;
    bool is_data() override { return is_progbits() && !is_text(); }
    void make_data() override;
    void make_rodata() override;
    bool is_bss() override { return is_nobits() && is_loaded(); }
    void make_bss() override;
    uint32_t get_address_unit_size() override { return get_unit_size() ? get_unit_size() : 8; }
    uint32_t get_unit_size() override { return 0; }
    void set_unit_size(uint32_t bits) override;
    uint32_t get_size() override { return has_raw_data() ? raw->size() : shdr_->sh_size; }
    void set_size(uint32_t size) override;
    uint32_t get_file_offset() override { return shdr_->sh_offset; }
    bool is_build_attr_section() override { return is_build_attributes(); }
    uint32_t get_reloc_table_count() override;
    OF_RELOC_TABLE *get_reloc_table(uint32_t index) override;
    OF_RELOC *new_reloc(bool with_addend) override;
    void clear() override;
    void fill_info_table(TEXT_TABLE &table) override;
    ELF_SECTION *as_elf() override { return this; }

    Elf32_Shdr *shdr() { return shdr_; }
    uint32_t sh_type() const { return shdr_->sh_type; }
    uint32_t sh_flags() const { return shdr_->sh_flags; }
    uint32_t sh_link() const { return shdr_->sh_link; }
    uint32_t sh_info() const { return shdr_->sh_info; }
    // Header setters: allowed up to the locked state (the header is written at the end).
    void set_sh_type(uint32_t type);
    void set_sh_link(uint32_t link);
    void set_sh_info(uint32_t info);
    void sh_add_flags(uint32_t bits);
    void sh_del_flags(uint32_t bits);

    // Kinds by sh_type.
    bool is_null() const { return shdr_->sh_type == SHT_NULL; }
    bool is_progbits() const { return shdr_->sh_type == SHT_PROGBITS; }
    bool is_symtab() const { return shdr_->sh_type == SHT_SYMTAB; }
    bool is_strtab() const { return shdr_->sh_type == SHT_STRTAB; }
    bool is_rela() const { return shdr_->sh_type == SHT_RELA; }
    bool is_hash() const { return shdr_->sh_type == SHT_HASH; }
    bool is_dynamic() const { return shdr_->sh_type == SHT_DYNAMIC; }
    bool is_note() const { return shdr_->sh_type == SHT_NOTE; }
    bool is_nobits() const { return shdr_->sh_type == SHT_NOBITS; }
    bool is_rel() const { return shdr_->sh_type == SHT_REL; }
    bool is_shlib() const { return shdr_->sh_type == SHT_SHLIB; }
    bool is_dynsym() const { return shdr_->sh_type == SHT_DYNSYM; }
    bool is_init_array() const { return shdr_->sh_type == SHT_INIT_ARRAY; }
    bool is_fini_array() const { return shdr_->sh_type == SHT_FINI_ARRAY; }
    bool is_preinit_array() const { return shdr_->sh_type == SHT_PREINIT_ARRAY; }
    bool is_group() const { return shdr_->sh_type == SHT_GROUP; }
    bool is_symtab_shndx() const { return shdr_->sh_type == SHT_SYMTAB_SHNDX; }
    bool is_gnu_hash() const { return shdr_->sh_type == SHT_GNU_HASH; }
    bool is_reloc() const { return is_rel() || is_rela(); }
    bool is_symbol_table() const { return is_symtab() || is_dynsym(); }
    // The GNU version kinds count only in a file that uses versioning.
    bool is_verdef();
    bool is_verneed();
    bool is_versym();

    // Flags by sh_flags.
    bool is_write() const { return shdr_->sh_flags & SHF_WRITE; }
    bool is_alloc() const { return shdr_->sh_flags & SHF_ALLOC; }
    bool is_execinstr() const { return shdr_->sh_flags & SHF_EXECINSTR; }
    bool is_merge() const { return shdr_->sh_flags & SHF_MERGE; }
    bool is_strings() const { return shdr_->sh_flags & SHF_STRINGS; }
    bool is_info_link() const { return shdr_->sh_flags & SHF_INFO_LINK; }
    bool is_link_order() const { return shdr_->sh_flags & SHF_LINK_ORDER; }
    bool is_os_nonconforming() const { return shdr_->sh_flags & SHF_OS_NONCONFORMING; }
    bool in_group() const { return shdr_->sh_flags & SHF_GROUP; }
    bool is_tls() const { return shdr_->sh_flags & SHF_TLS; }

    void make_null();
    void apply_row(const char *row_name);
    ELF_STRING_TABLE *string_table();
    ELF_SYMBOL_TABLE *symbol_table();
    ELF_RELOC_TABLE *reloc_table();
    ELF_SYMBOL_HASH *hash_table();
    ELF_GNU_HASH *gnu_hash_table();
    ELF_DYNAMIC_TABLE *dynamic_table();
    ELF_VERDEF_TABLE *verdef_table();
    ELF_VERNEED_TABLE *verneed_table();
    bool in_segment() const { return in_segment_; }
    void set_in_segment(bool v) { in_segment_ = v; }
    bool made_by_dynamic_db() const { return made_by_db; }
    void set_made_by_dynamic_db(bool v) { made_by_db = v; }
    bool is_null_section() const;
    // Build attributes and groups: the tables this section holds, and the group that lists it.
    bool is_build_attributes();
    ELF_BUILD_ATTR_TABLE *build_attr_table();
    ELF_GROUP_TABLE *group();
    ELF_GROUP_TABLE *owning_group();
    void set_group_table(ELF_GROUP_TABLE *g) { group_table = g; }
    ELF_GROUP_TABLE *listed_in_group() const { return group_table; }
    void discard_reloc_tables() { reloc_lists_built = false; }
    ELF_FILE *elf_file() { return static_cast<ELF_FILE *>(object_file()); }
    const char *sh_type_name(uint32_t type);
    const char *sh_flag_name(uint32_t bit);
    int dump_xml(XMLGEN &xml);
    // The checked extent of the table of `rule` records that this section holds; false
    // after a recorded error, with an empty extent.
    bool table_extent(const ELF_TABLE_RULE &rule, ELF_TABLE_EXTENT &out);
    // The same with the rule of the section's type (none: the extent of its bytes).
    bool table_extent(ELF_TABLE_EXTENT &out);

private:
    Elf32_Shdr *shdr_;
    uint32_t load_address = 0;
    ELF_STRING_TABLE *strings = nullptr;
    ELF_SYMBOL_TABLE *symbols = nullptr;
    ELF_RELOC_TABLE *relocs = nullptr;
    ELF_SYMBOL_HASH *hash = nullptr;
    ELF_GNU_HASH *gnu_hash = nullptr;
    ELF_DYNAMIC_TABLE *dynamic = nullptr;
    ELF_VERDEF_TABLE *verdefs = nullptr;
    ELF_VERNEED_TABLE *verneeds = nullptr;
    ELF_BUILD_ATTR_TABLE *attrs = nullptr;
    ELF_GROUP_TABLE *group_ = nullptr;
    ELF_GROUP_TABLE *group_table = nullptr;
    OF_PTR_ARRAY<OF_RELOC_TABLE *> *reloc_lists = nullptr;
    bool reloc_lists_built = false;
    bool in_segment_ = false;
    bool made_by_db = false;

    int lock();
};

// One row of the special-section registry: what a section of that name starts with.
struct ELF_SPECIAL_SECTION {
    const char *name;
    uint32_t type, entsize, flags;
};

class ELF_SECTION_TABLE : public OF_SECTION_TABLE {
public:
    explicit ELF_SECTION_TABLE(ELF_FILE *file);

    int enter_state(OF_STATE s) override;
    OF_SECTION *new_section(const char *name) override;
    void delete_section(uint32_t index) override;
    void update_index_references() override;
    uint32_t get_entry_size() override { return entry_size; }
    uint32_t get_file_offset() override { return file_offset; }
    void clear() override;
    OF_SECTION *alloc_section(uint32_t index) override;
    int read_table() override { return 0; }
    int read_table(uint32_t offset, uint32_t entry_size, uint32_t count);
    OF_SECTION *load_section(uint32_t index) override;
    void load_all() override;
    int dump(MANAGED_FILE *file) override;
    ELF_SECTION_TABLE *as_elf() override { return this; }

    ELF_FILE *elf_file() const { return static_cast<ELF_FILE *>(file); }
    uint32_t shstrndx();
    void set_shstrndx(uint32_t index);
    ELF_STRING_TABLE *shstrtab();
    const char *map_name(const char *name);
    uint32_t find_section_by_type(uint32_t type);
    int dump_xml(XMLGEN &xml);
    ELF_SECTION *elf_section(uint32_t index) { return static_cast<ELF_SECTION *>(get_section(index)); }
    bool creating_section() const { return creating; }
    uint32_t find_section_by_link(uint32_t link, uint32_t type);
    void ensure_shstrtab();
    // Every section, or the one at an index, collects its relocation tables again on next use.
    void discard_reloc_tables();
    void discard_reloc_tables(uint32_t index);
    const ELF_SPECIAL_SECTION *find_special_section(const char *name);
    void add_special_section(const char *name, uint32_t type, uint32_t entsize, uint32_t flags);
    void reorder();
    uint32_t layout_data(uint32_t offset);
    uint32_t set_file_offset(uint32_t offset);
    int write_table();
    // Loads every section's bytes that still wait in the input file.
    void load_raw_data();
    // Makes the table of every group section, so that each member knows its group.
    void load_groups();

private:
    int lock();
    void build_special_sections();
    // The header at an index, decoded from the header bytes as read.
    Elf32_Shdr header_of(uint32_t index);
    // Reports a section-name table that e_shstrndx names but that cannot be used.
    bool check_names_table();
    // Reports loaded or relocation sections whose bytes overlap those of another section.
    void check_overlaps();

    static constexpr int MAX_EXTRA_ROWS = 16;
    ELF_SPECIAL_SECTION extra_rows[MAX_EXTRA_ROWS] = {};
    int extra_count = 0;
    bool specials_built = false;
    bool groups_loaded = false;
    bool creating = false;
    bool names_usable = true;
    uint32_t entry_size = ELF32_SHDR_SIZE;
    DATA_MAP *header_bytes;
    uint32_t file_offset = 0;
};

// The XML element of raw bytes: base64, a line break before every 57-byte group.
int xml_tag_data(XMLGEN &xml, const XMLTAG &tag, const uint8_t *bytes, uint32_t count);

#endif
