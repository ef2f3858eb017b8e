/* Prints numbered lines: three, or as many as its argument says (a reader that goes away
   early meets a writer that is still writing). */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    long n = argc > 1 ? atol(argv[1]) : 3;
    long i;

    for (i = 1; i <= n; i++)
        printf("line %ld\n", i);
    return 0;
}
