/*
 * Holds the symbols of a COFF file as objects that combine a decoded entry with the raw bytes of
 * an auxiliary entry. The auxiliary getters and setters decode those bytes at fixed offsets on
 * each call, so the same bytes mean different things depending on the symbol's form. Links to
 * other symbols are kept as list nodes rather than numbers, so they do not depend on current
 * positions. Reading, writing and copying a symbol are protected, and the table, as a friend, has
 * access to them.
 */
#ifndef QDX_COFF_SYM_H
#define QDX_COFF_SYM_H

// COFF_SYMBOL: one symbol entry with its optional auxiliary entry. COFF_SYMBOL_TABLE:
// the symbols of one file, read on first use, with index links between entries.

#include "coff_format.h"
#include "pqmlist.h"

#include <cstdio>

class COFF_FILE;
class COFF_SECTION;
class COFF_SYMBOL_TABLE;
class MZONE;
class XMLGEN;
class XMLTAG;

typedef int32_t SYM_INDEX;
enum SYM_KIND { SK_SYMBOLIC_DEBUG = 0, SK_ABSOLUTE = 1, SK_UNDEFINED = 2, SK_DEFINED = 3 };

// The symbol entry in host order.
struct SYMENT {
    char n_name[SYMNMLEN]; // inline name, or zero word + string-table offset
    uint32_t n_value;
    int16_t n_scnum;
    uint16_t n_type;
    int8_t n_sclass;
    int8_t n_numaux;
    // Reads the first four name bytes as one word. An inline name starts with a non-zero
    // character, so zero here can only mean that the name lives in the string table.
    int32_t n_zeroes() const {
        return static_cast<int32_t>(coff_get32(reinterpret_cast<const unsigned char *>(n_name)));
    }
    // Meaningful only when n_zeroes() is 0; otherwise these four bytes are characters five to
    // eight of an inline name.
    int32_t n_offset() const {
        return static_cast<int32_t>(coff_get32(reinterpret_cast<const unsigned char *>(n_name) + 4));
    }
};

// Forms of the auxiliary entry.
enum AUX_FORM { AUX_BLOCK, AUX_TAG, AUX_EOS, AUX_FILE, AUX_FUNC, AUX_ARRAY, AUX_SCN, AUX_SYM };

class COFF_SYMBOL {
    friend class COFF_SYMBOL_TABLE;

public:
    COFF_SYMBOL();

    COFF_SYMBOL_TABLE *symbol_table() const;
    const char *name() const { return sym_name; }
    SYM_INDEX index() const { return index_m; }
    SYM_KIND kind() const { return kind_m; }
    bool marked_for_deletion() const { return deleted_m; }
    // Size in bytes of the file form. At most one auxiliary entry is counted, whatever n_numaux
    // says, and it takes as much room as the symbol entry.
    int size() const { return has_aux() ? 2 * SYMESZ : SYMESZ; }
    // Needs both a positive count and a buffer, so a count without stored bytes is treated as no
    // auxiliary entry.
    bool has_aux() const { return symbol.n_numaux > 0 && aux_entry; }
    uint32_t value() const { return symbol.n_value; }
    void set_value(uint32_t v) { symbol.n_value = v; }
    // Filters by kind, so a section pointer left in scn_m is not handed out for an absolute or
    // undefined symbol.
    COFF_SECTION *scn() const { return kind_m == SK_DEFINED ? scn_m : nullptr; }
    // Changes the kind along with the pointer, because scn() would otherwise go on returning null.
    void set_scn(COFF_SECTION *s) {
        scn_m = s;
        kind_m = SK_DEFINED;
    }
    uint16_t stype() const { return symbol.n_type; }
    int8_t sclass() const { return symbol.n_sclass; }
    // Looks at the low four bits of the class and the low six of the type, so higher bits do not
    // matter: type 0x40 still passes.
    bool is_section_sym() const { return (symbol.n_sclass & 0xF) == C_STAT && (symbol.n_type & 0x3F) == 0; }
    // Typedefs are excluded because a typedef naming a function type carries the same type bits as
    // a function.
    bool is_cfunc_sym() const { return (symbol.n_type & N_CTMASK) == 0x20 && symbol.n_sclass != C_TPDEF; }
    bool has_tag_type() const {
        uint16_t b = symbol.n_type & N_BCTMASK;
        return b == CT_STRUCT || b == CT_UNION || b == CT_ENUM;
    }
    MZONE *memz() const;
    AUX_FORM aux_form() const;
    const SYMENT &entry() const { return symbol; }
    const unsigned char *aux_bytes() const { return aux_entry; }

    // Auxiliary fields (the entry must exist and have the form).
    uint32_t scn_size() const { return aux32(0); }
    uint32_t scn_reloc_count() const { return aux16(4); }
    uint32_t scn_lnno_count() const { return aux16(6); }
    void scn_set_size(uint32_t v) { put_aux32(0, v); }
    // The field is 16 bits wide and the cast keeps the low half, so a count must not exceed 65535:
    // 70000 would be stored as 4464.
    void scn_set_reloc_count(uint32_t v) { put_aux16(4, static_cast<uint16_t>(v)); }
    void scn_set_lnno_count(uint32_t v) { put_aux16(6, static_cast<uint16_t>(v)); }
    // This and the next two getters read the same word. In a section's entry those four bytes hold
    // the relocation and line-number counts instead, so check aux_form() first.
    uint32_t sym_size() const { return aux32(4); }
    uint32_t func_size() const { return aux32(4); }
    uint32_t tag_size() const { return aux32(4); }
    SYM_INDEX sym_tag_index() const { return static_cast<SYM_INDEX>(aux32(0)); }
    // Dimensions are 16-bit values from byte 8 on, so dimension 2 is read at byte 12. An index out
    // of range gives 0, which ends a loop over the dimensions naturally.
    uint16_t array_dim(int i) const { return (i >= 0 && i < DIMNUM) ? aux16(8 + 2 * i) : 0; }
    // Shares endndx with block_skip() and end_link(), so changing that link changes what all three
    // return.
    SLIST::NODE *tag_skip() const { return endndx; }
    SLIST::NODE *block_skip() const { return endndx; }

    uint16_t func_lnno();
    uint16_t func_lcnt();
    uint32_t func_regmask();
    uint32_t func_framesize();
    void func_lnnos(SLIST *list);
    SLIST::NODE *func_skip();
    SLIST::NODE *lnnos() const { return lnnos_m; }
    SLIST::NODE *end_link() const { return endndx; }
    SLIST::NODE *tag_link() const { return tagndx; }

    static int cmp_idx(const void *a, const void *b);
    static const char *sclass_name(char sclass);

    void dump(FILE *f);
    void dump_xml(XMLGEN &x);
    static void get_xml_tags(SLIST *list);

protected:
    void read(COFF_FILE *cf, COFF_SECTION **sections, SYM_INDEX idx);
    void write(FILE *f);
    COFF_SYMBOL *copy();
    COFF_SYMBOL *func_bf_sym();
    const char *ref_name(SYM_INDEX i);
    void dump_aux(FILE *f);
    void dump_aux_xml(XMLGEN &x);
    static void init_xml_table();

private:
    // The offset is in bytes. A missing auxiliary entry reads as 0, so a zero result does not
    // prove that the field exists.
    uint32_t aux32(int off) const { return aux_entry ? coff_get32(aux_entry + off) : 0; }
    uint16_t aux16(int off) const { return aux_entry ? coff_get16(aux_entry + off) : 0; }
    // Does nothing when there is no auxiliary entry, so a setter can lose its value silently; test
    // has_aux() when that matters.
    void put_aux32(int off, uint32_t v) {
        if (aux_entry) coff_put32(aux_entry + off, v);
    }
    void put_aux16(int off, uint16_t v) {
        if (aux_entry) coff_put16(aux_entry + off, v);
    }
    SLIST::NODE *own_node() const;

    char *sym_name = nullptr;
    COFF_FILE *cfile = nullptr;
    COFF_SECTION *scn_m = nullptr;
    SYM_KIND kind_m = SK_UNDEFINED;
    SYMENT symbol{};
    unsigned char *aux_entry = nullptr; // 18 bytes in host order (allocated 20)
    SLIST::NODE *endndx = nullptr;
    SLIST::NODE *tagndx = nullptr;
    SLIST::NODE *lnnos_m = nullptr;
    SYM_INDEX index_m = 0;
    bool deleted_m = false;
};

class COFF_SYMBOL_TABLE {
    friend class COFF_FILE;
    friend class COFF_SYMBOL;

public:
    COFF_SYMBOL_TABLE();
    ~COFF_SYMBOL_TABLE();
    // Copying is disabled because a second table would share the zone pointer and the symbols of
    // the first.
    COFF_SYMBOL_TABLE(const COFF_SYMBOL_TABLE &) = delete;
    COFF_SYMBOL_TABLE &operator=(const COFF_SYMBOL_TABLE &) = delete;

    void read(COFF_FILE *cf, COFF_SECTION **sections);
    SLIST::NODE *first_sym();
    SLIST::NODE *find_sym(long index);
    void find_sym_by_addr(uint32_t addr, COFF_SECTION *scn, SLIST *out);
    SLIST::NODE *find_func_sym(uint32_t addr);
    const char *find_source_file(COFF_SYMBOL *sym);
    long sym_count();
    // Gives bytes, unlike the element count that size() gives on the list classes: ten entries of
    // 18 bytes make 180.
    long size() { return sym_count() * SYMESZ; }
    COFF_SYMBOL *add_section_symbol(COFF_SECTION *scn);
    void update_section_symbol(COFF_SECTION *scn);
    void remove_debug_symbols();
    void remove_null_symbols();
    void reset(bool keep_cio);
    void fix_aux_entries();
    void write(FILE *f);
    void dump(FILE *f);
    void dump_xml(XMLGEN &x);
    static void get_xml_tags(SLIST *list);
    MZONE *zone() const { return memz; }
    bool is_loaded() const { return loaded_sym_table; }
    static const XMLTAG &table_tag();

protected:
    COFF_SYMBOL *new_symbol();
    void delete_syms_that_ref(COFF_SECTION *scn);
    void purge();
    void read_symbols();
    void resolve_input_ndxs();
    void resolve_output_ndxs();
    long update_indexes();
    static void init_xml_table();

private:
    void bind_section_refs();
    void relink_around_marked();

    SLIST sym_list;
    COFF_FILE *cfile = nullptr;
    MZONE *memz;
    long sym_table_file_offset = 0;
    // True from the start, so a table built in memory needs no file behind it. A deferred read has
    // to clear it first.
    bool loaded_sym_table = true;
    long lazy_sym_count = 0;
    COFF_SECTION **lazy_sect_id_table = nullptr;
    int lazy_sect_count = 0;
};

#endif
