// Stand-ins for the program loader and C I/O service until they are built; that work
// replaces this file.
#include "kestrel_global.h"

int symbol_lookup_name(exec_file_t *, const char *, u32 *, u32 *) { return 0; }
int symtab_lookup_name(exec_file_t *, const char *, u32 *, u32 *) { return 0; }
void cio_perform() {}
