#ifndef OBJMODEL_ELF_SEGMENT_H
#define OBJMODEL_ELF_SEGMENT_H

// ELF segments (program headers) and their table.

#include "bit_vector.h"
#include "elf_records.h"
#include "object_file.h"

class ELF_FILE;
class ELF_SECTION;
class ELF_SEGMENT_TABLE;
class OF_SECTION_TABLE;
class TEXT_TABLE;

enum : uint32_t { ESC_FILE_HEADER = 0, ESC_SECTION = 1, ESC_SEGMENT = 2 };

// One thing a segment holds: the file header, a section or another segment.
struct ELF_SEGMENT_CONTENT {
    uint32_t kind;
    uint32_t index;
};

// One program header. A segment read from a file is built from what it holds (the file
// header, sections, nested segments); layout recomputes its sizes and offsets from them.
class ELF_SEGMENT : public OF_STATE_MACHINE {
public:
    ELF_SEGMENT(ELF_SEGMENT_TABLE *table, uint16_t index);
    int enter_state(OF_STATE) override { return 0; }

    const char *get_type_name(uint32_t type);
    const char *get_flag_name(uint32_t bit);
    const char *get_flags_string();

    uint32_t ph_type() const { return ph.p_type; }
    uint32_t ph_offset() const { return ph.p_offset; }
    uint32_t ph_vaddr() const { return ph.p_vaddr; }
    uint32_t ph_paddr() const { return ph.p_paddr; }
    uint32_t ph_filesz() const { return ph.p_filesz; }
    uint32_t ph_memsz() const { return ph.p_memsz; }
    uint32_t ph_flags() const { return ph.p_flags; }
    uint32_t ph_align() const { return ph.p_align; }
    void set_ph_type(uint32_t v);
    void set_ph_vaddr(uint32_t v);
    void set_ph_paddr(uint32_t v);
    void set_ph_memsz(uint32_t v);
    void set_ph_flags(uint32_t v);
    void set_ph_align(uint32_t v);
    void make_load() { set_ph_type(1); }
    bool is_null() const { return ph.p_type == PT_NULL; }
    bool is_load() const { return ph.p_type == PT_LOAD; }
    bool is_dynamic() const { return ph.p_type == PT_DYNAMIC; }
    bool is_interp() const { return ph.p_type == PT_INTERP; }
    bool is_note() const { return ph.p_type == PT_NOTE; }
    bool is_shlib() const { return ph.p_type == PT_SHLIB; }
    bool is_phdr() const { return ph.p_type == PT_PHDR; }
    bool is_tls() const { return ph.p_type == PT_TLS; }
    bool is_executable() const { return ph.p_flags & 1; }
    bool is_writable() const { return ph.p_flags & 2; }
    bool is_readable() const { return ph.p_flags & 4; }
    Elf32_Phdr &phdr() { return ph; }
    uint16_t index() const { return index_; }
    void set_index(uint16_t i) { index_ = i; }
    ELF_SEGMENT_TABLE *segment_table() const { return table; }
    bool is_nested() const { return nested; }
    bool has_contents() const { return contents_set; }

    // The segment's own bytes: p_filesz bytes of the file from p_offset. Asking for them
    // turns a segment built from contents into one that owns its bytes.
    DATA_MAP *data();
    DATA_MAP *data_map() const { return bytes; }
    uint32_t content_count() const;
    ELF_SEGMENT_CONTENT *content(uint32_t position) const;
    void add_content(uint32_t kind, uint32_t index);
    void remove_content(uint32_t position);
    void compact_contents();
    bool content_removed(uint32_t position) const;
    // Holds the file header (and so must start at offset 0).
    bool holds_file_header() const;

    void compute_sizes();
    uint32_t place(uint32_t offset);
    int write_data();
    void fill_info_table(TEXT_TABLE &t);
    int dump_xml(XMLGEN &xml);
    void set_nested(bool v) { nested = v; }
    void assign_file_bytes();
    // Whether the bytes the header declares lie inside the file; reports them when not.
    bool bytes_in_file();

private:
    // Contents sit where their addresses put them: in a PT_LOAD, and in any segment a
    // PT_LOAD holds (RELRO, dynamic, unwind tables), which only covers what the PT_LOAD
    // places and never moves or resizes it.
    bool by_address() const { return is_load() || nested; }
    ELF_FILE *elf_file() const;
    ELF_SECTION *section_of(uint32_t index) const;
    ELF_SEGMENT *segment_of(uint32_t index) const;

    ELF_SEGMENT_TABLE *table;
    DATA_MAP *bytes = nullptr;
    bool contents_set = false;
    OF_PTR_ARRAY<ELF_SEGMENT_CONTENT *> *contents = nullptr;
    BIT_VECTOR *removed = nullptr;
    bool any_removed = false;
    uint16_t index_;
    Elf32_Phdr ph{};
    bool nested = false;
};

class ELF_SEGMENT_TABLE : public OF_STATE_MACHINE {
public:
    explicit ELF_SEGMENT_TABLE(ELF_FILE *file);
    int enter_state(OF_STATE s) override;

    ELF_SEGMENT *get_segment(uint32_t index);
    ELF_SEGMENT *find_load_segment(uint32_t address, uint16_t start = 0);
    ELF_SEGMENT *find_segment(uint32_t type, uint16_t start = 0);
    ELF_SEGMENT *find_segment_by_offset(uint32_t offset, uint32_t type, uint16_t start = 0);
    ELF_SEGMENT *new_segment();
    void delete_segment(uint16_t index);
    void compact();
    void reorder();
    uint32_t get_count() const { return count; }
    uint32_t get_entry_size() const { return entry_size; }
    uint32_t file_offset() const { return offset; }
    uint32_t set_file_offset(uint32_t offset);
    void clear();
    ELF_SEGMENT *alloc_segment(uint16_t index);
    int read_table(uint32_t offset, uint32_t entry_size, uint16_t count);
    ELF_SEGMENT *load_segment(uint32_t index);
    void load_all();
    void fill_info_table(TEXT_TABLE &t);
    int write_table();
    int dump(MANAGED_FILE *file);
    int dump_xml(XMLGEN &xml);
    uint32_t layout(uint32_t start);
    void compute_sizes();
    void remap_section_indices(OF_SECTION_TABLE *sections);
    bool phdr_in_load() const { return phdr_nested; }
    void set_phdr_in_load(bool v) { phdr_nested = v; }
    // Some PT_LOAD segment holds the file header.
    bool header_in_load();
    // Loads the bytes of segments that own them while the input file is still there.
    void load_bytes();
    ELF_FILE *elf_file() const { return file; }

private:
    void discover_contents(ELF_SEGMENT *segment);
    bool read_header(uint32_t index, Elf32_Phdr &ph);
    // Installs a new order (old index to new position; 0xFFFF for gone) and renumbers the
    // segment contents.
    void renumber(ELF_SEGMENT **order, uint32_t n, OF_PTR_ARRAY<uint32_t> &map);

    ELF_FILE *file;
    DATA_MAP *raw;
    OF_PTR_ARRAY<ELF_SEGMENT *> *segments;
    BIT_VECTOR *removed;
    uint32_t count = 0;
    uint32_t entry_size = ELF32_PHDR_SIZE;
    uint32_t offset = 0;
    bool phdr_nested = false;
    bool has_removed = false;
};

#endif
