/* A 32 MiB initialised, writable section: 32768 blocks of 1 KiB, each opening with its own
   number, so a chunk loaded at the wrong place or not at all shows. The program reads two
   words of every block (every page is touched once) and writes one, then exits: its run is
   the load. */
#include <stdio.h>

__asm__(".pushsection .data.big, \"aw\", %progbits\n"
        ".balign 4\n"
        ".global big\n"
        "big:\n"
        ".set block, 0\n"
        ".rept 32768\n"
        ".word block\n"
        ".fill 255, 4, 0x5a5a5a5a\n"
        ".set block, block + 1\n"
        ".endr\n"
        ".popsection\n");

extern unsigned big[32768][256];

int main(void)
{
    unsigned k, bad = 0;

    for (k = 0; k < 32768; k++) {
        if (big[k][0] != k || big[k][255] != 0x5a5a5a5au)
            bad++;
        big[k][1] = k;
    }
    printf("32768 blocks, %u wrong\n", bad);
    return 0;
}
