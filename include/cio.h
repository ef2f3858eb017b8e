#ifndef KESTREL_CIO_H
#define KESTREL_CIO_H

// The C input/output server: one request at a time, read from simulated memory at the
// message buffer, performed on the host, the reply written back in place. Every protocol
// error ends the process with status 255.

#include <cstdint>
#include <ctime>

constexpr uint32_t CIO_DATA_SIZE = 1057; // host copy of request and reply data
constexpr uint32_t CIO_NUM_FILES = 20;   // target file ids 0..19
constexpr uint32_t CIO_PARAMS = 8;

enum cio_command : uint8_t {
    _DTOPEN = 0xF0,
    _DTCLOSE = 0xF1,
    _DTREAD = 0xF2,
    _DTWRITE = 0xF3,
    _DTLSEEK = 0xF4,
    _DTUNLINK = 0xF5,
    _DTGETENV = 0xF6,
    _DTRENAME = 0xF7,
    _DTGETTIME = 0xF8,
    _DTGETCLK = 0xF9,
};

// Target open flags.
constexpr uint32_t TRG_O_WRONLY = 0x0001;
constexpr uint32_t TRG_O_RDWR = 0x0002;
constexpr uint32_t TRG_O_APPEND = 0x0008;
constexpr uint32_t TRG_O_CREAT = 0x0200;
constexpr uint32_t TRG_O_TRUNC = 0x0400;
constexpr uint32_t TRG_O_BINARY = 0x8000;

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
