#ifndef QDX_DW_SYMBOL_H
#define QDX_DW_SYMBOL_H

// A function, assembly range or variable of a compile unit, seen through its entry.

#include "dw_info.h"
#include "dw_line.h"

class DWARF_SYMBOL {
public:
    explicit DWARF_SYMBOL(DW_DIE *d);

    // The entry's DW_AT_name, or that of the entry its DW_AT_abstract_origin or
    // DW_AT_specification names (out-of-line copies of inlined functions, member function
    // definitions), followed at most max_origin_steps times.
    const char *name() const;
    // The same name, or null when there is none.
    const char *find_name() const;
    // The entry that d's DW_AT_abstract_origin (else DW_AT_specification) names, or null.
    static const DW_DIE *origin_of(const DW_DIE *d);
    static constexpr int max_origin_steps = 8;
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
