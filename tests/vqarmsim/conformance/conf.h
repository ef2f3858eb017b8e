/* Shared by the conformance programs: checks that print what they saw, a running hash for
   checks over many values, a small deterministic generator and the closing verdict line.
   Every program also builds on the host (cc -I. prog.c) to cross-check its constants. */
#ifndef CONF_H
#define CONF_H

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static unsigned conf_checks, conf_failed;

/* FNV-1a, fed a byte at a time so that the order of the values matters. */
static uint32_t conf_hash = 2166136261u;

static inline void hash_reset(void) { conf_hash = 2166136261u; }

static inline void hash_u8(uint32_t v) { conf_hash = (conf_hash ^ (v & 0xFFu)) * 16777619u; }

static inline void hash_u32(uint32_t v) {
    hash_u8(v);
    hash_u8(v >> 8);
    hash_u8(v >> 16);
    hash_u8(v >> 24);
}

static inline void hash_u64(uint64_t v) {
    hash_u32((uint32_t)v);
    hash_u32((uint32_t)(v >> 32));
}

static inline void hash_bytes(const void *p, size_t n) {
    const unsigned char *b = p;

    while (n--) hash_u8(*b++);
}

static inline void hash_str(const char *s) { hash_bytes(s, strlen(s) + 1); }

/* xorshift32: the same sequence on every core and on the host. */
static uint32_t conf_rng_state = 2463534242u;

static inline uint32_t rng(void) {
    uint32_t x = conf_rng_state;

    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return conf_rng_state = x;
}

static inline void rng_seed(uint32_t seed) { conf_rng_state = seed ? seed : 2463534242u; }

static inline void verdict(const char *name, int good) {
    conf_checks++;
    if (!good) conf_failed++;
    printf("%s: %s\n", name, good ? "ok" : "FAILED");
}

static inline void check_u32(const char *name, uint32_t got, uint32_t want) {
    conf_checks++;
    if (got == want) {
        printf("%s: %08" PRIx32 " ok\n", name, got);
    } else {
        conf_failed++;
        printf("%s: %08" PRIx32 " FAILED, want %08" PRIx32 "\n", name, got, want);
    }
}

static inline void check_i32(const char *name, int32_t got, int32_t want) {
    conf_checks++;
    if (got == want) {
        printf("%s: %" PRId32 " ok\n", name, got);
    } else {
        conf_failed++;
        printf("%s: %" PRId32 " FAILED, want %" PRId32 "\n", name, got, want);
    }
}

/* 64-bit values print as two halves: no reliance on printf's long long support here. */
static inline void check_u64(const char *name, uint64_t got, uint64_t want) {
    conf_checks++;
    if (got == want) {
        printf("%s: %08" PRIx32 "_%08" PRIx32 " ok\n", name, (uint32_t)(got >> 32), (uint32_t)got);
    } else {
        conf_failed++;
        printf("%s: %08" PRIx32 "_%08" PRIx32 " FAILED, want %08" PRIx32 "_%08" PRIx32 "\n", name,
               (uint32_t)(got >> 32), (uint32_t)got, (uint32_t)(want >> 32), (uint32_t)want);
    }
}

static inline void check_str(const char *name, const char *got, const char *want) {
    conf_checks++;
    if (strcmp(got, want) == 0) {
        printf("%s: \"%s\" ok\n", name, got);
    } else {
        conf_failed++;
        printf("%s: \"%s\" FAILED, want \"%s\"\n", name, got, want);
    }
}

/* The hash of a group of checks against the value every correct run gives. */
static inline void check_hash(const char *name, uint32_t want) {
    check_u32(name, conf_hash, want);
    hash_reset();
}

/* The hash of a group whose values depend on the core (no host reference): shown for the
   comparison between the runs, checked there. */
static inline void show_hash(const char *name) {
    printf("%s: %08" PRIx32 "\n", name, conf_hash);
    hash_reset();
}

/* The last line of every program: the driver requires "0 failed". */
static inline int conf_end(const char *program) {
    printf("%s: %u checks, %u failed\n", program, conf_checks, conf_failed);
    return conf_failed != 0;
}

#endif
