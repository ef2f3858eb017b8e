// A fake target driver: the six interface entry points over a sparse byte map, registers
// 0-15 and the cycle counter 213, a breakpoint set and a script of stops. Every call is
// recorded so that tests can check what the loader sent.
#ifndef LOADER_TESTS_FAKE_TARGET_H
#define LOADER_TESTS_FAKE_TARGET_H

#include "mxi.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake {

struct Call {
    TRG_CMD cmd;
    TRG_ARGS args;
    uint32_t value = 0; // the word at trg_buf for value writes and fills
};

// One scripted stop: after `polls` status reads that still report running, the core
// stops at `pc` with the cycle counter at `cycles`.
struct Stop {
    uint32_t pc;
    uint32_t cycles;
    int polls = 1;
};

struct Target {
    bool big = false; // byte order of value accesses
    std::map<uint32_t, uint8_t> mem;
    uint32_t regs[16] = {};
    uint32_t clk = 0;
    std::set<uint32_t> bps;
    std::vector<Call> calls;

    TRG_INIT init{};
    std::string parm1, parm2;
    int init_calls = 0, init_result = 0, quit_calls = 0;
    std::vector<std::pair<int, int>> modes;

    std::vector<Stop> script; // once it runs out the core runs forever
    bool step_runs = false;   // a step runs on to the next stop, as the simulator's polls do
    size_t next_stop = 0;
    int polls_left = 0;
    TRG_STATUS status = 0;
    std::function<void(int)> on_poll; // called with the number of status reads so far
    int status_reads = 0;

    std::set<TRG_CMD> failing;       // commands that answer -1
    std::set<uint32_t> bad_addr;     // value accesses here fail
    std::set<uint32_t> refused_bps;  // breakpoint sets here fail
    std::set<uint32_t> refused_regs; // register reads of these ids fail
    std::deque<TRG_ERRORS> errors;

    uint8_t byte(uint32_t a) const {
        auto it = mem.find(a);
        return it == mem.end() ? 0 : it->second;
    }
    void put_bytes(uint32_t a, const std::vector<uint8_t> &b) {
        for (size_t i = 0; i < b.size(); ++i) mem[a + static_cast<uint32_t>(i)] = b[i];
    }
    void put_word(uint32_t a, uint32_t v); // in the target's byte order
    uint32_t word(uint32_t a) const;
    std::vector<Call> calls_of(TRG_CMD cmd) const;
};

extern Target T;
void reset();

} // namespace fake

#endif
