// Decode store: allocation, invalidation and the per-address profile records.
#pragma once

#include "kestrel_global.h"

void setup_inst_store();
// Marks the entries that hold the bytes address .. address + bytes - 1 to be decoded again.
void invalidate_decode(u32 address, u32 bytes);
// Counts the stores into code (every invalidate_decode): what was read from code before is
// stale once it changes.
extern u32 code_generation;
// The profile record of address, created on first use.
profile_rec_t *get_profile_ptr(u32 address, inst_type_t kind);
