/* Formatted output: integers, strings and a double through printf. */
#include <stdio.h>

int main(void)
{
    int i;

    printf("hello world\n");
    for (i = -2; i <= 2; i++)
        printf("%d squared is %d\n", i, i * i);
    printf("%s|%-6s|%6s|\n", "str", "left", "right");
    /* 48879 prints as beef and 8 as 10; 4000000000 is above the largest 32-bit signed value, so it
       comes out right only when taken as unsigned. */
    printf("hex %x, octal %o, char %c, unsigned %u\n", 48879, 8, 'A', 4000000000u);
    printf("pi is about %.5f, %g, %e\n", 3.14159265358979, 0.0625, 12345.678);
    printf("%5.1f%%\n", 99.44);
    fputs("written with fputs\n", stdout);
    fprintf(stderr, "this line goes to stderr\n");
    return 0;
}
