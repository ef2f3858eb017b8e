// Delayed write-back rings and the store queue: handlers schedule into them, the loops apply
// them at the end of the execute packet and at the cycle boundary.
#include "kestrel_callbacks.h"
#include "kestrel_global.h"
#include "kestrel_mem.h"
#include "semantics_vocab.h"

#include <cstring>

static u32 slot_of(u32 delay) { return (global.wb_slot + delay) & (WB_SLOTS - 1); }

void check_slot_room(u32 slot, u32 n) {
    if (global.wb_ring_count[slot] + n + wb_held_entries(slot) > WB_SLOT_ENTRIES)
        sim_runtime_error("Write-back ring slot overflow\n", global.pc);
}

void enter_word_near_full(reg_t *cell, u32 value, u32 slot) {
    check_slot_room(slot, 1);
    wb_entry_t &e = global.wb_ring[slot][global.wb_ring_count[slot]++];
    e.cell = cell;
    e.value = value;
}

static wb_entry_t *reserve(u32 slot, u32 n) {
    need_slot_room(slot, n);
    u32 &count = global.wb_ring_count[slot];
    wb_entry_t *e = &global.wb_ring[slot][count];
    count += n;
    return e;
}

u32 *enter_word_slot(reg_t *cell, u32 delay) {
    wb_entry_t *e = reserve(slot_of(delay), 1);
    e->cell = cell;
    return &e->value;
}

// Two consecutive entries for the even cell and the next; the second value word is the
// value word of the following entry.
u32 *enter_dword_slot(reg_t *cell, u32 delay) {
    wb_entry_t *e = reserve(slot_of(delay), 2);
    e[0].cell = cell;
    e[1].cell = cell + 1;
    return &e[0].value;
}

void enter_func(sem_func_t stage, u32 delay) {
    u32 slot = slot_of(delay);
    u32 &count = global.fn_ring_count[slot];
    if (count == WB_SLOT_ENTRIES) sim_runtime_error("Function ring slot overflow\n", global.pc);
    global.fn_ring[slot][count++] = {stage, sem::act()};
}

// The general insert: a later store of the packet, or one the queue cannot take.
void enter_store_ordered(const void *data, u32 elem_size, u32 count, u32 address, u32 key) {
    store_lone_kind = MA_READ_B;
    if (count == 0) return;
    if (global.store_count == STORE_QUEUE_ENTRIES)
        sim_runtime_error("Store queue overflow: too many stores in one execute packet\n", global.pc);
    u64 bytes = static_cast<u64>(elem_size) * count;
    if (bytes > sizeof(store_entry_t::data))
        sim_runtime_error("Store queue entry larger than a double word\n", global.pc);
    u32 at = global.store_count;
    while (at > 0 && global.store_queue[at - 1].order > key) {
        global.store_queue[at] = global.store_queue[at - 1];
        --at;
    }
    store_entry_t &e = global.store_queue[at];
    std::memcpy(e.data, data, static_cast<std::size_t>(bytes));
    e.addr = address;
    e.elem_size = elem_size;
    e.count = count;
    e.order = key;
    global.store_count += 1;
}

void commit_store_queue() {
    for (u32 i = 0; i < global.store_count; ++i) {
        store_entry_t &e = global.store_queue[i];
        const mem_access_t kind = store_kind_of(e.elem_size, e.count);
        if (kind == MA_READ_B || !plain_access(e.data, kind, e.addr))
            mwrite(e.data, e.elem_size, e.count, e.addr);
    }
    global.store_count = 0;
}

// Advances the slot and stores its entries in entry order (a later entry for a cell wins),
// gathering the control-register requests that arrive with them.
void apply_wb_slot() {
    global.wb_slot = (global.wb_slot + 1) & (WB_SLOTS - 1);
    u32 slot = global.wb_slot;
    u32 requested = 0;
    const bool wakes = wb_wake_slots & (1u << slot);
    for (u32 i = 0; i < global.wb_ring_count[slot]; ++i) {
        const wb_entry_t &e = global.wb_ring[slot][i];
        *e.cell = e.value;
        requested |= global.ctl_req;
    }
    if (wakes) {
        wb_wake_slots &= ~(1u << slot);
        note_staging();
    }
    take_ctl_requests(requested);
    global.wb_ring_count[slot] = 0;
    global.ctl_req = 0;
}

// Runs the staged functions of the current slot with the action that scheduled each; a stage
// may add to the same slot, which then runs in this pass.
void run_fn_ring() {
    action_t *saved = sem::act();
    u32 slot = global.wb_slot;
    for (u32 i = 0; i < global.fn_ring_count[slot]; ++i) {
        fn_entry_t e = global.fn_ring[slot][i];
        sem::set_act(e.action);
        e.stage();
    }
    global.fn_ring_count[slot] = 0;
    sem::set_act(saved);
}
