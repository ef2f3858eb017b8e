#ifndef QDX_DW_PCRNG_H
#define QDX_DW_PCRNG_H

// One address range of the debug information: an entry with an address, a line sequence or
// row, a frame description or one of its rows. Ranges can be moved, resized and removed,
// which edits the model they came from.

#include "dw_frame.h"
#include "dw_line.h"
#include "pqmlist.h"

#include <cstdint>
#include <cstdio>

class DW_DIE;

enum RNG_TYPE { PCR_VOID = 0, PCR_DIE = 1, PCR_LSEQ = 2, PCR_LINE = 3, PCR_CFI = 4, PCR_FDE = 5 };

class DWARF_PCRNG {
public:
    DWARF_PCRNG(DW_DIE *die, DW_DIE *parent);
    explicit DWARF_PCRNG(LINE_CU::LINE_ENTRY *e);
    explicit DWARF_PCRNG(LINE_CU::LINE_SEQUENCE *s);
    explicit DWARF_PCRNG(DEBUG_FRAME::TABLE_ROW *r);
    explicit DWARF_PCRNG(DEBUG_FRAME::FDE *f);
    DWARF_PCRNG(const DWARF_PCRNG &) = delete;
    DWARF_PCRNG &operator=(const DWARF_PCRNG &) = delete;

    RNG_TYPE get_pcr_type() const { return pcr_type; }
    DW_DIE *die_val() const { return pcr_type == PCR_DIE ? rval.die_info.die : nullptr; }
    DW_DIE *die_parent() const { return pcr_type == PCR_DIE ? rval.die_info.parent : nullptr; }
    LINE_CU::LINE_SEQUENCE *lseq_val() const { return pcr_type == PCR_LSEQ ? rval.line_seq : nullptr; }
    LINE_CU::LINE_ENTRY *line_val() const { return pcr_type == PCR_LINE ? rval.line_entry : nullptr; }
    DEBUG_FRAME::TABLE_ROW *cfi_val() const { return pcr_type == PCR_CFI ? rval.cfi : nullptr; }
    DEBUG_FRAME::FDE *fde_val() const { return pcr_type == PCR_FDE ? rval.fde : nullptr; }

    uint32_t startpc() const;
    uint32_t endpc() const;
    uint32_t size() const { return endpc() - startpc(); }
    bool is_single_addr() const { return size() == 0; }
    COFF_SECTION *scn() const;
    // New bounds; size 0 on a sized range removes it. Widening a single address is reported.
    void set(uint32_t start, uint32_t size);
    // Takes the item (and the ranges nested in it) out of its model; the range becomes void.
    void remove();
    void dump(FILE *f) const;
    // Section names when both have a section, then start addresses. Not a strict weak
    // ordering with sectionless ranges mixed in: sort only with a stable merge sort.
    static int cmp(const void *a, const void *b);
    static const char *kind_name(int kind);

    SLIST child_ranges; // DWARF_PCRNG*, the ranges nested in this one

private:
    RNG_TYPE pcr_type = PCR_VOID;
    union {
        struct {
            DW_DIE *die;
            DW_DIE *parent;
        } die_info;
        LINE_CU::LINE_SEQUENCE *line_seq;
        LINE_CU::LINE_ENTRY *line_entry;
        DEBUG_FRAME::TABLE_ROW *cfi;
        DEBUG_FRAME::FDE *fde;
    } rval{};
};

#endif
