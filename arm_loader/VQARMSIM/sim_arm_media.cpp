// ARMv6 media handlers (parallel add/subtract, packing, saturation, select, extends, dual
// multiplies, UMAAL, USAD8) and the 16-bit Thumb extends of the media extension.
#include "sim_arm.h"

namespace {

// An arithmetic right shift of a 32-bit value by 1..32 (32 gives all sign bits).
inline uint32_t asr(uint32_t v, uint32_t n) {
    if (n >= 32) return (v & 0x80000000u) ? 0xFFFFFFFFu : 0;
    return uint32_t(int32_t(v) >> n);
}

// Saturate to `sat` bits, signed (-2^sat .. 2^sat-1) or unsigned (0 .. 2^sat-1); Q on clamping.
inline uint32_t saturate(int32_t v, uint32_t sat, bool is_unsigned) {
    if (is_unsigned) {
        if (unsigned_does_sat(v, sat)) global.shadow_cpsr.flag_q = 1;
        return uint32_t(unsigned_sat(v, sat));
    }
    if (signed_does_sat(v, sat)) global.shadow_cpsr.flag_q = 1;
    return uint32_t(signed_sat(v, sat));
}

} // namespace

// Fields: Rn, Rm, op1, op2, Rd.
void sem_func_PADDSUB_0() {
    tid_t *e = global.iptr;
    uint32_t op2 = e->_utmp3 & 7;
    if (op2 == 5 || op2 == 6) {
        // No lane operation has these codes: the encoding is undefined.
        sem_func_default_inst();
        return;
    }
    if (cond_passes(e)) {
        uint32_t op1 = e->_utmp2 & 7;
        reg(e->_utmp4) =
            do_op1_computation(op1, op2, do_op2_computation(op1, op2, reg(e->_utmp0), reg(e->_utmp1)));
    }
    a32_trace("PADDSUB");
}

// PKHBT / PKHTB. Fields: Rn, shift, Rm, tb, Rd.
void sem_func_HWPK_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t n = reg(e->_utmp0), m = reg(e->_utmp2), sh = e->_utmp1 & 31, r;
        if (e->_utmp3 & 1)
            r = (n & 0xFFFF0000u) | (asr(m, sh ? sh : 32) & 0xFFFFu);
        else
            r = (n & 0xFFFFu) | ((m << sh) & 0xFFFF0000u);
        reg(e->_utmp4) = r;
    }
    a32_trace(e->_utmp3 & 1 ? "PKHTB" : "PKHBT");
}

// SSAT / USAT. Fields: sat, Rm, sh, shift, U, Rd.
void sem_func_WSAT_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t m = reg(e->_utmp1), shift = e->_utmp3 & 31;
        uint32_t operand = (e->_utmp2 & 1) ? asr(m, shift ? shift : 32) : m << shift;
        reg(e->_utmp5) = saturate(int32_t(operand), e->_utmp0 & 31, e->_utmp4 & 1);
    }
    a32_trace(e->_utmp4 & 1 ? "USAT" : "SSAT");
}

// SSAT16 / USAT16. Fields: sat, Rm, U, Rd.
void sem_func_PHWSAT_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t m = reg(e->_utmp1), sat = e->_utmp0 & 15;
        bool u = e->_utmp2 & 1;
        uint32_t lo = saturate(int16_t(m & 0xFFFF), sat, u);
        uint32_t hi = saturate(int16_t(m >> 16), sat, u);
        reg(e->_utmp3) = (hi << 16) | (lo & 0xFFFF);
    }
    a32_trace(e->_utmp2 & 1 ? "USAT16" : "SSAT16");
}

// SEL. Fields: Rn, Rm, form, Rd.
void sem_func_SEL_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t n = reg(e->_utmp0), m = reg(e->_utmp1), r = 0;
        const uint32_t *ge = global.shadow_cpsr.flag_ge;
        if (e->_utmp2 & 1) {
            for (int i = 0; i < 4; ++i) r |= (ge[i] ? n : m) & (0xFFu << (8 * i));
        } else {
            r = ((ge[1] ? n : m) & 0xFFFFu) | ((ge[3] ? n : m) & 0xFFFF0000u);
        }
        reg(e->_utmp3) = r;
    }
    a32_trace("SEL");
}

// Extend and extend-and-add. Fields: Rm, Rn (15: no addition), rotation, Rd, op.
void sem_func_SZE_ADD_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t m = reg(e->_utmp0), n = e->_utmp1 & 15, rot = e->_utmp2 & 3, rd = e->_utmp3;
        switch (e->_utmp4 & 7) {
        case 0: reg(rd) = do_S8TO16(m, n, rot); break;
        case 2: reg(rd) = do_S8TO32(m, n, rot); break;
        case 3: reg(rd) = do_S16TO32(m, n, rot); break;
        case 4: reg(rd) = do_U8TO16(m, n, rot); break;
        case 6: reg(rd) = do_U8TO32(m, n, rot); break;
        case 7: reg(rd) = do_U16TO32(m, n, rot); break;
        default: break; // op 1 and 5: Rd keeps its value
        }
    }
    a32_trace("SZE_ADD");
}

// Dual and most-significant-word multiplies. Fields: Rm, Rs, op1, Ra/RdLo, op2, Rd/RdHi.
void sem_func_SMPLY_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t m = reg(e->_utmp0), s = reg(e->_utmp1), ra = e->_utmp3 & 15, op2 = e->_utmp4 & 7,
                 rd = e->_utmp5 & 15;
        switch (e->_utmp2 & 7) {
        case 0: reg(rd) = do_SML(m, s, ra, op2); break;
        case 4: do_SMLL(m, s, ra, rd, op2); break;
        case 5: reg(rd) = do_SMM(m, s, ra, op2); break;
        default: break;
        }
    }
    a32_trace("SMPLY");
}

// Fields: Rm, Rs, RdLo, RdHi.
void sem_func_UMAAL_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint64_t r = uint64_t(reg(e->_utmp0)) * reg(e->_utmp1) + reg(e->_utmp2) + reg(e->_utmp3);
        reg(e->_utmp2) = uint32_t(r);
        reg(e->_utmp3) = uint32_t(r >> 32);
    }
    a32_trace("UMAAL");
}

// USAD8 / USADA8. Fields: Rs, Rm, Ra (15: none), Rd.
void sem_func_USAD_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t s = reg(e->_utmp0), m = reg(e->_utmp1), sum = 0;
        for (int i = 0; i < 32; i += 8) {
            int32_t d = int32_t((m >> i) & 0xFF) - int32_t((s >> i) & 0xFF);
            sum += uint32_t(d < 0 ? -d : d);
        }
        if ((e->_utmp2 & 15) != 15) sum += reg(e->_utmp2);
        reg(e->_utmp3) = sum;
    }
    a32_trace("USAD8");
}

// ---- Thumb extends (SXTH, SXTB: Rm, Rd; UXTH, UXTB: Rd, Rm) ----

void sem_func_SEXT16_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) reg(e->_utmp1) = uint32_t(int32_t(int16_t(reg(e->_utmp0) & 0xFFFF)));
}

void sem_func_SEXT8_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) reg(e->_utmp1) = uint32_t(int32_t(int8_t(reg(e->_utmp0) & 0xFF)));
}

void sem_func_UEXT16_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) reg(e->_utmp0) = reg(e->_utmp1) & 0xFFFF;
}

void sem_func_UEXT8_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) reg(e->_utmp0) = reg(e->_utmp1) & 0xFF;
}
