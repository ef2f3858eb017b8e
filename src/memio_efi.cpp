// Accelerator plug-in gasket: loading a plug-in into a side's slot, queueing commands and
// sends for it, buffering the data it returns, and clocking it once per gasket clock.
#include "memio_efi.h"

#include "kestrel_callbacks.h"
#include "kestrel_global.h"
#include "semantics.h"

#include <cctype>
#include <cstdlib>
#include <dlfcn.h>

namespace {

enum : unsigned { F_CMD = 1, F_SEND1 = 2, F_SEND2 = 4, F_ACK = 8 };
constexpr u32 REC_QUEUED = 10;
constexpr u32 STALL_EFI = 0x40;
// A FIFO this deep cannot be meant; it would not fit the host either.
constexpr u32 FIFO_DEPTH_MAX = 0x1000000;

struct efi_data {
    u32 w2, w1, width, valid;
};
struct fifo_entry {
    u32 w2, w1, width;
};

// Gaskets live until the process ends; the chain keeps every one reachable (a plain
// pointer, so nothing is torn down at exit before a plug-in's last call).
gasket_t *all_gaskets;

} // namespace

struct gasket_t {
    efi_data incoming;
    efi_data latched;
    u32 capacity;
    fifo_entry *fifo;
    u32 rd, wr;
    reg_t *dst;
    u32 rwidth;
    u32 pending;
    u32 read_ack;
    unsigned rec[2][11];
    u32 cur, stall, outstanding, limit, div_mask, phase;
    efcycle_t efcycle;
    gasket_t *next_gasket;
};

namespace {

void width_check(u32 stored, u32 wanted) {
    if (global.efi_warn && stored != wanted) runtime_warning("EFI read width mismatch\n", get_pc());
}

// Data and credits that the plug-in handed back in a record.
void take_returns(gasket_t *g, const unsigned *r) {
    if (r[0] & (F_SEND1 | F_SEND2)) g->incoming = efi_data{r[4], r[3], (r[0] & F_SEND2) ? 2u : 1u, 1};
    if (r[0] & F_ACK) {
        if (g->outstanding == 0) sim_runtime_error("EFI send buffer underflow!\n", get_pc());
        --g->outstanding;
    }
}

unsigned *queue_record(gasket_t *g) {
    unsigned *r = g->rec[g->cur ^ 1];
    r[REC_QUEUED] = 1;
    if (g->rec[g->cur][REC_QUEUED] || g->outstanding >= g->limit) g->stall = 1;
    return r;
}

void receive(gasket_t *g, reg_t *dst, u32 width) {
    bool empty = g->rd == g->wr;
    if ((empty && !g->latched.valid) || g->read_ack) {
        g->dst = dst;
        g->rwidth = width;
        g->pending = 1;
        return;
    }
    efi_data d;
    if (!empty) {
        const fifo_entry &e = g->fifo[g->rd];
        d = efi_data{e.w2, e.w1, e.width, 1};
        g->rd = (g->rd + 1) % g->capacity;
    } else {
        d = g->latched;
        g->latched.valid = 0;
    }
    enter_word(dst, d.w1, 1);
    if (width == 2) enter_word(dst + 1, d.w2, 1);
    width_check(d.width, width);
    g->read_ack = 1;
}

// A pending receive completes at the gasket clock: the registers are written at once.
void fill_pending(gasket_t *g, u32 w1, u32 w2, u32 width) {
    g->dst[0] = w1;
    if (g->rwidth == 2) g->dst[1] = w2;
    width_check(width, g->rwidth);
    g->pending = 0;
    g->read_ack = 1;
}

} // namespace

gasket_t *new_gasket(u32 divider, u32 n, u32 send_limit, efcycle_t efcycle) {
    if (divider != 1 && divider != 2 && divider != 4 && divider != 8) {
        std::fprintf(stderr, "Illegal clock divider (%u) for efi gasket!!\n", divider);
        std::exit(1);
    }
    if (n >= FIFO_DEPTH_MAX) {
        std::fprintf(stderr, "EFI gasket FIFO depth %u is too large\n", n);
        std::exit(1);
    }
    auto *g = static_cast<gasket_t *>(std::calloc(1, sizeof(gasket_t)));
    auto *fifo = static_cast<fifo_entry *>(std::calloc(n + 1, sizeof(fifo_entry)));
    if (!g || !fifo) {
        std::fputs("Not enough memory for the EFI gasket\n", stderr);
        std::exit(1);
    }
    g->div_mask = divider - 1;
    g->efcycle = efcycle;
    g->capacity = n + 1;
    g->fifo = fifo;
    g->limit = send_limit;
    g->next_gasket = all_gaskets;
    all_gaskets = g;
    return g;
}

void efi_cmd(gasket_t *g, u32 command) {
    unsigned *r = queue_record(g);
    r[0] |= F_CMD;
    r[1] = command & 0x3FF;
}

void efi_send_word(gasket_t *g, u32 tag, u32 value) {
    unsigned *r = queue_record(g);
    r[0] |= F_SEND1;
    r[2] = tag & 31;
    r[3] = value;
}

void efi_send_dword(gasket_t *g, u32 tag, const u32 *words) {
    unsigned *r = queue_record(g);
    r[0] |= F_SEND2;
    r[2] = tag & 31;
    r[3] = words[0];
    r[4] = words[1];
}

void efi_recv_word(gasket_t *g, reg_t *dst) { receive(g, dst, 1); }
void efi_recv_dword(gasket_t *g, reg_t *dst) { receive(g, dst, 2); }

u32 efi_cycle(gasket_t *g) {
    // 1. Latched data goes to a pending receive or into the FIFO. Data already in the FIFO
    // is older: a pending receive takes it first, once its acknowledgement has gone out,
    // and the latched data queues behind it (else the receive would wait for ever, or
    // overtake).
    if (g->pending && g->rd != g->wr && !g->read_ack) {
        const fifo_entry &e = g->fifo[g->rd];
        g->rd = (g->rd + 1) % g->capacity;
        fill_pending(g, e.w1, e.w2, e.width);
    }
    if (g->latched.valid) {
        if (g->pending && g->rd == g->wr) {
            fill_pending(g, g->latched.w1, g->latched.w2, g->latched.width);
        } else {
            g->fifo[g->wr] = fifo_entry{g->latched.w2, g->latched.w1, g->latched.width};
            g->wr = (g->wr + 1) % g->capacity;
            if (g->wr == g->rd) sim_runtime_error("EFI gasket fifo overflow!\n", get_pc());
        }
        g->latched.valid = 0;
    }
    // 2. Data the plug-in returned at the last clock is latched.
    if (g->incoming.valid) {
        g->latched = g->incoming;
        g->incoming.valid = 0;
    }
    // 3. The phase advances every cycle, so a divider of d clocks the plug-in every d-th.
    bool edge = (g->phase & g->div_mask) == 0;
    g->phase += 1;
    unsigned stall_arg = (global.stall_flags & STALL_EFI) ? 1 : 0;
    if (!edge) {
        if (!g->rec[g->cur][REC_QUEUED]) g->cur ^= 1;
    } else if (g->pending && !g->rec[g->cur][REC_QUEUED]) {
        // 4. A pending receive: a fresh record that only acknowledges. A transaction queued
        // before the receive still goes out (it is what the receive waits for), so its
        // record becomes current for the next clock.
        unsigned fresh[5] = {g->read_ack ? F_ACK : 0u, 0, 0, 0, 0};
        g->read_ack = 0;
        g->efcycle(fresh, stall_arg);
        take_returns(g, fresh);
        if (g->outstanding < g->limit) g->stall = 0;
        if (g->rec[g->cur ^ 1][REC_QUEUED]) g->cur ^= 1;
    } else {
        // 5. The current record goes to the plug-in.
        unsigned *r = g->rec[g->cur];
        if ((r[0] & (F_CMD | F_SEND1 | F_SEND2)) && g->outstanding < g->limit) ++g->outstanding;
        if (g->read_ack) {
            r[0] |= F_ACK;
            g->read_ack = 0;
        }
        g->efcycle(r, stall_arg);
        take_returns(g, r);
        r[0] = 0;
        r[REC_QUEUED] = 0;
        if (g->outstanding < g->limit) {
            g->cur ^= 1;
            g->stall = 0;
        }
    }
    // 6.
    return g->stall || g->pending ? 1 : 0;
}

void efi_boundary() {
    if (!global.efi_in_use) return;
    u32 stalled = 0;
    for (efi_slot_t &s : global.efi_slots)
        if (s.defined) stalled |= efi_cycle(s.gasket);
    if (!stalled) {
        global.efi_stall_count = 0;
        return;
    }
    global.stall_flags |= STALL_EFI;
    if (++global.efi_stall_count > 64) sim_runtime_error("EFI stalled for 64 cycles", global.pc);
}

u32 efi_load(u32 slot, const char *file, const char *div_word, const char *n_word) {
    if (slot < 1 || slot > 2 || !file || !div_word) {
        std::fprintf(stderr, "Missing argument for -efi%u\n", slot);
        std::exit(255);
    }
    u32 divider = 0;
    switch (div_word[0]) {
    case '1': divider = 1; break;
    case '2': divider = 2; break;
    case '4': divider = 4; break;
    case '8': divider = 8; break;
    default: std::fprintf(stderr, "Illegal clock divider in -efi%u spec\n", slot); std::exit(1);
    }
    u32 n = 6, used = 2;
    if (n_word && std::isdigit(static_cast<unsigned char>(n_word[0]))) {
        unsigned long v = std::strtoul(n_word, nullptr, 10);
        n = v > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<u32>(v);
        used = 3;
    }
    void *lib = dlopen(file, RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
        std::fprintf(stderr, "Error in -efi%u: Failed to load %s\n", slot, file);
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        std::exit(255);
    }
    bool missing = false;
    auto look_up = [&](const char *name) -> void * {
        dlerror();
        void *sym = dlsym(lib, name);
        if (!sym) {
            const char *why = dlerror();
            std::fprintf(stderr, "Failed to load \"%s:%s\"\n", file, name);
            std::fprintf(stderr, "dlsym: %s\n", why ? why : "(null)");
            missing = true;
        }
        return sym;
    };
    auto init = reinterpret_cast<efinit_t>(look_up("efinit"));
    auto cycle = reinterpret_cast<efcycle_t>(look_up("efcycle"));
    auto exit_fn = reinterpret_cast<efexit_t>(look_up("efexit"));
    if (missing) std::exit(1);
    efi_slot_t &s = global.efi_slots[slot - 1];
    s.efinit = init;
    s.efcycle = cycle;
    s.efexit = exit_fn;
    s.gasket = new_gasket(divider, n, init(n), cycle);
    s.defined = 1;
    global.efi_in_use = 1;
    note_boundary_devices();
    return used;
}
