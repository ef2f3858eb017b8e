/*
 * Keeps VQ-COFF symbols and line-number entries in memory as raw record images, from which the
 * getters decode a field at each call. The two halves are tied by symbol index: a line-number
 * entry that opens a function stores the index of that function's symbol. When symbols move, the
 * line tables therefore have to follow, and remap_symbol_indices takes the same kind of map that
 * relayout fills. Auxiliary entries take up indices too, so symbol indices can have gaps and a
 * walk goes through next_index rather than adding one.
 */
#ifndef OBJMODEL_VQCOFF_SYMBOL_H
#define OBJMODEL_VQCOFF_SYMBOL_H

// VQ-COFF symbols with their auxiliary entries, and the line-number tables of the sections.

#include "bit_vector.h"
#include "of_symbol.h"
#include "vqcoff_records.h"

class SHASH;
class VQCOFF_FILE;
class VQCOFF_SECTION;
class VQCOFF_SYMBOL;

class VQCOFF_SYMBOL_TABLE : public OF_SYMBOL_TABLE {
public:
    VQCOFF_SYMBOL_TABLE(VQCOFF_FILE *file, DATA_MAP *bytes);

    int enter_state(OF_STATE s) override;
    uint32_t next_index(uint32_t index) override;
    uint32_t get_entry_size() override { return vq::SYMESZ; }
    OF_SYMBOL *alloc_symbol(uint32_t index) override;
    OF_SYMBOL *load_symbol(uint32_t index) override;
    void load_all() override;
    void update_index_references() override;
    OF_SECTION_TABLE *get_section_table() override;
    VQCOFF_SYMBOL_TABLE *as_vqcoff() override { return this; }

    // VQCOFF_FILE is only declared here, so a static_cast down from the base pointer would not
    // compile. The reinterpret_cast adjusts nothing, which means the base must sit at the very
    // start of VQCOFF_FILE.
    VQCOFF_FILE *vqcoff_file() const { return reinterpret_cast<VQCOFF_FILE *>(file); }
    VQCOFF_SYMBOL *vqcoff_symbol(uint32_t index);
    DATA_MAP *bytes() const { return entry_data; }
    uint32_t file_offset() const { return offset; }
    void set_file_offset(uint32_t o) { offset = o; }
    int dump_xml(XMLGEN &xml);
    void delete_null_symbols();
    void group_symbols();
    void update_aux_entries();
    void remove_debug_symbols();
    int encode();
    // Moves the entries after one symbol by a change of its auxiliary count.
    void shift_after(uint32_t index, uint32_t old_span, int32_t delta);
    // Replaces the symbol array by one laid out from `order`; map gets the moves.
    void relayout(VQCOFF_SYMBOL **order, uint32_t n, uint32_t positions, OF_PTR_ARRAY<uint32_t> &map);

    // Sets each function's x_lnnoptr from the laid-out line numbers.
    void update_line_pointers();

private:
    uint32_t offset = 0;
    BIT_VECTOR *starts = nullptr; // indices where a symbol starts, as read
    bool decoded = false;         // every symbol is in memory
};

class VQCOFF_SYMBOL : public OF_SYMBOL {
public:
    VQCOFF_SYMBOL(VQCOFF_SYMBOL_TABLE *table, uint32_t index) : OF_SYMBOL(table, index) {}

    uint32_t get_value() override { return s.u32(vq::N_VALUE); }
    void set_value(uint32_t v) override;
    // Section numbers count from 1. Zero marks an undefined symbol and negative values mark
    // absolute or debug symbols, so none of these has a section.
    bool has_section() override { return scnum() > 0; }
    uint32_t get_size() override;
    void set_size(uint32_t size) override;
    OF_SYMBOL_KIND get_kind() override;
    void set_kind(OF_SYMBOL_KIND kind) override;
    OF_SYMBOL_BINDING get_binding() override;
    OF_SYMBOL_TYPE get_type() override;
    void fill_info_table(TEXT_TABLE &table) override;
    // Turns the 1-based section number into a 0-based id: 3 becomes 2. Check has_section first,
    // because 0 wraps to 0xFFFFFFFF.
    uint32_t get_section_id() override { return static_cast<uint32_t>(scnum() - 1); }
    void set_section_id(uint32_t id) override;
    void write_entry() override;
    void make_section_symbol() override;
    VQCOFF_SYMBOL *as_vqcoff() override { return this; }

    // The cast restores the sign of the stored 16 bits, so 0xFFFF reads as -1 and not 65535.
    int16_t scnum() const { return static_cast<int16_t>(s.u16(vq::N_SCNUM)); }
    uint8_t get_numaux() const { return s.b[vq::N_NUMAUX]; }
    // The record holds the count in one byte, so 255 is the limit although the parameter is wider.
    // A new count also moves the later symbols: going from 0 to 1 turns the next index from 8 into
    // 9.
    void set_numaux(uint32_t n);
    uint8_t get_sclass() const { return s.b[vq::N_SCLASS]; }
    void set_sclass(uint8_t c);
    uint16_t get_storage_type() const { return s.u16(vq::N_TYPE); }
    void set_storage_type(uint16_t w);
    // The basic type is the low four bits and the derived types lie above them: 0x24 gives basic
    // type 4, with 2 as the first derived type.
    uint32_t get_basic_type() const { return s.u16(vq::N_TYPE) & 0xFu; }
    void set_basic_type(uint32_t t);
    uint32_t get_derived_type(uint32_t level) const;
    void set_derived_type(uint32_t level, uint32_t d);
    // Only the first auxiliary entry is kept. Index 0 gives a pointer even when the symbol has
    // none, so test get_numaux first.
    vq::AUXENT *get_aux(uint32_t i) { return i == 0 ? &a : nullptr; }
    vq::VQCOFF_AUX_KIND aux_kind();
    vq::SYMENT &record() { return s; }
    int dump_xml(XMLGEN &xml);
    void read_entry(DATA_MAP &bytes, bool swap);
    void encode_name();
    // Raw setters of the record (no state checks), for the table's own passes.
    void put_numaux(uint8_t n) { s.b[vq::N_NUMAUX] = n; }
    uint32_t aux32(uint32_t at) const { return a.u32(at); }
    // Changes the image in memory only. Unlike a change followed by through(), it writes nothing
    // when the table is locked.
    void set_aux32(uint32_t at, uint32_t v) { a.set32(at, v); }
    uint16_t aux16(uint32_t at) const { return a.u16(at); }
    void set_aux16(uint32_t at, uint16_t v) { a.set16(at, v); }

    static const char *basic_type_name(uint32_t t);
    static const char *derived_type_name(uint32_t d);
    static const char *storage_class_name(uint32_t c);

private:
    VQCOFF_SYMBOL_TABLE *vtable() const { return static_cast<VQCOFF_SYMBOL_TABLE *>(table); }
    // Writes the entry at once in the locked state and does nothing in any other, so change the
    // record before calling it.
    void through() {
        if (state() == OFS_LOCKED) write_entry();
    }
    vq::SYMENT s{};
    vq::AUXENT a{};
};

class VQCOFF_LNNO_TABLE;

class VQCOFF_LNNO {
public:
    VQCOFF_LNNO(VQCOFF_LNNO_TABLE *table, uint32_t index) : table(table), index_(index) {}

    // Shares its four bytes with get_address; is_start tells which reading is valid.
    uint32_t get_symbol_index() const { return l.u32(0); }
    uint32_t get_address() const { return l.u32(0); }
    uint16_t get_line() const { return l.u16(4); }
    uint32_t get_index() const { return index_; }
    void set_index(uint32_t i) { index_ = i; }
    bool is_start() const { return get_line() == 0; }
    uint32_t function() const { return owner; }
    void set_function(uint32_t f) { owner = f; }
    void set_symbol_index(uint32_t index);
    void set_address(uint32_t a);
    void set_line(uint16_t n);
    void read(DATA_MAP &bytes, bool swap) { vq::decode_lineno(bytes, l, swap); }
    void write(DATA_MAP &bytes, bool swap) { vq::encode_lineno(bytes, l, swap); }
    void rewrite();

private:
    VQCOFF_LNNO_TABLE *table;
    uint32_t index_;
    // Not part of the file record: read and write transfer only l, so this has to be set
    // separately.
    uint32_t owner = 0;
    vq::LINENO l{};
};

class VQCOFF_LNNO_TABLE : public OF_STATE_MACHINE {
public:
    VQCOFF_LNNO_TABLE(VQCOFF_SECTION *section, DATA_MAP *bytes);

    int enter_state(OF_STATE s) override;
    virtual VQCOFF_LNNO *alloc_lnno(uint32_t index);

    uint32_t get_count();
    uint32_t get_entry_size() const { return vq::LINESZ; }
    uint32_t get_file_offset() const { return offset; }
    VQCOFF_LNNO *get_lnno(uint32_t index);
    VQCOFF_LNNO *new_lnno(OF_SYMBOL *function);
    void delete_lnno(uint32_t index);
    void compact();
    void clear();
    uint32_t func_lnno_count(OF_SYMBOL *function);
    uint32_t func_lnno_offset(OF_SYMBOL *function);
    void remap_symbol_indices(OF_PTR_ARRAY<uint32_t> &map);
    void sort();
    int lock_table();
    void fill_table(TEXT_TABLE &table);
    int dump(MANAGED_FILE *file);
    int dump_xml(XMLGEN &xml);
    void load_all();
    void register_function(VQCOFF_LNNO *start);
    VQCOFF_SECTION *section() const { return section_; }
    VQCOFF_FILE *vqcoff_file() const { return vfile; }
    DATA_MAP *bytes() const { return data; }
    // Line numbers are written at the section's s_lnnoptr; set when the file is laid out.
    void set_file_offset(uint32_t o) { offset = o; }

private:
    void set_count(uint32_t n);
    int compare(VQCOFF_LNNO *a, VQCOFF_LNNO *b);
    void quick_sort(uint32_t first, uint32_t n);
    void swap_entries(uint32_t i, uint32_t j);
    VQCOFF_LNNO *find_start(OF_SYMBOL *function);

    VQCOFF_SECTION *section_;
    VQCOFF_FILE *vfile;
    DATA_MAP *data;
    OF_PTR_ARRAY<VQCOFF_LNNO *> *entries;
    BIT_VECTOR *marks;
    SHASH *functions;
    // A table without entries counts as sorted.
    bool sorted = true;
    uint32_t offset;
};

#endif
