// Test helpers for the decode store: a store of a chosen size, and entries filled by hand.
#pragma once

#include "kestrel_global.h"

namespace store {

// Allocates a zeroed decode store of `entries` (a power of two) with every entry undecoded.
void setup_store(u32 entries, u32 shift = 2);

// Fills the entry of an address with a test's own handler (p_bit 0, size 4 unless given).
action_t *install(u32 address, sem_func_t handler, u8 size = 4, u8 p_bit = 0);

} // namespace store
