/* Output helpers of the comparison programs, over ARM semihosting. */
#ifndef SHIO_H
#define SHIO_H
#include <stdint.h>

int sh_call(int op, void *arg);
void sh_exit(int code);
void out_str(const char *s);
void out_hex(uint32_t v);   /* 8 hex digits */
void out_hex64(uint64_t v); /* 16 hex digits */
void out_dec(int32_t v);
void out_udec64(uint64_t v);
void out_dec64(int64_t v);
void out_kv(const char *key, uint32_t v); /* "key=xxxxxxxx\n" */
void out_flush(void);

/* NZCVQ and GE of the CPSR; the mode bits differ between runners and are masked off. */
uint32_t cpsr_flags(void);

#endif
