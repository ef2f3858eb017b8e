// The instruction-profile files of the end of run: per-address table (.tprof), path counts
// (.pprof), function table (.fprof) and instruction histogram (.dprof).
#include "profile.h"

#include "cload.h"
#include "sim_decode.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

FILE *open_or_report(const std::string &name) {
    FILE *f = std::fopen(name.c_str(), "w");
    if (!f) std::fprintf(stderr, "Failed to open %s\n", name.c_str());
    return f;
}

// A zero base gives 0, so empty totals print as 0 and not as inf or nan.
double ratio(double part, double base) { return base != 0 ? part / base : 0.0; }
double pct(double part, double base) { return ratio(part * 100.0, base); }

bool is_nop(u32 type) {
    return type == INST_NOP || type == INST_NOP_N || type == INST_C_NOP || type == INST_C_NOP_PAD;
}

// Every record of the table, in ascending address order.
std::vector<profile_rec_t *> all_records() {
    // The first record of each slot lies in the table itself and further ones hang on next; an
    // address of 0xFFFFFFFF marks a record not in use. The pointers refer into the table, so it
    // must outlive the list. The order matters: record_at searches by halves and
    // write_function_table groups neighbours into functions.
    std::vector<profile_rec_t *> recs;
    if (!global.profile_table) return recs;
    for (u32 slot = 0; slot < global.decode_size; slot++)
        for (profile_rec_t *r = &global.profile_table[slot]; r; r = r->next)
            if (r->addr != 0xFFFFFFFF) recs.push_back(r);
    std::sort(recs.begin(), recs.end(),
              [](const profile_rec_t *a, const profile_rec_t *b) { return a->addr < b->addr; });
    return recs;
}

void write_histogram(FILE *f, const std::vector<profile_rec_t *> &recs) {
    std::vector<u32> stat(INST_TYPE_COUNT), dyn(INST_TYPE_COUNT);
    u32 stat_total = 0, dyn_total = 0;
    for (const profile_rec_t *r : recs) {
        // Keeps the index within both vectors. A skipped record is left out of the totals too, so
        // the percentages refer only to what is listed.
        if (r->inst_type >= INST_TYPE_COUNT) continue;
        // Static counts each address once, dynamic counts its executions: one address run 50 times
        // adds 1 and 50.
        stat[r->inst_type] += 1;
        dyn[r->inst_type] += r->executions;
        stat_total += 1;
        dyn_total += r->executions;
    }
    std::fprintf(f, "%-25s  %10s  %9s  %10s  %9s\n", "Instruction", "# Static", "of total", "# Dynamic",
                 "of total");
    for (u32 k = 0; k < INST_TYPE_COUNT; k++)
        std::fprintf(f, "%-25s  %10u  %8.2f%%  %10u %8.2f%%\n", inst_name[k] ? inst_name[k] : "", stat[k],
                     pct(stat[k], stat_total), dyn[k], pct(dyn[k], dyn_total));
}

// Sums over the records of one function, or over those that belong to none. The fields are 32 bits
// wide and wrap on overflow.
struct accum_t {
    u32 inst = 0, cycles = 0, xpath = 0, bank = 0, dmiss = 0, pmiss = 0;
};

struct totals_t {
    double ins, cyc, dmiss, pmiss;
};

// A record's figures as they are reported, after the simulation options have been applied.
struct record_view {
    u32 cycles, bank, dmiss, pmiss, inst;
};

// Figures of a model that is switched off read as 0. Bank stalls are added to the cycles: 40
// cycles and 5 stalls give 45 with the bank model on, 40 without. A NOP keeps its cycles but
// counts no instructions, as the instruction total leaves NOPs out as well.
record_view view_of(const profile_rec_t &r) {
    const bool banks = global.bank_model != 0;
    record_view v;
    v.bank = banks ? r.bank_stalls : 0;
    v.cycles = r.cycles + v.bank;
    v.dmiss = global.l1d_cache ? r.dcache_misses : 0;
    v.pmiss = global.l1p_cache ? r.icache_misses : 0;
    v.inst = is_nop(r.inst_type) ? 0 : r.executions;
    return v;
}

void add(accum_t &a, const profile_rec_t &r, const record_view &v) {
    a.inst += v.inst;
    a.cycles += v.cycles;
    a.xpath += r.cross_path_stalls;
    a.bank += v.bank;
    a.dmiss += v.dmiss;
    a.pmiss += v.pmiss;
}

struct function_t {
    const char *name;
    const char *file;
    u32 first, last, entry;
    u32 size, called;
    double size_pct;
};

// The 16 columns must stay in step with the heading in write_inst_profiles and with the two other
// row formats at the end of write_function_table.
void write_function(FILE *f, const function_t &fn, const accum_t &a, const totals_t &t) {
    std::fprintf(
        f, "%s\t%s\t%u\t%5.2f%%\t%u\t%u\t%5.2f%%\t%u\t%5.2f%%\t%6.4f\t%u\t%u\t%u\t%5.2f%%\t%u\t%5.2f%%\n",
        fn.name, fn.file, fn.size, fn.size_pct, fn.called, a.inst, pct(a.inst, t.ins), a.cycles,
        pct(a.cycles, t.cyc), ratio(a.inst, a.cycles), a.xpath, a.bank, a.dmiss, pct(a.dmiss, t.dmiss),
        a.pmiss, pct(a.pmiss, t.pmiss));
}

// Without an executable the text size is 0 and the result is 0.
double size_percent(u32 size) {
    const u32 text = global.exec_file ? get_text_file_size(global.exec_file) : 0;
    return pct(size, text);
}

// Needs recs in ascending address order; gives null when no record has exactly this address.
const profile_rec_t *record_at(const std::vector<profile_rec_t *> &recs, u32 addr) {
    auto it = std::lower_bound(recs.begin(), recs.end(), addr,
                               [](const profile_rec_t *r, u32 a) { return r->addr < a; });
    return it != recs.end() && (*it)->addr == addr ? *it : nullptr;
}

// Functions of the executable in list order, with the start address each one has.
struct function_entry {
    char *name, *file;
    u32 first, last, entry;
    bool printed;
};

std::vector<function_entry> function_table() {
    std::vector<function_entry> list;
    exec_file_t *e = global.exec_file;
    if (!e) return list;
    function_entry fe{};
    for (u32 ok = function_list_init(e, &fe.name, &fe.first, &fe.last, &fe.entry, &fe.file); ok;
         ok = function_list_next(e, &fe.name, &fe.first, &fe.last, &fe.entry, &fe.file)) {
        list.push_back(fe);
        // Cleared before the next call, so a field that call leaves unset does not keep the
        // previous function's value.
        fe = function_entry{};
    }
    return list;
}

// One pass over the sorted records feeds all three files, and any of them may be null. Records of
// one function are neighbours, so a single running sum is enough: it is written when an address
// passes the end of the function.
void write_function_table(FILE *fprof, FILE *tprof, FILE *pprof, const std::vector<profile_rec_t *> &recs) {
    totals_t t{};
    for (const profile_rec_t *r : recs) t.cyc += r->cycles;
    // Without a cache the base is 1 and view_of reports 0 misses, so the share prints as 0.00%.
    t.dmiss = global.l1d_cache ? double(global.l1d_cache->misses) + global.l1d_cache->write_misses : 1;
    t.pmiss = global.l1p_cache ? double(global.l1p_cache->misses) : 1;
    t.ins = static_cast<u32>(global.stats.instructions - global.stats.nop_count - global.stats.hdr_count);
    std::vector<function_entry> functions = function_table();
    // Capped at 31 because shifting a 32-bit 1 by 32 is undefined. A depth of 3 gives 8 path
    // counts per line.
    const u32 depth = global.path_prof_depth < 32 ? global.path_prof_depth : 31;

    bool current = false;
    function_t fn{};
    accum_t acc, unknown;
    for (const profile_rec_t *r : recs) {
        const record_view v = view_of(*r);
        if (fprof) {
            // The lookup runs only when the address lies beyond the current function, or when
            // there is none; records without a function are therefore looked up one by one.
            if (!(current && r->addr <= fn.last)) {
                if (current) write_function(fprof, fn, acc, t);
                acc = accum_t{};
                current = false;
                char *file = nullptr;
                u32 first = 0, last = 0, entry = 0;
                char *name = global.exec_file ? function_lookup_address(global.exec_file, r->addr, &first,
                                                                        &last, &entry, &file)
                                              : nullptr;
                if (name) {
                    current = true;
                    // Marks the function by its start address, so that the closing loop lists only
                    // functions without any record.
                    for (function_entry &fe : functions)
                        if (fe.first == first) fe.printed = true;
                    // The call count is the execution count of the entry instruction, 0 if that
                    // address has no record.
                    const profile_rec_t *at_entry = record_at(recs, entry);
                    // last is the address of the final word, hence the 4: first 0x1000 and last
                    // 0x103C make 64 bytes.
                    fn = function_t{name,
                                    file ? file : "UNKNOWN",
                                    first,
                                    last,
                                    entry,
                                    last - first + 4,
                                    at_entry ? at_entry->executions : 0,
                                    0};
                    fn.size_pct = size_percent(fn.size);
                }
            }
            // unknown is never reset, so it gathers stray records from the whole address range
            // into one row.
            add(current ? acc : unknown, *r, v);
        }
        if (tprof)
            std::fprintf(tprof, "0x%08x\t%u\t%u\t%u\t%u\t%u\t%u\t%u\n", r->addr, r->executions,
                         r->false_pred_executions, v.cycles, r->cross_path_stalls, v.bank, v.dmiss, v.pmiss);
        if (pprof && r->path_counts) {
            std::fprintf(pprof, "0x%08x", r->addr);
            for (u32 i = 0; i < (1u << depth); i++) std::fprintf(pprof, "\t%u", r->path_counts[i]);
            std::fprintf(pprof, "\n");
        }
    }
    if (!fprof) return;
    // No later record follows to push out the last function, so it is written here.
    if (current) write_function(fprof, fn, acc, t);
    for (const function_entry &fe : functions) {
        if (fe.printed) continue;
        const u32 size = fe.last - fe.first + 4;
        std::fprintf(fprof,
                     "%s\t%s\t%u\t%5.2f%%\t0\t0\t0.00%%\t0\t0.00%%\t0.0000\t0\t0\t0\t0.00%%\t0\t0.00%%\n",
                     fe.name, fe.file ? fe.file : "UNKNOWN", size, size_percent(size));
    }
    std::fprintf(fprof,
                 "%s\t%s\t0\t 0.00%%\t0\t%u\t%5.2f%%\t%u\t%5.2f%%\t%6.4f\t%u\t%u\t%u\t%5.2f%%\t%u\t%5.2f%%\n",
                 "UNKNOWN", "UNKNOWN", unknown.inst, pct(unknown.inst, t.ins), unknown.cycles,
                 pct(unknown.cycles, t.cyc), ratio(unknown.inst, unknown.cycles), unknown.xpath, unknown.bank,
                 unknown.dmiss, pct(unknown.dmiss, t.dmiss), unknown.pmiss, pct(unknown.pmiss, t.pmiss));
}

} // namespace

// Sorts the records once and shares the list among all four files. A file that cannot be opened is
// left out and the others are still written.
void write_inst_profiles(const std::string &base) {
    const std::vector<profile_rec_t *> recs = all_records();
    FILE *tprof = open_or_report(base + ".tprof");
    if (tprof)
        std::fputs("Column 1: instruction address\n"
                   "Column 2: instruction execution count\n"
                   "Column 3: instruction execution count w/false predicate\n"
                   "Column 4: execute packet cycle count\n"
                   "Column 5: cross-path stall conditions\n"
                   "Column 6: execute packet memory bank conflict stalls\n"
                   "Column 7: data cache misses (store misses on execute packet basis)\n"
                   "Column 8: instruction cache misses (fetch packet)\n",
                   tprof);
    FILE *fprof = open_or_report(base + ".fprof");
    if (fprof)
        std::fprintf(fprof,
                     "FUNCTION\tFILE\tSIZE (B)\t%% OF TOTAL\t#CALLED\t#INST\t%% OF TOTAL\t#CYCLES\t%% OF "
                     "TOTAL\tIPC\tXPATH STALL\tMEMBANK STALL\tL1D MISSES\t%% OF TOTAL\tL1I MISSES\t%% OF "
                     "TOTAL\n");
    // A failure here gives no message; the null pointer just skips the path lines.
    FILE *pprof = std::fopen((base + ".pprof").c_str(), "w");
    if (FILE *dprof = open_or_report(base + ".dprof")) {
        write_histogram(dprof, recs);
        std::fclose(dprof);
    }
    // The path counts are written in the same pass, so they need at least one of the other two
    // files to be open.
    if (tprof || fprof) write_function_table(fprof, tprof, pprof, recs);
    for (FILE *f : {fprof, pprof, tprof})
        if (f) std::fclose(f);
}
