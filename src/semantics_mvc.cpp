// Control-register moves. A read delivers to dst with delay 1; a write stores the masked
// source value with delay 1, so the new value shows from the next cycle on. Registers kept
// packed and unpacked (AMR, CSR, TSR, the floating-point ones) mark ctl_dirty, and the cycle
// boundary unpacks them.
#include "semantics.h"
#include "semantics_vocab.h"
#include "sim_decode.h"
#include "utils.h"

#include <cstdio>

namespace {

bool holds() { return sem::act()->pred() != 0; }
u32 source() { return *sem::act()->src2; }
void deliver(u32 value) { enter_word(sem::act()->dst, value, 1); }
void set(u32 *cell, u32 value) { enter_word(cell, value, 1); }

template <u32 *cell> void read_plain() {
    if (holds()) deliver(*cell);
}
template <void (*pack)(), u32 *word> void read_packed() {
    if (!holds()) return;
    pack();
    deliver(*word);
}
template <u32 *cell, u32 mask> void write_masked() {
    if (holds()) set(cell, source() & mask);
}
template <u32 *word, u32 dirty> void write_fp() {
    if (!holds()) return;
    set(word, source() & 0x07FF07FFu);
    global.ctl_dirty |= dirty;
    note_staging();
}

u32 pc_of_mvc() { return sem::act()->addr; }

void warn_not_modelled(const char *text) {
    if (!global.quiet) std::fprintf(stderr, text, pc_of_mvc());
}

// Varzo power-down: PD1 is cleared and the run goes on, PD2 and PD3 end it normally.
u32 power_down(u32 value) {
    u32 p = value >> 10 & 0x3F;
    const char *note = nullptr;
    switch (p) {
    case 0: return value;
    case 9:
        note = "Note (PC = %08x):\n  Entering power-down mode PD1 - enabled interrupt.\n"
               "  Sim. clears power-down and continues execution.\n";
        break;
    case 17:
        note = "Note (PC = %08x):\n  Entering power-down mode PD1 - any interrupt.\n"
               "  Sim. clears power-down and continues execution.\n";
        break;
    case 26: note = "Note (PC = %08x):\n  Entering power-down mode PD2.\n  Simulator terminating.\n"; break;
    case 28: note = "Note (PC = %08x):\n  Entering power-down mode PD3.\n  Simulator terminating.\n"; break;
    default:
        std::fprintf(stderr,
                     "Warning (PC = %08x):\n  Reserved power-down mode (%02x)\n  Result is under-defined!\n",
                     pc_of_mvc(), p);
        return value;
    }
    if (!global.quiet) std::fprintf(stderr, note, pc_of_mvc());
    if (p == 26 || p == 28) sem_func_sim_exit();
    return value & ~(0x3Fu << 10);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reads

void sem_func_mvc_amr2r_S() { read_packed<read_AMR, &global.amr>(); }
void sem_func_mvc_csr2r_S() { read_packed<read_CSR, &global.csr>(); }
void sem_func_mvc_istp2r_S() { read_packed<read_ISTP, &global.istp>(); }
void sem_func_mvc_tsr2r_S() { read_packed<read_TSR, &global.tsr>(); }
void sem_func_mvc_fadcr2r_S() { read_packed<read_FADCR, &global.fadcr>(); }
void sem_func_mvc_faucr2r_S() { read_packed<read_FAUCR, &global.faucr>(); }
void sem_func_mvc_fmcr2r_S() { read_packed<read_FMCR, &global.fmcr>(); }
void sem_func_mvc_ifr2r_S() { read_plain<&global.ifr>(); }
void sem_func_mvc_ier2r_S() { read_plain<&global.ier>(); }
void sem_func_mvc_irp2r_S() { read_plain<&global.irp>(); }
void sem_func_mvc_nrp2r_S() { read_plain<&global.nrp>(); }
void sem_func_mvc_arp2r_S() { read_plain<&global.arp>(); }
void sem_func_mvc_in2r_S() { read_plain<&global.in_reg>(); }
void sem_func_mvc_acr2r_S() { read_plain<&global.acr>(); }
void sem_func_mvc_adr2r_S() { read_plain<&global.adr>(); }
void sem_func_mvc_pdata2r_S() { read_plain<&global.pdata_o>(); }
void sem_func_mvc_tcr2r_S() { read_plain<&global.tcr>(); }
void sem_func_mvc_em2r_S() { read_plain<&global.em>(); }
void sem_func_mvc_er2r_S() { read_plain<&global.er>(); }
void sem_func_mvc_strm_hold2r_S() { read_plain<&global.strm_hold>(); }
void sem_func_mvc_gfpgfr2r_S() { read_plain<&global.gfpgfr>(); }
void sem_func_mvc_dier2r_S() { read_plain<&global.dier>(); }
void sem_func_mvc_dnum2r_S() { read_plain<&global.dnum>(); }
void sem_func_mvc_tsch2r_S() { read_plain<&global.tsch>(); }
void sem_func_mvc_ilc2r_S() { read_plain<&global.ilc>(); }
void sem_func_mvc_rilc2r_S() { read_plain<&global.rilc>(); }
void sem_func_mvc_ssr2r_S() { read_plain<&global.ssr>(); }
void sem_func_mvc_itsr2r_S() { read_plain<&global.itsr>(); }
void sem_func_mvc_ntsr2r_S() { read_plain<&global.ntsr>(); }
void sem_func_mvc_efr2r_S() { read_plain<&global.efr>(); }
void sem_func_mvc_rep2r_S() { read_plain<&global.rep>(); }

void sem_func_mvc_pce12r_S() {
    if (holds()) deliver(sem::act()->addr & ~31u);
}

void sem_func_mvc_gply2r_S() {
    if (holds()) deliver(global.gply[sem::act()->cst & 1]);
}

void sem_func_mvc_hwbp2r_S() {
    if (holds()) deliver(global.hwbp[sem::act()->cst & 3] & ~1u);
}

// The counter reads 0 until it runs and in the cycle of its start; a read later in the packet
// of the write would come out negative and is 0 as well.
void sem_func_mvc_tscl2r_S() {
    if (!holds()) return;
    if (!global.tsc_running) {
        deliver(0);
        return;
    }
    double elapsed = global.cycle_count - global.tsc_start;
    global.tsc = elapsed > 0 ? static_cast<u64>(elapsed) : 0;
    global.tsch = static_cast<u32>(global.tsc >> 32);
    deliver(static_cast<u32>(global.tsc));
}

void sem_func_mvc_ierr2r_S() { not_implemented("%s not implemented\n", "mvc ierr"); }
void sem_func_mvc_emuctl2r_S() { not_implemented("%s not implemented\n", "mvc emuctl"); }
void sem_func_mvc_hwbpc2r_S() { not_implemented("%s not implemented\n", "mvc hwbpc"); }
void sem_func_mvc_tcrr2r_S() { not_implemented("%s not implemented\n", "mvc tcrr"); }

// ---------------------------------------------------------------------------------------------
// Writes

void sem_func_mvc_r2irp_S() { write_masked<&global.irp, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2nrp_S() { write_masked<&global.nrp, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2arp_S() { write_masked<&global.arp, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2out_S() { write_masked<&global.out_reg, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2acr_S() { write_masked<&global.acr, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2adr_S() { write_masked<&global.adr, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2pdata_S() { write_masked<&global.pdata_o, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2tcr_S() { write_masked<&global.tcr, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2er_S() { write_masked<&global.er, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2strm_hold_S() { write_masked<&global.strm_hold, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2gfpgfr_S() { write_masked<&global.gfpgfr, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2ilc_S() { write_masked<&global.ilc, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2rilc_S() { write_masked<&global.rilc, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2rep_S() { write_masked<&global.rep, 0xFFFFFFFFu>(); }
void sem_func_mvc_r2dier_S() { write_masked<&global.dier, 0xFFFFu>(); }
void sem_func_mvc_r2ssr_S() { write_masked<&global.ssr, 0x3Fu>(); }
void sem_func_mvc_r2itsr_S() { write_masked<&global.itsr, 0xFFFFu>(); }
void sem_func_mvc_r2ntsr_S() { write_masked<&global.ntsr, 0xFFFFu>(); }
void sem_func_mvc_r2ierr_S() { write_masked<&global.ierr, 0xFFu>(); }
void sem_func_mvc_r2fadcr_S() { write_fp<&global.fadcr, 4>(); }
void sem_func_mvc_r2faucr_S() { write_fp<&global.faucr, 8>(); }
void sem_func_mvc_r2fmcr_S() { write_fp<&global.fmcr, 0x10>(); }

void sem_func_mvc_r2em_S() {
    if (holds()) set(&global.em, (source() & 0xFFFEu) | (global.em & 0xFFFF0001u));
}

// AMR reaches the address path one cycle late: amr_written marks the cycle after the write.
void sem_func_mvc_r2amr_S() {
    if (!holds()) return;
    set(&global.amr, source() & 0x03FFFFFFu);
    global.ctl_dirty |= 2;
    note_staging();
    enter_word(&global.amr_written, 1, 1);
    enter_word(&global.amr_written, 0, 2);
}

// Unpacking TSR clears the loop, exception, interrupt and mode fields; the global exception
// enable can only be set.
void sem_func_mvc_r2tsr_S() {
    if (!holds()) return;
    u32 v = source();
    set(&global.tsr, v & 0x1F);
    enter_word(&global.int_enable_eff, v & 1, 2);
    global.ctl_dirty |= 0x20;
    note_staging();
}

// Interrupt set and clear requests go to IFR through its two stages, not through the ring.
void sem_func_mvc_r2isr_S() {
    if (!holds()) return;
    global.isr_req |= source() & 0xFFF0u;
    note_staging();
}
void sem_func_mvc_r2icr_S() {
    if (!holds()) return;
    global.icr_req = source() & 0xFFF0u;
    note_staging();
}

// Bit 0 always reads 1; the NMI enable (bit 1) can be set but not cleared.
void sem_func_mvc_r2ier_S() {
    if (!holds()) return;
    u32 v = source();
    u32 n = (v & 0xFFFCu) | ((global.ier | v) & 2) | 1;
    enter_word(&global.ier, n, 1);
    enter_staging_word(&global.ier_eff, n, 2);
}

void sem_func_mvc_r2istp_S() {
    if (holds()) set(&global.istp, (source() & ~0x3FFu) | (global.istp & 0x3FFu));
}

void sem_func_mvc_r2ecr_S() {
    if (holds()) set(&global.efr, global.efr & ~(source() & 0xC0000003u));
}

void sem_func_mvc_r2gply_S() {
    if (holds()) set(&global.gply[sem::act()->cst & 1], source());
}

// The value is ignored: the counter starts so that it reads 0 in the next cycle.
void sem_func_mvc_r2tscl_S() {
    if (!holds()) return;
    global.tsc_running = 1;
    global.tsc_start = global.cycle_count + 1;
}

void sem_func_mvc_r2tsch_S() {}

void sem_func_mvc_r2tcrr_S() {
    if (!holds()) return;
    u32 v = source();
    std::fprintf(global.sim_stdout ? global.sim_stdout : stdout, "TCRR <----%08x [%10u]\n", v, v);
}

// Identifiers and the endian bit stay, the saturation bit can be cleared but not set.
void sem_func_mvc_r2csr_S() {
    if (!holds()) return;
    u32 v = source();
    read_CSR();
    u32 old = global.csr;
    u32 next = ((old & 0xFFFF0300u) | (v & 0xFCFFu)) & (v | ~0x200u);
    if (global.isa_flags & ISA_VARZO) {
        if ((next ^ old) & 0xFC)
            warn_not_modelled("Warning: (PC = %08x) effects of updates to PCC and DCC not modeled, yet\n");
        next = power_down(next);
    } else if ((next ^ old) & 0xFCFC) {
        warn_not_modelled(
            "Warning: (PC = %08x):\n  Effects of updates to PWRD, PCC and DCC not modeled, yet\n");
    }
    set(&global.csr, next);
    enter_word(&global.int_enable_eff, next & 1, 2);
    global.ctl_dirty |= 1;
    note_staging();
}

// HWBP n takes the address; bit 1 sets the breakpoint there, a clear bit 1 removes it.
void sem_func_mvc_r2hwbp_S() {
    if (!holds()) return;
    u32 v = source();
    u32 n = sem::act()->cst;
    if (n < 4) set(&global.hwbp[n], v & ~1u);
    if (v & 2)
        set_hw_bpt(v & ~3u, n);
    else
        clr_hw_bpt(n);
}

void sem_func_mvc_r2emuctl_S() { not_implemented("%s not implemented\n", "mvc ,emuctl"); }
void sem_func_mvc_r2hwbpc_S() { not_implemented("%s not implemented\n", "mvc ,hwbpc"); }
