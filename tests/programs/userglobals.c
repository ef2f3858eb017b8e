/* A program may use names of the C library for its own globals when it does not include
   the header that declares them: the kit's system calls must not collide with them. */
#include <stdio.h>

unsigned time[3] = {3, 1, 4};
unsigned clock = 15;
const char *getenv = "mine";

int main(void)
{
    printf("time %u %u %u, clock %u, getenv %s\n", time[0], time[1], time[2], clock, getenv);
    return 0;
}
