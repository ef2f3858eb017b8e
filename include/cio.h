#ifndef KESTREL_CIO_H
#define KESTREL_CIO_H

// The C input/output server: one request at a time, read from simulated memory at the
// message buffer, performed on the host, the reply written back in place. Every protocol
// error ends the process with status 255.

#include <cstdint>
#include <ctime>

#include "cio_protocol.h"

constexpr uint32_t CIO_DATA_SIZE = CIOBUFSZ + 1; // host copy of request and reply data
constexpr uint32_t CIO_NUM_FILES = 20;           // target file ids 0..19

// Serves one request at `buffer`; `data` holds CIO_DATA_SIZE bytes, `files` CIO_NUM_FILES.
void cio_perform(uint8_t *params, uint8_t *data, uint32_t buffer, uint32_t *files);
void cio_perform(); // on the server state in global
// Reads the request: its command into *command, parameters and data; returns the data length.
uint32_t cio_readmsg(uint8_t *params, uint8_t *command, uint8_t *data, uint32_t buffer);
void cio_writemsg(uint8_t *params, uint8_t *data, uint32_t length, uint32_t buffer);
int conv_to_host_open_flags(uint32_t target_flags);
// Seconds since 1 January 1900 of the given host time (local), leap day every fourth year.
uint32_t cio_time_1900(time_t host_time);

#endif
