/*
 * Answers processor-specific questions for the format back ends through one virtual interface,
 * with a subclass per target machine. The factory picks the subclass for a file, and callers use
 * the base pointer, or a checked downcast where they need a machine's extra methods. Base
 * implementations are mostly neutral: boolean hooks return false for "no answer from this
 * database", and integer hooks return 0. The base does register the relocation tables of VQ-COFF
 * files and supplies plain symbol values. The ARM class overrides most hooks and also keeps lazily
 * built state about mapping symbols and legacy tokens.
 */
#ifndef OBJMODEL_OF_MACHINE_DB_H
#define OBJMODEL_OF_MACHINE_DB_H

// What the format back ends know of a file's target processor, per machine.

#include "COFF/coff_layout.h"
#include "elf/elf_format.h"
#include "object_file.h"

#include <cstdint>

class OF_SECTION_TABLE;
class OF_SECTION;
class OF_SYMBOL;
class OF_SYMBOL_TABLE;
class OFBA_VENDOR_SCN;
class OFBA_ATTR;
struct OFBA_TAG;
class ELF_FILE;
class ELF_SEGMENT;
class ELF_DYNAMIC_TABLE;
class ELF_DYNAMIC_DB;
class ELF_SYMBOL_TABLE;
class SHASH;
struct OF_RELOC_TYPE;
class OF_RELOC;
struct ARM_MAPPING_SYMBOL;
class ARM_MACHINE_DB;
class Quokka_MACHINE_DB;
class Zinth_MACHINE_DB;
class Pika_MACHINE_DB;
class Pika2_MACHINE_DB;
class Dorado_MACHINE_DB;
class Pika2_R35_MACHINE_DB;

// What the format back ends need to know about a file's target processor. The base
// answers that nothing processor-specific is known.
class OF_MACHINE_DB {
public:
    static OF_MACHINE_DB *create(OBJECT_FILE *file, OF_MACHINE machine);

    explicit OF_MACHINE_DB(OBJECT_FILE *file) : file(file) {}

    OBJECT_FILE *object_file() const { return file; }
    MZONE *mzone() const { return file->mzone(); }
    ARM_MACHINE_DB *arm_db();
    Quokka_MACHINE_DB *quokka_db();
    Zinth_MACHINE_DB *zinth_db();
    Pika_MACHINE_DB *pika_db();
    Pika2_MACHINE_DB *pika2_db();
    Dorado_MACHINE_DB *dorado_db();
    Pika2_R35_MACHINE_DB *pika2_r35_db();

    // The identity on which the downcasts above depend: a subclass must return the constant its
    // accessor tests, and no other subclass may return it, or static_cast would yield the wrong
    // type.
    virtual OF_MACHINE get_machine() { return OFM_UNKNOWN; }
    virtual unsigned get_coff_target_id() { return 0; }
    virtual unsigned get_elf_machine() { return 0; }
    // Width of one addressable unit in bits. Machines with 16-bit units override it, and Pika2 and
    // its R35 variant let it change at run time.
    virtual unsigned get_bits_per_unit() { return 8; }
    virtual int update_section_indices(OF_SECTION_TABLE *) { return 0; }
    virtual int register_build_attr_tags(OFBA_VENDOR_SCN *) { return 0; }
    // On false the text still points to a valid string, so a caller may print it without a null
    // test. The output pointer itself may be null.
    virtual bool get_build_attr_value_text(OFBA_ATTR *, const char **text) {
        if (text) *text = "";
        return false;
    }
    // Unlike the neighbouring hooks that fill in a default, this one leaves the output alone on
    // false, so the caller must initialise its variable or test the result first.
    virtual bool supports_build_attributes(OBJECT_FILE *, bool *) { return false; }
    // Kind 0 equals OFBA_KIND_NONE, so a caller that ignores the result still sees "no kind
    // known".
    virtual bool get_build_attr_value_kind(OFBA_TAG *, int *kind) {
        if (kind) *kind = 0;
        return false;
    }
    virtual bool read_build_attr_value(OFBA_ATTR *, DATA_MAP *) { return false; }
    virtual bool write_build_attr_value(OFBA_ATTR *, DATA_MAP *) { return false; }
    // Leaves the name pointer unset on false, whereas the flag and type name hooks below set it to
    // null.
    virtual bool get_osabi_name(OBJECT_FILE *, uint8_t, uint8_t, const char **) { return false; }
    // False with a null name means the machine has no mapping of its own for this section name.
    virtual bool map_section_name(OF_SECTION_TABLE *, const char *, const char **out) {
        if (out) *out = nullptr;
        return false;
    }
    virtual bool supports_symbol_versioning(ELF_FILE *elf, bool *out);
    virtual bool set_processor_osabi(ELF_FILE *, bool) { return false; }
    // The name hooks share null_name(), so a caller can test either the result or the returned
    // pointer.
    virtual bool get_e_flag_name(OBJECT_FILE *, uint32_t, uint8_t, const char **out) {
        return null_name(out);
    }
    virtual bool get_p_flag_name(ELF_SEGMENT *, uint32_t, const char **out) { return null_name(out); }
    virtual int canonicalize_section_names(OF_SECTION_TABLE *) { return 0; }
    virtual int finalize_symbol_table(OF_SYMBOL_TABLE *) { return 0; }
    virtual int finalize_dynamic_table(ELF_DYNAMIC_TABLE *) { return 0; }
    virtual bool get_sh_type_name(OF_SECTION *, uint32_t, const char **out) { return null_name(out); }
    virtual bool get_sh_flag_name(OF_SECTION *, uint32_t, const char **out) { return null_name(out); }
    virtual int register_dynamic_tags(ELF_DYNAMIC_TABLE *) { return 0; }
    virtual int add_dynamic_entries(ELF_DYNAMIC_DB *) { return 0; }
    virtual int finalize_dynamic_db(ELF_DYNAMIC_DB *) { return 0; }
    virtual int register_special_sections(OF_SECTION_TABLE *) { return 0; }
    // Called while a (machine, format) registry is being set up. The map holds the templates by id
    // and is a local of the caller, so an override may add to it and look things up but must not
    // keep a pointer to it.
    virtual bool register_relocations(SHASH *template_map);
    // Relocation hooks: each answers whether this database handled the entry.
    virtual bool compute_reloc(OF_SECTION *, OF_RELOC *, int64_t *result) {
        // Zeroed even when the entry is not handled, so a caller that ignores the answer reads a
        // defined value.
        if (result) *result = 0;
        return false;
    }
    virtual bool read_reloc_field(OF_SECTION *, OF_RELOC *, uint32_t, uint32_t, uint32_t, int64_t *result) {
        if (result) *result = 0;
        return false;
    }
    virtual bool write_reloc_field(OF_SECTION *, int64_t, OF_RELOC *, uint32_t, uint32_t, uint32_t) {
        return false;
    }
    // The address goes out through the pointer, not the return value. The S operand of a
    // relocation is computed through this hook, so an override changes every relocation that uses
    // S.
    virtual int get_symbol_address(OF_SYMBOL *symbol, uint32_t *address);

    // Registers a static type table (ended by number 0xFFFFFFFF) in the file's registry.
    void register_reloc_types(SHASH *template_map, const OF_RELOC_TYPE *table);

protected:
    // Shared "no name" answer: clears the output if there is one and reports false.
    static bool null_name(const char **out) {
        if (out) *out = nullptr;
        return false;
    }
    // Back pointer to the file being described; create() takes the database's storage from this
    // file's zone.
    OBJECT_FILE *file;
};

// Defines a complete database for a machine that differs from the base in its identity, COFF
// target id and a constant unit size. The ELF machine stays 0 and the other hooks keep their base
// behaviour. A machine with more to say, or with a unit size that can change, is written out as a
// class of its own.
#define OF_SMALL_MACHINE_DB(CLASS, MACHINE, COFF_ID, BITS)                                                   \
    class CLASS : public OF_MACHINE_DB {                                                                     \
    public:                                                                                                  \
        explicit CLASS(OBJECT_FILE *f) : OF_MACHINE_DB(f) {}                                                 \
        OF_MACHINE get_machine() override { return MACHINE; }                                                \
        unsigned get_coff_target_id() override { return COFF_ID; }                                           \
        unsigned get_bits_per_unit() override { return BITS; }                                               \
    };

// The second argument must be the constant that both create() and the class's downcast accessor
// use. The last argument is the unit size in bits, so 16 means that one address step covers two
// bytes.
OF_SMALL_MACHINE_DB(Quokka_MACHINE_DB, OFM_QUOKKA, MAGIC_QUOKKA, 8)
OF_SMALL_MACHINE_DB(Zinth_MACHINE_DB, OFM_ZINTH, MAGIC_RUVAK, 16)
OF_SMALL_MACHINE_DB(Pika_MACHINE_DB, OFM_PIKA, MAGIC_AVLEN, 16)
OF_SMALL_MACHINE_DB(Dorado_MACHINE_DB, OFM_DZVX, MAGIC_DZV, 8)

class Pika2_MACHINE_DB : public OF_MACHINE_DB {
public:
    explicit Pika2_MACHINE_DB(OBJECT_FILE *f) : OF_MACHINE_DB(f) {}
    OF_MACHINE get_machine() override { return OFM_PIKA2; }
    unsigned get_coff_target_id() override { return MAGIC_AVLEN3; }
    // Returns the stored width instead of a constant, so the answer may differ before and after
    // set_bits_per_unit(). Offsets converted with the old width must be recomputed after a change.
    unsigned get_bits_per_unit() override { return bits_per_unit; }
    void set_bits_per_unit(uint8_t bits) { bits_per_unit = bits; }

private:
    // Byte-addressed until the setter says otherwise.
    uint8_t bits_per_unit = 8;
};

// A sibling of Pika2_MACHINE_DB, not a subclass: pika2_db() gives null for this database, so code
// meant for both must also ask pika2_r35_db().
class Pika2_R35_MACHINE_DB : public OF_MACHINE_DB {
public:
    explicit Pika2_R35_MACHINE_DB(OBJECT_FILE *f) : OF_MACHINE_DB(f) {}
    OF_MACHINE get_machine() override { return OFM_PIKA2_R35; }
    unsigned get_coff_target_id() override { return MAGIC_AVLEN3_R35; }
    unsigned get_bits_per_unit() override { return bits_per_unit; }
    // Stores the width in this object alone; the setter of the plain Pika2 database has no effect
    // here.
    void set_bits_per_unit(uint8_t bits) { bits_per_unit = bits; }

private:
    uint8_t bits_per_unit = 8;
};

// The ARM database: the ARM EABI vocabulary of ELF (flags, types, OSABI, special sections
// and canonical section names), the build-attribute tags of the "aeabi" vendor, and the
// architecture rule read from a file.
class ARM_MACHINE_DB : public OF_MACHINE_DB {
public:
    explicit ARM_MACHINE_DB(OBJECT_FILE *f) : OF_MACHINE_DB(f) {}
    OF_MACHINE get_machine() override { return OFM_ARM; }
    unsigned get_coff_target_id() override { return MAGIC_ARM; }
    // The one database here with an ELF machine number; the others keep the base's 0.
    unsigned get_elf_machine() override { return EM_ARM; }
    unsigned get_bits_per_unit() override { return 8; }
    int update_section_indices(OF_SECTION_TABLE *table) override;
    int register_build_attr_tags(OFBA_VENDOR_SCN *vendor) override;
    bool get_build_attr_value_text(OFBA_ATTR *attr, const char **text) override;
    bool supports_build_attributes(OBJECT_FILE *f, bool *out) override;
    bool get_build_attr_value_kind(OFBA_TAG *tag, int *kind) override;
    bool read_build_attr_value(OFBA_ATTR *attr, DATA_MAP *bytes) override;
    bool write_build_attr_value(OFBA_ATTR *attr, DATA_MAP *bytes) override;
    bool get_osabi_name(OBJECT_FILE *f, uint8_t value, uint8_t symbolic, const char **out) override;
    bool map_section_name(OF_SECTION_TABLE *table, const char *name, const char **out) override;
    bool supports_symbol_versioning(ELF_FILE *elf, bool *out) override;
    bool set_processor_osabi(ELF_FILE *elf, bool value) override;
    bool get_e_flag_name(OBJECT_FILE *f, uint32_t flag, uint8_t symbolic, const char **out) override;
    bool get_p_flag_name(ELF_SEGMENT *segment, uint32_t flag, const char **out) override;
    int canonicalize_section_names(OF_SECTION_TABLE *table) override;
    bool get_sh_type_name(OF_SECTION *section, uint32_t type, const char **out) override;
    bool get_sh_flag_name(OF_SECTION *section, uint32_t flag, const char **out) override;
    int register_special_sections(OF_SECTION_TABLE *table) override;
    // ARM registers its own relocation tables, not the generic VQ-COFF ones.
    bool register_relocations(SHASH *template_map) override;
    bool compute_reloc(OF_SECTION *section, OF_RELOC *entry, int64_t *result) override;
    bool read_reloc_field(OF_SECTION *section, OF_RELOC *entry, uint32_t lsb, uint32_t size,
                          uint32_t container, int64_t *result) override;
    bool write_reloc_field(OF_SECTION *section, int64_t value, OF_RELOC *entry, uint32_t lsb, uint32_t size,
                           uint32_t container) override;
    int get_symbol_address(OF_SYMBOL *symbol, uint32_t *address) override;

    // Code state of relocation targets: 0 unknown, 1 ARM, 2 Thumb (3 data, for mapping kinds).
    enum { STATE_UNKNOWN = 0, STATE_ARM = 1, STATE_THUMB = 2, STATE_DATA = 3 };
    int target_state(OF_RELOC *entry, const int64_t *value);
    // An unknown state counts as not Thumb. Code that must tell ARM from unknown has to call
    // target_state() itself.
    bool is_thumb_target(OF_RELOC *entry, const int64_t *value) {
        return target_state(entry, value) == STATE_THUMB;
    }
    int64_t branch_target(OF_RELOC *entry, int64_t value);
    int mapping_kind(uint32_t address, OF_SECTION *section);
    void build_mapping_symbols();
    const char *mapping_symbol_name(int kind);
    static bool is_arm_branch(uint32_t template_id);
    static bool is_thumb_call(uint32_t template_id);

    // Instruction-field encoders.
    enum { FIELD_READ = 0, FIELD_WRITE = 1 };
    enum { ISET_ARM = 1, ISET_THUMB = 2 };
    bool encode_field(int mode, OF_RELOC *entry, int64_t *value);
    int target_cpu_arch(OF_RELOC *entry);
    bool can_use_blx(OF_RELOC *entry);
    void convert_to_blx(OF_RELOC *entry, int64_t *value);
    void fill_nops(OF_RELOC *entry, int instruction_set, uint32_t count);
    int64_t group_value(OF_RELOC *entry, int64_t value);
    static uint32_t chunk_shift(uint32_t value, uint32_t alignment);
    int64_t ldr_group_value(OF_RELOC *entry, int64_t value);
    bool alu_is_sub(OF_RELOC *entry);
    void set_alu_sign(OF_RELOC *entry, int64_t *value);
    static int group_index(uint32_t template_id);
    static bool takes_residual(uint32_t template_id);
    // Thumb-2 modified immediates: the value of a 12-bit field, and the field of a value
    // (fits is cleared when the value has bits the field cannot hold).
    static uint32_t thumb_expand_imm(uint32_t imm12);
    static uint32_t thumb_encode_imm(uint32_t value, bool *fits);
    void write_branch_to_symbol(OF_RELOC *entry);
    // Forgets the code-state ranges (the sections were renumbered).
    void forget_mapping_symbols() { mapping_built = false; }

    uint8_t get_eabi_version();
    void set_eabi_version(uint8_t version);
    int get_cpu_arch();
    // The CPU-generation flags of VQ-COFF files (nothing for other formats).
    int get_coff_isa_revision();
    void set_coff_isa_revision(int revision);
    bool has_f_vers4();
    void set_f_vers4(bool on);
    bool has_f_vers1();
    void set_f_vers1();
    void clear_f_vers1();
    // An integer usable directly in arithmetic: 1 for a VQ-COFF file without the flag, 0 for one
    // with it (1 - 1). Other formats also give 0, so 0 does not prove that the flag is present.
    int lacks_f_vers1() { return file->format() == OFF_VQCOFF ? 1 - has_f_vers1() : 0; }
    bool has_legacy_isa_token(const char *token);

private:
    // Starts null, so the pointer alone cannot tell "not looked up yet" from "looked up and
    // absent"; the flag below makes that distinction possible.
    SHASH *legacy_tokens = nullptr;
    bool tokens_looked_up = false;
    ARM_MAPPING_SYMBOL *mapping = nullptr;
    uint32_t mapping_count = 0;
    // Says whether the mapping array and its count are current. forget_mapping_symbols() clears
    // just this flag and leaves the other two in place, so code must check it before reading them.
    // After sections are renumbered the old ranges would otherwise be applied to the wrong
    // sections.
    bool mapping_built = false;
};

#endif
