/* Shows what .bss held when the program started, before the start-up code cleared it:
   the loaders fill .bss (-b, -f) and the tail of a segment while loading. The entry point
   runs ahead of _start and keeps two .bss words in .data, which nothing clears. */
#include <stdio.h>

unsigned probe_bss[64];
unsigned seen_first = 0xdeadbeefu, seen_last = 0xdeadbeefu;

__asm__(".pushsection .text.probe_entry, \"ax\", %progbits\n"
        ".arm\n"
        ".global probe_entry\n"
        ".type probe_entry, %function\n"
        "probe_entry:\n"
        "    ldr r0, =probe_bss\n"
        "    ldr r2, =seen_first\n"
        "    ldr r1, [r0]\n"
        "    str r1, [r2]\n"
        "    ldr r2, =seen_last\n"
        "    ldr r1, [r0, #252]\n"
        "    str r1, [r2]\n"
        "    b _start\n"
        ".ltorg\n"
        ".popsection\n");

int main(void)
{
    printf("bss at start: %08x %08x\n", seen_first, seen_last);
    printf("bss after start-up: %08x\n", probe_bss[0] | probe_bss[63]);
    return 0;
}
