/* Freestanding: no newlib, so it builds for the big-endian variants. Output goes
   through the C I/O client; mini.h has the helpers. */
#include "mini.h"

static const uint32_t word = 0x11223344u;

int main(int argc, char **argv)
{
    const unsigned char *b = (const unsigned char *)&word;
    uint32_t sum = 0;
    int i;

    mini_puts("hello from a freestanding program\n");
    mini_puts("argc ");
    mini_putdec(argc);
    mini_puts("\n");
    for (i = 1; i < argc; i++) {
        mini_puts("arg ");
        mini_puts(argv[i]);
        mini_puts("\n");
    }
#if defined(__ARMEB__)
    mini_puts("byte order as built: ");
    mini_puts(b[0] == 0x11 ? "yes" : "no");
#else
    mini_puts("byte order as built: ");
    mini_puts(b[0] == 0x44 ? "yes" : "no");
#endif
    mini_puts("\nword 0x");
    mini_puthex(word);
    for (i = 1; i <= 1000; i++)
        sum += (uint32_t)i * (uint32_t)i;
    mini_puts("\nsum of squares ");
    mini_putdec((int32_t)sum);
    mini_puts(", negative ");
    mini_putdec(-12345);
    mini_puts("\n");
    return 0;
}
