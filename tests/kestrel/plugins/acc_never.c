/* Takes everything and gives the credits back, but never returns data. */
unsigned efinit(unsigned n) {
    (void)n;
    return 1;
}

void efcycle(unsigned *r, unsigned stall) {
    (void)stall;
    r[0] = (r[0] & 7) ? 8 : 0;
}

void efexit(void) {}
