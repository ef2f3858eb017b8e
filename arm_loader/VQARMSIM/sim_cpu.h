// The simulated CPU: status flags and modes, the CPU record and the core state around it,
// the run and mode services, conditions, breakpoints and register accessors.
#ifndef VQARMSIM_SIM_CPU_H
#define VQARMSIM_SIM_CPU_H

#include <cstdint>
#include <cstdio>

#include "mem.h"

// ---------------------------------------------------------------------------------------------
// Basic function types.

typedef void (*sem_func_t)(void); // instruction handler
typedef int (*cfunc_ptr)(void);   // condition evaluator: nonzero means execute
typedef int32_t inst_type_t;      // instruction kind
typedef inst_type_t (*decode_func_t)(uint32_t addr);

// Records of the decode cache (sim_decode_cache.h).
struct tid_t;
// Declared without its body because sim_decode_cache.h includes this header; global_t can
// therefore hold pointers to these records but not the records themselves.
struct persist_struct;
typedef persist_struct persist_t;

// ---------------------------------------------------------------------------------------------
// Status flags and modes.

struct cpsr_struct {
    // Each flag fills a word as 0 or 1. Setters such as set_nzcv store only the low byte, so a
    // stray upper bit would survive and make a cleared flag read as nonzero.
    uint32_t flag_n, flag_z, flag_c, flag_v, flag_i, flag_f, flag_t, flag_q;
    uint32_t mode;
    uint32_t flag_ge[4];
};
typedef cpsr_struct cpsr_t;

enum cpu_mode_t : uint32_t {
    user_mode = 16,
    fast_interrupt_mode = 17,
    interrupt_mode = 18,
    supervisor_mode = 19,
    abort_mode = 23,
    undefined_mode = 27,
    system_mode = 31
};

enum ENDIAN_TYPES : uint32_t { TARG_BIG_ENDIAN = 1, TARG_LITTLE_ENDIAN = 2 };

// Two views of the same 32 bits: 0xFFFFFFFF in u reads as -1 in s.
union reg_u {
    uint32_t u;
    int32_t s;
};

// ---------------------------------------------------------------------------------------------
// The CPU record.

struct global_t {
    uint32_t pc;
    tid_t *iptr;
    // Must change together with decodeFn, as switch_isa_mode does, since entries decoded for one
    // instruction set mean nothing to another. Addresses 16384 bytes apart share an entry: 0x4 and
    // 0x4004 both give index 2, so the entry's own address has to be compared.
    tid_t *tid_store;
    uint32_t tid_size;
    decode_func_t decodeFn;
    uint32_t tid_mask;
    uint32_t tid_offset;
    uint32_t target_endian;
    persist_t *persist_store;
    uint32_t sz_1_inst;
    uint32_t sz_2_inst;
    reg_u reg[16];
    uint32_t spsr;
    uint32_t cpsr;
    // ARM banks R13 and R14 for these modes, hence two registers beside the saved status word.
    struct {
        uint32_t reg[2];
        uint32_t spsr;
    } svc, abt, und, irq;
    // FIQ also banks R8 to R12, which makes seven.
    struct {
        uint32_t reg[7];
        uint32_t spsr;
    } fiq;
    // No spsr here: user mode has no saved status word.
    struct {
        uint32_t reg[7];
    } usr;
    cpsr_t shadow_cpsr;
    uint32_t next_pc;
    uint32_t last_pc;
    // Direct forms store the target here when a branch is taken or R15 is loaded; those that fall
    // through leave it alone.
    uint32_t trace_pc;
    uint32_t old_trace_pc;
    struct {
        reg_u out;
        // The carry is bit 0 only. A shift may leave other bits above it, as v >> (a - 1) does, so
        // compute masks it with 1.
        uint32_t carry;
    } shifter;
    uint32_t coproc_val;
    reg_u cproc_reg[16][16];
    uint32_t cpu_mode;
    uint32_t mode_2_addr, mode_3_addr, mode_4_addr, mode_5_addr;
    uint32_t swi_num;
    uint32_t high_vectors;
    uint64_t cycles;
    uint32_t insts;
    struct {
        uint32_t quiet, disassembly, reg_info, status, count;
    } sim;
};

extern global_t global;

// ---------------------------------------------------------------------------------------------
// Other core state.

extern int32_t cur_insn_cycle_count;
extern uint32_t current_pc;
extern uint64_t tot_cycl_count;
// Applied to a word loaded into R15 after its Thumb bit has been tested; masking first could lose
// that bit.
extern uint32_t load_pc_mask;
extern cpsr_t shadow_cpsr_copy;
// Indexed by the 4-bit condition code. The order must match cond_rule, from which the direct forms
// take their conditions.
extern cfunc_ptr cond_func[16];
extern const char *ccode_array[16];
extern const uint8_t bcount_tbl[256];
extern int do_reset, thumb_mode, dump_disasm, dump_reginfo, pc_trace, dbg_info;
extern FILE *pc_trace_file;
extern bool init_done;
extern bool bp_hit;

// Interlock model of the arm9e loop.
extern uint32_t mcycle_latency;
extern uint32_t last_set_regs;
extern uint32_t last_mcycle_latency;
extern uint32_t last_regs_with_next_cycle_latency;
extern uint64_t tot_cycl_latency;

// ---------------------------------------------------------------------------------------------
// Modes and status word.

void read_cpsr();
void write_cpsr();
void set_cpu_mode(uint32_t mode);
void reset_arm();
int InAPrivilegedMode();
int CurrentModeHasSPSR();

// ---------------------------------------------------------------------------------------------
// Core services.

void armsim_set_targ(const char *arch_name, const char *endian, int quiet);
void sim_init();
void armsim_load();
void sim_load(FILE *f);
void cload(FILE *f, uint32_t *pc, uint32_t *target_endian);
void sim_loop();
int sim_run(uint32_t count);
void undef_instruction();
void exitsim(int code);
void initialize_exception_handlers();
void default_exception_handler(int sig);

int eval_eq();
int eval_ne();
int eval_cs();
int eval_cc();
int eval_mi();
int eval_pl();
int eval_vs();
int eval_vc();
int eval_hi();
int eval_ls();
// Signed comparison is N == V: comparing 0x80000000 with 1 gives 0x7FFFFFFF, N 0 and V 1, so GE
// fails as it should.
int eval_ge();
int eval_lt();
int eval_gt();
int eval_le();
// cond_passes compares against this function's address to skip the call.
int eval_al();
int eval_nv();

// Breakpoints.
extern uint32_t cur_bp_index; // slots in use (cleared slots are reused)
void sim_set_breakpoint(uint32_t address);
void sim_reset_breakpoint(uint32_t address);
void sim_reset_all_breakpoints();
bool breakpoint_set_at_addr(uint32_t address);

// Accessors.
uint32_t get_reg_val(uint32_t i);
void set_reg_val(uint32_t i, uint32_t v);
uint32_t get_curpc();
uint32_t get_sim_count();
void set_sim_status(uint32_t s);
uint32_t get_sim_status();
uint64_t get_cycle_count();
uint32_t get_endian();
void set_endian(uint32_t e);
uint32_t master_clock();
uint32_t get_pc();

// Helpers.
inline uint32_t rotate_right(uint32_t v, uint32_t n) {
    // A count of 0 after masking returns v, because shifting by 32 is undefined in C++. Example:
    // 0xF1 rotated by 4 gives 0xF | 0x10000000 = 0x1000000F.
    n &= 31;
    return n ? (v >> n) | (v << (32 - n)) : v;
}
inline uint32_t rotate_left(uint32_t v, uint32_t n) {
    n &= 31;
    return n ? (v << n) | (v >> (32 - n)) : v;
}
inline uint32_t count_set(uint32_t v) {
    // One lookup per byte; v >> 24 needs no mask, being at most 255.
    return bcount_tbl[v & 0xFF] + bcount_tbl[(v >> 8) & 0xFF] + bcount_tbl[(v >> 16) & 0xFF] +
           bcount_tbl[v >> 24];
}

#endif
