/*
 * Drives the target from start to exit point: start the core, poll until it stops, then decide by
 * the PC what the stop means. A stop at cioaddr is served and the core started again, one at
 * exitaddr ends normally, and any other is reported as abnormal. Cycles are summed from clock
 * differences at each recognised stop.
 */
#include "run.h"

#include "breaks.h"
#include "cio.h"
#include "frontend.h"
#include "loader.h"
#include "msg.h"
#include "target.h"

#include <cstdio>

namespace {

time_t system_clock() { return time(nullptr); }

uint32_t last_clk;
TRG_ARGS regargs; // the run loop's own record for register reads
time_t start_time;

void check_time_limit() {
    // The limit must be exceeded: with 10 seconds, a difference of 10 still passes and 11 stops
    // the run.
    if (total_timeout != 0 && difftime(loader_clock(), start_time) > total_timeout) {
        lprintf(">> OVERALL TIMED OUT\n");
        err_exit(1);
    }
}

} // namespace

time_t (*loader_clock)() = system_clock;

void reset_getclk() { last_clk = 0; }

uint32_t getclk() {
    TRG_REGVAL v{};
    regargs = TRG_ARGS{};
    regargs.trg_index0 = TRG_CLK_ID;
    regargs.trg_buf = &v;
    if (dvrReadReg(&regargs) != 0) {
        lprintf(">> ERROR READING CLK REGISTER\n");
        err_exit(1);
    }
    // Unsigned subtraction survives one wrap of the counter: from 0xFFFFFFF0 to 0x10 gives 0x20.
    uint32_t delta = v.lval - last_clk;
    last_clk = v.lval;
    return delta;
}

void execute() {
    // Both addresses are needed. The flag also keeps a PC of 0xFFFFFFFF from matching the
    // not-found marker later.
    bool has_cio = cioaddr != NO_ADDR && bufaddr != NO_ADDR;
    bool has_exit = exitaddr != NO_ADDR;
    if (norun) return;
    if (!has_cio) {
        if (force_cio) {
            lprintf(">> Executable does not contain C I/O support.\n");
            err_exit(1);
        }
        if (!quiet) lprintf("-- Warning - Executable does not contain C I/O support.\n");
    }
    if (!has_exit) {
        if (force_cio) {
            lprintf(">> Executable does not contain \"exit\" support.\n");
            err_exit(1);
        }
        if (!quiet) lprintf("-- Warning - Executable does not contain \"exit\" support.\n");
    }
    if (!quiet) lprintf("Interrupt to abort . . .\n");
    fflush(stdout);
    if (total_timeout != 0) start_time = loader_clock();

    for (;;) {
        TRG_STATUS status = 0;
        if (!run_go(0, &status)) {
            lprintf(">> Run failed\n");
            err_exit(1);
        }
        do {
            // Checked on every poll, so a target that never stops still meets the limit.
            check_time_limit();
            // A status that cannot be read would otherwise keep the loop polling forever.
            if (!run_status(&status)) {
                lprintf(">> Run failed\n");
                err_exit(1);
            }
        } while (status & TRG_STAT_EMU_RUN);

        TRG_REGVAL pc{};
        regargs = TRG_ARGS{};
        regargs.trg_index0 = TRG_PC_ID;
        regargs.trg_buf = &pc;
        if (dvrReadReg(&regargs) != 0) {
            lprintf(">> Cannot read PC\n");
            err_exit(1);
        }
        if (has_cio && pc.lval == cioaddr) {
            clk_sum += getclk();
            cio_perform();
            // Time spent serving the request counts too, so the limit is tested before the core
            // restarts.
            check_time_limit();
            continue;
        }
        if (has_exit && pc.lval == exitaddr) {
            clk_sum += getclk();
            if (!quiet) lprintf("NORMAL COMPLETION: %lu cycles\n", static_cast<unsigned long>(clk_sum));
            cleanup();
            return;
        }
        lprintf(">>");
        // Queued target errors print after the ">>", before the PC line.
        user_clr_errors(1);
        lprintf("\n>> ABNORMAL COMPLETION, PC = 0x%x\n", static_cast<unsigned>(pc.lval));
        err_exit(1);
    }
}
