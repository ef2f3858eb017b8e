/* Prints one line, then executes a permanently undefined instruction of its own
   instruction set. */
#include <stdio.h>

int main(void)
{
    printf("before the undefined instruction\n");
    fflush(stdout);
#if defined(__thumb__)
    __asm__ volatile(".inst.n 0xdeff");
#else
    __asm__ volatile(".inst 0xe7f000f0");
#endif
    printf("after the undefined instruction\n");
    return 0;
}
