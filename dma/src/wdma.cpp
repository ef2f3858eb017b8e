// WDMA: a quick single-request DMA with five word registers; a write to the submitting copy
// of a register builds one transfer request and runs it inside the store.
#include "dma.h"
#include "kestrel_callbacks.h"
#include "utils.h"

#include <cstring>

// Word stores in the WDMA window land in these five registers. Offsets 0x00 to 0x10 only store,
// while 0x20 to 0x30 reach the same registers and also start a transfer: wdma_trpgen decodes the
// registers into a request and process_trp runs it. The handler tables at the end send other
// access sizes to an error.
u32 wdma_reg[5];
// The option mask drops bits 15 and 12 to 0.
static constexpr u32 wdma_regmask[5] = {0xFFFF6000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

enum { WDMA_OPT, WDMA_SRC, WDMA_CNT, WDMA_DST, WDMA_IDX };

static u32 handler_address(const u8 *host) {
    return static_cast<u32>(reinterpret_cast<std::uintptr_t>(host));
}

void wdma_read(u32 address, u32 *value) {
    u32 off = address - WDMA_LOW;
    if (off >= 0x20 && off <= 0x30) off -= 0x20;
    *value = off <= 0x10 ? wdma_reg[off >> 2] : 0;
}

void wdma_write(u32 address, u32 value) {
    u32 off = address - WDMA_LOW;
    bool submit = off >= 0x20 && off <= 0x30;
    if (submit) off -= 0x20;
    if (off > 0x10) return;
    // Stored before the request is built, so the submitting value is part of it.
    wdma_reg[off >> 2] = value & wdma_regmask[off >> 2];
    if (submit) {
        trp_t req;
        wdma_trpgen(&req);
        process_trp(&req);
    }
}

u32 wdma_trpgen(trp_t *req) {
    u32 opt = wdma_reg[WDMA_OPT];
    *req = trp_t{};
    req->src_2d = (opt >> 26) & 1;
    req->dst_2d = (opt >> 23) & 1;
    req->elem_count = wdma_reg[WDMA_CNT] & 0xFFFF;
    // Without a 2D side there is one frame and the low half of the index register counts. With
    // one, the high halves are used: a count of 0x00030010 means 4 frames of 16 elements.
    if (!req->src_2d && !req->dst_2d) {
        req->frame_count = 0;
        req->index = static_cast<std::int16_t>(wdma_reg[WDMA_IDX] & 0xFFFF);
    } else {
        req->frame_count = wdma_reg[WDMA_CNT] >> 16;
        req->index = static_cast<std::int16_t>(wdma_reg[WDMA_IDX] >> 16);
    }
    req->src = wdma_reg[WDMA_SRC];
    req->dst = wdma_reg[WDMA_DST];
    req->priority = (opt >> 29) & 3;
    req->elem_size = (opt >> 27) & 3;
    req->src_mode = (opt >> 24) & 3;
    req->dst_mode = (opt >> 21) & 3;
    req->requester = 4;
    // Adding 64 keeps completion code 0 distinct from no completion. Fields 5 and 2 give 64 + 5 +
    // 32 = 101, which record_completion reduces to channel 37.
    req->code = (opt >> 20) & 1 ? 64 + ((opt >> 16) & 0xF) + 16 * ((opt >> 13) & 3) : 0;
    req->viewer = dma_viewer;
    req->prof = dma_tprof;
    if (req->priority == 0) wdma_error("Invalid Wdma priority specified on WDMA_OPT register");
    return req->priority;
}

void wdma_reset() {
    for (u32 &r : wdma_reg) r = 0;
}

// Only word accesses reach the registers.
static void wdma_read_w(void *value, u8 *host) {
    wdma_read(handler_address(host), static_cast<u32 *>(value));
}
static void wdma_write_w(void *value, u8 *host) {
    u32 v;
    std::memcpy(&v, value, 4);
    wdma_write(handler_address(host), v);
}
static void wdma_read_error(void *, u8 *) { sim_runtime_error("WDMA non-word size load error\n", global.pc); }
static void wdma_write_error(void *, u8 *) {
    sim_runtime_error("WDMA non-word size store error\n", global.pc);
}
static void wdma_read_N_error(void *, u32, u8 *) { wdma_read_error(nullptr, nullptr); }
static void wdma_write_N_error(void *, u32, u8 *) { wdma_write_error(nullptr, nullptr); }

// Four reads come first, then four writes, with the word handler third in each group.
const mem_handler_t wdma_funcs[8] = {wdma_read_error,  wdma_read_error,  wdma_read_w,  wdma_read_error,
                                     wdma_write_error, wdma_write_error, wdma_write_w, wdma_write_error};
const mem_handler_N_t wdma_N_funcs[2] = {wdma_read_N_error, wdma_write_N_error};
