#ifndef QDX_COFF_FIL_H
#define QDX_COFF_FIL_H

// COFF_FILE: the in-memory model of one VQ-COFF version 2 file. Headers and section
// headers are read at once, everything else on first use from the input stream.

#include "coff_format.h"
#include "coff_scn.h"
#include "coff_sym.h"
#include "pqmhash.h"
#include "pqmlist.h"
#include "zalloc.h"

#include <cstdio>

class DWARF_DEBUG;
class XMLGEN;
class XMLTAG;

class COFF_FILE {
    friend class COFF_SECTION;
    friend class COFF_SYMBOL;
    friend class COFF_SYMBOL_TABLE;

public:
    explicit COFF_FILE(bool generic = false);
    virtual ~COFF_FILE();
    COFF_FILE(const COFF_FILE &) = delete;
    COFF_FILE &operator=(const COFF_FILE &) = delete;

    // The target identifier a program accepts and the family name its message uses
    // (0x97 and "QL600" unless a program sets another, as the DSP simulator does).
    static void set_target(uint16_t target_id, const char *family);

    virtual int read(const char *fname, bool import_coff_debug = false);
    virtual int read(FILE *fp, bool import_coff_debug = false);
    virtual int write(const char *fname);
    virtual int write(FILE *fp);
    virtual bool read_file_hdr();
    virtual void prepare_for_writing();
    virtual void fix_headers();
    virtual COFF_SECTION *new_section(const char *sname = nullptr);
    virtual void delete_section(COFF_SECTION *scn);
    virtual void remove_coff_debug();
    virtual void clear_relocs();
    virtual void set_file_length(FILE *fp);
    virtual void remove_sym_refs();
    virtual bool contains_dwarf_info();
    virtual void get_sections(SLIST *list, const char *name);
    virtual void get_sections(SLIST *list, unsigned long addr);
    virtual void get_sections(SLIST *list);
    virtual COFF_SECTION *get_section(const char *name);
    virtual COFF_SECTION *get_section(unsigned long addr);
    virtual bool is_big_e() const { return big_e_target; }
    virtual bool is_byte_swapped() const { return byte_swapped; }
    virtual uint16_t fh_magic() const { return file_header.f_magic; }
    virtual uint16_t fh_nscns() const { return file_header.f_nscns; }
    virtual int32_t fh_timdat() const { return file_header.f_timdat; }
    virtual int32_t fh_symptr() const { return file_header.f_symptr; }
    virtual int32_t fh_nsyms() const { return file_header.f_nsyms; }
    virtual uint16_t fh_opthdr() const { return file_header.f_opthdr; }
    virtual uint16_t fh_flags() const { return file_header.f_flags; }
    virtual uint16_t fh_target_id() const { return file_header.f_target_id; }
    virtual void fh_add_flags(uint16_t f) { file_header.f_flags |= f; }
    virtual void fh_del_flags(uint16_t f) { file_header.f_flags &= static_cast<uint16_t>(~f); }
    virtual int16_t ofh_magic() const { return has_opt() ? opt_file_header.magic : -1; }
    virtual int16_t ofh_vstamp() const { return has_opt() ? opt_file_header.vstamp : -1; }
    virtual int32_t ofh_tsize() const { return has_opt() ? opt_file_header.tsize : -1; }
    virtual int32_t ofh_dsize() const { return has_opt() ? opt_file_header.dsize : -1; }
    virtual int32_t ofh_bsize() const { return has_opt() ? opt_file_header.bsize : -1; }
    virtual int32_t ofh_entrypt() const { return has_opt() ? opt_file_header.entrypt : -1; }
    virtual int32_t ofh_text_start() const { return has_opt() ? opt_file_header.text_start : -1; }
    virtual int32_t ofh_data_start() const { return has_opt() ? opt_file_header.data_start : -1; }
    virtual const char *string(unsigned long offset);
    virtual unsigned long add_string(const char *cstr);
    virtual COFF_SYMBOL_TABLE *symbol_table() { return &sym_table; }
    virtual void code_coverage_update(unsigned long addr, unsigned long cnt);
    virtual void code_coverage_dump(const char *fname);

    DWARF_DEBUG *debug();
    static void swap2(uint16_t *p) { *p = coff_bswap16(*p); }
    static void swap4(uint32_t *p) { *p = coff_bswap32(*p); }
    long PQMsq38896_strtbl_offset(FILE *fp);
    static const XMLTAG &root_tag();

    // Dumps (text to a stream, XML through the writer) and the XML vocabulary.
    void dump(FILE *f);
    void dump_strings(FILE *f);
    void dump_xml(XMLGEN &x);
    void dump_strings_xml(XMLGEN &x);
    static void set_xml_parent(XMLTAG *parent);
    static void get_xml_tags(SLIST *list);

    int read_error_count() const { return read_errors; }
    long file_len() const { return file_length; }
    long header_offset() const { return fh_offset; }
    unsigned long string_table_bytes() const { return string_table_size; }
    bool string_table_unreadable() const { return stable_unreadable; }
    FILE *input_stream() const { return input_fp; }
    const char *input_name() const { return input_fname; }
    // How messages name the file: its path, or "the specified file" when read from a stream.
    const char *label() const { return input_fname && *input_fname ? input_fname : "the specified file"; }
    // Of a table of `count` records of `size` bytes at `offset` from the file header, the
    // records that lie inside the file (the count itself when the table fits).
    uint32_t records_in_file(uint32_t offset, uint32_t count, long size) const;
    // Continues the message just given about a table that passes the end of the file:
    // which table, how many records of which size it declares, and where.
    void report_past_end(const char *what, unsigned long count, long size, uint32_t offset) const;

    const int XML_version = 2;

private:
    bool has_opt() const { return file_header.f_opthdr == AOUTSZ; }
    void load_string_table();

    DWARF_DEBUG *dbg_mgr = nullptr;
    char *input_fname = nullptr;
    FILE *input_fp = nullptr;
    long file_length = 0;
    long fh_offset = 0;
    bool local_input_fp = false;
    bool big_e_target = false;
    bool byte_swapped = false;
    filehdr file_header{};
    AOUTHDR opt_file_header{};
    SLIST sections;
    COFF_SYMBOL_TABLE sym_table;
    unsigned long string_table_size = 0;
    unsigned long input_stable_size = 0;
    unsigned long string_table_max = 0;
    char *string_table = nullptr; // string_table_max + 1 bytes, always NUL-terminated
    SHASH *added_strings;
    uint16_t next_scnum = 1;
    bool target_independent;
    MZONE memz{1024};
    int read_errors = 0;
    unsigned long string_table_offset_m = 0;
    bool stable_tried = false;
    bool stable_unreadable = false; // kept per file: one bad file spoils no other
};

#endif
