/* Freestanding support; see mini.h. No division: ARMv4T and ARMv5TE have no divide
   instruction and these programs link no libgcc. */
#include "mini.h"

/* Copies upward a byte at a time, so dst must not overlap the source from above; memmove covers
   that case. */
void *memcpy(void *dst, const void *src, size_t n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;

    while (n--)
        *d++ = *s++;
    return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;

    /* A destination below the source is copied upward, and any other downward, so overlapping
       source bytes are read before they are overwritten. */
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        while (n--)
            d[n] = s[n];
    }
    return dst;
}

void *memset(void *dst, int c, size_t n)
{
    unsigned char *d = dst;

    while (n--)
        *d++ = (unsigned char)c;
    return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const unsigned char *x = a, *y = b;

    for (; n; n--, x++, y++)
        if (*x != *y)
            return *x < *y ? -1 : 1;
    return 0;
}

size_t strlen(const char *s)
{
    const char *p = s;

    while (*p)
        p++;
    return (size_t)(p - s);
}

void exit(int status)
{
    _exit(status);
}

void mini_puts(const char *s)
{
    _write(1, s, strlen(s));
}

/* Finds each digit by subtracting its power of ten, at most nine times. The longest text,
   "-2147483648", takes 11 of the 12 bytes. */
void mini_putdec(int32_t v)
{
    static const uint32_t pow10[] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                     10000u,      1000u,      100u,      10u,      1u};
    char out[12];
    size_t n = 0;
    uint32_t u = (uint32_t)v;
    int started = 0;

    if (v < 0) {
        out[n++] = '-';
        /* Negating as unsigned also works for INT32_MIN, whose magnitude 2147483648 does not fit
           an int32_t. */
        u = 0u - u;
    }
    for (size_t i = 0; i < sizeof pow10 / sizeof pow10[0]; i++) {
        char d = '0';

        while (u >= pow10[i]) {
            u -= pow10[i];
            d++;
        }
        /* Leading zeros are dropped, but zeros after the first digit stay (105), and the units
           digit is written regardless, so 0 prints as "0". */
        if (d != '0' || started || i + 1 == sizeof pow10 / sizeof pow10[0]) {
            out[n++] = d;
            started = 1;
        }
    }
    _write(1, out, n);
}

void mini_puthex(uint32_t v)
{
    char out[8];

    /* Fills from the last digit back, so 0x1A2B gives 00001a2b. */
    for (int i = 7; i >= 0; i--, v >>= 4)
        out[i] = "0123456789abcdef"[v & 0xF];
    _write(1, out, sizeof out);
}
