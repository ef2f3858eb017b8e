// DMA models of the DSP: the transfer controller, the KDMA channel controller (parameter RAM
// and event registers in the register window) and the WDMA single-request controller.
#pragma once

#include "kestrel_global.h"

// One transfer request, executed completely and at once by process_trp.
struct trp_t {
    u8 flag3, flag2; // option bits 3 and 2 (KDMA requests), carried only
    u32 src;
    u32 dst;
    u32 elem_count;     // elements per frame
    u32 frame_count;    // frames - 1
    std::int16_t index; // element index (1D) or frame index (2D)
    u32 priority;
    u32 requester;
    u32 elem_size; // 0 32-bit, 1 16-bit, 2 8-bit
    u32 src_2d, dst_2d;
    u32 src_mode, dst_mode; // 0 fixed, 1 increment, 2 decrement, 3 indexed
    u32 code;               // 0 none, else 64 + completion code
    u32 viewer;
    time_prof_t *prof;
};

// Register interface shared by both controllers
void set_dma_viewer(time_prof_t *prof); // the DMA models record into this profile
// An access to first..last: under -dma_trace, the line of the transfer it falls in.
void dma_watch(u32 first, u32 last);
void dma_read(u32 address);
void dma_write(u32 address);
extern u32 dma_viewer;
extern time_prof_t *dma_tprof;

// DMA trace (-dma_trace): one line per transfer, at the first read inside it
void dma_trace_record(u32 src, int src_step, int src_frame_step, u32 dst, int dst_step, int dst_frame_step,
                      u32 lines, u32 elements, u32 first, u32 last);

// WDMA: five registers over 0x02000000-0x02FFFFFF (installed with -kdma)
constexpr u32 WDMA_LOW = 0x02000000, WDMA_HIGH = 0x02FFFFFF;
extern const mem_handler_t wdma_funcs[8];
extern const mem_handler_N_t wdma_N_funcs[2];
extern u32 wdma_reg[5];
void wdma_read(u32 address, u32 *value);
void wdma_write(u32 address, u32 value);
u32 wdma_trpgen(trp_t *req);
void wdma_reset();

// Transfer controller
void process_trp(trp_t *req);
void tc_memory_copy(const trp_t *req, int src_step, int dst_step);
// Transfers a chain may run from one trigger before the run ends with an error.
constexpr u32 KDMA_CHAIN_LIMIT = 1000000;

// KDMA channel controller: 0x01A00000-0x01A0FFFF of the register window
void kdma_read(u32 address, u32 *value);
void kdma_write(u32 address, u32 value);
// An event of the timers or serial ports: flagged, and a transfer when the channel is enabled.
void sync_event(u32 event);
u32 generate_ydma_trp(u32 channel, trp_t *req);
void process_qcmp(u32 code);
void copy_link_param(u32 channel);
void param_read(u32 ram, u32 set, u32 word, u32 *value);
// Zeroes the KDMA and WDMA state (a fresh run in tests).
void dma_reset();
