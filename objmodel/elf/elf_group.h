#ifndef OBJMODEL_ELF_GROUP_H
#define OBJMODEL_ELF_GROUP_H

// An ELF section group (SHT_GROUP): the flags and member sections that a linker keeps or
// drops together, named by a signature symbol; follows renumbering and is written back
// with the section's links when the file is locked.

#include "bit_vector.h"
#include "object_file.h"

class ELF_FILE;
class ELF_SECTION;
class OF_SYMBOL;
class TEXT_TABLE;

class ELF_GROUP_TABLE : public OF_STATE_MACHINE {
public:
    explicit ELF_GROUP_TABLE(ELF_SECTION *section);

    int enter_state(OF_STATE s) override;

    ELF_SECTION *section() const { return section_; }
    ELF_FILE *file() const;
    uint32_t get_count() const { return members->size(); }
    uint32_t get_entry_size() const { return entry_size; }
    uint32_t get_flags() const { return flags; }
    uint32_t member_index(uint32_t position) const { return members->get(position); }
    ELF_SECTION *member_section(uint32_t position);
    uint32_t add_member(ELF_SECTION *section);
    uint32_t remove_member(ELF_SECTION *section);
    void add_flags(uint32_t bits);
    void del_flags(uint32_t bits);
    OF_SYMBOL *get_signature() const { return signature; }
    void set_signature(OF_SYMBOL *symbol);
    uint32_t compute_crc();
    static const char *flag_name(uint32_t bit);
    // Follows a renumbering of the sections (old index to new, all ones for removed).
    void remap_sections(OF_PTR_ARRAY<uint32_t> &map);
    void compact();
    int lock();
    void fill_info_table(TEXT_TABLE &table);
    int dump(MANAGED_FILE *file);
    int dump_xml(XMLGEN &xml);

private:
    void read();

    ELF_SECTION *section_;
    OF_PTR_ARRAY<uint32_t> *members;
    BIT_VECTOR *removed;
    uint32_t entry_size;
    uint32_t flags = 0;
    OF_SYMBOL *signature = nullptr;
};

#endif
