/* Touches fresh 4 KiB pages one after another, above everything the program maps, so the
   simulator creates each on demand; then reads them all back. The page count is the first
   argument (default 2000). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define BASE 0x01000000u
#define PAGE 4096u

int main(int argc, char **argv)
{
    unsigned pages = argc > 1 ? (unsigned)strtoul(argv[1], 0, 0) : 2000u;
    unsigned i, bad = 0;
    uint32_t sum = 0;

    for (i = 0; i < pages; i++)
        *(volatile uint32_t *)(BASE + i * PAGE + (i % 1024u) * 4u) = i * 2654435761u;
    for (i = 0; i < pages; i++) {
        uint32_t v = *(volatile uint32_t *)(BASE + i * PAGE + (i % 1024u) * 4u);
        uint32_t z = *(volatile uint32_t *)(BASE + i * PAGE + ((i + 1) % 1024u) * 4u);
        if (v != i * 2654435761u || z != 0)
            bad++;
        sum += v;
    }
    printf("%u pages touched, %u wrong, sum %08x\n", pages, bad, (unsigned)sum);
    return 0;
}
