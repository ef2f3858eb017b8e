/*
 * Declares the abstract symbol table and symbol that each object-file format derives from, with
 * the integer codes for a symbol's kind, binding and type. The table is a state machine that finds
 * symbols by index and leaves allocation, loading and index stepping to the format. A symbol
 * points back to its table and asks it for its state, memory zone, owning file and successor, so
 * it works only while that table exists. Code that needs one particular format goes through the
 * as_elf and as_vqcoff hooks, which answer null unless a class overrides them.
 */
#ifndef OBJMODEL_OF_SYMBOL_H
#define OBJMODEL_OF_SYMBOL_H

// The generic symbol and symbol table of the object-file model.

#include "bit_vector.h"
#include "object_file.h"

#include <cstdint>

class OF_SECTION;
class OF_SECTION_TABLE;
class OF_SYMBOL;
class TEXT_TABLE;
class ELF_SYMBOL_TABLE;
class ELF_SYMBOL;
class VQCOFF_SYMBOL_TABLE;
class VQCOFF_SYMBOL;

// Kinds are plain integers numbered from 1, so a zeroed value matches none of them.
typedef int OF_SYMBOL_KIND;
enum { OFSK_UNDEFINED = 1, OFSK_DEFINED = 2, OFSK_ABSOLUTE = 3, OFSK_COMMON = 4, OFSK_DEBUG = 5 };
typedef int OF_SYMBOL_BINDING;
enum { OFSB_LOCAL = 1, OFSB_GLOBAL = 2, OFSB_WEAK = 3 };
typedef int OF_SYMBOL_TYPE;
// Unlike kinds and bindings, types start at 0, so a zeroed type reads as OFST_NONE.
enum { OFST_NONE = 0, OFST_OBJECT = 1, OFST_FUNCTION = 2, OFST_SECTION = 3, OFST_FILE = 4, OFST_COMMON = 5 };

const char *symbol_kind_name(OF_SYMBOL_KIND k);
const char *symbol_binding_name(OF_SYMBOL_BINDING b);
const char *symbol_type_name(OF_SYMBOL_TYPE t);

// The generic symbol table; an entry may span several indices (next_index steps over them).
class OF_SYMBOL_TABLE : public OF_STATE_MACHINE {
public:
    explicit OF_SYMBOL_TABLE(OBJECT_FILE *file);

    int enter_state(OF_STATE s) override = 0;
    virtual const char *get_name() { return ""; }
    virtual OF_SYMBOL *get_symbol(uint32_t index);
    virtual OF_SYMBOL *find_symbol(const char *name, uint32_t start = 0);
    // Left to the format, because how many indices an entry covers depends on its records.
    virtual uint32_t next_index(uint32_t index) = 0;
    virtual OF_SYMBOL *new_symbol();
    virtual OF_SYMBOL *insert_symbol(uint32_t index);
    virtual void delete_symbol(uint32_t index);
    virtual int compact();
    virtual uint32_t get_count() { return count; }
    virtual uint32_t get_entry_size() = 0;
    virtual void clear();
    virtual OF_SYMBOL *alloc_symbol(uint32_t index) = 0;
    virtual OF_SYMBOL *load_symbol(uint32_t index) = 0;
    virtual void load_all() = 0;
    virtual int dump(MANAGED_FILE *file);
    virtual uint32_t remap_indices(OF_PTR_ARRAY<uint32_t> &map);
    virtual int remap_section_ids(OF_PTR_ARRAY<uint32_t> &section_map);
    virtual void update_index_references();
    virtual OF_SECTION_TABLE *get_section_table() = 0;

    OBJECT_FILE *object_file() const { return file; }
    MZONE *mzone() const { return file->mzone(); }
    ELF_SYMBOL_TABLE *elf_interface();
    VQCOFF_SYMBOL_TABLE *vqcoff_interface();
    virtual ELF_SYMBOL_TABLE *as_elf() { return nullptr; }
    virtual VQCOFF_SYMBOL_TABLE *as_vqcoff() { return nullptr; }

    // Current index of an index from the file's records (0xFFFFFFFF: removed or out of range).
    uint32_t current_index(uint32_t file_index);
    bool compaction_pending() const { return pending; }

protected:
    void store_symbol(uint32_t index, OF_SYMBOL *symbol);
    // The bound is count, so an index at or past the end answers null without touching the array:
    // with a count of 10, index 9 is looked up and index 10 is not.
    OF_SYMBOL *stored_symbol(uint32_t index) { return index < count ? symbols->get(index) : nullptr; }
    void set_count(uint32_t n);
    // Next index, guarded against a format that does not advance.
    uint32_t step(uint32_t index);

    OBJECT_FILE *file;
    DATA_MAP *entry_data;
    OF_PTR_ARRAY<uint32_t> *index_map;
    OF_PTR_ARRAY<OF_SYMBOL *> *symbols;
    BIT_VECTOR *deleted;
    // Limits stored_symbol and is the default answer of get_count, so it must not exceed what the
    // array holds.
    uint32_t count = 0;
    bool pending = false;
};

// The generic symbol; state checks go to its table.
class OF_SYMBOL {
public:
    // Records the table and index but does not enter the symbol in the table; that is a separate
    // step.
    OF_SYMBOL(OF_SYMBOL_TABLE *table, uint32_t index) : table(table), index_(index) {}
    virtual ~OF_SYMBOL() = default;

    virtual uint32_t get_value() = 0;
    virtual void set_value(uint32_t v) = 0;
    virtual bool has_section() = 0;
    virtual OF_SECTION *get_section();
    virtual void set_section(OF_SECTION *section);
    virtual OF_SYMBOL *get_resolution() { return resolution; }
    virtual OF_SYMBOL *resolve();
    virtual void set_resolution(OF_SYMBOL *s) { resolution = s; }
    virtual uint32_t get_size() = 0;
    virtual void set_size(uint32_t size) = 0;
    virtual OF_SYMBOL_KIND get_kind() = 0;
    virtual void set_kind(OF_SYMBOL_KIND kind) = 0;
    virtual OF_SYMBOL_BINDING get_binding() = 0;
    virtual OF_SYMBOL_TYPE get_type() = 0;
    virtual void fill_info_table(TEXT_TABLE &table);
    virtual uint32_t get_section_id() = 0;
    virtual void set_section_id(uint32_t id) = 0;
    virtual void write_entry() = 0;
    // Makes this symbol the section symbol in the format's terms.
    virtual void make_section_symbol() {}

    // Answers an empty string while no name is set, so callers can compare or print it without a
    // null check.
    const char *name() const { return name_ ? name_ : ""; }
    void set_name(const char *name);
    uint32_t index() const { return index_; }
    // Changes the symbol's own record of its place and leaves the table's array alone, so whoever
    // moves a symbol must keep the two in step.
    void set_index(uint32_t i) { index_ = i; }
    OF_SYMBOL_TABLE *symbol_table() const { return table; }
    OBJECT_FILE *object_file() const { return table->object_file(); }
    OF_STATE state() const { return table->state(); }
    int require_at_most(OF_STATE s) { return table->require_at_most(s); }
    MZONE *mzone() const { return table->mzone(); }
    // Steps through next_index instead of adding 1, because an entry may be wider: a symbol at 4
    // that spans three indices is followed by the one at 7.
    OF_SYMBOL *next_symbol() { return table->get_symbol(table->next_index(index_)); }
    ELF_SYMBOL *elf_interface();
    VQCOFF_SYMBOL *vqcoff_interface();
    virtual ELF_SYMBOL *as_elf() { return nullptr; }
    virtual VQCOFF_SYMBOL *as_vqcoff() { return nullptr; }

protected:
    char *name_ = nullptr;
    OF_SYMBOL_TABLE *table;
    uint32_t index_;
    // Null until set_resolution gives this symbol another one to stand for it.
    OF_SYMBOL *resolution = nullptr;
};

#endif
