// Process-wide state of the ARM loaders: the option flags, the target arguments and the
// program variant. Both loaders are built from the same modules; the few places where
// their behaviour differs read `loader_variant`.
#ifndef ARMLOADER_LOADER_H
#define ARMLOADER_LOADER_H

#include <cstdint>
#include <string>
#include <vector>

enum class LoaderProgram { armload, armofload };

struct LoaderVariant {
    LoaderProgram program;
    const char *name;
    size_t path_element_cut; // path-list elements count only this many characters
    size_t path_cut;         // longest expanded path
    bool owner_notice;       // the banner has a second line
    bool cio_appends_zero;   // a zero byte after the request data ends a trailing name
    bool wide_reversed_le;   // 64-bit values: little-endian targets take the last word first
};

extern const LoaderVariant armload_variant;
extern const LoaderVariant armofload_variant;
extern const LoaderVariant *loader_variant; // armofload until a program picks its own

inline bool is_armload() { return loader_variant->program == LoaderProgram::armload; }

constexpr uint32_t NO_ADDR = 0xFFFFFFFFu; // an address the loader has not found

// Options.
extern int quiet, norun, total_timeout, time_stamp, force_cio, cio_pause;
extern int clear_bss, fill_bss;
extern int32_t fill_bss_value;
extern int verbose, debugging;
extern bool profiling;
extern uint8_t profiler_flags;
extern uint32_t emu_port;
extern std::string proc_name, proc_file, mondir, endian_mode, fname;
extern int mem_map, revision;
extern uint32_t reloc;

// Target byte order: -1 not yet known (taken as little-endian), 0 little, 1 big.
extern int big_e_config;
extern uint32_t init_options;
void set_target_byte_order(bool big_endian);
inline bool target_is_big() { return big_e_config == 1; }

// Target arguments (element 0 is the program's base name) and the .args section.
extern int target_argc;
extern std::vector<std::string> target_argv;
extern uint32_t arguments_address, arguments_size;
extern int arguments_page, arguments_pointer_size;

extern int load_err;
extern uint32_t clk_sum;

// Restores every option and run variable to its start value (tests, and each main).
void loader_reset(const LoaderVariant &v);

#endif
