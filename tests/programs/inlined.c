/* A static function that gcc -O2 inlines where it is called directly and also keeps out
   of line, because its address is taken: its debug information has an abstract instance
   and an out-of-line copy that names it through DW_AT_abstract_origin. The program counts
   the out-of-line calls (those a profiler sees) apart from all uses of the function. */
#include <stdio.h>

#define COUNTED __attribute__((noipa))

static unsigned n_uses, n_calls, n_twice;

static int square(int x)
{
    n_uses++;
    return x * x + 1;
}

static int sum_squares(int n)
{
    int i, s = 0;

    for (i = 0; i < n; i++)
        s += square(i);
    return s;
}

int (*volatile indirect)(int) = square;

COUNTED int twice(int x)
{
    n_twice++;
    return sum_squares(x) * 2;
}

int main(void)
{
    int i, s = 0;

    for (i = 0; i < 5; i++) {
        s += twice(i);
        s += indirect(i);
        n_calls++;
    }
    printf("sum %d\n", s);
    printf("uses square %u\n", n_uses);
    printf("calls square %u\n", n_calls);
    printf("calls twice %u\n", n_twice);
    return 0;
}
