/* Lacks the exit entry point, so loading it must fail. */
unsigned efinit(unsigned n) {
    (void)n;
    return 1;
}

void efcycle(unsigned *r, unsigned stall) {
    (void)stall;
    r[0] = 0;
}
