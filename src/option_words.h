// What kestrel's option table shares with the options whose words need code of their own: the
// cursor over the words, the word forms N, SIZE and ADDR, and those options' readers.
#pragma once

#include "options.h"

namespace option_words {

[[noreturn]] void fail(int status, const char *format, const char *word = "");
char *copy(const char *w);

// The words of one argv range, the option at i.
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

// ADDR [N] after a hook option: one record in the list; returns the words taken.
int hook_record(const reader &r, hook_list_t &list);

// Options with words of their own form; each returns the words it took after the option.
int cpu_id(const reader &r);
int build(const reader &r);
int old_encoding(const reader &r);
int mem_banks(const reader &r);
int alloc_range(const reader &r);
int kdma(const reader &r);
int kordex(const reader &r);
int icache(const reader &r);
int dcache(const reader &r);
int l2cache(const reader &r);
int l2_bank(const reader &r); // -1 for a word of the prefix that names no bank
int imiss_penalty(const reader &r);
int dmiss_penalty(const reader &r);
int l2miss_penalty(const reader &r);
int invalidate(const reader &r);
int l2_power_down(const reader &r);
int call_size(const reader &r);
int profile_start(const reader &r);
int profile_end(const reader &r);
int efi(const reader &r);

// Options of one word.
void entry_point(const char *w);
void exec_mode(const char *w);
void sim_stdout(const char *w);
void out_prefix(const char *w);
void mem_prof(const char *list);

} // namespace option_words
