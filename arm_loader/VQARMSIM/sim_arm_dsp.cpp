// DSP-extension handlers (saturating arithmetic, halfword multiplies) and the ARMv5 BLX forms.
#include "sim_arm.h"
#include "sim_fast_a32.h"

namespace {

// Clamp an exact sum to the signed 32-bit range, setting the sticky Q flag when it applied.
inline uint32_t sat32(int64_t v) {
    if (v > 0x7FFFFFFFll) {
        global.shadow_cpsr.flag_q = 1;
        return 0x7FFFFFFFu;
    }
    if (v < -0x80000000ll) {
        global.shadow_cpsr.flag_q = 1;
        return 0x80000000u;
    }
    return uint32_t(v);
}

inline int64_t s64(uint32_t v) { return int64_t(int32_t(v)); }

// Fields: Rm, Rn, Rd. `doubled`: Rn is saturated twice its value first; `sub`: Rm - operand.
template <bool doubled, bool sub> inline void qop(const char *name) {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        int64_t m = s64(reg(e->_utmp0)), n = s64(reg(e->_utmp1));
        if (doubled) n = s64(sat32(2 * n));
        reg(e->_utmp2) = sat32(sub ? m - n : m + n);
        cur_insn_cycle_count += 1;
    }
    a32_trace(name);
}

// The sub-operation action of the row does the whole work, cycles included.
inline void halfword_multiply(const char *name) {
    tid_t *e = global.iptr;
    if (cond_passes(e)) e->_act_func0(e->_ap0);
    a32_trace(name);
}

// Bits 47:16 of Rm times the chosen signed half of Rs, exactly.
inline int64_t mul_word_half(uint32_t rm, uint32_t rs, bool top) {
    int64_t h = int16_t(top ? rs >> 16 : rs & 0xFFFF);
    return (s64(rm) * h) >> 16; // arithmetic: the product is signed and fits in 48 bits
}

// SMLAW<y>: fields Rm, Rs, Rn, Rd.
template <bool top> inline void smlaw(const char *name) {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        int64_t sum = mul_word_half(reg(e->_utmp0), reg(e->_utmp1), top) + s64(reg(e->_utmp2));
        uint32_t r = uint32_t(uint64_t(sum));
        if (sum != s64(r)) global.shadow_cpsr.flag_q = 1;
        reg(e->_utmp3) = r;
    }
    a32_trace(name);
}

// SMULW<y>: fields Rm, Rs, Rd.
template <bool top> inline void smulw(const char *name) {
    tid_t *e = global.iptr;
    if (cond_passes(e))
        reg(e->_utmp2) = uint32_t(uint64_t(mul_word_half(reg(e->_utmp0), reg(e->_utmp1), top)));
    a32_trace(name);
}

inline void blx_trace(const char *name) {
    if (__builtin_expect(dump_disasm != 0, 0)) {
        const char *cc = ccode_array[global.iptr->insn_ccode & 15];
        if (thumb_mode)
            disassemble_thumb_instrn(name, cc);
        else
            disassemble_arm_instrn(name, cc);
    }
}

} // namespace

void sem_func_QADD_0() { qop<false, false>("QADD"); }
void sem_func_QSUB_0() { qop<false, true>("QSUB"); }
void sem_func_QDADD_0() { qop<true, false>("QDADD"); }
void sem_func_QDSUB_0() { qop<true, true>("QDSUB"); }

void sem_func_SMLABB_0() { halfword_multiply("SMLABB"); }
void sem_func_SMLABT_0() { halfword_multiply("SMLABT"); }
void sem_func_SMLATB_0() { halfword_multiply("SMLATB"); }
void sem_func_SMLATT_0() { halfword_multiply("SMLATT"); }
void sem_func_SMLALBB_0() { halfword_multiply("SMLALBB"); }
void sem_func_SMLALBT_0() { halfword_multiply("SMLALBT"); }
void sem_func_SMLALTB_0() { halfword_multiply("SMLALTB"); }
void sem_func_SMLALTT_0() { halfword_multiply("SMLALTT"); }
void sem_func_SMULBB_0() { halfword_multiply("SMULBB"); }
void sem_func_SMULBT_0() { halfword_multiply("SMULBT"); }
void sem_func_SMULTB_0() { halfword_multiply("SMULTB"); }
void sem_func_SMULTT_0() { halfword_multiply("SMULTT"); }

// The halfword multiplies run their action (slot 0), which adds the one cycle.
bool a32_fast_dsp(const tid_t *e, fast_op &op) {
    const sem_func_t h = e->sem_func;
    if (h != sem_func_SMLABB_0 && h != sem_func_SMLABT_0 && h != sem_func_SMLATB_0 &&
        h != sem_func_SMLATT_0 && h != sem_func_SMULBB_0 && h != sem_func_SMULBT_0 &&
        h != sem_func_SMULTB_0 && h != sem_func_SMULTT_0)
        return false;
    bool acc;
    fast_op o = op;
    if (!a32_direct::hmul_operands(e->_act_func0, e->_ap0, o, acc)) return false;
    o.cyc = 1;
    const bool always = o.cc == 14;
    o.form = acc ? (always ? a32_direct::form_of<a32_direct::hmul_direct<true, true>>()
                           : a32_direct::form_of<a32_direct::hmul_direct<true, false>>())
                 : (always ? a32_direct::form_of<a32_direct::hmul_direct<false, true>>()
                           : a32_direct::form_of<a32_direct::hmul_direct<false, false>>());
    op = o;
    return true;
}

void sem_func_SMLAWB_0() { smlaw<false>("SMLAWB"); }
void sem_func_SMLAWT_0() { smlaw<true>("SMLAWT"); }
void sem_func_SMULWB_0() { smulw<false>("SMULWB"); }
void sem_func_SMULWT_0() { smulw<true>("SMULWT"); }

// BLX <label>: unconditional (its encoding has none); H adds a halfword.
void sem_func_BLX1_0() {
    tid_t *e = global.iptr;
    reg(14) = e->address + 4;
    set_thumb_mode();
    branch_to(e->address + 8 + uint32_t(e->_itmp0) + 2 * (e->_utmp0 & 1));
    cur_insn_cycle_count += 3;
    blx_trace("BLX1");
}

// BLX Rm: target and state are taken before LR changes (Rm may be LR).
void sem_func_BLX2_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t v = reg(e->_utmp0);
        reg(14) = e->address + 4;
        global.shadow_cpsr.flag_t = v & 1;
        if (v & 1) set_thumb_mode();
        branch_to(v & ~1u);
        cur_insn_cycle_count += 3;
    }
    blx_trace("BLX2");
}
