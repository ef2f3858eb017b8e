#include "shio.h"

/* Output is gathered in a line buffer and sent with SYS_WRITE0, one call per line. */
static char buf[256];
static unsigned len;

void out_flush(void) {
    if (len) {
        buf[len] = 0;
        sh_call(0x04, buf);
        len = 0;
    }
}

static void put(char c) {
    if (len >= sizeof buf - 1)
        out_flush();
    buf[len++] = c;
    if (c == '\n')
        out_flush();
}

void out_str(const char *s) {
    while (*s)
        put(*s++);
}

void out_hex(uint32_t v) {
    for (int i = 28; i >= 0; i -= 4)
        put("0123456789abcdef"[(v >> i) & 15]);
}

void out_hex64(uint64_t v) {
    out_hex((uint32_t)(v >> 32));
    out_hex((uint32_t)v);
}

void out_udec64(uint64_t v) {
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        put(tmp[--n]);
}

void out_dec64(int64_t v) {
    if (v < 0) {
        put('-');
        out_udec64(0 - (uint64_t)v);
    } else {
        out_udec64((uint64_t)v);
    }
}

void out_dec(int32_t v) { out_dec64(v); }

void out_kv(const char *key, uint32_t v) {
    out_str(key);
    put('=');
    out_hex(v);
    put('\n');
}

uint32_t cpsr_flags(void) {
    uint32_t v;
    __asm__ volatile("mrs %0, cpsr" : "=r"(v));
    return v & 0xF80F0000u;
}

void sh_exit(int code) {
    out_flush();
    uint32_t blk[2] = {0x20026u, (uint32_t)code};
    sh_call(0x20, blk);
    for (;;) {
    }
}

/* The compiler may call these for block moves even in freestanding code. */
void *memset(void *d, int c, unsigned n) {
    unsigned char *p = d;
    while (n--)
        *p++ = (unsigned char)c;
    return d;
}

void *memcpy(void *d, const void *s, unsigned n) {
    unsigned char *p = d;
    const unsigned char *q = s;
    while (n--)
        *p++ = *q++;
    return d;
}
