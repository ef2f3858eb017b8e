/* Echoes a one-word send plus one and a two-word send unchanged; gives every credit back. */
unsigned efinit(unsigned n) {
    (void)n;
    return 2;
}

void efcycle(unsigned *r, unsigned stall) {
    unsigned in = r[0];
    (void)stall;
    r[0] = 0;
    if (in & 2) {
        r[3] += 1;
        r[0] |= 2;
    } else if (in & 4) {
        r[0] |= 4;
    }
    if (in & 7) r[0] |= 8;
}

void efexit(void) {}
