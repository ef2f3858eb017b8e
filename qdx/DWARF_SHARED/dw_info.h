#ifndef QDX_DW_INFO_H
#define QDX_DW_INFO_H

// Read side of the debug information: abbreviation tables, entry trees and compile units
// of .debug_abbrev/.debug_info, read from the bytes of the two sections.

#include "dw_defs.h"
#include "dw_pcr_store.h"
#include "dw_versions.h"
#include "pqmlist.h"
#include "zalloc.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// A bounded reader over one section's bytes. A read past the limit yields 0, leaves the
// cursor at the limit and marks the cursor bad, so every loop over it ends.
class COFF_SECTION;

class DW_CURSOR {
public:
    DW_CURSOR(const uint8_t *data, uint32_t size, bool big_endian)
        : data_(data), size_(size), limit_(size), big_(big_endian) {}
    // Over a section's bytes (none without data); sizes beyond 32 bits cannot be addressed by
    // the format's offsets.
    static DW_CURSOR over(COFF_SECTION *scn, bool big_endian);
    uint32_t pos() const { return pos_; }
    uint32_t size() const { return size_; }
    uint32_t limit() const { return limit_; }
    bool bad() const { return bad_; }
    bool big_endian() const { return big_; }
    bool at_end() const { return pos_ >= limit_; }
    uint32_t left() const { return limit_ - pos_; }
    void clear_bad() { bad_ = false; }
    void seek(uint32_t p) { pos_ = p <= size_ ? p : size_; }
    void set_limit(uint32_t l) { limit_ = l <= size_ ? l : size_; }
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint32_t uleb();
    int32_t sleb();
    // A NUL-terminated string at the cursor, or null (and bad) when none ends in the limit.
    const char *str(uint32_t *len);
    // Up to n bytes at the cursor; fewer when the limit comes first (the cursor goes bad).
    const uint8_t *bytes(uint32_t n, uint32_t *got);

private:
    uint32_t uint_n(int n);
    const uint8_t *data_;
    uint32_t size_, limit_, pos_ = 0;
    bool big_, bad_ = false;
};

uint32_t uleb_size(uint32_t v);
uint32_t sleb_size(int32_t v);

class ABBREV_TABLE;

struct ABBREV_ATTR {
    uint16_t type;
    uint8_t form;
    bool operator==(const ABBREV_ATTR &o) const { return type == o.type && form == o.form; }
    bool operator!=(const ABBREV_ATTR &o) const { return !(*this == o); }
    uint32_t size() const { return uleb_size(type) + uleb_size(form); }
    void dump(FILE *fp = stdout) const;
    // By attribute number, then by form: -1, 0 or 1.
    static int cmp(const void *a, const void *b);
};

// A declaration's pairs in order. They point into the table's pair database, so equal
// pairs are one record; indexing and iterating yield the pairs themselves.
class ABBREV_ATTR_LIST {
public:
    using PTRS = std::vector<const ABBREV_ATTR *>;
    class iterator {
    public:
        explicit iterator(PTRS::const_iterator i) : it(i) {}
        const ABBREV_ATTR &operator*() const { return **it; }
        const ABBREV_ATTR *operator->() const { return *it; }
        iterator &operator++() {
            ++it;
            return *this;
        }
        bool operator==(const iterator &o) const { return it == o.it; }
        bool operator!=(const iterator &o) const { return it != o.it; }

    private:
        PTRS::const_iterator it;
    };
    size_t size() const { return refs.size(); }
    bool empty() const { return refs.empty(); }
    const ABBREV_ATTR &operator[](size_t i) const { return *refs[i]; }
    const ABBREV_ATTR *ref(size_t i) const { return refs[i]; }
    iterator begin() const { return iterator(refs.begin()); }
    iterator end() const { return iterator(refs.end()); }
    void push_back(const ABBREV_ATTR *a) { refs.push_back(a); }
    void clear() { refs.clear(); }
    bool operator==(const ABBREV_ATTR_LIST &o) const;

private:
    PTRS refs;
};

struct ABBREV_DECL {
    explicit ABBREV_DECL(ABBREV_TABLE *t) : abv_table(t) {}
    uint32_t abbrev_code = 0;
    ABBREV_ATTR_LIST attr_list;
    uint16_t tag = 0xffff;
    bool has_children = false;
    ABBREV_TABLE *abv_table;

    // Appends the table's record of the pair (created if the table has none yet).
    void add_attribute(uint16_t type, uint8_t form);
    uint32_t size() const;
    void dump(FILE *fp = stdout) const;
    // Same tag, children flag and pairs in the same order; the code is not compared.
    bool operator==(const ABBREV_DECL &o) const;
};

class COFF_SECTION; // write side
class XMLGEN;

// Indentation of 3 spaces per tab level, then the formatted text; the count written.
int tprintf(FILE *fp, int tab, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

class ABBREV_TABLE {
public:
    ABBREV_TABLE() = default;
    // Declarations and the template point into the table's own pair database.
    ABBREV_TABLE(const ABBREV_TABLE &) = delete;
    ABBREV_TABLE &operator=(const ABBREV_TABLE &) = delete;
    // Reads the table at the cursor's offset; false when the offset lies outside the section
    // or the table runs past its end (the declarations read so far are kept).
    bool read(DW_CURSOR &abbrev, uint32_t offset);
    void build_decl_map();
    const ABBREV_DECL *find_decl(uint32_t code) const;
    uint32_t size() const;
    uint32_t offset() const { return scn_offset; }
    const std::vector<ABBREV_DECL> &decls() const { return dlist; }
    // Every declaration, a blank line before each.
    void dump(FILE *fp = stdout) const;

    // The pair database: one record per distinct (attribute, form), shared by the
    // declarations; add creates a missing pair, find yields none for it.
    const ABBREV_ATTR *add_db_attribute(uint16_t type, uint8_t form);
    const ABBREV_ATTR *find_db_attribute(uint16_t type, uint8_t form) const;

    // Write side: the table at the section's cursor, and generation of shared codes. The
    // template is reset to code 0 with no pairs; adding it with merge returns the code of an
    // equal declaration (tag, children flag, pairs in order) or hands out the next code.
    void write(COFF_SECTION *scn);
    ABBREV_DECL *get_decl_template();
    uint32_t add_decl_template(bool merge);

private:
    struct ATTR_LESS {
        bool operator()(const ABBREV_ATTR &a, const ABBREV_ATTR &b) const {
            return ABBREV_ATTR::cmp(&a, &b) < 0;
        }
    };
    std::set<ABBREV_ATTR, ATTR_LESS> attr_db; // nodes never move: declarations point at them
    ABBREV_DECL decl_template{this};
    // Declaration bytes to the first code that has them, for merging; filled up to
    // keyed declarations of dlist only when a merge asks, so reading builds no keys.
    std::unordered_map<std::string, uint32_t> decl_codes;
    size_t keyed = 0;
    uint32_t next_abv_code = 1;
    std::vector<ABBREV_DECL> dlist;
    // Codes come from the file: a map, never an array sized by the highest code.
    std::unordered_map<uint32_t, const ABBREV_DECL *> decl_map;
    bool has_map = false;
    uint32_t scn_offset = 0;
};

class DW_DIE;
class DWARF_PCRNG;
class INFO_CU;
class LINE_CU;
class DEBUG_INFO;
class DWARF_SYMBOL;
class TYPE;
class TYPE_PKG;
class COFF_FILE;
class COFF_SECTION;
class COFF_RELOC;
class COFF_SYMBOL;
struct fkMFUNC;

// A member function of a class built from the entries: its class and its record.
struct DW_MFUNC {
    TYPE *containing_csu;
    fkMFUNC *mfunc;
    DW_DIE *decl = nullptr; // the declaration entry in the class, which names the definitions
};

// Location operations the system builds and evaluates.
enum dw_loc_desc_atom : uint8_t {
    DW_OP_addr = 0x03,
    DW_OP_constu = 0x10,
    DW_OP_plus_uconst = 0x23,
    DW_OP_reg0 = 0x50,
    DW_OP_reg31 = 0x6f,
    DW_OP_breg0 = 0x70,
    DW_OP_breg31 = 0x8f,
    DW_OP_regx = 0x90,
    DW_OP_bregx = 0x92
};

struct DW_BLOCK {
    uint32_t length;
    const uint8_t *data;
};

struct DW_DIE_ATTR {
    union {
        uint32_t address;
        uint32_t constant;
        uint32_t reference;
        const char *strval;
        DW_BLOCK *block;
        uint8_t flag;
        DW_DIE *die_ref;
        TYPE *type_ref;
        DW_MFUNC *mfunc_ref;
        COFF_SYMBOL *symbol_ref;
    } value;
    uint32_t high = 0; // upper word of data8/ref8, kept for writing
    uint16_t type = 0;
    uint8_t form = 0;
    DW_DIE *pdie = nullptr;
    COFF_RELOC *reloc = nullptr; // copy of the input relocation of the value, in the zone

    uint32_t size() const;
    bool is_block() const {
        return form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4 ||
               form == DW_FORM_block;
    }
    // Where a relocated value lies: *vaddr (the attribute's start) grows by the field's
    // distance from it; false when the value carries no address.
    bool needs_reloc(uint32_t *vaddr) const;
    // Location expressions; operands are bounded by the block.
    bool eval_locexpr(uint32_t tos_val, uint32_t *result) const;
    // Text of the one operation at op (bounded by the block): "" for operations not built.
    std::string locexpr_str(const uint8_t *op) const;
    // Appends one operation: u is the address, constant or register, s the offset.
    void add_data(uint8_t op, uint32_t u = 0, int32_t s = 0);
    // The form of an attribute the system makes itself; any other attribute is an internal
    // error.
    static uint8_t default_form(uint16_t type);

    // Write side: the value at the cursor by its form; relocations are re-emitted at the
    // field's new offset.
    void write(COFF_SECTION *scn, bool gen_reloc);

    // Dumps: one attribute line at the entry's indentation, one "attribute" element.
    void dump(FILE *fp, int tab) const;
    void dump_xml(XMLGEN &x) const;
    static void get_xml_tags(SLIST *list);
};

// COFF import: the marker relocations that give a linker a subprogram entry's extent.
struct DW_RANGE {
    COFF_RELOC *rm_obj = nullptr;
    COFF_RELOC *rm_range = nullptr;
};

class DW_DIE {
public:
    explicit DW_DIE(INFO_CU *cu) : info_cu_m(cu) {}

    DW_DIE_ATTR *find_attr(uint16_t type) const;
    // New attributes; block forms start empty. A form outside the table is fatal.
    DW_DIE_ATTR *add_attribute(uint16_t type, uint8_t form, uint32_t value = 0u);
    DW_DIE_ATTR *add_attribute(uint16_t type, uint8_t form, const char *s);
    DW_DIE_ATTR *add_attribute(uint16_t type, uint8_t form, TYPE *t);
    DW_DIE_ATTR *add_attribute(uint16_t type, uint8_t form, DW_DIE *d);
    DW_DIE_ATTR *add_attribute(uint16_t type, uint8_t form, DW_MFUNC *m);
    // New attributes in their default form (DW_DIE_ATTR::default_form).
    DW_DIE_ATTR *add_default_attribute(uint16_t type, uint32_t value = 0u);
    DW_DIE_ATTR *add_default_attribute(uint16_t type, const char *s);
    void add_attribute_reloc(uint16_t type, const COFF_RELOC *r);
    void del_attr(uint16_t type);
    void remove_attribute(DW_DIE_ATTR *a);
    uint16_t get_tag() const { return tag; }
    bool is_type() const;
    bool is_terminator() const { return abbrev_code == 0; }
    INFO_CU *info_cu() const { return info_cu_m; }
    void add_child(DW_DIE *d);
    void remove_child(DW_DIE *d);
    void inherit_children(DW_DIE *parent);
    void purge_type_info();
    void purge_reg_table();
    DEBUG_INFO *d_info() const;
    MZONE &memz() const;
    uint32_t size() const;
    uint32_t tree_size() const;
    void error_check_one_die(bool is_output) const;
    // The tag's message when it is outside the supported set, once per tag and file.
    void report_tag() const;
    void error_check_die_tree(bool is_output) const;

    // Types from entries.
    TYPE *tp_export();
    TYPE *tp_ref_type(dw_attribute_type attr);
    TYPE *tp_ref_type(uint32_t offset);
    TYPE *tp_export_func_type(TYPE *ret);
    static int tp_get_container_size(const TYPE *t);
    void export_type_info();
    void resolve_input_refs();

    // Queries.
    void get_globals(SLIST *sym_list);
    static const char *tag_name(unsigned long tag);
    // Source name of an object-file symbol name; a static text overwritten by the next call
    // (or the input itself for compiler-made "$O$"/"$C$" names).
    static const char *demangle_name(const char *input, bool rem_namespace);
    void dump_one_die(FILE *fp, int tab) const;
    // The root dumps its children at the same level; any other entry itself, then its
    // children one level deeper.
    void dump_die_tree(FILE *fp, int tab) const;
    void dump_die_tree_xml(XMLGEN &x) const;
    void dump_one_die_xml(XMLGEN &x) const;
    static void get_xml_tags(SLIST *list);

    // Callee names of the branch sites in this sibling chain (and in its lexical blocks),
    // sorted and unique, plus one "%%INDIRECT_CALL" per indirect call site.
    void get_callee_list(SLIST *callee_list) const;
    // On a compile-unit entry: the callees of the function starting at addr.
    void get_callee_list(uint32_t addr, SLIST *callee_list) const;
    // Every range of this tree in pre-order; each range also lists the ranges nested in it.
    void get_pc_ranges(SLIST *range_list, DW_DIE *parent, PCR_STORE &store);
    // On a compile-unit entry: the frame-base offset of the function starting at addr.
    bool max_stack_size(uint32_t addr, uint32_t *stk_sz) const;

    // Write side. One merged global of the units (entry, its unit, type, file name).
    struct GLOB_SYM {
        DW_DIE *parent_die;
        DW_DIE *sym_die;
        TYPE *type;
        const char *file;
    };
    uint32_t calculate_die_refs(uint32_t pos);
    void write_die_tree(COFF_SECTION *scn);
    void gen_abbrev_decls(ABBREV_TABLE *t);
    void update_cu_attributes();
    static DW_DIE *import_reg_table(INFO_CU *cu);
    void resolve_extrefs(bool type_check);
    bool unsupported_check(GLOB_SYM *new_sym, GLOB_SYM *old_sym);
    void mark_refd_types();
    void resolve_output_refs();
    // Types of the package written as entries under a new root (the first unit's zone).
    static DW_DIE *tp_import(INFO_CU *cu);

    INFO_CU *info_cu_m;
    DW_DIE_ATTR *attrs = nullptr; // attr_count attributes, from the zone
    uint32_t attr_count = 0;
    uint32_t attr_cap = 0;

private:
    void append_chain(DW_DIE *first); // links a sibling chain after the last child

public:
    DW_DIE *sibling = nullptr, *child = nullptr, *last_child = nullptr;
    uint32_t die_ref = 0;
    uint32_t abbrev_code = 0;
    uint16_t tag = 0;
    bool decl_children = false;

    // COFF import. Each reader leaves the node at the first symbol it has not consumed.
    DW_RANGE *subp_range = nullptr;
    bool read_coff_compile_unit(SLIST::NODE **sym_node);
    void read_coff_function(SLIST::NODE **sym_node);
    bool read_coff_sym(SLIST::NODE **sym_node, DW_DIE *parent);
};

// Outcome of reading part of a unit: a form or truncation error leaves the unit out; an
// entry of a tag the reader does not model is skipped with its children.
enum class DW_READ { ok, null_entry, skipped, unit_error };

// Standard DWARF 2 tags of entries that describe nothing the reader models (inlined copies,
// imported declarations, template parameters, try and catch blocks ...).
bool dw_unmodelled_tag(uint16_t tag);

class INFO_CU {
public:
    explicit INFO_CU(DEBUG_INFO *di) : d_info(di) {}
    DW_DIE *cu_die() const;
    uint32_t size() const;
    void extract_cuinfo();
    void import_reg_table();
    const char *get_regname(int32_t reg_id) const;
    int32_t get_regid(const char *regname) const;
    void dump(FILE *fp, int tab) const;
    void dump_xml(XMLGEN &x) const;
    static void get_xml_tags(SLIST *list);

    uint32_t offset = 0;
    uint32_t length = 0;
    uint16_t version = 0;
    uint32_t abbrev_offset = 0;
    uint8_t addr_size = 0;
    DW_DIE *die_tree = nullptr;
    DEBUG_INFO *d_info;
    SLIST globals;              // DWARF_SYMBOL*, in entry order
    LINE_CU *line_cu = nullptr; // the line unit of DW_AT_stmt_list, when the offset names one
    std::map<int32_t, const char *> reg_table;
    std::unordered_map<std::string, int32_t> reg_table_rev;

    // COFF import: the marker of the unit-length field.
    COFF_RELOC *rm_dwarf_length = nullptr;
};

class DEBUG_INFO {
public:
    // With the type package, type entries become types after reading; cf (optional) gives
    // the sections of addresses.
    explicit DEBUG_INFO(bool use_type_pkg = true, COFF_FILE *cf = nullptr);
    ~DEBUG_INFO();
    DEBUG_INFO(const DEBUG_INFO &) = delete;
    DEBUG_INFO &operator=(const DEBUG_INFO &) = delete;
    // Reads every unit of .debug_info with its table of .debug_abbrev; both cursors start
    // wherever they are set (normally 0). Input relocations are attached when the info
    // section is given.
    void read(DW_CURSOR &info, DW_CURSOR &abbrev, COFF_SECTION *iscn = nullptr);
    void read(COFF_SECTION *iscn, COFF_SECTION *ascn);
    const std::vector<INFO_CU *> &units() const { return culist; }
    DW_DIE *find_die(uint32_t offset) const;
    MZONE &zone() { return memz; }
    bool big_endian() const { return big_; }
    COFF_FILE *cfile() const { return cfile_; }
    TYPE_PKG *type_pkg() const { return type_pkg_.get(); }
    const char *fake_name();

    void export_type_info();
    void get_globals(SLIST *sym_list);
    INFO_CU *get_compile_unit(uint32_t addr, COFF_SECTION *scn);
    DWARF_SYMBOL *get_global(uint32_t addr, COFF_SECTION *scn);
    const char *file_name(uint32_t addr, COFF_SECTION *scn);
    const char *get_regname(int32_t reg_id, uint32_t addr, COFF_SECTION *scn);
    int32_t get_regid(const char *regname, uint32_t addr, COFF_SECTION *scn);
    // The (address, section) index changes with the globals: drop it after an edit.
    void globals_changed() { global_index_ready = false; }

    void get_pc_ranges(SLIST *range_list);
    void get_callee_list(uint32_t addr, COFF_SECTION *scn, SLIST *callee_list);
    bool max_stack_size(uint32_t addr, COFF_SECTION *scn, uint32_t *stk_sz);
    void dump(FILE *fp, int tab) const;
    void dump_xml(XMLGEN &x) const;
    static void get_xml_tags(SLIST *list);
    PCR_STORE pc_ranges; // the ranges handed out, alive with the model

    // Write side. finalize readies the trees (merged globals, written types, register and
    // unit attributes, written forms, shared codes, offsets); write then emits both sections.
    // line_scn is the .debug_line section that DW_AT_stmt_list values are relocated against.
    void finalize(bool type_check);
    void write(COFF_SECTION *iscn, COFF_SECTION *ascn, bool needs_reloc);
    uint32_t size() const;
    uint32_t size_abbrev() const;
    void gen_type_info(bool type_check);
    void gen_abbrev_table();
    void import_type_info();
    bool is_finalized() const { return finalized; }
    const ABBREV_TABLE *abbrev() const { return abbrev_table.get(); }
    void register_die(uint32_t offset, DW_DIE *d) { dieref_table[offset] = d; }
    COFF_SECTION *line_scn = nullptr;
    bool gen_relocs = false;
    std::unordered_map<const TYPE *, DW_DIE *> die_table;
    std::unordered_map<std::string, DW_DIE *> spec_table;
    std::unordered_map<std::string, DW_DIE::GLOB_SYM *> glob_sym_table;
    std::unordered_set<const TYPE *> refd_types; // types the written entries refer to

    // Deepest entry nesting accepted; deeper units are left out.
    static constexpr int max_depth = 512;
    // Tags already reported as outside the supported set (one message per file).
    std::set<uint16_t> tags_reported;
    DW_SKIPPED_VERSIONS skipped_versions;

    // Type export state (entries to nodes), used while the types are built.
    std::unordered_map<uint32_t, TYPE *> type_table;
    std::unordered_set<uint32_t> tp_busy; // entries being built: a reference back is a cycle
    int tp_depth = 0;
    std::unordered_map<uint32_t, DW_MFUNC *> mfunc_table;

private:
    void attach_reloc(DW_DIE_ATTR *a, uint32_t start);
    void build_global_index();
    std::pair<INFO_CU *, DWARF_SYMBOL *> find_global(uint32_t addr, COFF_SECTION *scn);

    DW_READ read_die_tree(DW_DIE *die, DW_CURSOR &c, const ABBREV_TABLE &t, int depth, bool skipping = false);
    DW_READ read_one_die(DW_DIE *die, DW_CURSOR &c, const ABBREV_TABLE &t);
    DW_READ read_attr(DW_DIE_ATTR *a, DW_CURSOR &c, uint8_t form);
    bool read_unit(INFO_CU *cu, DW_CURSOR &info, DW_CURSOR &abbrev);

    std::vector<INFO_CU *> culist;
    std::unordered_map<uint32_t, DW_DIE *> dieref_table;
    MZONE memz;
    MZONE mfunc_table_memz;
    std::unique_ptr<TYPE_PKG> type_pkg_;
    COFF_FILE *cfile_;
    COFF_SECTION *info_scn = nullptr;
    bool big_ = false;
    // First global of each (section, address), in unit order.
    std::map<std::pair<const COFF_SECTION *, uint32_t>, std::pair<INFO_CU *, DWARF_SYMBOL *>> global_index;
    bool global_index_ready = false;
    // Write side.
    void prepare_output_forms();
    std::unique_ptr<ABBREV_TABLE> abbrev_table;
    bool finalized = false;

    // COFF import: one unit per file symbol, types in the type package.
public:
    void read_coff_debug();
    TYPE *tp_ref_coff_type(COFF_SYMBOL *s);
    void read_coff_type(SLIST::NODE *node);
    std::unordered_map<const COFF_SYMBOL *, TYPE *> coff_type_table; // tag symbol to its type

private:
    TYPE *coff_tag_type(COFF_SYMBOL *s);
    TYPE *coff_anon_type(uint16_t base);
    void index_unit_globals(INFO_CU *cu);
    int coff_type_depth = 0;
};

#endif
