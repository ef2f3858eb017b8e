/*
 * Maps the generic section interface onto raw VQ-COFF header records. A VQCOFF_SECTION answers
 * questions about type, alignment, load state and addresses straight from the flag and address
 * fields of its VQCOFF_SECTION_HEADER, so there is no second copy to keep in step. The header asks
 * its VQCOFF_FILE for the version whenever an answer depends on it. Relocation, line-number and
 * attribute tables hang off the section as pointers that start out null, beside the raw byte maps
 * of the first two. The attribute lists shift stored indexes by one, so callers go on counting
 * from 0.
 */
#ifndef OBJMODEL_VQCOFF_SECTION_H
#define OBJMODEL_VQCOFF_SECTION_H

// VQ-COFF sections: the header in the version's layout with its limits, the section with its
// relocation and line-number bytes, the table that reads, lays out and writes them, and the
// build-attribute table of "$build.attributes".

#include "of_build_attr.h"
#include "of_section.h"
#include "vqcoff_file.h"

// Pointers to these are enough here, because vqcoff_reloc.h is included at the very end, once the
// section and its table are complete. Moving that include to the top would put it ahead of the
// types declared here.
class VQCOFF_RELOC_TABLE;
class VQCOFF_LNNO_TABLE;
class VQCOFF_BUILD_ATTR_TABLE;

// One section header; every accessor follows the owning file's version.
class VQCOFF_SECTION_HEADER {
public:
    explicit VQCOFF_SECTION_HEADER(VQCOFF_FILE *file) : file(file) {}

    void read(DATA_MAP &map);
    void write(DATA_MAP &map);
    const char *get_name();
    void set_name(const char *name);
    uint32_t paddr() const { return ok() ? h.u32(vq::S_PADDR) : 0; }
    void set_paddr(uint32_t v) { put32(vq::S_PADDR, v); }
    uint32_t vaddr() const { return ok() ? h.u32(vq::S_VADDR) : 0; }
    void set_vaddr(uint32_t v) { put32(vq::S_VADDR, v); }
    uint32_t size() const { return ok() ? h.u32(vq::S_SIZE) : 0; }
    void set_size(uint32_t v) { put32(vq::S_SIZE, v); }
    uint32_t scnptr() const { return ok() ? h.u32(vq::S_SCNPTR) : 0; }
    void set_scnptr(uint32_t v) { put32(vq::S_SCNPTR, v); }
    uint32_t relptr() const { return ok() ? h.u32(vq::S_RELPTR) : 0; }
    void set_relptr(uint32_t v) { put32(vq::S_RELPTR, v); }
    uint32_t lnnoptr() const { return ok() ? h.u32(vq::S_LNNOPTR) : 0; }
    void set_lnnoptr(uint32_t v) { put32(vq::S_LNNOPTR, v); }
    uint32_t nreloc() const;
    void set_nreloc(uint32_t v);
    uint32_t nlnno() const;
    void set_nlnno(uint32_t v);
    uint32_t flags() const;
    void set_flags(uint32_t v);
    // Both helpers read and write back through flags() and set_flags(), so they need no knowledge
    // of how a version stores its flags.
    void or_flags(uint32_t v) { set_flags(flags() | v); }
    void andnot_flags(uint32_t v) { set_flags(flags() & ~v); }
    // Gives 0 for a file that is not version 2, without reading the record byte.
    uint32_t mwidth() const { return v2() ? h.b[vq::S2_MWIDTH] : 0; }
    void set_mwidth(uint32_t v);
    uint32_t page() const;
    void set_page(uint32_t v);
    // Hands out the raw record, past the ok() test that guards the 32-bit accessors.
    vq::SCNHDR &record() { return h; }

private:
    // Gate for the 32-bit fields: when it fails, the getters return 0 and put32() drops the write,
    // so a caller cannot tell a refused read from a field that holds 0.
    bool ok() const;
    bool v2() const { return file->is_v2(); }
    void put32(uint32_t at, uint32_t v) {
        if (ok()) h.set32(at, v);
    }
    const char *version_text() const { return file->is_v0() ? "0" : "1"; }

    VQCOFF_FILE *file;
    vq::SCNHDR h{};
};

class VQCOFF_SECTION : public OF_SECTION {
public:
    VQCOFF_SECTION(VQCOFF_SECTION_TABLE *table, uint32_t index);

    int enter_state(OF_STATE s) override;
    void set_name(const char *name) override;
    // The load address is the header's virtual address field and the run address is the physical
    // one; swapping the two would exchange load and run placement.
    uint32_t get_load_address() override { return hdr.vaddr(); }
    void set_load_address(uint32_t a) override;
    uint32_t get_run_address() override { return hdr.paddr(); }
    void set_run_address(uint32_t a) override;
    bool has_raw_data() override { return !(hdr.flags() & STYP_BSS); }
    // The flags hold the alignment as a power of two, starting at bit 8: a field value of 3 gives
    // 1 << 3 = 8, and an empty field gives 1.
    uint32_t get_align() override { return 1u << ((hdr.flags() & ALIGN_MASK) >> 8); }
    void set_align(uint32_t a) override;
    // One of the three flags is enough to make the section count as not loaded.
    bool is_loaded() override { return !(hdr.flags() & (STYP_COPY | STYP_DSECT | STYP_NOLOAD)); }
    void set_loaded(bool loaded) override;
    bool is_text() override { return hdr.flags() & STYP_TEXT; }
    void make_text() override { make_type(STYP_TEXT); }
    bool is_data() override { return hdr.flags() & STYP_DATA; }
    void make_data() override { make_type(STYP_DATA); }
    // Read-only data gets the same type flag as writable data, so is_data() cannot tell the two
    // apart.
    void make_rodata() override { make_type(STYP_DATA); }
    bool is_bss() override { return hdr.flags() & STYP_BSS; }
    void make_bss() override { make_type(STYP_BSS); }
    uint32_t get_address_unit_size() override;
    // Comes from a version 2 field, so it is 0 for files of other versions.
    uint32_t get_unit_size() override { return hdr.mwidth(); }
    void set_unit_size(uint32_t bits) override;
    uint32_t get_size() override;
    void set_size(uint32_t size) override;
    // A BSS section has no bytes in the file, so its header's pointer is ignored and 0 is
    // returned.
    uint32_t get_file_offset() override { return has_raw_data() ? hdr.scnptr() : 0; }
    bool is_build_attr_section() override;
    uint32_t get_reloc_table_count() override;
    OF_RELOC_TABLE *get_reloc_table(uint32_t index) override;
    OF_RELOC *new_reloc(bool with_addend) override;
    void clear() override;
    void fill_info_table(TEXT_TABLE &table) override;
    VQCOFF_SECTION *as_vqcoff() override { return this; }
    virtual VQCOFF_RELOC_TABLE *new_reloc_table();
    virtual VQCOFF_LNNO_TABLE *new_lnno_table();

    VQCOFF_SECTION_HEADER &header() { return hdr; }
    VQCOFF_FILE *vqcoff_file() { return static_cast<VQCOFF_FILE *>(object_file()); }
    uint32_t sh_page() const { return hdr.page(); }
    void set_sh_page(uint32_t page);
    // Leaves the alignment bits out; get_align() is the way to read those.
    uint32_t sh_flags() const { return hdr.flags() & ~ALIGN_MASK; }
    void add_sh_flags(uint32_t mask);
    void del_sh_flags(uint32_t mask);
    // True when the low eight flag bits are all clear; flags above them, such as the alignment, do
    // not count.
    bool is_regular() const { return (hdr.flags() & 0xFF) == 0; }
    bool is_dummy() const { return hdr.flags() & STYP_DSECT; }
    bool is_noload() const { return hdr.flags() & STYP_NOLOAD; }
    bool is_copy() const { return hdr.flags() & STYP_COPY; }
    bool is_block() const { return hdr.flags() & STYP_BLOCK; }
    bool is_pass() const { return hdr.flags() & STYP_PASS; }
    bool is_clink() const { return hdr.flags() & STYP_CLINK; }
    bool is_vector() const { return hdr.flags() & STYP_VECTOR; }
    bool is_padded() const { return hdr.flags() & STYP_PADDED; }
    bool is_icode() const { return hdr.flags() & STYP_ICODE; }
    VQCOFF_RELOC_TABLE *reloc_table();
    VQCOFF_LNNO_TABLE *lnno_table();
    VQCOFF_BUILD_ATTR_TABLE *build_attr_table();
    DATA_MAP *reloc_bytes() const { return relocs_data; }
    DATA_MAP *lnno_bytes() const { return lnno_data; }
    bool has_relocs();
    bool has_lnnos();
    uint32_t reloc_byte_count();
    uint32_t lnno_byte_count();
    static const char *styp_name(uint32_t flag);
    int write_contents();
    int dump_xml(XMLGEN &xml);
    int lock_section();

private:
    void make_type(uint32_t type);

    VQCOFF_SECTION_HEADER hdr;
    VQCOFF_RELOC_TABLE *relocs = nullptr;
    // Has no default value, unlike the table pointers around it, so the constructor must set it;
    // the same holds for lnno_data.
    DATA_MAP *relocs_data;
    VQCOFF_LNNO_TABLE *lnnos = nullptr;
    DATA_MAP *lnno_data;
    VQCOFF_BUILD_ATTR_TABLE *attrs = nullptr;
};

class VQCOFF_SECTION_TABLE : public OF_SECTION_TABLE {
public:
    explicit VQCOFF_SECTION_TABLE(VQCOFF_FILE *file);

    int enter_state(OF_STATE s) override;
    uint32_t get_entry_size() override;
    uint32_t get_file_offset() override { return file_offset; }
    OF_SECTION *alloc_section(uint32_t index) override;
    // Does nothing and reports success, because the position, entry size and count are needed to
    // read the headers; the overload below takes them.
    int read_table() override { return 0; }
    int read_table(uint32_t offset, uint32_t entry_size, uint32_t count);
    OF_SECTION *load_section(uint32_t index) override;
    void load_all() override;
    int dump(MANAGED_FILE *file) override;
    void update_index_references() override;
    VQCOFF_SECTION_TABLE *as_vqcoff() override { return this; }

    VQCOFF_FILE *vqcoff_file() const { return static_cast<VQCOFF_FILE *>(file); }
    // The cast is unchecked: it relies on the table holding nothing but VQCOFF_SECTION objects, so
    // an override of alloc_section() must keep to that.
    VQCOFF_SECTION *vqcoff_section(uint32_t index) {
        return static_cast<VQCOFF_SECTION *>(get_section(index));
    }
    int write_table();
    int dump_xml(XMLGEN &xml);
    void layout_sections();
    // Brings every section's bytes in from the input file (before it is replaced).
    void load_contents();

private:
    int lock_sections();

    DATA_MAP *header_bytes;
    uint32_t file_offset = 0;
    uint32_t entry_size = 0;
};

class VQCOFF_BUILD_ATTR_TABLE : public OF_BUILD_ATTR_TABLE {
public:
    explicit VQCOFF_BUILD_ATTR_TABLE(VQCOFF_SECTION *section);

    OFBA_VENDOR_SCN *alloc_vendor_scn(uint32_t position) override;
    int dump(MANAGED_FILE *file) override;
    long index_bias() override { return 1; }
    VQCOFF_BUILD_ATTR_TABLE *as_vqcoff() override { return this; }

    VQCOFF_SECTION *section() const { return section_; }
    const char *section_name() const { return section_->name(); }

private:
    VQCOFF_SECTION *section_;
};

class VQCOFF_BA_VENDOR_SCN : public OFBA_VENDOR_SCN {
public:
    using OFBA_VENDOR_SCN::OFBA_VENDOR_SCN;
    OFBA_ATTR_LIST *alloc_attr_list(uint32_t position) override;
};

// Section and symbol indexes are stored one higher: VQ-COFF section numbers start at 1.
class VQCOFF_BA_ATTR_LIST : public OFBA_ATTR_LIST {
public:
    using OFBA_ATTR_LIST::OFBA_ATTR_LIST;
    // A stored 3 is returned as 2. A stored 0 wraps to 0xFFFFFFFF, which is no usable index.
    uint32_t get_index(uint32_t i) override { return OFBA_ATTR_LIST::get_index(i) - 1; }
    // Index 0 is stored as 1, the inverse of get_index(). Both writers must add the same one, or
    // an index would come back changed.
    void set_index(uint32_t i, uint32_t value) override { OFBA_ATTR_LIST::set_index(i, value + 1); }
    uint32_t add_index(uint32_t value) override { return OFBA_ATTR_LIST::add_index(value + 1); }
};

#include "vqcoff_reloc.h"

#endif
