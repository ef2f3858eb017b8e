/* Returns a data word on every call, whether or not the processor receives. */
static unsigned count;

unsigned efinit(unsigned n) {
    (void)n;
    return 1;
}

void efcycle(unsigned *r, unsigned stall) {
    (void)stall;
    r[0] = 2 | ((r[0] & 7) ? 8 : 0);
    r[3] = ++count;
}

void efexit(void) {}
