// kestrel's option words: the forms N, SIZE and ADDR, and the options whose words need code of
// their own (caches and their ranges, -invalidate, -kordexP, address hooks, ...).
#include "option_words.h"

#include "cache.h"
#include "cload.h"
#include "kestrel_mem.h"
#include "kordex.h"
#include "memio_efi.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns command-line words into settings in global and opts, or into objects such as caches and
// hook records. Handlers that take a reader count words from 1 after the option and return how
// many they used, so the caller can find the next option; the others receive their single word
// directly. Small parsers for numbers, sizes and addresses are shared between them, and most
// malformed words end the process through refuse_value or fail. Order on the command line matters:
// options that modify a cache need it to exist already.
void refuse_value(const char *option, const char *word) {
    std::fprintf(stderr, "invalid value %s for %s\n", word ? word : "", option);
    std::exit(1);
}

// strtoul alone would take "abc" as 0 and "-1" as 4 GiB: only whole numbers pass.
u32 option_value(const char *option, const char *word, u32 lo, u32 hi, bool size) {
    if (!word || !std::isdigit(static_cast<unsigned char>(word[0]))) refuse_value(option, word);
    // strtoull reports overflow only through errno, so an old error must be cleared first.
    errno = 0;
    char *end = nullptr;
    const unsigned long long n = std::strtoull(word, &end, 0);
    u64 scale = 1;
    // Without size, a K or M stays at *end and is refused below. With it, "64K" gives 64 * 1024 =
    // 65536.
    if (size && (*end == 'K' || *end == 'k')) {
        scale = 1024;
        ++end;
    } else if (size && (*end == 'M' || *end == 'm')) {
        scale = 1048576;
        ++end;
    }
    // Limiting n to 32 bits before scaling keeps n * scale within 64 bits, so the range test sees
    // the true product.
    if (errno || *end || n > 0xFFFFFFFFull) refuse_value(option, word);
    const u64 v = n * scale;
    if (v < lo || v > hi) refuse_value(option, word);
    return static_cast<u32>(v);
}

namespace option_words {

// Does not return, which callers rely on when they use a pointer right after testing it. The
// format may use at most one %s, filled by word.
void fail(int status, const char *format, const char *word) {
    std::fprintf(stderr, format, word);
    std::exit(status);
}

// The caller owns the malloc copy; n includes the terminating zero.
char *copy(const char *w) {
    const std::size_t n = std::strlen(w) + 1;
    char *c = static_cast<char *>(std::malloc(n));
    if (!c) fail(1, "Out of memory\n");
    std::memcpy(c, w, n);
    return c;
}

namespace {

// As upper limit for option_value it lets every 32-bit value through.
constexpr u32 ANY = 0xFFFFFFFF;

// Null gives false, so the result of peek can be passed directly even when no word is left.
bool starts_digit(const char *w) { return w && std::isdigit(static_cast<unsigned char>(w[0])); }

// Saturates instead of dropping high bits: with a 64-bit long, 0x100000001 becomes 0xFFFFFFFF, not
// 1.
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
    // Nothing is refused here; callers must check that the word began with a digit and that rest
    // holds only what they expect.
    if (rest) *rest = end;
    return clamp32(v);
}

// ADDR: numeric when it begins with a digit (then wholly a number), else a symbol.
bool addr_word(const char *w, u32 *value, char **name) {
    // Exactly one result is meaningful: a number leaves *name null, a symbol sets *value to 0 and
    // hands the caller a malloc copy. "12ab" begins with a digit but is not wholly a number, so it
    // returns false.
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

// Refuses a geometry that forms no sets; size 0 (SRAM ranges only) stays legal.
void check_geometry(const char *option, u32 size, u32 block, u32 assoc) {
    if (size == 0) return;
    // The product is formed in 64 bits, since 65536 * 65536 would wrap to 0 in 32 and pass. A size
    // of 4096 with blocks of 64 and 4 ways passes, as one set takes 256.
    if (block == 0 || assoc == 0 || u64(block) * assoc > size)
        fail(1, "Error in %s option, illegal cache geometry\n", option);
}

// BASE:SIZE[:X] words after a cache option; returns how many were taken.
int sram_ranges(const reader &r, int first, cache_st *cache) {
    int k = first;
    for (const char *w; (w = r.peek(k)) != nullptr; ++k) {
        // strtoul accepts a minus sign, so the next option has to be recognised before parsing.
        if (w[0] == '-') break;
        char *end = nullptr;
        const u32 base = clamp32(std::strtoul(w, &end, 0));
        // A word without number and colon ends the list quietly and is left for the caller; after
        // the colon, leftover characters are fatal.
        if (end == w || *end != ':') break;
        const char *rest = nullptr;
        const u32 size = size_word(end + 1, &rest);
        u32 latency = 0;
        // "0x10000:32K:3" gives base 65536, size 32768 and latency 3; without a third part the
        // latency is 0.
        if (*rest == ':') {
            char *e2 = nullptr;
            latency = clamp32(std::strtoul(rest + 1, &e2, 0));
            rest = e2;
        }
        if (*rest) fail(1, "Error in %s option, illegal base:size specifier\n", r.opt());
        add_sram_range(cache, base, size, latency);
    }
    // Counts from the option itself, including the words before first: with first = 4 and two
    // ranges, k ends at 6 and the result is 5.
    return k - 1;
}

// N[+-D]: value and spread, each a whole number.
void spread_word(const char *w, u32 *value, u32 *range) {
    char *end = nullptr;
    if (!starts_digit(w)) refuse_value("-invalidate", w);
    *value = clamp32(std::strtoul(w, &end, 0));
    *range = 0;
    // "100+-20" gives value 100 and range 20; a plain "100" has range 0.
    if (end[0] == '+' && end[1] == '-') {
        const char *d = end + 2;
        if (!starts_digit(d)) refuse_value("-invalidate", w);
        *range = clamp32(std::strtoul(d, &end, 0));
    }
    // end comes from whichever number was parsed last, so this one test covers both forms.
    if (*end) refuse_value("-invalidate", w);
}

} // namespace

int hook_record(const reader &r, hook_list_t &list) {
    u32 addr = 0;
    char *name = nullptr;
    // Each option names itself in its messages.
    if (!addr_word(r.arg(), &addr, &name)) fail(255, "Error in %s address\n", r.opt());
    u32 count = 0;
    int used = 1;
    // The count is optional and recognised by its leading digit; any other word is left unread and
    // the trigger stays 0.
    if (starts_digit(r.peek(2))) {
        char *end = nullptr;
        count = clamp32(std::strtoul(r.peek(2), &end, 0));
        if (*end) fail(255, "Error in %s count\n", r.opt());
        used = 2;
    }
    // Tested before a slot is taken, so list.count cannot pass HOOK_LIST_MAX. The + 1 drops the
    // dash from the option name.
    if (list.count == HOOK_LIST_MAX) fail(255, "Too many %s hooks\n", r.opt() + 1);
    hook_rec_t &rec = list.rec[list.count++];
    rec = hook_rec_t{};
    rec.trigger = count;
    rec.addr = addr;
    // The record takes over the copied symbol name, or null for a numeric address.
    rec.name = name;
    return used;
}

int invalidate(const reader &r) {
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
    // Period, base address, number of blocks and run length, in this order; each is a keyword or a
    // value with an optional spread.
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
        // A size of 16384 with blocks of 32 gives a range of 512 blocks; the test avoids dividing
        // by zero.
        c->inv_blocks_range = c->block_size ? c->size / c->block_size : 0;
    } else {
        spread_word(n, &c->inv_blocks, &c->inv_blocks_range);
    }
    if (!std::strcmp(l, "consecutive")) {
        c->inv_run = c->inv_run_range = 0;
    } else if (!std::strcmp(l, "random")) {
        c->inv_run = 0;
        // Uses the block count set just above, so the blocks word must be handled before this one:
        // a count of 8 gives range 8.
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
int kordex(const reader &r) {
    // Skips the seven characters of "-kordex" to reach the port number.
    const char *p = r.opt() + 7;
    char *end = nullptr;
    const unsigned long port = std::strtoul(p, &end, 10);
    auto illegal = [] { fail(255, "Illegal -kordexN option, -kordexN [i=file N] [o=file N]\n"); };
    // Refuses a missing number, trailing characters and ports above 2.
    if (end == p || *end || port > 2) illegal();
    int used = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const char *w = r.peek(used + 1);
        if (!w || (std::strncmp(w, "i=", 2) && std::strncmp(w, "o=", 2))) {
            // At least one file is required; on the second pass, a word of another kind simply
            // ends the option.
            if (pass == 0) illegal();
            break;
        }
        const char *c = r.peek(used + 2);
        if (!c) illegal();
        const u32 period = option_value(r.opt(), c);
        if (period == 0) illegal(); // a period of 0 would deliver words without end
        // The first letter selects the direction and w + 2 is the file name after "i=" or "o=".
        kordex_open(static_cast<u32>(port), w[0] == 'o', w + 2, period);
        used += 2;
    }
    return used;
}

namespace {

// The kind decides which extra words cache_option accepts and where the new cache is stored.
enum cache_kind { L1P, L1D, L2, L2_BANK };

int cache_option(const reader &r, cache_kind kind, u32 bank = 0) {
    u32 size = option_value(r.opt(), r.arg(1), 0, CACHE_SIZE_MAX, true);
    u32 block = option_value(r.opt(), r.arg(2), 0, CACHE_SIZE_MAX, true);
    u32 assoc = option_value(r.opt(), r.arg(3), 0, CACHE_SIZE_MAX);
    // k is the index of the next unread word: 4 after the three numbers, 5 once -dcache has taken
    // its wa or nwa.
    int k = 4;
    u32 wa = 1;
    if (kind == L1D) {
        const char *w = r.arg(4);
        if (!std::strcmp(w, "wa"))
            wa = 1;
        else if (!std::strcmp(w, "nwa"))
            wa = 0;
        else
            fail(1, "Invalid write-allocate %s for -dcache (wa or nwa)\n", w);
        k = 5;
    }
    // Size 0 overrides whatever block and associativity were given; check_geometry then passes it,
    // and SRAM ranges may still follow.
    if (kind != L1P && size == 0) {
        block = 4;
        assoc = 0;
    }
    check_geometry(r.opt(), size, block, assoc);
    u32 state = 0;
    if (kind == L1P || kind == L1D) {
        const char *w = r.peek(k);
        if (w && (!std::strcmp(w, "c") || !std::strcmp(w, "nc"))) {
            // Bit 1 records that the word was given and bit 0 which one: "c" gives 3, "nc" gives
            // 2, no word leaves 0.
            state = 2 | (w[0] == 'c' ? 1u : 0u);
            ++k;
        }
    }
    cache_st *c = nullptr;
    switch (kind) {
    case L1P:
        c = global.l1p_cache = new_cache(size, block, assoc, 0, 1, 1);
        // Defaults of the new cache, which -imiss_penalty can change only afterwards because this
        // option creates the object.
        c->miss_penalty = 6;
        c->miss_occupancy = 2;
        opts.icache_state = state;
        // -call_size wins in either order: given earlier, its flag blocks this copy; given later,
        // it overwrites the values.
        if (!opts.call_size_given) {
            global.conflict_segment_size = size;
            global.conflict_block_size = block;
        }
        break;
    case L1D:
        c = global.l1d_cache = new_cache(size, block, assoc, wa, 1, 1);
        opts.dcache_state = state;
        break;
    case L2: c = global.l2_cache = new_cache(size, block, assoc, 1, 1, 1); break;
    case L2_BANK:
        c = new_l2_mode_cache(bank, size, block, assoc);
        opts.l2_bank_given = 1;
        break;
    }
    return sram_ranges(r, k, c);
}

} // namespace

int icache(const reader &r) { return cache_option(r, L1P); }
int dcache(const reader &r) { return cache_option(r, L1D); }
int l2cache(const reader &r) { return cache_option(r, L2); }
// -l2cacheK, K = 0..7; -l2cache8 and the like are no option.
int l2_bank(const reader &r) {
    const char *w = r.opt();
    // "-l2cache" has eight characters, so w[8] is the bank digit and w[9] must end the word. If
    // the digit is missing, the first test already succeeds and w[9] is not read. The -1 marks the
    // word as not taken.
    if (w[8] < '0' || w[8] > '7' || w[9]) return -1;
    return cache_option(r, L2_BANK, static_cast<u32>(w[8] - '0'));
}

// The miss-penalty options come after the cache they change.
int imiss_penalty(const reader &r) {
    if (!global.l1p_cache) fail(1, "Error in %s option, -icache must be specified first\n", r.opt());
    global.l1p_cache->miss_penalty = option_value(r.opt(), r.arg());
    return 1;
}
int dmiss_penalty(const reader &r) {
    if (!global.l1d_cache) fail(1, "Error in %s option, -dcache must be specified first\n", r.opt());
    global.l1d_cache->miss_penalty = option_value(r.opt(), r.arg());
    return 1;
}
int l2miss_penalty(const reader &r) {
    // Either the single L2 cache or one bank is enough; the penalty then goes to every one that
    // exists.
    bool any = global.l2_cache != nullptr;
    for (cache_st *b : global.l2_mode_caches) any |= b != nullptr;
    if (!any) fail(1, "Error in %s option, -l2cache/-l2cacheN must be specified first\n", r.opt());
    const u32 p = option_value(r.opt(), r.arg());
    if (global.l2_cache) global.l2_cache->miss_penalty = p;
    for (cache_st *b : global.l2_mode_caches)
        if (b) b->miss_penalty = p;
    return 1;
}

int l2_power_down(const reader &r) {
    const u32 size = option_value(r.opt(), r.arg(1), 0, ANY, true);
    const u32 count = option_value(r.opt(), r.arg(2));
    const u32 hold = option_value(r.opt(), r.arg(3)), penalty = option_value(r.opt(), r.arg(4));
    // The words come as size then count, but l2_pd_new takes the count first.
    l2_pd_new(count, size, hold, penalty);
    global.l2_power_down_on = 1;
    return 4;
}

int cpu_id(const reader &r) {
    // Both words must exist before peek is used on them below.
    if (r.i + 2 >= r.argc) fail(1, "Error in argument count for -cpu_id\n");
    char *end = nullptr;
    global.cpu_id_option = clamp32(std::strtoul(r.peek(1), &end, 0));
    // Only reported, the run goes on: "12x" prints the message and leaves 12 stored.
    if (*end || end == r.peek(1))
        std::fprintf(stderr, "Error in -cpu_id option, first parameter (%s) must be number\n", r.peek(1));
    global.cpu_rev_option = clamp32(std::strtoul(r.peek(2), &end, 0));
    if (*end || end == r.peek(2))
        std::fprintf(stderr, "Error in -cpu_id option, second parameter (%s) must be number\n", r.peek(2));
    return 2;
}

int alloc_range(const reader &r) {
    u32 first = 0;
    char *name = nullptr;
    const char *rest = nullptr;
    const char *a = r.arg(1), *s = r.arg(2);
    // Testing for a digit first keeps addr_word from taking its symbol branch, so no name is
    // allocated.
    if (!starts_digit(a) || !addr_word(a, &first, &name)) fail(255, "Error in -alloc argument\n");
    const u32 size = size_word(s, &rest);
    if (!starts_digit(s) || *rest) fail(255, "Error in -alloc argument\n");
    // The option may come before any program is loaded, and the section needs a file object to
    // hold it.
    if (!global.exec_file) global.exec_file = new_exec_file();
    add_d_mem_section(global.exec_file, first, size);
    return 2;
}

int call_size(const reader &r) {
    const char *rest = nullptr;
    const char *s = r.arg(1);
    const u32 size = size_word(s, &rest);
    if (!starts_digit(s) || *rest) fail(255, "Error in -call_size argument\n");
    global.conflict_segment_size = size;
    global.conflict_block_size = option_value(r.opt(), r.arg(2), 0, ANY, true);
    // Keeps a later -icache from replacing both values with its own geometry.
    opts.call_size_given = 1;
    return 2;
}

// -mem4x64, -mem4x32, -mem8x32, -mem8x16: bank count and width from the name.
int mem_banks(const reader &r) {
    const char *w = r.opt();
    opts.bank_check = 1;
    // In "-mem4x64", w[4] is the bank count and w + 6 the width in bits. Eight banks give mask 7,
    // four give 3; 64 bits are 8 bytes, so log2 is 3, 32 bits give 2 and 16 bits give 1.
    global.bank_index_mask = w[4] == '8' ? 7 : 3;
    global.bank_width_log2 = !std::strcmp(w + 6, "64") ? 3 : !std::strcmp(w + 6, "32") ? 2 : 1;
    return 0;
}

int kdma(const reader &) {
    opts.kdma = 1;
    global.kdma_on = 1;
    setMemAttribute(0x02000000, 0x02FFFFFF, 0, 0);
    return 0;
}

int efi(const reader &r) {
    // The digit after "-efi" is the slot, and efi_load ends the process for any but 1 or 2. The
    // third word is optional, so it is peeked at; the result is 2 or 3 words used.
    return static_cast<int>(efi_load(r.opt()[4] - '0', r.arg(1), r.arg(2), r.peek(3)));
}

int build(const reader &) {
    std::printf("%s: %-16s %s\n", opts.prog_name.c_str(), "1.0",
                std::string(__DATE__ " " __TIME__).substr(0, 16).c_str());
    return 0;
}

int old_encoding(const reader &) {
    std::fputs("Warning: -old_encoding no longer accepted\n"
               "         old encodings are default, use -new_encoding\n"
               "         to disallow old encodings of instructions.\n",
               stderr);
    return 0;
}

// fail ends the process, so no word count is returned.
int profile_start(const reader &) { fail(1, "-profile_start has been changed to -start_prof\n"); }
int profile_end(const reader &) { fail(1, "-profile_end has been changed to -stop_prof\n"); }

void entry_point(const char *w) {
    if (!addr_word(w, &global.entry_override, &global.entry_name)) fail(255, "Error in -entry_pt address\n");
    // addr_word set the address to 0 for a symbol; 0xFFFFFFFF replaces it, so the entry does not
    // look like address 0.
    if (global.entry_name) global.entry_override = 0xFFFFFFFF;
}

void exec_mode(const char *w) {
    // Any other word leaves the mode as it was.
    if (!std::strcmp(w, "user")) global.exec_mode = 1;
    if (!std::strcmp(w, "super")) global.exec_mode = 0;
}

void sim_stdout(const char *w) {
    // If the file cannot be opened, the previous stream stays in use.
    if (FILE *f = std::fopen(w, "w"))
        global.sim_stdout = f;
    else
        std::fprintf(stderr, "-sim_stdout: couldn't open file %s\n", w);
}

void out_prefix(const char *w) { global.out_prefix = copy(w); }

void mem_prof(const char *list) {
    // The position of a name is its bit number in the mask, so reordering the list changes what
    // the mask means. "ref,miss" sets bits 0 and 3, giving 9.
    static const char *const names[] = {"ref",   "read",     "write",     "miss",      "rmiss",
                                        "wmiss", "missrate", "rmissrate", "wmissrate", "l2miss"};
    u32 mask = 0;
    std::string all(list);
    std::size_t from = 0;
    // With <=, an empty list or a trailing comma still yields one empty name, which is refused.
    // After the last name, from is size + 1 and the loop ends.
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
    // Stored only once every name has been accepted, replacing the mask of an earlier option.
    global.mem_prof_mask = mask;
}

} // namespace option_words
