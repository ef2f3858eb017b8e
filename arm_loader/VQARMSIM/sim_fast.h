// Direct forms of decoded instructions. Outside traced runs, an entry whose instruction has
// one carries, besides its handler, a direct form: a function that takes the operands from
// one record (fast_op) instead of the entry, its action records and the globals, and hands
// back the address of the next instruction and the cycles it added. The run loop (sim_lib_core.cpp) leaves
// every global that a step leaves behind exactly as the handler's step would, and sends
// every other entry (and every breakpoint address) through the ordinary step. A direct form
// does what its entry's handler does, nothing else: same registers, flags, memory and
// cycles, and the same mcycle_latency.
#ifndef VQARMSIM_SIM_FAST_H
#define VQARMSIM_SIM_FAST_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mem.h"
#include "sim_cpu.h"

// Direct forms, and the helpers they share, are inlined into the run loop's dispatch, where
// builders name them by number (a32_direct, thumb_direct::form_of); builds with sanitizers
// call them, which keeps their compile time short. The helpers are forced too: past the
// loop's growth budget the inliner would call them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define FAST_FORMS_CALLED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
#define FAST_FORMS_CALLED 1
#endif
#ifdef FAST_FORMS_CALLED
#define FAST_FORM inline
#else
#define FAST_FORM [[gnu::always_inline]] inline
#endif

struct fast_op;
struct tid_t;

struct fast_ret {
    uint32_t next;  // address of the next instruction
    int32_t cycles; // what the handler would have added to cur_insn_cycle_count, or kDecline
};
// A direct form may decline, before it changes anything, a case it leaves to the handler:
// the step then is the ordinary one. It returns kMissRead / kMissWrite with the address in
// next when the memory window does not hold it: the loop moves the window there if it can
// (mem.h: window_probe_read) and runs the form again, else the step is the ordinary one.
constexpr int32_t kDecline = -1;
constexpr int32_t kMissRead = -2;
constexpr int32_t kMissWrite = -3;

// Runs the instruction at pc. global.iptr, reg[15], global.pc and the cycle and instruction
// counts are not kept (entries whose instruction reads or writes
// R15 get no direct form, or one with the value built in).
typedef fast_ret (*fast_fn)(const fast_op *op, uint32_t pc);

struct fast_op {
    uint32_t tag;  // fast_tag of the address it was built from (sim_fast_step.h); 0: not built
    uint32_t imm;  // immediate, offset or branch target
    uint32_t imm2; // a second one
    int16_t cyc;   // the entry's cycle_count
    uint16_t form; // the inline form's number (a32_direct, thumb_direct::form_of); 0: none
    // The entry's register-interlock masks (the arm9e loop), in pairs that the direct steps
    // read as one word each (sim_fast_step.h: hazard_mask, window_mask, and the window's
    // layout there): set only where the registers can stall the next step, late with bit 15 set.
    uint16_t used, late;
    uint16_t set, next_late;
    uint8_t r0, r1, r2, r3; // register numbers, as each form reads them
    uint8_t cc;             // condition code (14: always)
    uint8_t kind;           // form-specific
    uint8_t amt;            // shift amount
    bool writes_pc : 1;     // leaves reg[15] as its handler would (else the loop sets it)
    bool keeps_flags : 1;   // inside an IT block: the loop restores the flags it sets
};
static_assert(sizeof(fast_op) == 32, "with the persistent record and the address, one cache line");

// The condition codes over the unpacked flags, as the evaluators of cond_func read them:
// bit nzcv of kCondPass[cc] tells whether cc holds for those flags.
constexpr bool cond_rule(uint32_t cc, bool n, bool z, bool c, bool v) {
    switch (cc) {
    case 0: return z;
    case 1: return !z;
    case 2: return c;
    case 3: return !c;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return c && !z;
    case 9: return !c || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    case 13: return z || n != v;
    case 14: return true;
    default: return false;
    }
}
constexpr uint16_t cond_pass_mask(uint32_t cc) {
    uint16_t m = 0;
    for (uint32_t f = 0; f < 16; ++f)
        if (cond_rule(cc, f & 8, f & 4, f & 2, f & 1)) m = uint16_t(m | (1u << f));
    return m;
}
struct cond_pass_table {
    uint16_t mask[16];
    constexpr cond_pass_table() : mask() {
        for (uint32_t cc = 0; cc < 16; ++cc) mask[cc] = cond_pass_mask(cc);
    }
};
inline constexpr cond_pass_table kCondPass{};

// While a stretch of A32 direct steps runs, its forms keep N, Z, C and V in one word, which the
// x86 host writes from its own flags in one store (LAHF's byte and SETO's): nzc holds N in
// bit 7, Z in bit 6 and C in bit 0 (its other bits mean nothing), v holds V (0 or 1). The
// four fields of global.shadow_cpsr are stale meanwhile: the stretch builds the word from
// them where it starts and writes them back where it ends (direct_steps), before anything
// else can read them.
struct packed_flags {
    uint8_t v;   // the low byte: SETO's
    uint8_t nzc; // the high byte: LAHF's
};
inline packed_flags fast_flags;

constexpr uint8_t kNzcN = 0x80, kNzcZ = 0x40, kNzcC = 0x01;

// The four fields, packed where a stretch starts, and back where it ends.
inline void fast_flags_pack() {
    const cpsr_t &f = global.shadow_cpsr;
    fast_flags.nzc =
        uint8_t((f.flag_n != 0 ? kNzcN : 0) | (f.flag_z != 0 ? kNzcZ : 0) | (f.flag_c != 0 ? kNzcC : 0));
    fast_flags.v = f.flag_v != 0;
}
inline void fast_flags_settle() {
    cpsr_t &f = global.shadow_cpsr;
    const uint32_t nzc = fast_flags.nzc;
    f.flag_n = nzc >> 7;
    f.flag_z = (nzc >> 6) & 1;
    f.flag_c = nzc & 1;
    f.flag_v = fast_flags.v;
}

// The condition of a record over the packed flags: N, Z and C of the packed byte as bits 3, 2
// and 1 of the index into kCondPass's masks, which lie beside (one address for both tables).
struct packed_cond_table {
    uint16_t mask[16];
    uint8_t index[256];
    constexpr packed_cond_table() : mask(), index() {
        for (uint32_t cc = 0; cc < 16; ++cc) mask[cc] = kCondPass.mask[cc];
        for (uint32_t b = 0; b < 256; ++b)
            index[b] = uint8_t(((b & kNzcN) ? 8 : 0) | ((b & kNzcZ) ? 4 : 0) | ((b & kNzcC) ? 2 : 0));
    }
};
inline constexpr packed_cond_table kPackedCond{};
FAST_FORM bool packed_holds(uint32_t cc) {
    if (cc > 15) __builtin_unreachable(); // builders store condition codes
    const uint32_t nzcv = kPackedCond.index[fast_flags.nzc] | fast_flags.v;
    return (kPackedCond.mask[cc] >> nzcv) & 1;
}
// One fixed at compile time reads only its flags.
template <uint32_t CC> FAST_FORM bool packed_holds() {
    const uint32_t nzc = fast_flags.nzc;
    // N against V: N is bit 7, V a byte of 0 or 1.
    const bool n_is_v = (nzc >> 7) == fast_flags.v;
    switch (CC) {
    case 8: return (nzc & (kNzcZ | kNzcC)) == kNzcC;
    case 9: return (nzc & (kNzcZ | kNzcC)) != kNzcC;
    case 10: return n_is_v;
    case 11: return !n_is_v;
    case 12: return (nzc & kNzcZ) == 0 && n_is_v;
    case 13: return (nzc & kNzcZ) != 0 || !n_is_v;
    default:
        return cond_rule(CC, (nzc & kNzcN) != 0, (nzc & kNzcZ) != 0, (nzc & kNzcC) != 0, fast_flags.v != 0);
    }
}
// The packed C (0 or 1).
FAST_FORM uint32_t fast_carry() { return fast_flags.nzc & kNzcC; }

// A register of a record (the builders store numbers below 16).
FAST_FORM uint32_t &fast_reg(uint8_t n) { return global.reg[n].u; }

// Target memory for direct forms: only through the windows of mem.h (the current one and the
// one before); null when neither holds the range (the form then returns kMissRead /
// kMissWrite). The current window is tested first: after a number of hits in the one before
// (kWindowTurn, counted down in window_turns), the two change places. A program that keeps to
// one segment then finds it first even where the segment of a rare access became current;
// one that takes turns between two pays for a change now and then, not at every access.
constexpr uint32_t kWindowTurn = 64;
inline uint32_t window_turns = kWindowTurn;
// The change moves the two windows through vector registers, inline: it takes no general
// register from the forms around it, nor makes the call whose clobbers would cost them more
// (values that live across it, such as the address the loop runs at, would go to the stack).
[[gnu::always_inline]] inline void window_change_places(mem_window &cur, mem_window &prev) {
    window_turns = kWindowTurn;
#if defined(__SSE2__)
    static_assert(sizeof(mem_window) == 24 && offsetof(mem_window, span) == 16);
    auto *c = reinterpret_cast<__m128i *>(&cur), *p = reinterpret_cast<__m128i *>(&prev);
    auto *cs = reinterpret_cast<__m128i *>(&cur.span), *ps = reinterpret_cast<__m128i *>(&prev.span);
    const __m128i c0 = _mm_loadu_si128(c), c1 = _mm_loadl_epi64(cs);
    const __m128i p0 = _mm_loadu_si128(p), p1 = _mm_loadl_epi64(ps);
    _mm_storeu_si128(c, p0);
    _mm_storel_epi64(cs, p1);
    _mm_storeu_si128(p, c0);
    _mm_storel_epi64(ps, c1);
#else
    const mem_window w = cur;
    cur = prev;
    prev = w;
#endif
}
FAST_FORM uint8_t *window_pair_at(mem_window &cur, mem_window &prev, uint32_t a, uint32_t n) {
    if (uint8_t *p = window_at(cur, a, n)) return p;
    uint8_t *p = window_at(prev, a, n);
    if (p && __builtin_expect(--window_turns == 0, 0)) window_change_places(cur, prev);
    return p;
}
FAST_FORM uint8_t *fast_read_at(uint32_t a, uint32_t n) {
    return window_pair_at(rd_window, rd_window_prev, a, n);
}
FAST_FORM uint8_t *fast_write_at(uint32_t a, uint32_t n) {
    return window_pair_at(wr_window, wr_window_prev, a, n);
}
template <typename T> FAST_FORM uint8_t *fast_read_at(uint32_t a) { return fast_read_at(a, sizeof(T)); }
template <typename T> FAST_FORM uint8_t *fast_write_at(uint32_t a) { return fast_write_at(a, sizeof(T)); }
template <typename T> FAST_FORM T fast_load(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> FAST_FORM void fast_store(uint8_t *p, T v) { std::memcpy(p, &v, sizeof v); }

// The condition code of an entry's evaluator, or -1 when it is not one of cond_func.
int fast_cond_code(const tid_t *e);

// Builders: each fills op's form and operand fields from a decoded entry whose instruction has
// a direct form of its kind (op's common fields are already set), and returns false (op
// untouched) otherwise.
bool a32_fast_dp(const tid_t *e, fast_op &op);
bool a32_fast_ldst(const tid_t *e, fast_op &op);
bool a32_fast_branch(const tid_t *e, fast_op &op);
bool a32_fast_mul(const tid_t *e, fast_op &op);
bool a32_fast_multi(const tid_t *e, fast_op &op);
bool a32_fast_dsp(const tid_t *e, fast_op &op);
bool thumb_fast(const tid_t *e, fast_op &op);

#endif
