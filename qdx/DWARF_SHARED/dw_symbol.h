#ifndef QDX_DW_SYMBOL_H
#define QDX_DW_SYMBOL_H

// A function, assembly range or variable of a compile unit, seen through its entry.

#include "dw_info.h"
#include "dw_line.h"

class DWARF_SYMBOL {
public:
    explicit DWARF_SYMBOL(DW_DIE *d);

    const char *name() const;
    const char *symbol_name() const;
    uint32_t address() const;
    uint32_t size() const;
    COFF_SECTION *scn() const;
    TYPE *type() const;
    // Source position of the address, through the facade of the entry's file; one record
    // for all symbols, overwritten by the next call.
    PSN *position() const;
    bool is_func() const { return die->tag == DW_TAG_subprogram; }
    bool is_asmrange() const { return die->tag == DW_TAG_asm_range; }
    bool is_variable() const { return die->tag == DW_TAG_variable; }
    bool is_veneer() const { return die->find_attr(DW_AT_veneer) != nullptr; }
    bool is_skeletal() const { return die->find_attr(DW_AT_skeletal) != nullptr; }
    // The address when it can be taken, without ending the program otherwise.
    bool try_address(uint32_t *addr) const;

    DW_DIE *die;
};

#endif
