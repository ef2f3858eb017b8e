/* C input/output client: newlib's system calls over the loaders' C I/O protocol.
 *
 * A request is written into __CIOBUF_ and the program calls C$$IO$$, where the
 * loader has a breakpoint. The loader serves the request while the core is stopped,
 * writes its reply into the same buffer and resumes at C$$IO$$, whose own
 * instructions then return here.
 *
 * The layout of the messages and the codes are in cio_protocol.h.
 * 16- and 32-bit values inside P0..P7 are little-endian whatever the target order.
 * The host's answers carry no errno, so failures set EIO or ENOENT here.
 *
 * Built with -DCIO_FREESTANDING for programs without newlib: the same calls, with
 * errno kept in cio_errno.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

#ifdef CIO_FREESTANDING
int cio_errno;
#define SET_ERRNO(e) (cio_errno = (e))
#define EIO 5
#define ENOENT 2
#define EBADF 9
#define ENOMEM 12
#define EMFILE 24
#define ENOTTY 25
#define EINVAL 22
#define ENAMETOOLONG 91
#define ENOSYS 88
#define EMLINK 31
#else
#include <errno.h>
#define SET_ERRNO(e) (errno = (e))
#endif

#include "cio_protocol.h"

#define CIO_NFILES 16
#define CIO_FIRST_FILE 3
#define SECONDS_1900_TO_1970 2208988800u

/* 13 + 1056 bytes, rounded up to a word. Its own section so that --gc-sections and
   the linker script's KEEP hold on to it. */
unsigned char __CIOBUF_[1072] __attribute__((aligned(8), used, section(".bss.__CIOBUF_")));

/* The two code labels are real instructions: the core stops before the instruction at
   a breakpoint and runs it on resumption. They are ARM code in every variant, and the
   "R" flag keeps them under --gc-sections even in a program that never calls them. */
__asm__("	.pushsection .text.cio_trap, \"axR\", %progbits\n"
        "	.arm\n"
        "	.balign 4\n"
        "	.global \"C$$IO$$\"\n"
        "	.type \"C$$IO$$\", %function\n"
        "\"C$$IO$$\":\n"
        "	nop\n"
        "	bx lr\n"
        "	.size \"C$$IO$$\", . - \"C$$IO$$\"\n"
        "	.global \"C$$EXIT\"\n"
        "	.type \"C$$EXIT\", %function\n"
        "\"C$$EXIT\":\n"
        "	nop\n"
        "	b \"C$$EXIT\"\n"
        "	.size \"C$$EXIT\", . - \"C$$EXIT\"\n"
        "	.popsection\n");

extern void cio_trap(void) __asm__("C$$IO$$");
extern void cio_exit_point(int status) __asm__("C$$EXIT") __attribute__((noreturn));

/* Bitmap of the file ids 3..15 this program has open. */
static uint16_t open_ids;

static void put16(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

static void put32(unsigned char *p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

static int32_t get16s(const unsigned char *p)
{
    return (int16_t)(uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t get32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

struct cio_reply {
    unsigned char parms[8];
    uint32_t len;           /* reply data length, cut to what the buffer holds */
    const unsigned char *data;
};

/* One request and its reply. The data may be given in two pieces (rename's two names).
   Returns 0, or -1 when the host left the buffer as it was (no host, or a request the
   host refused); *rep is filled either way. No real reply of the other commands looks
   like its own request, but a cycle count of exactly 0xF9 does. */
static int cio_call(unsigned cmd, const unsigned char parms[8], const void *d1, uint32_t n1,
                    const void *d2, uint32_t n2, struct cio_reply *rep)
{
    volatile unsigned char *buf = __CIOBUF_;
    unsigned char sent[CIO_REQ_DATA_OFF];
    uint32_t len = n1 + n2;
    unsigned i;

    *(volatile uint32_t *)buf = len; /* target byte order */
    buf[4] = (unsigned char)cmd;
    for (i = 0; i < 8; i++)
        buf[5 + i] = parms[i];
    if (n1)
        memcpy((unsigned char *)__CIOBUF_ + CIO_REQ_DATA_OFF, d1, n1);
    if (n2)
        memcpy((unsigned char *)__CIOBUF_ + CIO_REQ_DATA_OFF + n1, d2, n2);
    for (i = 0; i < CIO_REQ_DATA_OFF; i++)
        sent[i] = buf[i];

    __asm__ volatile("" ::: "memory");
    cio_trap();
    __asm__ volatile("" ::: "memory");

    for (i = 0; i < 8; i++)
        rep->parms[i] = buf[4 + i];
    rep->len = *(volatile uint32_t *)buf;
    if (rep->len > sizeof __CIOBUF_ - CIO_REPLY_DATA_OFF)
        rep->len = sizeof __CIOBUF_ - CIO_REPLY_DATA_OFF;
    rep->data = __CIOBUF_ + CIO_REPLY_DATA_OFF;

    for (i = 0; i < CIO_REQ_DATA_OFF && buf[i] == sent[i]; i++)
        ;
    return i == CIO_REQ_DATA_OFF ? -1 : 0;
}

static void parms_id(unsigned char parms[8], int fd, uint32_t p2)
{
    memset(parms, 0, 8);
    put16(parms, (uint32_t)fd);
    put16(parms + 2, p2);
}

static int valid_fd(int fd)
{
    if (fd < 0 || fd >= CIO_NFILES)
        return 0;
    return fd < CIO_FIRST_FILE || (open_ids & (1u << fd));
}

int _open(const char *path, int flags, ...)
{
    unsigned char parms[8];
    struct cio_reply rep;
    uint32_t n = (uint32_t)strlen(path) + 1;
    uint32_t tflags;
    int id;

    if (n > CIOBUFSZ) {
        SET_ERRNO(ENAMETOOLONG);
        return -1;
    }
    for (id = CIO_FIRST_FILE; id < CIO_NFILES && (open_ids & (1u << id)); id++)
        ;
    if (id == CIO_NFILES) {
        SET_ERRNO(EMFILE);
        return -1;
    }

    switch (flags & O_ACCMODE) {
    case O_WRONLY: tflags = TRG_O_WRONLY; break;
    case O_RDWR: tflags = TRG_O_RDWR; break;
    default: tflags = TRG_O_RDONLY; break;
    }
    if (flags & O_APPEND)
        tflags |= TRG_O_APPEND;
    if (flags & O_CREAT)
        tflags |= TRG_O_CREAT;
    if (flags & O_TRUNC)
        tflags |= TRG_O_TRUNC;
#ifdef O_BINARY
    if (flags & O_BINARY)
        tflags |= TRG_O_BINARY;
#endif

    parms_id(parms, id, tflags);
    if (cio_call(_DTOPEN, parms, path, n, NULL, 0, &rep) != 0) {
        SET_ERRNO(EIO);
        return -1;
    }
    if (get16s(rep.parms) < 0) {
        SET_ERRNO(ENOENT);
        return -1;
    }
    open_ids |= (uint16_t)(1u << id);
    return id;
}

int _close(int fd)
{
    unsigned char parms[8];
    struct cio_reply rep;

    if (!valid_fd(fd)) {
        SET_ERRNO(EBADF);
        return -1;
    }
    if (fd >= CIO_FIRST_FILE)
        open_ids &= (uint16_t)~(1u << fd);
    parms_id(parms, fd, 0);
    if (cio_call(_DTCLOSE, parms, NULL, 0, NULL, 0, &rep) != 0 || get16s(rep.parms) < 0) {
        SET_ERRNO(EIO);
        return -1;
    }
    return 0;
}

int _write(int fd, const void *data, size_t count)
{
    const unsigned char *p = data;
    size_t done = 0;

    if (!valid_fd(fd)) {
        SET_ERRNO(EBADF);
        return -1;
    }
    while (done < count) {
        unsigned char parms[8];
        struct cio_reply rep;
        uint32_t n = count - done > CIOBUFSZ ? CIOBUFSZ : (uint32_t)(count - done);
        int32_t r;

        parms_id(parms, fd, n);
        if (cio_call(_DTWRITE, parms, p + done, n, NULL, 0, &rep) != 0)
            r = -1;
        else
            r = get16s(rep.parms);
        if (r < 0) {
            if (done)
                break;
            SET_ERRNO(EIO);
            return -1;
        }
        if ((uint32_t)r > n)
            r = (int32_t)n;
        done += (uint32_t)r;
        if ((uint32_t)r < n)
            break;
    }
    return (int)done;
}

int _read(int fd, void *data, size_t count)
{
    unsigned char *p = data;
    size_t done = 0;

    if (!valid_fd(fd)) {
        SET_ERRNO(EBADF);
        return -1;
    }
    while (done < count) {
        unsigned char parms[8];
        struct cio_reply rep;
        uint32_t n = count - done > CIOBUFSZ ? CIOBUFSZ : (uint32_t)(count - done);
        int32_t r;

        parms_id(parms, fd, n);
        if (cio_call(_DTREAD, parms, NULL, 0, NULL, 0, &rep) != 0)
            r = -1;
        else
            r = get16s(rep.parms);
        if (r < 0) {
            if (done)
                break;
            SET_ERRNO(EIO);
            return -1;
        }
        if ((uint32_t)r > n)
            r = (int32_t)n;
        if ((uint32_t)r > rep.len)
            r = (int32_t)rep.len;
        memcpy(p + done, rep.data, (uint32_t)r);
        done += (uint32_t)r;
        /* A short read (console line, end of file) ends the call. */
        if ((uint32_t)r < n)
            break;
    }
    return (int)done;
}

off_t _lseek(int fd, off_t offset, int whence)
{
    unsigned char parms[8];
    struct cio_reply rep;
    int32_t pos;

    if (!valid_fd(fd)) {
        SET_ERRNO(EBADF);
        return -1;
    }
    if (offset != (off_t)(int32_t)offset) {
        SET_ERRNO(EINVAL);
        return -1;
    }
    memset(parms, 0, 8);
    put16(parms, (uint32_t)fd);
    put32(parms + 2, (uint32_t)(int32_t)offset);
    put16(parms + 6, (uint32_t)whence);
    if (cio_call(_DTLSEEK, parms, NULL, 0, NULL, 0, &rep) != 0) {
        SET_ERRNO(EIO);
        return -1;
    }
    pos = (int32_t)get32(rep.parms);
    if (pos < 0) {
        SET_ERRNO(EINVAL);
        return -1;
    }
    return pos;
}

/* A request whose data is one or two strings, each sent with its NUL. */
static int cio_names(unsigned cmd, const char *a, const char *b, struct cio_reply *rep)
{
    static const unsigned char zero[8];
    uint32_t na = (uint32_t)strlen(a) + 1;
    uint32_t nb = b ? (uint32_t)strlen(b) + 1 : 0;

    if (na > CIOBUFSZ || nb > CIOBUFSZ - na) {
        SET_ERRNO(ENAMETOOLONG);
        return -1;
    }
    if (cio_call(cmd, zero, a, na, b, nb, rep) != 0) {
        SET_ERRNO(EIO);
        return -1;
    }
    return 0;
}

int _unlink(const char *path)
{
    struct cio_reply rep;

    if (cio_names(_DTUNLINK, path, NULL, &rep) != 0)
        return -1;
    if (get16s(rep.parms) < 0) {
        SET_ERRNO(ENOENT);
        return -1;
    }
    return 0;
}

/* newlib's own rename() goes through link and unlink, which the protocol lacks: this one
   takes its place, weak so that a program's own global of that name wins. */
__attribute__((weak)) int rename(const char *from, const char *to)
{
    struct cio_reply rep;

    if (cio_names(_DTRENAME, from, to, &rep) != 0)
        return -1;
    if (get16s(rep.parms) < 0) {
        SET_ERRNO(ENOENT);
        return -1;
    }
    return 0;
}

int _rename(const char *from, const char *to)
{
    return rename(from, to);
}

/* The host's environment, one variable at a time. The value lives in a static buffer
   that the next call overwrites. Weak: a program's own global of that name wins. */
__attribute__((weak)) char *getenv(const char *name)
{
    static char value[CIOBUFSZ + 1];
    struct cio_reply rep;
    uint32_t n;

    if (cio_names(_DTGETENV, name, NULL, &rep) != 0 || get16s(rep.parms) != 1)
        return NULL;
    n = rep.len < CIOBUFSZ ? rep.len : CIOBUFSZ;
    memcpy(value, rep.data, n);
    value[n] = '\0';
    return value;
}

/* Seconds since 1970 of the host's local time; 0 when the host does not answer. */
static uint32_t cio_time(void)
{
    static const unsigned char zero[8];
    struct cio_reply rep;

    if (cio_call(_DTGETTIME, zero, NULL, 0, NULL, 0, &rep) != 0)
        return 0;
    return get32(rep.parms) - SECONDS_1900_TO_1970;
}

/* Simulated cycles at the last stop of the core. */
static uint32_t cio_clock(void)
{
    static const unsigned char zero[8];
    struct cio_reply rep;

    /* An unchanged buffer here is also the reply "249 cycles"; take it as that. */
    cio_call(_DTGETCLK, zero, NULL, 0, NULL, 0, &rep);
    return get32(rep.parms);
}

/* newlib's time() and clock() come through these two, so a program's own globals named
   time or clock do not meet the kit's. */
int _gettimeofday(struct timeval *tv, void *tz)
{
    (void)tz;
    if (tv) {
        tv->tv_sec = (time_t)cio_time();
        tv->tv_usec = 0;
    }
    return 0;
}

#ifndef KIT_CORE_HZ
#define KIT_CORE_HZ 100000000u /* the simulated core's nominal clock */
#endif
#define KIT_CYCLES_PER_TICK (KIT_CORE_HZ / CLOCKS_PER_SEC)

/* Simulated time in ticks of CLOCKS_PER_SEC. The host's count is 32 bits: every call adds
   the cycles since the previous one, so ticks run on past its wrap. */
static clock_t cio_ticks(void)
{
    static uint32_t last, ticks, part;
    uint32_t now = cio_clock();
    uint32_t delta = now - last;

    last = now;
    ticks += delta / KIT_CYCLES_PER_TICK;
    part += delta % KIT_CYCLES_PER_TICK;
    if (part >= KIT_CYCLES_PER_TICK) {
        part -= KIT_CYCLES_PER_TICK;
        ticks++;
    }
    return (clock_t)ticks;
}

clock_t _times(struct tms *buf)
{
    clock_t c = cio_ticks();

    if (buf) {
        buf->tms_utime = c;
        buf->tms_stime = 0;
        buf->tms_cutime = 0;
        buf->tms_cstime = 0;
    }
    return c;
}

void _exit(int status)
{
    cio_exit_point(status);
}

extern char __heap_start[], __heap_end[];

void *_sbrk(ptrdiff_t incr)
{
    static char *brk = __heap_start;
    char *old = brk;

    if (incr > __heap_end - brk || incr < __heap_start - brk) {
        SET_ERRNO(ENOMEM);
        return (void *)-1;
    }
    brk += incr;
    return old;
}

int _fstat(int fd, struct stat *st)
{
    if (!valid_fd(fd)) {
        SET_ERRNO(EBADF);
        return -1;
    }
    memset(st, 0, sizeof *st);
    if (fd < CIO_FIRST_FILE) {
        st->st_mode = S_IFCHR;
    } else {
        st->st_mode = S_IFREG;
        st->st_blksize = 1024;
    }
    return 0;
}

int _isatty(int fd)
{
    if (fd >= 0 && fd < CIO_FIRST_FILE)
        return 1;
    SET_ERRNO(valid_fd(fd) ? ENOTTY : EBADF);
    return 0;
}

int _getpid(void)
{
    return 1;
}

/* Only raise() and abort() send signals: the program ends like exit(). */
int _kill(int pid, int sig)
{
    if (pid == 1)
        _exit(128 + sig);
    SET_ERRNO(EINVAL);
    return -1;
}

int _link(const char *from, const char *to)
{
    (void)from;
    (void)to;
    SET_ERRNO(EMLINK);
    return -1;
}
