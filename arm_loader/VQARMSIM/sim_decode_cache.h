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

void sem_func_undecoded();

// Pointers to the program's handlers, actions and condition evaluators as entries and action
// records keep them:
// 32-bit distances from one anchor function of the program image (sem_func_undecoded), so
// that they stay small and a run touches fewer pages. Every such function
// lies in the program image, well within 2 GiB of the anchor (code_distance stops the program
// on one that does not). Reads, assignments, comparisons and calls work as on the plain
// pointers.
namespace code_ref_detail {
inline uintptr_t anchor() { return reinterpret_cast<uintptr_t>(&sem_func_undecoded); }
int32_t code_distance(uintptr_t f);
} // namespace code_ref_detail

// A pointer that may be null (zeroed storage reads as null).
template <typename F> class code_ref {
public:
    code_ref() = default;
    code_ref(F f) : bits_(encode(f)) {}
    operator F() const {
        return bits_ ? reinterpret_cast<F>(code_ref_detail::anchor() + static_cast<intptr_t>(bits_))
                     : nullptr;
    }
    template <typename... A> auto operator()(A... a) const { return static_cast<F>(*this)(a...); }

private:
    static int32_t encode(F f) {
        return f ? code_ref_detail::code_distance(reinterpret_cast<uintptr_t>(f)) : 0;
    }
    int32_t bits_;
};
using action_ref = code_ref<act_func_t>;
using cond_ref = code_ref<cfunc_ptr>;

struct action_struct {
    int32_t _itmp0;
    uint32_t _utmp0, _utmp1, _utmp2, _utmp3, _utmp4, _utmp5, _utmp6;
    action_struct *_ap0, *_ap1, *_ap2, *_ap3;
    action_ref _act_func0, _act_func1, _act_func2, _act_func3;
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

// The handler: zeroed storage reads as sem_func_undecoded (the anchor), so a fresh store from
// calloc is all undecoded without a pass that writes (and so faults in) every page of it.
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
    operator sem_func_t() const {
        return reinterpret_cast<sem_func_t>(code_ref_detail::anchor() + static_cast<intptr_t>(bits_));
    }
    void operator()() const { static_cast<sem_func_t> (*this)(); }

private:
    static int32_t encode(sem_func_t f) {
        return code_ref_detail::code_distance(reinterpret_cast<uintptr_t>(f));
    }
    int32_t bits_;
};

// What a step reads comes first: the direct form and where the threaded loop runs it, the
// persistent record (whose count the ordinary step raises), the address, the handler, the
// direct steps' count; the condition, which only handlers read, lies further on.
struct alignas(32) tid_t {
    fast_op fast;
    // The label of fast's form in the threaded loop that runs this store on this core, set
    // with the record (sim_lib_core.cpp: fast_build): the step jumps through it. Only a record
    // whose tag an address can match holds one (every other tag belongs to another index).
    const void *fast_label;
    persist_t *persist;
    uint32_t address;
    uint32_t size;
    handler_slot sem_func;
    // The direct steps of this entry not yet added to its persistent record's e_count: one
    // add a step, without the record's pointer. get_persist_ptr settles them (for every
    // entry that may point at the record it returns) before anyone reads or repoints one.
    uint32_t e_runs;
    action_ref _act_func0, _act_func1, _act_func2, _act_func3;
    action_struct *_ap0, *_ap1, *_ap2, *_ap3;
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
    cond_ref cond;
    int32_t curr_mode;
    uint32_t last_addr;
    int16_t nregs;
    int16_t pcset;
    int16_t cur_reg;
    bool bp_set;
    bool be8_swap_done;
    uint32_t blk_persist; // where the block's persistent records start in the recorder's list
    // A block of direct steps that starts here (sim_fast_loop.inc): a straight run of records
    // ending at blk_last, valid while blk_epoch is the current block epoch; blk_cnt: runs of
    // it not yet added to its records' e_count, negated. blk_cover: the epoch in which a
    // block covered this entry (whose change then drops every block).
    tid_t *blk_last;
    uint32_t blk_epoch;
    uint32_t blk_cnt;
    uint32_t blk_cover;
    uint16_t blk_n;  // its steps
    bool blk_listed; // on the list of blocks whose counts are pending
    uint8_t blk_it;  // the IT state its run leaves at its end (sim_thumb_block.h)
};

// Stores are most of what a run touches: every byte of an entry costs pages.
static_assert(sizeof(tid_t) == 224, "the entry's size");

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
constexpr uint32_t tid_index(uint32_t a) { return (a >> 1) & (TID_STORE_SIZE - 1); }
// The entry of an address in a store, as the run loops find it (the same as
// &store[tid_index(a)], in fewer host instructions).
inline tid_t *tid_entry(tid_t *store, uint32_t a) {
    static_assert(sizeof(tid_t) % 2 == 0);
    // One multiply: the compiler's shifts and subtractions in its place take more host
    // instructions, and the run loops compute this once per step.
    uintptr_t half = sizeof(tid_t) / 2;
    asm("" : "+r"(half));
    return reinterpret_cast<tid_t *>(reinterpret_cast<char *>(store) +
                                     uintptr_t(a & (2 * TID_STORE_SIZE - 2)) * half);
}

// The entry s bytes of code after e (s even, e's own store): e + s / 2, with one multiply
// where s is not known (as in tid_entry).
inline tid_t *tid_entry_after(tid_t *e, uint32_t s) {
    if (__builtin_constant_p(s)) return e + s / 2;
    uintptr_t half = sizeof(tid_t) / 2;
    asm("" : "+r"(half));
    return reinterpret_cast<tid_t *>(reinterpret_cast<char *>(e) + uintptr_t(s) * half);
}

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
