#ifndef OBJMODEL_ELF_FILE_H
#define OBJMODEL_ELF_FILE_H

// The ELF32 file: header, its tables of sections and segments, and reading, locking,
// layout and writing of the whole file.

#include "elf_records.h"
#include "object_file.h"

class ELF_SECTION_TABLE;
class ELF_SECTION;
class ELF_SYMBOL_TABLE;
class ELF_RELOC_TABLE;
class ELF_SEGMENT_TABLE;
class ELF_SYMBOL_HASH;
class ELF_GNU_HASH;
class ELF_BUILD_ATTR_TABLE;
class ELF_GROUP_TABLE;
class ELF_DYNAMIC_TABLE;
class ELF_VERDEF_TABLE;
class ELF_VERNEED_TABLE;
class ELF_DYNAMIC_DB;

// The 32-bit ELF back end: reads, edits, lays out and writes files, with text and XML dumps.
class ELF_FILE : public OBJECT_FILE {
public:
    explicit ELF_FILE(const OF_FILE_INFO &info);

    int enter_state(OF_STATE s) override;
    OF_FORMAT_VERSION get_format_version() override { return version_from_elf(header.e_version); }
    OF_FILE_TYPE get_file_type() override;
    void set_file_type(OF_FILE_TYPE type) override;
    uint32_t get_time_stamp() override { return 0; }
    void set_time_stamp(uint32_t) override;
    OF_MACHINE get_machine() override;
    bool has_entry_point() override { return get_entry_point() != 0; }
    uint32_t get_entry_point() override { return header.e_entry; }
    void set_entry_point(uint32_t a) override;
    OF_ENDIAN get_endian() override;
    void set_endian(OF_ENDIAN e) override;
    OF_ENDIAN get_control_data_endian() override { return get_endian(); }
    bool has_build_attributes() override;
    OF_BUILD_ATTR_TABLE *get_build_attr_table() override;
    const char *get_vendor() override;
    const char *get_compiler() override { return nullptr; }
    const char *get_compiler_version() override { return nullptr; }
    void reset() override;
    OF_SECTION_TABLE *get_section_table() override;
    OF_SYMBOL_TABLE *get_symbol_table() override;
    int dump(MANAGED_FILE *file) override;
    int dump_xml(XMLGEN &xml) override;
    int read(const OF_FILE_INFO &info) override;
    int write(const OF_FILE_INFO &info) override;
    void fill_info_table(TEXT_TABLE &table) override;
    ELF_FILE *as_elf() override { return this; }
    using OBJECT_FILE::dump;
    using OBJECT_FILE::dump_xml;
    using OBJECT_FILE::read;
    using OBJECT_FILE::write;

    Elf32_Ehdr &ehdr() { return header; }
    uint32_t eh_flags() const { return header.e_flags; }
    void eh_add_flags(uint32_t bits);
    void eh_del_flags(uint32_t bits);
    uint8_t eh_osabi() const { return header.e_ident[EI_OSABI]; }
    void eh_set_osabi(uint8_t v);
    uint8_t eh_abiversion() const { return header.e_ident[EI_ABIVERSION]; }
    void eh_set_abiversion(uint8_t v);
    bool uses_versioning();
    void set_uses_versioning(bool v);
    // Version indexes handed to new definitions and requirements: the counter, and the next
    // index taken from it (a requirement never takes VER_NDX_GLOBAL); an index read from
    // the file moves the counter past it.
    uint16_t next_version_index() const { return version_counter; }
    void set_next_version_index(uint16_t v) { version_counter = v; }
    uint16_t take_version_index(bool requirement);
    void saw_version_index(uint16_t index);
    bool header_in_segment() const { return header_segment; }
    void set_header_in_segment(bool v) { header_segment = v; }
    // Follows a renumbering of the sections with the cached section indexes.
    void remap_cached_indexes(OF_SECTION_TABLE *table);
    // The dynamic-linking database of an executable or shared object, made on first use;
    // for a file that was read, rebuilt from its .dynamic, and the file's own dynamic
    // sections give way to the database's.
    ELF_DYNAMIC_DB *dynamic_db();
    bool has_dynamic_db() const { return dyn_db != nullptr; }
    ELF_SECTION_TABLE *section_table();
    ELF_SEGMENT_TABLE *segment_table();
    void init_header();

    static const char *class_name(uint32_t v, bool symbolic);
    static const char *data_name(uint32_t v, bool symbolic);
    const char *osabi_name(uint32_t v, bool symbolic);
    static const char *type_name(uint32_t v, bool symbolic);
    static const char *machine_name(uint32_t v, bool symbolic);
    const char *e_flag_name(uint32_t bit, bool symbolic);
    static uint32_t align_offset(uint32_t offset, uint32_t address, uint32_t alignment);

    static OBJECT_FILE *factory(const OF_FILE_INFO &info) { return new ELF_FILE(info); }
    // Makes OBJECT_FILE::open and create build ELF files.
    static void install();

private:
    Elf32_Ehdr header{};
    ELF_SECTION_TABLE *sections = nullptr;
    ELF_SEGMENT_TABLE *segments = nullptr;
    uint32_t symtab_index = 0;
    uint32_t build_attr_index = 0;
    bool header_segment = false;
    bool versioning = false;
    uint16_t version_counter = 1;
    ELF_DYNAMIC_DB *dyn_db = nullptr;

    int lock();
    int format();
    // Whether the laid-out sections keep apart in the file; reports the first overlap.
    bool sections_apart();
};

// The section classes; users of the file model get them with it.
#include "elf_section.h"

#endif
