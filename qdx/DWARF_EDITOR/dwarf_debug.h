#ifndef QDX_DWARF_DEBUG_H
#define QDX_DWARF_DEBUG_H

// The debug-information facade of a COFF file. This build carries only what the file
// model calls: it finds the DWARF sections, keeps the process-wide options, and answers
// the coverage calls (no line tables are modelled yet, so no address is found).

#include <cstdio>

class COFF_FILE;
class COFF_SECTION;
class SLIST;

enum DWD_OPTION { DWD_USE_TYPE_PKG = 0, DWD_USE_COFF_DEBUG = 1 };

class DWARF_DEBUG {
public:
    explicit DWARF_DEBUG(COFF_FILE *cf);
    virtual ~DWARF_DEBUG() = default;

    static void set_debug_option(int opt);
    static void unset_debug_option(int opt);
    static bool debug_option(int opt);

    virtual bool code_coverage_update(unsigned long addr, COFF_SECTION *scn, unsigned long cnt);
    virtual void code_coverage_dump(FILE *f);
    static void get_xml_tags(SLIST *list);

    COFF_SECTION *abbrev_section() const { return debug_abbrev; }
    COFF_SECTION *info_section() const { return debug_info; }
    COFF_SECTION *line_section() const { return debug_line; }
    COFF_SECTION *frame_section() const { return debug_frame; }

private:
    COFF_FILE *cfile;
    COFF_SECTION *debug_abbrev = nullptr;
    COFF_SECTION *debug_info = nullptr;
    COFF_SECTION *debug_line = nullptr;
    COFF_SECTION *debug_frame = nullptr;
};

#endif
