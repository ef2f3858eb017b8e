/*
 * Turns the command line and environment into loader settings, loads the program file through a
 * hook, writes the target's argc/argv block and starts the run. loader_main fixes the order:
 * settings return to their defaults, options overwrite them, the banner uses them, and a file name
 * is asked for if none was given. Settings and the saved argument list pass between the steps in
 * globals, so a step depends on those that ran before it. A failed load leaves through handle_err
 * and err_exit, which do not return.
 */
#include "frontend.h"

#include "breaks.h"
#include "cio.h"
#include "fn.h"
#include "loader.h"
#include "msg.h"
#include "run.h"
#include "target.h"

#include <cctype>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

const char *const owner_notice = "Copyright (c) the owners of this loader. All rights reserved.";

namespace {

const char *const banner_text = "ARM C I/O QORN Loader   Version 0.01";

bool starts_with_digit(const char *s) { return s && isdigit(static_cast<unsigned char>(*s)); }

// A decimal count as "%d" reads it, held within int.
int read_decimal(const char *s) {
    // strtoll stops at the limits of long long when the digits overflow, so an over-long number
    // still ends up at INT_MAX or INT_MIN below.
    long long v = strtoll(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Stores seconds. The product is formed in 64 bits and then clamped: 40000000 minutes is
// 2400000000 seconds, which becomes INT_MAX instead of wrapping.
void set_timeout(int value, bool minutes) {
    long long v = minutes ? static_cast<long long>(value) * 60 : value;
    total_timeout = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Reads with or without a 0x prefix. `out` keeps its old value when no hex digits are found, so
// callers can ignore the result and retain the default.
bool read_hex(const char *s, uint32_t &out) {
    unsigned long v;
    if (sscanf(s, "%lx", &v) != 1) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

} // namespace

// Options end at the first word without a leading dash. That word is the program file, and
// everything after it belongs to the target, even words that look like options. Returns 0 when the
// words run out first.
int process_args(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *w = argv[i];
        if (w[0] != '-') {
            fname = w;
            // The name must be final before save_target_args, which derives the target's argv[0]
            // from fname.
            cleanup_filename(fname);
            save_target_args(i + 1, argc, argv);
            return 1;
        }
        // One word may hold several letters: "-qs" sets quiet, then time_stamp. Cases that use up
        // the rest of the word set word_done to stop this loop.
        size_t k = 1;
        while (w[k]) {
            char c = static_cast<char>(tolower(static_cast<unsigned char>(w[k])));
            const char *rest = w + k + 1;
            // A value is the rest of the word, else the whole next word.
            auto value = [&]() -> const char * {
                if (*rest) return rest;
                // Advancing i here keeps the outer loop from reading the value again as an option
                // or file name.
                if (i + 1 < argc) return argv[++i];
                return nullptr;
            };
            bool word_done = false;
            switch (c) {
            case 'b':
                // An earlier -f wins: its fill value is kept and -b changes nothing.
                if (!fill_bss) {
                    clear_bss = 1;
                    fill_bss_value = 0;
                }
                break;
            case 'c': force_cio = 1; break;
            case 'd':
                ++verbose;
                ++debugging;
                break;
            case 'f': {
                fill_bss = 1;
                if (const char *v = value()) {
                    char *end = nullptr;
                    // Base 0 accepts decimal, 0x hex and leading-zero octal, so "-f 0x10" stores
                    // 16. With no digits, end equals v and the previous fill value stays, though
                    // filling is already on.
                    unsigned long n = strtoul(v, &end, 0);
                    if (end != v) fill_bss_value = static_cast<int32_t>(static_cast<uint32_t>(n));
                }
                word_done = true;
                break;
            }
            case 'g':
                if (is_armload()) {
                    // The first -g only turns profiling on; a repeat, as in "-gg", also sets the
                    // flags.
                    if (profiling) profiler_flags = 0x10;
                    profiling = true;
                }
                break;
            // No break is needed, since printhelp does not return.
            case 'h': printhelp(argv[0]);
            case 'l': norun = 1; break;
            case 'm':
                if (strcmp(w + k, "map") == 0) {
                    if (i + 1 < argc) {
                        const char *next = argv[i + 1];
                        // The next word is looked at first and used up only if it starts with a
                        // digit. In "-map prog.out" the mode becomes 1 and prog.out is still found
                        // as the program file.
                        mem_map = next[0] == '0' ? 0 : 1;
                        if (starts_with_digit(next)) ++i;
                    }
                } else if (const char *v = value()) {
                    // The value is consumed in both programs, so the words that follow parse
                    // alike; only armload stores it.
                    if (is_armload()) mondir = v;
                }
                word_done = true;
                break;
            case 'n':
                if (const char *v = value()) proc_name = std::string(v).substr(0, 8);
                word_done = true;
                break;
            case 'o':
            case 't': {
                bool minutes = c == 'o';
                if (*rest) {
                    // "-o5" gives 300 seconds and ends the word. In "-tq" no digit follows, so the
                    // timeout is 30 seconds and the loop goes on to read q as an option.
                    if (starts_with_digit(rest)) {
                        set_timeout(read_decimal(rest), minutes);
                        word_done = true;
                    } else {
                        set_timeout(30, minutes);
                    }
                } else if (i + 1 < argc && starts_with_digit(argv[i + 1])) {
                    set_timeout(read_decimal(argv[++i]), minutes);
                    word_done = true;
                } else {
                    set_timeout(30, minutes);
                }
                break;
            }
            case 'p':
                if (const char *v = value()) read_hex(v, emu_port);
                word_done = true;
                break;
            case 'q': quiet = 1; break;
            case 'r':
                if (strcmp(w + k, "rev") == 0) {
                    if (i + 1 < argc) {
                        const char *next = argv[i + 1];
                        // Same rule as -map: a following word that does not start with a digit
                        // selects 2 and is left for the outer loop.
                        revision = next[0] == '3' ? 3 : 2;
                        if (starts_with_digit(next)) ++i;
                    }
                } else if (const char *v = value()) {
                    // The amount is hexadecimal: "-r 100" relocates by 256 bytes.
                    if (is_armload()) read_hex(v, reloc);
                }
                word_done = true;
                break;
            case 's': time_stamp = 1; break;
            case 'v':
                if (const char *v = value()) {
                    if (is_armload())
                        proc_name = std::string(v).substr(0, 8);
                    else
                        endian_mode = std::string(v).substr(0, 5);
                }
                word_done = true;
                break;
            case 'z': cio_pause = 1; break;
            case '-':
                // For a bare "--" nothing follows the second dash, so k must not take the extra
                // step, or it would pass the terminator.
                if (strcmp(rest, "help") == 0) printhelp(argv[0]);
                // The letter after the second dash is skipped.
                if (*rest) ++k;
                break;
            default: break;
            }
            if (word_done) break;
            ++k;
        }
    }
    return 0;
}

// Called after process_args, so a readable port here replaces one given with -p. Only the first -p
// or /p counts: "-q -p 280" sets 0x280.
void process_env_args() {
    const char *e = getenv("D_OPTIONS");
    if (!e) return;
    for (const char *p = e; *p; ++p) {
        if ((*p == '-' || *p == '/') && (p[1] == 'p' || p[1] == 'P')) {
            const char *v = p + 2;
            while (*v == ' ' || *v == '\t') ++v;
            read_hex(v, emu_port);
            return;
        }
    }
}

std::string help_text(const char *prog) {
    static const struct {
        const char *opt, *text;
    } rows[] = {
        {"-b", "Clear .bss section with zeros"},
        {"-c", "Do not execute program if it does not have C I/O"},
        {"-d", "Verbose (print debug information)"},
        {"-f val", "Fill .bss section with given value"},
        {"-g", "Profile mode"},
        {"-h", "Help, print options"},
        {"-l", "Load but do not execute program"},
        {"-m dir", "Directory where monitor, if any, is located"},
        {"-map val", "Set map mode. val can be either 0 or 1"},
        {"-n name", "Processor name on target system"},
        {"-o xxx", "Overall Timeout set to xxx minutes"},
        {"-p xxx", "Use host I/O address supplied as xxx"},
        {"-q", "Quiet (no banner)"},
        {"-r xxx", "relocate by xxx bytes"},
        {"-rev val", "Set Revision number. val can be either 2 or 3"},
        {"-s", "Time stamp the output"},
        {"-t xxx", "Timeout set to xxx seconds"},
        {"-v", "Target-specific initialization options"},
        {"-w", nullptr},
        {"-z", "Pause for user keypress on CIO error"},
    };
    std::string out;
    xprintf(out, "Usage: %s [-options] filename[.out]%17s\n", prog, "");
    out += "\nOptions:\n";
    for (const auto &r : rows) {
        if (r.text)
            xprintf(out, "    %-11s%-48s\n", r.opt, r.text);
        else
            xprintf(out, "    %-11s%s \t\t   \n", r.opt, "Enable resource conflict detection");
    }
    return out;
}

void printhelp(const char *prog) {
    fputs(help_text(prog).c_str(), stdout);
    fflush(stdout);
    exit(0);
}

void print_banner() {
    // Verbose output overrides -q. The time stamp below is independent of both and ends without a
    // newline, so the next output continues its line.
    if (!quiet || verbose) {
        printf("%s %s\n", banner_text, proc_name.c_str());
        if (loader_variant->owner_notice) printf("%s\n", owner_notice);
    }
    if (time_stamp) {
        char date[32] = "";
        time_t now = time(nullptr);
        struct tm tmv;
        if (localtime_r(&now, &tmv)) strftime(date, sizeof date, "%Y%m%d", &tmv);
        printf("%s: ", date);
    }
    fflush(stdout);
}

void prompt_for_filename() {
    lprintf("   COFF file [.out]: ");
    std::string line;
    for (int c; (c = std::getchar()) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    // The limit applies to the typed text, before cleanup_filename adds an extension.
    if (line.size() > 294) line.resize(294);
    fname = line;
    cleanup_filename(fname);
}

void cleanup_filename(std::string &name) {
    // The size test stops a lone quote character from counting as both the opening and the closing
    // one.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    fn_addext(name, ".out", false);
}

// Rebuilds target_argv from scratch. Element 0 is the base name, so "dir/prog.out" gives "prog";
// the remaining words are copied unchanged.
void save_target_args(int first, int argc, char **argv) {
    std::string base;
    fn_split(fname, nullptr, &base, nullptr);
    target_argv.clear();
    target_argv.push_back(base);
    for (int i = first; i < argc; ++i) target_argv.push_back(argv[i]);
    target_argc = static_cast<int>(target_argv.size());
}

int put_val(uint32_t value, uint32_t offset, int width) {
    return put_mem(arguments_address + offset, arguments_page, width, 0, &value);
}

// Writes argc, the pointers, a null pointer and then the strings. With 32-bit pointers, "prog" and
// "x" put argc at 0, pointers at 4 and 8, null at 12 and strings at 16 and 21, 23 bytes in all.
void load_target_args() {
    if (target_argc == 0 || (target_argc == 1 && arguments_size == 0)) return;
    const uint32_t p = static_cast<uint32_t>(arguments_pointer_size) / 8;
    // argc takes at least 4 bytes because it is written 32 bits wide, even when pointers are 16
    // bits.
    const uint32_t a = p > 4 ? p : 4;
    if (arguments_address % a != 0) {
        lprintf("WARNING - .args section not properly aligned\n");
        return;
    }
    // The block holds argc, the pointers, the null pointer and the strings.
    uint64_t total = a + p;
    int cut = -1;
    for (int k = 0; k < target_argc; ++k) {
        total += target_argv[static_cast<size_t>(k)].size() + 1 + p;
        // The loop continues after the first misfit so that the warning can state the size for the
        // full list. Because the test is >=, the 23-byte example needs a section of 24.
        if (cut < 0 && total >= arguments_size) cut = k;
    }
    if (cut >= 0) {
        lprintf("WARNING - .args section too small.\n          Increase size to at least %d bytes.\n"
                "          Truncating arg list to %d arguments\n",
                static_cast<int>(total + 1), cut);
        // Not even argv[0] fits, so target memory is left untouched.
        if (cut == 0) return;
        target_argc = cut;
        target_argv.resize(static_cast<size_t>(cut));
    }
    const uint32_t argc = static_cast<uint32_t>(target_argc);
    put_val(argc, 0, 32);
    uint32_t str = a + (argc + 1) * p;
    for (uint32_t k = 0; k < argc; ++k) {
        put_val(arguments_address + str, a + k * p, arguments_pointer_size);
        str += static_cast<uint32_t>(target_argv[k].size()) + 1;
    }
    put_val(0, a + argc * p, arguments_pointer_size);
    // This pass must step through the same offsets as the pointer pass above, or the stored
    // pointers would miss their strings.
    uint32_t off = a + (argc + 1) * p;
    for (uint32_t k = 0; k < argc; ++k) {
        const std::string &s = target_argv[k];
        // Running j up to size() inclusive writes the terminating zero as well.
        for (size_t j = 0; j <= s.size(); ++j) put_val(static_cast<unsigned char>(s.c_str()[j]), off++, 8);
    }
}

// load_err indexes the table directly, so the range check must match its entries. A code without a
// text prints nothing, but the exit status is still 1.
void handle_err() {
    static const char *const texts[] = {
        nullptr,
        "\n>> Error reading COFF file\n",
        "\n>> COFF file has wrong magic number\n",
        "\n>> File is not relocatable\n",
        "\n>> Symbol read error\n",
        "\n>> Out of memory <cload>\n",
        "\n>> Cannot set reloc amounts\n",
        "\n>> Error writing target memory\n",
        "\n>> Reloc entry rules violated\n",
        "\n>> Object file endianess conflicts with target\n",
    };
    // armload knows only some of the codes.
    bool known = load_err >= 1 && load_err <= 9;
    if (is_armload())
        known = load_err == 1 || load_err == 2 || load_err == 4 || load_err == 5 || load_err == 7;
    if (known) lprintf("%s", texts[load_err]);
    err_exit(1);
}

void cleanup() {
    bp_reset();
    dvrQuit();
}

void err_exit(int status) {
    cleanup();
    fflush(stdout);
    fflush(stderr);
    exit(status);
}

extern "C" void sigint_handler(int) {
    // Only async-signal-safe calls here: the handler may interrupt stdio or malloc.
    static const char msg[] = "USER HALT \n";
    ssize_t r = write(1, msg, sizeof msg - 1);
    (void)r;
    // _exit skips atexit handlers and stdio flushing, so output still buffered is dropped.
    _exit(2);
}

void install_sigint() {
    struct sigaction sa {};
    sa.sa_handler = sigint_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    // A reader that goes away (prog | head) is no target fault: the loader ends as any
    // writer to a closed pipe does.
    struct sigaction pipe_sa {};
    pipe_sa.sa_handler = SIG_DFL;
    sigemptyset(&pipe_sa.sa_mask);
    sigaction(SIGPIPE, &pipe_sa, nullptr);
}

int loader_main(int argc, char **argv, const LoaderVariant &variant, const LoaderHooks &hooks) {
    // Must come before process_args, because it would wipe out parsed options.
    loader_reset(variant);
    install_sigint();
    big_e_config = -1;
    int named = process_args(argc, argv);
    process_env_args();
    print_banner();
    if (!named) prompt_for_filename();
    // A missing load hook is treated like a failed load.
    if (!hooks.load_obj || !hooks.load_obj(fname)) handle_err();
    install_sigint(); // the simulator took the host signals while it was initialised
    // loader_reset zeroed the section's address and size, so there is no block to fill before the
    // load.
    load_target_args();
    if (verbose) lprintf("Execute\n");
    if (profiling && !hooks.profile_execute && is_armload())
        armload::wprintf("No profiler in this build: -g runs the program without profiling");
    if (profiling && hooks.profile_execute)
        hooks.profile_execute();
    else
        execute();
    fflush(stdout);
    return 0;
}
