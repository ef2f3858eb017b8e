/*
 * Serves the C library's file, environment and time requests for the program on the target.
 * cio_init finds the message buffer and sets breakpoints at the I/O entry and the exit; when the
 * target stops, cio_check compares the PC with both and calls cio_perform for a request. That
 * reads the command, parameters and data from target memory, carries out the host call, and writes
 * a length, parameters and data back. The parameters of request and reply share parmbuf, the data
 * shares buffer, and fnomap turns the target's file ids into host descriptors.
 */
#include "cio.h"

#include "breaks.h"
#include "loader.h"
#include "msg.h"
#include "target.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

bool cio_setup;
uint32_t cioaddr = NO_ADDR, exitaddr = NO_ADDR, bufaddr = NO_ADDR;
std::vector<unsigned char> buffer;
uint32_t host_buffer_size;
// Holds the request's parameters and then the reply's. Each command must read its arguments before
// storing a result; bytes it does not overwrite go back as they came.
unsigned char parmbuf[8];
int fnomap[CIO_FILES] = {0, 1, 2};

namespace {

const char *const REV_ON = "\033[7m";
const char *const REV_OFF = "\033[0m";

bool host_local_time(struct tm *out) {
    time_t now = time(nullptr);
    return localtime_r(&now, out) != nullptr;
}

// A message whose format starts with "%s": reverse video around it.
void rev_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void rev_msg(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fflush(stdout);
}

void pause_on_error() {
    if (!cio_pause) return;
    lprintf("** ERROR: Press Enter/Return ** ");
    char dumb_line[2];
    // With room for one character the read takes at most that from stdin. Clearing the stream
    // state after a failed read lets later reads try again instead of failing at once on the old
    // end of file.
    if (!fgets(dumb_line, sizeof dumb_line, stdin)) clearerr(stdin);
}

// Parameters are assembled low byte first whatever the host's byte order: bytes 34 12 give 0x1234.
uint32_t parm16(int at) { return parmbuf[at] | (uint32_t{parmbuf[at + 1]} << 8); }
uint32_t parm32(int at) { return parm16(at) | (parm16(at + 2) << 16); }
// Keeps the low 16 bits, so a host result of -1 reaches the target as FF FF.
void set_parm16(int at, int32_t v) {
    parmbuf[at] = static_cast<unsigned char>(v);
    parmbuf[at + 1] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> 8);
}
void set_parm32(int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) parmbuf[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The request's data length, and where its names may end: armload's own zero byte after
// the data ends a trailing name; armofload's names must carry their zero inside the data.
uint32_t data_len;

// Start of the string at `at` when it ends inside the data, else null.
const char *data_string(uint32_t at) {
    // For the three bytes "abc" without a zero, the variant that appends one searches four bytes
    // and accepts the name, while the other searches three and rejects it. The extra byte exists
    // because cio_readmsg sizes the buffer to the length plus one.
    uint32_t end = data_len + (loader_variant->cio_appends_zero ? 1 : 0);
    if (at >= end || !memchr(buffer.data() + at, 0, end - at)) return nullptr;
    return reinterpret_cast<const char *>(buffer.data() + at);
}

void corrupt_name() {
    rev_msg("%s>> Corrupt CIO message: name does not end inside the data%s\n", REV_ON, REV_OFF);
    pause_on_error();
}

// Reads one request; false when it cannot be served at all.
bool cio_readmsg(unsigned char *cmd) {
    if (verbose) lprintf("begin read ... ");
    uint32_t len = 0;
    get_mem(bufaddr, 0, 32, 0, &len, CT_UINT);
    // The length comes from target memory, so it is checked before it sizes the buffer or drives
    // the data read. This is the one case that answers false; the failures below are reported and
    // the request goes on.
    if (len > CIO_MAX_DATA) {
        rev_msg("%s>> Corrupt CIO message: data length (%lu) > limit (%d)%s\n", REV_ON,
                static_cast<unsigned long>(len), CIO_MAX_DATA, REV_OFF);
        pause_on_error();
        return false;
    }
    data_len = len;
    // May move the buffer, so pointers into it from an earlier request are no longer valid.
    cio_resize_buffer(len + 1);
    uint32_t c = 0;
    if (!get_mem(bufaddr + CIO_COMMAND_OFF, 0, 8, 0, &c, CT_UCHAR)) {
        rev_msg("%s>> Failed to read CIO command%s\n", REV_ON, REV_OFF);
        pause_on_error();
    }
    *cmd = static_cast<unsigned char>(c);
    if (readmsg(bufaddr + CIO_REQ_PARAMS_OFF, 0, 64, parmbuf)) {
        rev_msg("%s>> error in parm read%s\n", REV_ON, REV_OFF);
        pause_on_error();
    }
    if (len != 0 && readmsg(bufaddr + CIO_REQ_DATA_OFF, 0, len * 8, buffer.data())) {
        rev_msg("%s>> Error in data read at %lx %d%s\n", REV_ON,
                static_cast<unsigned long>(bufaddr + CIO_REQ_DATA_OFF), static_cast<int>(len * 8), REV_OFF);
        pause_on_error();
    }
    buffer[len] = 0;
    if (verbose) lprintf("end read\n");
    return true;
}

void cio_writemsg(const unsigned char *parms, const unsigned char *data, uint32_t len) {
    if (verbose) lprintf("begin write ... ");
    // The length goes out even when it is zero, replacing the request's own length in the same
    // word. Parameters and data have separate offsets for request and reply.
    put_mem(bufaddr, 0, 32, 0, &len);
    if (writemsg(bufaddr + CIO_REPLY_PARAMS_OFF, 0, 64, parms)) {
        rev_msg("%s>> Error in write parms%s\n", REV_ON, REV_OFF);
        pause_on_error();
    }
    if (len != 0 && writemsg(bufaddr + CIO_REPLY_DATA_OFF, 0, len * 8, data)) {
        rev_msg("%s>> Error in write data at %x %d%s\n", REV_ON,
                static_cast<unsigned>(bufaddr + CIO_REPLY_DATA_OFF), static_cast<int>(len), REV_OFF);
        pause_on_error();
    }
    if (verbose) lprintf("end write\n");
}

// _DTGETTIME: seconds from 1900 in local time, a leap day every fourth year, 32 bits.
uint32_t seconds_since_1900(const struct tm &t) {
    uint32_t year = static_cast<uint32_t>(t.tm_year);
    // Counts the leap days of past years only; this year's is already in tm_yday. For 1 January
    // 1970 tm_year is 70, giving 69 / 4 = 17 leap days and 2207520000 + 1468800 = 2208988800
    // seconds.
    uint32_t leap = static_cast<uint32_t>((t.tm_year - 1) / 4);
    return static_cast<uint32_t>(t.tm_sec) + 60u * static_cast<uint32_t>(t.tm_min) +
           3600u * static_cast<uint32_t>(t.tm_hour) + 86400u * static_cast<uint32_t>(t.tm_yday) +
           31536000u * year + 86400u * leap;
}

} // namespace

bool (*cio_local_time)(struct tm *out) = host_local_time;

void cio_reset() {
    // Entries of -1 and 0 to 2 are skipped, so the host's standard streams stay open.
    for (int i = 3; i < CIO_FILES; ++i)
        if (fnomap[i] > 2) close(fnomap[i]);
    cio_setup = false;
    cioaddr = exitaddr = bufaddr = NO_ADDR;
    buffer.clear();
    host_buffer_size = 0;
    memset(parmbuf, 0, sizeof parmbuf);
    for (int i = 0; i < CIO_FILES; ++i) fnomap[i] = i <= 2 ? i : 0;
}

// Needs the program's symbols loaded and, for breakpoint sizes, its code states sorted.
// bp_set_addr refuses an address already in the list, so a second call for the same program fails
// unless bp_reset came first. cio_setup turns true only at the end, which keeps cio_check from
// acting on a half-finished setup.
int cio_init(CioLookup lookup) {
    cio_setup = false;
    uint32_t v = 0;
    if (is_armload()) {
        if (!lookup("C$$EXIT", &v) || !bp_set_addr(v, BP_CIO)) return 0;
        exitaddr = v;
        if (!lookup("C$$IO$$", &v) || !bp_set_addr(v, BP_CIO)) return 0;
        cioaddr = v;
        if (!lookup("_CIOBUF_", &v)) return 0;
        bufaddr = v;
    } else {
        if (!lookup("C$$EXIT", &v) && !lookup("abort", &v) && !lookup("_abort", &v)) return 0;
        // Bit 0 of a Thumb symbol marks the state and is not part of the address. Clearing it, as
        // in 0x8001 to 0x8000, lets the breakpoint and the PC comparison in cio_check match.
        if (!bp_set_addr(v & ~1u, BP_CIO)) return 0;
        exitaddr = v & ~1u;
        if (!lookup("C$$IO$$", &v) || !bp_set_addr(v & ~1u, BP_CIO)) return 0;
        cioaddr = v & ~1u;
        if (!lookup("__CIOBUF_", &v)) return 0;
        bufaddr = v;
    }
    host_buffer_size = 0;
    cio_resize_buffer(CIOBUFSZ + 1);
    cio_setup = true;
    return 1;
}

// Grows only, and keeps the contents. Growth may reallocate, so callers take buffer.data() again
// afterwards.
void cio_resize_buffer(uint32_t size) {
    if (size > host_buffer_size) {
        buffer.resize(size);
        host_buffer_size = size;
    }
}

// The result is the reverse of get_mem's: 1 means that at least one byte failed. The loop carries
// on after a failure, so the later bytes are still filled in.
int readmsg(uint32_t addr, int page, uint32_t bits, unsigned char *bytes) {
    int failed = 0;
    for (uint32_t i = 0; i < bits / 8; ++i) {
        uint32_t v = 0;
        if (!get_mem(addr + i, page, 8, 0, &v, CT_UCHAR)) failed = 1;
        bytes[i] = static_cast<unsigned char>(v);
    }
    return failed;
}

int writemsg(uint32_t addr, int page, uint32_t bits, const unsigned char *bytes) {
    int failed = 0;
    for (uint32_t i = 0; i < bits / 8; ++i) {
        uint32_t v = bytes[i];
        if (!put_mem(addr + i, page, 8, 0, &v)) failed = 1;
    }
    return failed;
}

// The target's flag bits need not equal the host's, so each is translated by itself. The low two
// bits select the access mode; the value 3 has no meaning here and falls back to read-only after a
// message.
int conv_to_host_open_flags(int target_flags) {
    int flags;
    switch (target_flags & 3) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default:
        rev_msg("%s>> Invalid CIO open flags (%d)%s\n", REV_ON, target_flags, REV_OFF);
        pause_on_error();
        flags = O_RDONLY;
        break;
    }
    if (target_flags & TRG_O_APPEND) flags |= O_APPEND;
    if (target_flags & TRG_O_CREAT) flags |= O_CREAT;
    if (target_flags & TRG_O_TRUNC) flags |= O_TRUNC;
    return flags;
}

int cio_check(uint32_t pc) {
    if (!cio_setup) return CIO_UNKNOWN;
    if (pc == cioaddr) {
        cio_perform();
        return CIO_CONTINUE;
    }
    if (pc == exitaddr) return CIO_HALT;
    return CIO_UNKNOWN;
}

void cio_perform() {
    if (verbose) lprintf("cio_perform\n");
    if (host_buffer_size == 0) cio_resize_buffer(CIOBUFSZ + 1);
    unsigned char cmd = 0;
    if (!cio_readmsg(&cmd)) return;
    if (cmd < _DTOPEN || cmd > _DTGETCLK) {
        rev_msg("%s>> Invalid CIO command (%d)%s\n", REV_ON, static_cast<int>(static_cast<signed char>(cmd)),
                REV_OFF);
        pause_on_error();
        return;
    }
    uint32_t id = parm16(0);
    int fd = 0;
    // This test relies on the command numbering: the commands up to _DTLSEEK carry a file id in
    // their first parameter, the later ones do not. The id is checked before it indexes fnomap.
    if (cmd <= _DTLSEEK) {
        if (id >= CIO_FILES) {
            rev_msg("%s>> Invalid file id in CIO message (%d)%s\n", REV_ON, static_cast<int>(id), REV_OFF);
            pause_on_error();
            return;
        }
        fd = fnomap[id];
    }
    const unsigned char *reply = buffer.data();
    uint32_t reply_len = 0;
    switch (cmd) {
    case _DTOPEN: {
        const char *name = data_string(0);
        if (!name) {
            corrupt_name();
            return;
        }
        if (verbose) rev_msg("%s -OPEN: <%s> fileid: %d%s\n", REV_ON, name, static_cast<int>(id), REV_OFF);
        int flags = conv_to_host_open_flags(static_cast<int>(parm16(2)));
        int r = open(name, flags, 0600);
        // A failed open leaves the id's previous mapping alone and answers -1.
        if (r >= 0) fnomap[id] = r;
        set_parm16(0, r);
        break;
    }
    case _DTCLOSE: {
        if (verbose) rev_msg("%s -CLOSE: fileid: %d%s\n", REV_ON, static_cast<int>(id), REV_OFF);
        int r = 0;
        if (fd < 0) {
            // Descriptors 0 to 2 answer success without being closed, since the loader itself
            // still uses them.
            r = -1;
        } else if (fd > 2) {
            r = close(fd);
            // A closed id answers -1 until it is opened again, never a reused descriptor.
            fnomap[id] = -1;
        }
        set_parm16(0, r);
        break;
    }
    case _DTREAD: {
        uint32_t count = parm16(2);
        if (verbose) rev_msg("%s -READ: fileid: %d%s\n", REV_ON, static_cast<int>(id), REV_OFF);
        cio_resize_buffer(count + 1);
        // The resize may have moved the buffer, so the pointer taken before the switch could be
        // stale.
        reply = buffer.data();
        ssize_t r = fd < 0 ? -1 : read(fd, buffer.data(), count);
        set_parm16(0, static_cast<int32_t>(r));
        // End of file and errors both send no data; the target tells them apart by the result, 0
        // or -1.
        reply_len = r > 0 ? static_cast<uint32_t>(r) : 0;
        break;
    }
    case _DTWRITE: {
        uint32_t count = parm16(2);
        if (verbose) rev_msg("%s -WRITE: fileid: %d%s\n", REV_ON, static_cast<int>(id), REV_OFF);
        // Only data_len bytes came with the request; beyond them the buffer holds leftovers. A
        // count of 100 with 80 bytes of data writes 80, and the reply reports what was written.
        if (count > data_len) {
            rev_msg("%s>> Corrupt CIO message: target write length (%ld) > buffer size (%d)%s\n", REV_ON,
                    static_cast<long>(count), static_cast<int>(data_len), REV_OFF);
            pause_on_error();
            count = data_len;
        }
        ssize_t r = -1;
        if (fd >= 0) {
            if (fd == 1 || fd == 2) {
                // write goes past stdio's buffers, so the loader's pending messages are flushed
                // first to keep the output in order.
                fflush(stdout);
                fflush(stderr);
            }
            r = write(fd, buffer.data(), count);
        }
        set_parm16(0, static_cast<int32_t>(r));
        break;
    }
    case _DTLSEEK: {
        // The offset is signed and occupies bytes 2 to 5, so a seek backwards works; whence
        // follows at byte 6. The reply is the low 32 bits of the new position.
        int32_t off = static_cast<int32_t>(parm32(2));
        int whence = static_cast<int>(parm16(6));
        if (verbose) rev_msg("%s -LSEEK%s\n", REV_ON, REV_OFF);
        off_t r = fd < 0 ? -1 : lseek(fd, off, whence);
        set_parm32(0, static_cast<uint32_t>(r));
        break;
    }
    case _DTUNLINK: {
        const char *name = data_string(0);
        if (!name) {
            corrupt_name();
            return;
        }
        if (verbose) rev_msg("%s -UNLINK <%s>%s\n", REV_ON, name, REV_OFF);
        set_parm16(0, unlink(name));
        break;
    }
    case _DTGETENV: {
        const char *name = data_string(0);
        if (!name) {
            corrupt_name();
            return;
        }
        if (verbose) rev_msg("%s -GETENV <%s>%s\n", REV_ON, name, REV_OFF);
        const char *v = getenv(name);
        // The value must fit the target's message buffer with its zero byte.
        std::string value = v ? std::string(v).substr(0, CIOBUFSZ - 1) : std::string();
        // The name still points into the buffer, which is overwritten from here on. The value was
        // copied to its own string before that.
        cio_resize_buffer(static_cast<uint32_t>(value.size()) + 1);
        memcpy(buffer.data(), value.c_str(), value.size() + 1);
        reply = buffer.data();
        reply_len = static_cast<uint32_t>(value.size()) + 1;
        // An unset variable and an empty one both send a lone zero byte; this flag distinguishes
        // them.
        set_parm16(0, v ? 1 : 0);
        break;
    }
    case _DTRENAME: {
        const char *from = data_string(0);
        // The second name starts right after the first one's zero: in "a\0bc\0" it begins at
        // offset 2. The first must be valid before strlen may run on it.
        const char *to = from ? data_string(static_cast<uint32_t>(strlen(from)) + 1) : nullptr;
        if (!from || !to) {
            corrupt_name();
            return;
        }
        if (verbose) rev_msg("%s -RENAME <%s -> %s>%s\n", REV_ON, from, to, REV_OFF);
        set_parm16(0, rename(from, to));
        break;
    }
    case _DTGETTIME: {
        if (verbose) rev_msg("%s -GETTIME%s\n", REV_ON, REV_OFF);
        struct tm t {};
        uint32_t s = cio_local_time(&t) ? seconds_since_1900(t) : 0;
        set_parm32(0, s);
        break;
    }
    case _DTGETCLK:
        if (verbose) rev_msg("%s -GETCLK%s\n", REV_ON, REV_OFF);
        set_parm32(0, clk_sum);
        break;
    }
    cio_writemsg(parmbuf, reply, reply_len);
}
