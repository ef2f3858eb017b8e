// Host side of the C input/output protocol: a request in the target's message buffer,
// served on the host at the C I/O breakpoint, with the reply written back in its place.
#ifndef ARMLOADER_CIO_H
#define ARMLOADER_CIO_H

#include <cstdint>
#include <ctime>
#include <vector>

#include "cio_protocol.h"

enum {
    CIO_MAX_DATA = 1 << 20, // longest request data the host accepts
    CIO_CONTINUE = 1,
    CIO_HALT = 2,
    CIO_UNKNOWN = 3,
    CIO_FILES = 16,
};

extern bool cio_setup;
extern uint32_t cioaddr, exitaddr, bufaddr;
extern std::vector<unsigned char> buffer;
extern uint32_t host_buffer_size;
extern unsigned char parmbuf[8];
extern int fnomap[CIO_FILES]; // -1: closed by the target

// Looks a symbol up in the loaded program; false when it has none of that name.
using CioLookup = bool (*)(const char *name, uint32_t *value);

// Finds the exit point, the C I/O entry and the buffer, and sets the two breakpoints.
// armload: "C$$EXIT", "C$$IO$$", "_CIOBUF_" (its symbol table drops one '_').
// armofload: the first of "C$$EXIT", "abort", "_abort"; "C$$IO$$"; "__CIOBUF_"; bit 0 of
// the code addresses cleared.
int cio_init(CioLookup lookup);
void cio_reset(); // back to the start state (tests)

void cio_perform();
int cio_check(uint32_t pc);
int conv_to_host_open_flags(int target_flags);
void cio_resize_buffer(uint32_t size);
int readmsg(uint32_t addr, int page, uint32_t bits, unsigned char *bytes);        // 1 when a read failed
int writemsg(uint32_t addr, int page, uint32_t bits, const unsigned char *bytes); // 1 when a write failed

// Local time for _DTGETTIME; tests replace it.
extern bool (*cio_local_time)(struct tm *out);

#endif
