#ifndef QDX_DW_COFF_H
#define QDX_DW_COFF_H

// Walks of the COFF import over a file's symbol table. They only move forward: an end
// link that names an earlier symbol, the symbol itself or a place past the table ends the
// scope at the next symbol, so a damaged table can neither loop nor run backwards.

#include "coff_fil.h"
#include "coff_sym.h"
#include "pqmlist.h"

constexpr uint16_t CT_VENEER = 0xA0;

inline COFF_SYMBOL *coff_sym(SLIST::NODE *n) { return n ? static_cast<COFF_SYMBOL *>(n->item) : nullptr; }

// The end index stored at offset 12 of a block, tag or function auxiliary entry; 0 when
// the symbol has none.
uint32_t coff_end_index(const COFF_SYMBOL *s);
// Node after the scope that starts at own and whose end link is link; null for the table's
// end.
SLIST::NODE *coff_scope_end(COFF_FILE *cf, SLIST::NODE *own, SLIST::NODE *link, uint32_t raw);
// Node after a function's symbols (the end that its ".bf" names).
SLIST::NODE *coff_func_end(COFF_FILE *cf, SLIST::NODE *own);
// Node after a struct, union or enum tag's members.
SLIST::NODE *coff_tag_end(COFF_FILE *cf, SLIST::NODE *own);
// Whether a lies before b in the table (null is the end).
bool coff_before(SLIST::NODE *a, SLIST::NODE *b);

#endif
