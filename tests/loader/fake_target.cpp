/*
 * Answers the driver calls from the one global T, which a test fills in beforehand and inspects
 * afterwards. TRG_call records a request first and only then decides whether to refuse it, so
 * failed commands are in T.calls too. A run executes nothing: it arms a countdown from the next
 * scripted stop, and status reads count it down until one of them moves the pc and the clock and
 * reports the halt. All state sits in T, so a test that needs a fresh target calls reset first.
 */
#include "fake_target.h"

namespace fake {

Target T;

void reset() { T = Target(); }

void Target::put_word(uint32_t a, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        mem[a + static_cast<uint32_t>(i)] = static_cast<uint8_t>(v >> (big ? 24 - 8 * i : 8 * i));
}

uint32_t Target::word(uint32_t a) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t{byte(a + static_cast<uint32_t>(i))} << (big ? 24 - 8 * i : 8 * i);
    return v;
}

std::vector<Call> Target::calls_of(TRG_CMD cmd) const {
    std::vector<Call> out;
    for (const Call &c : calls)
        if (c.cmd == cmd) out.push_back(c);
    return out;
}

namespace {

// Narrow values come back right-aligned: the bytes 12 34 read as 16 bits give 0x1234 when big is
// set and 0x3412 otherwise. Bytes missing from the map read as 0.
uint32_t read_value(uint32_t addr, uint32_t bits) {
    uint32_t v = 0;
    uint32_t n = bits / 8;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t b = T.byte(addr + i);
        v |= T.big ? b << (8 * (n - 1 - i)) : b << (8 * i);
    }
    return v;
}

void write_value(uint32_t addr, uint32_t bits, uint32_t v) {
    uint32_t n = bits / 8;
    for (uint32_t i = 0; i < n; ++i)
        T.mem[addr + i] = static_cast<uint8_t>(T.big ? v >> (8 * (n - 1 - i)) : v >> (8 * i));
}

bool width_ok(uint32_t bits) { return bits == 8 || bits == 16 || bits == 32; }

void stop_now() {
    const Stop &s = T.script[T.next_stop++];
    T.regs[15] = s.pc;
    T.clk = s.cycles;
    T.status = TRG_STAT_BREAK | TRG_STAT_HALT;
}

void start_run() {
    T.status = TRG_STAT_EMU_RUN;
    // With polls 3 the first two status reads report running and the third the halt; -1 never
    // counts down, so the core keeps running.
    if (T.next_stop < T.script.size())
        T.polls_left = T.script[T.next_stop].polls;
    else
        T.polls_left = -1;
}

} // namespace
} // namespace fake

using fake::T;

extern "C" {

int TRG_init(TRG_INIT *init) {
    ++T.init_calls;
    T.init = *init;
    T.parm1 = init->trg_parm1 ? static_cast<const char *>(init->trg_parm1) : "";
    T.parm2 = init->trg_parm2 ? static_cast<const char *>(init->trg_parm2) : "";
    return T.init_result;
}

int TRG_call(TRG_CMD cmd, TRG_ARGS *args) {
    fake::Call c{cmd, args ? *args : TRG_ARGS{}};
    // trg_buf points into the caller's memory, which may be gone when a test looks at the record,
    // so the word itself is kept.
    if (args && args->trg_buf && (cmd == TRG_MVAL_WRITE || cmd == TRG_MVAL_FILL || cmd == TRG_REG_WRITE))
        c.value = *static_cast<uint32_t *>(args->trg_buf);
    T.calls.push_back(c);
    if (T.failing.count(cmd)) return -1;
    if (!args) return 0;
    switch (cmd) {
    case TRG_MVAL_READ: {
        // Only the start address is looked up in bad_addr: a 32-bit read at 0x100 succeeds even if
        // 0x102 is listed.
        if (!fake::width_ok(args->trg_len) || T.bad_addr.count(args->trg_addr)) return -1;
        uint32_t v = fake::read_value(args->trg_addr, args->trg_len);
        *static_cast<uint32_t *>(args->trg_buf) = v;
        return 0;
    }
    case TRG_MVAL_WRITE:
        if (!fake::width_ok(args->trg_len) || T.bad_addr.count(args->trg_addr)) return -1;
        fake::write_value(args->trg_addr, args->trg_len, *static_cast<uint32_t *>(args->trg_buf));
        return 0;
    case TRG_MVAL_FILL: {
        uint32_t n = args->trg_len / 8;
        uint8_t b = static_cast<uint8_t>(*static_cast<uint32_t *>(args->trg_buf));
        // The length was given in bits; the fill stops after 65536 bytes, which bounds the growth
        // of the map.
        for (uint32_t i = 0; i < n && i < (1u << 16); ++i) T.mem[args->trg_addr + i] = b;
        return 0;
    }
    case TRG_COFF_WRITE: {
        const uint8_t *p = static_cast<const uint8_t *>(args->trg_buf);
        for (uint32_t i = 0; i < args->trg_len / 8; ++i) T.mem[args->trg_addr + i] = p[i];
        return 0;
    }
    case TRG_REG_READ: {
        uint32_t id = args->trg_index0;
        uint32_t v;
        if (T.refused_regs.count(id)) return -1;
        if (id < 16)
            v = T.regs[id];
        else if (id == TRG_CLK_ID)
            v = T.clk;
        else
            return -1;
        *static_cast<uint32_t *>(args->trg_buf) = v;
        return 0;
    }
    case TRG_REG_WRITE:
        if (args->trg_index0 >= 16) return -1;
        T.regs[args->trg_index0] = *static_cast<uint32_t *>(args->trg_buf);
        return 0;
    case TRG_BP_SET:
        if (T.refused_bps.count(args->trg_addr) || T.bps.size() >= TRG_MAX_BREAKS) return -1;
        T.bps.insert(args->trg_addr);
        return 0;
    case TRG_BP_CLR: T.bps.erase(args->trg_addr); return 0;
    case TRG_BP_RESET: T.bps.clear(); return 0;
    case TRG_RUN: fake::start_run(); return 0;
    case TRG_STEP:
        if (T.step_runs) fake::start_run();
        return 0;
    case TRG_STAT:
        ++T.status_reads;
        // Runs before the countdown, so a change the callback makes to status or polls_left
        // already counts in this read.
        if (T.on_poll) T.on_poll(T.status_reads);
        if (T.status == TRG_STAT_EMU_RUN && T.polls_left > 0 && --T.polls_left == 0) fake::stop_now();
        *static_cast<TRG_STATUS *>(args->trg_buf) = T.status;
        return 0;
    default: return 0;
    }
}

int TRG_quit(void) {
    ++T.quit_calls;
    return 0;
}

int TRG_mode(TRG_MODES mask, int action) {
    T.modes.emplace_back(mask, action);
    return 0;
}

// The entry stays queued until TRG_dequeue pops it, which also ends the life of the returned
// pointer.
TRG_ERRORS *TRG_check(TRG_CMD, TRG_ERR_CLASS) { return T.errors.empty() ? nullptr : &T.errors.front(); }

void TRG_dequeue(TRG_ERRORS *) {
    if (!T.errors.empty()) T.errors.pop_front();
}

} // extern "C"
