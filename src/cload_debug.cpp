// The loader's questions to the debug information. The facade does not model globals,
// functions or branch sites yet, so a program loads as one without debug information:
// no functions, no symbol records, no branch sites.
#include "cload.h"

void debug_get_globals(COFF_FILE *, SLIST *) {}
void debug_get_functions(COFF_FILE *, SLIST *) {}
void debug_get_branches(COFF_FILE *, SLIST *) {}
