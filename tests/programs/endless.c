/* Prints one line, then loops forever (for time limits and interrupts). */
#include <stdio.h>

int main(void)
{
    volatile unsigned n = 0;

    printf("looping forever\n");
    fflush(stdout);
    for (;;)
        n++;
}
