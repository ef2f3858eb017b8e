// Test-only decoder: the all-zero word is a one-cycle NOP, the C I/O and exit addresses get
// their special handlers, an unmapped address ends the run, and any other word is an illegal
// opcode when executed.
#include "stub_decoder.h"

#include "hooks.h"
#include "semantics.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace stub {


static std::vector<action_t> store;

static void mark_undecoded(action_t &a) {
    a.addr = 0xFFFFFFFF;
    a.sem_func = sem_func_undecoded;
    a.inst_type = INST_UNDECODED;
}

void setup_store(u32 entries, u32 shift) {
    store.assign(entries, action_t{});
    for (action_t &a : store)
        mark_undecoded(a);
    global.decode_store = store.data();
    global.decode_size = entries;
    global.decode_mask = entries - 1;
    global.decode_shift = shift;
}

static action_t &entry(u32 address) {
    return global.decode_store[(address >> global.decode_shift) & global.decode_mask];
}

action_t *install(u32 address, sem_func_t handler, u8 size, u8 p_bit) {
    action_t &a = entry(address);
    a = action_t{};
    a.addr = address;
    a.sem_func = handler;
    a.size = size;
    a.p_bit = p_bit;
    return &a;
}

} // namespace stub

using namespace stub;

u32 decode(u32 address, u32) {
    action_t &a = entry(address);
    global.cur_action = &a;
    a = action_t{};
    a.addr = address;
    a.size = 4;
    u8 *host = iMap(address & ~3u);
    if (address == global.cio_addr) {
        a.sem_func = sem_func_cio_func;
        a.inst_type = INST_CIO_FUNC;
    } else if (address == global.exit_addr || !host) {
        a.sem_func = sem_func_sim_exit;
        a.inst_type = INST_SIM_EXIT;
    } else {
        u32 word;
        std::memcpy(&word, host, 4);
        if (word == 0) {
            a.sem_func = sem_func_nop_1_S;
            a.inst_type = INST_NOP;
        } else {
            a.sem_func = sem_func_decode_error;
            a.inst_type = INST_SIM_ERROR;
        }
    }
    splice_hooks(a);
    return a.inst_type;
}
