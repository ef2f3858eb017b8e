/*
 * Models a section of a COFF object file as a growable byte buffer with a single cursor, plus
 * lists of relocation and line-number entries. Three loaded flags decide where answers come from:
 * while a list is unloaded, its count is the one kept aside, and reloc_list() and lnno_entries()
 * call the matching read before handing the list out. Entries refer to a symbol by pointer or by a
 * recorded index, and so carry a symbol table pointer as well. The instance read and write calls
 * share the cursor, so their order matters, while the static codecs work on a byte pointer the
 * caller supplies and touch no section.
 */
#ifndef QDX_COFF_SCN_H
#define QDX_COFF_SCN_H

// COFF_SECTION: one section with its raw data and byte cursor, and its relocation and
// line-number entries (COFF_RELOC, COFF_LNNO), each part loaded on first use.

#include "coff_format.h"
#include "coff_sym.h"
#include "pqmhash.h"
#include "pqmlist.h"

#include <algorithm>
#include <cstdio>
#include <string>

// These types appear below only as pointers or references, so forward declarations are enough and
// their headers stay out of this one.
class COFF_FILE;
class MZONE;
class XMLGEN;

class COFF_RELOC {
public:
    COFF_RELOC() = default;
    virtual ~COFF_RELOC() = default;

    void read(COFF_FILE *cf);
    void write(FILE *f);
    void import_coff2(unsigned char *rec, bool swap);
    void export_coff2(unsigned char *rec);
    void copy(const COFF_RELOC *rhs);

    int32_t vaddr() const { return vaddr_m; }
    uint16_t rtype() const { return rtype_m; }
    uint8_t offset() const { return offset_m; }
    uint8_t fieldsz() const { return fieldsz_m; }
    uint8_t wordsz() const { return wordsz_m; }
    uint32_t value() const { return value_m; }
    uint16_t disp() const { return disp_m; }
    COFF_SYMBOL *sym();
    void set_vaddr(int32_t x);
    void set_rtype(uint16_t x) { rtype_m = x; }
    void set_offset(uint8_t x) { offset_m = x; }
    void set_fieldsz(uint8_t x) { fieldsz_m = x; }
    void set_wordsz(uint8_t x) { wordsz_m = x; }
    void set_value(uint32_t x) { value_m = x; }
    void set_disp(uint16_t x) { disp_m = x; }
    void set_sym(COFF_SYMBOL *x);
    void set_list(SLIST *l) { mylist = l; }
    void set_symbol_table(COFF_SYMBOL_TABLE *t) { symbol_table_m = t; }
    int32_t lazy_sym_index() const { return lazy_sym_idx_m; }

    // Type codes below 0x4000 count as symbol relocations, and so do the three named codes
    // wherever their values lie. The range tests that follow are separate questions, so one code
    // may satisfy more than one of them.
    bool is_sym_rel() const {
        return rtype_m < 0x4000 || rtype_m == RE_PUSH || rtype_m == RM_OBJ || rtype_m == RE_PUSHSV;
    }
    bool is_math_rel() const { return rtype_m >= 0x4000 && rtype_m <= 0x400C; }
    // The field codes are not contiguous: 0x4016 belongs here although 0x4012 to 0x4015 are the
    // push codes. Code 0x4011 passes none of the math, field and push tests.
    bool is_fld_rel() const { return (rtype_m >= 0x400D && rtype_m <= 0x4010) || rtype_m == 0x4016; }
    bool is_push_rel() const { return rtype_m >= 0x4012 && rtype_m <= 0x4015; }
    bool is_marker() const { return rtype_m >= RM_FIRST_MARKER && rtype_m <= RM_LAST_MARKER; }

    static const char *type_name(int rtype);
    // Has the signature of SLIST_CMP_FUNC, so it can be installed as the compare function of a
    // relocation list.
    static int cmp(const void *a, const void *b);

    // Dumps. Entries at one address form a block: the text dump remembers the address of the
    // entry it wrote last, process-wide; reset_dump_block forgets it.
    void dump(FILE *f);
    virtual void dump_xml(XMLGEN &x);
    static void reset_dump_block();

    // Written directly by the debug-information writers.
    int32_t vaddr_m = 0;
    uint16_t rtype_m = 0;
    uint8_t offset_m = 0;
    uint8_t fieldsz_m = 0;
    uint8_t wordsz_m = 0;
    uint32_t value_m = 0;
    uint16_t disp_m = 0;
    COFF_SYMBOL *sym_m = nullptr;
    COFF_SYMBOL_TABLE *symbol_table_m = nullptr;
    SLIST *mylist = nullptr;
    // Starts at -1 because 0 would be a possible position in a symbol table.
    int32_t lazy_sym_idx_m = -1;
};

class COFF_LNNO {
public:
    COFF_LNNO() = default;
    virtual ~COFF_LNNO() = default;

    void read(COFF_FILE *cf);
    void write(FILE *f);
    void import_coff2(unsigned char *rec, bool swap);
    void export_coff2(unsigned char *rec);
    void copy(const COFF_LNNO *rhs);

    COFF_SYMBOL *sym();
    int32_t sym_index() const;
    uint16_t line_number() const { return line_number_m; }
    uint32_t paddr() const { return paddr_m; }
    // An entry counts as a function entry once a symbol is bound or the recorded index is at least
    // 1. Index 0 and the initial -1 both give false while sym_m is null.
    bool is_func() const { return sym_m || lazy_sym_idx_m >= 1; }
    uint32_t file_offset() const { return output_file_offset; }
    int32_t lazy_sym_index() const { return lazy_sym_idx_m; }

    void dump(FILE *f);
    virtual void dump_xml(XMLGEN &x);

    uint16_t line_number_m = 0;
    COFF_SYMBOL *sym_m = nullptr;
    uint32_t paddr_m = 0;
    uint32_t output_file_offset = 0;
    COFF_SYMBOL_TABLE *symbol_table_m = nullptr;
    int32_t lazy_sym_idx_m = -1;
};

class COFF_SECTION {
    // COFF_FILE can reach the private fields directly, so a change to their meaning has to be
    // checked there too.
    friend class COFF_FILE;

public:
    explicit COFF_SECTION(COFF_FILE *cf);
    virtual ~COFF_SECTION();
    // Copying is disabled because a memberwise copy would leave two sections holding the same
    // name, buffer and zone pointers.
    COFF_SECTION(const COFF_SECTION &) = delete;
    COFF_SECTION &operator=(const COFF_SECTION &) = delete;

    virtual void read();
    virtual void read_scn_hdr();
    virtual void read_raw_data();
    virtual void read_relocs();
    virtual void read_lnnos();
    virtual void resolve_sym_refs();
    virtual void grow_raw_data(size_t size);
    virtual void write_scn_hdr(FILE *f);
    virtual void write_raw_data(FILE *f);
    virtual void write_relocs(FILE *f);
    virtual void write_lnnos(FILE *f);

    // Gives an empty string for an unnamed section, so callers such as is_dwarf() can pass the
    // result to string functions without a null test.
    virtual const char *name() const { return scn_name ? scn_name : ""; }
    // How messages name the section: "section 2 \".data\"", by its place in the input file.
    std::string label() const;
    virtual bool is_big_e() const;
    virtual bool is_bss() const { return flags & STYP_BSS; }
    // Compares seven characters, so ".debug_info" matches but ".debug" does not: its terminator
    // differs from the underscore.
    virtual bool is_dwarf() const { return strncmp(name(), ".debug_", 7) == 0; }
    // A non-zero file offset is enough, so a section whose bytes are still on disk answers true
    // before any load. Offset 0 stands for no data in the file.
    virtual bool has_raw_data() const { return raw_data_image || raw_data_file_offset; }
    virtual size_t size_in_octets() const { return raw_data_size; }
    // The division drops a partial word: 7 octets at 2 per address give 3. The divisor starts at 1
    // and set_octets_per_addr() turns 0 into 1, which keeps this from dividing by zero.
    virtual size_t size_in_words() const { return raw_data_size / octets_per_addr; }
    virtual COFF_SYMBOL *sym();
    virtual void lnno_list(SLIST *lnnos, SLIST::NODE *start, unsigned long lncnt);
    virtual SLIST::NODE *get_lnno(unsigned long sym_index);
    // The alignment code sits in bits 8 to 11 of the flags, so flags of 0x340 give 3. The result
    // is the raw four-bit code.
    virtual uint32_t get_align() const { return (flags & 0xF00) >> 8; }
    virtual unsigned char *raw_data();
    virtual int32_t sh_paddr() const { return paddr; }
    virtual int32_t sh_vaddr() const { return vaddr; }
    // Asking for the count does not load anything: until the list is loaded, the count kept aside
    // answers. The const_cast is needed because SLIST::size() is not a const method.
    virtual uint32_t sh_nreloc() const {
        return loaded_relocs ? static_cast<uint32_t>(const_cast<SLIST &>(reloc_list_m).size())
                             : lazy_reloc_count;
    }
    virtual uint32_t sh_nlnno() const {
        return loaded_lnnos ? static_cast<uint32_t>(const_cast<SLIST &>(lnno_list_m).size())
                            : lazy_lnno_count;
    }
    virtual uint32_t sh_flags() const { return flags; }
    // The width in bits fits the 8-bit result up to 31 octets per address (248); 2 octets give 16.
    virtual uint8_t sh_mwidth() const { return static_cast<uint8_t>(octets_per_addr * 8); }
    virtual uint16_t sh_page() const { return page; }
    virtual uint32_t sh_orig_scnptr() const { return input_scnptr; }
    virtual void set_cfile(COFF_FILE *cf) { cfile = cf; }
    virtual void set_name(const char *n);
    virtual void set_octets_per_addr(uint8_t n) { octets_per_addr = n ? n : 1; }
    // Replaces just bits 8 to 11 and keeps the other flags. Only the low four bits of the amount
    // survive, so 0x13 is stored as 3.
    virtual void set_align(uint32_t amt) { flags = (flags & ~0xF00u) | ((amt << 8) & 0xF00u); }
    virtual void add_flag(uint32_t f) { flags |= f; }
    virtual void del_flag(uint32_t f) { flags &= ~f; }
    virtual void set_scnptr(uint32_t off);
    virtual void set_relptr(uint32_t off);
    virtual void set_lnnoptr(uint32_t off);
    virtual void remove_sym_refs();
    virtual void clear_raw_data(bool raw_data_only);

    // Cursor over the raw data. Reads past the end give zero bytes and never leave the
    // buffer; writes grow the data so that it always covers the cursor.
    virtual void seek(size_t offset);
    virtual size_t tell();
    virtual bool eos();
    virtual uint32_t ULEB128_read();
    virtual int32_t SLEB128_read();
    virtual uint32_t UINT32_read();
    virtual uint16_t UINT16_read();
    virtual uint8_t UINT8_read();
    virtual char *string_read(); // heap copy (ralloc), released by the caller with free
    virtual unsigned long string_count();
    virtual size_t read(unsigned char *buf, size_t length);
    virtual void ULEB128_write(uint32_t val);
    virtual void SLEB128_write(int32_t val);
    virtual void UINT32_write(uint32_t val);
    virtual void UINT16_write(uint16_t val);
    virtual void UINT8_write(uint8_t val);
    virtual void string_write(const char *s);
    virtual void string_write(const std::string &s);
    virtual void write(const unsigned char *buf, size_t length);
    virtual size_t write(FILE *f, size_t length);

    virtual COFF_RELOC *find_one_reloc(uint32_t addr, uint16_t rtype);
    virtual void find_relocs(SLIST *rlist, uint32_t addr);
    virtual void get_relocs(SLIST *rlist);
    virtual COFF_RELOC *new_reloc();
    virtual COFF_LNNO *new_lnno();
    virtual void remove_reloc(COFF_RELOC *r);
    virtual void clear_relocs();
    virtual void clear_lnnos();
    virtual void delete_symrel_relocs(COFF_SECTION *scn);

    // Dumps, with the line numbers and relocations, and the XML vocabulary of sections,
    // relocations and line numbers.
    void dump(FILE *f);
    void dump_lnnos(FILE *f);
    void dump_relocs(FILE *f);
    void dump_xml(XMLGEN &x);
    void dump_lnnos_xml(XMLGEN &x);
    void dump_relocs_xml(XMLGEN &x);
    static void get_xml_tags(SLIST *list);

    // Loads before returning, and does so on each call, so read_relocs() must cope with being
    // called again. The list is a member of the section: the caller must not delete it or use it
    // after the section is gone.
    SLIST *reloc_list() {
        read_relocs();
        return &reloc_list_m;
    }
    SLIST *lnno_entries() {
        read_lnnos();
        return &lnno_list_m;
    }
    uint16_t output_id() const { return output_sect_id; }
    uint32_t input_relptr_value() const { return input_relptr; }
    uint32_t input_lnnoptr_value() const { return input_lnnoptr; }

    // Static codecs over a byte pointer.
    static const unsigned char *ULEB128_read(const unsigned char *p, uint32_t *val);
    static const unsigned char *SLEB128_read(const unsigned char *p, int32_t *val);
    // Byte order is a parameter because a static function has no section whose is_big_e() it could
    // ask.
    static const unsigned char *UINT32_read(const unsigned char *p, uint32_t *val, bool big_e);
    static const unsigned char *UINT16_read(const unsigned char *p, uint16_t *val, bool big_e);
    static const unsigned char *UINT8_read(const unsigned char *p, uint8_t *val);
    // The encoders get no capacity either, so the caller has to provide the room beforehand.
    static unsigned char *ULEB128_write(unsigned char *p, uint32_t val);
    static unsigned char *SLEB128_write(unsigned char *p, int32_t val);
    static unsigned char *UINT32_write(unsigned char *p, uint32_t val, bool big_e);
    static unsigned char *UINT16_write(unsigned char *p, uint16_t val, bool big_e);
    static unsigned char *UINT8_write(unsigned char *p, uint8_t val);
    // LEB128 carries seven value bits per byte, so a 32-bit value takes one to five bytes: 127
    // fits in one, 128 needs two.
    static int ULEB128_size(uint32_t val);
    // The signed form spends one bit of the last byte on the sign: 63 and -64 fit in one byte,
    // while 64 needs two.
    static int SLEB128_size(int32_t val);

private:
    // Bytes that the buffer really holds (a BSS section has a size but no buffer).
    size_t held() const { return raw_data_image ? std::min(raw_data_size, raw_data_bufsize) : 0; }
    // Checks against held() rather than raw_data_size, so a section with a size but no buffer
    // yields zeros instead of following a null pointer.
    uint8_t byte_at(size_t pos) const { return pos < held() ? raw_data_image[pos] : 0; }
    void reserve(size_t capacity);

    // This pointer, lnno_funcs and the two zone pointers have no initializer here, so the
    // constructor has to set them.
    COFF_FILE *cfile;
    char *scn_name = nullptr;
    SLIST reloc_list_m;
    SLIST lnno_list_m;
    SHASH *lnno_funcs;
    unsigned char *raw_data_image = nullptr;
    size_t sptr = 0; // cursor offset
    size_t raw_data_bufsize = 0;
    // The logical length reported by size_in_octets(), kept apart from the allocated capacity in
    // raw_data_bufsize.
    size_t raw_data_size = 0;
    uint32_t octets_per_addr = 1;
    int32_t paddr = 0, vaddr = 0;
    uint32_t flags = 0;
    uint16_t page = 0;
    COFF_SYMBOL *sym_m = nullptr;
    size_t block_size = 0x80000;
    MZONE *reloc_memz;
    MZONE *lnno_memz;
    uint32_t raw_data_file_offset = 0;
    uint32_t reloc_file_offset = 0;
    uint32_t lnno_file_offset = 0;
    // Starting as true makes a section built in memory count as loaded, with its counts taken from
    // the lists. Code that defers reading has to clear the flag, or the counts below are ignored.
    bool loaded_raw_data = true, loaded_relocs = true, loaded_lnnos = true;
    uint32_t lazy_reloc_count = 0, lazy_lnno_count = 0;
    uint16_t output_sect_id = 0;
    unsigned file_index = 0; // 1-based place among the input file's section headers
    uint32_t input_scnptr = 0, input_relptr = 0, input_lnnoptr = 0;
};

#endif
