// What both DMA controllers share around the transfer controller: the DMA profile switch,
// the cache snoops after each element, and the DMA trace of transfers and their first reads.
#include "cache.h"
#include "dma.h"

u32 dma_viewer;
time_prof_t *dma_tprof;

void set_dma_viewer(time_prof_t *prof) {
    dma_viewer = 1;
    dma_tprof = prof;
}

// Only internal memory (below the register window) is held in the caches.
void dma_read(u32 address) {
    if (address < 0x01800000) snoop_read(address, nullptr);
}

void dma_write(u32 address) {
    if (address < 0x01800000) snoop_write(address, nullptr);
}

// ---------------------------------------------------------------------------------------------
// DMA trace: live records newest first; each is reported once, at the first read inside it,
// and a later transfer over the same range replaces it.

namespace {

struct dma_rec {
    u32 first, last;
    u32 src;
    int src_step, src_frame_step;
    u32 dst;
    int dst_step, dst_frame_step;
    u32 lines, elements;
    double started;
    dma_rec *next;
};

dma_rec *dma_head;
dma_rec *dma_free;

void unlink_to_free(dma_rec **link) {
    dma_rec *r = *link;
    *link = r->next;
    r->next = dma_free;
    dma_free = r;
}

bool overlaps(const dma_rec &r, u32 first, u32 last) {
    return (first <= r.first && r.first <= last) || (r.first <= first && first <= r.last);
}

} // namespace

void dma_trace_record(u32 src, int src_step, int src_frame_step, u32 dst, int dst_step, int dst_frame_step,
                      u32 lines, u32 elements, u32 first, u32 last) {
    if (!global.dma_trace_on) return;
    dma_rec *r = dma_free;
    if (r)
        dma_free = r->next;
    else
        r = new dma_rec;
    u32 rounded = last > 0xFFFFFFFCu ? 0xFFFFFFFFu : (last + 3) & ~3u;
    *r = dma_rec{first,    rounded,        src,   src_step, src_frame_step,     dst,
                 dst_step, dst_frame_step, lines, elements, global.cycle_count, nullptr};
    for (dma_rec **link = &dma_head; *link; link = &(*link)->next) {
        if (overlaps(**link, first, rounded)) {
            unlink_to_free(link);
            break;
        }
    }
    r->next = dma_head;
    dma_head = r;
}

void dma_watch(u32 first, u32 last) {
    if (!global.dma_trace_on) return;
    for (dma_rec **link = &dma_head; *link; link = &(*link)->next) {
        dma_rec &r = **link;
        if (r.first <= first && last <= r.last) {
            FILE *f = global.dma_trace_file ? global.dma_trace_file : stdout;
            std::fprintf(f,
                         "DMA src: %08x %5d %5d dst %08x %5d %5d lines %6u, elem %6u started %10.0f "
                         "accessed %10.f\n",
                         r.src, r.src_step, r.src_frame_step, r.dst, r.dst_step, r.dst_frame_step, r.lines,
                         r.elements, r.started, global.cycle_count);
            unlink_to_free(link);
            return;
        }
    }
}
