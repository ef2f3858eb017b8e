// Transfer controller: executes one request element by element through the data memory
// access function, then records its completion. Chained completions run from a loop in the
// same depth-first order as nested calls would, so a channel that chains to itself cannot
// exhaust the host stack; a chain is bounded and then ends the run.
#include "dma.h"
#include "kestrel_mem.h"
#include "semantics.h"
#include "tip.h"
#include "utils.h"

// A transfer may write the KDMA registers and so start another transfer inside its own.
static constexpr u32 TRP_NESTING_LIMIT = 256;
static u32 trp_nesting;

static constexpr u32 elem_bytes[4] = {4, 2, 1, 0};
static constexpr mem_access_t elem_read[3] = {MA_READ_W, MA_READ_H, MA_READ_B};
static constexpr mem_access_t elem_write[3] = {MA_WRITE_W, MA_WRITE_H, MA_WRITE_B};

static int step_of(u32 mode, u32 size, std::int16_t index) {
    switch (mode) {
    case 1: return static_cast<int>(size);
    case 2: return -static_cast<int>(size);
    case 3: return index;
    default: return 0;
    }
}

void tc_memory_copy(const trp_t *req, int src_step, int dst_step) {
    if ((req->src_2d && req->src_mode == 3) || (req->dst_2d && req->dst_mode == 3))
        tc_error("Invalid TR (2D and INDEXED)");
    int src_frame_step = req->src_2d && req->src_mode != 0 ? req->index : 0;
    int dst_frame_step = req->dst_2d && req->dst_mode != 0 ? req->index : 0;
    u32 src = req->src, dst = req->dst;
    u32 lowest = 0xFFFFFFFF, highest = 0;
    for (u32 f = 0;; ++f) {
        for (u32 e = 0; e < req->elem_count; ++e) {
            if (req->viewer) {
                tip_event(req->prof, src, 1);
                tip_event(req->prof, dst, 2);
            }
            if (req->elem_size < 3) {
                u32 value = 0;
                maccess(&value, elem_read[req->elem_size], src);
                maccess(&value, elem_write[req->elem_size], dst);
                u32 end = dst + elem_bytes[req->elem_size] - 1;
                lowest = dst < lowest ? dst : lowest;
                highest = end > highest ? end : highest;
            }
            dma_read(src);
            dma_write(dst);
            src += static_cast<u32>(src_step);
            dst += static_cast<u32>(dst_step);
        }
        if (f >= req->frame_count) break;
        src += static_cast<u32>(src_frame_step);
        dst += static_cast<u32>(dst_frame_step);
    }
    if (lowest > highest) lowest = highest = req->dst;
    dma_trace_record(req->src, src_step, src_frame_step, req->dst, dst_step, dst_frame_step, req->frame_count,
                     req->elem_count, lowest, highest);
}

// Sets the pending bit and raises the interrupt of a completion; returns the channel to
// chain to, or -1.
static int record_completion(u32 code);

static void execute(trp_t &req) {
    if (req.elem_size == 0) {
        req.src &= ~3u;
        req.dst &= ~3u;
    } else if (req.elem_size == 1) {
        req.src &= ~1u;
        req.dst &= ~1u;
    }
    u32 size = elem_bytes[req.elem_size & 3];
    tc_memory_copy(&req, step_of(req.src_mode, size, req.index), step_of(req.dst_mode, size, req.index));
}

void process_trp(trp_t *request) {
    if (trp_nesting >= TRP_NESTING_LIMIT) kdma_error("KDMA transfers nested too deeply\n");
    ++trp_nesting;
    trp_t req = *request;
    u32 chained = 0;
    for (;;) {
        execute(req);
        int next = record_completion(req.code);
        if (next < 0 || !generate_ydma_trp(static_cast<u32>(next), &req)) break;
        if (++chained > KDMA_CHAIN_LIMIT) kdma_error("KDMA chain of more than 1000000 transfers\n");
    }
    --trp_nesting;
}

// ---------------------------------------------------------------------------------------------
// Completion registers live with the KDMA registers (ydma.cpp).

u32 *kdma_bank_reg(u32 bank, u32 which);
enum { BANK_PENDING, BANK_INT_ENABLE, BANK_CHAIN_ENABLE };

static int record_completion(u32 code) {
    if (code == 0) return -1;
    u32 n = code & 63, bit = 1u << (n & 31), bank = n >> 5;
    *kdma_bank_reg(bank, BANK_PENDING) |= bit;
    if (*kdma_bank_reg(bank, BANK_INT_ENABLE) & bit) interrupt(8);
    return *kdma_bank_reg(bank, BANK_CHAIN_ENABLE) & bit ? static_cast<int>(n) : -1;
}

void process_qcmp(u32 code) {
    int next = record_completion(code);
    trp_t req;
    if (next >= 0 && generate_ydma_trp(static_cast<u32>(next), &req)) process_trp(&req);
}
