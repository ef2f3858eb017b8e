// The C input/output server of the simulator.
#include "cio.h"

#include "kestrel_callbacks.h"
#include "kestrel_global.h"
#include "kestrel_mem.h"
#include "utils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Exit status shared by the refusals in this file: a bad length, a bad file id and an unknown
// command.
constexpr int CIO_ERROR_EXIT = 255;

[[noreturn]] void corrupt_length(uint32_t length) {
    fprintf(stderr, "Corrupt CIO message: buffer length (%d) > buffer size (%d)\n", static_cast<int>(length),
            static_cast<int>(CIO_DATA_SIZE));
    exit(CIO_ERROR_EXIT);
}

// Low byte first, whatever the host order: bytes 34 12 give 0x1234. The result is unsigned, so a
// parameter read this way is never negative.
uint32_t param16(const uint8_t *p, int i) { return p[i] | (static_cast<uint32_t>(p[i + 1]) << 8); }

// Keeps the low 16 bits of v, so a host result of -1 goes back as FF FF.
void put16(uint8_t *p, int i, long v) {
    p[i] = static_cast<uint8_t>(v);
    p[i + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t *p, int i, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[i + k] = static_cast<uint8_t>(v >> (8 * k));
}

// The file id of P0-P1; ids beyond the table end the run.
uint32_t file_id(const uint8_t *params) {
    const uint32_t id = param16(params, 0);
    if (id >= CIO_NUM_FILES) {
        fprintf(stderr, "Invalid file id in CIO message (%d)\n", static_cast<int>(id));
        exit(CIO_ERROR_EXIT);
    }
    return id;
}

// The byte count of P2-P3. It is the host's transfer size on the data buffer, so a count above
// CIO_DATA_SIZE ends the run before any read or write is made.
uint32_t checked_count(const uint8_t *params) {
    const uint32_t count = param16(params, 2);
    if (count > CIO_DATA_SIZE) corrupt_length(count);
    return count;
}

// A name of the request data: up to its zero byte, never past the `length` bytes sent.
std::string data_string(const uint8_t *data, uint32_t length, uint32_t from) {
    // A start at or past the end gives an empty name; without this test length - from would wrap.
    if (from >= length) return std::string();
    const char *s = reinterpret_cast<const char *>(data) + from;
    return std::string(s, strnlen(s, length - from));
}

} // namespace

// Translates bit by bit; target bits not tested here are dropped, and with no access bit set the
// file is opened read-only.
int conv_to_host_open_flags(uint32_t target_flags) {
    int flags = O_RDONLY;
    if (target_flags & TRG_O_WRONLY) flags |= O_WRONLY;
    if (target_flags & TRG_O_RDWR)
        flags |= O_RDWR; // both bits together are passed on as they are; the host refuses them
    if (target_flags & TRG_O_APPEND) flags |= O_APPEND;
    if (target_flags & TRG_O_CREAT) flags |= O_CREAT;
    if (target_flags & TRG_O_TRUNC) flags |= O_TRUNC;
    return flags;
}

// Seconds since 1900 in local time. The last term adds a leap day for each fourth year already
// over, as tm_yday counts the current one. 1 January 1970, 00:00: 70 * 31536000 + 17 * 86400 =
// 2208988800.
uint32_t cio_time_1900(time_t host_time) {
    struct tm tm;
    if (!localtime_r(&host_time, &tm)) return 0;
    // Unsigned: the count passes 2^31 in 1968; the bits are those of the 32-bit sum.
    const uint32_t year = static_cast<uint32_t>(tm.tm_year);
    return static_cast<uint32_t>(tm.tm_sec) + 60u * static_cast<uint32_t>(tm.tm_min) +
           3600u * static_cast<uint32_t>(tm.tm_hour) + 86400u * static_cast<uint32_t>(tm.tm_yday) +
           31536000u * year + 86400u * static_cast<uint32_t>((tm.tm_year - 1) / 4);
}

// Copies the request out of target memory and returns its data length. The caller's params must
// hold CIO_PARAMS bytes and data CIO_DATA_SIZE bytes.
uint32_t cio_readmsg(uint8_t *params, uint8_t *command, uint8_t *data, uint32_t buffer) {
    uint32_t length = 0;
    maccess(&length, MA_READ_W, buffer + CIO_LENGTH_OFF);
    // The request must fit the host buffer; a longer one is refused before any copy.
    if (length > CIO_DATA_SIZE) corrupt_length(length);
    maccess(command, MA_READ_B, buffer + CIO_COMMAND_OFF);
    for (uint32_t i = 0; i < CIO_PARAMS; ++i) maccess(&params[i], MA_READ_B, buffer + CIO_REQ_PARAMS_OFF + i);
    for (uint32_t i = 0; i < length; ++i) maccess(&data[i], MA_READ_B, buffer + CIO_REQ_DATA_OFF + i);
    return length;
}

// The reply length overwrites the length word of the request, while parameters and data have reply
// offsets of their own.
void cio_writemsg(uint8_t *params, uint8_t *data, uint32_t length, uint32_t buffer) {
    maccess(&length, MA_WRITE_W, buffer + CIO_LENGTH_OFF);
    maccess_N(params, NA_WRITE, CIO_PARAMS, buffer + CIO_REPLY_PARAMS_OFF);
    if (length != 0) maccess_N(data, NA_WRITE, length, buffer + CIO_REPLY_DATA_OFF);
}

// Works in place: the request is read into params and data, the command writes its result over
// them, and both go back. Parameters a command leaves alone return as received. Only commands that
// set reply send data back.
void cio_perform(uint8_t *params, uint8_t *data, uint32_t buffer, uint32_t *files) {
    uint8_t command = 0;
    const uint32_t length = cio_readmsg(params, &command, data, buffer);
    uint32_t reply = 0;
    switch (command) {
    case _DTOPEN: {
        const uint32_t id = file_id(params);
        const std::string name = data_string(data, length, 0);
        const int fd = open(name.c_str(), conv_to_host_open_flags(param16(params, 2)), 0600);
        // A failed open leaves the table entry as it was; the target sees -1 in P0-P1.
        if (fd >= 0) files[id] = static_cast<uint32_t>(fd);
        put16(params, 0, fd);
        break;
    }
    case _DTCLOSE: {
        const uint32_t id = file_id(params);
        // Host descriptors 0 to 2 are the simulator's own standard streams: they stay open and the
        // target is told 0.
        put16(params, 0, files[id] > 2 ? close(static_cast<int>(files[id])) : 0);
        break;
    }
    case _DTREAD: {
        const uint32_t id = file_id(params);
        const ssize_t r = read(static_cast<int>(files[id]), data, checked_count(params));
        put16(params, 0, r);
        reply = r > 0 ? static_cast<uint32_t>(r) : 0;
        break;
    }
    case _DTWRITE: {
        const uint32_t id = file_id(params);
        put16(params, 0, write(static_cast<int>(files[id]), data, checked_count(params)));
        break;
    }
    case _DTLSEEK: {
        const uint32_t id = file_id(params);
        // P2-P5 form a signed offset, so bytes FC FF FF FF move back by 4.
        const int32_t offset = static_cast<int32_t>(param16(params, 2) | (param16(params, 4) << 16));
        const off_t r = lseek(static_cast<int>(files[id]), offset, static_cast<int>(param16(params, 6)));
        put32(params, 0, static_cast<uint32_t>(r));
        break;
    }
    case _DTUNLINK: put16(params, 0, unlink(data_string(data, length, 0).c_str())); break;
    case _DTRENAME: {
        const std::string from = data_string(data, length, 0);
        // The two names lie back to back: in "a", 0, "b", 0 the second starts at offset 2.
        const std::string to = data_string(data, length, static_cast<uint32_t>(from.size()) + 1);
        put16(params, 0, rename(from.c_str(), to.c_str()));
        break;
    }
    case _DTGETENV: {
        const char *value = getenv(data_string(data, length, 0).c_str());
        // P0 tells an unset variable from an empty one; the data is a single zero byte in both
        // cases.
        params[0] = value ? 1 : 0;
        params[1] = 0;
        // Cut to the buffer, with room for the zero byte.
        const size_t n = value ? strnlen(value, CIO_DATA_SIZE - 1) : 0;
        if (n) memcpy(data, value, n);
        data[n] = 0;
        reply = static_cast<uint32_t>(n + 1);
        break;
    }
    case _DTGETTIME: put32(params, 0, cio_time_1900(static_cast<time_t>(host_time()))); break;
    case _DTGETCLK: {
        double cycles = 0;
        master_clock(&cycles);
        // Through 64 bits first: a double beyond the 32-bit range has no defined direct
        // conversion, whereas the integer step keeps the low 32 bits.
        put32(params, 0, static_cast<uint32_t>(static_cast<uint64_t>(cycles)));
        break;
    }
    default:
        printf("Invalid CIO command (%d)\n", static_cast<int>(static_cast<int8_t>(command)));
        fflush(stdout);
        exit(CIO_ERROR_EXIT);
    }
    cio_writemsg(params, data, reply, buffer);
}

void cio_perform() { cio_perform(global.cio_params, global.cio_data, global.cio_buffer, global.cio_files); }
