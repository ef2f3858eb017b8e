// Control-register packing: packed words and their field copies, the interrupt and exception
// requests, and the control steps of the cycle boundary.
#include "hooks.h"
#include "kestrel_callbacks.h"
#include "kestrel_global.h"
#include "semantics_vocab.h"
#include "sim_decode_store.h"
#include "utils.h"

#include <cstdio>

static u32 bits(u32 word, u32 lo, u32 mask) { return (word >> lo) & mask; }

// AMR: modes of A4-A7 and B4-B7, block-size fields 0 and 1.
static const u32 amr_regs[8] = {4, 5, 6, 7, 36, 37, 38, 39};

void read_AMR() {
    u32 v = 0;
    for (u32 i = 0; i < 8; ++i) v |= (global.amr_mode[amr_regs[i]] & 3) << (2 * i);
    global.amr = v | (global.blk_size[1] & 31) << 16 | (global.blk_size[2] & 31) << 21;
}

void write_AMR() {
    for (u32 i = 0; i < 8; ++i) global.amr_mode[amr_regs[i]] = bits(global.amr, 2 * i, 3);
    global.blk_size[1] = bits(global.amr, 16, 31);
    global.blk_size[2] = bits(global.amr, 21, 31);
}

void read_CSR() {
    global.csr = (global.csr_cpu_id & 0xFF) << 24 | (global.csr_rev_id & 0xFF) << 16 |
                 (global.csr_pwrd & 0x3F) << 10 | (global.csr_sat & 1) << 9 | (global.csr_en & 1) << 8 |
                 (global.csr_pcc & 7) << 5 | (global.csr_dcc & 7) << 2 |
                 (global.csr_prev_int_enable & 1) << 1 | (global.csr_int_enable & 1);
}

void write_CSR() {
    u32 c = global.csr;
    global.csr_cpu_id = bits(c, 24, 0xFF);
    global.csr_rev_id = bits(c, 16, 0xFF);
    global.csr_pwrd = bits(c, 10, 0x3F);
    global.csr_sat = bits(c, 9, 1);
    global.csr_en = bits(c, 8, 1);
    global.csr_pcc = bits(c, 5, 7);
    global.csr_dcc = bits(c, 2, 7);
    global.csr_prev_int_enable = bits(c, 1, 1);
    global.csr_int_enable = bits(c, 0, 1);
    global.itsr = (global.itsr & ~1u) | bits(c, 1, 1);
}

// Bit 15 is computed: interrupts are blocked while SWENR is pending or within five cycles of
// a branch.
void read_TSR() {
    u32 blocked = global.swenr_flag || global.last_branch_cycle + 5 >= global.exec_cycles;
    global.tsr = blocked << 15 | (global.tsr_sploop & 1) << 14 | (global.tsr_in_exception & 1) << 10 |
                 (global.tsr_in_interrupt & 1) << 9 | (global.tsr_exec_mode & 3) << 6 |
                 (global.tsr_debug_mask & 1) << 4 | (global.tsr_exc_enable & 1) << 3 |
                 (global.tsr_global_exc_enable & 1) << 2 | (global.tsr_saved_int_enable & 1) << 1 |
                 (global.csr_int_enable & 1);
}

// The global exception enable can be set by unpacking but never cleared.
void write_TSR() {
    u32 t = global.tsr;
    global.tsr_sploop = bits(t, 14, 1);
    global.tsr_in_exception = bits(t, 10, 1);
    global.tsr_in_interrupt = bits(t, 9, 1);
    global.tsr_exec_mode = bits(t, 6, 3);
    global.tsr_debug_mask = bits(t, 4, 1);
    global.tsr_exc_enable = bits(t, 3, 1);
    global.tsr_global_exc_enable |= bits(t, 2, 1);
    global.tsr_saved_int_enable = bits(t, 1, 1);
    global.csr_int_enable = bits(t, 0, 1);
}

namespace {
struct fp_field {
    u32 *copy; // [side]
    u32 lo;    // bit of side 0; side 1 is 16 higher
    u32 mask;
};
} // namespace

// clang-format off
static const fp_field fadcr_fields[] = {
    {global.fadcr_round_mode, 9, 3},
    {global.fadcr_underflow, 8, 1},
    {global.fadcr_inexact, 7, 1},
    {global.fadcr_overflow, 6, 1},
    {global.fadcr_inf_result, 5, 1},
    {global.fadcr_invalid, 4, 1},
    {global.fadcr_src2_denorm, 3, 1},
    {global.fadcr_src1_denorm, 2, 1},
    {global.fadcr_src2_nan, 1, 1},
    {global.fadcr_src1_nan, 0, 1},
};
// clang-format on
// clang-format off
static const fp_field fmcr_fields[] = {
    {global.fmcr_round_mode, 9, 3},
    {global.fmcr_underflow, 8, 1},
    {global.fmcr_inexact, 7, 1},
    {global.fmcr_overflow, 6, 1},
    {global.fmcr_inf_result, 5, 1},
    {global.fmcr_invalid, 4, 1},
    {global.fmcr_src2_denorm, 3, 1},
    {global.fmcr_src1_denorm, 2, 1},
    {global.fmcr_src2_nan, 1, 1},
    {global.fmcr_src1_nan, 0, 1},
};
// clang-format on
// clang-format off
static const fp_field faucr_fields[] = {
    {global.faucr_div_by_zero, 10, 1},
    {global.faucr_unordered, 9, 1},
    {global.faucr_underflow, 8, 1},
    {global.faucr_inexact, 7, 1},
    {global.faucr_overflow, 6, 1},
    {global.faucr_inf_result, 5, 1},
    {global.faucr_invalid, 4, 1},
    {global.faucr_src2_denorm, 3, 1},
    {global.faucr_src1_denorm, 2, 1},
    {global.faucr_src2_nan, 1, 1},
    {global.faucr_src1_nan, 0, 1},
};
// clang-format on

// Bits 31..27 and 15..11 have no field copy and keep what the packed word holds.
template <std::size_t N> static void pack(u32 &word, const fp_field (&fields)[N]) {
    u32 v = word & 0xF800F800u;
    for (const fp_field &f : fields)
        for (u32 side = 0; side < 2; ++side) v |= (f.copy[side] & f.mask) << (f.lo + 16 * side);
    word = v;
}

template <std::size_t N> static void unpack(u32 word, const fp_field (&fields)[N]) {
    for (const fp_field &f : fields)
        for (u32 side = 0; side < 2; ++side) f.copy[side] = bits(word, f.lo + 16 * side, f.mask);
}

void read_FADCR() { pack(global.fadcr, fadcr_fields); }
void read_FMCR() { pack(global.fmcr, fmcr_fields); }
void read_FAUCR() { pack(global.faucr, faucr_fields); }
void write_FADCR() { unpack(global.fadcr, fadcr_fields); }
void write_FMCR() { unpack(global.fmcr, fmcr_fields); }
void write_FAUCR() { unpack(global.faucr, faucr_fields); }

// Bits 9..5 name the lowest pending and enabled interrupt, 0 when there is none.
void read_ISTP() {
    u32 m = global.ifr & global.ier_eff & 0xFFFF;
    u32 n = 0;
    if (m)
        while (!(m & (1u << n))) ++n;
    global.istp = (global.istp & ~0x3FFu) | n << 5;
}

// ---------------------------------------------------------------------------------------------
// Reset values, given before the first cycle over a zeroed state

namespace {
struct reset_ids {
    u32 cpu_id, rev_id;
};
} // namespace
static const reset_ids config_ids[] = {{0, 2}, {12, 2}, {2, 2}, {16, 1}, {2, 2}};

void reset_control_regs(dsp_config_t config) {
    if (config > CONFIG_LUMEN) other_error("Internal error: unknown configuration\n");
    if (global.cpu_id_option == 0xFFFFFFFF) {
        global.csr_cpu_id = config_ids[config].cpu_id;
        global.csr_rev_id = config_ids[config].rev_id;
    } else {
        global.csr_cpu_id = global.cpu_id_option;
        global.csr_rev_id = global.cpu_rev_option;
    }
    global.amr = 0;
    global.blk_size[0] = global.blk_size[3] = 31;
    write_AMR();
    // The endian bit comes from the loaded executable and stays.
    global.csr_pwrd = global.csr_sat = global.csr_pcc = global.csr_dcc = 0;
    global.csr_prev_int_enable = global.csr_int_enable = 0;
    global.sat_req = 0;
    read_CSR();
    global.ier = global.ier_eff = 1;
    global.ifr = 0;
    global.istp = 0;
    global.irp = global.nrp = global.arp = 0;
    global.gfpgfr = 0x0700001D;
    global.dier = 1;
    global.em = 3;
    global.er = 0x80;
    if (config == CONFIG_DZVF || config == CONFIG_LUMEN) {
        global.fadcr = global.faucr = global.fmcr = 0;
        write_FADCR();
        write_FAUCR();
        write_FMCR();
    }
    if (config == CONFIG_VARZO) {
        global.dnum = 0;
        global.tsr_sploop = 0;
        global.tsr_exec_mode = global.exec_mode ? 1 : 0;
    }
    global.int_enable_eff = global.csr_int_enable;
    global.ctl_dirty = global.ctl_refresh = 0;
    note_staging();
}

// ---------------------------------------------------------------------------------------------
// Requests: errors name the instruction being executed.

static u32 current_pc() { return sem::act() ? sem::act()->addr : global.pc; }

void interrupt_by_level(u32 level) {
    if (level > 15) sim_runtime_error("Invalid interrupt level\n", current_pc());
    global.isr_req |= 1u << level;
    note_staging();
}

void interrupt(u32 event) {
    if (event >= 32) sim_runtime_error("Invalid interrupt event\n", current_pc());
    u32 level = global.event_level[event];
    if (level < 4) return;
    interrupt_by_level(level);
}

void raise_exception(u32 cause) {
    if (!(cause & 0xC0000003u)) sim_runtime_error("Invalid exception code\n", current_pc());
    global.exc_req |= cause;
}

void raise_exception_by_cause(u32 cause) {
    enter_word(&global.ierr, global.ierr | cause, 1);
    global.exc_req |= 2;
}

// ---------------------------------------------------------------------------------------------
// Control steps of the cycle boundary

// A request raised in cycle t changes ifr at the end of cycle t + 1.
void stage_ifr() {
    global.ifr = (global.ifr | global.isr_req_d) & ~global.icr_req_d;
    global.isr_req_d = global.isr_req;
    global.icr_req_d = global.icr_req;
    global.isr_req = global.icr_req = 0;
    note_staging();
}

// A CSR refresh that came only through ctl_req (the returns from interrupt) first packs CSR
// from its fields, so the unpack does not bring back a stale word.
void unpack_ctl_dirty(u32 fp_regs, u32 tsr) {
    u32 d = global.ctl_dirty;
    if (d) {
        if (d & 1) {
            if (global.ctl_refresh & 1) read_CSR();
            write_CSR();
        }
        if (d & 2) write_AMR();
        if (fp_regs) {
            if (d & 4) write_FADCR();
            if (d & 8) write_FAUCR();
            if (d & 0x10) write_FMCR();
        }
        if (tsr && (d & 0x20)) write_TSR();
    }
    global.ctl_dirty = 0;
    global.ctl_refresh = 0;
}

void stage_sat() {
    global.csr_sat |= global.sat_req;
    global.sat_req = 0;
}

void stage_ssr() {
    global.ssr |= global.ssr_req_d;
    global.ssr_req_d = global.ssr_req;
    global.ssr_req = 0;
}

// ---------------------------------------------------------------------------------------------
// Taking interrupts and exceptions

// Exception step (Varzo and Lumen): a request that EFR does not take stays pending, and when
// EFR comes out 0 no exception is taken at all.
u32 exception_step() {
    if (!global.exc_req || !global.tsr_global_exc_enable) return 0;
    u32 efr = global.exc_req & 3;
    if (global.ier_eff & 2) efr |= global.exc_req & 0xC0000000u;
    if (!efr) return 0;
    global.efr = efr;
    global.exc_req &= ~efr;
    take_exception();
    return 1;
}

// Whether an interrupt is to be taken at this boundary; a hold-off is counted down first.
u32 interrupt_test() {
    if (global.intr_holdoff) {
        --global.intr_holdoff;
        return 0;
    }
    return (global.ifr & global.ier_eff) && (global.ier_eff & 2) &&
           global.last_branch_cycle + 5 < global.exec_cycles && ((global.ifr & 2) || global.int_enable_eff);
}

u32 take_interrupt(u32 return_address, u32) {
    read_ISTP();
    u32 n = (global.istp >> 5) & 31;
    read_TSR();
    if (n == 1) { // NMI
        global.nrp = return_address;
        global.ntsr = global.tsr;
        global.ier &= ~2u;
        global.ier_eff &= ~2u;
    } else {
        global.irp = return_address;
        global.itsr = global.tsr;
        global.csr_prev_int_enable = global.csr_int_enable;
        global.csr_int_enable = 0;
        global.int_enable_eff = 0;
    }
    global.stats.interrupts_by_level[n & 15] += 1;
    global.ifr &= ~(1u << n);
    if (global.pc_trace_on) write_pc_trace(return_address, global.istp);
    global.pc = global.istp;
    global.tsr_in_interrupt = 1;
    global.tsr_sploop = 0;
    global.tsr_exec_mode = 0;
    global.nop_left = 6;
    if (global.l1p_cache && global.icache_branch_hook) global.icache_branch_hook(global.pc);
    return 1;
}

// EFR decides by its first set bit in the order 31, 30, 1, 0; a nested exception uses the
// vector at offset 0, and SWENR returns through REP without saving state.
void take_exception() {
    u32 efr = global.efr;
    if (!(efr & 0xC0000003u)) {
        char text[48];
        std::snprintf(text, sizeof text, "Invalid EFR value [%08x]\n", efr);
        sim_runtime_error(text, global.pc);
    }
    read_TSR();
    u32 before = global.tsr;
    u32 vector = (global.istp & ~0x3FFu) + (global.tsr_in_exception ? 0 : 32);
    global.csr_int_enable = global.tsr_saved_int_enable = global.tsr_debug_mask = 0;
    global.tsr_in_interrupt = global.tsr_sploop = global.tsr_exec_mode = 0;
    global.tsr_in_exception = 1;
    bool save = true;
    if (!(efr & 0xC0000002u) && global.swenr_flag) {
        vector = global.rep;
        save = false;
    }
    if (!(efr & 0x80000000u) && (efr & 0x40000000u)) global.tsr_exc_enable = 0;
    if (save) {
        global.ntsr = before;
        global.nrp = global.pc;
    }
    global.stats.exceptions += 1;
    if (global.pc_trace_on) write_pc_trace(global.pc, global.istp);
    global.pc = vector;
    global.nop_left = 6;
    if (global.l1p_cache && global.icache_branch_hook) global.icache_branch_hook(global.pc);
}

// ---------------------------------------------------------------------------------------------
// Hardware breakpoints: setting or clearing one makes its address decode afresh; reaching a
// breakpoint does not stop or divert the program.

void set_hw_bpt(u32 address, u32 n) {
    if (n >= 4) sim_runtime_error("HW BPT number too high\n", current_pc());
    std::printf("setting hwbp at %08x\n", address);
    global.hwbp_rec[n].addr = address;
    global.hwbp_rec[n].active = 1;
    invalidate_decode(address, 4);
}

void clr_hw_bpt(u32 n) {
    if (n >= 4 || !global.hwbp_rec[n].active) return;
    invalidate_decode(global.hwbp_rec[n].addr, 4);
    global.hwbp_rec[n].active = 0;
}
