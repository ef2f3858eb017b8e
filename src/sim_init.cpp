// The start-up sequence: defaults, options, checks, loading, symbols and the choice of
// instruction set.
#include "cache.h"
#include "cload.h"
#include "dma.h"
#include "hooks.h"
#include "kestrel_mem.h"
#include "memio.h"
#include "memwatch.h"
#include "options.h"
#include "sim_decode_store.h"
#include "sim_run.h"
#include "tip.h"
#include "utils.h"
#include "varzo_mem.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

namespace {

// Turns the command line into a simulator ready to run. sim_init clears the global state, then
// fills it in dependent steps: options before cache checks, loading before symbols and target
// arguments, and choose_isa last, once overrides and option conflicts have settled the instruction
// set flags. The helpers read and write that same global state rather than passing it along.
// choose_isa leaves two function pointers there, and target_init and target_loop call through
// them, so sim_init must have returned first. Most setup errors end the process on the spot.
[[noreturn]] void fail(int status, const char *format, const char *word = "") {
    std::fprintf(stderr, format, word);
    std::exit(status);
}

void local_time(const char *format, char *out, std::size_t n) {
    const std::time_t t = static_cast<std::time_t>(host_time());
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(out, n, format, &tm);
}

// Truncates a file that already exists. A failed open comes back as null, and the callers decide
// whether that is fatal.
FILE *open_output(const std::string &suffix) {
    const std::string name =
        (global.out_prefix ? std::string(global.out_prefix) : std::string(global.prog_base)) + suffix;
    return std::fopen(name.c_str(), "w+");
}

std::string output_name(const std::string &suffix) {
    return (global.out_prefix ? std::string(global.out_prefix) : std::string(global.prog_base)) + suffix;
}

// Grows the list by 16 records when it is full. The first call on a zeroed list reallocates a null
// pointer, which acts as a plain allocation; the 17th site raises the capacity from 16 to 32.
void add_site(site_list_t &list, u32 address, const char *what) {
    if (list.count == list.capacity) {
        // The result is held apart until it has been tested, because a failed realloc returns null
        // and leaves the old block allocated.
        auto *grown =
            static_cast<hook_rec_t *>(std::realloc(list.rec, (list.capacity + 16) * sizeof(hook_rec_t)));
        if (!grown) {
            char text[80];
            std::snprintf(text, sizeof text, "internal memory allocation error - %s()\n", what);
            other_error(text);
        }
        list.rec = grown;
        list.capacity += 16;
    }
    list.rec[list.count++] = hook_rec_t{0, 0, address, 0, 0, 0, nullptr, 0, 0, nullptr};
}

void branch_site_hooks() {
    if (!opts.calls) return;
    coff_branch_info_t *info = nullptr;
    const u32 n = coff_get_branch_info(global.exec_file, &info);
    for (u32 k = 0; k < n; ++k) {
        switch (info[k].kind) {
        case 0: add_site(global.return_site_list, info[k].address, "add_return"); break;
        case 1: add_site(global.call_site_list, info[k].address, "add_call"); break;
        case 2: add_site(global.call_return_site_list, info[k].address, "add_call"); break;
        default: break;
        }
    }
    std::free(info); // the sites are copied into the hook lists
    // Setting func_profiling here also keeps the warning from being repeated on a later call.
    if (n == 0 && !global.func_profiling) {
        std::printf("WARNING: No CALL/RETURN information available\n");
        global.func_profiling = 1;
    }
}

// Functions are tried first and give their entry address. The two symbol lookups follow, and the
// first hit ends the search.
bool lookup(const char *name, u32 *value) {
    char *file = nullptr;
    u32 first = 0, last = 0, entry = 0, flags = 0;
    if (function_lookup_name(global.exec_file, name, &file, &first, &last, &entry)) {
        *value = entry;
        return true;
    }
    return symbol_lookup_name(global.exec_file, name, value, &flags) ||
           symtab_lookup_name(global.exec_file, name, value, &flags);
}

// The name is tried as typed and then with a leading underscore, so main also finds _main.
bool resolve(const char *name, u32 *value) {
    if (lookup(name, value)) return true;
    return lookup(("_" + std::string(name)).c_str(), value);
}

} // namespace

std::string echo_text(int argc, char **argv) {
    const std::time_t t = static_cast<std::time_t>(host_time());
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y\n", &tm);
    std::string text = stamp; // no length limit: the text is a file value
    // A line break goes before a word that starts with a dash and before the last word; other
    // words follow after a space. The words "sim -l x prog" become three lines: sim, then "-l x",
    // then prog, the last two indented.
    for (int k = 0; k < argc; ++k) {
        text += argv[k];
        if (k + 1 == argc) break;
        text += (k + 2 == argc || argv[k + 1][0] == '-') ? "\n    " : " ";
    }
    return text;
}

// Drops the directory and the last extension, so out/fir.out gives fir. The scan runs backwards
// and stops at a slash, so a dot in a directory name does not count: a.b/prog comes back whole,
// directory included. Index 0 is not examined, which leaves a name such as .fir as it is.
std::string output_stem(const std::string &file) {
    for (std::size_t k = file.size(); k-- > 1;) {
        if (file[k] == '/') break;
        if (file[k] == '.') {
            std::size_t slash = file.rfind('/', k);
            const std::size_t from = (slash == std::string::npos || slash == 0) ? 0 : slash + 1;
            return file.substr(from, k - from);
        }
    }
    return file;
}

void setup_caches() {
    bool bank = false;
    for (cache_st *c : global.l2_mode_caches) bank |= c != nullptr;
    if (bank) {
        if (global.l2_cache) fail(1, "Error: cannot specify both -l2cache and -l2cacheN\n");
        // Done before the associativity test and check_options, so both see the adopted cache as
        // the L2.
        global.l2_cache = global.l2_mode_caches[0];
    }
    if (global.l2_cache && global.l2_pseudo_lru && global.l2_cache->assoc != 4)
        fail(1, "L2 Pseudo LRU only valid if associativity is 4!\n");
    check_options();
    // A shadow has the same size and block size as its cache, with the block count as third
    // argument: 16384 bytes in 64-byte blocks gives 256. Testing both sizes first also avoids a
    // division by zero.
    if (global.conflict_miss_on)
        for (cache_st *c : {global.l1d_cache, global.l1p_cache, global.l2_cache})
            if (c && c->size && c->block_size)
                c->shadow =
                    new_cache(c->size, c->block_size, c->size / c->block_size, c->write_allocate, 0, 1);
}

// Failures are gathered rather than ending the run at once, so the user sees all the unresolved
// names in one go before the exit with status 255.
void resolve_symbols() {
    bool failed = false;
    if (global.entry_name && !resolve(global.entry_name, &global.entry_override)) {
        std::fprintf(stderr, "Failed to resolve entry_pt ident %s\n", global.entry_name);
        failed = true;
    }
    const struct {
        hook_list_t *list;
        const char *what;
    } lists[] = {
        {&global.stop_pc_trace_hooks, "stop_pc_trace"}, {&global.start_pc_trace_hooks, "stop_pc_trace"},
        {&global.stop_prof_hooks, "stop_prof"},         {&global.start_prof_hooks, "start_prof"},
        {&global.stop_stats_hooks, "stop stats"},       {&global.inv_l1p_hooks, "start stats"},
        {&global.inv_l1d_hooks, "start stats"},         {&global.inv_l2_hooks, "start stats"},
        {&global.start_stats_hooks, "start stats"},     {&global.clear_stats_hooks, "clear stats"},
        {&global.print_stats_hooks, "print stats"},     {&global.exit_hooks, "exit"},
    };
    for (const auto &l : lists)
        for (u32 k = 0; k < l.list->count; ++k) {
            hook_rec_t &r = l.list->rec[k];
            // A hook without a name was given as an address and keeps it.
            if (r.name && !resolve(r.name, &r.addr)) {
                std::fprintf(stderr, "Failed to resolve %s ident %s\n", l.what, r.name);
                failed = true;
            }
        }
    if (failed) std::exit(255);
}

// Lays out the argument count, the pointer table and then the strings. With two arguments and the
// section at 0x1000, the count is at 0x1000, the pointers at 0x1004 and 0x1008, and the strings
// start at 0x1010; the word at 0x100C is left unwritten. An address of 0xFFFFFFFF means there is
// nothing to fill.
void write_target_args() {
    if (global.args_address == 0xFFFFFFFF) return;
    if (global.args_size < global.args_needed) {
        std::fprintf(stderr,
                     ".args section not big enough for command line arguments\n"
                     "Please use linker option --args N where N is at least %u\nArguments ignored.\n",
                     global.args_needed);
        return;
    }
    u32 argc = global.target_argc;
    maccess(&argc, MA_WRITE_W, global.args_address);
    u32 at = global.args_address + 4 * (global.target_argc + 2);
    for (u32 k = 0; k < global.target_argc; ++k) {
        // A copy, because the pointer must record where the string starts while the position moves
        // on with each byte.
        u32 ptr = at;
        maccess(&ptr, MA_WRITE_W, global.args_address + 4 + 4 * k);
        const char *s = global.target_argv[k];
        // The bound includes the terminating zero, so the next string starts right after it.
        for (std::size_t b = 0; b <= std::strlen(s); ++b) {
            u8 byte = static_cast<u8>(s[b]);
            maccess(&byte, MA_WRITE_B, at++);
        }
    }
}

// The order of the tests decides when several flags are set. Flags of 0x45 hold 0x40, 0x4 and 0x1,
// and the 0x40 branch wins because it is tested before 0xC and 0x3.
void choose_isa() {
    const u32 f = global.isa_flags;
    const bool say = !global.quiet;
    auto message = [say](const char *text) {
        if (say) {
            std::printf("%s", text);
            std::fflush(stdout);
        }
    };
    void (*init)() = nullptr;
    void (*loop)(int, int) = nullptr;
    if (f & 0x20) {
        message("simulating Varzo ISA\n");
        // A clash counts only if the user picked a kind and a program cache exists; otherwise kind
        // 2 is simply set.
        if (global.l1p_cache && opts.pcache_chosen && global.pcache_kind != 2)
            fail(255, "Must use Varzo cache type only with Varzo ISA\n");
        global.pcache_kind = 2;
        global.dmc_mode = 1;
        l1d_read = enter_data_read;
        l1d_write = enter_data_write;
        init = target_init_varzo;
        loop = target_loop_varzo;
    } else if (f & 0x40) {
        message("simulating Lumen FP ISA\n");
        global.pcache_kind = 2;
        global.dmc_mode = 1;
        global.pmc_dmc_on = 1;
        l1p_read = i_cache_read_dzvfng;
        l1d_read = enter_data_read;
        l1d_write = enter_data_write;
        init = target_init_lumen;
        loop = target_loop_lumen;
    } else if (f & 0xC) {
        message("simulating DZV-F ISA\n");
        // A kind picked on the command line is kept; the default applies when none was given.
        if (!opts.pcache_chosen) global.pcache_kind = 0;
        init = target_init_dzvf;
        loop = target_loop_dzvf;
    } else if (f & 0x10) {
        message("simulating DZV-B ISA\n");
        if (!opts.pcache_chosen) global.pcache_kind = 1;
        init = target_init_dzvb;
        loop = target_loop_dzvb;
    } else if (f & 0x3) {
        message("simulating DZV-A ISA\n");
        if (!opts.pcache_chosen) global.pcache_kind = 0;
        init = target_init_dzva;
        loop = target_loop_dzva;
    } else {
        std::fprintf(stderr, "Illegal architecture %x\n", f);
        std::exit(1);
    }
    // Fast mode replaces the loop alone; the initialiser is still that of the chosen instruction
    // set.
    if (global.fast) loop = target_loop_fast;
    // Called after the branches above, so the cache kind and any replaced read function are
    // already in place.
    install_fetch_model();
    global.init_pointer = init;
    global.loop_pointer = loop;
}

int sim_init(int argc, char **argv) {
    const std::string echo = echo_text(argc, argv);
    // Clearing an object with memset is defined only for trivially copyable types, so a member
    // with its own copy logic would stop the build here.
    static_assert(std::is_trivially_copyable_v<global_t>);
    std::memset(static_cast<void *>(&global), 0, sizeof global);
    // The defaults must follow the memset, which would wipe them, and precede parse_args, whose
    // options replace them.
    option_defaults();
    global.exec_file = new_exec_file();
    setMemAttribute(0, 0xFFFFFFFF, 0, 1);
    opts.prog_name = argv[0];
    parse_args(argc, argv, 1, 0);
    // Compares the first six characters of the command as typed, so a leading directory prevents a
    // match. It comes after parse_args, so these settings override the options.
    if (!std::strncmp(argv[0], "sorrel", 6)) {
        global.isa_override = 0x45;
        global.pcache_kind = 2;
        opts.pcache_chosen = 1;
        global.pmc_dmc_on = global.dmc_mode = 1;
    }
    if (!global.prog_file) fail(1, "No file name specified\n");
    const std::string stem = output_stem(global.prog_file);
    // Allocated on the heap because output names are built from it until the end of the run, long
    // after stem is gone.
    global.prog_base = static_cast<char *>(std::malloc(stem.size() + 1));
    std::memcpy(global.prog_base, stem.c_str(), stem.size() + 1);
    if (global.conflict_graph_on && !global.prof_enabled)
        fail(1, "ERROR: -conflict_graph requires either -prof or -start_prof\n");
    setup_caches();
    if (global.dma_viewer && !global.time_prof_on)
        fail(1, "-time_prof must be selected to use -dma_viewer\n");
    if (global.time_prof_on) setup_timeprof(echo.c_str());
    // Mask 0x1F8 covers bits 0x008 to 0x100, the miss and miss-rate profiles. The L2 file at 0x200
    // is outside it and needs no L1 data cache here.
    if ((global.mem_prof_mask & 0x1F8) && !global.l1d_cache)
        fail(1, "Error: Cannot profile data cache memory events without a data cache!\n");
    FILE *fp = std::fopen(global.prog_file, "rb");
    if (!fp) fail(255, "Couldn't open file %s\n", global.prog_file);
    configure_mem_profile(opts.mem_prof, global.time_prof_on, global.mem_watch_on || global.dma_trace_on,
                          global.tip_data, global.l1d_cache != nullptr);
    u32 little = 0, cio_stop = 0;
    cload(global.exec_file, fp, &global.pc, &little, &cio_stop, &global.cio_buffer, &global.exit_addr,
          &global.args_address, &global.args_size);
    global.csr_en = little ? 1 : 0; // the CSR endian field follows the program
    global.cio_addr = cio_stop;
    // The file model reads parts of the file when they are first asked for (symbols, strings,
    // debug records), through this stream: it stays open for the whole run.
    write_target_args();
    // With a shift of 1, addresses 0x100 and 0x102 fall in neighbouring store slots, 0x80 and
    // 0x81.
    if (global.isa_flags & 0x20) global.decode_shift = 1;
    branch_site_hooks();
    configure_mem_illegal(global.alloc_size, global.read_mode, global.write_mode);
    resolve_symbols();
    if (global.mem_watch_on) resolve_mem_watch(); // names are known only after loading
    // Must follow resolve_symbols, which turns an entry name into this address. The value
    // 0xFFFFFFFF keeps the entry point found by loading.
    if (global.entry_override != 0xFFFFFFFF) global.pc = global.entry_override;
    init_mem_mapped_IO();
    if (opts.kdma) add_dMap(0x02000000, 0x02FFFFFF, 0, nullptr, wdma_funcs, wdma_N_funcs, 0);
    if (opts.pc_trace_file) {
        const std::string name = output_name(".pc_trace");
        global.pc_trace_file = std::fopen(name.c_str(), "w+");
        if (!global.pc_trace_file) std::fprintf(stderr, "Couldn't open pc trace file [%s]\n", name.c_str());
        // Comes after the entry override, so the trace starts from the pc the run will really use.
        if (global.pc_trace_on) write_pc_trace(0xFFFFFFFF, global.pc);
    }
    setup_inst_store();
    if (global.dma_trace_on) {
        global.dma_trace_file = open_output(".dma");
        // The run never starts, so the failure is reported as one.
        if (!global.dma_trace_file)
            fail(1, "Couldn't open dma trace file [%s]\n", output_name(".dma").c_str());
    }
    if (global.umc_trace_on) {
        global.umc_trace_file = open_output(".umc_trace");
        if (!global.umc_trace_file)
            std::fprintf(stderr, "Couldn't open pc trace file [%s]\n", output_name(".umc_trace").c_str());
    }
    if (global.timestamp) {
        char text[32];
        local_time("%Y%m%d: ", text, sizeof text);
        std::fputs(text, global.sim_stdout);
        std::fflush(global.sim_stdout);
    }
    // The override replaces the flags outright; the test bit is added afterwards so that it
    // survives.
    if (global.isa_override) global.isa_flags = global.isa_override;
    if (opts.isa_test) global.isa_flags |= 0x8000;
    const u32 f = global.isa_flags;
    // Bit 1 of the option says that a state was given and bit 0 is that state: 2 sets mode 0 and 3
    // sets mode 1. Without bit 1, flags 0x30 clear the low mode bit and other programs keep the
    // mode they have.
    if (cache_st *c = global.l1p_cache) {
        if (opts.icache_state & 2)
            c->mode = opts.icache_state & 1;
        else if (f & 0x30)
            c->mode &= ~1u;
    }
    // The same coding as for the program cache, but here the default clears the low bit for flag
    // 0x20 alone.
    if (cache_st *c = global.l1d_cache) {
        if (opts.dcache_state & 2)
            c->mode = opts.dcache_state & 1;
        else if (f & 0x20)
            c->mode &= ~1u;
    }
    // Fast mode is dropped rather than refused. This has to happen before choose_isa, which would
    // otherwise install the fast loop.
    if (global.fast && (f & 0xC)) {
        std::fputs("Warning: Cannot execute DZV-Fx executables in fast mode\n-- ignoring -fast\n", stderr);
        global.fast = 0;
    }
    if (global.fast && (f & 0x20)) {
        std::fputs("Warning: Cannot execute Varzo executables in fast mode\n-- ignoring -fast\n", stderr);
        global.fast = 0;
    }
    if ((f & 0x20) && (f & 0xC)) fail(1, "Error: cannot simulate joint Varzo and DZV-F ISA\n");
    // In each pair of flags the lower bit gives way to the upper one: 0x45 becomes 0x46 and then
    // 0x4A. A pair with neither bit set is left alone.
    if (opts.new_encoding_only) {
        if (global.isa_flags & 0x3) global.isa_flags = (global.isa_flags & ~1u) | 2u;
        if (global.isa_flags & 0xC) global.isa_flags = (global.isa_flags & ~4u) | 8u;
    }
    if (!global.quiet) {
        char text[48];
        local_time("%Y%m%d-%H:%M:%S: ", text, sizeof text);
        std::fputs(text, global.sim_stdout);
        std::fflush(global.sim_stdout);
        for (int k = 0; k < argc; ++k) std::fprintf(global.sim_stdout, "%s ", argv[k]);
        std::fputs("\n", global.sim_stdout);
    }
    choose_isa();
    return 0;
}

// Valid once choose_isa has stored the pointer; before that it is null.
void target_init() { global.init_pointer(); }
void target_loop() { global.loop_pointer(-1, 1); }
