#ifndef OBJMODEL_OF_BUILD_ATTR_H
#define OBJMODEL_OF_BUILD_ATTR_H

// Build attributes: the tagged properties a tool chain records per vendor (architecture,
// ABI choices, optimisation goals), parsed from a section's bytes into vendor subsections,
// attribute lists and attributes, edited, written back when the file is locked, and dumped.

#include "bit_vector.h"
#include "object_file.h"

#include <cstdint>
#include <string>

class SHASH;
class OF_SECTION;
class OF_SYMBOL;
class OFBA_VENDOR_SCN;
class OFBA_ATTR_LIST;
class OFBA_ATTR;
class ELF_BUILD_ATTR_TABLE;
class VQCOFF_BUILD_ATTR_TABLE;

// Scope tags that every vendor subsection knows.
enum : uint32_t { OFBA_TAG_FILE = 1, OFBA_TAG_SECTION = 2, OFBA_TAG_SYMBOL = 3 };
// Value kinds.
enum : int { OFBA_KIND_NONE = 0, OFBA_KIND_STRING = 2, OFBA_KIND_NUMBER = 3 };

struct OFBA_TAG {
    uint32_t number;
    const char *name;
    const char *vendor;
};

// The model of one build-attribute section; the formats add the owning section.
class OF_BUILD_ATTR_TABLE : public OF_STATE_MACHINE {
public:
    OF_BUILD_ATTR_TABLE(OBJECT_FILE *file, DATA_MAP *bytes);

    int enter_state(OF_STATE s) override;
    virtual OFBA_VENDOR_SCN *alloc_vendor_scn(uint32_t position);
    virtual int dump(MANAGED_FILE *file);
    virtual int dump_xml(XMLGEN &xml);
    // How messages name the section ("section 5 \".ARM.attributes\"").
    virtual std::string label() { return "the build-attribute section"; }
    // Added to a section index when it is shown in a text dump.
    virtual long index_bias() { return 0; }

    int read();
    int rewrite();
    uint8_t format_version() const { return version; }
    DATA_MAP *bytes() const { return data; }

    OFBA_VENDOR_SCN *vendor_scn(uint32_t i);
    uint32_t vendor_scn_count();
    OFBA_VENDOR_SCN *find_vendor_scn(const char *name, uint32_t start = 0);
    OFBA_VENDOR_SCN *new_vendor_scn(const char *name);
    void delete_vendor_scn(uint32_t i);
    void clear();

    void remap_section_indices(OF_PTR_ARRAY<uint32_t> &map);
    void remap_symbol_indices(OF_PTR_ARRAY<uint32_t> &map);

    OBJECT_FILE *object_file() const { return file; }
    MZONE *mzone() const { return file->mzone(); }
    ELF_BUILD_ATTR_TABLE *elf_interface();
    VQCOFF_BUILD_ATTR_TABLE *vqcoff_interface();
    virtual ELF_BUILD_ATTR_TABLE *as_elf() { return nullptr; }
    virtual VQCOFF_BUILD_ATTR_TABLE *as_vqcoff() { return nullptr; }

    // Records a corrupt-input error that names the section; answers -1.
    int corrupt(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

protected:
    void dump_body(FILE *fp);

    uint8_t version = 'A';
    OBJECT_FILE *file;
    DATA_MAP *data;
    OF_PTR_ARRAY<OFBA_VENDOR_SCN *> *vendors;

private:
    int read_vendor(uint32_t &pos);
    int read_list(OFBA_VENDOR_SCN *vendor, uint32_t &pos, uint32_t end);
    int read_attr(OFBA_ATTR_LIST *list, uint32_t &pos, uint32_t end);
    void write_list(OFBA_ATTR_LIST *list);
    void write_attr(OFBA_ATTR *attr);
    void remap(uint32_t scope, OF_PTR_ARRAY<uint32_t> &map);
};

// One vendor subsection: its lists and the vendor's tag vocabulary.
class OFBA_VENDOR_SCN {
public:
    OFBA_VENDOR_SCN(OF_BUILD_ATTR_TABLE *table, uint32_t position);
    virtual ~OFBA_VENDOR_SCN() = default;
    virtual OFBA_ATTR_LIST *alloc_attr_list(uint32_t position);

    const char *vendor() const { return vendor_name ? vendor_name : ""; }
    void set_vendor(const char *name);
    uint32_t length() const { return length_; }
    void set_length(uint32_t n) { length_ = n; }

    OFBA_ATTR_LIST *attr_list(uint32_t i);
    uint32_t attr_list_count() const { return lists->size(); }
    OFBA_ATTR_LIST *new_attr_list();
    void delete_attr_list(uint32_t i);
    void clear();
    OFBA_ATTR_LIST *find_file_list(uint32_t start = 0) { return find_list(OFBA_TAG_FILE, start); }
    OFBA_ATTR_LIST *find_section_list(uint32_t start = 0) { return find_list(OFBA_TAG_SECTION, start); }
    OFBA_ATTR_LIST *find_symbol_list(uint32_t start = 0) { return find_list(OFBA_TAG_SYMBOL, start); }
    OFBA_ATTR *find_file_attr(uint32_t tag);
    OFBA_ATTR *find_file_attr_by_tag(OFBA_TAG *tag);

    OFBA_TAG *tag_record(uint32_t number);
    OFBA_TAG *tag_record_by_name(const char *name);
    OFBA_TAG *make_tag_record(uint32_t number);
    // Registers a record in the tag table (the machine database adds the vendor's tags).
    void add_tag_record(OFBA_TAG *tag);

    uint32_t index() const { return position; }
    void set_index(uint32_t i) { position = i; }
    OF_BUILD_ATTR_TABLE *table() const { return owner; }
    OBJECT_FILE *object_file() const { return owner->object_file(); }
    MZONE *mzone() const { return owner->mzone(); }

private:
    OFBA_ATTR_LIST *find_list(uint32_t scope, uint32_t start);
    SHASH *tags();

    OF_BUILD_ATTR_TABLE *owner;
    uint32_t length_ = 0;
    OF_PTR_ARRAY<OFBA_ATTR_LIST *> *lists;
    char *vendor_name = nullptr;
    uint32_t position;
    SHASH *tag_table = nullptr;
};

// One attribute list: its scope, the sections or symbols it applies to, its attributes.
class OFBA_ATTR_LIST {
public:
    OFBA_ATTR_LIST(OFBA_VENDOR_SCN *vendor, uint32_t position);
    virtual ~OFBA_ATTR_LIST() = default;
    // Index slots in stored form; a format may store indexes differently.
    virtual uint32_t get_index(uint32_t i);
    virtual void set_index(uint32_t i, uint32_t value);
    virtual uint32_t add_index(uint32_t value);

    OFBA_TAG *scope() const { return scope_tag; }
    uint32_t scope_number() const { return scope_tag ? scope_tag->number : 0; }
    void set_scope(uint32_t number);
    void set_scope_tag(OFBA_TAG *tag) { scope_tag = tag; }

    OFBA_ATTR *attr(uint32_t i);
    uint32_t attr_count() const { return attrs->size(); }
    OFBA_ATTR *new_attr();
    void delete_attr(uint32_t i);
    void clear();
    OFBA_ATTR *find_attr(uint32_t tag, uint32_t start = 0);
    OFBA_ATTR *find_attr_by_tag(OFBA_TAG *tag, uint32_t start = 0);
    void sort();
    void unsort() { sorted = false; }

    OF_SECTION *get_section(uint32_t i);
    uint32_t add_section(OF_SECTION *section);
    void delete_section_index(uint32_t i);
    uint32_t section_count();
    OF_SYMBOL *get_symbol(uint32_t i);
    uint32_t add_symbol(OF_SYMBOL *symbol);
    void delete_symbol_index(uint32_t i);
    uint32_t symbol_count();

    void delete_index(uint32_t i);
    uint32_t index_count() const { return indexes->size(); }
    // Follows a renumbering: entries of removed sections or symbols leave the list.
    void remap_indices(OF_PTR_ARRAY<uint32_t> &map);
    uint32_t stored_index(uint32_t i) const { return indexes->get(i); }
    // Appends an index in stored form (the reader's way in).
    uint32_t append_index(uint32_t stored);

    uint32_t length() const { return length_; }
    void set_length(uint32_t n) { length_ = n; }
    uint32_t index() const { return position; }
    void set_position(uint32_t i) { position = i; }
    OFBA_VENDOR_SCN *vendor_scn() const { return owner; }
    OBJECT_FILE *object_file() const { return owner->object_file(); }
    MZONE *mzone() const { return owner->mzone(); }

protected:
    void store_index(uint32_t i, uint32_t stored) {
        if (i < indexes->size()) (*indexes)[i] = stored;
    }

private:
    bool scope_is(uint32_t scope, const char *what, const char *kind);

    OFBA_TAG *scope_tag = nullptr;
    OFBA_VENDOR_SCN *owner;
    OF_PTR_ARRAY<OFBA_ATTR *> *attrs;
    OF_PTR_ARRAY<uint32_t> *indexes;
    uint32_t position;
    uint32_t length_ = 0;
    bool sorted = false;
};

// One attribute.
class OFBA_ATTR {
public:
    OFBA_ATTR(OFBA_ATTR_LIST *list, uint32_t position) : owner(list), position(position) {}

    OFBA_TAG *tag() const { return tag_; }
    uint32_t tag_number() const { return tag_ ? tag_->number : 0; }
    void set_tag(uint32_t number);
    void set_tag_record(OFBA_TAG *tag);
    uint32_t value() const { return value_; }
    void set_value(uint32_t v) { value_ = v; }
    const char *string() const { return string_; }
    void set_string(const char *s);
    int value_kind();
    const char *value_text();

    OFBA_ATTR_LIST *list() const { return owner; }
    uint32_t index() const { return position; }
    void set_position(uint32_t i) { position = i; }
    OBJECT_FILE *object_file() const { return owner->object_file(); }

private:
    OFBA_ATTR_LIST *owner;
    OFBA_TAG *tag_ = nullptr;
    uint32_t value_ = 0;
    char *string_ = nullptr;
    uint32_t position;
};

#endif
