// Test helpers for the decode store (the real decoder fills the entries it decodes).
#include "store_helpers.h"

#include "semantics.h"

#include <vector>

namespace store {

// Owns the memory behind global.decode_store; another setup_store resets and may move it, so
// pointers from install are good only until then.
static std::vector<action_t> entries_;

void setup_store(u32 entries, u32 shift) {
    entries_.assign(entries, action_t{});
    for (action_t &a : entries_) {
        a.addr = 0xFFFFFFFF;
        a.sem_func = sem_func_undecoded;
        a.inst_type = INST_UNDECODED;
    }
    global.decode_store = entries_.data();
    global.decode_size = entries;
    global.decode_mask = entries - 1;
    global.decode_shift = shift;
}

action_t *install(u32 address, sem_func_t handler, u8 size, u8 p_bit) {
    // With 64 entries and shift 2, 0x1004 and 0x1104 both select index 1, so the later install
    // replaces the earlier.
    action_t &a = global.decode_store[(address >> global.decode_shift) & global.decode_mask];
    a = action_t{};
    a.addr = address;
    a.sem_func = handler;
    a.size = size;
    a.p_bit = p_bit;
    return &a;
}

} // namespace store
