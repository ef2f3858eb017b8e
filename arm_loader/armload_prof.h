// armload's per-function profiler (-g): the control-flow analysis of ARM and Thumb code,
// the profile areas and stack, the profile breakpoints and the report file.
#ifndef ARMLOAD_PROF_H
#define ARMLOAD_PROF_H

#include <cstdint>
#include <string>
#include <vector>

namespace armload {

// ---- control-flow analysis ----

// Classes of pc_dis.
enum {
    CTS_UNREAD = 0, // the instruction cannot be read
    CTS_NONE = 1,   // no control transfer
    CTS_CALL = 2,   // direct call, target known
    CTS_CALLI = 3,  // indirect call
    CTS_VENEER = 4, // call through the indirect-call veneer (two targets)
    CTS_JUMP = 5,   // direct jump, target known
    CTS_OTHER = 6,  // any other change of the program counter
};
enum { THUMB_OTHER_FORM = 240 };

// Thumb code decodes 32-bit Thumb-2 instructions (set for a Thumb-2 core).
extern bool cfa_thumb2;

int compute_cform(uint32_t addr, uint32_t word);
int dasm_addr2state(uint32_t addr);
bool is_retaddr_setup(uint32_t addr, int state);
// Reads the instruction at addr in its state: ARM words, Thumb halfwords, BL pairs and (with
// cfa_thumb2) 32-bit Thumb-2 instructions as first halfword * 65536 + second.
int cfa_get_instr(uint32_t addr, uint32_t *word, int *length);
int pc_dis(uint32_t *addr, uint32_t *second, int *length);
int step_set(uint32_t addr, uint32_t *next);
int step_set_CTS_targets(uint32_t addr, uint32_t *target, uint32_t *next);
bool addr_is_function(uint32_t addr);

// The target lists step_set fills; the caller empties them before each instruction.
struct CtsLists {
    std::vector<uint32_t> call_list, calli_list, jump_list, step_list;
    void clear();
};
extern CtsLists cts_lists;
void enter_call(uint32_t addr);
void enter_calli(uint32_t addr);
void enter_jump(uint32_t addr);
void enter_step(uint32_t addr);

// ---- profile areas ----

enum { PA_INACTIVE = 0x1, PA_RECURSIVE = 0x2 };
enum { PF_ACTIVE = 0x2, PF_IN_RUN = 0x4, PF_FATAL = 0x8, PF_TRACE = 0x10 };

struct prof_CTS_table {
    int BP_sets = 0;
    std::vector<uint32_t> CTS_addr; // ascending, no duplicates
    int CTS_count() const { return static_cast<int>(CTS_addr.size()); }
};

struct prof_area {
    uint8_t flags = 0;
    uint32_t start_addr = 0, end_addr = 0;
    int32_t inclusive = 0, exclusive = 0, max_inclusive = 0, max_exclusive = 0, entry_count = 0;
    prof_CTS_table entries, exits, calls, callis, jumpis, rets;
};

struct ps_node {
    prof_area *area;
    uint8_t flags;
    int32_t inclusive, exclusive;
};

struct ProfStats {
    uint32_t start_point = 0, stop_point = 0;
    int32_t bp_hits = 0, run_cycles = 0, profile_cycles = 0, entry_count = 0;
};

extern std::vector<prof_area *> plist; // newest first
extern std::vector<ps_node> pstack;
extern ProfStats prof_stats;

void add_to_CTS_table(prof_CTS_table &t, uint32_t addr);
bool in_CTS_table(const prof_CTS_table &t, uint32_t addr);
prof_area *create_prof_area(uint32_t start, uint32_t end);
int find_CTS_addresses(prof_area *a);
prof_area *prof_entry_addr(uint32_t addr);
std::string get_prof_area_name(const prof_area *a);
std::string get_prof_area_fullname(const prof_area *a);
const char *get_prof_area_flags(int flags);
std::string get_symbolic_info(uint32_t addr, size_t size);

// ---- stack, engine ----

void push_area(prof_area *a);
prof_area *pop_area();
void activate_areas(uint32_t addr);
int is_return_instruction(uint32_t addr);
void increment_cycle_counts(int32_t cycles);
void push_and_pop(uint32_t addr);
uint32_t run_to_BP(int32_t *cycles);
uint32_t run_to_CTS_target(uint32_t addr);
void fatal_profiler_error(const char *text, const prof_area *a, uint32_t addr);
void pdebug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void print_prof_area_info(const prof_area *a);
void print_prof_stack();

// ---- breakpoints and stop points ----

int set_prof_BP(uint32_t addr);
int remove_prof_BP(uint32_t addr);
void remove_all_prof_BPs();
int prof_BP_count();                                // target breakpoints the profiler holds
bool setclear_CTS_BPs(prof_CTS_table &t, bool set); // false when a set failed
void pstop_reset();
void pstop_add_addr(uint32_t addr);
bool pstop_addr(uint32_t addr);
const std::vector<uint32_t> &pstop_points();
void prof_area_reset();

// ---- run ----

uint32_t find_func_sym(const char *name, const char *name2, const char *desc, bool warn);
void mark_prof_functions();
uint32_t startup_profiler(uint32_t start);
void profile_engine();
void profile_run(uint32_t start);
void profile_execute();
void prof_reset(); // back to the start state (tests)

// ---- report ----

int create_prof_view(prof_area *a);
int32_t get_area_data(int selector, const prof_area *a);
void sort_view_data();
extern std::vector<prof_area *> viewer;
void print_profile(const std::string &file);
std::string profile_file_name(const std::string &program);

} // namespace armload

#endif
