/* The smallest C program for the ARM loaders: its output goes through the C I/O
   protocol to the host's standard output. */
#include <stdio.h>

int main(int argc, char **argv)
{
    printf("Hello from the target, %d argument(s)\n", argc);
    for (int i = 1; i < argc; i++)
        printf("  %s\n", argv[i]);
    return 0;
}
