// The cycle boundary (plug-ins, memory controller, serial ports, timers), the instruction-set
// initialisers and the unit-conflict report.
#include "cache.h"
#include "dma.h"
#include "kordex.h"
#include "memio_efi.h"
#include "semantics.h"
#include "sim_run.h"
#include "utils.h"
#include "varzo_mem.h"

#include <cstdlib>

void (*umc_boundary_step)() = advance_umc;

void do_cycle_boundary(u32 cycles) {
    if (cycles == 0) return;
    // Runs every cycle: the idle devices cost a test here, not a call.
    if (global.efi_in_use) efi_boundary();
    if ((global.l1p_cache || global.l1d_cache) && (global.isa_flags & 0x60) && umc_boundary_step)
        umc_boundary_step();
    if (global.sp_active) kordex_boundary(global.cycle_count);
    timer_boundary(cycles);
}

void timer_boundary(u32 cycles) {
    const u32 u = static_cast<u32>(global.cycle_count);
    const u32 m = global.timer_divider_mask;
    // At most one step per call, also when the call spans several divider periods.
    if ((((u & m) + cycles) & ~m) == 0) return;
    static const u32 events[3] = {1, 2, 19};
    for (u32 n = 0; n < 3; ++n) {
        timer_t_ &tm = global.timers[n];
        tm.count += tm.step;
        if (tm.step && tm.count == tm.period) {
            sync_event(events[n]);
            interrupt(events[n]);
            enter_word(&tm.count, 0, 2);
        }
    }
}

void test_invalidate() {
    for (cache_st *c : {global.l1p_cache, global.l1d_cache})
        if (c && c->inv_period && c->inv_next <= global.exec_cycles) cache_invalidate(c, &c->inv_next);
}

void signal_fu_error() {
    // Past the eight units: the data paths of the two register files (two loads of one packet
    // into one file) and the branch slot.
    // clang-format off
    static const char *const names[11] = {".L1 ", ".M1 ", ".D1 ", ".S1 ", ".L2 ", ".M2 ", ".D2 ", ".S2 ",
                                          "data path 1 ", "data path 2 ", "branch "};
    // clang-format on
    std::fputs("**** Fatal error: Multiple uses of functional units in the same cycle\n", stderr);
    std::fprintf(stderr, "                  in execute packet preceding %08x\n", global.pc);
    std::fputs("                  Functional units: ", stderr);
    for (u32 b = 0; b < 11; ++b)
        if (global.units_used & (1u << b)) std::fputs(names[b], stderr);
    std::fputs("\n", stderr);
    std::exit(1);
}

namespace {

struct init_row {
    dsp_config_t config;
    u32 bank_shift, bank_mask, divider, cpu_id, rev;
};

void target_init_common(const init_row &row) {
    install_signal_handlers(row.config != CONFIG_VARZO);
    clear_stats();
    if (global.bank_width_log2 == 0) {
        global.bank_width_log2 = row.bank_shift;
        global.bank_index_mask = row.bank_mask;
    }
    global.exec_cycles = 0.0;
    global.timer_divider_mask = row.divider;
    // AMR, CSR with the CPU identity, the interrupt registers and the Varzo words.
    reset_control_regs(row.config);
    if (global.cpu_id_option == 0xFFFFFFFF &&
        (global.csr_cpu_id != row.cpu_id || global.csr_rev_id != row.rev)) {
        global.csr_cpu_id = row.cpu_id;
        global.csr_rev_id = row.rev;
        read_CSR();
    }
    global.spl_state = global.spl_next_state = 1;
    if (row.config != CONFIG_DZVB && row.config != CONFIG_VARZO) global.nop_left = global.ctl_dirty = 0;
    const bool controllers = row.config == CONFIG_VARZO || row.config == CONFIG_LUMEN;
    if (global.l1p_cache && global.pcache_init) {
        global.pcache_init();
    } else if (controllers && global.l1d_cache) {
        init_pmc();
        init_dmc();
        init_umc();
    }
    global.prev_pc = global.pc;
    if (global.tansy_on) test_invalidate();
}

} // namespace

void target_init_dzva() { target_init_common({CONFIG_DZVA, 1, 3, 3, 0, 2}); }
void target_init_dzvb() { target_init_common({CONFIG_DZVB, 2, 7, 7, 12, global.dzvb_rev2 ? 2u : 1u}); }
void target_init_dzvf() { target_init_common({CONFIG_DZVF, 1, 7, 3, 2, 2}); }
void target_init_varzo() { target_init_common({CONFIG_VARZO, 2, 7, 7, 16, 1}); }
void target_init_lumen() { target_init_common({CONFIG_LUMEN, 1, 7, 3, 2, 2}); }
