/*
 * Defines the settings and load state that the front end and loaders share as globals, together
 * with their defaults; loader_reset repeats each default, so a changed or added one must be
 * entered in both places.
 */
#include "loader.h"

const LoaderVariant armload_variant = {LoaderProgram::armload, "armload", 250, 255, false, true, true};
const LoaderVariant armofload_variant = {LoaderProgram::armofload, "armofload", 500, 511, true, false, false};
const LoaderVariant *loader_variant = &armofload_variant;

int quiet, norun, total_timeout, time_stamp, force_cio, cio_pause;
int clear_bss, fill_bss;
int32_t fill_bss_value;
int verbose, debugging;
bool profiling;
uint8_t profiler_flags;
uint32_t emu_port = 0x240;
std::string proc_name = "QL600", proc_file = "board.dat", mondir, endian_mode = "be8", fname;
int mem_map = 1, revision = 2;
uint32_t reloc;
// -1 means the byte order has not been set yet.
int big_e_config = -1;
uint32_t init_options;
int target_argc;
std::vector<std::string> target_argv;
uint32_t arguments_address, arguments_size;
int arguments_page, arguments_pointer_size = 32;
int load_err;
uint32_t clk_sum;

// Keeps two records in step: big_e_config becomes 1 or 0, and bit 0 of init_options is set for
// little-endian only, with its other bits preserved.
void set_target_byte_order(bool big_endian) {
    big_e_config = big_endian ? 1 : 0;
    if (big_endian)
        init_options &= ~1u;
    else
        init_options |= 1u;
}

void loader_reset(const LoaderVariant &v) {
    // Only the address is kept, so the variant must outlive its use.
    loader_variant = &v;
    quiet = norun = total_timeout = time_stamp = force_cio = cio_pause = 0;
    clear_bss = fill_bss = 0;
    fill_bss_value = 0;
    verbose = debugging = 0;
    profiling = false;
    profiler_flags = 0;
    emu_port = 0x240;
    proc_name = "QL600";
    proc_file = "board.dat";
    mondir.clear();
    endian_mode = "be8";
    fname.clear();
    mem_map = 1;
    revision = 2;
    reloc = 0;
    big_e_config = -1;
    init_options = 0;
    target_argc = 0;
    target_argv.clear();
    arguments_address = arguments_size = 0;
    arguments_page = 0;
    arguments_pointer_size = 32;
    load_err = 0;
    clk_sum = 0;
}
