/* Freestanding helpers for target programs built without newlib (the big-endian
   variants): console output over the C I/O client, and the few string functions the
   compiler may call by itself. */
#ifndef TARGET_MINI_H
#define TARGET_MINI_H

#include <stddef.h>
#include <stdint.h>

int _write(int fd, const void *data, size_t count);
int _read(int fd, void *data, size_t count);
void _exit(int status) __attribute__((noreturn));
void exit(int status) __attribute__((noreturn));

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);

void mini_puts(const char *s); /* no newline added */
void mini_putdec(int32_t v);
void mini_puthex(uint32_t v); /* 8 digits, no prefix */

#endif
