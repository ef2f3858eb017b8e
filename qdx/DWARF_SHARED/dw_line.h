#ifndef QDX_DW_LINE_H
#define QDX_DW_LINE_H

// Line-number information: the units of .debug_line with their file tables and rows,
// grouped into address sequences, and the per-row code-coverage counts.

#include "dw_pcr_store.h"
#include "dw_versions.h"
#include "pqmlist.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class COFF_FILE;
class COFF_SECTION;
class COFF_RELOC;
class DW_CURSOR;
class DEBUG_LINE;
class DWARF_PCRNG;
class XMLGEN;

// A source position; file is null when unknown.
struct PSN {
    PSN() = default;
    PSN(const char *f, uint32_t l, uint32_t c = 0) : file(f), line(l), column(c) {}
    const char *file = nullptr;
    uint32_t line = 0;
    uint32_t column = 0;
};

class LINE_CU {
public:
    struct FILE_ENTRY {
        int index = -1; // -1 in the blank entry
        const char *name = nullptr;
        uint32_t dir = 0, time = 0, length = 0;
    };
    struct LINE_SEQUENCE;
    struct LINE_ENTRY {
        FILE_ENTRY *file = nullptr;
        uint32_t start_addr = 0, line = 0, column = 0;
        uint32_t min_exec = 0, max_exec = 0;
        LINE_SEQUENCE *seq = nullptr;
        static int cmp(const void *a, const void *b);
    };
    struct LINE_SEQUENCE {
        uint32_t start_addr = 0, end_addr = 0;
        COFF_RELOC *rptr = nullptr;
        COFF_SECTION *scn = nullptr;
        std::vector<LINE_ENTRY *> line_entries;
        std::vector<LINE_SEQUENCE *> *parent = nullptr;
        LINE_CU *unit = nullptr;
        void add_entry(LINE_ENTRY *e) {
            e->seq = this;
            line_entries.push_back(e);
        }
        // Section names when both have a section, then start addresses: not a strict weak
        // ordering when sectionless sequences are mixed in, so only stable merge sorts use it.
        static int cmp(const void *a, const void *b);
    };

    explicit LINE_CU(DEBUG_LINE *owner) : d_line(owner) {}
    LINE_CU(const LINE_CU &) = delete;
    LINE_CU &operator=(const LINE_CU &) = delete;
    ~LINE_CU();

    // Reads the unit at the cursor; false when the rest of the section cannot be read.
    // The cursor is left at the unit's end.
    bool read(DW_CURSOR &c, COFF_SECTION *scn, COFF_FILE *cf);
    uint32_t scn_offset() const { return dl_offset_m; }
    const FILE_ENTRY &file_entry(uint32_t i) const { return files[i]; }
    uint32_t file_count() const { return static_cast<uint32_t>(files.size() - 1); }
    uint32_t dir_count() const { return static_cast<uint32_t>(dirs.size()); }
    const char *dir(uint32_t i) const { return i >= 1 && i <= dirs.size() ? dirs[i - 1] : nullptr; }

    // Write side: the unit at the section's cursor in the compact encoding; dl_offset_m
    // becomes the new offset.
    void write(COFF_SECTION *scn, bool needs_reloc);
    void write_row(COFF_SECTION *scn, const LINE_ENTRY *e, const LINE_ENTRY *prev, uint32_t *cur);

    std::deque<FILE_ENTRY> files; // entry 0 is blank
    std::vector<const char *> dirs;
    std::vector<LINE_SEQUENCE *> line_sequences;
    uint32_t dl_offset_m = 0;
    DEBUG_LINE *d_line;
    uint32_t total_length = 0;
    uint16_t version = 0;
    bool version_skipped = false; // a version outside 2 to 4: the unit has no rows
    uint32_t prologue_length = 0;
    uint8_t minimum_instruction_length = 0;
    uint8_t default_is_stmt = 0;
    int8_t line_base = 0;
    uint8_t line_range = 0;
    uint8_t opcode_base = 0;
    std::vector<uint8_t> standard_opcode_lengths;

    void dump(FILE *f, int indent) const;
    void dump_xml(XMLGEN &x) const;

    // COFF import: a unit from a file symbol's functions and their line-number records.
    void read_coff_compile_unit(SLIST::NODE **cursor, COFF_FILE *cf);
    void read_coff_function(SLIST::NODE **cursor, COFF_FILE *cf);

private:
    bool read_header(DW_CURSOR &c, uint32_t end);
    const char *keep(const char *s);
    LINE_ENTRY *new_row(LINE_SEQUENCE *seq);

    std::deque<std::string> strings;
    std::deque<LINE_ENTRY> rows;
    std::deque<LINE_SEQUENCE> seqs;
    std::deque<COFF_RELOC> relocs;
};

class DEBUG_LINE {
public:
    explicit DEBUG_LINE(COFF_FILE *cf) : cfile(cf) {}
    virtual ~DEBUG_LINE();
    DEBUG_LINE(const DEBUG_LINE &) = delete;
    DEBUG_LINE &operator=(const DEBUG_LINE &) = delete;

    virtual void read(COFF_SECTION *scn);
    // Write side: every unit at the cursor of the emptied section.
    virtual void write(COFF_SECTION *scn, bool needs_reloc);
    // Reads the bytes of a section; scn (optional) gives the relocations.
    void read(DW_CURSOR &c, COFF_SECTION *scn = nullptr);
    // The position of the first row, in unit and sequence order, that starts exactly at the
    // address in the section; null when none. The record is overwritten by the next call.
    virtual PSN *get_source_psn(uint32_t addr, COFF_SECTION *scn);
    // Offset of the first unit with a row at the address, or -1.
    virtual int get_cu_offset(uint32_t addr, COFF_SECTION *scn);
    virtual void set_instr_len(uint8_t n);
    virtual bool code_coverage_update(uint32_t addr, COFF_SECTION *scn, uint32_t count);
    virtual void code_coverage_dump(FILE *f);
    LINE_CU *get_cu(uint32_t offset) const;
    // The row index is built on first use; drop it when rows change.
    void rows_changed() { row_index_ready = false; }

    const std::vector<LINE_CU *> &units() const { return culist; }
    LINE_CU::LINE_ENTRY *find_row(uint32_t addr, COFF_SECTION *scn);
    COFF_FILE *file() const { return cfile; }
    DW_SKIPPED_VERSIONS skipped_versions;

    // COFF import: one unit per file symbol.
    virtual void read_coff_debug();

    // Each sequence, then each of its rows (also nested in the sequence's range).
    virtual void get_pc_ranges(SLIST *list);
    virtual void dump(FILE *f, int indent);
    virtual void dump_xml(XMLGEN &x);
    static void get_xml_tags(SLIST *list);

private:
    std::vector<LINE_CU *> culist;
    std::unordered_map<uint32_t, LINE_CU *> cu_index;
    std::map<std::pair<const COFF_SECTION *, uint32_t>, LINE_CU::LINE_ENTRY *> row_index;
    bool row_index_ready = false;
    COFF_FILE *cfile;
    PSN psn;
    PCR_STORE pc_ranges; // the ranges handed out, alive with the model
};

#endif
