/*
 * Describes what a relocation is and how the entries of one relocation section are held. A type
 * joins a format's own number and name to a shared template, which gives the field's size,
 * position, shift, overflow rule and flags. A table hands out entries by index, and each entry
 * leans on its table for the file, the memory zone and the open state. To patch a field, section
 * code asks the entry for its type and its operands, works out a value, and places it by the
 * type's field sizes. Both the table and the entry are abstract, and the file formats supply the
 * records behind them.
 */
#ifndef OBJMODEL_OF_RELOC_H
#define OBJMODEL_OF_RELOC_H

// Relocation types, templates and registries, and the generic relocation entries and tables.

#include "bit_vector.h"
#include "object_file.h"

#include <cstdint>

class SHASH;
class OF_SECTION;
class OF_SYMBOL;
class OF_RELOC;
class TEXT_TABLE;
class ELF_RELOC_TABLE;
class VQCOFF_RELOC_TABLE;
class ELF_RELOC;
class VQCOFF_RELOC;

// Bits of OF_RELOC_TEMPLATE::flags. The predicates test them one at a time, so a template may set
// several together, for example 0x5 for PCREL with SYMREL.
enum : uint32_t {
    OFRF_PCREL = 0x1,
    OFRF_SYMREL = 0x4,
    OFRF_MATH = 0x8,
    OFRF_PUSH = 0x10,
    OFRF_MARKER = 0x80,
    OFRF_NO_OVERFLOW = 0x4000,
    OFRF_SBREL = 0x8000
};

// Ids of the generic and VQ-COFF templates that operations single out.
enum : uint32_t {
    // Applying an entry with this id or with OFR_ABS leaves the section's data alone: apply_reloc
    // returns before it computes a value.
    OFR_NONE = 256,
    OFRE_DUP = 279,
    OFRM_RANGE = 281,
    OFRM_OBJ = 282,
    OFRM_DWARF_LENGTH = 283,
    OFR_RELWORD = 285,
    OFR_RELLONG = 286,
    OFR_PCRLONG = 289,
    OFR_ABS = 512
};
// Template ids of types that have no template.
enum : uint32_t { OFR_UNSUPPORTED = 0, OFR_OBSOLETE = 1 };

typedef int OF_OVERFLOW;
// OFO_EITHER reports an overflow when the value fits neither as signed nor as unsigned, so an
// 8-bit field then takes -128 to 255.
enum { OFO_NONE = 0, OFO_SIGNED = 1, OFO_UNSIGNED = 2, OFO_EITHER = 3 };

// Sizes and positions are counted in bits. The field starts at bit field_lsb of a container that
// is read and written as a whole, and shift is the number of low bits dropped from the value
// before it is stored.
struct OF_RELOC_TEMPLATE {
    uint32_t id;
    const char *name;
    uint32_t flags;
    uint32_t address_mask;
    int32_t overflow;
    uint32_t field_size;
    uint32_t field_lsb;
    uint32_t container_size;
    int32_t shift;

    bool is_pcrel() const { return flags & OFRF_PCREL; }
    bool is_sym_rel() const { return flags & OFRF_SYMREL; }
    bool is_math_rel() const { return flags & OFRF_MATH; }
    bool is_push_rel() const { return flags & OFRF_PUSH; }
    bool is_marker() const { return flags & OFRF_MARKER; }
    bool no_overflow_check() const { return flags & OFRF_NO_OVERFLOW; }
    bool is_sbrel() const { return flags & OFRF_SBREL; }
};

// The accessors answer for a missing template too: sizes, shift and overflow kind become 0 and the
// flags false. With a field size of 0 the overflow check passes and the generic read and write
// code stops early, so callers need not test tmpl first.
struct OF_RELOC_TYPE {
    const char *name;
    uint32_t number;
    uint32_t template_id;
    // Null for a type that has no template; compute_reloc_value reports such a type as unsupported
    // or obsolete.
    const OF_RELOC_TEMPLATE *tmpl;

    uint32_t get_template_id() const { return template_id; }
    uint32_t field_size() const { return tmpl ? tmpl->field_size : 0; }
    uint32_t field_lsb() const { return tmpl ? tmpl->field_lsb : 0; }
    uint32_t container_size() const { return tmpl ? tmpl->container_size : 0; }
    // The result is the right-shift count used by the value formulas. The cast to unsigned lets
    // the mask work on the plain bit pattern of the signed template value.
    uint32_t shift() const { return tmpl ? static_cast<uint32_t>(tmpl->shift) & 0xFF : 0; }
    OF_OVERFLOW overflow_kind() const { return tmpl ? tmpl->overflow : 0; }
    // Without a template the mask keeps all 32 bits, so applying it changes nothing.
    uint32_t address_mask() const { return tmpl ? tmpl->address_mask : 0xFFFFFFFFu; }
    bool is_pcrel() const { return tmpl && tmpl->is_pcrel(); }
    bool is_sym_rel() const { return tmpl && tmpl->is_sym_rel(); }
    bool is_math_rel() const { return tmpl && tmpl->is_math_rel(); }
    bool is_push_rel() const { return tmpl && tmpl->is_push_rel(); }
    bool is_marker() const { return tmpl && tmpl->is_marker(); }
    bool no_overflow_check() const { return tmpl && tmpl->no_overflow_check(); }
    bool is_sbrel() const { return tmpl && tmpl->is_sbrel(); }
};

extern const OF_RELOC_TYPE R_INVALID;
extern const OF_RELOC_TEMPLATE of_generic_reloc_templates[];
extern const OF_RELOC_TEMPLATE of_vqcoff_reloc_templates[];
extern const OF_RELOC_TYPE of_vqcoff_reloc_types[];

// The types known for one (machine, format), shared by every file of that pair.
struct OF_RELOC_REGISTRY {
    // Machine and format together are the key of a registry; the registries are chained through
    // next.
    OF_MACHINE machine;
    OF_FORMAT format;
    SHASH *by_template;
    SHASH *by_number;
    OF_RELOC_REGISTRY *next;
};

// Template map used while a registry is built (template id to record).
void of_add_reloc_templates(SHASH *map, const OF_RELOC_TEMPLATE *table);
// The registry list's zone, where registered records live.
MZONE *of_reloc_registry_zone();
// Number of registries built in this process (tests).
int of_reloc_registry_count();

// The relocation entries of one relocation section.
class OF_RELOC_TABLE : public OF_STATE_MACHINE {
public:
    explicit OF_RELOC_TABLE(OBJECT_FILE *file);

    int enter_state(OF_STATE s) override = 0;
    virtual OF_RELOC *get_reloc(uint32_t index);
    virtual OF_RELOC *find_reloc(uint32_t offset, const OF_RELOC_TYPE *type = nullptr);
    // The section whose data the entries patch. Reading and writing a field go through it, and
    // both give up when it is null.
    virtual OF_SECTION *get_section() = 0;
    virtual OF_RELOC *new_reloc();
    virtual void delete_reloc(uint32_t index);
    virtual void compact();
    virtual uint32_t get_count() { return count; }
    virtual bool refers_to_section(OF_SECTION *section);
    virtual uint32_t get_entry_size() = 0;
    virtual uint32_t get_file_offset() { return data->file_offset(); }
    virtual void clear();
    virtual OF_RELOC *alloc_reloc(uint32_t index) = 0;
    virtual OF_RELOC *load_reloc(uint32_t index) = 0;
    virtual void load_all() = 0;
    virtual int dump(FILE *fp);
    virtual void fill_info_table(TEXT_TABLE &table);
    virtual void remap_symbol_indices(OF_PTR_ARRAY<uint32_t> &map) = 0;
    // Name of the section that holds this table (ELF); "" in general.
    virtual const char *holder_name() { return ""; }

    void sort();
    bool is_sorted() const { return sorted; }
    bool has_deletions() const { return deletions; }
    OBJECT_FILE *object_file() const { return file; }
    MZONE *mzone() const { return file->mzone(); }
    DATA_MAP *entry_data() const { return data; }
    ELF_RELOC_TABLE *elf_interface();
    VQCOFF_RELOC_TABLE *vqcoff_interface();
    // The base answers null, so a table that does not override this has no ELF view. The same
    // holds for as_vqcoff.
    virtual ELF_RELOC_TABLE *as_elf() { return nullptr; }
    virtual VQCOFF_RELOC_TABLE *as_vqcoff() { return nullptr; }

protected:
    // An index at or past count is ignored without an error, so the count must be raised before a
    // new entry is stored.
    void store_reloc(uint32_t index, OF_RELOC *r) {
        if (index < count) (*entries)[index] = r;
    }
    // Looks at what is already in memory and loads nothing; null means out of range or not stored
    // yet.
    OF_RELOC *stored_reloc(uint32_t index) { return index < count ? entries->get(index) : nullptr; }
    void set_count(uint32_t n);

    OBJECT_FILE *file;
    DATA_MAP *data;
    OF_PTR_ARRAY<OF_RELOC *> *entries;
    SHASH *offset_index = nullptr;
    BIT_VECTOR *deleted;
    uint32_t count = 0;
    bool sorted = false;
    bool deletions = false;
};

// One relocation entry; the formats add the record.
class OF_RELOC {
public:
    // The entry keeps a plain pointer to its table and uses it without a null check, so the table
    // must be valid whenever the entry is asked for its file, zone or state. The type starts out
    // null.
    OF_RELOC(OF_RELOC_TABLE *table, uint32_t index) : table(table), index_(index) {}
    virtual ~OF_RELOC() = default;

    virtual const OF_RELOC_TYPE *get_type() = 0;
    virtual void set_type(const OF_RELOC_TYPE *type) = 0;
    virtual uint32_t get_symbol_index() = 0;
    virtual void set_symbol_index(uint32_t index) = 0;
    virtual OF_SYMBOL *get_symbol() = 0;
    virtual const char *get_symbol_name() = 0;
    virtual uint32_t get_offset() = 0;
    virtual void set_offset(uint32_t v) = 0;
    virtual bool has_absolute_offset() = 0;
    virtual uint32_t get_section_offset() = 0;
    virtual void set_section_offset(uint32_t v) = 0;
    virtual int32_t get_addend() = 0;
    virtual void set_addend(int32_t v) = 0;
    virtual bool is_internal() = 0;
    virtual void make_internal() = 0;
    virtual bool has_undefined_weak_symbol();
    virtual uint32_t get_index() { return index_; }
    virtual void fill_info_table(TEXT_TABLE &table);
    virtual void write_entry() = 0;

    // Gives an empty string instead of null for an entry with no type, so the result can be passed
    // straight to a %s format.
    const char *type_name() { return get_type() ? get_type()->name : ""; }
    const char *kind_text();
    OF_RELOC_TABLE *reloc_table() const { return table; }
    OBJECT_FILE *object_file() const { return table->object_file(); }
    MZONE *mzone() const { return table->mzone(); }
    OF_STATE state() const { return table->state(); }
    // An entry has no state of its own: the demand goes to the table, so it applies to the table
    // as a whole.
    int require_at_most(OF_STATE s) { return table->require_at_most(s); }
    // Changes the number the entry reports, not its slot in the table; whoever moves entries has
    // to keep the two in step.
    void set_index(uint32_t i) { index_ = i; }
    int64_t sign_extend(int64_t value);
    uint32_t field_byte_offset();
    OF_SECTION *target_section();
    OBJECT_FILE *target_file();

    // Operands of the relocation arithmetic: S symbol value, DS its change, P place,
    // DP its change, A addend, B static base.
    virtual int64_t operand_S();
    // Takes the place of S in the VQ-COFF formula for static-base relocations.
    virtual int64_t get_section_run_address();
    virtual int64_t operand_DS();
    virtual int64_t operand_P();
    virtual int64_t operand_DP();
    virtual int64_t operand_A();
    virtual int64_t operand_B();

protected:
    OF_RELOC_TABLE *table;
    const OF_RELOC_TYPE *type = nullptr;
    uint32_t index_;
};

#endif
