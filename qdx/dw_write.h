#ifndef QDX_DW_WRITE_H
#define QDX_DW_WRITE_H

// Helpers shared by the writers of the debug sections.

#include "coff_scn.h"

#include <cstdint>

// A new relocation of the section: address, type, value and symbol (null for none),
// displacement 0.
inline COFF_RELOC *dw_new_reloc(COFF_SECTION *scn, uint32_t at, uint16_t rtype, uint32_t value = 0,
                                COFF_SYMBOL *sym = nullptr) {
    COFF_RELOC *r = scn->new_reloc();
    r->set_rtype(rtype);
    r->set_vaddr(static_cast<int32_t>(at));
    r->set_value(value);
    r->set_disp(0);
    if (sym) r->set_sym(sym);
    return r;
}

// A copy of a relocation, moved to a new address in the section.
inline COFF_RELOC *dw_copy_reloc(COFF_SECTION *scn, const COFF_RELOC *from, uint32_t at) {
    COFF_RELOC *r = scn->new_reloc();
    COFF_SYMBOL_TABLE *t = r->symbol_table_m;
    r->copy(from);
    if (!r->symbol_table_m) r->symbol_table_m = t;
    r->set_vaddr(static_cast<int32_t>(at));
    return r;
}

// Overwrites a 4-byte field and puts the cursor back where it was.
inline void dw_patch_u32(COFF_SECTION *scn, uint32_t at, uint32_t v) {
    size_t here = scn->tell();
    scn->seek(at);
    scn->UINT32_write(v);
    scn->seek(here);
}

inline uint32_t dw_pos(COFF_SECTION *scn) { return static_cast<uint32_t>(scn->tell()); }

#endif
