// The decode cache: instruction kinds, operand-action records, persistent per-address records,
// the entries of the three decode stores and what decoders use to fill them, and the IT-block
// state that the Thumb-2 decoder reads.
#ifndef VQARMSIM_SIM_DECODE_CACHE_H
#define VQARMSIM_SIM_DECODE_CACHE_H

#include <cstdint>

#include "sim_cpu.h"
#include "sim_fast.h"

// Kinds shared by every decoder. The 16-bit Thumb kinds lie in 96..256 and the Thumb-2 ones
// in 203..266 (the values of their rows); the A32 kinds start above both.
constexpr inst_type_t inst_unknown = 0;
constexpr inst_type_t inst_default_inst = 1;
constexpr inst_type_t INST_KIND_A32_BASE = 0x200;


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
    handler_slot(sem_func_t f) : bits_(encode(f)), run_(bits_) {}
    handler_slot(const handler_slot &) = default;
    handler_slot &operator=(sem_func_t f) {
        bits_ = run_ = encode(f);
        tid_entries_used = true;
        return *this;
    }
    handler_slot &operator=(const handler_slot &o) {
        bits_ = o.bits_;
        run_ = o.run_;
        tid_entries_used = true;
        return *this;
    }
    operator sem_func_t() const { return decode(bits_); }
    // Calls run the stored handler, or the equivalent one that set_fast installed (which
    // leaves the disassembly trace out: traced runs call the stored handler).
    void operator()() const { decode(run_)(); }
    // A handler doing exactly what the stored one does with this entry's operands, with the
    // operand action built in; the stored handler stays what reads back.
    void set_fast(sem_func_t f) { run_ = encode(f); }

  private:
    static uintptr_t key() { return reinterpret_cast<uintptr_t>(&sem_func_undecoded); }
    static uintptr_t encode(sem_func_t f) { return reinterpret_cast<uintptr_t>(f) ^ key(); }
    static sem_func_t decode(uintptr_t b) { return reinterpret_cast<sem_func_t>(b ^ key()); }
    uintptr_t bits_;
    uintptr_t run_;
};

// What a step reads comes first, so that an entry's hot part shares as few cache lines as
// it can: the direct form fills the first line.
struct alignas(64) tid_t {
    fast_op fast;
    uint32_t address;
    uint32_t size;
    handler_slot sem_func;
    cfunc_ptr cond;
    persist_t *persist;
    action_struct *_ap0;
    act_func_t _act_func0;
    int32_t cycle_count;
    uint32_t dont_set_cc;
    int32_t _itmp0;
    uint32_t _utmp0, _utmp1, _utmp2, _utmp3, _utmp4, _utmp5, _utmp6;
    uint32_t used_regs;
    uint32_t set_regs;
    uint32_t first_exec_cycle_regs;
    uint32_t first_mem_cycle_regs;
    uint32_t regs_with_next_cycle_latency;
    uint32_t insn_ccode;
    action_struct *_ap1, *_ap2, *_ap3;
    act_func_t _act_func1, _act_func2, _act_func3;
    int16_t nregs;
    int16_t pcset;
    int16_t cur_reg;
    char *disassembly;
    int32_t thumb;
    bool bp_set;
    bool be8_swap_done;
    int32_t curr_mode;
    uint32_t last_addr;
};

static_assert(sizeof(tid_t) == 256, "an entry's index scales by a shift");

// ---------------------------------------------------------------------------------------------
// Instruction-set states and decode stores.

enum isa_modes_t { arm = 0, thumb = 1, thumb2 = 2, ISA_MODE_COUNT = 3 };

constexpr uint32_t TID_STORE_SIZE = 8192;

extern tid_t *isa_mode_tid_stores[ISA_MODE_COUNT];

// A zeroed store of TID_STORE_SIZE entries whose pages are touched only when used, and its
// release.
tid_t *tid_store_new();
void tid_store_release(tid_t *store);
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
// The condition test, entry records and decoder support.

// The condition test of a handler; the common "always" needs no call.
inline bool cond_passes(const tid_t *e) {
    const cfunc_ptr c = e->cond;
    return c == eval_al || c() != 0;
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

#endif
