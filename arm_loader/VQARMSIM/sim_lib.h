// Internal interface of the ARM simulator core: CPU record, decode cache, conditions,
// features and modes, operand actions and the helpers the instruction handlers share.
//
// How a decoder fills a decode-cache entry (tid_t)
// ------------------------------------------------
// A decoder has the signature `inst_type_t fn(uint32_t addr)` and is registered in
// isa_mode_decodeFns[arm|thumb|thumb2] (filled by init_isa_mode_decodeFns, which sim_init
// calls). The A32, Thumb and Thumb-2 decoders live in sim_lib_arm_decode.cpp,
// sim_lib_thumb_decode.cpp and sim_lib_thumb2_decode.cpp; the versions in this branch are
// placeholders that mark every word undecodable, meant to be replaced whole (keep the
// file names, so merging needs no other change). The IT-block state, Thumb/Thumb-2 choice
// and BE-8 swapping live in sim_lib_thumb2_state.cpp, likewise replaceable whole (its BE-8
// part is a no-op placeholder). Define handlers and kinds in your own new files/headers.
// On entry global.iptr points at the entry for addr. The decoder:
//   1. calls tid_begin_decode(addr) (in this header): it frees nothing but clears the
//      operand fields, register-usage masks, cycle_count and action slots, keeps the
//      entry's heap action records for reuse, sets address, persist (get_persist_ptr,
//      inst_type = inst_unknown), size = 4, cond = eval_al, clears dont_set_cc; the
//      decoder then sets sem_func (its preset handler first);
//   2. fetches the word through iMap(addr) (swap with swap32/swap16 when cross_endian);
//   3. sets size (4 or 2), cond = cond_func[c] and insn_ccode = c, sem_func = the handler,
//      the fields _utmp0.._utmp6/_itmp0, and for each operand decoder slot i:
//      `action_struct rec; act_func_t f = decode_mode1(word, &rec);` (null = row does not
//      match), then `tid_set_action(iptr, i, f, rec)`, which copies rec into the entry's
//      record (allocated on first use, reused on re-decode);
//   4. ORs register bits into used_regs, set_regs, first_exec_cycle_regs,
//      first_mem_cycle_regs, regs_with_next_cycle_latency (archv5_and_higher only);
//   5. calls clearAltInsStack() and returns the kind.
// A handler `void sem_func_X()` reads its entry through global.iptr: it first tests
// `if (!cond_passes(global.iptr)) return;`, runs its actions as
// `iptr->_act_func0(iptr->_ap0)` (results in global.shifter / global.mode_N_addr),
// reads registers from global.reg[n].u (reg[15] = address + sz_2_inst), changes the flow
// only by writing global.next_pc (and global.trace_pc = next_pc), and adds its cycles to
// cur_insn_cycle_count (the loop charges 1 when it stays 0). Load handlers may set
// mcycle_latency. Target memory goes through mem_read_* / mem_write_* or the mread_* /
// mwrite_* routines behind them (mem.h).
#ifndef VQARMSIM_SIM_LIB_H
#define VQARMSIM_SIM_LIB_H

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "mem.h"

// ---------------------------------------------------------------------------------------------
// Basic function types.

typedef void (*sem_func_t)(void); // instruction handler
typedef int (*cfunc_ptr)(void);   // condition evaluator: nonzero means execute
typedef int32_t inst_type_t;      // instruction kind

// Kinds shared by every decoder. Each decoder defines its own kinds in its own range.
constexpr inst_type_t inst_unknown = 0;
constexpr inst_type_t inst_default_inst = 1;
constexpr inst_type_t INST_KIND_A32_BASE = 0x100;
constexpr inst_type_t INST_KIND_THUMB_BASE = 0x200;
constexpr inst_type_t INST_KIND_THUMB2_BASE = 0x300;

typedef inst_type_t (*decode_func_t)(uint32_t addr);

// ---------------------------------------------------------------------------------------------
// Operand-action records.

struct action_struct;
typedef void (*act_func_t)(action_struct *ap);

struct action_struct {
    int32_t _itmp0;
    uint32_t _utmp0, _utmp1, _utmp2, _utmp3, _utmp4, _utmp5, _utmp6;
    action_struct *_ap0, *_ap1, *_ap2, *_ap3;
    act_func_t _act_func0, _act_func1, _act_func2, _act_func3;
};

// ---------------------------------------------------------------------------------------------
// Alternate-instruction stack node (per persistent record).

struct AltInsStack_t {
    sem_func_t data;
    uint8_t flags; // 0x1 free, 0x2 top, 0x4 end marker
    AltInsStack_t *next;
};

// Persistent per-address record; records never move once created.
struct persist_struct {
    uint32_t address; // 0xFFFFFFFF: empty chain head
    inst_type_t inst_type;
    AltInsStack_t *sem_func_stack;
    AltInsStack_t *sem_func_stack_last;
    uint32_t e_count;
    persist_struct *next;
};
typedef persist_struct persist_t;

// ---------------------------------------------------------------------------------------------
// Decode-cache entry.

void sem_func_undecoded();

// Set once any decode-cache entry may differ from its zeroed start (every change of an entry
// assigns its handler): until then invalidation has nothing to do, so loading a program does
// not walk (and fault in) the stores.
extern bool tid_entries_used;

// A handler pointer kept so that zeroed storage reads as sem_func_undecoded: a fresh store
// from calloc is all undecoded without a pass that writes (and so faults in) every page of it.
// Reads, assignments, comparisons and calls work as on a plain sem_func_t.
class handler_slot {
  public:
    handler_slot() = default;
    handler_slot(sem_func_t f) : bits_(encode(f)) {}
    handler_slot(const handler_slot &) = default;
    handler_slot &operator=(sem_func_t f) {
        bits_ = encode(f);
        tid_entries_used = true;
        return *this;
    }
    handler_slot &operator=(const handler_slot &o) {
        bits_ = o.bits_;
        tid_entries_used = true;
        return *this;
    }
    operator sem_func_t() const { return decode(bits_); }
    void operator()() const { decode(bits_)(); }

  private:
    static uintptr_t key() { return reinterpret_cast<uintptr_t>(&sem_func_undecoded); }
    static uintptr_t encode(sem_func_t f) { return reinterpret_cast<uintptr_t>(f) ^ key(); }
    static sem_func_t decode(uintptr_t b) { return reinterpret_cast<sem_func_t>(b ^ key()); }
    uintptr_t bits_;
};

struct tid_t {
    uint32_t address;
    uint32_t size;
    handler_slot sem_func;
    persist_t *persist;
    int32_t _itmp0;
    uint32_t _utmp0, _utmp1, _utmp2, _utmp3, _utmp4, _utmp5, _utmp6;
    action_struct *_ap0, *_ap1, *_ap2, *_ap3;
    act_func_t _act_func0, _act_func1, _act_func2, _act_func3;
    cfunc_ptr cond;
    uint32_t insn_ccode;
    int32_t cycle_count;
    int16_t nregs;
    int16_t pcset;
    int16_t cur_reg;
    char *disassembly;
    int32_t thumb;
    bool bp_set;
    uint32_t used_regs;
    uint32_t set_regs;
    uint32_t first_exec_cycle_regs;
    uint32_t first_mem_cycle_regs;
    uint32_t regs_with_next_cycle_latency;
    uint32_t dont_set_cc;
    bool be8_swap_done;
    int32_t curr_mode;
    uint32_t last_addr;
};

// ---------------------------------------------------------------------------------------------
// Status flags and modes.

struct cpsr_struct {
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

union reg_u {
    uint32_t u;
    int32_t s;
};

// ---------------------------------------------------------------------------------------------
// The CPU record.

struct global_t {
    uint32_t pc;
    tid_t *iptr;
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
    struct {
        uint32_t reg[2];
        uint32_t spsr;
    } svc, abt, und, irq;
    struct {
        uint32_t reg[7];
        uint32_t spsr;
    } fiq;
    struct {
        uint32_t reg[7];
    } usr;
    cpsr_t shadow_cpsr;
    uint32_t next_pc;
    uint32_t last_pc;
    uint32_t trace_pc;
    uint32_t old_trace_pc;
    struct {
        reg_u out;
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
extern uint32_t load_pc_mask;
extern cpsr_t shadow_cpsr_copy;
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
// Instruction-set states and decode stores.

enum isa_modes_t { arm = 0, thumb = 1, thumb2 = 2, ISA_MODE_COUNT = 3 };

constexpr uint32_t TID_STORE_SIZE = 8192;

extern tid_t *isa_mode_tid_stores[ISA_MODE_COUNT];
extern decode_func_t isa_mode_decodeFns[ISA_MODE_COUNT];
extern int current_mode; // 1 ARM state, 2 Thumb state

// The three decoders (A32, Thumb, Thumb-2).
inst_type_t arm_mode_decode(uint32_t addr);
inst_type_t thumb_mode_decode(uint32_t addr);
inst_type_t thumb2_mode_decode(uint32_t addr);

void init_isa_mode_decodeFns();
inline void switch_isa_mode(isa_modes_t state) {
    global.decodeFn = isa_mode_decodeFns[state];
    global.tid_store = isa_mode_tid_stores[state];
}
void set_arm_mode();
void set_thumb_mode();

// Entry index of an address in a store. The stores always have TID_STORE_SIZE entries and
// global.tid_mask / tid_offset always hold TID_STORE_SIZE - 1 and 0 (armsim_load), so the
// index uses those values directly and can never leave a store.
inline uint32_t tid_index(uint32_t a) { return (a >> 1) & (TID_STORE_SIZE - 1); }

// ---------------------------------------------------------------------------------------------
// Features.

enum feature_t {
    FEATURE_NONE = -1,
    DSP_FEATURE = 0,
    archv5_FEATURE = 1,
    archv5_and_higher_FEATURE = 2,
    archv5_and_lower_FEATURE = 3,
    archv6_FEATURE = 4,
    archv6_and_higher_FEATURE = 5,
    archv6_and_lower_FEATURE = 6,
    archv6_t2_FEATURE = 7,
    arm_FEATURE = 8,
    arm7_FEATURE = 9,
    arm9t_FEATURE = 10,
    be32_FEATURE = 11,
    media_FEATURE = 12,
    thumb_FEATURE = 13,
    FEATURE_COUNT = 14
};
typedef std::map<std::string, feature_t> feature_map_t;
typedef std::bitset<FEATURE_COUNT> feature_set_t;
extern feature_map_t feature_map;
extern feature_set_t feature_set;

void initFeatureMap();
feature_t findFeature(const std::string &name);
inline bool isFeature(feature_t f) { return f >= 0 && f < FEATURE_COUNT && feature_set.test(f); }
bool isFeature(const std::string &name);
void setFeature(feature_t f);
void setFeature(const std::string &name);
void unsetFeature(feature_t f);
void unsetFeature(const std::string &name);
void clearFeatures();
void updateFeatures();

enum isa_t { ISA_NONE = -1, arm_ISA = 0 };
typedef std::map<std::string, isa_t> isa_map_t;
extern isa_map_t isa_map;
void initISAMap();
isa_t findISA(const std::string &name);
void setISA(isa_t isa);
void setISA(const std::string &name);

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
int eval_ge();
int eval_lt();
int eval_gt();
int eval_le();
int eval_al();
int eval_nv();

// The condition test of a handler; the common "always" needs no call.
inline bool cond_passes(const tid_t *e) {
    const cfunc_ptr c = e->cond;
    return c == eval_al || c() != 0;
}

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
    n &= 31;
    return n ? (v >> n) | (v << (32 - n)) : v;
}
inline uint32_t rotate_left(uint32_t v, uint32_t n) {
    n &= 31;
    return n ? (v << n) | (v >> (32 - n)) : v;
}
inline uint32_t count_set(uint32_t v) {
    return bcount_tbl[v & 0xFF] + bcount_tbl[(v >> 8) & 0xFF] + bcount_tbl[(v >> 16) & 0xFF] +
           bcount_tbl[v >> 24];
}
void free_ap(action_struct *ap);
persist_t *get_persist_ptr(uint32_t address);
void invalidate_decode_new(uint32_t address, uint32_t length);

// Decoder support: start a (re)decode of global.iptr for addr, and store an operand action.
void tid_begin_decode(uint32_t addr);
void tid_set_action(tid_t *e, int slot, act_func_t f, const action_struct &rec);

// ---------------------------------------------------------------------------------------------
// IT-block state and BE-8 swapping (Thumb-2 core).

extern cfunc_ptr thumb2_cond[4];
extern int num_thumb2_cond;
extern int cur_thumb2_pred_condn;
void set_thumb2_condition(int firstcond, int mask);
cfunc_ptr get_thumb2_condition();
void check_and_set_thumb2_mode();
void handle_thumb2_be8_arch();
void readin_swap_be8_memory(int mode, uint32_t address);
void writeback_swap_be8_memory(int mode, uint32_t address);
void fix_be8_thumb2_swap(tid_t *store, int slot, uint32_t address);
void fix_thumb2_tid_stores();

// ---------------------------------------------------------------------------------------------
// Alternate-instruction stack and address sets.

struct AddrSet_t {
    uint32_t data;
    AddrSet_t *next;
};
struct InsAddr_t {
    AddrSet_t *data;
    const char *key;
    InsAddr_t *next;
};
extern InsAddr_t *altInsTable;
extern AddrSet_t *tmpAddrSpace;

void clearAltInsStack();
void pushAltInsStack(sem_func_t handler);
sem_func_t popAltInsStack();
sem_func_t nextAltInsStack();
void resetAltInsStack();
bool atEndAltInsStack();
void addAddrSet(uint32_t a);
void removeAddrSet(uint32_t a);
AddrSet_t *memberAddrSet(uint32_t a);
InsAddr_t *findInsAddr(const char *key);
AddrSet_t *getInsAddr(const char *key);
void addInsAddr(const char *key, AddrSet_t *set);
void removeInsAddr(const char *key);
void addAltInsAddr(const char *key, uint32_t a);
void removeAltInsAddr(const char *key, uint32_t a);
AddrSet_t *memberAltInsAddr(const char *key, uint32_t a);

// ---------------------------------------------------------------------------------------------
// Trace output and display switches.

extern int use_basic_regs, display_branch_addresses, display_debug_indexes, display_values_in_hex;
extern const char *cond_codes[16];
void disassemble_arm_instrn(const char *mnemonic, const char *condition);
void disassemble_thumb_instrn(const char *mnemonic, const char *condition, ...);
void dump_disassembly(int, unsigned long);
void dump_reg_info();
void dump_registerinfo(const reg_u *registers);
[[noreturn]] void help(const char *program);
void set_reg_display(int v);
void display_branch_address(int v);
void display_debug_index(int v);
void display_hex_values(int v);
void switch_to_arm_mode();
void switch_to_thumb_mode();
int is_thumb_mode();

// ---------------------------------------------------------------------------------------------
// Operand decoders and actions (addressing modes, Thumb-2 forms).

act_func_t decode_mode1(uint32_t ir, action_struct *ap);
act_func_t decode_mode2(uint32_t ir, action_struct *ap);
act_func_t decode_mode3(uint32_t ir, action_struct *ap);
act_func_t decode_mode4(uint32_t ir, action_struct *ap);
act_func_t decode_mode5(uint32_t ir, action_struct *ap);
act_func_t decode_modeT2F2PW(uint32_t ir, action_struct *ap);
act_func_t decode_modeT2F3ind(uint32_t ir, action_struct *ap);
act_func_t decode_modeT2FT0(uint32_t ir, action_struct *ap);
act_func_t decode_modeT2FT01(uint32_t ir, action_struct *ap);
act_func_t decode_modeT2ldm(uint32_t ir, action_struct *ap);

void act_func_mode1_immediate(action_struct *ap);
void act_func_mode1_lsl_imm(action_struct *ap);
void act_func_mode1_lsl_reg(action_struct *ap);
void act_func_mode1_lsl_reg_pc(action_struct *ap);
void act_func_mode1_lsr_imm(action_struct *ap);
void act_func_mode1_lsr_reg(action_struct *ap);
void act_func_mode1_lsr_reg_pc(action_struct *ap);
void act_func_mode1_asr_imm(action_struct *ap);
void act_func_mode1_asr_reg(action_struct *ap);
void act_func_mode1_asr_reg_pc(action_struct *ap);
void act_func_mode1_ror_imm(action_struct *ap);
void act_func_mode1_ror_reg(action_struct *ap);
void act_func_mode1_ror_reg_pc(action_struct *ap);
void act_func_mode1_ror_ext(action_struct *ap);
void act_func_mode2_imm_off(action_struct *ap);
void act_func_mode2_scl_reg_off(action_struct *ap);
void act_func_mode2_imm_pst_indx(action_struct *ap);
void act_func_mode2_scl_reg_pst_indx(action_struct *ap);
void act_func_mode3_imm_off(action_struct *ap);
void act_func_mode3_reg_off(action_struct *ap);
void act_func_mode3_imm_pre_indx(action_struct *ap);
void act_func_mode3_reg_pre_indx(action_struct *ap);
void act_func_mode3_imm_pst_indx(action_struct *ap);
void act_func_mode3_reg_pst_indx(action_struct *ap);
void act_func_mode4_inc_after(action_struct *ap);
void act_func_mode4_inc_before(action_struct *ap);
void act_func_mode4_dec_after(action_struct *ap);
void act_func_mode4_dec_before(action_struct *ap);
void act_func_mode5_imm_off(action_struct *ap);
void act_func_mode5_imm_pre_indx(action_struct *ap);
void act_func_mode5_imm_pst_indx(action_struct *ap);
void act_func_mode5_imm_unindx(action_struct *ap);
void act_func_modeT2F2PW_base_imm8_p_w_0(action_struct *ap);
void act_func_modeT2F3ind_base_shfted_index_reg_0(action_struct *ap);
void act_func_modeT2FT0_left_shift_register_0(action_struct *ap);
void act_func_modeT2FT0_logical_right_shift_register_0(action_struct *ap);
void act_func_modeT2FT0_arith_right_shift_register_0(action_struct *ap);
void act_func_modeT2FT0_rot_right_register_0(action_struct *ap);
void act_func_modeT2FT01_left_shift_by_reg_0(action_struct *ap);
void act_func_modeT2FT01_logical_right_shift_by_reg_0(action_struct *ap);
void act_func_modeT2FT01_arith_right_shift_by_reg_0(action_struct *ap);
void act_func_modeT2FT01_rotate_right_by_reg_0(action_struct *ap);
void act_func_modeT2ldm_load_store_mult_0(action_struct *ap);

// Timing, register-usage, set-state, halfword-multiply and coprocessor forms.
act_func_t decode_ldmtiming(uint32_t ir, action_struct *ap);
act_func_t decode_stmtiming(uint32_t ir, action_struct *ap);
act_func_t decode_multtiming(uint32_t ir, action_struct *ap);
act_func_t decode_ruinfo(uint32_t ir, action_struct *ap);
act_func_t decode_setstate(uint32_t ir, action_struct *ap);
act_func_t decode_smlasub(uint32_t ir, action_struct *ap);
act_func_t decode_smulsub(uint32_t ir, action_struct *ap);
act_func_t decode_smlalsub(uint32_t ir, action_struct *ap);
act_func_t decode_coproc(uint32_t ir, action_struct *ap);
act_func_t decode_coprocdata(uint32_t ir, action_struct *ap);
act_func_t decode_coprocload(uint32_t ir, action_struct *ap);
act_func_t decode_coprocstore(uint32_t ir, action_struct *ap);
act_func_t decode_mov2arm(uint32_t ir, action_struct *ap);
act_func_t decode_mov2coproc(uint32_t ir, action_struct *ap);

void act_func_ldmtiming_timing_ldm_0(action_struct *ap);
void act_func_ldmtiming_timing_ldm_1(action_struct *ap);
void act_func_stmtiming_timing_stm_0(action_struct *ap);
void act_func_stmtiming_timing_stm_1(action_struct *ap);
void act_func_multtiming_timing_mult_0(action_struct *ap);
void act_func_multtiming_timing_mult_1(action_struct *ap);
void act_func_ruinfo_reg_usage_info_0(action_struct *ap);
void act_func_ruinfo_reg_usage_info_1(action_struct *ap);
void act_func_setstate_set_state_0(action_struct *ap);
void act_func_setstate_set_state_1(action_struct *ap);
void act_func_smlasub_sub_smla_0(action_struct *ap);
void act_func_smulsub_sub_smul_0(action_struct *ap);
void act_func_smlalsub_sub_smlal_0(action_struct *ap);
void act_func_coproc_default_cpdata(action_struct *ap);
void act_func_coprocdata_default_cpdata(action_struct *ap);
void act_func_coprocload_default_cpld(action_struct *ap);
void act_func_coprocstore_default_cpst(action_struct *ap);
void act_func_mov2arm_default_mv2arm(action_struct *ap);
void act_func_mov2coproc_default_mv2cp(action_struct *ap);

// ---------------------------------------------------------------------------------------------
// Arithmetic, saturation and shift helpers.

union word_t {
    uint32_t w;
    struct {
        int16_t lo, hi;
    } hw;
    struct {
        uint16_t lo, hi;
    } uhw;
    struct {
        int8_t b1, b2, b3, b4;
    } bytes;
    struct {
        uint8_t b1, b2, b3, b4;
    } ubytes;
};
union dword_t {
    struct {
        int32_t lo, hi, dummy1, dummy2;
    } hw;
    struct {
        int32_t b1, b2, b3, b4;
    } bytes;
};

uint32_t calc_clz(uint32_t x);
int signed_does_sat(int32_t x, uint32_t n);
int32_t signed_sat(int32_t x, uint32_t n);
int unsigned_does_sat(int32_t x, uint32_t n);
int32_t unsigned_sat(int32_t x, uint32_t n);
dword_t do_add16(uint32_t op1, uint32_t n, uint32_t m);
dword_t do_addsubx(uint32_t op1, uint32_t n, uint32_t m);
dword_t do_subaddx(uint32_t op1, uint32_t n, uint32_t m);
dword_t do_sub16(uint32_t op1, uint32_t n, uint32_t m);
dword_t do_add8(uint32_t op1, uint32_t n, uint32_t m);
dword_t do_sub8(uint32_t op1, uint32_t n, uint32_t m);
dword_t do_op2_computation(uint32_t op1, uint32_t op2, uint32_t n, uint32_t m);
uint32_t do_op1_computation(uint32_t op1, uint32_t op2, dword_t res);
uint32_t do_S8TO16(uint32_t m, uint32_t nnum, uint32_t r);
uint32_t do_S8TO32(uint32_t m, uint32_t nnum, uint32_t r);
uint32_t do_S16TO32(uint32_t m, uint32_t nnum, uint32_t r);
uint32_t do_U8TO16(uint32_t m, uint32_t nnum, uint32_t r);
uint32_t do_U8TO32(uint32_t m, uint32_t nnum, uint32_t r);
uint32_t do_U16TO32(uint32_t m, uint32_t nnum, uint32_t r);
uint32_t do_SML(uint32_t mreg, uint32_t sreg, uint32_t nnum, uint32_t opc2);
void do_SMLL(uint32_t mreg, uint32_t sreg, uint32_t dlnum, uint32_t dhnum, uint32_t opc2);
uint32_t do_SMM(uint32_t mreg, uint32_t sreg, uint32_t nnum, uint32_t opc2);
uint32_t modify_constant(uint32_t imm);
void do_left_shift(uint32_t val, uint32_t samt);
void do_logical_right_shift(uint32_t val, uint32_t samt);
void do_arith_right_shift(uint32_t val, uint32_t samt);
void do_rotate_right(uint32_t val, uint32_t samt);
void do_mem_op(uint32_t dreg, uint32_t sign, uint32_t load, uint32_t sz, uint32_t addr);

#endif
