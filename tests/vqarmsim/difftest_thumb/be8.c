/* A freestanding BE-8 program (data big-endian, code little-endian) for the "thumb2" core
   in big-endian mode: data byte order, and its own code read as data before and after the
   code has run. The simulator keeps executed instructions byte-swapped in memory, so the
   second reading shows each halfword's bytes reversed. */
#include "shio.h"

__attribute__((naked, noinline)) static uint32_t probe(void) {
    __asm__ volatile("movw r0, #0x1234\n\t"
                     "bx lr\n\t");
}

static void dump(const volatile uint8_t *p, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        out_hex(p[i]);
        out_str(i + 1 < n ? " " : "\n");
    }
}

static volatile uint32_t word = 0x11223344;
static volatile uint16_t half = 0xA1B2;

int main(void) {
    const volatile uint8_t *code = (const volatile uint8_t *)((uintptr_t)probe & ~1u);
    out_str("data ");
    dump((const volatile uint8_t *)&word, 4);
    out_str("half ");
    dump((const volatile uint8_t *)&half, 2);
    out_str("code before ");
    dump(code, 6);
    out_kv("probe", probe());
    out_str("code after ");
    dump(code, 6);
    uint64_t x = ((uint64_t)word << 32) | half;
    out_hex64(x * 3);
    out_str("\n");
    out_flush();
    return 0;
}
