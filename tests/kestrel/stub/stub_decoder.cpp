// Test-only decoder: the all-zero word is a one-cycle NOP, the C I/O and exit addresses get
// their special handlers, an unmapped address ends the run, and any other word is an illegal
// opcode when executed. Interrupt, exception and control-register calls are recorded.
#include "stub_decoder.h"

#include <cstdlib>
#include <cstring>

namespace stub {

std::vector<u32> interrupts;
std::vector<u32> exceptions;
std::vector<u32> control_calls;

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

void reset() {
    interrupts.clear();
    exceptions.clear();
    control_calls.clear();
}

static void stub_nop() { global.stats.nop_count += 1; }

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
            a.sem_func = stub_nop;
            a.inst_type = INST_NOP;
        } else {
            a.sem_func = sem_func_decode_error;
            a.inst_type = INST_SIM_ERROR;
        }
    }
    return a.inst_type;
}

void interrupt(u32 event) { interrupts.push_back(event); }
void interrupt_by_level(u32 level) { interrupts.push_back(0x100 | level); }
void raise_exception(u32 cause) { exceptions.push_back(cause); }
void raise_exception_by_cause(u32 cause) { exceptions.push_back(0x80000000u | cause); }

// Control-register calls record a code: 1 read_ISTP, 2 read_TSR, 3 write_TSR, 4 read_CSR,
// 5 write_CSR, 6 write_AMR, 7 write_FADCR, 8 write_FAUCR, 9 write_FMCR.
void read_ISTP() { control_calls.push_back(1); }
void read_TSR() { control_calls.push_back(2); }
void write_TSR() { control_calls.push_back(3); }
void read_CSR() { control_calls.push_back(4); }
void write_CSR() { control_calls.push_back(5); }
void write_AMR() { control_calls.push_back(6); }
void write_FADCR() { control_calls.push_back(7); }
void write_FAUCR() { control_calls.push_back(8); }
void write_FMCR() { control_calls.push_back(9); }

