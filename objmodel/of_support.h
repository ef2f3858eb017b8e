#ifndef OBJMODEL_OF_SUPPORT_H
#define OBJMODEL_OF_SUPPORT_H

// The few foundation services the object-file model uses, gathered in one place: zone
// allocation, the process message object and the guarded stdio wrappers come from qdx;
// the fopen and time seams let tests reach failure paths and fix time stamps.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

class MZONE;

// Zeroed memory of n bytes from the zone (n may be 0: one byte is taken).
MZONE *of_new_zone(uint32_t min_pool);
void of_delete_zone(MZONE *zone);
void of_reset_zone(MZONE *zone);
void *of_zalloc(MZONE *zone, size_t n);
uint32_t of_zone_id(const MZONE *zone);

// Reports through the process message object.
void of_apperror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void of_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void of_warning(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void of_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Guarded stdio.
long of_pftell(FILE *fp, bool quiet);
int of_pfseek(FILE *fp, long offset, int whence, bool quiet);
size_t of_pfread(void *buf, size_t size, size_t count, FILE *fp, bool quiet);
size_t of_pfwrite(const void *buf, size_t size, size_t count, FILE *fp, bool quiet);

// Seams. A null function restores the C library's.
using of_fopen_fn = FILE *(*)(const char *name, const char *mode);
void of_set_fopen(of_fopen_fn fn);
FILE *of_fopen(const char *name, const char *mode);

using of_time_fn = time_t (*)(time_t *);
void of_set_time_source(of_time_fn fn);
time_t of_time();

#endif
