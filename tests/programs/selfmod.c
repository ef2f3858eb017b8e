/* Overwrites the first instruction of one of its own functions between calls: each call
   must run what memory holds now, never a decoding kept from before. */
#include <stdint.h>
#include <stdio.h>

extern unsigned patched(void);
__asm__(".text\n"
        ".arm\n"
        ".align 2\n"
        ".global patched\n"
        ".type patched, %function\n"
        "patched:\n"
        "    mov r0, #1\n"
        "    bx lr\n");

static void set_first(uint32_t insn)
{
    *(volatile uint32_t *)(uintptr_t)patched = insn;
}

int main(void)
{
    unsigned k;

    printf("first %u\n", patched());
    set_first(0xE3A00002u); /* mov r0, #2 */
    printf("patched %u\n", patched());
    for (k = 3; k < 6; k++) {
        set_first(0xE3A00000u | k); /* mov r0, #k */
        printf("in a loop %u\n", patched());
    }
    return 0;
}
