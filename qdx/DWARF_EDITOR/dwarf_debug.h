#ifndef QDX_DWARF_DEBUG_H
#define QDX_DWARF_DEBUG_H

// The debug-information facade of a COFF file: it finds the DWARF sections, reads the
// line, entry and frame models, keeps the process-wide options and answers the queries of
// the loaders (globals, functions, branch sites, source positions, code coverage).

#include "dw_line.h"

#include <cstdint>
#include <cstdio>
#include <memory>

class COFF_FILE;
class COFF_SECTION;
class SLIST;
class SHASH;
class DEBUG_INFO;
class DEBUG_FRAME;
class DW_DIE;
class DWARF_SYMBOL;
class XMLGEN;

enum DWD_OPTION { DWD_USE_TYPE_PKG = 0, DWD_USE_COFF_DEBUG = 1 };

// One branch site of a function: a call, a return or both.
class DWARF_BRANCH {
public:
    DWARF_BRANCH() = default; // a search key
    explicit DWARF_BRANCH(DW_DIE *d);

    uint32_t startpc() const { return startpc_; }
    COFF_SECTION *scn() const { return scn_; }
    DWARF_SYMBOL *calling_func() const;
    DWARF_SYMBOL *called_func();
    uint32_t nocache_startpc() const;
    COFF_SECTION *nocache_scn() const;
    DWARF_SYMBOL *nocache_called_func() const;
    bool is_call() const;
    bool is_return() const;
    bool is_callret() const { return is_call() && is_return(); }
    void dump(FILE *f) const;
    // Section names when both have a section, then start addresses. Not a strict weak
    // ordering with sectionless branches mixed in: sort only with a stable merge sort.
    static int cmp(const void *a, const void *b);
    static DWARF_BRANCH *find(SLIST *list, uint32_t addr, COFF_SECTION *scn);

    DW_DIE *die = nullptr;
    uint32_t startpc_ = 0;
    COFF_SECTION *scn_ = nullptr;
    DWARF_SYMBOL *caller_ = nullptr;
    DWARF_SYMBOL *called_ = nullptr;
    bool called_known_ = false;
};

class DWARF_DEBUG {
public:
    explicit DWARF_DEBUG(COFF_FILE *cf);
    virtual ~DWARF_DEBUG();
    DWARF_DEBUG(const DWARF_DEBUG &) = delete;
    DWARF_DEBUG &operator=(const DWARF_DEBUG &) = delete;

    static void set_debug_option(int opt);
    static void unset_debug_option(int opt);
    static bool debug_option(int opt);

    virtual DEBUG_INFO *get_debug_info() { return dinfo.get(); }
    DEBUG_LINE *get_debug_line() { return dline.get(); }
    DEBUG_FRAME *get_debug_frame() { return dframe.get(); }
    virtual bool code_coverage_update(unsigned long addr, COFF_SECTION *scn, unsigned long cnt);
    virtual void code_coverage_dump(FILE *f);
    // Never null: a row's position, else the unit's name with line 0, else {null, 0, 0}
    // when no section holds the address. Overwritten by the next call.
    virtual PSN *get_source_psn(unsigned long addr, COFF_SECTION *scn);
    virtual void get_globals(SLIST *list);
    virtual void get_functions(SLIST *list);
    virtual void set_instr_len(unsigned char n);
    virtual void get_branches(SLIST *list);
    // Every address range of the entries, lines and frames, sorted by DWARF_PCRNG::cmp.
    virtual void get_pc_ranges(SLIST *list);
    virtual void get_callee_list(unsigned long addr, COFF_SECTION *scn, SLIST *list);
    // From the function's frame base, else from its frame description; false (and 0)
    // when neither answers.
    virtual bool max_stack_size(unsigned long addr, COFF_SECTION *scn, unsigned long *size);
    virtual void dump(FILE *f);
    virtual void dump_xml(XMLGEN &x);
    static void get_xml_tags(SLIST *list);
    static constexpr int XML_version = 4;

    // The function whose linker name is the name; the table is built on first use.
    DWARF_SYMBOL *find_function(const char *symbol_name);
    const SHASH *callee_table() const { return func_hash; }

    // Write side: regenerates the four sections from the models, with the relocations that
    // let them be combined later when needs_reloc is set.
    void condense(bool needs_reloc, bool type_check);

    COFF_SECTION *abbrev_section() const { return debug_abbrev; }
    COFF_SECTION *info_section() const { return debug_info; }
    COFF_SECTION *line_section() const { return debug_line; }
    COFF_SECTION *frame_section() const { return debug_frame; }

    // COFF import: all models from the COFF symbolic debug records (needs the type package).
    virtual void import_coff_debug();
    bool imported_coff_debug = false;

private:
    void report_skipped_versions();
    COFF_FILE *cfile;
    COFF_SECTION *debug_abbrev = nullptr;
    COFF_SECTION *debug_info = nullptr;
    COFF_SECTION *debug_line = nullptr;
    COFF_SECTION *debug_frame = nullptr;
    std::unique_ptr<DEBUG_INFO> dinfo;
    std::unique_ptr<DEBUG_LINE> dline;
    std::unique_ptr<DEBUG_FRAME> dframe;
    SHASH *func_hash = nullptr;
    PSN psn;
};

#endif
