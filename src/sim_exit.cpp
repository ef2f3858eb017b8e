// The end of every normal run: capture files, profiles and traces closed and written,
// plug-ins told, registers dumped, completion lines and the statistics report; status 0, or 1
// for a run that ended by leaving its code.
#include "hooks.h"
#include "kestrel_mem.h"
#include "profile.h"
#include "semantics.h"
#include "tip.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs the shutdown as one straight sequence in sim_exit_status, where global flags decide which
// steps apply, and leaves the process through finish. Files are written and closed before anything
// is printed, so a quiet or fast run, which leaves early, still gets its profiles and traces. The
// profile files take their names from output_base plus a suffix. Pointers to the streams and
// traces closed here are set to null, so that no later step can close them twice.
struct mem_profile_t {
    u32 bit;
    const char *suffix;
    void (*writer)(FILE *);
};

// Written in this order (the L2 file between the write-miss and miss-rate files).
const mem_profile_t mem_profiles[] = {
    {0x001, ".refprof", write_prof},
    {0x002, ".readprof", write_r_prof},
    {0x004, ".writeprof", write_w_prof},
    {0x008, ".missprof", write_miss},
    {0x010, ".rmissprof", write_r_miss},
    {0x020, ".wmissprof", write_w_miss},
    {0x200, ".l2missprof", write_l2_miss},
    {0x040, ".missrateprof", write_miss_rate},
    {0x080, ".rmissrateprof", write_r_miss_rate},
    {0x100, ".wmissrateprof", write_w_miss_rate},
};

// Takes the pointer by reference so that the global itself is cleared; a null one is passed over.
void close_tip(time_prof_t *&tp) {
    if (tp) tip_close(tp);
    tp = nullptr;
}

// A mask of 0x201 writes .refprof and then .l2missprof. A file that cannot be opened costs that
// profile alone, and the loop goes on.
void write_mem_profiles(const std::string &base) {
    for (const mem_profile_t &p : mem_profiles) {
        if (!(global.mem_prof_mask & p.bit)) continue;
        const std::string name = base + p.suffix;
        FILE *f = std::fopen(name.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "Failed to open %s\n", name.c_str());
            continue;
        }
        p.writer(f);
        std::fclose(f);
    }
}

void dump_registers() {
    // The four files lie in one array, 32 registers apart. Row 3 of the widest form shows A03 with
    // A19, then B, C and D likewise, so 16 rows cover 32 registers of each.
    const reg_t *a = global.regs, *b = global.regs + 32, *c = global.regs + 64, *d = global.regs + 96;
    for (u32 i = 0; i < 16; i++) {
        if (global.isa_flags & 0x2000)
            std::printf("A%02u [%08x]  A%02u [%08x]  B%02u [%08x]  B%02u [%08x]  C%02u [%08x]  C%02u [%08x]  "
                        "D%02u [%08x]  D%02u [%08x]\n",
                        i, a[i], i + 16, a[i + 16], i, b[i], i + 16, b[i + 16], i, c[i], i + 16, c[i + 16], i,
                        d[i], i + 16, d[i + 16]);
        else if (global.isa_flags & 0x70)
            std::printf("A%02u [%08x]  A%02u [%08x]  B%02u [%08x]  B%02u [%08x]\n", i, a[i], i + 16,
                        a[i + 16], i, b[i], i + 16, b[i + 16]);
        else
            std::printf("A%02u [%08x]  B%02u [%08x]\n", i, a[i], i, b[i]);
    }
}

int exit_status = 0;

[[noreturn]] void finish() {
    std::fflush(nullptr);
    std::exit(exit_status);
}

} // namespace

// The prefix wins over the program's stem. With neither set the base is empty, and a profile would
// be named by its suffix alone.
std::string output_base() {
    const char *stem = global.out_prefix ? global.out_prefix : global.prog_base;
    return stem ? stem : "";
}

void sem_func_sim_exit() { sim_exit_status(0); }

void sim_exit_status(int status) {
    exit_status = status;
    const std::string base = output_base();

    for (serial_port_t &p : global.sp)
        for (FILE **f : {&p.in_file, &p.out_file})
            if (*f) {
                std::fclose(*f);
                *f = nullptr;
            }

    if (global.time_prof_on) {
        if (global.dma_viewer) close_tip(global.tip_dma);
        close_tip(global.tip_data);
        close_tip(global.tip_inst);
        close_tip(global.tip_cross);
    }

    if (global.pc_trace_on) {
        // The trace is finished while its file is still open. The end address is that of the
        // current action, or the pc when there is none.
        pc_trace_finish(global.cur_action ? global.cur_action->addr : global.pc);
        if (global.pc_trace_file) std::fclose(global.pc_trace_file);
        global.pc_trace_file = nullptr;
    }

    if (global.mem_prof_mask) write_mem_profiles(base);
    if (global.prof_enabled) write_inst_profiles(base);

    if (global.efi_in_use)
        for (const efi_slot_t &s : global.efi_slots)
            if (s.defined && s.efexit) s.efexit();

    if (global.print_regs) dump_registers();
    if (global.quiet) finish();

    FILE *out = global.sim_stdout ? global.sim_stdout : stdout;
    if (global.fast) {
        std::fprintf(out, "Simulation done\n");
        std::fprintf(out, "  Total cycles:                       %10.0f\n", global.cycle_count);
        finish();
    }
    // Cleared before print_stats runs, so this stall count is zero in the report unless flag 0x10
    // is set.
    if (!(global.isa_flags & 0x10)) global.stats.cycles_by_stall[0x08] = 0;
    std::fprintf(out, "Simulation done:\n");
    print_stats();
    finish();
}
