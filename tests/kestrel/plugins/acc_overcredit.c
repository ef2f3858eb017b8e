/* Gives a credit back on every call, also when nothing was sent. */
unsigned efinit(unsigned n) {
    (void)n;
    return 1;
}

void efcycle(unsigned *r, unsigned stall) {
    (void)stall;
    r[0] = 8;
}

void efexit(void) {}
