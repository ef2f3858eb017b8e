// Shared state of the DSP simulator: the one `global` record, the decode-store entry, the
// statistics record, cache records, segment descriptors, hook and profile records. The
// functions of each part are declared in that part's own header.
//
// Where two names exist for one thing the name used here is the one the decoder and the
// instruction handlers use; the other name follows in a short comment (also: ...) so that the
// start-up, loop and report code can be read against it. Pointers are always pointer-typed
// fields (never 32-bit words), so the layout is safe on a 64-bit host.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;
using u64 = std::uint64_t;

// One 32-bit register cell. Register files A, B, C, D are 32 cells each (index file * 32 + n).
using reg_t = u32;

struct action_t;
struct addr_mode_t;
struct exec_file_t;
struct time_prof_t;
struct gasket_t;

using sem_func_t = void (*)();                  // instruction handler, special handler or hook
using pred_func_t = u32 (*)();                  // condition: 0 when the instruction is annulled
using mode_func_t = void (*)(addr_mode_t *rec); // addressing-mode action: sets eff_addr and the rest

// ---------------------------------------------------------------------------------------------
// Decode store

using inst_type_t = u16;
enum : inst_type_t {
    INST_UNKNOWN = 0,
    INST_UNDECODED = 1,
    INST_NOP = 227,
    INST_NOP_N = 228,
    INST_IDLE = 229,
    INST_SPLOOP = 297,
    INST_SPLOOPD = 298,
    INST_SPLOOPW = 299,
    INST_COMPACT_HEADER = 402,
    INST_CIO_FUNC = 403,
    INST_SIM_EXIT = 404,
    INST_SIM_ERROR = 405,
    INST_C_NOP = 465,
    INST_C_NOP_PAD = 466,
    INST_C_SPLOOP = 492,
    INST_C_SPLOOPD = 493,
    INST_TYPE_COUNT = 578,
};

struct addr_mode_t {
    u32 base;      // base file bit * 32 + register number
    u32 shift;     // log2 of the offset scale
    u32 offset;    // unsigned 5-bit constant offset (constant modes only)
    u32 elem_size; // bytes
    u8 base_side;  // 0 A, 1 B
    u32 update_mask;
};

// Per-address instruction profile record (chain heads in `profile_table`).
struct profile_rec_t {
    u32 *path_counts; // null until path profiling counts the address
    u32 addr;         // all ones: free head slot
    u32 executions;   // first of the eight counters
    u32 cycles;
    u32 false_pred_executions;
    u32 cross_path_stalls; // fourth counter
    u32 bank_stalls;
    u32 dcache_misses; // also: l1d_misses
    u32 icache_misses; // also: l1p_misses
    u32 l2_misses;     // also: "one further counter"
    u32 inst_type;
    profile_rec_t *next;
};

// One decode-store entry (also: action fields address, handler, predicate, units, ...).
struct action_t {
    u32 addr;            // also: address; all ones marks an entry to decode
    sem_func_t sem_func; // also: handler
    pred_func_t pred;    // also: predicate
    mode_func_t mode_func;
    addr_mode_t *mode_rec; // also: mode record
    reg_t *src1;
    reg_t *src2;
    reg_t *dst;
    u32 unit_bit;   // also: units
    u32 xpath_mask; // also: cross_read_mask
    u32 write_mask; // also: written_mask
    u32 cst;        // also: raw-word field
    u32 cst2;
    i32 imm;
    profile_rec_t *prof; // also: profile
    u32 hook;            // also: hook_index
    u8 write_latency;    // also: latency
    u8 size;             // 4 or 2
    u8 p_bit;
    u8 side;
    inst_type_t inst_type;
    u8 func_entry;  // also: site_kind under call discovery
    u8 nop_cycles;  // also: nop_count (renamed: nop_count is the statistics counter)
    u8 cond_branch; // also: path_point
    u8 spl_record;  // also: loop_buffer_ok
    u8 circ;
};

// ---------------------------------------------------------------------------------------------
// Write-back rings and store queue

constexpr u32 WB_SLOTS = 16;
constexpr u32 WB_SLOT_ENTRIES = 64;
constexpr u32 STORE_QUEUE_ENTRIES = 4; // two .D stores, each possibly split in two

struct wb_entry_t {
    reg_t *cell;
    u32 value;
};

struct fn_entry_t {
    sem_func_t stage;
    action_t *action;
};

struct store_entry_t {
    u32 addr;
    u8 data[8];
    u32 elem_size;
    u32 count;
    u32 order; // unit_bit of the storing instruction
};

// ---------------------------------------------------------------------------------------------
// Hooks

constexpr u32 HOOK_LIST_MAX = 1024;

// One address-hook or site-hook record. The nine words of the record, with pointer-typed
// fields where a word held a handler or a name.
struct hook_rec_t {
    u32 trigger; // N: act when hits reaches N (0: every pass)
    u32 hits;
    u32 addr;
    u32 own0, own1;        // handler's own words
    u32 saved_hook;        // hook index of the entry before splicing
    sem_func_t saved_func; // handler of the entry before splicing
    u32 active;            // hardware breakpoints: 1 while set
    u32 own2;
    char *name; // symbol to resolve after loading, or null
};

struct hook_list_t {
    hook_rec_t rec[HOOK_LIST_MAX];
    u32 count;
};

// Growable list of branch-site hooks (grown 16 records at a time).
struct site_list_t {
    hook_rec_t *rec;
    u32 count;
    u32 capacity;
};

// ---------------------------------------------------------------------------------------------
// Caches

struct cache_line {
    u32 tag;
    u32 valid;
    u32 dirty;
    double last_use;
    u32 uses;
};

struct sram_range {
    u32 lo;
    u32 hi;
    u32 latency;
    double busy_until;
};

struct cache_st {
    cache_line *lines;
    u32 set_mask;
    u32 block_shift;
    u32 way_shift;
    u32 size;
    u32 block_size;
    u32 fetch_blocks;
    u32 assoc;
    u32 write_allocate;
    u32 primary;
    u32 miss_penalty;   // miss latency
    u32 miss_occupancy; // cycles the fetch path stays busy after a miss (-icache: 2)
    u32 sram_count;
    u32 mode;
    sram_range *sram_ranges;
    u32 sram_capacity; // records the range array has room for
    u32 line_count;    // lines in the line array
    cache_st *shadow;
    cache_line *last_fetch; // line of the last plain hit (checked again before use)
    // statistics, cleared by clear_stats
    u32 refs;
    u32 inst_refs;
    u32 inst_hits;
    u32 inst_misses;
    u32 writes; // also: write_refs
    u32 write_hits;
    u32 misses; // also: read_misses
    u32 write_misses;
    u32 replacements;
    u32 dirty_replacements;
    u32 uncached_misses;       // also: read_uncached
    u32 uncached_write_misses; // also: write_uncached
    u32 conflict_misses;
    u32 conflict_write_misses;
    u32 conflict_inst_misses; // also: inst_conflict_misses
    u32 invalidates;
    u32 dirty_invalidates;
    u32 dirty_write_backs;
    u32 sram_refs;
    u32 sram_inst_refs; // also: sram_inst_reads
    u32 sram_writes;
    u32 stall_cycles;     // also: program-fetch stall count
    double residence_sum; // also: residence_total
    u32 uses_sum;         // also: resident_refs_total
    // timed invalidation
    double inv_on;
    double inv_next;
    u32 inv_base, inv_base_range;
    u32 inv_period, inv_period_range;
    u32 inv_blocks, inv_blocks_range;
    u32 inv_run, inv_run_range;
};

// ---------------------------------------------------------------------------------------------
// Memory system

enum mem_access_t : u32 {
    MA_READ_B = 0,
    MA_READ_H = 1,
    MA_READ_W = 2,
    MA_READ_2W = 3,
    MA_WRITE_B = 4,
    MA_WRITE_H = 5,
    MA_WRITE_W = 6,
    MA_WRITE_2W = 7,
};
enum na_mem_access_t : u32 { NA_READ = 0, NA_WRITE = 1 };

using mem_handler_t = void (*)(void *value, u8 *host);
using mem_handler_N_t = void (*)(void *buf, u32 count, u8 *host);
using maccess_t = void (*)(void *buf, mem_access_t kind, u32 addr);
using maccess_N_t = void (*)(void *buf, na_mem_access_t dir, u32 count, u32 addr);

// One segment of the simulated address space.
struct tlb_entry_t {
    u32 high;              // last byte address
    u32 low;               // first byte address
    std::ptrdiff_t offset; // host address of target address a is a + offset
    u32 holds_code;
    u32 has_memory; // host bytes behind the range (not a register block)
    u8 *store;
    u32 *r_prof;
    u32 *w_prof;
    u32 *r_miss;
    u32 *w_miss;
    u32 *l2_miss;
    u32 profiled;
    mem_handler_t handler[8];     // read b, h, w, 2w; write b, h, w, 2w
    mem_handler_N_t handler_N[2]; // read_N, write_N
};

// ---------------------------------------------------------------------------------------------
// Statistics

struct stats_t {
    double cycles;
    u32 stall_cycles;
    u32 cycles_by_stall[256];
    u32 excluded_instructions;
    u32 hdr_count; // also: compact_headers
    u32 nop_count; // also: nops (renamed: the action field elsewhere called nop_count is nop_cycles)
    u32 taken_branches;
    u32 instructions;
    u32 loop_buffer_instructions;
    u32 indirect_branches;
    u32 execute_packets;
    u32 nop_hist[16]; // also: multi_cycle_nops[9]; indexed by nop_cycles (0..15)
    u32 unit_mask_histogram[2048];
    u32 interrupts_by_level[16];
    u32 exceptions;
    u32 load_count[4];  // also: loads
    u32 store_count[4]; // also: stores
    u32 wb_write_misses;
    u32 wb_merged_parallel;
    u32 wb_merged_queue; // also: wb_merged_writes
    u32 wb_submitted;
    u32 wb_flushed; // also: wb_flushed_by_miss
    u32 umc_wb_requests;
    u32 umc_sram_shortcuts;       // also: sram_shortcuts
    u32 umc_sram_shortcut_failed; // also: sram_shortcut_failures
    u32 pmc_dmc_blocked;          // also: pmc_blocked
    u32 pmc_dmc_accesses;         // also: pmc_to_dmc
    u32 umc_busy_cycles;          // also: umc_busy (renamed: umc_busy is controller state)
    u32 umc_stalled_cycles;       // also: umc_stalled
    u32 dispatch_s[4];            // Varzo dispatch steps by table index
    u32 dispatch_ns[8];
    u32 nop_hidden_stalls;
    u32 pmc_branch_refs[2][32];   // [0] backward, [1] forward (also: branch_refs_backward/forward)
    u32 pmc_branch_misses[2][32]; // also: branch_misses_backward/forward
    u32 pmc_seq_refs[32];
    u32 pmc_seq_misses[32];
    // Cycles the loops counted that `cycles` does not hold yet, and core cycles that neither
    // `cycles` nor cycles_by_stall[0] holds yet: a whole-record copy or clear takes them along,
    // and a reader of those two first settles them (settle_cycles).
    u64 cycles_unsettled;
    u64 core_cycles_unsettled;
};

// The unsettled counts added where they belong (exact: all are whole numbers below 2^53, and
// the stall count wraps as it would one by one).
inline void settle_cycles(stats_t &s) {
    s.cycles += static_cast<double>(s.cycles_unsettled);
    s.cycles += static_cast<double>(s.core_cycles_unsettled);
    s.cycles_by_stall[0] += static_cast<u32>(s.core_cycles_unsettled);
    s.cycles_unsettled = s.core_cycles_unsettled = 0;
}

// ---------------------------------------------------------------------------------------------
// Peripherals and plug-ins

struct serial_port_t {
    FILE *in_file;    // receive data file, or null
    FILE *out_file;   // transmit data file, or null
    u32 flags;        // also: sp_flags; bit 0 rx enabled, bit 1 rx ready, bit 16 tx enabled
    double rx_time;   // also: sp_rx_time
    double tx_time;   // also: sp_tx_time; -1.0 none
    double rx_period; // also: sp_rx_period
    double tx_period; // also: sp_tx_period
    double next_time; // also: sp_next_time
};

struct timer_t_ {
    u32 count;  // also: tm_count
    u32 period; // also: tm_period
    u32 step;   // also: tm_step; 0 stopped (the running flag)
    u32 control;
};

using efinit_t = unsigned (*)(unsigned);
using efexit_t = void (*)();
using efcycle_t = void (*)(unsigned *rec, unsigned stall);

struct efi_slot_t {
    u32 defined;
    gasket_t *gasket;
    efinit_t efinit;
    efexit_t efexit;
    efcycle_t efcycle;
};

// Memory watch entry, filled from the watch file.
struct watch_t {
    char *text;
    char *label;
    u32 addr;
    u32 size;
    char *symbol;  // name to resolve after loading, or null
    u32 want_size; // size taken once the symbol resolves
};
constexpr u32 WATCH_MAX = 128;

// Loop-buffer slot (one per recorded instruction).
struct spl_slot {
    u32 stage; // spl_cycle when recorded (cycle offset in the body); all ones: empty
    u32 inst_addr;
    action_t *action; // the decode-store entry, re-decoded when it holds another address
    u32 enabled;
};
constexpr u32 SPL_ROWS = 64;
constexpr u32 SPL_ROW_SLOTS = 8; // one per functional unit

// ---------------------------------------------------------------------------------------------
// The state object

constexpr u32 REG_CELLS = 128; // A, B, C, D; pair writes past B31 stay inside

namespace pmcmemo {

struct node;
struct left_rec;
constexpr u32 MEMO_RECORDS = 32; // PMC_RECORDS

// The program-fetch memo's own words (varzo_pmc_memo.h).
struct memo_t {
    // The fetch model's state, or no_state when unknown; null (as the start leaves global)
    // until the memo is first enabled or synced, which makes it no_state.
    node *cur;
    // A fetch step was replayed since the pipe in pmc was last written back (the next full
    // step then counts its misses from 0).
    u32 stale;
    u32 misses;      // full steps since a replayed fetch step
    u32 code_gen;    // code_generation the edges were made under
    action_t *store; // the decode store they point into
    u32 enabled;
    u32 resting; // steps left before trying again after many misses
    // Fetch edges whose replays' counts and line use wait to be settled (varzo_pmc_memo.cpp
    // keeps them).
    u32 listed;
    // The records whose first words are not written yet since they left the pipe while
    // replaying, by position (null for none).
    const left_rec *left[MEMO_RECORDS];
};

} // namespace pmcmemo

// The data and unified memory controllers' state (varzo_mem.h), kept in global.

constexpr u32 DMC_ENTRIES = 8;
constexpr u32 DMC_L2_ENTRIES = 32;

// Request types of the data memory controller's queue.
enum : u32 { DL_READ = 8, DL_WRITE = 1, DL_VICTIM = 4, DL_VICTIM_EMPTY = 2 };

struct dmc_entry_t {
    u32 dq_address[2];
    u32 dq_write[2];
    u32 dq_miss[2]; // 2 entered, 1 waiting for L2 data, 0 done
    u32 dq_valid[2];
    u32 dq_submitted[2];
};

struct dmc_l2_entry_t {
    u32 dl_address;
    u32 dl_valid;
    u32 dl_type;
    u32 dl_entry;
    u32 dl_slot;
    u32 dl_l2_code;
};

struct dmc_state_t {
    dmc_entry_t dmc_q[DMC_ENTRIES];
    u32 dmc_head, dmc_tail;
    // Adjacent, so that the empty ring's step clears both as one word.
    alignas(8) u32 num_data_accesses;
    u32 dmc_num_sram_hits;
    // Ring moves of the cycles with the ring empty, not yet added to dmc_head and dmc_tail
    // (zero whenever an entry is in use; see dmc_catch_up).
    u32 dmc_lag;
    dmc_l2_entry_t dmc_l2_q[DMC_L2_ENTRIES];
    u32 dmc_l2_head, dmc_l2_tail;
    u32 dmc_wb_size;
    u32 dmc_l2_wb_drain_count;
    u32 dmc_l2_request, dmc_l2_address, dmc_l2_id, dmc_l2_num, dmc_l2_sram, dmc_l2_miss;
    // Adjacent, so that the stall test reads both as one word.
    u32 dmc_used; // bit e: entry e of dmc_q holds an access (either slot valid); see DMC_ALONE
    u32 dmc_idma0_stall;
    // The access kept aside under DMC_ALONE.
    u32 alone_address, alone_write;
    // The stall causes the last stall test found, while nothing it reads has changed since;
    // 0 when they must be found again (see check_dmc_stall).
    u32 stall_memo;
};
static_assert(offsetof(dmc_state_t, dmc_idma0_stall) == offsetof(dmc_state_t, dmc_used) + sizeof(u32));
static_assert(offsetof(dmc_state_t, dmc_num_sram_hits) ==
              offsetof(dmc_state_t, num_data_accesses) + sizeof(u32));

constexpr u32 UMC_ENTRIES = 128;
constexpr u32 PMC_DMC_ENTRIES = 16;

enum : u32 { UQ_DMC = 1, UQ_PMC = 2 };
enum : u32 { UMC_QUIET = 1, UMC_IDLE = 2 }; // umc_quiet

struct umc_entry_t {
    u32 uq_address;
    u32 uq_valid;
    u32 uq_source;
    u32 uq_id;
    u32 uq_slot;
    u32 uq_type;
    u32 rcv, rsp;
};

struct pmc_dmc_entry_t {
    u32 address;
    u32 count;
    u32 id;
};

struct dmc_pmc_entry_t {
    u32 address;
    u32 valid;
    u32 id;
};

struct umc_state_t {
    umc_entry_t umc_q[UMC_ENTRIES];
    u32 umc_tail, umc_head_p, umc_head_d;
    u32 umc_cycle, umc_stall;
    u32 do_pmc_response, pmc_response_address, pmc_response_id;
    u32 do_dmc_response_valid, do_dmc_response_address, do_dmc_response_id, do_dmc_response_num;
    u32 do_dmc_response_valid2, do_dmc_response_address2, do_dmc_response_id2, do_dmc_response_num2;
    pmc_dmc_entry_t pmc_dmc_q[PMC_DMC_ENTRIES];
    u32 pmc_dmc_head, pmc_dmc_tail;
    dmc_pmc_entry_t dmc_pmc_q[PMC_DMC_ENTRIES];
    u32 dmc_pmc_head, dmc_pmc_tail;
    u32 umc_read_requests, umc_victim_requests;
    u32 umc_valid_count; // entries of umc_q with uq_valid set
    u32 umc_lag;         // idle working cycles not yet added to the ring indices and the drain count
    u32 dmc_pmc_valid;   // entries of dmc_pmc_q with valid set
    u32 pmc_dmc_count;   // entries of pmc_dmc_q with a count (beside dmc_pmc_valid: one test)
    u32 forward_lag;     // forwarding-line moves not yet added to dmc_pmc_head and dmc_pmc_tail
    // UMC_QUIET: the last full step left nothing in flight (see advance_umc). UMC_IDLE: quiet
    // with both controllers' queues empty, no victim waiting and the write buffer within its
    // limit; the steps count their calls (umc_idle_calls) until the program controller queues
    // a request or umc_wake runs. UMC_FLIGHT (varzo_mem.h): as quiet, but with entries in the
    // ring, none of which reaches its head in the next flight_left working cycles.
    u32 umc_quiet;
    u32 umc_idle_calls;
    u32 flight_left;
    // Cycles of the quiet data side (see umcstep::data_side_quiet) not yet added to dmc_lag,
    // umc_idle_calls and forward_lag; settle_quiet adds them before any of the three is read.
    u32 quiet_lag;
};
static_assert(offsetof(umc_state_t, pmc_dmc_count) == offsetof(umc_state_t, dmc_pmc_valid) + sizeof(u32));

struct global_t {
    // --- core
    reg_t regs[REG_CELLS];
    reg_t pc;
    u32 prev_pc;
    u32 last_pc;
    u32 stall_flags;
    // cycle_count and exec_cycles side by side: the loops count them as one pair.
    double cycle_count;
    double exec_cycles; // also: core_cycle_count
    double run_cycle_count;
    u32 nop_left; // also: nop_cycles_left
    u32 units_used;
    u32 branch_seen; // also: branch_taken
    u32 branch_target;
    u32 prev_branch_taken, prev_branch_target;
    u32 target_fetch; // also: branch_landed
    u32 branch_history;
    double last_branch_cycle; // also: last_branch_core_cycle
    u32 int_return;           // also: spl_restart (set by B IRP/B NRP)
    u32 halt_req;             // also: hardware-breakpoint state word
    u32 signal_count;         // interrupt signals seen
    double signal_cycle;      // cycle of the last interrupt signal

    // --- decode store
    action_t *decode_store;
    u32 decode_size;    // also: decode_entries
    u32 decode_request; // also: decode_store_request (-sim_cache_size)
    u32 decode_mask;
    u32 decode_shift;
    action_t *cur_action; // also: current_action
    profile_rec_t *profile_table;
    u32 lowest_pc;
    pred_func_t *pred_func; // condition table in use
    pred_func_t *cd_pred_func;

    // --- rings
    wb_entry_t wb_ring[WB_SLOTS][WB_SLOT_ENTRIES]; // also: write_ring
    u32 wb_ring_count[WB_SLOTS];
    fn_entry_t fn_ring[WB_SLOTS][WB_SLOT_ENTRIES]; // also: func_ring
    u32 fn_ring_count[WB_SLOTS];
    u32 wb_slot;
    store_entry_t store_queue[STORE_QUEUE_ENTRIES];
    u32 store_count;
    u32 ctl_req;     // also: slot_side_effects
    u32 ctl_dirty;   // also: ctrl_side_effects
    u32 ctl_refresh; // dirty bits that came only through ctl_req this cycle
    u32 cross_path_table[WB_SLOTS][2];

    // --- memory-access records of a cycle (also: mem_access)
    u32 bank_count;
    u32 bank_reads;
    u32 bank_addr[2];
    u32 bank_mask[2]; // per-access bank mask (bank_mask elsewhere names the geometry)
    u32 bank_bytes[2];
    u32 bank_model;
    u32 bank_index_mask; // also: bank_mask (geometry)
    u32 bank_width_log2; // also: bank_shift

    // --- control registers
    u32 amr;
    u32 amr_mode[64];
    u32 blk_size[4]; // also: amr_block_size
    u32 csr;
    u32 csr_cpu_id, csr_rev_id, csr_pwrd, csr_sat, csr_en, csr_pcc, csr_dcc;
    u32 csr_prev_int_enable; // also: CSR.PGIE
    u32 csr_int_enable;      // also: CSR.GIE (also TSR bit 0)
    u32 int_enable_eff;      // also: gie_for_interrupts
    u32 ifr;
    u32 isr_req, isr_req_d; // also: isr_pending, isr_staged
    u32 icr_req, icr_req_d; // also: icr_pending, icr_staged
    u32 ier, ier_eff;       // also: ier_effective
    u32 istp;
    u32 irp, nrp, arp;
    u32 in_reg, out_reg;
    u32 acr, adr, pdata_o, strm_hold, tcr, er;
    u32 gfpgfr, dier, em;
    u64 tsc;
    u32 tsch;
    double tsc_start;
    u32 tsc_running;
    u32 ilc, rilc;
    u32 ssr, ssr_req, ssr_req_d; // also: ssr_pending, ssr_staged
    // sat_req and exc_req follow the SSR requests: the Varzo and Lumen cycles test the four at once
    u32 sat_req; // also: sat_pending
    u32 exc_req; // also: exc_pending
    u32 gply[2];
    u32 tsr;
    u32 tsr_sploop; // also: TSR.SPLX
    u32 tsr_in_exception, tsr_in_interrupt;
    u32 tsr_exec_mode; // also: TSR.CXM
    u32 tsr_debug_mask, tsr_exc_enable, tsr_global_exc_enable, tsr_saved_int_enable;
    u32 swenr_flag; // also: swenr_pending
    u32 itsr, ntsr;
    u32 efr;
    u32 ierr;
    u32 dnum;
    u32 hwbp[4];
    hook_rec_t hwbp_rec[4];
    u32 rep;
    u32 fadcr, faucr, fmcr;
    // floating-point configuration field copies, [side] (0 unit 1, 1 unit 2)
    u32 fadcr_round_mode[2], fadcr_underflow[2], fadcr_inexact[2], fadcr_overflow[2], fadcr_inf_result[2],
        fadcr_invalid[2], fadcr_src2_denorm[2], fadcr_src1_denorm[2], fadcr_src2_nan[2], fadcr_src1_nan[2];
    u32 fmcr_round_mode[2], fmcr_underflow[2], fmcr_inexact[2], fmcr_overflow[2], fmcr_inf_result[2],
        fmcr_invalid[2], fmcr_src2_denorm[2], fmcr_src1_denorm[2], fmcr_src2_nan[2], fmcr_src1_nan[2];
    u32 faucr_div_by_zero[2], faucr_unordered[2], faucr_underflow[2], faucr_inexact[2], faucr_overflow[2],
        faucr_inf_result[2], faucr_invalid[2], faucr_src2_denorm[2], faucr_src1_denorm[2], faucr_src2_nan[2],
        faucr_src1_nan[2];
    // source words held between the stages of the staged floating-point instructions,
    // [2 * unit + side] with unit 0 .L, 1 .M, 2 .S
    u32 held_src1_lo[6], held_src2_lo[6], held_src1_hi[6], held_src2_hi[6];
    u32 event_level[32];
    u32 intr_holdoff; // also: interrupt_delay
    u32 ssr_sat_bit[8][2];
    u32 amr_written; // 1 during the cycle after an MVC to AMR

    // --- effective address of the current load or store (addressing-mode actions)
    u32 eff_addr;   // aligned down to the element size
    u32 eff_addr2;  // non-aligned: the following aligned unit
    u32 eff_offset; // non-aligned: byte offset within the first unit

    // --- loop buffer (the start-up code's names follow where they differ)
    u32 spl_state;       // also: spl_mode; 1 idle, 4 prolog, 8 epilog, 16 kernel
    u32 spl_next_state;  // also: spl_next_mode
    u32 spl_phase;       // also: spl_state; 0 recording or reloading, 1 body complete, 2 end processed
    u32 spl_lag;         // -spl_delay, 3 or 4
    u32 spl_snap[8][16]; // also: spl_snapshots
    u32 spl_ifr_hold;    // also: spl_int_blackout
    u32 spl_kind;        // 0 SPLOOP, 1 SPLOOPD, 2 SPLOOPW
    u32 spl_addr;        // also: spl_address
    u32 spl_ii;
    u32 spl_len;   // also: spl_dyn_len
    u32 spl_cycle; // also: spl_load_cycle
    u32 spl_row;   // also: spl_stage
    u32 spl_ilc, spl_uses_ilc;
    pred_func_t spl_continue; // also: spl_cond
    pred_func_t spl_reload_cond;
    u32 spl_ilc_wait;  // also: spl_wait
    u32 spl_recording; // also: spl_loading
    u32 spl_fetch;     // also: spl_fetch_first
    u32 spl_kernel;
    u32 spl_enable; // also: spl_record_enable
    u32 spl_ending, spl_draining;
    u32 spl_drain_disable; // also: spl_drain_clear
    u32 spl_drain_cycle;
    u32 spl_drain_row;   // also: spl_drain_stage
    u32 spl_since_body;  // also: spl_cycles
    u32 spl_fetch_point; // also: spl_resume_delay
    u32 spl_fetch_due;   // also: spl_resume_at
    u32 spl_fetch_row;   // also: spl_resume_stage
    u32 spl_post_fetch;  // also: spl_fetch_resume
    u32 spl_kernelr;
    u32 spl_reload_wait; // also: spl_reload_req
    u32 spl_reload_go, spl_reloading;
    u32 spl_saved_len; // also: spl_reload_len
    u32 spl_reload_done;
    u32 spl_while_done; // also: spl_terminate
    u32 spl_intr_exit;  // also: spl_int_pending
    u32 spl_restart;    // also: spl_overlap; tsr_sploop as the loop instruction found it
    u32 spl_mask;       // also: spmask
    spl_slot spl_buffer[SPL_ROWS][SPL_ROW_SLOTS];
    u32 spl_row_count[SPL_ROWS];  // also: spl_count
    u32 spl_drain_pos[SPL_ROWS];  // also: spl_drain_index
    u32 spl_reload_pos[SPL_ROWS]; // also: spl_reload_index

    // --- configuration
    u32 isa_flags;
    u32 isa_override;
    u32 cpu_id_option;  // -cpu_id, all ones when not given
    u32 cpu_rev_option; // -cpu_id's revision, read only when the identifier was given
    u32 dzvb_rev2;      // DZV-B revision flag
    u32 exec_mode;      // -mode/-super: 0 supervisor, 1 user
    u32 entry_override;
    char *entry_name;
    u32 fast;
    u32 quiet;
    u32 noerror; // unit conflicts allowed
    u32 timestamp;
    u32 fp_size;
    u32 timer_divider_mask;
    void (*init_pointer)();
    void (*loop_pointer)(int, int);

    // --- program and files
    exec_file_t *exec_file;
    char *prog_file;  // also: exec_file_name
    char *prog_base;  // also: output_stem
    char *out_prefix; // also: output_prefix
    FILE *sim_stdout;
    u32 cio_addr, exit_addr;
    u32 cio_files[20]; // host descriptors of the target file ids
    // C I/O server: message buffer address, request/reply data and parameters (cio.cpp)
    u32 cio_buffer;
    u8 cio_data[1057];
    u8 cio_params[8];
    u32 target_argc;
    char **target_argv;
    u32 args_needed, args_address, args_size;

    // --- caches and memory controllers
    cache_st *l1p_cache, *l1d_cache, *l2_cache;
    cache_st *l2_mode_caches[8]; // also: l2_bank_caches
    u32 pcache_kind;
    void (*pcache_access)();
    void (*pcache_init)();
    void (*icache_branch_hook)(u32 target); // also: pcache_branch
    u32 conflict_miss_on, l2_pseudo_lru, birch_lru_bug, birch_sram_bug;
    u32 l2_power_down_on;
    u32 l2_pd_hits, l2_pd_misses;
    u32 umc_mode, l2_latency, wb_size_limit, max_prefetch, wb_drain, max_pmc_requests;
    u32 l2_pstall, l2_rstall, l2_wstall, l2_pbusy, l2_rbusy, l2_wbusy;
    u32 umc_busy, umc_stalled; // controller state (the counters are in stats)
    u32 pmc_dmc_on;            // also: memory-controller model flag
    u32 dmc_mode;              // also: Varzo data-cache flag
    u32 no_dmc_pipelining;
    u32 l2_result; // the L2 result the last L1 access left (cache.h: l2_result)
    // Moves on (by 2, so that it stays even) whenever a decode-store entry or the tag or valid
    // word of an L1P line may have changed: what a fetch read of them holds while it stands.
    u32 fetch_epoch;
    u32 DS_dispatch_stall, DS_elastic_valid, DS_branch_target;
    // program-fetch models: the DZV-A model's words (pf_dispatch_pc also the Varzo model's),
    // the DZV-B model's stages (bit 0 of an address marks a branch target)
    u32 pf_fetch_addr, pf_request, pf_dispatch_pc, pf_fetch_needed, pf_branch_start, pf_branch_end,
        pf_in_flight;
    u32 zpf_next_fetch, zpf_hold, zpf_hold_next, zpf_miss_wait;
    u32 zpf_stage_addr[7], zpf_stage_wait[7];
    u32 mem_limit;
    u32 alloc_size, read_mode, write_mode;

    // --- profiles, traces, hooks
    u32 prof_enabled;
    u32 prof_counting;  // also: profiling_active
    u32 func_profiling; // also: call discovery
    u32 stats_enabled;
    stats_t stats;
    stats_t *frozen_stats;
    u32 time_prof_on, miss_trace_on, mem_miss_prof, mem_prof_mask;
    time_prof_t *tip_inst, *tip_data, *tip_cross, *tip_dma;
    double time_prof_interval; // -time_prof N
    u32 dma_viewer;            // -dma_viewer
    u32 print_regs;            // -print_regs
    u32 conflict_graph_on, conflict_by_section, xml_output;
    u32 conflict_segment_size, conflict_block_size;
    u32 umc_trace_on;
    FILE *umc_trace_file;
    u32 pc_trace_on;
    FILE *pc_trace_file;
    u32 dma_trace_on;
    FILE *dma_trace_file;
    u32 path_prof_depth, path_limit;
    u32 tansy_on;
    u32 mem_watch_on;
    watch_t watch_table[WATCH_MAX];
    u32 watch_count;
    hook_list_t clear_stats_hooks, inv_l1p_hooks, inv_l1d_hooks, inv_l2_hooks;
    hook_list_t start_prof_hooks, stop_prof_hooks, start_pc_trace_hooks, stop_pc_trace_hooks;
    hook_list_t start_stats_hooks, stop_stats_hooks, print_stats_hooks, exit_hooks;
    site_list_t call_site_list, return_site_list, call_return_site_list;

    // --- peripherals and plug-ins
    serial_port_t sp[3];
    u32 sp_active;
    double sp_next_event;
    timer_t_ timers[3];
    u32 kdma_on;
    efi_slot_t efi_slots[2]; // 0 side A (-efi1), 1 side B (-efi2)
    u32 efi_in_use, efi_warn, efi_stall_count;
    // Nonzero while a plug-in, a serial port or a running timer has work at the cycle
    // boundary, or a caught signal waits (BOUNDARY_SIGNAL; note_boundary_devices keeps it).
    u32 boundary_devices;
    // Nonzero while a staging request, a dirty control register, a staged saturation or an
    // interrupt may be waiting, so that the fixed-point loops test one word for them
    // (semantics.h: note_staging).
    u32 staging_pending;
    // Varzo interrupt controller: event flags, masks and exception selects (event e is bit
    // e & 31 of word e >> 5), the three selectors of four 7-bit events, the route masks and
    // level table derived from them, and the storage words at 0x140, 0x144, 0x180, 0x188, 0x1C0
    u32 vyx_flags[4], vyx_mask[4], vyx_select[4];
    u32 vyx_selector[3];
    u32 vyx_route[4];
    u8 vyx_level[128];
    u32 vyx_other[6];

    pmcmemo::memo_t fetch_memo;

    // The data and unified memory controllers (varzo_mem.h: dmc and umc name them).
    dmc_state_t dmc;
    umc_state_t umc;
};

extern global_t global;

// Set by the signal handler (signals.cpp) while signal_pending is, so that the loops find a
// caught signal in their one test of boundary_devices.
extern volatile std::sig_atomic_t signal_pending;
constexpr u32 BOUNDARY_SIGNAL = 0x80000000u;

// The writers of efi_in_use, sp_active and the timers' step call this after their write, and
// the signal report after it clears signal_pending. A signal caught while the word is written
// finds its bit again in the test that follows.
inline void note_boundary_devices() {
    global.boundary_devices = global.efi_in_use | global.sp_active | global.timers[0].step |
                              global.timers[1].step | global.timers[2].step;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (signal_pending) global.boundary_devices |= BOUNDARY_SIGNAL;
}

// Every writer of a decode-store entry or of an L1P line's tag or valid word calls this.
inline void note_fetch_inputs() { global.fetch_epoch += 2; }

// Instruction-set flags of the loaded program (isa_flags), set by the loader.
void set_isa_mode(u32 flags);
