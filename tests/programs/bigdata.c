/* A 4 MiB read-only section: 4096 blocks of 1 KiB, each opening with its own number, so a
   chunk loaded at the wrong place or not at all shows. */
#include <stdio.h>

__asm__(".pushsection .rodata.big, \"a\", %progbits\n"
        ".balign 4\n"
        ".global big\n"
        "big:\n"
        ".set block, 0\n"
        ".rept 4096\n"
        ".word block\n"
        ".fill 255, 4, 0x5a5a5a5a\n"
        ".set block, block + 1\n"
        ".endr\n"
        ".popsection\n");

extern const unsigned big[4096][256];

int main(void)
{
    unsigned k, bad = 0;

    for (k = 0; k < 4096; k++)
        if (big[k][0] != k || big[k][1] != 0x5a5a5a5au || big[k][128] != 0x5a5a5a5au ||
            big[k][255] != 0x5a5a5a5au)
            bad++;
    printf("4096 blocks, %u wrong\n", bad);
    return 0;
}
