/*
 * Models an ELF .dynamic section in memory as a table of records that can be read, edited, dumped
 * and written back. An entry pairs its raw Elf32_Dyn with the descriptor for its tag, which says
 * whether the d_un union is a plain value or a pointer. An entry keeps a pointer to its table, and
 * the table, as a friend, can reach the entry's private state. To build a section, a caller adds
 * an entry, sets its tag, then its value, pointer or string, and locks the table once the list is
 * complete.
 */
#ifndef OBJMODEL_ELF_DYNAMIC_H
#define OBJMODEL_ELF_DYNAMIC_H

// The dynamic section: one entry per Elf32_Dyn record, each described by its tag.

#include "elf_file.h"

class SHASH;
class TEXT_TABLE;
class XMLGEN;
class ELF_DYNAMIC_TABLE;
class ELF_STRING_TABLE;

// DT_ tag numbers used by the model.
enum : uint32_t {
    DT_NULL = 0,
    DT_NEEDED = 1,
    DT_PLTRELSZ = 2,
    DT_PLTGOT = 3,
    DT_HASH = 4,
    DT_STRTAB = 5,
    DT_SYMTAB = 6,
    DT_RELA = 7,
    DT_RELASZ = 8,
    DT_RELAENT = 9,
    DT_STRSZ = 10,
    DT_SYMENT = 11,
    DT_INIT = 12,
    DT_FINI = 13,
    DT_SONAME = 14,
    DT_RPATH = 15,
    DT_SYMBOLIC = 16,
    DT_REL = 17,
    DT_RELSZ = 18,
    DT_RELENT = 19,
    DT_PLTREL = 20,
    DT_DEBUG = 21,
    DT_TEXTREL = 22,
    DT_JMPREL = 23,
    DT_BIND_NOW = 24,
    DT_INIT_ARRAY = 25,
    DT_FINI_ARRAY = 26,
    DT_INIT_ARRAYSZ = 27,
    DT_FINI_ARRAYSZ = 28,
    DT_RUNPATH = 29,
    DT_FLAGS = 30,
    DT_PREINIT_ARRAY = 32,
    DT_PREINIT_ARRAYSZ = 33,
    // One past DT_PREINIT_ARRAYSZ (33), so it bounds the low tag numbers. Number 31 has no name in
    // this list.
    DT_GABI_COUNT = 34,
    DT_GNU_HASH = 0x6ffffef5,
    DT_VERSYM = 0x6ffffff0,
    DT_VERDEF = 0x6ffffffc,
    DT_VERDEFNUM = 0x6ffffffd,
    DT_VERNEED = 0x6ffffffe,
    DT_VERNEEDNUM = 0x6fffffff
};

// How d_un is used, and whether a file type must carry the tag.
enum ELF_DYN_USE : uint32_t { DU_IGNORED = 0, DU_VAL = 1, DU_PTR = 2, DU_UNSPECIFIED = 3 };
enum ELF_DYN_NEED : uint32_t { DN_IGNORED = 0, DN_MANDATORY = 1, DN_OPTIONAL = 2, DN_UNSPECIFIED = 3 };

// One row per known tag: use holds an ELF_DYN_USE value, while executable and shared_object hold
// an ELF_DYN_NEED value for that file type.
struct ELF_DYNAMIC_TAG {
    const char *name;
    uint32_t tag;
    uint32_t use;
    uint32_t executable;
    uint32_t shared_object;
};

class ELF_DYNAMIC_ENTRY {
public:
    ELF_DYNAMIC_ENTRY(ELF_DYNAMIC_TABLE *table, uint32_t index);

    // d_tag is a signed word in the ELF format; the cast lets it compare cleanly with the uint32_t
    // tag numbers.
    uint32_t get_tag() const { return static_cast<uint32_t>(dyn.d_tag); }
    // Set the tag before the value, since the tag decides which descriptor says how d_un is used.
    void set_tag(uint32_t tag);
    uint32_t get_val();
    void set_val(uint32_t v);
    uint32_t get_ptr();
    void set_ptr(uint32_t a);
    bool has_string() const;
    const char *get_string() const;
    void set_string(const char *s);
    uint32_t index() const { return index_; }
    const ELF_DYNAMIC_TAG *descriptor() const { return tag_; }
    void write_back();

private:
    friend class ELF_DYNAMIC_TABLE;
    bool allowed(uint32_t use, const char *what);

    Elf32_Dyn dyn{};
    const ELF_DYNAMIC_TAG *tag_;
    const char *string = nullptr;
    ELF_DYNAMIC_TABLE *table_;
    uint32_t index_;
    bool removed = false;
};

class ELF_DYNAMIC_TABLE : public OF_STATE_MACHINE {
public:
    explicit ELF_DYNAMIC_TABLE(ELF_SECTION *section);
    int enter_state(OF_STATE s) override;

    ELF_DYNAMIC_ENTRY *get_entry(uint32_t index);
    ELF_DYNAMIC_ENTRY *add_entry();
    void delete_entry(uint32_t index);
    void compact();
    void clear();
    uint32_t get_count() const { return count; }
    uint32_t get_entry_size() const { return entry_size; }
    const ELF_DYNAMIC_TAG *find_tag(uint32_t tag);
    void register_tag(uint32_t tag, const ELF_DYNAMIC_TAG *descriptor);
    ELF_STRING_TABLE *string_table();
    ELF_SECTION *section() const { return section_; }
    ELF_FILE *file() const;
    void load_entry(uint32_t index);
    void load_all();
    void fill_info_table(TEXT_TABLE &table);
    int dump(MANAGED_FILE *file);
    int dump_xml(XMLGEN &xml);

private:
    int lock();
    void link_string_table();

    ELF_SECTION *section_;
    OF_PTR_ARRAY<ELF_DYNAMIC_ENTRY *> *entries;
    bool has_removed = false;
    uint32_t count = 0;
    uint32_t read_count = 0; // entries the section held in the file
    uint32_t entry_size = ELF32_DYN_SIZE;
    SHASH *registry = nullptr;
};

#endif
