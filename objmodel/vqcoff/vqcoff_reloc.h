/*
 * Holds one section's relocation entries as records in host byte order, backed by a byte map with
 * the disk form. Entries are created from the map when first asked for, and locking the table
 * sorts them and encodes them back into it. Edits are allowed up to the locked state; from then on
 * each edit also rewrites the entry's slot in the map, so records and bytes stay in step. Which
 * fields an entry has depends on its type, so the type must be known before decoding.
 */
#ifndef OBJMODEL_VQCOFF_RELOC_H
#define OBJMODEL_VQCOFF_RELOC_H

// VQ-COFF relocation entries (10 bytes in version 0, 12 in versions 1 and 2) and the one
// relocation table of a section. The form of an entry follows from its type's template.

#include "of_reloc.h"
#include "vqcoff_records.h"

class VQCOFF_FILE;
class VQCOFF_SECTION;

class VQCOFF_RELOC_TABLE : public OF_RELOC_TABLE {
public:
    VQCOFF_RELOC_TABLE(VQCOFF_SECTION *section, DATA_MAP *bytes);

    int enter_state(OF_STATE s) override;
    OF_SECTION *get_section() override;
    uint32_t get_entry_size() override;
    OF_RELOC *alloc_reloc(uint32_t index) override;
    OF_RELOC *load_reloc(uint32_t index) override;
    void load_all() override;
    void remap_symbol_indices(OF_PTR_ARRAY<uint32_t> &map) override;
    VQCOFF_RELOC_TABLE *as_vqcoff() override { return this; }

    VQCOFF_FILE *vqcoff_file() const;
    VQCOFF_SECTION *section() const { return section_; }
    // Entries call this when their address changes; the table does not notice by itself.
    void mark_unsorted() { sorted = false; }
    int lock();
    int dump_xml(XMLGEN &xml);

private:
    VQCOFF_SECTION *section_;
};

class VQCOFF_RELOC : public OF_RELOC {
public:
    VQCOFF_RELOC(VQCOFF_RELOC_TABLE *table, uint32_t index) : OF_RELOC(table, index) {}

    const OF_RELOC_TYPE *get_type() override { return type; }
    void set_type(const OF_RELOC_TYPE *t) override;
    uint32_t get_symbol_index() override;
    void set_symbol_index(uint32_t index) override;
    OF_SYMBOL *get_symbol() override;
    const char *get_symbol_name() override;
    uint32_t get_offset() override { return r.u32(0); }
    void set_offset(uint32_t v) override;
    bool has_absolute_offset() override { return false; }
    uint32_t get_section_offset() override;
    void set_section_offset(uint32_t v) override;
    int32_t get_addend() override { return disp(); }
    void set_addend(int32_t v) override { set_disp(static_cast<uint16_t>(v)); }
    bool is_internal() override;
    void make_internal() override;
    void fill_info_table(TEXT_TABLE &table) override;
    void write_entry() override;

    // Bytes 4 to 6 overlap the symbol index and the 32-bit value, so the field accessors have
    // meaning only for types with a field template.
    uint8_t field_offset() const { return r.b[4]; }
    void set_field_offset(uint8_t v) {
        change([&] { r.b[4] = v; });
    }
    uint8_t field_size() const { return r.b[5]; }
    void set_field_size(uint8_t v) {
        change([&] { r.b[5] = v; });
    }
    uint8_t word_size() const { return r.b[6]; }
    void set_word_size(uint8_t v) {
        change([&] { r.b[6] = v; });
    }
    uint32_t spc() const { return r.u32(4); }
    void set_spc(uint32_t v) {
        change([&] { r.set32(4, v); });
    }
    uint32_t uval() const { return r.u32(4); }
    void set_uval(uint32_t v) {
        change([&] { r.set32(4, v); });
    }
    uint16_t disp();
    void set_disp(uint16_t v);
    void read();
    void encode();
    VQCOFF_FILE *vqcoff_file();
    // Writing through this reference skips the state check and the rewrite of encoded bytes that
    // change() performs.
    vq::RELOC &record() { return r; }

private:
    bool v0();
    vq::RELOC_FORM form() const;
    // Common path of the setters: refuses edits past the locked state, applies f, then refreshes
    // the encoded bytes if they already exist. While the table is open no rewrite is needed, since
    // locking encodes every entry.
    template <typename F> void change(F f) {
        require_at_most(OFS_LOCKED);
        f();
        if (state() == OFS_LOCKED) write_entry();
    }
    vq::RELOC r{};
};

#endif
