// Decode store: allocation, invalidation and the per-address profile records.
#include "sim_decode_store.h"

#include "kestrel_callbacks.h"
#include "kestrel_global.h"
#include "semantics.h"
#include "sim_pred.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

// Fewer entries would let the look-ahead decodes of calls and loop tests evict the entry
// that is executing.
constexpr u32 MIN_DECODE_ENTRIES = 64;
constexpr u32 MAX_DECODE_ENTRIES = 1u << 26;

static void mark_undecoded(action_t &a) {
    a.addr = 0xFFFFFFFF;
    a.sem_func = sem_func_undecoded;
    a.inst_type = INST_UNDECODED;
}

// A block, a large one on huge pages where the host offers them: the store is written whole
// at start, and on small pages that first touch is most of a short run's time. Zeroed when
// asked; the decode store is not, as every entry is written once with its full contents.
static void *store_block(u64 count, u64 size, bool zeroed) {
#ifdef MADV_HUGEPAGE
    constexpr u64 huge = u64{2} << 20;
    const u64 bytes = count * size;
    if (bytes >= huge) {
        const u64 rounded = (bytes + huge - 1) & ~(huge - 1);
        if (void *p = std::aligned_alloc(huge, rounded)) {
            madvise(p, rounded, MADV_HUGEPAGE);
            if (zeroed) std::memset(p, 0, rounded);
            return p;
        }
    }
#endif
    return zeroed ? std::calloc(count, size) : std::malloc(count * size);
}

void setup_inst_store() {
    u32 request = global.decode_request ? global.decode_request : 0x10000;
    u64 size = MIN_DECODE_ENTRIES;
    while (size < request) size <<= 1;
    u64 bytes = size * sizeof(action_t);
    if (size > MAX_DECODE_ENTRIES) {
        std::fprintf(stderr, "Couldn't allocate internal instruction store (size %u bytes)\n",
                     static_cast<u32>(bytes));
        std::exit(1);
    }
    global.decode_size = static_cast<u32>(size);
    global.decode_mask = global.decode_size - 1;
    global.decode_store = static_cast<action_t *>(store_block(size, sizeof(action_t), false));
    if (global.prof_enabled && global.decode_store)
        global.profile_table = static_cast<profile_rec_t *>(store_block(size, sizeof(profile_rec_t), true));
    if (!global.decode_store || (global.prof_enabled && !global.profile_table)) {
        std::fprintf(stderr, "Couldn't allocate internal instruction store (size %u bytes)\n",
                     static_cast<u32>(bytes));
        std::exit(1);
    }
    // The condition tables in force, chosen once before the first decode.
    global.pred_func = global.prof_enabled ? profile_pred_func : standard_pred_func;
    global.cd_pred_func = global.prof_enabled ? profile_cd_pred_func : standard_cd_pred_func;
    global.lowest_pc = 0xFFFFFFFF;
    action_t undecoded{};
    mark_undecoded(undecoded);
    std::fill_n(global.decode_store, global.decode_size, undecoded);
    note_fetch_inputs();
    if (global.profile_table)
        for (u32 i = 0; i < global.decode_size; ++i) global.profile_table[i].addr = 0xFFFFFFFF;
}

// Marks every entry that [address, address + bytes) spans at the current shift, and never
// fewer than one per word plus one.
u32 code_generation = 0;

void invalidate_decode(u32 address, u32 bytes) {
    code_generation += 1;
    note_fetch_inputs();
    if (!global.decode_store) return;
    u32 shift = global.decode_shift;
    u64 last = static_cast<u64>(address) + (bytes ? bytes : 1) - 1;
    u64 spanned = (last >> shift) - (address >> shift) + 1;
    u64 count = std::max<u64>(spanned, (bytes >> 2) + 1);
    count = std::min<u64>(count, global.decode_size);
    u32 index = (address >> shift) & global.decode_mask;
    for (u64 i = 0; i < count; ++i) mark_undecoded(global.decode_store[(index + i) & global.decode_mask]);
}

static profile_rec_t *new_profile_rec() {
    auto *r = static_cast<profile_rec_t *>(std::calloc(1, sizeof(profile_rec_t)));
    if (!r) sim_runtime_error("Internal memory allocation error - instruction profile\n", global.pc);
    return r;
}

static void fresh(profile_rec_t *r, u32 addr, inst_type_t type, profile_rec_t *next) {
    *r = profile_rec_t{};
    r->addr = addr;
    r->inst_type = type;
    r->next = next;
}

// Chains are kept in ascending address order; the head slot always holds the lowest.
profile_rec_t *get_profile_ptr(u32 addr, inst_type_t type) {
    profile_rec_t *head = &global.profile_table[(addr >> global.decode_shift) & global.decode_mask];
    if (head->addr == 0xFFFFFFFF) {
        fresh(head, addr, type, nullptr);
        return head;
    }
    if (addr < head->addr) {
        profile_rec_t *second = new_profile_rec();
        *second = *head;
        fresh(head, addr, type, second);
        return head;
    }
    profile_rec_t *prev = nullptr, *r = head;
    while (r->addr < addr && r->next) {
        prev = r;
        r = r->next;
    }
    if (r->addr == addr) {
        if (r->inst_type == 0) r->inst_type = type;
        return r;
    }
    profile_rec_t *added = new_profile_rec();
    if (r->addr < addr) { // above every record: append
        fresh(added, addr, type, nullptr);
        r->next = added;
    } else {
        fresh(added, addr, type, r);
        prev->next = added;
    }
    return added;
}
