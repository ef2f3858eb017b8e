// Instruction semantics: the handlers, the addressing-mode actions, the write-back rings and
// store queue they schedule into, and the control registers, interrupts and exceptions with
// the steps the loops take of them at the cycle boundary. Every handler takes and returns
// nothing and works on cur_action.
#pragma once

#include "kestrel_callbacks.h"
#include "kestrel_global.h"

#include <cstring>

#define SEM_HANDLER(name) void name();
#include "semantics_list.h"
#undef SEM_HANDLER

// Special handlers the decoder installs: an entry still to decode, the C I/O trap and the end
// of the run (sem_func_decode_error is in the list above).
void sem_func_undecoded();
void sem_func_cio_func();
[[noreturn]] void sem_func_sim_exit();
// The same end of run with another process status (a run that failed still reports).
[[noreturn]] void sim_exit_status(int status);

// Addressing-mode actions: set eff_addr (and eff_addr2, eff_offset for the non-aligned
// twins) and schedule the base update of the increment and decrement modes.
void act_func_mode_neg_c_off(addr_mode_t *r);
void act_func_mode_pos_c_off(addr_mode_t *r);
void act_func_mode_neg_r_off(addr_mode_t *r);
void act_func_mode_pos_r_off(addr_mode_t *r);
void act_func_mode_pre_c_dec(addr_mode_t *r);
void act_func_mode_pre_c_inc(addr_mode_t *r);
void act_func_mode_pst_c_dec(addr_mode_t *r);
void act_func_mode_pst_c_inc(addr_mode_t *r);
void act_func_mode_pre_r_dec(addr_mode_t *r);
void act_func_mode_pre_r_inc(addr_mode_t *r);
void act_func_mode_pst_r_dec(addr_mode_t *r);
void act_func_mode_pst_r_inc(addr_mode_t *r);
void act_func_mode_na_neg_c_off(addr_mode_t *r);
void act_func_mode_na_pos_c_off(addr_mode_t *r);
void act_func_mode_na_neg_r_off(addr_mode_t *r);
void act_func_mode_na_pos_r_off(addr_mode_t *r);
void act_func_mode_na_pre_c_dec(addr_mode_t *r);
void act_func_mode_na_pre_c_inc(addr_mode_t *r);
void act_func_mode_na_pst_c_dec(addr_mode_t *r);
void act_func_mode_na_pst_c_inc(addr_mode_t *r);
void act_func_mode_na_pre_r_dec(addr_mode_t *r);
void act_func_mode_na_pre_r_inc(addr_mode_t *r);
void act_func_mode_na_pst_r_dec(addr_mode_t *r);
void act_func_mode_na_pst_r_inc(addr_mode_t *r);
mode_func_t decode_mode(u32 code, addr_mode_t *rec); // null for a reserved mode
mode_func_t decode_na_mode(u32 code, addr_mode_t *rec);
extern const u32 circ_mask[32]; // entry N: 2^(N+1) - 1

// Write-back rings and store queue: a handler schedules a register write delay cycles ahead,
// a staged function, or a store that the end of the execute packet commits.
// A slot may have room held for entries a fetch model has not entered yet (wb_held_entries, at
// most WB_HELD_MAX): a slot counts as full when its entries and the held ones fill it. Only a
// slot nearly full takes the call that asks.
constexpr u32 WB_HELD_MAX = 4;
u32 wb_held_entries(u32 slot);
[[gnu::noinline]] void check_slot_room(u32 slot, u32 n); // the overflow error when n more do not fit
[[gnu::always_inline]] inline void need_slot_room(u32 slot, u32 n) {
    if (global.wb_ring_count[slot] + n > WB_SLOT_ENTRIES - WB_HELD_MAX) check_slot_room(slot, n);
}
// enter_word_in's entry into a nearly full slot, its room checked.
[[gnu::noinline]] void enter_word_near_full(reg_t *cell, u32 value, u32 slot);

// The cell takes the value at the boundary `delay` cycles on. Inline: nearly every handler
// schedules its result through it (enter_word_in line whatever the build judges, for a handler
// whose common path is to call nothing; a nearly full slot takes a call that needs nothing kept
// across it).
[[gnu::always_inline]] inline void enter_word_in(reg_t *cell, u32 value, u32 delay) {
    const u32 slot = (global.wb_slot + delay) & (WB_SLOTS - 1);
    u32 &count = global.wb_ring_count[slot];
    if (count + 1 > WB_SLOT_ENTRIES - WB_HELD_MAX) [[unlikely]] {
        enter_word_near_full(cell, value, slot);
        return;
    }
    wb_entry_t &e = global.wb_ring[slot][count];
    count += 1;
    e.cell = cell;
    e.value = value;
}
inline void enter_word(reg_t *cell, u32 value, u32 delay) { enter_word_in(cell, value, delay); }
// Whether the slot `delay` on has room for an entry without asking about held entries, and the
// entry then: a handler that tests before any effect leaves the rest to its full path.
[[gnu::always_inline]] inline bool slot_has_room(u32 delay) {
    return global.wb_ring_count[(global.wb_slot + delay) & (WB_SLOTS - 1)] + 1 <=
           WB_SLOT_ENTRIES - WB_HELD_MAX;
}
[[gnu::always_inline]] inline void enter_word_with_room(reg_t *cell, u32 value, u32 delay) {
    const u32 slot = (global.wb_slot + delay) & (WB_SLOTS - 1);
    wb_entry_t &e = global.wb_ring[slot][global.wb_ring_count[slot]++];
    e.cell = cell;
    e.value = value;
}

// staging_pending is set by every write that can make a word of the fixed-point loops' quiet
// test nonzero (isr_req, icr_req and their staged copies, ctl_dirty, ctl_refresh, sat_req,
// intr_holdoff, ifr and ier_eff); only those loops clear it, having found every one zero. A
// word that lands through the ring marks its slot instead, and the slot's landing sets it.
inline void note_staging() { global.staging_pending = 1; }
inline u32 wb_wake_slots; // a bit per slot that holds such a word (or a control request)
inline void enter_staging_word(reg_t *cell, u32 value, u32 delay) {
    enter_word(cell, value, delay);
    wb_wake_slots |= 1u << ((global.wb_slot + delay) & (WB_SLOTS - 1));
}
// The control-register requests a ring slot's stores gathered (ctl_req), marked dirty; a
// register not dirty yet is refreshed from its fields.
inline void take_ctl_requests(u32 requested) {
    global.ctl_refresh |= requested & ~global.ctl_dirty;
    global.ctl_dirty |= requested;
}
u32 *enter_word_slot(reg_t *cell, u32 delay);
u32 *enter_dword_slot(reg_t *cell, u32 delay);
void enter_func(sem_func_t stage, u32 delay);

// The addressing-mode actions' one computation, for action a (the current one) and its mode
// record; in line where a handler calls the common mode directly. The base is src2 and the
// offset register src1; the base update lands one cycle later. Within a circular block the
// address wraps, the bits above the block never change.
namespace addr_mode {
enum class kind { neg_off, pos_off, pre_dec, pre_inc, pst_dec, pst_inc };
constexpr bool decrements(kind k) { return k == kind::neg_off || k == kind::pre_dec || k == kind::pst_dec; }
constexpr bool updates(kind k) { return k != kind::neg_off && k != kind::pos_off; }
constexpr bool post(kind k) { return k == kind::pst_dec || k == kind::pst_inc; }

// The mode's addresses, before any of its effects: the base, the block mask, the updated base
// and the address of the (first) access before alignment.
struct place {
    u32 base, mask, next, first;
};
// Only A4-A7 and B4-B7 have an AMR mode, and the decoder marks an action whose base is one of
// them circular-capable (circ); any other base is linear, its block the whole word.
template <kind k, bool reg_offset>
[[gnu::always_inline]] inline place locate(const action_t *a, const addr_mode_t *r) {
    place p;
    p.base = *a->src2;
    u32 step = (reg_offset ? *a->src1 : r->offset) << (r->shift & 31);
    u32 moved = decrements(k) ? p.base - step : p.base + step;
    if (!a->circ) {
        p.mask = ~0u;
        p.next = moved;
    } else {
        p.mask = circ_mask[global.blk_size[global.amr_mode[r->base & 63] & 3] & 31];
        p.next = (p.base & ~p.mask) | (moved & p.mask);
    }
    p.first = post(k) ? p.base : p.next;
    return p;
}

// The effective address, and the stall of a circular-capable access in the cycle after an AMR
// write (the new AMR reaches the address path one cycle late).
[[gnu::always_inline]] inline void settle(const action_t *a, u32 eff_addr) {
    global.eff_addr = eff_addr;
    if (global.amr_written && a->circ) global.stall_flags |= 0x80;
}

template <kind k, bool reg_offset, bool non_aligned>
[[gnu::always_inline]] inline void compute(action_t *a, const addr_mode_t *r) {
    const place p = locate<k, reg_offset>(a, r);
    if (updates(k)) enter_word(a->src2, p.next, 1);
    u32 unit = r->elem_size;
    if (non_aligned) {
        u32 second = (p.base & ~p.mask) | ((p.first + unit) & p.mask);
        global.eff_offset = p.first & (unit - 1);
        global.eff_addr2 = second & ~(unit - 1);
    }
    settle(a, p.first & ~(unit - 1));
}
} // namespace addr_mode

// Whether the load and store handlers keep the packet's bank records, which only the
// bank-conflict check reads: the fixed-point loops clear it for a run without the check.
inline bool bank_records = true;

// A store of count elements of elem_size bytes, committed after the execute packet. The queue
// stays ordered by unit bit (order: the storing action's), stores of one unit in the order
// queued: the .D2 store is committed after the .D1 store whatever their order in the packet.
void enter_store_ordered(const void *data, u32 elem_size, u32 count, u32 address, u32 order);

// The access a queued entry commits with when it is one element or a double word of two words,
// mwrite's choice; MA_READ_B for the others, which commit through mwrite itself.
constexpr mem_access_t store_kind_of(u32 elem_size, u32 count) {
    if (count == 1 && (elem_size == 1 || elem_size == 2 || elem_size == 4))
        return static_cast<mem_access_t>(MA_WRITE_B + (elem_size >> 1));
    return elem_size == 4 && count == 2 ? MA_WRITE_2W : MA_READ_B;
}
// The first entry's access while it is the packet's only store, MA_READ_B once a second one
// joins (read only while the queue holds entries).
inline mem_access_t store_lone_kind;

// Inline: the packet's first store, nearly every store, takes the first entry as it is.
[[gnu::always_inline]] inline void enter_store(const void *data, u32 elem_size, u32 count, u32 address,
                                               u32 order) {
    const u64 bytes = u64{elem_size} * count;
    if (global.store_count != 0 || count == 0 || bytes > sizeof(store_entry_t::data)) {
        enter_store_ordered(data, elem_size, count, address, order);
        return;
    }
    store_entry_t &e = global.store_queue[0];
    std::memcpy(e.data, data, static_cast<std::size_t>(bytes));
    e.addr = address;
    e.elem_size = elem_size;
    e.count = count;
    e.order = order;
    store_lone_kind = store_kind_of(elem_size, count);
    global.store_count = 1;
}
// The same for the current action, if any (none: order 0).
[[gnu::always_inline]] inline void enter_store(const void *data, u32 elem_size, u32 count, u32 address) {
    enter_store(data, elem_size, count, address, global.cur_action ? global.cur_action->unit_bit : 0);
}

// Control registers: packing of a register from its field copies (read_) and back (write_).
void read_AMR();
void write_AMR();
void read_CSR();
void write_CSR();
void read_TSR();
void write_TSR();
void read_FADCR();
void read_FAUCR();
void read_FMCR();
void write_FADCR();
void write_FAUCR();
void write_FMCR();
void read_ISTP(); // bits 9..5: the lowest pending and enabled interrupt

// The five configurations, each with its own initialiser and loop.
enum dsp_config_t : u32 { CONFIG_DZVA, CONFIG_DZVB, CONFIG_DZVF, CONFIG_VARZO, CONFIG_LUMEN };
void reset_control_regs(dsp_config_t config); // the initialisers' control-register reset values

// Interrupts, exceptions and hardware breakpoints
void interrupt(u32 event);
void interrupt_by_level(u32 level);
void raise_exception(u32 cause);
void raise_exception_by_cause(u32 cause);
u32 take_interrupt(u32 return_address, u32 unused);
void take_exception();
void set_hw_bpt(u32 address, u32 n);
void clr_hw_bpt(u32 n);

// Pieces of the cycle boundary, called by the loops in their own order
void commit_store_queue(); // after the execute packet: entries in queue order through mwrite
void apply_wb_slot();      // advance wb_slot, store its entries, gather ctl_req into ctl_dirty
void run_fn_ring();        // staged functions of the current slot (floating-point loops)
void stage_ifr();          // ifr takes the set/clear requests of the previous cycle
void unpack_ctl_dirty(u32 fp_regs, u32 tsr); // write_ operations by dirty bit, per configuration
void stage_sat();                            // csr_sat takes sat_req
void stage_ssr();                            // ssr takes the staged saturation bits (Varzo, Lumen)
u32 exception_step();                        // Varzo, Lumen: 1 when an exception was taken
u32 interrupt_test();                        // 1 when an interrupt is due (hold-off counted down first)

// A 40-bit value in a register pair: bits 31..0 in the even cell, the 8 guard bits in the low
// byte of the odd cell. Reads ignore the odd cell's upper 24 bits; writes clear them.
inline u64 read_long(const reg_t *even) { return u64{even[0]} | u64{even[1] & 0xFFu} << 32; }
inline void enter_long(reg_t *even, u64 value, u32 delay) {
    enter_word(even, static_cast<u32>(value), delay);
    enter_word(even + 1, static_cast<u32>(value >> 32) & 0xFFu, delay);
}
