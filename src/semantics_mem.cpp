// Loads and stores. Data always goes through maccess/maccess_N (loads) or the store queue
// (stores), never through a cache model: the _cache_ twins only report the access first.
// Loads deliver five cycles after they issue; stores reach memory when the loop commits the
// queue after the execute packet.
#include "cache.h"
#include "kestrel_mem.h"
#include "semantics.h"
#include "semantics_vocab.h"
#include "varzo_mem.h"

#include <cstring>

namespace {

enum width : u32 { W_BYTE, W_HALF, W_WORD, W_DWORD };
constexpr u32 byte_mask[4] = {0x1, 0x3, 0xF, 0xFF};

// One record per aligned access of the cycle, at most two: a third access in one cycle
// (conflict check off, or fetched beside buffered instructions) is left out of the check.
[[gnu::always_inline]] inline void record(u32 address, width w, u32 bank_mask, bool load) {
    if (!bank_records) return;
    u32 i = global.bank_count;
    if (i >= 2) return;
    global.bank_addr[i] = address;
    global.bank_bytes[i] = byte_mask[w];
    global.bank_mask[i] = bank_mask;
    global.bank_count = i + 1;
    if (load) global.bank_reads += 1;
}

void implied_nops(const action_t *a) {
    if (a->nop_cycles && (global.spl_state & 1)) global.nop_left = a->nop_cycles;
}

// The plain access family's common path in line, the installed family otherwise.
inline void load_bytes(void *buf, mem_access_t kind, u32 address) {
    if (!plain_access(buf, kind, address)) maccess(buf, kind, address);
}

// The access reported to the data cache (W: a write): the data memory controller's ring and
// the L1D's hit to the line of its last hit in line, anything else through the hook.
template <u32 W> [[gnu::always_inline]] inline void report(u32 address) {
    const cache_hook_t h = W ? l1d_write : l1d_read;
    if (h == (W ? enter_data_write : enter_data_read)) {
        dmc_enter(address, W);
        return;
    }
    cache_st *c = global.l1d_cache;
    if (h != (W ? d_cache_write : d_cache_read) || !d_cache_last_hit(address, W, c)) h(address, c);
}
[[gnu::always_inline]] inline void report_read(u32 address) { report<0>(address); }
[[gnu::always_inline]] inline void report_write(u32 address) { report<1>(address); }

enum class addr_kind { mode, base_cst, base };

// The address of an aligned access: through the addressing mode, or base plus constant
// (base alone for ll) with the low bits cleared.
[[gnu::always_inline]] inline u32 aligned_address(action_t *a, addr_kind k, width w) {
    if (k == addr_kind::mode) {
        // Base plus constant, the common mode, in line.
        if (a->mode_func == act_func_mode_pos_c_off)
            addr_mode::compute<addr_mode::kind::pos_off, false, false>(a, a->mode_rec);
        else
            a->mode_func(a->mode_rec);
        return global.eff_addr;
    }
    u32 sum = *a->src2 + (k == addr_kind::base_cst ? a->cst : 0);
    return sum & ~((1u << w) - 1);
}

// The common form of a load or store: unconditional, base plus constant. Its handler takes it
// without a call (a load, from plain memory); anything else goes to the full computation.
[[gnu::always_inline]] inline bool common_form(const action_t *a) {
    return a->pred == uncond && a->mode_func == act_func_mode_pos_c_off;
}

// ---------------------------------------------------------------------------------------------
// Loads

enum class ext { sign, zero };

template <width w, ext e, addr_kind k, bool cached> [[gnu::always_inline]] inline void load_in(action_t *a) {
    if (sem::holds(a)) {
        u32 address = aligned_address(a, k, w);
        global.stats.load_count[w] += 1;
        u32 bank = a->imm;
        // ll carries no bank mask of its own: it takes the word mask of the geometry.
        if (k == addr_kind::base) {
            u32 n = 4u >> (global.bank_width_log2 & 31);
            bank = n > 1 ? (1u << n) - 1 : 1;
        }
        record(address, w, bank, true);
        if (cached) report_read(address);
        u32 value = 0;
        if (w == W_BYTE) {
            u8 b = 0;
            load_bytes(&b, MA_READ_B, address);
            value = e == ext::sign ? static_cast<u32>(static_cast<i32>(static_cast<int8_t>(b))) : b;
        } else if (w == W_HALF) {
            u16 h = 0;
            load_bytes(&h, MA_READ_H, address);
            value = e == ext::sign ? static_cast<u32>(static_cast<i32>(static_cast<int16_t>(h))) : h;
        } else {
            load_bytes(&value, MA_READ_W, address);
        }
        enter_word(a->dst, value, 5);
    }
    implied_nops(a);
}

template <width w, ext e, addr_kind k, bool cached> [[gnu::noinline]] void load_full(action_t *a) {
    load_in<w, e, k, cached>(a);
}

template <width w, ext e> [[gnu::always_inline]] inline u32 extend(const u8 *host) {
    if (w == W_BYTE)
        return e == ext::sign ? static_cast<u32>(static_cast<i32>(static_cast<int8_t>(*host))) : *host;
    if (w == W_HALF) {
        u16 h;
        std::memcpy(&h, host, 2);
        return e == ext::sign ? static_cast<u32>(static_cast<i32>(static_cast<int16_t>(h))) : h;
    }
    u32 v;
    std::memcpy(&v, host, 4);
    return v;
}

// The common form from plain memory, its result's slot with room: both are found before any
// effect, so that another access goes to the full computation as it is.
template <width w, ext e, addr_kind k, bool cached> void load() {
    action_t *a = sem::act();
    if constexpr (k == addr_kind::mode) {
        if (common_form(a)) {
            const addr_mode_t *r = a->mode_rec;
            const u32 address =
                addr_mode::locate<addr_mode::kind::pos_off, false>(a, r).first & ~(r->elem_size - 1);
            constexpr mem_access_t kind = w == W_BYTE ? MA_READ_B : w == W_HALF ? MA_READ_H : MA_READ_W;
            const u8 *host = plain_host(kind, address);
            if (host && slot_has_room(5)) {
                addr_mode::settle(a, address);
                global.stats.load_count[w] += 1;
                record(address, w, a->imm, true);
                enter_word_with_room(a->dst, extend<w, e>(host), 5);
                implied_nops(a);
                // Last, so that a report through the hook is the handler's tail call.
                if (cached) report_read(address);
                return;
            }
        }
        load_full<w, e, k, cached>(a);
    } else {
        load_in<w, e, k, cached>(a);
    }
}

template <bool big, bool cached> void load_dword() {
    action_t *a = sem::act();
    if (sem::holds(a)) {
        a->mode_func(a->mode_rec);
        u32 address = global.eff_addr;
        global.stats.load_count[W_DWORD] += 1;
        record(address, W_DWORD, static_cast<u32>(a->imm), true);
        if (cached) report_read(address);
        u32 w[2] = {0, 0};
        load_bytes(w, MA_READ_2W, address);
        enter_word(a->dst, big ? w[1] : w[0], 5);
        enter_word(a->dst + 1, big ? w[0] : w[1], 5);
    }
    implied_nops(a);
}

u32 assemble(const u8 *b, bool big) {
    if (big) return u32{b[0]} << 24 | u32{b[1]} << 16 | u32{b[2]} << 8 | b[3];
    return u32{b[0]} | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24;
}

// Both aligned units are read, also at offset 0, and the value taken from offset o on.
template <u32 N, bool big, bool cached> void load_non_aligned() {
    action_t *a = sem::act();
    if (sem::holds(a)) {
        a->mode_func(a->mode_rec);
        global.stats.load_count[N == 4 ? W_WORD : W_DWORD] += 1;
        u8 b[2 * N] = {};
        if (cached) report_read(global.eff_addr);
        maccess_N(b, NA_READ, N, global.eff_addr);
        if (cached) report_read(global.eff_addr2);
        maccess_N(b + N, NA_READ, N, global.eff_addr2);
        u32 o = global.eff_offset & (N - 1);
        if (N == 4) {
            enter_word(a->dst, assemble(b + o, big), 5);
        } else {
            enter_word(a->dst, assemble(b + o + (big ? 4 : 0), big), 5);
            enter_word(a->dst + 1, assemble(b + o + (big ? 0 : 4), big), 5);
        }
    }
    implied_nops(a);
}

// ---------------------------------------------------------------------------------------------
// Stores

template <width w, addr_kind k, bool cached> [[gnu::always_inline]] inline void store_in(action_t *a) {
    if (!sem::holds(a)) return;
    u32 v = *a->dst; // read before the addressing mode updates a base register
    u8 b = static_cast<u8>(v);
    u16 h = static_cast<u16>(v);
    u32 address = aligned_address(a, k, w);
    global.stats.store_count[w] += 1;
    record(address, w, static_cast<u32>(a->imm), false);
    if (w == W_BYTE)
        enter_store(&b, 1, 1, address, a->unit_bit);
    else if (w == W_HALF)
        enter_store(&h, 2, 1, address, a->unit_bit);
    else
        enter_store(&v, 4, 1, address, a->unit_bit);
    // The cache sees nothing of the store queue: reported last, a report through the hook is
    // the handler's tail call.
    if (cached) report_write(address);
}

template <width w, addr_kind k, bool cached> [[gnu::noinline]] void store_full(action_t *a) {
    store_in<w, k, cached>(a);
}

// The common form as the packet's first store, in line.
template <width w, addr_kind k, bool cached> void store() {
    action_t *a = sem::act();
    if constexpr (k == addr_kind::mode) {
        if (common_form(a) && global.store_count == 0)
            store_in<w, k, cached>(a);
        else
            store_full<w, k, cached>(a);
    } else {
        store_in<w, k, cached>(a);
    }
}

template <bool big, bool cached> void store_dword() {
    action_t *a = sem::act();
    if (!sem::holds(a)) return;
    u32 even = a->dst[0], odd = a->dst[1];
    u32 w[2] = {big ? odd : even, big ? even : odd};
    a->mode_func(a->mode_rec);
    u32 address = global.eff_addr;
    global.stats.store_count[W_DWORD] += 1;
    record(address, W_DWORD, static_cast<u32>(a->imm), false);
    if (cached) report_write(address);
    enter_store(w, 4, 2, address, a->unit_bit);
}

void image(u8 *img, u32 v, bool big) {
    for (u32 i = 0; i < 4; ++i) img[i] = static_cast<u8>(v >> (big ? 24 - 8 * i : 8 * i));
}

// Two byte runs: the rest of the first unit from offset o, then o bytes at the following
// unit (which wraps with a circular buffer). With o = 0 the second run is empty.
template <u32 N, bool big, bool cached> void store_non_aligned() {
    action_t *a = sem::act();
    if (!sem::holds(a)) return;
    u8 img[N];
    if (N == 4) {
        image(img, a->dst[0], big);
    } else {
        image(img, big ? a->dst[1] : a->dst[0], big);
        image(img + 4, big ? a->dst[0] : a->dst[1], big);
    }
    a->mode_func(a->mode_rec);
    global.stats.store_count[N == 4 ? W_WORD : W_DWORD] += 1;
    u32 o = global.eff_offset & (N - 1);
    if (cached) report_write(global.eff_addr + o);
    enter_store(img, 1, N - o, global.eff_addr + o, a->unit_bit);
    if (cached) report_write(global.eff_addr2);
    enter_store(img + (N - o), 1, o, global.eff_addr2, a->unit_bit);
}

} // namespace

// The plain handler and its cache twin over one computation.
#define MEM_PAIR(name, computation, ...)                                                                     \
    void sem_func_##name##_D() { computation<__VA_ARGS__, false>(); }                                        \
    void sem_func_##name##_cache_D() { computation<__VA_ARGS__, true>(); }

MEM_PAIR(ldb, load, W_BYTE, ext::sign, addr_kind::mode)
MEM_PAIR(ldbu, load, W_BYTE, ext::zero, addr_kind::mode)
MEM_PAIR(ldh, load, W_HALF, ext::sign, addr_kind::mode)
MEM_PAIR(ldhu, load, W_HALF, ext::zero, addr_kind::mode)
MEM_PAIR(ldw, load, W_WORD, ext::zero, addr_kind::mode)
MEM_PAIR(ldb_i, load, W_BYTE, ext::sign, addr_kind::base_cst)
MEM_PAIR(ldbu_i, load, W_BYTE, ext::zero, addr_kind::base_cst)
MEM_PAIR(ldh_i, load, W_HALF, ext::sign, addr_kind::base_cst)
MEM_PAIR(ldhu_i, load, W_HALF, ext::zero, addr_kind::base_cst)
MEM_PAIR(ldw_i, load, W_WORD, ext::zero, addr_kind::base_cst)
MEM_PAIR(ll, load, W_WORD, ext::zero, addr_kind::base)
MEM_PAIR(cmtl, load, W_WORD, ext::zero, addr_kind::base) // runs as the linked load
MEM_PAIR(lddw_le, load_dword, false)
MEM_PAIR(lddw_be, load_dword, true)
MEM_PAIR(ldnw_le, load_non_aligned, 4, false)
MEM_PAIR(ldnw_be, load_non_aligned, 4, true)
MEM_PAIR(ldndw_le, load_non_aligned, 8, false)
MEM_PAIR(ldndw_be, load_non_aligned, 8, true)
MEM_PAIR(ldndw_sc_le, load_non_aligned, 8, false)
MEM_PAIR(ldndw_sc_be, load_non_aligned, 8, true)

MEM_PAIR(stb, store, W_BYTE, addr_kind::mode)
MEM_PAIR(sth, store, W_HALF, addr_kind::mode)
MEM_PAIR(stw, store, W_WORD, addr_kind::mode)
MEM_PAIR(stb_i, store, W_BYTE, addr_kind::base_cst)
MEM_PAIR(sth_i, store, W_HALF, addr_kind::base_cst)
MEM_PAIR(stw_i, store, W_WORD, addr_kind::base_cst)
MEM_PAIR(stdw_le, store_dword, false)
MEM_PAIR(stdw_be, store_dword, true)
MEM_PAIR(stnw_le, store_non_aligned, 4, false)
MEM_PAIR(stnw_be, store_non_aligned, 4, true)
MEM_PAIR(stndw_le, store_non_aligned, 8, false)
MEM_PAIR(stndw_be, store_non_aligned, 8, true)
MEM_PAIR(stndw_sc_le, store_non_aligned, 8, false)
MEM_PAIR(stndw_sc_be, store_non_aligned, 8, true)
