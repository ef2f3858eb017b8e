/*
 * Stands in for a real object format so that tests can drive the base classes of the generic model
 * and see which calls they make. FAKE_FILE builds a section table, then a symbol table that points
 * to it, both in its memory zone, and the tables make their entries in a zone too. Attributes are
 * plain fields behind the virtual getters and setters, while counters and FIXED_LISTs record
 * loads, writes, index maps and state changes. Fields such as fail_state and read_result let a
 * test choose what a call answers. Calling FAKE_FILE::install() registers the factory that makes
 * these files for two format codes.
 */
#ifndef OBJMODEL_FAKE_FORMAT_H
#define OBJMODEL_FAKE_FORMAT_H

// A tiny object-file format for exercising the generic model: sections and symbols live
// in memory only; symbol entries may span two indices (an "auxiliary" index).

#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "file_manager.h"
#include "object_file.h"
#include "of_machine_db.h"
#include "of_reloc.h"
#include "of_section.h"
#include "of_string_table.h"
#include "of_symbol.h"

#include <new>
#include <ostream>
#include <vector>

class FAKE_FILE;

// The fakes live in zones, which run no destructors: their records are fixed arrays.
template <typename T> class FIXED_LIST {
public:
    // Values past the 512th are dropped, so a long recording keeps its first 512 and stays inside
    // the array.
    void push_back(T v) {
        if (n < 512) items[n++] = v;
    }
    void clear() { n = 0; }
    size_t size() const { return n; }
    // An index at or past the size gives T(), so reading entry 3 of a three-entry list of numbers
    // answers 0.
    T operator[](size_t i) const { return i < n ? items[i] : T(); }
    std::vector<T> vec() const { return std::vector<T>(items, items + n); }
    // Goes through vec(), so items left over in the array after clear() play no part in the
    // comparison.
    bool operator==(const std::vector<T> &v) const { return vec() == v; }

private:
    T items[512];
    size_t n = 0;
};

// Joins the values with commas, so 1, 4 and 9 print as 1,4,9. GoogleTest uses this operator to
// show a list in a failed expectation.
template <typename T> std::ostream &operator<<(std::ostream &os, const FIXED_LIST<T> &l) {
    for (size_t i = 0; i < l.size(); i++) os << (i ? "," : "") << l[i];
    return os;
}

// Being bss is the one content kind this section can take on: the text, data and rodata setters do
// nothing, and is_text() and is_data() answer false whatever was called before.
class FAKE_SECTION : public OF_SECTION {
public:
    FAKE_SECTION(OF_SECTION_TABLE *t, uint32_t i) : OF_SECTION(t, i) {}
    int enter_state(OF_STATE) override { return 0; }
    uint32_t get_load_address() override { return load; }
    void set_load_address(uint32_t a) override { load = a; }
    uint32_t get_run_address() override { return run; }
    void set_run_address(uint32_t a) override { run = a; }
    // Follows the bss flag, so make_bss() also takes the raw data away from the model's view.
    bool has_raw_data() override { return !bss; }
    uint32_t get_align() override { return align; }
    void set_align(uint32_t a) override { align = a; }
    bool is_loaded() override { return loaded; }
    void set_loaded(bool l) override { loaded = l; }
    bool is_text() override { return false; }
    void make_text() override {}
    bool is_data() override { return false; }
    void make_data() override {}
    void make_rodata() override {}
    bool is_bss() override { return bss; }
    void make_bss() override { bss = true; }
    // An address_unit_size of 0 counts as unset and gives 8; a value such as 16 is returned as it
    // is.
    uint32_t get_address_unit_size() override { return address_unit_size ? address_unit_size : 8; }
    uint32_t get_unit_size() override { return unit; }
    void set_unit_size(uint32_t u) override { unit = u; }
    uint32_t get_size() override { return size; }
    void set_size(uint32_t s) override { size = s; }
    uint32_t get_file_offset() override { return 0; }
    bool is_build_attr_section() override { return false; }
    // The count and the lookup both follow relocs: a null pointer means no tables, otherwise there
    // is one, at index 0.
    uint32_t get_reloc_table_count() override { return relocs ? 1 : 0; }
    OF_RELOC_TABLE *get_reloc_table(uint32_t i) override { return i == 0 ? relocs : nullptr; }
    void clear() override {}

    uint32_t load = 0, run = 0, align = 1, unit = 0, size = 0;
    bool loaded = true, bss = false;
    OF_RELOC_TABLE *relocs = nullptr;
};

class FAKE_SECTION_TABLE : public OF_SECTION_TABLE {
public:
    explicit FAKE_SECTION_TABLE(OBJECT_FILE *f) : OF_SECTION_TABLE(f) {}
    int enter_state(OF_STATE) override { return 0; }
    uint32_t get_entry_size() override { return 16; }
    uint32_t get_file_offset() override { return 0; }
    // Placement new puts the section in the zone, so it must hold nothing that needs a destructor
    // to release it.
    OF_SECTION *alloc_section(uint32_t index) override { return new (mzone()) FAKE_SECTION(this, index); }
    int read_table() override { return 0; }
    // Counts each call, even one that creates nothing. A section is made only for an index below
    // the count whose slot is empty, so after preset(3) two calls for index 1 answer the same
    // object and leave loads at 2.
    OF_SECTION *load_section(uint32_t index) override {
        loads++;
        if (index < count && !stored_section(index)) store_section(index, alloc_section(index));
        return stored_section(index);
    }
    // Goes through load_section(), so both counters move: with three sections, one call adds 1 to
    // load_all_calls and 3 to loads.
    void load_all() override {
        load_all_calls++;
        for (uint32_t i = 0; i < count; i++) load_section(i);
    }
    // The map is copied before the base class gets it, so last_map shows what was passed in,
    // whatever the base class then does. Clearing first leaves just the latest call on record.
    void remap_indices(OF_PTR_ARRAY<uint32_t> &map) override {
        last_map.clear();
        for (uint32_t i = 0; i < map.size(); i++) last_map.push_back(map.get(i));
        OF_SECTION_TABLE::remap_indices(map);
    }
    // Pretends the file's records hold n sections.
    void preset(uint32_t n) { set_count(n); }
    // Reads index_map without a null check, so call it only while the base class holds a map.
    uint32_t index_map_entry(uint32_t i) { return index_map->get(i); }

    int loads = 0, load_all_calls = 0;
    FIXED_LIST<uint32_t> last_map;
};

class FAKE_SYMBOL : public OF_SYMBOL {
public:
    FAKE_SYMBOL(OF_SYMBOL_TABLE *t, uint32_t i) : OF_SYMBOL(t, i) {}
    uint32_t get_value() override { return value; }
    void set_value(uint32_t v) override { value = v; }
    // A section_id of all ones means no section; it is also the starting value, so a new symbol
    // has none until an id is set.
    bool has_section() override { return section_id != 0xFFFFFFFFu; }
    uint32_t get_size() override { return size; }
    void set_size(uint32_t s) override { size = s; }
    OF_SYMBOL_KIND get_kind() override { return kind; }
    void set_kind(OF_SYMBOL_KIND k) override { kind = k; }
    OF_SYMBOL_BINDING get_binding() override { return binding; }
    OF_SYMBOL_TYPE get_type() override { return type; }
    uint32_t get_section_id() override { return section_id; }
    void set_section_id(uint32_t id) override { section_id = id; }
    void write_entry() override { writes++; }
    // Changes just the binding and the type; the section id, value and kind stay as they were.
    void make_section_symbol() override {
        binding = OFSB_LOCAL;
        type = OFST_SECTION;
    }

    uint32_t value = 0, size = 0, section_id = 0xFFFFFFFFu;
    OF_SYMBOL_KIND kind = OFSK_DEFINED;
    OF_SYMBOL_BINDING binding = OFSB_GLOBAL;
    OF_SYMBOL_TYPE type = OFST_NONE;
    // Number of indices the entry takes up, which next_index() uses to step over auxiliary ones.
    uint32_t span = 1;
    int writes = 0;
};

class FAKE_SYMBOL_TABLE : public OF_SYMBOL_TABLE {
public:
    FAKE_SYMBOL_TABLE(OBJECT_FILE *f, OF_SECTION_TABLE *st) : OF_SYMBOL_TABLE(f), sections(st) {}
    int enter_state(OF_STATE) override { return 0; }
    // Steps over the whole entry: from a symbol at index 4 with span 2 the next index is 6, while
    // from an empty slot at 4 it is 5.
    uint32_t next_index(uint32_t index) override {
        OF_SYMBOL *s = stored_symbol(index);
        return index + (s ? static_cast<FAKE_SYMBOL *>(s)->span : 1);
    }
    uint32_t get_entry_size() override { return 8; }
    OF_SYMBOL *alloc_symbol(uint32_t index) override { return new (mzone()) FAKE_SYMBOL(this, index); }
    // Records the request and creates nothing, unlike the section table, so a test sees in loaded
    // which indices were asked for and in what order.
    OF_SYMBOL *load_symbol(uint32_t index) override {
        loaded.push_back(index);
        return stored_symbol(index);
    }
    void load_all() override {}
    OF_SECTION_TABLE *get_section_table() override { return sections; }
    uint32_t remap_indices(OF_PTR_ARRAY<uint32_t> &map) override {
        last_map.clear();
        for (uint32_t i = 0; i < map.size(); i++) last_map.push_back(map.get(i));
        return OF_SYMBOL_TABLE::remap_indices(map);
    }
    // An entry spanning two indices, as a symbol with one auxiliary record.
    FAKE_SYMBOL *new_wide_symbol() {
        // If new_symbol() puts the entry at index 3 and leaves the count at 4, the count becomes
        // 5: index 4 is the auxiliary one, and next_index(3) answers 5. Span and count must grow
        // together, or a walk over the table would end at a wrong index.
        auto *s = static_cast<FAKE_SYMBOL *>(new_symbol());
        s->span = 2;
        set_count(count + 1);
        return s;
    }

    OF_SECTION_TABLE *sections;
    FIXED_LIST<uint32_t> loaded;
    FIXED_LIST<uint32_t> last_map;
};

// The offset and the section offset share one field, so setting either changes both. Once made
// internal, a relocation has no method here that turns it back.
class FAKE_RELOC : public OF_RELOC {
public:
    FAKE_RELOC(OF_RELOC_TABLE *t, uint32_t i) : OF_RELOC(t, i) {}
    const OF_RELOC_TYPE *get_type() override { return type; }
    void set_type(const OF_RELOC_TYPE *t) override { type = t; }
    uint32_t get_symbol_index() override { return sym; }
    void set_symbol_index(uint32_t i) override { sym = i; }
    OF_SYMBOL *get_symbol() override;
    const char *get_symbol_name() override;
    uint32_t get_offset() override { return offset; }
    void set_offset(uint32_t v) override { offset = v; }
    bool has_absolute_offset() override { return false; }
    uint32_t get_section_offset() override { return offset; }
    void set_section_offset(uint32_t v) override { offset = v; }
    int32_t get_addend() override { return addend; }
    void set_addend(int32_t v) override { addend = v; }
    bool is_internal() override { return internal; }
    void make_internal() override { internal = true; }
    void write_entry() override { writes++; }

    uint32_t sym = 0, offset = 0;
    int32_t addend = 0;
    bool internal = false;
    int writes = 0;
};

class FAKE_RELOC_TABLE : public OF_RELOC_TABLE {
public:
    FAKE_RELOC_TABLE(OBJECT_FILE *f, OF_SECTION *s) : OF_RELOC_TABLE(f), section(s) {}
    int enter_state(OF_STATE) override { return 0; }
    OF_SECTION *get_section() override { return section; }
    uint32_t get_entry_size() override { return 8; }
    OF_RELOC *alloc_reloc(uint32_t index) override { return new (mzone()) FAKE_RELOC(this, index); }
    OF_RELOC *load_reloc(uint32_t index) override { return stored_reloc(index); }
    void load_all() override {}
    // Does nothing, so relocations keep their old symbol indices when symbols are renumbered
    // through this table.
    void remap_symbol_indices(OF_PTR_ARRAY<uint32_t> &) override {}
    OF_SECTION *section;
};

class FAKE_STRING_TABLE : public OF_STRING_TABLE {
public:
    using OF_STRING_TABLE::OF_STRING_TABLE;
    int enter_state(OF_STATE) override { return 0; }
};

class FAKE_FILE : public OBJECT_FILE {
public:
    explicit FAKE_FILE(const OF_FILE_INFO &info) : OBJECT_FILE(info) { build_tables(); }
    // The section table comes first because the symbol table is constructed with a pointer to it.
    void build_tables() {
        sections = new (mzone()) FAKE_SECTION_TABLE(this);
        symbols = new (mzone()) FAKE_SYMBOL_TABLE(this, sections);
    }

    // The state is recorded before the failure check, so a refused state appears in entered as
    // well. Setting fail_state makes entry into that one state answer -1.
    int enter_state(OF_STATE s) override {
        entered.push_back(s);
        return s == fail_state ? -1 : 0;
    }
    OF_FORMAT_VERSION get_format_version() override { return version; }
    OF_FILE_TYPE get_file_type() override { return type; }
    void set_file_type(OF_FILE_TYPE t) override { type = t; }
    uint32_t get_time_stamp() override { return stamp; }
    void set_time_stamp(uint32_t s) override { stamp = s; }
    OF_MACHINE get_machine() override { return machine; }
    bool has_entry_point() override { return true; }
    uint32_t get_entry_point() override { return entry; }
    void set_entry_point(uint32_t a) override { entry = a; }
    // An endian of 0 means not set and reads as little-endian; the control data follows the same
    // answer.
    OF_ENDIAN get_endian() override { return endian ? endian : OF_ENDIAN_LITTLE; }
    void set_endian(OF_ENDIAN e) override { endian = e; }
    OF_ENDIAN get_control_data_endian() override { return get_endian(); }
    bool has_build_attributes() override { return false; }
    OF_BUILD_ATTR_TABLE *get_build_attr_table() override { return nullptr; }
    const char *get_vendor() override { return vendor; }
    const char *get_compiler() override { return nullptr; }
    const char *get_compiler_version() override { return nullptr; }
    OF_SECTION_TABLE *get_section_table() override { return sections; }
    OF_SYMBOL_TABLE *get_symbol_table() override { return symbols; }
    int dump_xml(XMLGEN &xml) override {
        xml.tag_begin(xml_tag(124));
        xml.tag_value(xml_tag(125), 1ul);
        xml.tag_end(xml_tag(124));
        return 0;
    }
    // Touches no input: it counts the call and answers read_result, which a test can set to play a
    // failed read.
    int read(const OF_FILE_INFO &) override {
        reads++;
        return read_result;
    }
    // Refuses a null file with -1. Otherwise the output is the string FAKE, sent by
    // put_file_data() while file points at the target. That pointer is cleared before the target
    // is closed, so no closed handle stays in it, and closing happens only when info says the file
    // is owned.
    int write(const OF_FILE_INFO &info) override {
        if (!info.file) return -1;
        DATA_MAP out(mzone(), 16);
        out.string_write("FAKE");
        file = info.file;
        int rc = put_file_data(&out, 0);
        file = nullptr;
        if (info.owns_file) mf_close(info.file);
        return rc;
    }
    using OBJECT_FILE::dump;
    using OBJECT_FILE::dump_xml;
    using OBJECT_FILE::read;
    using OBJECT_FILE::write;

    // Fresh tables follow the base reset, so table pointers fetched earlier must be fetched again.
    // This method leaves the recordings and the preset answers as they are.
    void reset() override {
        OBJECT_FILE::reset();
        build_tables();
    }

    FAKE_SECTION_TABLE *sections;
    FAKE_SYMBOL_TABLE *symbols;
    FIXED_LIST<OF_STATE> entered;
    OF_STATE fail_state = -1;
    OF_FILE_TYPE type = OFT_RELOCATABLE;
    uint32_t stamp = 0, entry = 0x8000;
    const char *vendor = "";
    int reads = 0, read_result = 0;

    static OBJECT_FILE *factory(const OF_FILE_INFO &info) { return new FAKE_FILE(info); }
    static void install() {
        OBJECT_FILE::register_format(OFF_ELF, factory);
        OBJECT_FILE::register_format(OFF_VQCOFF, factory);
    }
};

// Looks the symbol up by index at each call, so a changed sym takes effect at once.
inline OF_SYMBOL *FAKE_RELOC::get_symbol() { return object_file()->get_symbol_table()->get_symbol(sym); }
inline const char *FAKE_RELOC::get_symbol_name() {
    OF_SYMBOL *s = get_symbol();
    // A relocation without a symbol gives an empty name instead of null.
    return s ? s->name() : "";
}

#endif
