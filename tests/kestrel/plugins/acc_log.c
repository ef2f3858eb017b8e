/* Appends every call, and what the simulator's call-backs answer, to the file named by
   ACC_LOG; gives every credit back and returns no data. */
#include "kestrel_callbacks.h"

#include <stdio.h>
#include <stdlib.h>

static FILE *log_file(void) {
    const char *name = getenv("ACC_LOG");
    return name ? fopen(name, "a") : NULL;
}

unsigned efinit(unsigned n) {
    FILE *f = log_file();
    if (f) {
        fprintf(f, "efinit %u\n", n);
        fclose(f);
    }
    return 4;
}

void efcycle(unsigned *r, unsigned stall) {
    FILE *f = log_file();
    double cycles = -1;
    unsigned char mem[4] = {0, 0, 0, 0};
    unsigned char put[2] = {0xA5, 0x5A};
    master_clock(&cycles);
    iss_mem_read(0x1000, 4, mem);
    iss_mem_write(0x1010, 2, put);
    if (f) {
        fprintf(f, "efcycle %u %u %u %08x %08x %u pc %08x clock %.0f mem %02x%02x%02x%02x\n", r[0], r[1],
                r[2], r[3], r[4], stall, get_pc(), cycles, mem[0], mem[1], mem[2], mem[3]);
        fclose(f);
    }
    r[0] = (r[0] & 7) ? 8 : 0;
}

void efexit(void) {
    FILE *f = log_file();
    if (f) {
        fputs("efexit\n", f);
        fclose(f);
    }
}
