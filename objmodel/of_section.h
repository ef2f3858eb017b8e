/*
 * Splits section handling into shared bookkeeping and format-specific work: the two abstract bases
 * keep slots, counts, names and links, while pure virtual functions leave reading, sizes,
 * addresses and section kinds to derived classes. A section reaches its file and memory zone
 * through its table, so the chain runs section, table, file, zone. Indices found in the file's
 * records are kept apart from current positions, and current_index translates the first into the
 * second once sections have been removed. Relocation starts at the non-virtual relocate, with
 * virtual functions beside it for computing, checking, reading and writing a value, so a format
 * can replace one step and keep the rest.
 */
#ifndef OBJMODEL_OF_SECTION_H
#define OBJMODEL_OF_SECTION_H

// The generic section and section table of the object-file model.

#include "bit_vector.h"
#include "object_file.h"

#include <cstdint>

// Only pointers and references to these classes appear below, so forward declarations are enough
// and the format headers need not be included here.
class OF_SECTION;
class OF_SYMBOL;
class OF_RELOC_TABLE;
class OF_RELOC;
class TEXT_TABLE;
class ELF_SECTION_TABLE;
class ELF_SECTION;
class VQCOFF_SECTION_TABLE;
class VQCOFF_SECTION;

// The generic section table of one file; the formats supply headers and reading.
class OF_SECTION_TABLE : public OF_STATE_MACHINE {
public:
    explicit OF_SECTION_TABLE(OBJECT_FILE *file);

    int enter_state(OF_STATE s) override = 0;
    virtual OF_SECTION *get_section(uint32_t index);
    virtual OF_SECTION *find_section(const char *name, uint32_t start = 0);
    virtual OF_SECTION *find_section_by_address(uint32_t address, uint32_t start = 0);
    virtual OF_SECTION *find_section_by_file_offset(uint32_t offset, uint32_t start = 0);
    virtual OF_SECTION *new_section(const char *name);
    virtual void delete_section(uint32_t index);
    virtual int compact();
    // An override changes what callers see but not the bound in stored_section, which tests the
    // count field directly.
    virtual uint32_t get_count() { return count; }
    virtual uint32_t get_entry_size() = 0;
    virtual uint32_t get_file_offset() = 0;
    virtual void clear();
    virtual OF_SECTION *alloc_section(uint32_t index) = 0;
    virtual int read_table() = 0;
    virtual OF_SECTION *load_section(uint32_t index) = 0;
    virtual void load_all() = 0;
    virtual int dump(MANAGED_FILE *file);
    virtual void fill_info_table(TEXT_TABLE &table);
    virtual void remap_indices(OF_PTR_ARRAY<uint32_t> &map);
    virtual void update_index_references();

    OBJECT_FILE *object_file() const { return file; }
    MZONE *mzone() const { return file->mzone(); }
    ELF_SECTION_TABLE *elf_interface();
    VQCOFF_SECTION_TABLE *vqcoff_interface();
    // The base answers null, so a caller gets a usable pointer only where a derived class
    // overrides this, and must be ready for null.
    virtual ELF_SECTION_TABLE *as_elf() { return nullptr; }
    virtual VQCOFF_SECTION_TABLE *as_vqcoff() { return nullptr; }

    // The current index of an index found in the file's records; 0xFFFFFFFF when that
    // section was removed or the index is out of range.
    uint32_t current_index(uint32_t file_index);
    bool is_deleted(uint32_t index);
    bool compaction_pending() const { return pending; }

protected:
    // Loaders store what they read here; never grows from an index read from a file.
    void store_section(uint32_t index, OF_SECTION *section);
    // Hands back what is already in the slot and does not call load_section. An index equal to
    // count is already out of range: with count 5, index 4 is looked up and index 5 gives null.
    OF_SECTION *stored_section(uint32_t index) { return index < count ? sections->get(index) : nullptr; }
    void set_count(uint32_t n);

    // This pointer and the three containers below have no default value here, so the constructor
    // has to set them; mzone() dereferences file without a check.
    OBJECT_FILE *file;
    OF_PTR_ARRAY<OF_SECTION *> *sections;
    OF_PTR_ARRAY<uint32_t> *index_map;
    BIT_VECTOR *deleted;
    uint32_t count = 0;
    bool pending = false;
    bool indices_changed = false;
};

// The generic section.
class OF_SECTION : public OF_STATE_MACHINE {
public:
    OF_SECTION(OF_SECTION_TABLE *table, uint32_t index);

    int enter_state(OF_STATE s) override = 0;
    virtual void set_name(const char *name);
    virtual uint32_t get_load_address() = 0;
    virtual void set_load_address(uint32_t a) = 0;
    virtual uint32_t get_run_address() = 0;
    virtual void set_run_address(uint32_t a) = 0;
    virtual OF_SYMBOL *get_section_symbol();
    virtual bool has_raw_data() = 0;
    virtual uint32_t get_align() = 0;
    virtual void set_align(uint32_t a) = 0;
    virtual bool is_loaded() = 0;
    virtual void set_loaded(bool loaded) = 0;
    virtual bool is_text() = 0;
    virtual void make_text() = 0;
    virtual bool is_data() = 0;
    virtual void make_data() = 0;
    virtual void make_rodata() = 0;
    virtual bool is_bss() = 0;
    virtual void make_bss() = 0;
    virtual uint32_t get_address_unit_size() = 0;
    virtual void set_address_unit_size(uint32_t bits);
    virtual uint32_t get_unit_size() = 0;
    virtual void set_unit_size(uint32_t bits) = 0;
    virtual uint32_t get_size() = 0;
    virtual void set_size(uint32_t size) = 0;
    virtual uint32_t get_file_offset() = 0;
    virtual bool is_build_attr_section() = 0;
    virtual uint32_t get_reloc_table_count() = 0;
    virtual OF_RELOC_TABLE *get_reloc_table(uint32_t index) = 0;
    // A new relocation entry for this section, in a table made when there is none.
    virtual OF_RELOC *new_reloc(bool) { return nullptr; }
    virtual uint32_t compute_crc();
    virtual uint32_t continue_crc(uint32_t seed);
    virtual void clear() = 0;
    virtual void fill_info_table(TEXT_TABLE &table);

    // Gives an empty string for an unnamed section, so callers can compare or print it without a
    // null test.
    const char *name() const { return name_ ? name_ : ""; }
    uint32_t index() const { return index_; }
    // Changes only the number the section carries. The table's slots are untouched, so whoever
    // moves a section must keep the two in step.
    void set_index(uint32_t i) { index_ = i; }
    OF_SECTION_TABLE *section_table() const { return table; }
    OBJECT_FILE *object_file() const { return table->object_file(); }
    MZONE *mzone() const { return table->mzone(); }
    DATA_MAP *raw_data();
    // Returns the pointer as it stands, without the out-of-line work of raw_data().
    DATA_MAP *raw_data_map() { return raw; }
    // The size is counted in address units, given in bits: 0x100 units of 16 bits make 0x100 * 2 =
    // 0x200 octets. The division is integral, so a unit under 8 bits yields 0, and the product is
    // a 32-bit value that wraps.
    uint32_t size_in_octets() { return get_size() * (get_address_unit_size() / 8); }
    bool is_debug() const;
    bool refers_to_section(OF_SECTION *section);
    OF_SYMBOL *get_static_base_symbol() const { return static_base; }
    void set_static_base_symbol(OF_SYMBOL *s) { static_base = s; }
    // Follows one link only: without an output section it is the section itself, and the output's
    // own output is not consulted.
    OF_SECTION *output_section() { return output ? output : this; }
    // Decided by the flag and not by a nonzero address, because 0 is a valid relocation address:
    // after set_relocation_address(0) this answers 0, not the run address.
    virtual uint32_t get_relocated_address() { return reloc_address_set ? reloc_address : get_run_address(); }
    void set_relocation_address(uint32_t a) {
        reloc_address = a;
        reloc_address_set = true;
    }
    // Relocation engine: applies each entry of this section's tables to its raw data.
    void relocate(uint32_t address);
    virtual void apply_reloc(OF_RELOC *entry);
    // Values are signed 64-bit although addresses are 32-bit, so a difference such as 0x1000 -
    // 0x2000 stays -0x1000 and a sum past 32 bits is still intact when check_overflow receives it.
    virtual int64_t compute_reloc_value(OF_RELOC *entry);
    virtual int64_t reloc_value_pcrel(OF_RELOC *entry);
    virtual int64_t reloc_value_sbrel(OF_RELOC *entry);
    virtual int64_t reloc_value_base_pcrel(OF_RELOC *entry);
    virtual int64_t reloc_value_base_abs(OF_RELOC *entry);
    virtual int64_t reloc_value_abs(OF_RELOC *entry);
    virtual bool check_overflow(OF_RELOC *entry, int64_t value, uint32_t size);
    virtual void report_overflow(OF_RELOC *entry, int64_t value, uint32_t size);
    virtual uint64_t read_reloc_field(OF_RELOC *entry, uint32_t lsb, uint32_t size, uint32_t container);
    virtual void write_reloc_field(uint64_t value, OF_RELOC *entry, uint32_t lsb, uint32_t size,
                                   uint32_t container);
    void set_output_section(OF_SECTION *s) { output = s; }
    // The raw field, 0 until a unit size is stored; get_address_unit_size() is the format's answer
    // and may differ.
    uint32_t explicit_unit_size() const { return address_unit_size; }
    ELF_SECTION *elf_interface();
    VQCOFF_SECTION *vqcoff_interface();
    virtual ELF_SECTION *as_elf() { return nullptr; }
    virtual VQCOFF_SECTION *as_vqcoff() { return nullptr; }

protected:
    OF_SECTION_TABLE *table;
    char *name_ = nullptr;
    // Has no default value, unlike most pointers here, so the constructor must set it before
    // raw_data_map() is used.
    DATA_MAP *raw;
    uint32_t index_;
    uint32_t address_unit_size = 0;
    OF_SYMBOL *section_symbol = nullptr;
    OF_SECTION *output = nullptr;
    // Means nothing while reloc_address_set is false; set_relocation_address writes both together.
    uint32_t reloc_address = 0;
    bool reloc_address_set = false;
    OF_SYMBOL *static_base = nullptr;
};

// A copy of a string in the zone (null for none).
char *of_zone_strdup(MZONE *zone, const char *s);

#endif
