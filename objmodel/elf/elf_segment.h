#ifndef OBJMODEL_ELF_SEGMENT_H
#define OBJMODEL_ELF_SEGMENT_H

#include "bit_vector.h"
#include "elf_records.h"
#include "object_file.h"

class ELF_FILE;
class ELF_SEGMENT_TABLE;
class TEXT_TABLE;

// One program header. This stage reads segments; it does not yet work out their contents.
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
    Elf32_Phdr &phdr() { return ph; }
    uint16_t index() const { return index_; }
    ELF_SEGMENT_TABLE *segment_table() const { return table; }
    // The segment's bytes: p_filesz bytes of the file from p_offset.
    DATA_MAP *data();
    void fill_info_table(TEXT_TABLE &t);
    int dump_xml(XMLGEN &xml);

private:
    ELF_SEGMENT_TABLE *table;
    uint16_t index_;
    Elf32_Phdr ph{};
    DATA_MAP *bytes = nullptr;
};

class ELF_SEGMENT_TABLE : public OF_STATE_MACHINE {
public:
    explicit ELF_SEGMENT_TABLE(ELF_FILE *file);
    int enter_state(OF_STATE) override { return 0; }

    ELF_SEGMENT *get_segment(uint32_t index);
    ELF_SEGMENT *find_load_segment(uint32_t address, uint16_t start = 0);
    uint32_t get_count() const { return count; }
    uint32_t get_entry_size() const { return entry_size; }
    uint32_t file_offset() const { return offset; }
    void clear();
    int read_table(uint32_t offset, uint32_t entry_size, uint16_t count);
    ELF_SEGMENT *load_segment(uint32_t index);
    void load_all();
    void fill_info_table(TEXT_TABLE &t);
    int dump(MANAGED_FILE *file);
    int dump_xml(XMLGEN &xml);
    ELF_FILE *elf_file() const { return file; }

private:
    ELF_FILE *file;
    DATA_MAP *raw;
    OF_PTR_ARRAY<ELF_SEGMENT *> *segments;
    uint32_t count = 0;
    uint32_t entry_size = 32;
    uint32_t offset = 0;
};

#endif
