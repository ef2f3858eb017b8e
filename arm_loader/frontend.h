// The loaders' front end: options, D_OPTIONS, help, banner, prompt, the target argument
// block, the exits and the interrupt handler, and the start-up sequence.
#ifndef ARMLOADER_FRONTEND_H
#define ARMLOADER_FRONTEND_H

#include <cstdint>
#include "loader.h"

#include <string>

int process_args(int argc, char **argv); // 1 when a program file name was found
void process_env_args();
std::string help_text(const char *prog);
[[noreturn]] void printhelp(const char *prog);
void print_banner();
void prompt_for_filename();
void cleanup_filename(std::string &name);
void save_target_args(int first, int argc, char **argv);
int put_val(uint32_t value, uint32_t offset, int width);
void load_target_args();

[[noreturn]] void handle_err();
[[noreturn]] void err_exit(int status);
void cleanup();
extern "C" void sigint_handler(int sig);
void install_sigint();

// The banner's second line in armofload.
extern const char *const owner_notice;

// The program's own parts of the start-up sequence.
struct LoaderHooks {
    int (*load_obj)(const std::string &name); // 1 when loaded; load_err says why not
    void (*profile_execute)();                // armload -g; null elsewhere
};

// Runs the whole start-up sequence and the run; returns the exit status of a normal end.
int loader_main(int argc, char **argv, const LoaderVariant &variant, const LoaderHooks &hooks);

#endif
