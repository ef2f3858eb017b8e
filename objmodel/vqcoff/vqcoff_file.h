/*
 * Ties one VQ-COFF object together: the file and optional headers live here as raw records, and
 * the section, symbol and string tables hang off the file object as separate classes. The header
 * getters fetch a field from its record by offset at the moment of the call, so there is no second
 * copy to keep in step. The version, held by the base class, decides entry sizes and layouts, so
 * it has to be settled before the tables are read or written. Virtual creation methods let a
 * derived format put its own table classes in place.
 */
#ifndef OBJMODEL_VQCOFF_FILE_H
#define OBJMODEL_VQCOFF_FILE_H

// The VQ-COFF back end (versions 0, 1 and 2): the file with its file and optional headers,
// and the string table that holds the names longer than 8 characters.

#include "object_file.h"
#include "of_string_table.h"
#include "vqcoff_records.h"

// Names are enough here because the file class holds its tables through pointers. The section and
// symbol headers are included at the end, once VQCOFF_FILE is complete.
class VQCOFF_SECTION_TABLE;
class VQCOFF_SECTION;
class VQCOFF_SYMBOL_TABLE;
class VQCOFF_SYMBOL;
class VQCOFF_STRING_TABLE;

class VQCOFF_FILE : public OBJECT_FILE {
public:
    explicit VQCOFF_FILE(const OF_FILE_INFO &info);

    int enter_state(OF_STATE s) override;
    OF_FORMAT_VERSION get_format_version() override { return version; }
    OF_FILE_TYPE get_file_type() override;
    void set_file_type(OF_FILE_TYPE type) override;
    uint32_t get_time_stamp() override { return fh.u32(vq::F_TIMDAT); }
    void set_time_stamp(uint32_t stamp) override;
    OF_MACHINE get_machine() override { return machine_from_vqcoff(fh_target_id()); }
    bool has_entry_point() override { return has_optional_header(); }
    // Reads the optional header without checking that there is one, so ask has_entry_point()
    // first: a 0 here may mean "no header" as well as address 0.
    uint32_t get_entry_point() override { return oh.u32(vq::O_ENTRY); }
    void set_entry_point(uint32_t a) override;
    OF_ENDIAN get_endian() override;
    void set_endian(OF_ENDIAN e) override;
    OF_ENDIAN get_control_data_endian() override { return control_endian; }
    bool has_build_attributes() override;
    OF_BUILD_ATTR_TABLE *get_build_attr_table() override;
    const char *get_vendor() override { return "VQ"; }
    const char *get_compiler() override { return nullptr; }
    const char *get_compiler_version() override;
    void reset() override;
    OF_SECTION_TABLE *get_section_table() override;
    OF_SYMBOL_TABLE *get_symbol_table() override;
    int dump(MANAGED_FILE *file) override;
    int dump_xml(XMLGEN &xml) override;
    int read(const OF_FILE_INFO &info) override;
    int write(const OF_FILE_INFO &info) override;
    void fill_info_table(TEXT_TABLE &table) override;
    VQCOFF_FILE *as_vqcoff() override { return this; }
    virtual const char *get_f_flag_name(uint32_t flag);
    // The three table creators are virtual so that a derived class can return its own subclass of
    // a table.
    virtual VQCOFF_SECTION_TABLE *new_section_table();
    virtual VQCOFF_SYMBOL_TABLE *new_symbol_table();
    virtual VQCOFF_STRING_TABLE *new_string_table();
    using OBJECT_FILE::dump;
    using OBJECT_FILE::dump_xml;
    using OBJECT_FILE::read;
    using OBJECT_FILE::write;

    // Hands out the record itself: a write through this reference changes the header in memory at
    // once, without passing through the setters.
    vq::FILHDR &file_header() { return fh; }
    vq::AOUTHDR &optional_header() { return oh; }
    uint16_t fh_flags() const { return fh.u16(vq::F_FLAGS); }
    void fh_add_flags(uint16_t mask);
    void fh_del_flags(uint16_t mask);
    uint16_t fh_target_id();
    uint16_t fh_nscns() const { return fh.u16(vq::F_NSCNS); }
    uint32_t fh_symptr() const { return fh.u32(vq::F_SYMPTR); }
    uint32_t fh_nsyms() const { return fh.u32(vq::F_NSYMS); }
    uint16_t fh_opthdr() const { return fh.u16(vq::F_OPTHDR); }
    uint16_t version_magic();
    uint32_t file_header_size();
    // The size must match exactly. An optional header of another length, even a longer one, counts
    // as absent, and has_entry_point() is then false too.
    bool has_optional_header() const { return fh.u16(vq::F_OPTHDR) == vq::AOUTSZ; }
    // The record yields 16 unsigned bits and the cast brings back the sign, so a stored 0xFFFF is
    // returned as -1.
    int16_t ofh_magic() const { return static_cast<int16_t>(oh.u16(vq::O_MAGIC)); }
    int16_t ofh_vstamp() const { return static_cast<int16_t>(oh.u16(vq::O_VSTAMP)); }
    void set_ofh_vstamp(int16_t v);
    uint32_t ofh_tsize() const { return oh.u32(vq::O_TSIZE); }
    uint32_t ofh_dsize() const { return oh.u32(vq::O_DSIZE); }
    uint32_t ofh_bsize() const { return oh.u32(vq::O_BSIZE); }
    uint32_t ofh_text_start() const { return oh.u32(vq::O_TEXT); }
    uint32_t ofh_data_start() const { return oh.u32(vq::O_DATA); }
    VQCOFF_STRING_TABLE *get_string_table();
    VQCOFF_SECTION_TABLE *section_table();
    VQCOFF_SYMBOL_TABLE *symbol_table();
    DATA_MAP *string_bytes() const { return strings_data; }
    DATA_MAP *symbol_bytes() const { return symbols_data; }
    // Index of "$build.attributes" plus one, 0 when not known.
    uint32_t build_attr_reference() const { return build_attr_ref; }
    // The caller adds the one: for index 5 it passes 6, which leaves 0 free to mean "not known"
    // while index 0 can still be recorded.
    void set_build_attr_reference(uint32_t r) { build_attr_ref = r; }
    bool is_v0() const { return version == OFV_VQCOFF_0; }
    bool is_v2() const { return version == OFV_VQCOFF_2; }
    // Entry sizes of the version (0 and error 3 for an invalid version).
    uint32_t reloc_entry_size();
    uint32_t end_of_section_data();
    // Reports error 3 for an invalid version; false then.
    bool check_version(const char *text = nullptr);
    // Takes a region of the input file whose offset and length come from the file's own
    // records: one that runs past the end records error 3 and reads as empty.
    void take_region(DATA_MAP *map, uint64_t offset, uint64_t length);

    // The object is made with plain new, so whoever receives the pointer has to arrange for its
    // deletion.
    static OBJECT_FILE *factory(const OF_FILE_INFO &info) { return new VQCOFF_FILE(info); }
    // Makes OBJECT_FILE::open and create build VQ-COFF files.
    static void install();

private:
    int fix_headers();
    int fix_offsets();
    int read_string_table();
    void init_headers();

    // Zeroed at first, so F_OPTHDR is 0 and has_optional_header() is false until a header is read
    // or set up.
    vq::FILHDR fh{};
    vq::AOUTHDR oh{};
    VQCOFF_SECTION_TABLE *sections = nullptr;
    VQCOFF_SYMBOL_TABLE *symbols = nullptr;
    VQCOFF_STRING_TABLE *strings = nullptr;
    DATA_MAP *strings_data = nullptr;
    DATA_MAP *symbols_data = nullptr;
    uint32_t build_attr_ref = 0;
    // Has no initializer here, so it must be set before a table is locked: the line number table
    // gives this byte order to its bytes when it writes them.
    OF_ENDIAN control_endian;
    uint32_t xml_version = 3;
};

class VQCOFF_STRING_TABLE : public OF_STRING_TABLE {
public:
    VQCOFF_STRING_TABLE(VQCOFF_FILE *file, DATA_MAP *bytes);

    int enter_state(OF_STATE s) override;
    void clear() override;
    uint32_t add_string(const char *s) override;
    // As in other COFF files, the first 4 bytes hold the table's own length, so offsets 0 to 3
    // name no string.
    uint32_t get_first_offset() override { return 4; }
    VQCOFF_STRING_TABLE *as_vqcoff() override { return this; }

    uint32_t file_offset() const { return offset; }
    int dump_xml(XMLGEN &xml);

private:
    VQCOFF_FILE *vfile;
    uint32_t offset;
};

#include "vqcoff_section.h"
#include "vqcoff_symbol.h"

#endif
