// kestrel's option reader: options in their fixed order, "-proc" sections and command files.
#include "options.h"

#include "cache.h"
#include "cload.h"
#include "kestrel_mem.h"
#include "kordex.h"
#include "memio_efi.h"
#include "memwatch.h"
#include "utils.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

options_t opts;

void refuse_value(const char *option, const char *word) {
    std::fprintf(stderr, "invalid value %s for %s\n", word ? word : "", option);
    std::exit(1);
}

// strtoul alone would take "abc" as 0 and "-1" as 4 GiB: only whole numbers pass.
u32 option_value(const char *option, const char *word, u32 lo, u32 hi, bool size) {
    if (!word || !std::isdigit(static_cast<unsigned char>(word[0]))) refuse_value(option, word);
    errno = 0;
    char *end = nullptr;
    const unsigned long long n = std::strtoull(word, &end, 0);
    u64 scale = 1;
    if (size && (*end == 'K' || *end == 'k')) {
        scale = 1024;
        ++end;
    } else if (size && (*end == 'M' || *end == 'm')) {
        scale = 1048576;
        ++end;
    }
    if (errno || *end || n > 0xFFFFFFFFull) refuse_value(option, word);
    const u64 v = n * scale;
    if (v < lo || v > hi) refuse_value(option, word);
    return static_cast<u32>(v);
}

namespace {

[[noreturn]] void fail(int status, const char *format, const char *word = "") {
    std::fprintf(stderr, format, word);
    std::exit(status);
}

bool starts_digit(const char *w) { return w && std::isdigit(static_cast<unsigned char>(w[0])); }

u32 clamp32(unsigned long v) { return v > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<u32>(v); }

// SIZE: a number with an optional K/k or M/m after it; *rest gets what follows.
u32 size_word(const char *w, const char **rest = nullptr) {
    char *end = nullptr;
    unsigned long v = std::strtoul(w, &end, 0);
    if (*end == 'K' || *end == 'k') {
        v *= 1024;
        ++end;
    } else if (*end == 'M' || *end == 'm') {
        v *= 1048576;
        ++end;
    }
    if (rest) *rest = end;
    return clamp32(v);
}

char *copy(const char *w) {
    const std::size_t n = std::strlen(w) + 1;
    char *c = static_cast<char *>(std::malloc(n));
    if (!c) fail(1, "Out of memory\n");
    std::memcpy(c, w, n);
    return c;
}

// The reader of one argv range.
struct reader {
    int argc;
    char **argv;
    int i;

    const char *opt() const { return argv[i]; }
    // The k-th word after the option; a command line that ends earlier is an error.
    const char *arg(int k = 1) const {
        if (i + k >= argc) fail(255, "Missing argument for %s\n", opt());
        return argv[i + k];
    }
    const char *peek(int k = 1) const { return i + k < argc ? argv[i + k] : nullptr; }
};

// ADDR: numeric when it begins with a digit (then wholly a number), else a symbol.
bool addr_word(const char *w, u32 *value, char **name) {
    if (starts_digit(w)) {
        char *end = nullptr;
        *value = clamp32(std::strtoul(w, &end, 0));
        *name = nullptr;
        return *end == '\0';
    }
    *value = 0;
    *name = copy(w);
    return true;
}

struct hook_option {
    const char *name;
    hook_list_t global_t::*list;
    const char *error_name; // the option named in its messages
    u32 profiling, pc_trace;
};

const hook_option hook_options[] = {
    {"-start_prof", &global_t::start_prof_hooks, "-start_prof", 1, 0},
    {"-stop_prof", &global_t::stop_prof_hooks, "-stop_prof", 1, 0},
    {"-start_pc_trace", &global_t::start_pc_trace_hooks, "-start_pc_trace", 0, 1},
    // Each option names itself in its messages.
    {"-stop_pc_trace", &global_t::stop_pc_trace_hooks, "-stop_pc_trace", 0, 1},
    {"-invalidate_l1p", &global_t::inv_l1p_hooks, "-invalidate_l1p", 0, 0},
    {"-invalidate_l1d", &global_t::inv_l1d_hooks, "-invalidate_l1d", 0, 0},
    {"-invalidate_l2", &global_t::inv_l2_hooks, "-invalidate_l2", 0, 0},
    {"-start_stats", &global_t::start_stats_hooks, "-start_stats", 0, 0},
    {"-stop_stats", &global_t::stop_stats_hooks, "-stop_stats", 0, 0},
    {"-clear_stats", &global_t::clear_stats_hooks, "-clear_stats", 0, 0},
    {"-print_stats", &global_t::print_stats_hooks, "-print_stats", 0, 0},
    {"-exit_sim", &global_t::exit_hooks, "-exit_sim", 0, 0},
};

// ADDR [N]: one record; returns the words taken after the option.
int hook_option_read(const reader &r, const hook_option &h) {
    hook_list_t &list = global.*h.list;
    char text[64];
    u32 addr = 0;
    char *name = nullptr;
    if (!addr_word(r.arg(), &addr, &name)) {
        std::snprintf(text, sizeof text, "Error in %s address\n", h.error_name);
        fail(255, "%s", text);
    }
    u32 count = 0;
    int used = 1;
    if (starts_digit(r.peek(2))) {
        char *end = nullptr;
        count = clamp32(std::strtoul(r.peek(2), &end, 0));
        if (*end) {
            std::snprintf(text, sizeof text, "Error in %s count\n", h.error_name);
            fail(255, "%s", text);
        }
        used = 2;
    }
    if (list.count == HOOK_LIST_MAX) fail(255, "Too many %s hooks\n", h.name + 1);
    hook_rec_t &rec = list.rec[list.count++];
    rec = hook_rec_t{};
    rec.trigger = count;
    rec.addr = addr;
    rec.name = name;
    if (h.profiling) global.prof_enabled = 1;
    if (h.pc_trace) opts.pc_trace_file = 1;
    return used;
}

// Refuses a geometry that forms no sets; size 0 (SRAM ranges only) stays legal.
void check_geometry(const char *option, u32 size, u32 block, u32 assoc) {
    if (size == 0) return;
    if (block == 0 || assoc == 0 || u64(block) * assoc > size)
        fail(1, "Error in %s option, illegal cache geometry\n", option);
}

// BASE:SIZE[:X] words after a cache option; returns how many were taken.
int sram_ranges(const reader &r, int first, cache_st *cache) {
    int k = first;
    for (const char *w; (w = r.peek(k)) != nullptr; ++k) {
        if (w[0] == '-') break;
        char *end = nullptr;
        const u32 base = clamp32(std::strtoul(w, &end, 0));
        if (end == w || *end != ':') break;
        const char *rest = nullptr;
        const u32 size = size_word(end + 1, &rest);
        u32 latency = 0;
        if (*rest == ':') {
            char *e2 = nullptr;
            latency = clamp32(std::strtoul(rest + 1, &e2, 0));
            rest = e2;
        }
        if (*rest) fail(1, "Error in %s option, illegal base:size specifier\n", r.opt());
        add_sram_range(cache, base, size, latency);
    }
    return k - 1;
}

// N[+-D]: value and spread, each a whole number.
void spread_word(const char *w, u32 *value, u32 *range) {
    char *end = nullptr;
    if (!starts_digit(w)) refuse_value("-invalidate", w);
    *value = clamp32(std::strtoul(w, &end, 0));
    *range = 0;
    if (end[0] == '+' && end[1] == '-') {
        const char *d = end + 2;
        if (!starts_digit(d)) refuse_value("-invalidate", w);
        *range = clamp32(std::strtoul(d, &end, 0));
    }
    if (*end) refuse_value("-invalidate", w);
}

int invalidate_option(const reader &r) {
    const char *which = r.arg(1);
    cache_st *c = nullptr;
    if (!std::strcmp(which, "icache"))
        c = global.l1p_cache;
    else if (!std::strcmp(which, "dcache"))
        c = global.l1d_cache;
    else
        fail(255, "Illegal cache specification in -invalidate (should be icache or dcache)\n");
    if (!c) fail(255, "-invalidate must occur after the cache options\n");
    // A cache of size 0 has nothing to invalidate and no range to draw addresses from.
    if (c->size == 0) fail(255, "-invalidate: the %s has size 0\n", which);
    const char *t = r.arg(2), *b = r.arg(3), *n = r.arg(4), *l = r.arg(5);
    spread_word(t, &c->inv_period, &c->inv_period_range);
    if (!std::strcmp(b, "random")) {
        c->inv_base = 0;
        c->inv_base_range = c->size;
    } else {
        spread_word(b, &c->inv_base, &c->inv_base_range);
    }
    if (!std::strcmp(n, "random")) {
        c->inv_blocks = 0;
        c->inv_blocks_range = c->block_size ? c->size / c->block_size : 0;
    } else {
        spread_word(n, &c->inv_blocks, &c->inv_blocks_range);
    }
    if (!std::strcmp(l, "consecutive")) {
        c->inv_run = c->inv_run_range = 0;
    } else if (!std::strcmp(l, "random")) {
        c->inv_run = 0;
        c->inv_run_range = c->inv_blocks;
    } else {
        spread_word(l, &c->inv_run, &c->inv_run_range);
    }
    // A run of 0 with a spread of 1 can only draw 0: the invalidation would never end.
    if (c->inv_run == 0 && c->inv_run_range == 1)
        fail(255, "-invalidate: runs of %s can only be 0 lines long\n", which);
    c->inv_next = 1.0;
    return 5;
}

// -kordexP i=FILE C and/or o=FILE C.
int kordex_option(const reader &r) {
    const char *p = r.opt() + 7;
    char *end = nullptr;
    const unsigned long port = std::strtoul(p, &end, 10);
    auto illegal = [] { fail(255, "Illegal -kordexN option, -kordexN [i=file N] [o=file N]\n"); };
    if (end == p || *end || port > 2) illegal();
    int used = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const char *w = r.peek(used + 1);
        if (!w || (std::strncmp(w, "i=", 2) && std::strncmp(w, "o=", 2))) {
            if (pass == 0) illegal();
            break;
        }
        const char *c = r.peek(used + 2);
        if (!c) illegal();
        const u32 period = option_value(r.opt(), c);
        if (period == 0) illegal(); // a period of 0 would deliver words without end
        kordex_open(static_cast<u32>(port), w[0] == 'o', w + 2, period);
        used += 2;
    }
    return used;
}

int cache_option(const reader &r, int kind, int bank) {
    u32 size = option_value(r.opt(), r.arg(1), 0, CACHE_SIZE_MAX, true);
    u32 block = option_value(r.opt(), r.arg(2), 0, CACHE_SIZE_MAX, true);
    u32 assoc = option_value(r.opt(), r.arg(3), 0, CACHE_SIZE_MAX);
    int k = 4;
    u32 wa = 1;
    if (kind == 1) {
        const char *w = r.arg(4);
        if (!std::strcmp(w, "wa"))
            wa = 1;
        else if (!std::strcmp(w, "nwa"))
            wa = 0;
        else
            fail(1, "Invalid write-allocate %s for -dcache (wa or nwa)\n", w);
        k = 5;
    }
    if (kind != 0 && size == 0) {
        block = 4;
        assoc = 0;
    }
    check_geometry(r.opt(), size, block, assoc);
    u32 state = 0;
    if (kind <= 1) {
        const char *w = r.peek(k);
        if (w && (!std::strcmp(w, "c") || !std::strcmp(w, "nc"))) {
            state = 2 | (w[0] == 'c' ? 1u : 0u);
            ++k;
        }
    }
    cache_st *c = nullptr;
    switch (kind) {
    case 0:
        c = global.l1p_cache = new_cache(size, block, assoc, 0, 1, 1);
        c->miss_penalty = 6;
        c->miss_occupancy = 2;
        opts.icache_state = state;
        if (!opts.call_size_given) {
            global.conflict_segment_size = size;
            global.conflict_block_size = block;
        }
        break;
    case 1:
        c = global.l1d_cache = new_cache(size, block, assoc, wa, 1, 1);
        opts.dcache_state = state;
        break;
    case 2: c = global.l2_cache = new_cache(size, block, assoc, 1, 1, 1); break;
    default:
        c = new_l2_mode_cache(static_cast<u32>(bank), size, block, assoc);
        opts.l2_bank_given = 1;
        break;
    }
    return sram_ranges(r, k, c);
}

void mv_option(u32 flags, u32 kind) {
    global.isa_override = flags;
    global.pcache_kind = kind;
    opts.pcache_chosen = 1;
    opts.umc_mode_given = 1;
    global.umc_mode = kind == 2 ? 2 : kind; // DZV-A/F 0, DZV-B 1, Varzo and Lumen 2
}

struct mv_entry {
    const char *name;
    u32 flags;
    int kind; // program-cache kind; -1: the option sets only the flag word
    u32 dzvb, varzo_dc, mc;
};
const mv_entry mv_options[] = {
    {"-mvdzva", 0x1, 0, 0, 0, 0},       {"-mvdzva:test", 0x8001, 0, 0, 0, 0},
    {"-mvdzvf", 0x5, 0, 0, 0, 0},       {"-mvdzvf:test", 0x8004, 0, 0, 0, 0},
    {"-mvdzvb", 0x11, 1, 1, 0, 0},      {"-mvdzvb:test", 0x8011, 1, 1, 0, 0},
    {"-mvvarzo", 0x31, 2, 0, 1, 0},     {"-mvvarzo:test", 0x8031, 2, 0, 1, 0},
    {"-mvlumen", 0x45, 2, 0, 1, 1},     {"-mvsorrel", 0x45, 2, 0, 1, 1},
    {"-mvdzvfp", 0x45, 2, 0, 1, 1},     {"-mvdzvf+", 0x45, 2, 0, 1, 1},
    {"-mvheron", 0x4031, -1, 0, 0, 0},  {"-mvplover", 0x2031, -1, 0, 0, 0},
    {"-mvsiskin", 0x1031, -1, 0, 0, 0},
};

struct flag_entry {
    const char *name;
    u32 *field;
};

u32 mem_prof_events(const char *list) {
    static const char *const names[] = {"ref",   "read",     "write",     "miss",      "rmiss",
                                        "wmiss", "missrate", "rmissrate", "wmissrate", "l2miss"};
    u32 mask = 0;
    std::string all(list);
    std::size_t from = 0;
    while (from <= all.size()) {
        std::size_t comma = all.find(',', from);
        if (comma == std::string::npos) comma = all.size();
        const std::string ev = all.substr(from, comma - from);
        bool found = false;
        for (u32 b = 0; b < 10; ++b)
            if (ev == names[b]) {
                mask |= 1u << b;
                found = true;
            }
        if (!found) fail(1, "Illegal memory profiling event (%s)\n", ev.c_str());
        from = comma + 1;
    }
    return mask;
}

u32 read_cmd_file(const char *file, u32 section) {
    FILE *f = std::fopen(file, "r");
    if (!f) fail(255, "Couldn't open cmd file %s\n", file);
    std::vector<std::string> words;
    std::string cur;
    for (int ch; (ch = std::fgetc(f)) != EOF;) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            if (!cur.empty()) words.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(ch);
        }
    }
    if (!cur.empty()) words.push_back(cur);
    std::fclose(f);
    std::vector<char *> list;
    for (auto &w : words) list.push_back(w.data());
    list.push_back(nullptr);
    return parse_args(static_cast<int>(words.size()), list.data(), 0, section);
}

} // namespace

void option_defaults() {
    opts = options_t{};
    global.sim_stdout = stdout;
    global.entry_override = 0xFFFFFFFF;
    global.decode_shift = 2;
    global.decode_request = 65536;
    global.cpu_id_option = 0xFFFFFFFF;
    global.wb_size_limit = 4;
    global.spl_lag = 4;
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
    global.read_mode = 2;
    global.write_mode = 2;
    global.mem_limit = 0x2000000;
    global.dzvb_rev2 = 0; // revision 2 only with -mvdzvb
    global.exec_mode = 0;
    global.umc_mode = 1;
}

u32 parse_args(int argc, char **argv, u32 start, u32 section) {
    reader r{argc, argv, static_cast<int>(start)};
    for (; r.i < argc; ++r.i) {
        const char *w = r.opt();
        auto is = [w](const char *name) { return std::strcmp(w, name) == 0; };
        if (is("-proc")) {
            if (section++ > 0) return section;
            continue;
        }
        if (is("-cmd_file")) {
            const u32 s = read_cmd_file(r.arg(), section);
            if (s > 1) return s; // the second "-proc" was inside
            section = s;
            ++r.i;
            continue;
        }
        if (w[0] != '-' || is("-exec")) {
            if (w[0] == '-') w = r.arg(), ++r.i;
            global.prog_file = copy(w);
            global.target_argc = static_cast<u32>(argc - r.i);
            global.target_argv = static_cast<char **>(std::calloc(global.target_argc + 1, sizeof(char *)));
            if (!global.target_argv) fail(1, "Out of memory\n");
            u32 need = 4 * (global.target_argc + 2);
            for (u32 k = 0; k < global.target_argc; ++k) {
                global.target_argv[k] = copy(argv[r.i + static_cast<int>(k)]);
                need += static_cast<u32>(std::strlen(argv[r.i + static_cast<int>(k)])) + 1;
            }
            global.args_needed = need;
            return section;
        }
        int used = 0;
        // Program and run control
        if (is("-entry_pt")) {
            if (!addr_word(r.arg(), &global.entry_override, &global.entry_name))
                fail(255, "Error in -entry_pt address\n");
            if (global.entry_name) global.entry_override = 0xFFFFFFFF;
            used = 1;
        } else if (is("-mode")) {
            const char *m = r.arg();
            if (!std::strcmp(m, "user")) global.exec_mode = 1;
            if (!std::strcmp(m, "super")) global.exec_mode = 0;
            used = 1;
        } else if (is("-super")) {
            global.exec_mode = 0;
        } else if (is("-cpu_id")) {
            if (r.i + 2 >= argc) fail(1, "Error in argument count for -cpu_id\n");
            char *end = nullptr;
            global.cpu_id_option = clamp32(std::strtoul(r.peek(1), &end, 0));
            if (*end || end == r.peek(1))
                std::fprintf(stderr, "Error in -cpu_id option, first parameter (%s) must be number\n",
                             r.peek(1));
            global.cpu_rev_option = clamp32(std::strtoul(r.peek(2), &end, 0));
            if (*end || end == r.peek(2))
                std::fprintf(stderr, "Error in -cpu_id option, second parameter (%s) must be number\n",
                             r.peek(2));
            used = 2;
        } else if (is("-fast")) {
            global.fast = 1;
        } else if (is("-emu")) {
        } else if (is("-noerror")) {
            global.noerror = 1;
        } else if (is("-tansy")) {
            global.tansy_on = 1;
        } else if (is("-spl_delay")) {
            const u32 d = option_value(w, r.arg());
            if (d != 3 && d != 4) fail(255, "Illegal spl_delay value, must be 3 or 4\n");
            global.spl_lag = d;
            used = 1;
        } else if (is("-fp_size")) {
            global.fp_size = option_value(w, r.arg());
            used = 1;
        } else if (is("-sim_cache_size")) {
            global.decode_request = option_value(w, r.arg(), 0, 0xFFFFFFFF, true);
            used = 1;
        } else if (is("-old_encoding")) {
            std::fputs("Warning: -old_encoding no longer accepted\n"
                       "         old encodings are default, use -new_encoding\n"
                       "         to disallow old encodings of instructions.\n",
                       stderr);
        } else if (is("-new_encoding")) {
            opts.new_encoding_only = 1;
        } else if (is("-build")) {
            std::printf("%s: %-16s %s\n", opts.prog_name.c_str(), "1.0",
                        std::string(__DATE__ " " __TIME__).substr(0, 16).c_str());
        } else if (is("-q") || is("-quiet")) {
            global.quiet = 1;
        } else if (is("-timestamp")) {
            global.timestamp = 1;
        } else if (is("-sim_stdout")) {
            FILE *f = std::fopen(r.arg(), "w");
            if (f)
                global.sim_stdout = f;
            else
                std::fprintf(stderr, "-sim_stdout: couldn't open file %s\n", r.arg());
            used = 1;
        } else if (is("-prefix")) {
            global.out_prefix = copy(r.arg());
            used = 1;
        } else if (is("-xml")) {
            global.xml_output = 1;
        } else {
            // Instruction set
            bool done = false;
            for (const mv_entry &m : mv_options)
                if (is(m.name)) {
                    if (m.kind < 0) {
                        global.isa_override = m.flags;
                    } else {
                        mv_option(m.flags, static_cast<u32>(m.kind));
                        if (m.dzvb) global.dzvb_rev2 = 1;
                        if (m.varzo_dc) global.dmc_mode = 1;
                        if (m.mc) global.pmc_dmc_on = 1;
                    }
                    done = true;
                }
            if (!done && is("-mvtest")) {
                opts.isa_test = 1;
                done = true;
            }
            if (!done) used = -1;
        }
        if (used < 0) {
            used = 0;
            // Memory system
            if (is("-mem")) {
                opts.bank_check = 1;
            } else if (is("-mem4x64") || is("-mem4x32") || is("-mem8x32") || is("-mem8x16")) {
                opts.bank_check = 1;
                const bool eight = w[4] == '8';
                const char *width = w + 6;
                global.bank_index_mask = eight ? 7 : 3;
                global.bank_width_log2 = !std::strcmp(width, "64") ? 3 : !std::strcmp(width, "32") ? 2 : 1;
            } else if (is("-mem_limit")) {
                global.mem_limit = option_value(w, r.arg(), 0, 0xFFFFFFFF, true);
                used = 1;
            } else if (is("-alloc")) {
                u32 first = 0;
                char *name = nullptr;
                const char *rest = nullptr;
                const char *a = r.arg(1), *s = r.arg(2);
                if (!starts_digit(a) || !addr_word(a, &first, &name)) fail(255, "Error in -alloc argument\n");
                const u32 size = size_word(s, &rest);
                if (!starts_digit(s) || *rest) fail(255, "Error in -alloc argument\n");
                if (!global.exec_file) global.exec_file = new_exec_file();
                add_d_mem_section(global.exec_file, first, size);
                used = 2;
            } else if (is("-load_ignore") || is("-load_warn") || is("-load_trap")) {
                global.read_mode = w[6] == 'i' ? 1 : w[6] == 'w' ? 2 : 3;
            } else if (is("-load_alloc")) {
                global.read_mode = 4;
                const u32 s = option_value(w, r.arg(), 0, 0xFFFFFFFF, true);
                if (s > 4) global.alloc_size = s;
                used = 1;
            } else if (is("-store_ignore") || is("-store_warn") || is("-store_trap")) {
                global.write_mode = w[7] == 'i' ? 1 : w[7] == 'w' ? 2 : 3;
            } else if (is("-store_alloc")) {
                global.write_mode = 4;
                const u32 s = option_value(w, r.arg(), 0, 0xFFFFFFFF, true);
                if (s) global.alloc_size = s;
                used = 1;
            } else if (is("-mem_ignore") || is("-mem_warn") || is("-mem_trap")) {
                global.read_mode = global.write_mode = w[5] == 'i' ? 1 : w[5] == 'w' ? 2 : 3;
            } else if (is("-mem_alloc")) {
                global.read_mode = global.write_mode = 4;
                const u32 s = option_value(w, r.arg(), 0, 0xFFFFFFFF, true);
                if (s) global.alloc_size = s;
                used = 1;
            } else if (is("-kdma")) {
                opts.kdma = 1;
                global.kdma_on = 1;
                setMemAttribute(0x02000000, 0x02FFFFFF, 0, 0);
            } else if (!std::strncmp(w, "-kordex", 7)) {
                used = kordex_option(r);
            }
            // Caches and memory controllers
            else if (is("-icache")) {
                used = cache_option(r, 0, 0);
            } else if (is("-dcache")) {
                used = cache_option(r, 1, 0);
            } else if (is("-l2cache")) {
                used = cache_option(r, 2, 0);
            } else if (!std::strncmp(w, "-l2cache", 8) && w[8] >= '0' && w[8] <= '7' && !w[9]) {
                used = cache_option(r, 3, w[8] - '0');
            } else if (is("-imiss_penalty")) {
                if (!global.l1p_cache) fail(1, "Error in %s option, -icache must be specified first\n", w);
                global.l1p_cache->miss_penalty = option_value(w, r.arg());
                used = 1;
            } else if (is("-dmiss_penalty")) {
                if (!global.l1d_cache) fail(1, "Error in %s option, -dcache must be specified first\n", w);
                global.l1d_cache->miss_penalty = option_value(w, r.arg());
                used = 1;
            } else if (is("-l2miss_penalty")) {
                bool any = global.l2_cache != nullptr;
                for (cache_st *b : global.l2_mode_caches) any |= b != nullptr;
                if (!any) fail(1, "Error in %s option, -l2cache/-l2cacheN must be specified first\n", w);
                const u32 p = option_value(w, r.arg());
                if (global.l2_cache) global.l2_cache->miss_penalty = p;
                for (cache_st *b : global.l2_mode_caches)
                    if (b) b->miss_penalty = p;
                used = 1;
            } else if (is("-invalidate")) {
                used = invalidate_option(r);
            } else if (is("-conflict_miss")) {
                global.conflict_miss_on = 1;
            } else if (is("-miss_trace")) {
                global.miss_trace_on = 1;
            } else if (is("-wb_drain")) {
                global.wb_drain = option_value(w, r.arg());
                if (global.wb_drain == 0) {
                    std::printf("-wb_drain must specify a number >= 1\n");
                    std::exit(1);
                }
                used = 1;
            } else if (is("-wb_size")) {
                global.wb_size_limit = option_value(w, r.arg());
                used = 1;
            } else if (is("-max_pmc_requests")) {
                global.max_pmc_requests = option_value(w, r.arg());
                if (!global.max_pmc_requests) fail(1, "-max_pmc_requests must be > 0\n");
                used = 1;
            } else if (is("-max_prefetch")) {
                global.max_prefetch = option_value(w, r.arg());
                if (global.max_prefetch == 0 || global.max_prefetch > 4)
                    fail(1, "-max_prefetch must be > 0 and <= 4\n");
                used = 1;
            } else if (is("-no_dmc_pipelining")) {
            } else if (is("-l2latency")) {
                global.l2_latency = option_value(w, r.arg());
                if (global.l2_latency >= 256) {
                    std::fprintf(stderr, "-l2latency must be less than %u cycles\n", 256u);
                    std::exit(255);
                }
                used = 1;
            } else if (is("-l2pstall") || is("-l2rstall") || is("-l2wstall") || is("-l2dstall") ||
                       is("-l2pbusy") || is("-l2rbusy") || is("-l2wbusy") || is("-l2dbusy") ||
                       is("-l2busy")) {
                const u32 n = option_value(w, r.arg());
                const char k = w[3];
                const bool stall = std::strstr(w, "stall") != nullptr;
                u32 &p = stall ? global.l2_pstall : global.l2_pbusy;
                u32 &rd = stall ? global.l2_rstall : global.l2_rbusy;
                u32 &wr = stall ? global.l2_wstall : global.l2_wbusy;
                if (k == 'p' || (!stall && is("-l2busy"))) p = n;
                if (k == 'r' || k == 'd' || is("-l2busy")) rd = n;
                if (k == 'w' || k == 'd' || is("-l2busy")) wr = n;
                used = 1;
            } else if (is("-l2_power_down")) {
                const u32 size = option_value(w, r.arg(1), 0, 0xFFFFFFFF, true);
                const u32 count = option_value(w, r.arg(2));
                const u32 hold = option_value(w, r.arg(3)), penalty = option_value(w, r.arg(4));
                l2_pd_new(count, size, hold, penalty);
                global.l2_power_down_on = 1;
                used = 4;
            } else if (is("-l2_pseudo_lru")) {
                global.l2_pseudo_lru = 1;
            } else if (is("-birch_l2_lru_bug")) {
                global.birch_lru_bug = 1;
            } else if (is("-birch_l2_sram_bug")) {
                global.birch_sram_bug = 1;
            }
            // Profiles, traces and statistics
            else if (is("-prof")) {
                global.prof_enabled = 1;
                global.prof_counting = 1;
            } else if (is("-path_prof")) {
                const u32 d = option_value(w, r.arg());
                if (d == 0 || d >= 32) fail(1, "Error: path profiles must have 0 < depth < 32\n");
                global.path_prof_depth = d;
                opts.path_mask = (1u << d) - 1;
                opts.path_history.assign(d, 0);
                global.prof_enabled = 1;
                global.prof_counting = 1;
                used = 1;
            } else if (is("-path_limit")) {
                global.path_limit = option_value(w, r.arg(), 0, 0xFFFFFFFF, true);
                used = 1;
            } else if (is("-pc_trace")) {
                global.pc_trace_on = 1;
                opts.pc_trace_file = 1;
            } else if (is("-time_prof")) {
                global.time_prof_on = 1;
                global.time_prof_interval = option_value(w, r.arg());
                used = 1;
            } else if (is("-dma_viewer")) {
                global.dma_viewer = 1;
            } else if (is("-mem_prof")) {
                opts.mem_prof = 1;
                global.mem_prof_mask = mem_prof_events(r.arg());
                used = 1;
            } else if (is("-mem_watch")) {
                load_mem_watch(r.arg());
                global.mem_watch_on = 1;
                used = 1;
            } else if (is("-umc_trace")) {
                global.umc_trace_on = 1;
            } else if (is("-dma_trace")) {
                global.dma_trace_on = 1;
            } else if (is("-calls")) {
                opts.calls = 1;
            } else if (is("-discover_calls")) {
                opts.discover_calls = 1;
                global.func_profiling = 1;
            } else if (is("-conflict_graph") || is("-conflict_sections")) {
                opts.calls = opts.discover_calls = 1;
                global.func_profiling = 1;
                global.conflict_graph_on = 1;
                if (is("-conflict_sections")) global.conflict_by_section = 1;
            } else if (is("-call_size")) {
                const char *rest = nullptr;
                const char *s = r.arg(1);
                const u32 size = size_word(s, &rest);
                if (!starts_digit(s) || *rest) fail(255, "Error in -call_size argument\n");
                global.conflict_segment_size = size;
                global.conflict_block_size = option_value(w, r.arg(2), 0, 0xFFFFFFFF, true);
                opts.call_size_given = 1;
                used = 2;
            } else if (is("-extended_stats")) {
            } else if (is("-print_regs")) {
                global.print_regs = 1;
            } else if (is("-profile_start")) {
                fail(1, "-profile_start has been changed to -start_prof\n");
            } else if (is("-profile_end")) {
                fail(1, "-profile_end has been changed to -stop_prof\n");
            } else if (is("-efi1") || is("-efi2")) {
                used = static_cast<int>(efi_load(w[4] - '0', r.arg(1), r.arg(2), r.peek(3)));
            } else if (is("-efi_warn")) {
                global.efi_warn = 1;
            } else {
                used = -1;
                for (const hook_option &h : hook_options)
                    if (is(h.name)) used = hook_option_read(r, h);
                if (used < 0) {
                    std::fprintf(stderr, "Unknown option %s\n", w);
                    usage();
                }
            }
        }
        r.i += used;
    }
    return section;
}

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
