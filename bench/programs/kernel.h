/* Shared by the benchmark programs: the repeat count from the command line and the one
   line of output (a checksum, so every runner's result can be compared). */
#ifndef BENCH_KERNEL_H
#define BENCH_KERNEL_H

#include <stdio.h>
#include <stdlib.h>

static unsigned bench_rounds(int argc, char **argv, unsigned fallback) {
    long n = argc > 1 ? atol(argv[1]) : 0;
    return n > 0 ? (unsigned)n : fallback;
}

static int bench_report(const char *name, unsigned rounds, unsigned checksum) {
    printf("%s: %u rounds, checksum %08x\n", name, rounds, checksum);
    return 0;
}

#endif
