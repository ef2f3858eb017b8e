// kestrel's option reader: one table row per option in the fixed order of comparison, "-proc"
// sections and command files. Options whose words need code of their own are in option_words.cpp.
#include "option_words.h"

#include "memwatch.h"
#include "utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns the command line into settings in opts and global by walking the words once and looking
// options up in a table. parse_args finds the first row that fits the word, apply stores the row's
// value or calls its code, and the count apply returns tells the loop how many words to skip.
// "-proc", "-cmd_file" and the program name are dealt with before the table; a command file is
// split into words and goes back through parse_args, with the section count carried in and out.
// option_defaults must run before parsing because it overwrites settings, and check_options after
// it because it tests combinations of options.
options_t opts;

namespace {

using namespace option_words;

// The largest u32, so as an upper limit it lets every value through. It is the default hi of a row
// and the range row_value passes on when it tests the limits itself.
constexpr u32 ANY = 0xFFFFFFFF;

// What follows an option word, and so how its row is applied.
enum form : u8 {
    flag,   // nothing: the row's value lo
    number, // N in [lo, hi]
    size,   // SIZE in [lo, hi]
    word,   // one word, handed to take
    hook,   // ADDR [N]: one record in the row's hook list
    code,   // words read by run, which returns how many it took
    family, // the name is a prefix; run returns -1 for a word outside the family
};

// A value outside [lo, hi] with a message of its own instead of "invalid value".
struct bound {
    // Written with fputs and not as a format, so it carries its own newline and a percent sign
    // would need no doubling.
    const char *text;
    int status;
    bool on_stdout;
};

// The code of a row: a setter (perhaps with a bound), a word taker, a reader or a hook list.
struct action {
    void (*set)(u32) = nullptr;           // gets the value, in place of or besides `to`
    void (*take)(const char *) = nullptr; // gets the word
    int (*run)(const reader &) = nullptr;
    hook_list_t *list = nullptr;
    const bound *limit = nullptr;
    // The constructors are implicit, so a table row can end in a bare function name or an address,
    // and the parameter type picks the member to fill. A row that needs a setter and a bound
    // together puts both in braces, as "-path_prof" does.
    constexpr action() = default;
    constexpr action(void (*f)(u32), const bound *b = nullptr) : set(f), limit(b) {}
    constexpr action(void (*f)(const char *)) : take(f) {}
    constexpr action(int (*f)(const reader &)) : run(f) {}
    constexpr action(hook_list_t *l) : list(l) {}
    constexpr action(const bound *b) : limit(b) {}
};

// The members after kind have defaults, so a row may stop early. {"-fp_size", number,
// &global.fp_size} accepts 0 to ANY, and {"-emu", flag} is accepted without storing anything.
struct option_row {
    const char *name;
    form kind;
    u32 *to = nullptr;    // gets the value
    u32 lo = 0, hi = ANY; // flag: the value is lo
    // Set to 1 once the row's own work is done. Code and family rows return from apply before that
    // point, so a flag named here would have no effect for them.
    u32 *also = nullptr;  // a flag the option turns on as well
    action act = {};
};

// The -mv options: the instruction-set word and the program-cache model (0 DZV-A/F, 1 DZV-B,
// 2 Varzo and Lumen), which also picks the memory-controller mode.
void mv_option(u32 flags, u32 kind) {
    // The options that come here write the same fields, so when several are given the last one
    // decides the instruction-set word, the cache model and the controller mode.
    global.isa_override = flags;
    global.pcache_kind = kind;
    // These two flags record that an option made the choice. The values can't show it:
    // option_defaults already sets pcache_kind and umc_mode to 1, which is also what "-mvdzvb"
    // stores.
    opts.pcache_chosen = 1;
    opts.umc_mode_given = 1;
    global.umc_mode = kind;
}
// These wrappers have the one-argument form a row's setter needs. The flags argument is the row's
// lo, so "-mvdzva" arrives as 0x0001 and is passed on with kind 0.
void isa_dzva(u32 flags) { mv_option(flags, 0); }
void isa_dzvb(u32 flags) {
    mv_option(flags, 1);
    global.dzvb_rev2 = 1;
}
void isa_varzo(u32 flags) {
    mv_option(flags, 2);
    global.dmc_mode = 1;
}

// Words are applied in order, so a later option for one direction still overrides its half:
// "-mem_trap -load_warn" ends with read_mode 2 and write_mode 3.
void both_modes(u32 m) { global.read_mode = global.write_mode = m; }
// The mode changes whatever the size. alloc_size is a single field shared with store_alloc and
// mem_alloc, so the last size stored serves loads and stores alike.
void load_alloc(u32 s) {
    global.read_mode = 4;
    if (s > 4) global.alloc_size = s;
}
// A size of 0 switches the mode and keeps the current alloc_size, which is 4096 from
// option_defaults if no earlier option changed it.
void store_alloc(u32 s) {
    global.write_mode = 4;
    if (s) global.alloc_size = s;
}
void mem_alloc(u32 s) {
    global.read_mode = global.write_mode = 4;
    if (s) global.alloc_size = s;
}

// Shorthands that write several fields at once. A later single option can refine them: "-l2busy 5
// -l2rbusy 2" leaves l2_pbusy and l2_wbusy at 5 and l2_rbusy at 2.
void l2_dstall(u32 n) { global.l2_rstall = global.l2_wstall = n; }
void l2_dbusy(u32 n) { global.l2_rbusy = global.l2_wbusy = n; }
void l2_busy(u32 n) { global.l2_pbusy = global.l2_rbusy = global.l2_wbusy = n; }

// Relies on the row's range of 1 to 31, since shifting a 32-bit value by 32 is undefined. A depth
// of 3 gives the mask (1 << 3) - 1 = 7, one bit for each of three outcomes, and a history of three
// zeros. The row's extra flag turns on prof_enabled as well.
void path_depth(u32 d) {
    global.path_prof_depth = d;
    opts.path_mask = (1u << d) - 1;
    // assign drops the earlier contents, so giving the option twice leaves a history of the last
    // depth and in step with path_mask.
    opts.path_history.assign(d, 0);
    global.prof_counting = 1;
}
void time_interval(u32 n) { global.time_prof_interval = n; }
// sections is the row's lo: 0 for "-conflict_graph", 1 for "-conflict_sections". The switches are
// set here and not cleared, so the two options can be given in either order and the split by
// section stays on.
void conflict_graph(u32 sections) {
    opts.calls = opts.discover_calls = 1;
    global.func_profiling = 1;
    global.conflict_graph_on = 1;
    if (sections) global.conflict_by_section = 1;
}

// The texts merely describe the limits. The numbers tested are lo and hi in the option's row, so a
// change to one has to be made in the other too.
const bound spl_delay{"Illegal spl_delay value, must be 3 or 4\n", 255, false};
// This is the one message of the group that goes to standard output; the rest go to standard
// error.
const bound wb_drain{"-wb_drain must specify a number >= 1\n", 1, true};
const bound pmc_requests{"-max_pmc_requests must be > 0\n", 1, false};
const bound prefetch{"-max_prefetch must be > 0 and <= 4\n", 1, false};
const bound l2latency{"-l2latency must be less than 256 cycles\n", 255, false};
const bound path_prof{"Error: path profiles must have 0 < depth < 32\n", 1, false};

// Every option in the fixed order of comparison; the first row that matches is applied.
// Columns: name, what follows it, where the value goes, the flag's value or the range, a flag
// it turns on as well, its code.
// clang-format off
const option_row options[] = {
    // Program and run control
    {"-entry_pt",          word,   nullptr,                      0, ANY, nullptr, entry_point},
    {"-mode",              word,   nullptr,                      0, ANY, nullptr, exec_mode},
    {"-super",             flag,   &global.exec_mode,            0},
    {"-cpu_id",            code,   nullptr,                      0, ANY, nullptr, cpu_id},
    {"-fast",              flag,   &global.fast,                 1},
    {"-emu",               flag},
    {"-noerror",           flag,   &global.noerror,              1},
    {"-tansy",             flag,   &global.tansy_on,             1},
    {"-spl_delay",         number, &global.spl_lag,              3, 4,   nullptr, &spl_delay},
    {"-fp_size",           number, &global.fp_size},
    {"-sim_cache_size",    size,   &global.decode_request},
    {"-old_encoding",      code,   nullptr,                      0, ANY, nullptr, old_encoding},
    {"-new_encoding",      flag,   &opts.new_encoding_only,      1},
    {"-build",             code,   nullptr,                      0, ANY, nullptr, build},
    {"-q",                 flag,   &global.quiet,                1},
    {"-quiet",             flag,   &global.quiet,                1},
    {"-timestamp",         flag,   &global.timestamp,            1},
    {"-sim_stdout",        word,   nullptr,                      0, ANY, nullptr, sim_stdout},
    {"-prefix",            word,   nullptr,                      0, ANY, nullptr, out_prefix},
    {"-xml",               flag,   &global.xml_output,           1},
    // Instruction set: lo is the instruction-set word
    {"-mvdzva",            flag,   nullptr,                 0x0001, ANY, nullptr,            isa_dzva},
    {"-mvdzva:test",       flag,   nullptr,                 0x8001, ANY, nullptr,            isa_dzva},
    {"-mvdzvf",            flag,   nullptr,                 0x0005, ANY, nullptr,            isa_dzva},
    {"-mvdzvf:test",       flag,   nullptr,                 0x8004, ANY, nullptr,            isa_dzva},
    {"-mvdzvb",            flag,   nullptr,                 0x0011, ANY, nullptr,            isa_dzvb},
    {"-mvdzvb:test",       flag,   nullptr,                 0x8011, ANY, nullptr,            isa_dzvb},
    {"-mvvarzo",           flag,   nullptr,                 0x0031, ANY, nullptr,            isa_varzo},
    {"-mvvarzo:test",      flag,   nullptr,                 0x8031, ANY, nullptr,            isa_varzo},
    {"-mvlumen",           flag,   nullptr,                 0x0045, ANY, &global.pmc_dmc_on, isa_varzo},
    {"-mvsorrel",          flag,   nullptr,                 0x0045, ANY, &global.pmc_dmc_on, isa_varzo},
    {"-mvdzvfp",           flag,   nullptr,                 0x0045, ANY, &global.pmc_dmc_on, isa_varzo},
    {"-mvdzvf+",           flag,   nullptr,                 0x0045, ANY, &global.pmc_dmc_on, isa_varzo},
    {"-mvheron",           flag,   &global.isa_override,    0x4031},
    {"-mvplover",          flag,   &global.isa_override,    0x2031},
    {"-mvsiskin",          flag,   &global.isa_override,    0x1031},
    {"-mvtest",            flag,   &opts.isa_test,               1},
    // Memory system
    {"-mem",               flag,   &opts.bank_check,             1},
    {"-mem4x64",           code,   nullptr,                      0, ANY, nullptr, mem_banks},
    {"-mem4x32",           code,   nullptr,                      0, ANY, nullptr, mem_banks},
    {"-mem8x32",           code,   nullptr,                      0, ANY, nullptr, mem_banks},
    {"-mem8x16",           code,   nullptr,                      0, ANY, nullptr, mem_banks},
    {"-mem_limit",         size,   &global.mem_limit},
    {"-alloc",             code,   nullptr,                      0, ANY, nullptr, alloc_range},
    {"-load_ignore",       flag,   &global.read_mode,            1},
    {"-load_warn",         flag,   &global.read_mode,            2},
    {"-load_trap",         flag,   &global.read_mode,            3},
    {"-load_alloc",        size,   nullptr,                      0, ANY, nullptr, load_alloc},
    {"-store_ignore",      flag,   &global.write_mode,           1},
    {"-store_warn",        flag,   &global.write_mode,           2},
    {"-store_trap",        flag,   &global.write_mode,           3},
    {"-store_alloc",       size,   nullptr,                      0, ANY, nullptr, store_alloc},
    {"-mem_ignore",        flag,   nullptr,                      1, ANY, nullptr, both_modes},
    {"-mem_warn",          flag,   nullptr,                      2, ANY, nullptr, both_modes},
    {"-mem_trap",          flag,   nullptr,                      3, ANY, nullptr, both_modes},
    {"-mem_alloc",         size,   nullptr,                      0, ANY, nullptr, mem_alloc},
    {"-kdma",              code,   nullptr,                      0, ANY, nullptr, kdma},
    {"-kordex",            family, nullptr,                      0, ANY, nullptr, kordex},
    // Caches and memory controllers
    {"-icache",            code,   nullptr,                      0, ANY, nullptr, icache},
    {"-dcache",            code,   nullptr,                      0, ANY, nullptr, dcache},
    {"-l2cache",           code,   nullptr,                      0, ANY, nullptr, l2cache},
    {"-l2cache",           family, nullptr,                      0, ANY, nullptr, l2_bank},
    {"-imiss_penalty",     code,   nullptr,                      0, ANY, nullptr, imiss_penalty},
    {"-dmiss_penalty",     code,   nullptr,                      0, ANY, nullptr, dmiss_penalty},
    {"-l2miss_penalty",    code,   nullptr,                      0, ANY, nullptr, l2miss_penalty},
    {"-invalidate",        code,   nullptr,                      0, ANY, nullptr, invalidate},
    {"-conflict_miss",     flag,   &global.conflict_miss_on,     1},
    {"-miss_trace",        flag,   &global.miss_trace_on,        1},
    {"-wb_drain",          number, &global.wb_drain,             1, ANY, nullptr, &wb_drain},
    {"-wb_size",           number, &global.wb_size_limit},
    {"-max_pmc_requests",  number, &global.max_pmc_requests,     1, ANY, nullptr, &pmc_requests},
    {"-max_prefetch",      number, &global.max_prefetch,         1, 4,   nullptr, &prefetch},
    {"-no_dmc_pipelining", flag},
    {"-l2latency",         number, &global.l2_latency,           0, 255, nullptr, &l2latency},
    {"-l2pstall",          number, &global.l2_pstall},
    {"-l2rstall",          number, &global.l2_rstall},
    {"-l2wstall",          number, &global.l2_wstall},
    {"-l2dstall",          number, nullptr,                      0, ANY, nullptr, l2_dstall},
    {"-l2pbusy",           number, &global.l2_pbusy},
    {"-l2rbusy",           number, &global.l2_rbusy},
    {"-l2wbusy",           number, &global.l2_wbusy},
    {"-l2dbusy",           number, nullptr,                      0, ANY, nullptr, l2_dbusy},
    {"-l2busy",            number, nullptr,                      0, ANY, nullptr, l2_busy},
    {"-l2_power_down",     code,   nullptr,                      0, ANY, nullptr, l2_power_down},
    {"-l2_pseudo_lru",     flag,   &global.l2_pseudo_lru,        1},
    {"-birch_l2_lru_bug",  flag,   &global.birch_lru_bug,        1},
    {"-birch_l2_sram_bug", flag,   &global.birch_sram_bug,       1},
    // Profiles, traces and statistics
    {"-prof",              flag,   &global.prof_enabled,         1, ANY, &global.prof_counting},
    {"-path_prof",         number, nullptr,                      1, 31,  &global.prof_enabled, {path_depth, &path_prof}},
    {"-path_limit",        size,   &global.path_limit},
    {"-pc_trace",          flag,   &global.pc_trace_on,          1, ANY, &opts.pc_trace_file},
    {"-time_prof",         number, nullptr,                      0, ANY, &global.time_prof_on, time_interval},
    {"-dma_viewer",        flag,   &global.dma_viewer,           1},
    {"-mem_prof",          word,   nullptr,                      0, ANY, &opts.mem_prof,       mem_prof},
    {"-mem_watch",         word,   nullptr,                      0, ANY, &global.mem_watch_on, load_mem_watch},
    {"-umc_trace",         flag,   &global.umc_trace_on,         1},
    {"-dma_trace",         flag,   &global.dma_trace_on,         1},
    {"-calls",             flag,   &opts.calls,                  1},
    {"-discover_calls",    flag,   &opts.discover_calls,         1, ANY, &global.func_profiling},
    {"-conflict_graph",    flag,   nullptr,                      0, ANY, nullptr, conflict_graph},
    {"-conflict_sections", flag,   nullptr,                      1, ANY, nullptr, conflict_graph},
    {"-call_size",         code,   nullptr,                      0, ANY, nullptr, call_size},
    {"-extended_stats",    flag},
    {"-print_regs",        flag,   &global.print_regs,           1},
    {"-profile_start",     code,   nullptr,                      0, ANY, nullptr, profile_start},
    {"-profile_end",       code,   nullptr,                      0, ANY, nullptr, profile_end},
    {"-efi1",              code,   nullptr,                      0, ANY, nullptr, efi},
    {"-efi2",              code,   nullptr,                      0, ANY, nullptr, efi},
    {"-efi_warn",          flag,   &global.efi_warn,             1},
    // Address hooks, each ADDR [N]
    {"-start_prof",        hook,   nullptr,                      0, ANY, &global.prof_enabled,  &global.start_prof_hooks},
    {"-stop_prof",         hook,   nullptr,                      0, ANY, &global.prof_enabled,  &global.stop_prof_hooks},
    {"-start_pc_trace",    hook,   nullptr,                      0, ANY, &opts.pc_trace_file,   &global.start_pc_trace_hooks},
    {"-stop_pc_trace",     hook,   nullptr,                      0, ANY, &opts.pc_trace_file,   &global.stop_pc_trace_hooks},
    {"-invalidate_l1p",    hook,   nullptr,                      0, ANY, nullptr,               &global.inv_l1p_hooks},
    {"-invalidate_l1d",    hook,   nullptr,                      0, ANY, nullptr,               &global.inv_l1d_hooks},
    {"-invalidate_l2",     hook,   nullptr,                      0, ANY, nullptr,               &global.inv_l2_hooks},
    {"-start_stats",       hook,   nullptr,                      0, ANY, nullptr,               &global.start_stats_hooks},
    {"-stop_stats",        hook,   nullptr,                      0, ANY, nullptr,               &global.stop_stats_hooks},
    {"-clear_stats",       hook,   nullptr,                      0, ANY, nullptr,               &global.clear_stats_hooks},
    {"-print_stats",       hook,   nullptr,                      0, ANY, nullptr,               &global.print_stats_hooks},
    {"-exit_sim",          hook,   nullptr,                      0, ANY, nullptr,               &global.exit_hooks},
};
// clang-format on

// A number word of a row: its range refuses with "invalid value" unless the row has a message.
u32 row_value(const option_row &o, const char *w) {
    // Number and size rows share this path and differ just in this argument, which tells
    // option_value the form of the word.
    const bool is_size = o.kind == size;
    const bound *b = o.act.limit;
    if (!b) return option_value(o.name, w, o.lo, o.hi, is_size);
    // The full range is passed so that option_value's own range test can't refuse first and hide
    // the row's message. With "-max_prefetch 5", option_value yields 5, the test below finds it
    // above hi = 4, and the prefetch text is printed before exit with status 1.
    const u32 v = option_value(o.name, w, 0, ANY, is_size);
    if (v < o.lo || v > o.hi) {
        std::fputs(b->text, b->on_stdout ? stdout : stderr);
        std::exit(b->status);
    }
    return v;
}

// Applies a row to the option at r.i; returns the words taken after it, or -1 when a family
// row does not know the word.
int apply(const option_row &o, const reader &r) {
    int used = 0;
    // A flag row takes no word, so this is the value it stores. Number and size rows replace it
    // below.
    u32 value = o.lo;
    // The row's action is used without a null test: a word row must have take, a hook row list,
    // and a code or family row run. A new row that lacks the one for its form would crash when its
    // option is given.
    switch (o.kind) {
    case flag: break;
    case number:
    case size:
        // arg ends the program when the word is missing, so reaching the next line means one word
        // really was there to count.
        value = row_value(o, r.arg());
        used = 1;
        break;
    case word:
        o.act.take(r.arg());
        used = 1;
        break;
    case hook: used = hook_record(r, *o.act.list); break;
    case code:
    // Returned as it stands, because the count, or the -1 of a family row, comes from the reader.
    // The row's to, set and also are not looked at.
    case family: return o.act.run(r);
    }
    if (o.kind == flag || o.kind == number || o.kind == size) {
        // The value is stored before the setter runs, so a setter on a row with both would already
        // see it in place. Either may be null: "-l2dstall" has just a setter.
        if (o.to) *o.to = value;
        if (o.act.set) o.act.set(value);
    }
    if (o.also) *o.also = 1;
    return used;
}

// Splits the file at blanks, tabs and line ends and parses the words as if they were a command
// line. There is no quoting or comment syntax, so a quote mark is an ordinary character and a word
// can't contain a space. Returns the section count after the file's words.
u32 read_cmd_file(const char *file, u32 section) {
    FILE *f = std::fopen(file, "r");
    if (!f) fail(255, "Couldn't open cmd file %s\n", file);
    std::vector<std::string> words;
    std::string cur;
    // ch is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int ch; (ch = std::fgetc(f)) != EOF;) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            // The test keeps runs of blanks and empty lines from producing empty words, which
            // parse_args would take for a program name.
            if (!cur.empty()) words.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(ch);
        }
    }
    // Picks up the last word of a file that doesn't end in white space.
    if (!cur.empty()) words.push_back(cur);
    std::fclose(f);
    std::vector<char *> list;
    // The pointers are taken after words is complete. A push_back can move the strings, and
    // pointers taken earlier would then dangle.
    for (auto &w : words) list.push_back(w.data());
    // The closing null matches the layout of argv. It isn't counted, since the argc passed below
    // is the size of words.
    list.push_back(nullptr);
    // The strings are destroyed when this function returns, so a setting that outlives the call
    // must hold a copy of its word, as program_words makes.
    return parse_args(static_cast<int>(words.size()), list.data(), 0, section);
}

// The program file and its arguments: every word from r.i on.
void program_words(const reader &r, const char *file) {
    // r.i must already be at the program name, so that it becomes target_argv[0] and is counted in
    // target_argc.
    global.prog_file = copy(file);
    global.target_argc = static_cast<u32>(r.argc - r.i);
    // calloc zeroes the extra entry, which leaves the list closed by a null pointer.
    global.target_argv = static_cast<char **>(std::calloc(global.target_argc + 1, sizeof(char *)));
    if (!global.target_argv) fail(1, "Out of memory\n");
    // Starts with 4 for each argument and 8 more, then the loop adds each string with its
    // terminating zero. For "a.out -v" this is 4 * 4 = 16, plus 6 and 3, so args_needed is 25.
    u32 need = 4 * (global.target_argc + 2);
    for (u32 k = 0; k < global.target_argc; ++k) {
        const char *a = r.argv[r.i + static_cast<int>(k)];
        global.target_argv[k] = copy(a);
        need += static_cast<u32>(std::strlen(a)) + 1;
    }
    global.args_needed = need;
}

} // namespace

// opts is replaced as a whole, but in global just the fields named here are set; the others keep
// what they held. A call after parsing would undo options already applied.
void option_defaults() {
    opts = options_t{};
    global.sim_stdout = stdout;
    global.entry_override = 0xFFFFFFFF;
    global.decode_shift = 2;
    global.decode_request = 65536;
    global.cpu_id_option = 0xFFFFFFFF;
    global.wb_size_limit = 4;
    global.spl_lag = 4;
    // Kind 1 is the DZV-B model, and umc_mode below starts at 1 as well, the same pairing that
    // mv_option keeps.
    global.pcache_kind = 1;
    global.fp_size = 32;
    global.cio_files[0] = 0;
    global.cio_files[1] = 1;
    global.cio_files[2] = 2;
    global.stats_enabled = 1;
    global.l2_latency = 10;
    global.max_prefetch = 3;
    global.max_pmc_requests = 3;
    global.wb_drain = 1;
    global.alloc_size = 4096;
    // 2 is the value "-load_warn" and "-store_warn" store, so without a mode option both
    // directions behave as if those had been given.
    global.read_mode = 2;
    global.write_mode = 2;
    global.mem_limit = 0x2000000;
    global.dzvb_rev2 = 0; // revision 2 only with -mvdzvb
    global.exec_mode = 0;
    global.umc_mode = 1;
}

// section is the number of "-proc" words met so far, and the new count is returned so that a
// caller can carry on with it. Parsing ends at the second "-proc", at the program name or at the
// end of the words.
u32 parse_args(int argc, char **argv, u32 start, u32 section) {
    reader r{argc, argv, static_cast<int>(start)};
    for (; r.i < argc; ++r.i) {
        const char *w = r.opt();
        if (!std::strcmp(w, "-proc")) {
            // The test uses the count before the increment. From section 0, the first "-proc"
            // makes it 1 and parsing goes on; the second finds 1 and returns 2. A call that starts
            // with section 1 therefore stops at its first "-proc".
            if (section++ > 0) return section;
            continue;
        }
        if (!std::strcmp(w, "-cmd_file")) {
            // The file continues the current count, so a "-proc" inside it opens a section for the
            // words that follow here too. A program name in the file ends the reading of that file
            // alone; this loop goes on with the word after the file name.
            const u32 s = read_cmd_file(r.arg(), section);
            if (s > 1) return s; // the second "-proc" was inside
            section = s;
            ++r.i;
            continue;
        }
        // A word without a leading dash is the program, and what follows belongs to it, even if it
        // looks like an option. "-exec" allows a program name that itself starts with a dash.
        if (w[0] != '-' || !std::strcmp(w, "-exec")) {
            // The name is fetched before the index moves, because arg counts from r.i. Afterwards
            // r.i is at the program name, as program_words needs.
            if (w[0] == '-') w = r.arg(), ++r.i;
            program_words(r, w);
            return section;
        }
        // Stays -1 both when no row matches and when a family row refuses the word, so the two end
        // in the same message.
        int used = -1;
        for (const option_row &o : options) {
            // Rows other than families compare the whole word, so "-mem" doesn't catch
            // "-mem_limit".
            const bool match =
                o.kind == family ? !std::strncmp(w, o.name, std::strlen(o.name)) : !std::strcmp(w, o.name);
            // A refusal lets the search go on to later rows. Order matters for "-l2cache": its
            // exact row stands before the family row of the same name, so the bare word goes to
            // l2cache and longer words with that prefix reach l2_bank.
            if (match && (used = apply(o, r)) >= 0) break;
        }
        if (used < 0) {
            std::fprintf(stderr, "Unknown option %s\n", w);
            usage();
        }
        // used leaves out the option word itself, which the loop's own increment steps over.
        r.i += used;
    }
    return section;
}

// Tested here and not when the options are read, because "-l2cache" may come after the option that
// depends on it.
void check_options() {
    // The defect-compatible L2 routines index a 4-way set of a cache with lines.
    if (global.birch_lru_bug || global.birch_sram_bug) {
        const cache_st *l2 = global.l2_cache;
        if (!l2 || l2->assoc != 4 || !l2->lines) {
            std::fputs("Error: -birch_l2_lru_bug and -birch_l2_sram_bug need a 4-way -l2cache\n", stderr);
            std::exit(1);
        }
    }
}
