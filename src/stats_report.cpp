// The statistics report: totals, stalls, instructions, units, issue widths, multi-cycle NOPs,
// loads and stores, caches, interrupts.
#include "hooks.h"

#include <cstdio>
#include <cstring>

namespace {

double pct(double part, double base) { return base != 0 ? part * 100.0 / base : 0.0; }

// Position is the bit number in the cycles_by_stall index. The trailing spaces let labels be
// joined: index 3 becomes "L1P L1D :".
const char *const stall_labels[8] = {"L1P ", "L1D ", "WB ", "XP ", "MEM ", "SPAN ", "EFI ", "AMR "};

// Prints one row per access width and a total row. The label formats must take a count, a
// percentage, a byte total and a percentage; the closing format takes two unsigned values. With
// counts 4, 0, 3, 0 there are 7 accesses and 16 bytes, so words make 42.86% of the accesses but
// 75.00% of the bytes.
void print_width_table(FILE *o, const u32 counts[4], const char *const labels[4], const char *all) {
    static const u32 widths[4] = {1, 2, 4, 8};
    double n = 0, b = 0;
    for (u32 i = 0; i < 4; i++) {
        n += counts[i];
        b += double(counts[i]) * widths[i];
    }
    for (u32 i = 0; i < 4; i++) {
        const double bytes = double(counts[i]) * widths[i];
        std::fprintf(o, labels[i], counts[i], pct(counts[i], n), static_cast<u32>(bytes), pct(bytes, b));
    }
    std::fprintf(o, all, static_cast<u32>(n), static_cast<u32>(b));
}

} // namespace

void print_stats() {
    FILE *o = global.sim_stdout ? global.sim_stdout : stdout;
    const bool restarted = global.stats_enabled == 0;
    // While statistics are stopped the frozen numbers are the ones to report, so they are copied
    // back into global.stats and the caches first. The matching stop_stats at the end freezes them
    // again; a return added in between would leave counting switched on.
    if (restarted) start_stats();
    stats_t &s = global.stats;
    settle_cycles(s);
    const bool varzo = global.isa_flags & 0x20;
    // Without ISA flag 0x10 or 0x20, the entry for XP alone is dropped. Combined entries that
    // include XP stay as they are.
    if (!(global.isa_flags & 0x30)) s.cycles_by_stall[0x08] = 0;

    const double tc = s.cycles;
    double core = 0, issue[9] = {}, unit[8] = {};
    // The index tells what a cycle issued: the low eight bits are the functional units and bit 10
    // stands for one more instruction without a unit bit. Index 0x403 therefore counts as three
    // instructions. Bits 8 and 9 do not affect the count, and the sum over all entries gives the
    // core cycles.
    for (u32 m = 0; m < 2048; m++) {
        const u32 c = s.unit_mask_histogram[m];
        core += c;
        const u32 k = static_cast<u32>(__builtin_popcount(m & 0xFF)) + ((m >> 10) & 1);
        // An entry of more than eight instructions has no row in the issue table.
        if (k <= 8) issue[k] += c;
        for (u32 b = 0; b < 8; b++)
            if (m & (1u << b)) unit[b] += c;
    }
    // Turns the busy cycles into a percentage of all cycles, stalls included, so a unit used in
    // each core cycle still shows less than 100% when there were stalls.
    for (double &u : unit) u = tc != 0 ? u * 100.0 / tc : 0.0;

    std::fprintf(o, "\n");
    std::fprintf(o, "  Total cycles:                       %10.0f\n", tc);
    std::fprintf(o, "  Core cycles (excl. stalls):         %10u  (%6.2f%%)\n", static_cast<u32>(core),
                 pct(core, tc));
    std::fprintf(o, "  Nop cycles:                         %10u  (%6.2f%%)\n", s.unit_mask_histogram[0],
                 pct(s.unit_mask_histogram[0], tc));
    std::fprintf(o, "  Stall cycles and overlapped stall cycles\n");
    if (varzo)
        std::fprintf(o, "    Total stall cycles:               %10u  (%6.2f%%)\n", s.stall_cycles,
                     pct(s.stall_cycles, tc));
    // Overlapping causes get a row of their own rather than being split, so a cycle lost to both
    // L1P and L1D appears under index 3 and not under 1 or 2.
    for (u32 k = 1; k < 256; k++) {
        if (!s.cycles_by_stall[k]) continue;
        char label[64] = "";
        for (u32 b = 0; b < 8; b++)
            if (k & (1u << b))
                std::snprintf(label + std::strlen(label), sizeof label - std::strlen(label), "%s",
                              stall_labels[b]);
        // All eight labels, the colon and the terminator take 33 characters, well within the 64 of
        // the buffer.
        std::snprintf(label + std::strlen(label), sizeof label - std::strlen(label), ":");
        std::fprintf(o, "      %-31s %10u  (%6.2f%%)\n", label, s.cycles_by_stall[k],
                     pct(s.cycles_by_stall[k], tc));
    }
    if (varzo)
        std::fprintf(o, "\n  Wasted NOP stalls                   %10u  (%6.2f%%)\n", s.nop_hidden_stalls,
                     pct(s.nop_hidden_stalls, tc));
    std::fprintf(o, "\n  UMC busy: %10u, stalled %10u\n\n", s.umc_busy_cycles, s.umc_stalled_cycles);
    std::fprintf(o, "\n  Insts. executed (nops & hdrs):      %10u\n", s.instructions);
    if (varzo)
        std::fprintf(o, "  Insts. executed from loop buffer:   %10u  (%6.2f%%)\n", s.loop_buffer_instructions,
                     pct(s.loop_buffer_instructions, s.instructions));
    // Four counters are involved: NOPs, headers and the excluded instructions all come off the
    // total. The ipc line below uses this figure, not the total.
    const u32 ins = s.instructions - s.nop_count - s.excluded_instructions - s.hdr_count;
    std::fprintf(o, "  Insts. executed (no nops & hdrs):   %10u\n", ins);
    std::fprintf(o, "  Taken Branches executed:            %10u\n", s.taken_branches);
    std::fprintf(o, "           indirect:                  %10u  (%6.2f%%)\n", s.indirect_branches,
                 pct(s.indirect_branches, s.taken_branches));
    std::fprintf(o, "           displacement:              %10u  (%6.2f%%)\n",
                 s.taken_branches - s.indirect_branches,
                 pct(s.taken_branches - s.indirect_branches, s.taken_branches));
    // Goes to a file of its own; nothing is added to this report.
    write_conflict_file();
    std::fprintf(o, "  Total ipc:                               %5.3f\n", tc != 0 ? ins / tc : 0.0);
    std::fprintf(o, "\n");
    std::fprintf(o, "  Functional unit utilization: \n");
    std::fprintf(o, "       %6s  %6s  %6s  %6s\n", "L  ", "M  ", "D  ", "S  ");
    // Unit bits 0 to 3 are L, M, D and S of side A, and bits 4 to 7 the same units of side B.
    std::fprintf(o, "    A: %6.2f%% %6.2f%% %6.2f%% %6.2f%%\n", unit[0], unit[1], unit[2], unit[3]);
    std::fprintf(o, "    B: %6.2f%% %6.2f%% %6.2f%% %6.2f%%\n", unit[4], unit[5], unit[6], unit[7]);
    std::fprintf(o, "\n");
    std::fprintf(o, "  Issue statistics (not counting hw-stalls):\n");
    for (u32 k = 0; k <= 8; k++)
        std::fprintf(o, "    %u instructions:   %10u  (%6.2f%%)\n", k, static_cast<u32>(issue[k]),
                     pct(issue[k], tc));

    std::fprintf(o, "\n  Multi-cycle nop statistics:\n");
    std::fprintf(o, "                         %10s              %11s\n", "count", "cycle count");
    double nops = 0;
    // Entry n - 1 counts the NOPs of n cycles. Single-cycle ones, in entry 0, are left out of the
    // table and of its percentage base.
    for (u32 n = 2; n <= 9; n++) nops += s.nop_hist[n - 1];
    for (u32 n = 2; n <= 9; n++) {
        const u32 c = s.nop_hist[n - 1];
        // Ten NOPs of 5 cycles give a count of 10 and 50 cycles, the latter as a share of all
        // cycles.
        std::fprintf(o, "    %u cycle              %10u  (%6.2f%%)    %10u (%6.2f%%)\n", n, c, pct(c, nops),
                     n * c, pct(double(n) * c, tc));
    }

    std::fprintf(o, "\n");
    std::fprintf(o, "  Load/Store statistics:\n");
    std::fprintf(o, "                         %10s               %10s\n", "number", "bytes");
    static const char *const load_labels[4] = {
        "    byte loads:          %10u  (%6.2f%%)    %10u (%6.2f%%)\n",
        "    half loads:          %10u  (%6.2f%%)    %10u (%6.2f%%)\n",
        "    word loads:          %10u  (%6.2f%%)    %10u (%6.2f%%)\n",
        "    double word loads:   %10u  (%6.2f%%)    %10u (%6.2f%%)\n"};
    static const char *const store_labels[4] = {
        "    byte stores:         %10u  (%6.2f%%)    %10u (%6.2f%%)\n",
        "    half stores:         %10u  (%6.2f%%)    %10u (%6.2f%%)\n",
        "    word stores:         %10u  (%6.2f%%)    %10u (%6.2f%%)\n",
        "    double word stores:  %10u  (%6.2f%%)    %10u (%6.2f%%)\n"};
    // The counts are indexed by width, from bytes in entry 0 to double words in entry 3, which is
    // the order of the labels.
    print_width_table(o, s.load_count, load_labels, "    all loads:           %10u               %10u\n");
    std::fprintf(o, "\n");
    print_width_table(o, s.store_count, store_labels, "    all stores:          %10u               %10u\n");

    print_cache_stats(o);

    std::fprintf(o, "\n  Interrupt Statistics:\n");
    for (u32 i = 0; i < 16; i++) std::fprintf(o, "    Interrupt %2u:    %10u\n", i, s.interrupts_by_level[i]);
    if (restarted) stop_stats();
}
