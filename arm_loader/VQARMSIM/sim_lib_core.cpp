// The simulated CPU record, decode stores, persistent records, run loops, conditions,
// undefined-instruction exception, breakpoints and host-signal handling.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "mxi.h"
#include "sim_fast_a32.h"
#include "sim_fast_thumb.h"
#include "sim_fast_step.h"
#include "sim_lib.h"
#include "sim_thumb_block.h"
#include "sim_thumb_decode.h"

// A window's test is a few instructions, which every memory form of the threaded loops runs:
// inline there too, where the loops' size would have the compiler call it.
[[gnu::always_inline]] inline uint8_t *window_at(const mem_window &w, uint32_t a, uint32_t n);

global_t global;

int32_t cur_insn_cycle_count;
uint32_t current_pc;
uint64_t tot_cycl_count;
uint32_t load_pc_mask;
cpsr_t shadow_cpsr_copy;
int do_reset, thumb_mode, dump_disasm, dump_reginfo, pc_trace, dbg_info;
FILE *pc_trace_file;
bool init_done;
bool tid_entries_used;
bool bp_hit;

uint32_t mcycle_latency;
uint32_t last_set_regs;
uint32_t last_mcycle_latency;
uint32_t last_regs_with_next_cycle_latency;
uint64_t tot_cycl_latency;

tid_t *isa_mode_tid_stores[ISA_MODE_COUNT];
decode_func_t isa_mode_decodeFns[ISA_MODE_COUNT];

const char *ccode_array[16] = {"EQ", "NE", "CS", "CC", "MI", "PL", "VS", "VC",
                               "HI", "LS", "GE", "LT", "GT", "LE", "AL", ""};

static constexpr uint8_t bc(unsigned v) { return v ? static_cast<uint8_t>((v & 1) + bc(v >> 1)) : 0; }
#define B4(n) bc(n), bc(n + 1), bc(n + 2), bc(n + 3)
#define B16(n) B4(n), B4(n + 4), B4(n + 8), B4(n + 12)
#define B64(n) B16(n), B16(n + 16), B16(n + 32), B16(n + 48)
const uint8_t bcount_tbl[256] = {B64(0), B64(64), B64(128), B64(192)};
#undef B4
#undef B16
#undef B64

// ---------------------------------------------------------------------------------------------
// Conditions.

#define F global.shadow_cpsr
int eval_eq() { return F.flag_z != 0; }
int eval_ne() { return F.flag_z == 0; }
int eval_cs() { return F.flag_c != 0; }
int eval_cc() { return F.flag_c == 0; }
int eval_mi() { return F.flag_n != 0; }
int eval_pl() { return F.flag_n == 0; }
int eval_vs() { return F.flag_v != 0; }
int eval_vc() { return F.flag_v == 0; }
int eval_hi() { return F.flag_c != 0 && F.flag_z == 0; }
int eval_ls() { return F.flag_c == 0 || F.flag_z != 0; }
int eval_ge() { return (F.flag_n != 0) == (F.flag_v != 0); }
int eval_lt() { return (F.flag_n != 0) != (F.flag_v != 0); }
int eval_gt() { return F.flag_z == 0 && (F.flag_n != 0) == (F.flag_v != 0); }
int eval_le() { return F.flag_z != 0 || (F.flag_n != 0) != (F.flag_v != 0); }
int eval_al() { return 1; }
int eval_nv() { return 0; }
#undef F

cfunc_ptr cond_func[16] = {eval_eq, eval_ne, eval_cs, eval_cc, eval_mi, eval_pl, eval_vs, eval_vc,
                           eval_hi, eval_ls, eval_ge, eval_lt, eval_gt, eval_le, eval_al, eval_nv};

// ---------------------------------------------------------------------------------------------
// Breakpoints: a growable table whose cleared slots are reused, plus a per-bucket count so
// that the step only searches when its address bucket holds a breakpoint.

static constexpr uint32_t BP_EMPTY = 0xFFFFFFFFu; // an emptied slot matches no address
static constexpr uint32_t BP_BUCKETS = 8192;
static std::vector<uint32_t> target_breakpoints;
static std::vector<bool> bp_slot_used;
uint32_t cur_bp_index;
static uint16_t bp_bucket[BP_BUCKETS];
static uint32_t bp_live; // breakpoints set: a run with none skips the per-step test

static inline uint32_t bp_hash(uint32_t a) { return (a >> 1) & (BP_BUCKETS - 1); }

// A breakpoint address runs through the ordinary step (which tests for breakpoints): setting or
// clearing one drops the records built at its index, and records are built without a direct
// form at a breakpoint's address.
static void block_touch(const tid_t *x);
static void blocks_drop_all();
static void blocks_settle();
// The tag of a record that is not built, in the entry of address a: one of another index, so
// that no address that finds this entry matches it (the threaded loops jump through the
// labels of the records whose tags match).
static constexpr uint32_t unbuilt_tag(uint32_t a) { return a ^ 2u; }
static_assert(tid_index(unbuilt_tag(0)) != tid_index(0));
static void fast_forget(uint32_t address) {
    for (tid_t *store : isa_mode_tid_stores)
        if (store) {
            block_touch(&store[tid_index(address)]);
            store[tid_index(address)].fast.tag = unbuilt_tag(address);
        }
}

static int bp_find(uint32_t address) {
    if (bp_bucket[bp_hash(address)] == 0) return -1;
    for (uint32_t i = 0; i < cur_bp_index; ++i)
        if (bp_slot_used[i] && target_breakpoints[i] == address) return static_cast<int>(i);
    return -1;
}

void sim_set_breakpoint(uint32_t address) {
    if (bp_find(address) >= 0) return;
    uint32_t slot = cur_bp_index;
    for (uint32_t i = 0; i < cur_bp_index; ++i)
        if (!bp_slot_used[i]) {
            slot = i;
            break;
        }
    if (slot == cur_bp_index) {
        if (target_breakpoints.size() <= slot) {
            size_t n = target_breakpoints.empty() ? TRG_MAX_BREAKS : target_breakpoints.size() * 2;
            target_breakpoints.resize(n, BP_EMPTY);
            bp_slot_used.resize(n, false);
        }
        ++cur_bp_index;
    }
    target_breakpoints[slot] = address;
    bp_slot_used[slot] = true;
    fast_forget(address);
    ++bp_bucket[bp_hash(address)];
    ++bp_live;
}

void sim_reset_breakpoint(uint32_t address) {
    int i = bp_find(address);
    if (i < 0) return;
    bp_slot_used[i] = false;
    target_breakpoints[i] = BP_EMPTY;
    fast_forget(address);
    --bp_bucket[bp_hash(address)];
    --bp_live;
}

void sim_reset_all_breakpoints() {
    for (uint32_t i = 0; i < cur_bp_index; ++i) {
        if (bp_slot_used[i]) fast_forget(target_breakpoints[i]);
        bp_slot_used[i] = false;
        target_breakpoints[i] = BP_EMPTY;
    }
    cur_bp_index = 0;
    bp_live = 0;
    std::memset(bp_bucket, 0, sizeof bp_bucket);
}

bool breakpoint_set_at_addr(uint32_t address) {
    if (bp_find(address) < 0) return false;
    bp_hit = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Persistent records: the head of each chain lives in the store; later records are linked
// behind it in ascending order. Records never move, so an entry's pointer stays its own.

int32_t code_ref_detail::code_distance(uintptr_t f) {
    const intptr_t d = static_cast<intptr_t>(f - anchor());
    if (d != static_cast<int32_t>(d)) {
        std::fputs("armsim: internal error: a handler outside the program image\n", stderr);
        std::abort();
    }
    return static_cast<int32_t>(d);
}

// The direct steps that the entries at index i of the stores hold in e_runs, added to their
// records.
static void runs_settle(uint32_t i) {
    for (tid_t *store : isa_mode_tid_stores)
        if (store && store[i].e_runs != 0) {
            store[i].persist->e_count += store[i].e_runs;
            store[i].e_runs = 0;
        }
}

// A record's count is read through here: the counts that blocks and the entries of its
// index hold for it are settled first (a decode repoints an entry only through here).
persist_t *get_persist_ptr(uint32_t a) {
    blocks_settle();
    runs_settle(tid_index(a));
    persist_t *head = &global.persist_store[tid_index(a)];
    if (head->address == 0xFFFFFFFFu) {
        std::memset(head, 0, sizeof *head);
        head->address = a;
        return head;
    }
    if (head->address == a) return head;
    persist_t *prev = head;
    persist_t *cur = head->next;
    while (cur && cur->address < a) {
        prev = cur;
        cur = cur->next;
    }
    if (cur && cur->address == a) return cur;
    auto *rec = static_cast<persist_t *>(sim_calloc(1, sizeof(persist_t)));
    rec->address = a;
    rec->next = cur;
    prev->next = rec;
    return rec;
}

// Action records come from blocks of the heap, thousands per program: no allocator header
// each, and freed records are reused first (linked through _ap0).
namespace {
constexpr size_t kActionBlock = 512;
// The blocks stay for the process (entries point into them), and so does this list, which
// keeps them in reach of leak checkers after static destruction.
std::vector<action_struct *> &action_blocks = *new std::vector<action_struct *>;
action_struct *action_free_list;
size_t action_block_left;

action_struct *action_new() {
    action_struct *ap = action_free_list;
    if (ap) {
        action_free_list = ap->_ap0;
        *ap = action_struct{};
        return ap;
    }
    if (action_block_left == 0) {
        action_blocks.push_back(
            static_cast<action_struct *>(sim_calloc(kActionBlock, sizeof(action_struct))));
        action_block_left = kActionBlock;
    }
    return &action_blocks.back()[--action_block_left];
}
} // namespace

void free_ap(action_struct *ap) {
    if (!ap) return;
    free_ap(ap->_ap0);
    free_ap(ap->_ap1);
    free_ap(ap->_ap2);
    free_ap(ap->_ap3);
    ap->_ap0 = action_free_list;
    action_free_list = ap;
}

void tid_begin_decode(uint32_t addr) {
    tid_t *e = global.iptr;
    block_touch(e);
    e->blk_epoch = 0;
    e->fast = fast_op{};
    e->fast.tag = unbuilt_tag(addr);
    e->address = addr;
    e->size = 4;
    e->persist = get_persist_ptr(addr);
    e->persist->inst_type = inst_unknown;
    e->_itmp0 = 0;
    e->_utmp0 = e->_utmp1 = e->_utmp2 = e->_utmp3 = e->_utmp4 = e->_utmp5 = e->_utmp6 = 0;
    e->_act_func0 = e->_act_func1 = e->_act_func2 = e->_act_func3 = nullptr;
    e->cond = eval_al;
    e->insn_ccode = 14;
    e->cycle_count = 0;
    e->nregs = e->pcset = e->cur_reg = 0;
    e->used_regs = e->set_regs = 0;
    e->first_exec_cycle_regs = e->first_mem_cycle_regs = e->regs_with_next_cycle_latency = 0;
    e->dont_set_cc = 0;
}

void tid_set_action(tid_t *e, int slot, act_func_t f, const action_struct &rec) {
    action_struct **ap;
    action_ref *fp;
    switch (slot) {
    case 0: ap = &e->_ap0, fp = &e->_act_func0; break;
    case 1: ap = &e->_ap1, fp = &e->_act_func1; break;
    case 2: ap = &e->_ap2, fp = &e->_act_func2; break;
    default: ap = &e->_ap3, fp = &e->_act_func3; break;
    }
    if (!*ap) {
        *ap = action_new();
    } else {
        // A reused record may still own children of an earlier decode.
        free_ap((*ap)->_ap0);
        free_ap((*ap)->_ap1);
        free_ap((*ap)->_ap2);
        free_ap((*ap)->_ap3);
    }
    **ap = rec;
    *fp = f;
}

void invalidate_decode_new(uint32_t address, uint32_t length) {
    if (!tid_entries_used) return; // every entry is still undecoded, with no BE-8 swap
    uint32_t n = length / 2;
    for (int s = 0; s < ISA_MODE_COUNT; ++s) {
        tid_t *store = isa_mode_tid_stores[s];
        if (!store) continue;
        if (s == thumb2 && store == isa_mode_tid_stores[thumb]) continue;
        uint32_t a = address;
        for (uint32_t i = 0; i < n; ++i, a += 2) {
            uint32_t slot = tid_index(a);
            block_touch(&store[slot]);
            store[slot].sem_func = sem_func_undecoded;
            store[slot].fast.tag = unbuilt_tag(a);
            fix_be8_thumb2_swap(store, static_cast<int>(slot), a);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Initialisation.

void set_endian(uint32_t e) {
    global.target_endian = e;
    g_target_endian = e;
    cross_endian = little_endian_host ^ static_cast<int>(e - 1);
}

static void select_sim_loop();

void init_isa_mode_decodeFns() {
    isa_mode_decodeFns[arm] = arm_mode_decode;
    isa_mode_decodeFns[thumb] = thumb_mode_decode;
    isa_mode_decodeFns[thumb2] = thumb2_mode_decode;
}

static void initial_state(bool arm7_switches) {
    if (do_reset) {
        do_reset = 0;
        reset_arm();
    } else {
        global.shadow_cpsr.mode = supervisor_mode;
        global.cpu_mode = supervisor_mode;
    }
    if (thumb_mode)
        set_thumb_mode();
    else
        set_arm_mode();
    global.old_trace_pc = global.trace_pc + 1;
    global.trace_pc = global.pc;
    if (arm7_switches) {
        load_pc_mask = 0xFFFFFFFCu;
        if (dump_disasm) {
            global.sim.disassembly = 1;
            dump_disasm = 0;
        }
        if (dump_reginfo) {
            global.sim.reg_info = 1;
            dump_reginfo = 0;
        }
    } else {
        load_pc_mask = 0xFFFFFFFEu;
    }
}

void sim_init() {
    initISAMap();
    initFeatureMap();
    initialize_exception_handlers();
    init_isa_mode_decodeFns();
    if (isFeature(arm7_FEATURE))
        initial_state(true);
    else if (isFeature(archv5_and_higher_FEATURE) || isFeature(archv6_FEATURE))
        // The ARMv6 names start like the other cores: supervisor mode, ARM state.
        initial_state(false);
    select_sim_loop();
}

// Stores are mapped zeroed pages, touched only when used; page-aligned, so that the A32
// entries (every other one) start on a cache line, with their hot part in it. Behind the last
// entry lie two guards, whose odd tags no address has: a direct step that finds its next
// entry beside its own (sim_fast_loop.inc) ends its stretch there instead of wrapping. A
// zeroed tag is of index 0: the first entry alone, which address 0 finds, gets another.
constexpr uint32_t kStoreGuards = 2;
constexpr size_t kStoreBytes = (TID_STORE_SIZE + kStoreGuards) * sizeof(tid_t);

tid_t *tid_store_new() {
    static_assert(2 * sizeof(tid_t) % 64 == 0 && 4096 % alignof(tid_t) == 0);
    void *p = mmap(nullptr, kStoreBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "Out of host memory in the ARM simulator\n");
        std::exit(1);
    }
    tid_t *store = static_cast<tid_t *>(p);
    for (uint32_t i = 0; i < kStoreGuards; ++i) store[TID_STORE_SIZE + i].fast.tag = 1;
    store[0].fast.tag = unbuilt_tag(0);
    return store;
}

void tid_store_release(tid_t *store) {
    if (!store) return;
    blocks_drop_all();
    for (uint32_t i = 0; i < TID_STORE_SIZE; ++i)
        if (store[i].e_runs != 0) store[i].persist->e_count += store[i].e_runs;
    munmap(store, kStoreBytes);
}

void armsim_load() {
    blocks_drop_all();
    global.tid_mask = TID_STORE_SIZE - 1;
    global.tid_size = TID_STORE_SIZE;
    global.tid_offset = 0;
    for (int s = 0; s < ISA_MODE_COUNT; ++s) {
        // Zeroed entries hold address 0 and sem_func_undecoded (handler_slot).
        isa_mode_tid_stores[s] = tid_store_new();
    }
    global.tid_store = isa_mode_tid_stores[arm];
    global.decodeFn = isa_mode_decodeFns[arm] ? isa_mode_decodeFns[arm] : arm_mode_decode;
    global.persist_store = static_cast<persist_t *>(sim_calloc(TID_STORE_SIZE, sizeof(persist_t)));
    for (uint32_t i = 0; i < TID_STORE_SIZE; ++i) global.persist_store[i].address = 0xFFFFFFFFu;
}

void cload(FILE *, uint32_t *, uint32_t *) {}

void sim_load(FILE *f) {
    std::memset(&global, 0, sizeof global);
    uint32_t pc = 0, endian = 0;
    cload(f, &pc, &endian);
    global.pc = pc;
    armsim_load();
}

void sem_func_undecoded() {
    global.decodeFn(global.pc);
    sem_func_t h = global.iptr->sem_func;
    if (h != sem_func_undecoded) h();
}

// ---------------------------------------------------------------------------------------------
// Undefined-instruction exception.

void undef_instruction() {
    read_cpsr();
    uint32_t saved = global.cpsr;
    uint32_t ret = global.iptr ? global.iptr->address + 4 : global.pc + 4;
    set_arm_mode();
    set_cpu_mode(undefined_mode);
    read_cpsr();
    global.reg[14].u = ret;
    global.spsr = saved;
    global.cpsr = (global.cpsr & ~0x3Fu) | undefined_mode | 0x80u;
    write_cpsr();
    global.next_pc = 4;
    global.trace_pc = 4;
    bp_hit = true;
}

// ---------------------------------------------------------------------------------------------
// Run loops.

static inline void write_trace() {
    if (pc_trace && global.old_trace_pc != global.trace_pc) {
        if (pc_trace_file) std::fprintf(pc_trace_file, "%10u 0x%08x\n", global.insts, global.trace_pc);
        global.old_trace_pc = global.trace_pc;
    }
}

static inline void count_execution(tid_t *e) {
    if (e->persist) ++e->persist->e_count;
}

enum class loop_kind { none, v4, v5, v6, t2 };
static loop_kind sim_loop_kind = loop_kind::none;

// What a run keeps in registers between steps: the interlock window, which only the loop
// reads and writes. `load` and `store` move it between these copies and the globals.
struct run_state : interlock_window {
    // Thumb-2: whether the store being run is the one both Thumb decoders share, worked out
    // again only when a step leaves another store current (a change of state always does).
    const tid_t *seen_store;
    bool shared;

    void load() {
        unpack(last_set_regs);
        last_mlat = last_mcycle_latency;
        last_next = last_regs_with_next_cycle_latency;
        tot_lat = tot_cycl_latency;
        seen_store = nullptr;
        shared = false;
    }
    void store() const {
        last_set_regs = packed();
        last_mcycle_latency = last_mlat;
        last_regs_with_next_cycle_latency = last_next;
        tot_cycl_latency = tot_lat;
    }
    bool shared_store() {
        if (global.tid_store != seen_store) {
            seen_store = global.tid_store;
            shared = current_mode != 1 && isa_mode_tid_stores[thumb] == isa_mode_tid_stores[thumb2] &&
                     global.tid_store == isa_mode_tid_stores[thumb];
        }
        return shared;
    }
};

// One step of the loop of kind K. With Checked, everything the trace and dump switches can
// show is current after the step; without, the run keeps the interlock window in `st` and
// sim_run brings tot_cycl_count and the globals up to date when it returns (nothing reads
// them in between unless one of those switches is on). First: the step may see bp_hit set
// by the step before. Bp: a breakpoint is set somewhere (breakpoints change only between
// runs), so the step tests its address. Be8: the Thumb-2 loop swaps instruction bytes.
// Returns false when it stopped at a breakpoint.
template <loop_kind K, bool Checked, bool First, bool Bp, bool Be8> static inline bool step(run_state &st) {
    const uint32_t pc = global.pc;
    global.reg[15].u = pc + global.sz_2_inst;
    cur_insn_cycle_count = 0;
    int it_count = 0, it_index = 0;
    if constexpr (K == loop_kind::t2) {
        // The IT state advances only for a step that executes: a breakpoint stop restores it.
        it_count = num_thumb2_cond;
        if (it_count != 0) {
            it_index = cur_thumb2_pred_condn;
            num_thumb2_cond = it_count - 1;
            cur_thumb2_pred_condn = it_index + 1;
        }
        if constexpr (Be8) handle_thumb2_be8_arch();
    } else {
        global.next_pc = pc + global.sz_1_inst;
        if constexpr (K == loop_kind::v5) mcycle_latency = 0;
    }
    tid_t *e;
    bool keep_flags = false;
    if constexpr (K == loop_kind::t2) {
        // In Thumb state the 16- and 32-bit decoders share one store: the halfword at pc,
        // which chooses the decoder, is read only when the entry must be decoded.
        const bool shared = st.shared_store();
        if (!shared) thumb_decode::set_thumb2_mode_at(pc);
        e = tid_entry(global.tid_store, pc);
        global.iptr = e;
        // Decode before reading size and dont_set_cc, also for an undecoded slot whose
        // address already matches, so the step continues at the right place.
        if (e->address != pc || e->sem_func == sem_func_undecoded) {
            if (shared) thumb_decode::set_thumb2_mode_at(pc);
            global.decodeFn(pc);
        }
        if constexpr (Checked) current_pc = e->address;
        keep_flags = e->dont_set_cc == 1;
        if (keep_flags) shadow_cpsr_copy = global.shadow_cpsr;
        global.next_pc = pc + e->size;
    } else {
        e = tid_entry(global.tid_store, pc);
        global.iptr = e;
        if (e->address != pc) global.decodeFn(pc);
        if constexpr (K == loop_kind::v5 && Checked) current_pc = e->address;
    }
    // Breakpoint test: a stop leaves bp_hit set, so the next step executes.
    if constexpr (Bp) {
        bool stop = false;
        if (First && bp_hit)
            bp_hit = false;
        else if (bp_bucket[bp_hash(pc)] != 0)
            stop = breakpoint_set_at_addr(pc);
        if (stop) {
            if constexpr (K == loop_kind::t2) {
                if (it_count != 0) {
                    num_thumb2_cond = it_count;
                    cur_thumb2_pred_condn = it_index;
                }
            }
            return false;
        }
    } else if constexpr (First) {
        bp_hit = false;
    }
    if constexpr (Checked && K != loop_kind::v5 && K != loop_kind::t2) current_pc = e->address;
    e->sem_func();
    global.last_pc = pc;
    global.pc = global.next_pc;
    if constexpr (Checked) write_trace();
    if constexpr (K == loop_kind::t2) {
        if (keep_flags) global.shadow_cpsr = shadow_cpsr_copy;
    }
    count_execution(e);
    if constexpr (K == loop_kind::v5) {
        const int32_t cyc = interlock_accounting(masks_of(e), cur_insn_cycle_count, st);
        cur_insn_cycle_count = cyc;
        global.cycles += static_cast<uint64_t>(static_cast<int64_t>(cyc));
    } else if constexpr (K != loop_kind::v6) {
        int32_t cyc = cur_insn_cycle_count;
        if (cyc == 0) cur_insn_cycle_count = cyc = 1;
        global.cycles += static_cast<uint64_t>(static_cast<int64_t>(cyc));
    }
    ++global.insts;
    if constexpr (Checked) {
        tot_cycl_count = global.cycles;
        st.store();
        if (K == loop_kind::v4 && global.sim.reg_info) dump_reg_info();
        if (dump_reginfo) dump_registerinfo(global.reg);
    }
    return true;
}

static bool be8_run() { return !isFeature(be32_FEATURE) && global.target_endian == TARG_BIG_ENDIAN; }

// Up to count steps; stops after a step that leaves bp_hit set. Only the first step of a
// run can find bp_hit set: every later one follows a step that left it clear.
template <loop_kind K, bool Checked, bool Bp, bool Be8> static void steps(uint32_t count, run_state &st) {
    if (count != 0 && step<K, Checked, true, Bp, Be8>(st))
        for (uint32_t i = 1; i < count && !bp_hit; ++i)
            if (!step<K, Checked, false, Bp, Be8>(st)) break;
}

template <loop_kind K, bool Checked> static void steps(uint32_t count, run_state &st) {
    const bool bp = bp_live != 0;
    if constexpr (K == loop_kind::t2) {
        if (be8_run()) {
            if (bp)
                steps<K, Checked, true, true>(count, st);
            else
                steps<K, Checked, false, true>(count, st);
            return;
        }
    }
    if (bp)
        steps<K, Checked, true, false>(count, st);
    else
        steps<K, Checked, false, false>(count, st);
}

// ---------------------------------------------------------------------------------------------
// Direct forms (sim_fast.h).

int fast_cond_code(const tid_t *e) {
    for (int i = 0; i < 16; ++i)
        if (cond_func[i] == e->cond) return i;
    return -1;
}

// The hazards of the arm9e loop's direct steps (packed_accounting): the stalls of a stretch,
// which its end adds to the cycles; out of line, those of a window where a register is both
// near and far, and where the stretch started (the registers its first step finds set are
// the ordinary step's; those that any later one finds, its step before's record's).
static const tid_t *direct_entry_iptr;
static uint32_t direct_entry_near;
static uint64_t direct_stalls;
// The entry an A32 stretch went to from its last boundary (sim_fast_loop.inc), and the step
// before the step of entry e there, whose iptr the A32 stretches do not keep.
static const tid_t *direct_boundary_e;
static inline tid_t *direct_prev(tid_t *e) { return e == direct_boundary_e ? global.iptr : e - 2; }
// The registers the step before the current one set, that step's entry being prev.
static inline uint32_t direct_near_set(const tid_t *prev) {
    return prev == direct_entry_iptr ? direct_entry_near : prev->fast.set;
}
[[gnu::always_inline]] static inline void direct_stalled(uint32_t stall) { direct_stalls += stall; }
[[gnu::noinline]] static uint64_t direct_hazard(uint64_t check, const fast_op *op, uint32_t mlat,
                                                const tid_t *prev) {
    const window_stall s = window_hazard(check, hazard_mask(op), window_base(window_mask(op), mlat),
                                         [prev] { return direct_near_set(prev); });
    direct_stalled(s.stall);
    return s.check;
}
[[gnu::noinline]] static uint64_t direct_pass(uint64_t check, uint64_t base, const tid_t *prev) {
    return window_pass(check, base, [prev] { return direct_near_set(prev); });
}
// packed_accounting for the direct step of entry e; LazyIptr: the step before is direct_prev's
// (else global.iptr's, not yet moved on).
template <bool NearFree, bool LazyIptr>
[[gnu::always_inline]] static inline void direct_accounting(tid_t *e, int32_t cyc, uint32_t mlat,
                                                            uint64_t &check) {
    packed_accounting<NearFree>(
        e, cyc, mlat, check,
        [](uint64_t c, tid_t *x, uint32_t m) {
            return direct_hazard(c, &x->fast, m, LazyIptr ? direct_prev(x) : global.iptr);
        },
        [](uint64_t c, uint64_t b, tid_t *x) {
            return direct_pass(c, b, LazyIptr ? direct_prev(x) : global.iptr);
        },
        [](uint32_t s) { direct_stalled(s); });
}
// The same for the step that ends a stretch on its count, once a stretch: its stall is what
// it adds to direct_stalls.
template <bool LazyIptr>
[[gnu::noinline]] static uint64_t direct_last_accounting(tid_t *e, int32_t cyc, uint32_t mlat,
                                                         uint64_t check) {
    direct_accounting<false, LazyIptr>(e, cyc, mlat, check);
    return check;
}

// ---------------------------------------------------------------------------------------------
// Blocks of direct steps (sim_fast_loop.inc). A block is recorded in its start entry the first
// time a stretch runs it through: its steps, each continuing beside the one before, up to
// the first whose next address is not known there. A block runs without the per-step tag
// test and bookkeeping; its entry counts wait in blk_cnt until blocks_settle adds them to
// the records, when a count is read (get_persist_ptr) or a block's count could wrap (after
// 2^32 steps, which hold fewer runs of any block). Any change to an entry that a block
// covers (a re-decode, an invalidation, a breakpoint) settles the counts and drops every
// block by moving the epoch on.
static uint32_t blk_epoch = 1;
static std::vector<tid_t *> &blk_pending = *new std::vector<tid_t *>;
// What the blocks of the epoch keep beside their entries, each block's from its blk_persist:
// the persistent records of its steps (settling a count touches them alone), then the exit
// word of each halfword of its span (sim_thumb_block.h: exit_words; 0 where no step starts).
union blk_word {
    persist_t *persist;
    uint32_t exit;
};
static std::vector<blk_word> &blk_words = *new std::vector<blk_word>;
constexpr size_t kMaxBlockWords = size_t{1} << 22;

static inline tid_t *entry_after(tid_t *x) { return x + x->size / 2; }

static uint64_t blk_unsettled_steps; // steps run since the last settling, at most

static void blocks_settle() {
    blk_unsettled_steps = 0;
    if (blk_pending.empty()) return;
    for (tid_t *s : blk_pending) {
        if (const uint32_t cnt = 0u - s->blk_cnt) { // held negated
            const blk_word *w = blk_words.data() + s->blk_persist;
            for (uint32_t i = 0, n = s->blk_n; i < n; ++i) w[i].persist->e_count += cnt;
        }
        s->blk_cnt = 0;
        s->blk_listed = false;
    }
    blk_pending.clear();
}

static void blocks_drop_all() {
    blocks_settle();
    blk_words.clear();
    if (++blk_epoch == 0) {
        // Once in 2^32 drops: no entry may keep an epoch that comes round again.
        for (tid_t *store : isa_mode_tid_stores)
            if (store)
                for (uint32_t i = 0; i < TID_STORE_SIZE; ++i) store[i].blk_epoch = store[i].blk_cover = 0;
        blk_epoch = 1;
    }
}

// Before entry x changes.
static inline void block_touch(const tid_t *x) {
    if (__builtin_expect(x->blk_cover == blk_epoch, 0)) blocks_drop_all();
}

// A run of the block from s to its end, counted (negated) in s: whether the count was 0 (the
// block's first run since its counts were settled). One subtraction in memory, and its borrow.
[[gnu::always_inline]] static inline bool block_count_run(tid_t *s) {
#if defined(__x86_64__)
    bool borrow;
    asm("subl $1, %0" : "+m"(s->blk_cnt), "=@ccc"(borrow));
    return borrow;
#else
    return s->blk_cnt-- == 0;
#endif
}

[[gnu::noinline]] static void block_list(tid_t *s) {
    s->blk_listed = true;
    blk_pending.push_back(s);
}

// The block of n steps from s to last, which a stretch has just run through step by step;
// a run too short to gain by it is marked as none.
constexpr uint32_t kMinBlock = 3;
[[gnu::noinline]] static void block_record(tid_t *s, tid_t *last, uint32_t n) {
    if (n > UINT16_MAX || s->blk_epoch == blk_epoch) return;
    if (n < kMinBlock) {
        s->blk_n = 0;
        s->blk_epoch = blk_epoch;
        return;
    }
    tid_t *x = s;
    for (uint32_t i = 1; i < n; ++i) x = entry_after(x);
    if (x != last) return; // a step that did not go to its neighbour
    const int it = thumb_block::it_at_end(s, n);
    const uint32_t span = static_cast<uint32_t>(entry_after(last) - s);
    if (blk_words.size() + n + span > kMaxBlockWords) {
        s->blk_n = 0;
        s->blk_epoch = blk_epoch;
        return;
    }
    const size_t base = blk_words.size();
    s->blk_persist = static_cast<uint32_t>(base);
    blk_words.resize(base + n + span, blk_word{nullptr});
    x = s;
    for (uint32_t i = 0; i < n; ++i, x = entry_after(x)) {
        x->blk_cover = blk_epoch;
        blk_words[base + i].persist = x->persist;
    }
    thumb_block::exit_words(s, n,
                            [&](uint32_t off, uint32_t word) { blk_words[base + n + off].exit = word; });
    s->blk_n = static_cast<uint16_t>(n);
    s->blk_it = static_cast<uint8_t>(it);
    s->blk_last = last;
    s->blk_epoch = blk_epoch;
}

// A run of the block from s that leaves it after last, before its end: the entry counts of
// the steps it ran and the IT state it leaves; returns how many steps it ran.
[[gnu::noinline]] static uint32_t block_exit(tid_t *s, const tid_t *last) {
    const blk_word *w = blk_words.data() + s->blk_persist;
    const uint32_t word = w[s->blk_n + static_cast<uint32_t>(last - s)].exit, k = word & 0xFFFFu;
    for (uint32_t i = 0; i < k; ++i) ++w[i].persist->e_count;
    thumb_block::it_unpack(static_cast<uint8_t>(word >> 16));
    return k;
}

// The steps of a block from s up to (not including) stop, one at a time: their entry counts;
// returns how many, and the last in *last.
[[gnu::noinline]] static uint32_t block_part(tid_t *s, const tid_t *stop, tid_t **last) {
    uint32_t k = 0;
    for (tid_t *x = s; x != stop; x = entry_after(x), ++k) {
        ++x->persist->e_count;
        *last = x;
    }
    return k;
}

// The A32 numbers, then the Thumb ones.
static_assert(a32_direct::kFormCount + thumb_direct::kFormCount <= UINT16_MAX, "form numbers fit");
static_assert(thumb_direct::kFirstForm == a32_direct::kFormCount + 1, "no number of both sets");

// The tag of a record without a direct form: odd, never the tag of an (even) address.
static constexpr uint32_t plain_tag(uint32_t pc) { return pc ^ 1u; }

// Builds the record of the decoded entry e at pc (of the A32 store when a32): its direct form
// where the instruction has one, else a record whose tag sends the entry through its handler.
// labels: the label table of the threaded loop that runs the store (null: a loop that calls
// the forms, and takes no label).
static void fast_build(tid_t *e, uint32_t pc, bool a32, const void *const *labels) {
    fast_op op{};
    op.cyc = static_cast<int16_t>(e->cycle_count);
    const interlock_masks m = masks_of(e);
    op.used = static_cast<uint16_t>(m.used);
    op.set = static_cast<uint16_t>(m.set);
    // Bit 15 of late sends every step after one that leaves far registers to the hazard path
    // (sim_fast_step.h: kWindowFar); no record leaves R15 late, so it stands for nothing else.
    op.late = static_cast<uint16_t>(m.late | 0x8000u);
    op.next_late = static_cast<uint16_t>(m.next_late);
    const int cc = fast_cond_code(e);
    // A 16-bit instruction inside an IT block keeps the flags (the Thumb-2 loop restores them).
    op.keeps_flags = e->dont_set_cc == 1;
    // Records narrow the cycles and the late masks.
    const bool fits =
        op.cyc == e->cycle_count && ((m.late | m.next_late) >> 16) == 0 && (m.next_late & 0x8000u) == 0;
    if (e->persist && cc >= 0 && fits &&
        (e->dont_set_cc == 0 || (op.keeps_flags && !a32 && sim_loop_kind == loop_kind::t2)) &&
        bp_find(pc) < 0) {
        op.cc = static_cast<uint8_t>(cc);
        if (a32)
            (void)(a32_fast_dp(e, op) || a32_fast_ldst(e, op) || a32_fast_branch(e, op) ||
                   a32_fast_mul(e, op) || a32_fast_multi(e, op) || a32_fast_dsp(e, op));
        else
            thumb_fast(e, op);
    }
    if (a32) {
        // A load whose condition passed takes cycles (the loop tells the two cases apart by
        // them); the registers the step set can only stall the next one after a load.
        // A byte load never sets R15, which the window's far registers leave out.
        const uint32_t latency = a32_direct::form_latency(op.form);
        if (latency == 0)
            op.set = 0;
        else if (op.cyc <= 0 || (latency >= 2 && (op.set & 0x8000u) != 0))
            op.form = 0;
        // A byte load's window mask holds the bit that sends the next step to the hazard
        // path (sim_fast_step.h: window_base); no register is late in bit 15.
        if (op.form != 0 && latency >= 2) op.next_late = static_cast<uint16_t>(op.next_late | 0x8000u);
    }
    op.tag = op.form ? fast_tag(pc) : plain_tag(pc);
    e->fast = op;
    // An odd address matches a plain tag: its label declines.
    e->fast_label = labels ? labels[op.form] : nullptr;
}

// Whether the step at the current address may take a direct form: always in the A32 loops;
// in the Thumb-2 loop with the shared store, or in ARM state where no IT block is open (its
// steps there are the arm7 loop's: the same cycles, and no flags kept).
template <loop_kind K> static inline bool direct_allowed(run_state &st) {
    if constexpr (K == loop_kind::t2)
        return st.shared_store() || (global.tid_store == isa_mode_tid_stores[arm] && num_thumb2_cond == 0);
    else
        return true;
}

// The direct form of a record by a switch, one case per form: the out-of-line dispatches
// below (the threaded loops have their own).
[[gnu::always_inline]] static inline fast_ret run_form(const fast_op *op, uint32_t pc) {
    constexpr int first = __COUNTER__ + 1;
    switch (op->form) {
#define FAST_FORM_CASE(f)                                                                                    \
    case __COUNTER__ - first + 1: return f(op, pc);
        FAST_A32_FORMS(FAST_FORM_CASE)
#undef FAST_FORM_CASE
    default: return {pc, kDecline}; // not an A32 number: the ordinary step
    }
    static_assert(__COUNTER__ - first == a32_direct::kFormCount, "one case per form number");
}

// The Thumb forms, the same way (their numbers follow the A32 ones).
[[gnu::always_inline]] static inline fast_ret run_thumb_form(const fast_op *op, uint32_t pc) {
    switch (op->form) {
#define FAST_FORM_CASE(f)                                                                                    \
    case thumb_direct::form_number<f>: return f(op, pc);
        FAST_THUMB_FORMS(FAST_FORM_CASE)
#undef FAST_FORM_CASE
    default: return {pc, kDecline}; // not a Thumb number: the ordinary step
    }
}

// The A32 loops' Thumb steps go through this one copy of the Thumb dispatch (one call per
// step), and so do the retries of Thumb steps after a window miss.
[[gnu::noinline]] static fast_ret call_thumb_form(const fast_op *op, uint32_t pc) {
    return run_thumb_form(op, pc);
}

// The A32 dispatch once more, out of line: for the retry after a window miss, which is rare.
// It leaves mcycle_latency as the step does.
[[gnu::noinline]] static fast_ret call_form(const fast_op *op, uint32_t pc) {
    const fast_ret r = run_form(op, pc);
    if (r.cycles > 0)
        if (const uint32_t lat = a32_direct::form_latency(op->form)) mcycle_latency = lat;
    return r;
}

// Every form number of both sets, and 0: the slots of a threaded loop's table.
constexpr uint32_t kFormSlots = a32_direct::kFormCount + thumb_direct::kFormCount + 1u;

// The label table of each threaded loop whose forms are inline, by its core and whether it
// runs a Thumb store, once the loop has filled it.
template <loop_kind K, bool Thumb> static const void *const *direct_labels = nullptr;

#define FAST_CAT_(a, b) a##b
#define FAST_CAT(a, b) FAST_CAT_(a, b)
#define FAST_NO_FORMS(X)

// The threaded loops: of the A32 forms, of the Thumb forms inline (the Thumb-2 loop), and of
// the Thumb forms called (the A32 loops' Thumb steps).
#define FAST_LOOP_NAME direct_a32
#define FAST_LOOP_FORMS FAST_A32_FORMS
#define FAST_LOOP_INLINE 1
#define FAST_LOOP_BLOCKS 0
#include "sim_fast_loop.inc"
#undef FAST_LOOP_NAME
#undef FAST_LOOP_FORMS
#undef FAST_LOOP_INLINE
#undef FAST_LOOP_BLOCKS
#define FAST_LOOP_NAME direct_thumb_inline
#define FAST_LOOP_FORMS FAST_THUMB_FORMS
#define FAST_LOOP_INLINE 1
#define FAST_LOOP_BLOCKS 1
#include "sim_fast_loop.inc"
#undef FAST_LOOP_NAME
#undef FAST_LOOP_FORMS
#undef FAST_LOOP_INLINE
#undef FAST_LOOP_BLOCKS
#define FAST_LOOP_NAME direct_thumb_called
#define FAST_LOOP_FORMS FAST_NO_FORMS
#define FAST_LOOP_INLINE 0
#define FAST_LOOP_BLOCKS 0
#include "sim_fast_loop.inc"
#undef FAST_LOOP_NAME
#undef FAST_LOOP_FORMS
#undef FAST_LOOP_INLINE
#undef FAST_LOOP_BLOCKS

// Up to n direct steps from pc (sim_fast_loop.inc); Thumb: the entries of a Thumb store.
// The A32 forms keep the flags packed: from the fields where their stretch starts, back where
// it ends (sim_fast.h: fast_flags).
template <loop_kind K, bool Thumb>
static uint32_t direct_steps(tid_t *const store, uint32_t pc, const uint32_t n, run_state &st) {
    if constexpr (!Thumb) {
        fast_flags_pack();
        const uint32_t done = direct_a32<K, false>(store, pc, n, st);
        fast_flags_settle();
        return done;
    } else if constexpr (K == loop_kind::t2) {
        return direct_thumb_inline<K, true>(store, pc, n, st);
    } else {
        return direct_thumb_called<K, true>(store, pc, n, st);
    }
}

// The label table of the threaded loop direct_steps<K, Thumb>, filled by a run of no steps the
// first time (null for a loop that calls the forms).
template <loop_kind K, bool Thumb> static const void *const *filled_labels() {
    if (__builtin_expect(!direct_labels<K, Thumb>, 0)) {
        run_state none{};
        direct_steps<K, Thumb>(nullptr, 0, 0, none);
    }
    return direct_labels<K, Thumb>;
}

// The label table for the records of the store that fast_steps<K> runs (A32 or Thumb), or
// null for a loop that calls the forms.
template <loop_kind K> static const void *const *direct_labels_of(bool a32) {
    // The Thumb-2 loop's A32 stretches are the arm7 loop's.
    if (a32) return filled_labels < K == loop_kind::t2 ? loop_kind::v4 : K, false > ();
    if constexpr (K == loop_kind::t2) return filled_labels<K, true>();
    return nullptr;
}

// Whether the step at the current address (at, whose entry is next) may be a direct one.
// Direct forms go on at even addresses only, and an odd one never reaches them: an odd
// address's tag could be that of a record without a direct form.
template <loop_kind K> static inline bool direct_at(uint32_t at, const tid_t *next, run_state &st) {
    return (at & 1) == 0 && next->fast.tag == fast_tag(at) && direct_allowed<K>(st);
}

// Up to count steps of an untraced run (for the Thumb-2 loop, one without BE-8 swaps):
// stretches of direct steps where the entries have direct forms, the ordinary step elsewhere.
// The first step may find bp_hit set, which lets it run though a breakpoint is set at its
// address: a direct one clears it (no record at a breakpoint's address has a direct form, so
// it stops at none), an ordinary one is the first step's. A step that leaves bp_hit set ends
// the run. An entry's record is built when the ordinary step has run it.
template <loop_kind K, bool Bp> static void fast_steps(uint32_t count, run_state &st) {
    if (count == 0) return;
    uint32_t i = 0;
    if (direct_at<K>(global.pc, tid_entry(global.tid_store, global.pc), st))
        bp_hit = false;
    else if (!step<K, false, true, Bp, false>(st) || bp_hit)
        return;
    else
        i = 1;
    while (i < count) {
        const uint32_t at = global.pc;
        tid_t *const next = tid_entry(global.tid_store, at);
        if (direct_at<K>(at, next, st)) {
            // The Thumb-2 loop's A32 stretches are the arm7 loop's.
            tid_t *const store = global.tid_store;
            uint32_t done;
            if constexpr (K == loop_kind::t2)
                done = store == isa_mode_tid_stores[arm]
                           ? direct_steps<loop_kind::v4, false>(store, at, count - i, st)
                           : direct_steps<K, true>(store, at, count - i, st);
            else
                done = store == isa_mode_tid_stores[arm] ? direct_steps<K, false>(store, at, count - i, st)
                                                         : direct_steps<K, true>(store, at, count - i, st);
            i += done;
            if (i >= count) break;
            if (done != 0) continue;
        }
        const uint32_t pc = global.pc;
        tid_t *const store = global.tid_store;
        tid_t *const e = tid_entry(store, pc);
        const bool build = direct_allowed<K>(st) && (pc & 1) == 0 && e->fast.tag != plain_tag(pc) &&
                           e->fast.tag != fast_tag(pc);
        if (!step<K, false, false, Bp, false>(st)) break;
        ++i;
        if (build && global.tid_store == store && e->address == pc && e->sem_func != sem_func_undecoded) {
            const bool a32 = store == isa_mode_tid_stores[arm];
            fast_build(e, pc, a32, direct_labels_of<K>(a32));
        }
        if (bp_hit) break;
    }
}

template <loop_kind K> static void single_step() {
    run_state st;
    st.load();
    steps<K, true>(1, st);
}

// An untraced run: with direct forms, but for the loops that have none (v6, and Thumb-2 with
// BE-8 swaps).
template <loop_kind K> static void untraced_steps(uint32_t count, run_state &st) {
    if constexpr (K != loop_kind::v6) {
        if (!(K == loop_kind::t2 && be8_run())) {
            if (bp_live != 0)
                fast_steps<K, true>(count, st);
            else
                fast_steps<K, false>(count, st);
            return;
        }
    }
    steps<K, false>(count, st);
}

template <loop_kind K> static void run_steps(uint32_t count) {
    run_state st;
    st.load();
    // The trace and dump switches show per-step state: with any of them on, every step
    // brings it up to date. Nothing changes them during a run.
    const bool checked = pc_trace || dump_reginfo || dump_disasm || global.sim.reg_info;
    if (checked) {
        steps<K, true>(count, st);
        return;
    }
    untraced_steps<K>(count, st);
    if (!blk_pending.empty() && (blk_unsettled_steps += count) >= (uint64_t(1) << 32)) blocks_settle();
    // Only the disassembly trace reads current_pc: an untraced run sets it when it ends.
    if (global.iptr) current_pc = global.iptr->address;
    tot_cycl_count = global.cycles;
    st.store();
}

// The records built for another loop hold its labels: a change of loop unbuilds them.
static void fast_unbuild_all() {
    if (!tid_entries_used) return;
    blocks_drop_all();
    for (tid_t *store : isa_mode_tid_stores)
        if (store)
            for (uint32_t i = 0; i < TID_STORE_SIZE; ++i) store[i].fast.tag = unbuilt_tag(2 * i);
}

static void select_sim_loop() {
    const loop_kind before = sim_loop_kind;
    if (isFeature(arm7_FEATURE))
        sim_loop_kind = loop_kind::v4;
    else if (isFeature(archv5_FEATURE))
        sim_loop_kind = loop_kind::v5;
    else if (isFeature(archv6_FEATURE))
        sim_loop_kind = loop_kind::v6;
    else if (isFeature(archv6_t2_FEATURE))
        sim_loop_kind = loop_kind::t2;
    else
        sim_loop_kind = loop_kind::none;
    if (sim_loop_kind != before) fast_unbuild_all();
}

void updateFeatures() { select_sim_loop(); }

void sim_loop() {
    switch (sim_loop_kind) {
    case loop_kind::v4: single_step<loop_kind::v4>(); break;
    case loop_kind::v5: single_step<loop_kind::v5>(); break;
    case loop_kind::v6: single_step<loop_kind::v6>(); break;
    case loop_kind::t2: single_step<loop_kind::t2>(); break;
    case loop_kind::none: break; // no core feature: the step does nothing
    }
}

int sim_run(uint32_t count) {
    if (!init_done) {
        coalesce_tlb_maps();
        init_done = true;
    }
    if (count == 0) count = 500;
    switch (sim_loop_kind) {
    case loop_kind::v4: run_steps<loop_kind::v4>(count); break;
    case loop_kind::v5: run_steps<loop_kind::v5>(count); break;
    case loop_kind::v6: run_steps<loop_kind::v6>(count); break;
    case loop_kind::t2: run_steps<loop_kind::t2>(count); break;
    case loop_kind::none: break;
    }
    if (bp_hit) {
        global.sim.status = TRG_STAT_HALT | TRG_STAT_BREAK;
        return 0;
    }
    global.sim.status = TRG_STAT_EMU_RUN;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Accessors.

uint32_t get_reg_val(uint32_t i) { return global.reg[i & 15].u; }
void set_reg_val(uint32_t i, uint32_t v) {
    if (i == 15)
        global.pc = v;
    else
        global.reg[i & 15].u = v;
}
uint32_t get_curpc() { return global.pc; }
uint32_t get_sim_count() { return global.sim.count; }
void set_sim_status(uint32_t s) { global.sim.status = s; }
uint32_t get_sim_status() { return global.sim.status; }
uint64_t get_cycle_count() { return global.cycles; }
uint32_t get_endian() { return global.target_endian; }
uint32_t master_clock() { return static_cast<uint32_t>(global.cycles); }
uint32_t get_pc() { return global.pc; }

// ---------------------------------------------------------------------------------------------
// Host signals and process end.

void exitsim(int code) { std::exit(code); }

static void put_dec(char *&p, unsigned v) {
    char tmp[12];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *p++ = tmp[--n];
}

void default_exception_handler(int sig) {
    // Only async-signal-safe calls here: format by hand, write(2), _exit.
    char buf[96];
    char *p = buf;
    const char *a = "ERROR(";
    while (*a) *p++ = *a++;
    put_dec(p, static_cast<unsigned>(sig));
    a = "): Illegal operation at pc = 0x";
    while (*a) *p++ = *a++;
    uint32_t pc = global.iptr ? global.iptr->address : 0;
    for (int i = 7; i >= 0; --i) *p++ = "0123456789abcdef"[(pc >> (4 * i)) & 0xF];
    *p++ = '\n';
    ssize_t r = write(2, buf, static_cast<size_t>(p - buf));
    (void)r;
    _exit(sig);
}

void initialize_exception_handlers() {
    for (int sig = 1; sig <= 15; ++sig) {
        if (std::signal(sig, default_exception_handler) == SIG_ERR) {
            if (sig == 2 || sig == 4 || sig == 6 || sig == 8 || sig == 11 || sig == 15)
                std::printf("WARNING: Unable to set DEFAULT handler for signal: %d\n", sig);
        }
    }
}
