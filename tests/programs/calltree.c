/* A small call tree that counts its own calls: direct calls, a loop, recursion and calls
   through function pointers. The counted functions are never inlined or cloned, so a
   profiler sees each call as the program does; the program prints how often it called
   each of them. */
#include <stdio.h>

#define COUNTED __attribute__((noipa))

static unsigned n_leaf, n_twice, n_loop, n_fib, n_add, n_mul, n_apply;

COUNTED int leaf(int x)
{
    n_leaf++;
    return x * 3 + 1;
}

COUNTED int twice(int x)
{
    n_twice++;
    return leaf(x) + leaf(x + 1);
}

COUNTED int loop(int n)
{
    int i, s = 0;

    n_loop++;
    for (i = 0; i < n; i++)
        s += leaf(i);
    return s;
}

/* The mask keeps the compiler from turning one of the two calls into a loop. */
COUNTED int fib(int n)
{
    n_fib++;
    return n < 2 ? n : (fib(n - 1) + fib(n - 2)) & 0xFFFF;
}

COUNTED int op_add(int a, int b)
{
    n_add++;
    return a + b;
}

COUNTED int op_mul(int a, int b)
{
    n_mul++;
    return a * b;
}

static int (*const ops[])(int, int) = {op_add, op_mul};

COUNTED int apply(int which, int a, int b)
{
    n_apply++;
    return ops[which & 1](a, b);
}

int main(void)
{
    int i, s = 0;

    for (i = 0; i < 3; i++)
        s += twice(i);
    s += loop(5);
    s += fib(7);
    for (i = 0; i < 4; i++)
        s += apply(i, i, 3);
    printf("sum %d\n", s);
    printf("calls leaf %u\n", n_leaf);
    printf("calls twice %u\n", n_twice);
    printf("calls loop %u\n", n_loop);
    printf("calls fib %u\n", n_fib);
    printf("calls op_add %u\n", n_add);
    printf("calls op_mul %u\n", n_mul);
    printf("calls apply %u\n", n_apply);
    return 0;
}
