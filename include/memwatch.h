// Memory watch: the watch file is read at option time; symbolic addresses are resolved once
// the program is loaded; watched writes print one line each.
#pragma once

#include "kestrel_global.h"

void load_mem_watch(const char *file);
void resolve_mem_watch();
// A write to the bytes first..last: one line per watch entry it touches.
void mem_watch(u32 first, u32 last);
