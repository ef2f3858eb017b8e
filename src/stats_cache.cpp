// The cache sections of the statistics report (program cache with its branch statistics,
// data cache with the write buffer, L2 with the SRAM shortcut and power-down counts) and
// the conflict-graph file rewritten at every report.
#include "hooks.h"
#include "layout.h"
#include "profile.h"
#include "varzo_pmc_memo.h"

#include <cstdio>
#include <string>

namespace {

// A zero base gives 0.0 instead of a division by zero, so a section whose cache was never
// referenced still prints plain numbers.
double pct(double part, double base) { return base != 0 ? part * 100.0 / base : 0.0; }
double avg(double sum, double count) { return count != 0 ? sum / count : 0.0; }

// The report's lines shared by the three sections: a count and its percentage of a base.
const char *const SRAM = "    refs. to sram:     %10u  pct. of all refs:  (%6.2f%%)\n";
const char *const READS = "      reads:           %10u  (%6.2f%%)\n";
const char *const WRITES = "      writes:          %10u  (%6.2f%%)\n";
const char *const HITS = "    hits:              %10u  hit rate:          (%6.2f%%)\n";
const char *const RHITS = "      read hits:       %10u    read hit rate:   (%6.2f%%)\n";
const char *const WHITS = "      write hits  :    %10u    write hit rate:  (%6.2f%%)\n";
const char *const MISSES = "    misses:            %10u  miss rate:         (%6.2f%%)\n";
const char *const RMISSES = "      read misses:     %10u    read miss rate:  (%6.2f%%)\n";
const char *const WMISSES = "      write misses:    %10u    write miss rate: (%6.2f%%)\n";
const char *const UNCACHED = "        uncachable:    %10u  (%6.2f%%)\n";
const char *const CONFLICT = "    conflict misses:   %10u  pct. of all misses:(%6.2f%%)\n";
const char *const RCONFLICT = "      rd confl.misses: %10u  of read misses:    (%6.2f%%)\n";
const char *const WCONFLICT = "      wrt confl.misses:%10u  of write misses:   (%6.2f%%)\n";

// Binds the output stream to the row formats, so a section passes only a count and its base. The
// stream is borrowed: nothing here opens or closes it.
struct lines_t {
    FILE *o;
    // The format must take one unsigned and then one double, in that order, because both are
    // handed to fprintf as they are. The base is a double so that callers can add two 32-bit
    // counts without wrapping.
    void operator()(const char *format, u32 v, double base) const {
        std::fprintf(o, format, v, pct(v, base));
    }
    void refs(u32 v) const { std::fprintf(o, "    cache references:  %10u\n", v); }
    // REPL, with DIRTYREPL where dirty lines exist, then RESIDENCE and AVGREFS.
    void replacements(const cache_st &c, bool dirty) const {
        std::fprintf(o, "    replacements:      %10u\n", c.replacements);
        if (dirty)
            std::fprintf(o, "    dirty repl.:       %10u (%6.2f%%)\n", c.dirty_replacements,
                         pct(c.dirty_replacements, c.replacements));
        // Both averages divide a running sum by the number of replacements; with no replacements
        // avg prints 0.
        std::fprintf(o, "      avg. residence:  %10.0f\n", avg(c.residence_sum, c.replacements));
        std::fprintf(o, "      avg. references: %10.0f\n", avg(c.uses_sum, c.replacements));
    }
    // INVAL, with DIRTYINVAL and DIRTYWB where dirty lines exist.
    void invalidates(const cache_st &c, bool dirty) const {
        std::fprintf(o, "    invalidates:       %10u\n", c.invalidates);
        if (!dirty) return;
        std::fprintf(o, "    dirty invalidates: %10u\n", c.dirty_invalidates);
        std::fprintf(o, "    dirty write backs: %10u\n", c.dirty_write_backs);
    }
};

void branch_rows(FILE *o, const char *title, const u32 refs[32], const u32 misses[32]) {
    std::fprintf(o, "%s", title);
    std::fprintf(o, "        offset sz   references    misses\n");
    for (u32 s = 0; s <= 30; s++) // distance class 31 is counted in the totals only
        std::fprintf(o, "            %2u      %10u  %10u\n", s, refs[s], misses[s]);
}

// Hits and non-branch figures are not counted on their own but derived by subtraction, so they are
// right only while misses never exceed references and branch counts stay within the cache's own
// counts.
void program_cache(const lines_t &l, const cache_st &c, bool varzo) {
    FILE *o = l.o;
    const stats_t &s = global.stats;
    double penalty = 0;
    // Odd indexes are the stall combinations with bit 0 set, which print_stats labels L1P.
    // Stopping at 64 leaves out the combinations that include bit 6 or 7. A cycle that L1P shares
    // with another cause counts in full.
    for (u32 k = 1; k < 64; k += 2) penalty += s.cycles_by_stall[k];
    std::fprintf(o, "\n");
    std::fprintf(o, "  Instruction cache statistics:\n");
    std::fprintf(o, "    average cache miss penalty:  %6.2f cycles\n", avg(penalty, c.misses));
    std::fprintf(o, "    avg. cycles between fetches: %6.2f cycles\n",
                 avg(global.exec_cycles, double(c.sram_refs) + c.refs));
    if (c.sram_refs) l(SRAM, c.sram_refs, double(c.sram_refs) + c.refs);
    l.refs(c.refs);
    // With 200 references and 8 misses this prints 192 hits and 96.00%.
    l(HITS, c.refs - c.misses, c.refs);
    l(MISSES, c.misses, c.refs);
    // The base is the misses, not the references: uncachable accesses are shown as a share of the
    // misses above.
    l(UNCACHED, c.uncached_misses, c.misses);
    if (global.conflict_miss_on) l(CONFLICT, c.conflict_misses, double(c.misses) + c.write_misses);
    if (global.pmc_dmc_on) {
        std::fprintf(o, "    PMC->DMC accesses: %10u\n", s.pmc_dmc_accesses);
        std::fprintf(o, "    blocked out:       %10u\n", s.pmc_dmc_blocked);
    }
    l.replacements(c, false);
    l.invalidates(c, false);
    // The branch statistics below are printed only when the caller saw ISA flag 0x20.
    if (!varzo) return;
    u32 br = 0, bm = 0;
    for (u32 dir = 0; dir < 2; dir++)
        for (u32 k = 0; k < 32; k++) {
            // Sums both directions and all 32 distance classes, class 31 included, so the totals
            // can be larger than the sum of the rows that branch_rows prints.
            br += s.pmc_branch_refs[dir][k];
            bm += s.pmc_branch_misses[dir][k];
        }
    std::fprintf(o, "  icache branch statistics:\n");
    std::fprintf(o, "    non-branch target refs:   %10u  pct. of all (%6.2f%%)\n", c.refs - br,
                 pct(c.refs - br, c.refs));
    std::fprintf(o, "    non-branch target misses: %10u  pct. of all (%6.2f%%)\n", c.misses - bm,
                 pct(c.misses - bm, c.misses));
    std::fprintf(o, "    branch target refs:       %10u  pct. of all (%6.2f%%)\n", br, pct(br, c.refs));
    std::fprintf(o, "    branch target misses:     %10u  pct. of all (%6.2f%%)\n", bm, pct(bm, c.misses));
    // Index 1 of the first dimension holds forward branches and index 0 backward ones.
    branch_rows(o, "    forward branches:\n", s.pmc_branch_refs[1], s.pmc_branch_misses[1]);
    branch_rows(o, "    backward branches:\n", s.pmc_branch_refs[0], s.pmc_branch_misses[0]);
}

// Here misses counts read misses alone and write_misses stands beside it, while refs covers reads
// and writes together. The derived rows depend on that split.
void data_cache(const lines_t &l, const cache_st &d) {
    FILE *o = l.o;
    const stats_t &s = global.stats;
    std::fprintf(o, "\n");
    std::fprintf(o, "  Data cache statistics:\n");
    if (d.sram_refs) {
        l(SRAM, d.sram_refs, double(d.sram_refs) + d.refs);
        l(READS, d.sram_refs - d.sram_writes, d.sram_refs);
        l(WRITES, d.sram_writes, d.sram_refs);
    }
    const u32 reads = d.refs - d.writes;
    // With 100 references, 40 of them writes, 6 read misses and 4 write misses, hits is 90. If 36
    // of those are write hits, the read-hit row shows 54 of 60 reads, or 90.00%.
    const u32 hits = d.refs - d.misses - d.write_misses;
    l.refs(d.refs);
    l(READS, reads, d.refs);
    l(WRITES, d.writes, d.refs);
    l(HITS, hits, d.refs);
    l(RHITS, hits - d.write_hits, reads);
    l(WHITS, d.write_hits, d.writes);
    l(MISSES, d.misses + d.write_misses, d.refs);
    l(RMISSES, d.misses, reads);
    l(UNCACHED, d.uncached_misses, d.misses);
    l(WMISSES, d.write_misses, d.writes);
    l(UNCACHED, d.uncached_write_misses, d.write_misses);
    if (global.conflict_miss_on) {
        l(CONFLICT, d.conflict_misses, double(d.misses) + d.write_misses);
        // conflict_misses includes the write conflicts, so the read share is what remains after
        // taking them off.
        l(RCONFLICT, d.conflict_misses - d.conflict_write_misses, d.misses);
        l(WCONFLICT, d.conflict_write_misses, d.write_misses);
    }
    l.replacements(d, true);
    l.invalidates(d, true);
    // The write buffer and UMC sections appear only when dmc_mode is set.
    if (!global.dmc_mode) return;
    std::fprintf(o, "\n  Write-Buffer Statistics:\n");
    std::fprintf(o, "    Write misses:                    %10u\n", s.wb_write_misses);
    std::fprintf(o, "    Merged parallel writes:          %10u\n", s.wb_merged_parallel);
    std::fprintf(o, "    Merged write-buffer writes:      %10u\n", s.wb_merged_queue);
    std::fprintf(o, "    Writes submitted to UMC:         %10u\n", s.wb_submitted);
    // Natural drains have no counter: they are the submitted writes that no L1D miss flushed. With
    // 50 submitted and 10 flushed, 40 drained naturally, 80.00%.
    std::fprintf(o, "    Writes drained naturally:        %10u  (%6.2f%%)\n", s.wb_submitted - s.wb_flushed,
                 pct(s.wb_submitted - s.wb_flushed, s.wb_submitted));
    std::fprintf(o, "    Writes flushed by L1D misses:    %10u  (%6.2f%%)\n", s.wb_flushed,
                 pct(s.wb_flushed, s.wb_submitted));
    std::fprintf(o, "\n  UMC Statistics:\n");
    std::fprintf(o, "    Write-buffer requests:           %10u\n", s.umc_wb_requests);
}

// Unlike the first-level sections, this one has three kinds of access: data reads, data writes and
// instruction reads. Instruction counts are kept apart from refs and misses and must be added in
// to get the totals.
void l2_cache(const lines_t &l, const cache_st &c, bool varzo) {
    FILE *o = l.o;
    const stats_t &s = global.stats;
    const u32 r = c.refs + c.inst_refs;
    const u32 m = c.misses + c.write_misses + c.inst_misses;
    const u32 h = r - m;
    // r already includes inst_refs, so they are taken off again along with the writes. With refs
    // 80, writes 30 and inst_refs 20, r is 100 and data_reads is 50.
    const u32 data_reads = r - c.writes - c.inst_refs;
    std::fprintf(o, "\n");
    std::fprintf(o, "  L2 cache statistics:\n");
    if (c.sram_refs) {
        l(SRAM, c.sram_refs, double(r) + c.sram_refs);
        std::fprintf(o, "      inst reads:      %10u  (%6.2f%%)\n", c.sram_inst_refs,
                     pct(c.sram_inst_refs, c.sram_refs));
        // For SRAM, by contrast, sram_refs already contains the instruction reads, so they are
        // subtracted here without having been added first.
        const u32 sram_data = c.sram_refs - c.sram_writes - c.sram_inst_refs;
        std::fprintf(o, "      data reads:      %10u  (%6.2f%%)\n", sram_data, pct(sram_data, c.sram_refs));
        std::fprintf(o, "      data writes      %10u  (%6.2f%%)\n", c.sram_writes,
                     pct(c.sram_writes, c.sram_refs));
    }
    l.refs(r);
    l(READS, data_reads, r);
    l(WRITES, c.writes, r);
    std::fprintf(o, "      inst. reads:     %10u  (%6.2f%%)\n", c.inst_refs, pct(c.inst_refs, r));
    l(HITS, h, r);
    // Read hits are the total hits less the write and instruction hits, set against data reads
    // only.
    l(RHITS, h - c.write_hits - c.inst_hits, data_reads);
    l(WHITS, c.write_hits, c.writes);
    std::fprintf(o, "      inst. hits  :    %10u    inst hit rate:   (%6.2f%%)\n", c.inst_hits,
                 pct(c.inst_hits, c.inst_refs));
    l(MISSES, m, r);
    l(RMISSES, c.misses, data_reads);
    l(WMISSES, c.write_misses, c.writes);
    std::fprintf(o, "      inst. misses:    %10u    inst. miss rate: (%6.2f%%)\n", c.inst_misses,
                 pct(c.inst_misses, c.inst_refs));
    if (global.conflict_miss_on) {
        l(CONFLICT, c.conflict_misses, m);
        // The total covers all three kinds of conflict, so both the write and the instruction
        // parts come off to leave data reads.
        l(RCONFLICT, c.conflict_misses - c.conflict_write_misses - c.conflict_inst_misses, c.misses);
        l(WCONFLICT, c.conflict_write_misses, c.write_misses);
        std::fprintf(o, "      ins confl.misses:%10u  of inst misses:    (%6.2f%%)\n", c.conflict_inst_misses,
                     pct(c.conflict_inst_misses, c.inst_misses));
    }
    l.replacements(c, true);
    l.invalidates(c, true);
    if (varzo) {
        // Adding as doubles keeps the base from wrapping at 32 bits; if neither counter moved, pct
        // prints 0.
        const double all = double(s.umc_sram_shortcuts) + s.umc_sram_shortcut_failed;
        std::fprintf(o, "\n");
        std::fprintf(o, "       SRAM shortcut:           %10u  (%6.2f%%)\n", s.umc_sram_shortcuts,
                     pct(s.umc_sram_shortcuts, all));
        std::fprintf(o, "       SRAM shortcut failed :   %10u  (%6.2f%%)\n", s.umc_sram_shortcut_failed,
                     pct(s.umc_sram_shortcut_failed, all));
    }
    // These counters live in global itself, not in global.stats.
    if (global.l2_power_down_on) {
        const double all = double(global.l2_pd_hits) + global.l2_pd_misses;
        std::fprintf(o, "\n    L2 power down stats:\n");
        std::fprintf(o, "       References to L2 blocks powered up:   %10u  (%6.2f%%)\n", global.l2_pd_hits,
                     pct(global.l2_pd_hits, all));
        std::fprintf(o, "       References to L2 blocks powered down: %10u  (%6.2f%%)\n", global.l2_pd_misses,
                     pct(global.l2_pd_misses, all));
    }
}

} // namespace

void print_cache_stats(FILE *o) {
    pmcmemo::settle(); // the program cache's counts that the fetch memo's replays left pending
    const lines_t l{o};
    const bool varzo = global.isa_flags & 0x20;
    // A cache that was not created has a null pointer, and its section is left out entirely.
    if (global.l1p_cache) program_cache(l, *global.l1p_cache, varzo);
    if (global.l1d_cache) data_cache(l, *global.l1d_cache);
    if (global.l2_cache) l2_cache(l, *global.l2_cache, varzo);
}

void write_conflict_file() {
    if (!global.conflict_graph_on) return;
    const std::string name = output_base() + ".l1p";
    // Mode "w+" truncates the file, so after several reports it holds only the latest conflict
    // graph.
    FILE *f = std::fopen(name.c_str(), "w+");
    if (!f) {
        // A failed open is reported on stderr and the caller carries on with the rest of the
        // report.
        std::fprintf(stderr, "Cannot open %s for writing!\n", name.c_str());
        return;
    }
    print_conflicts(f);
    std::fclose(f);
}
