/* Deep recursion on a stack of its own, placed where nothing is mapped: the stack grows
   down by on-demand pages, a few MiB in all. The depth is the first argument (default
   100000). */
#include <stdio.h>
#include <stdlib.h>

#define STACK_TOP 0x04000000u

/* on_stack(arg, fn, sp): calls fn(arg) with sp as its stack and gives its result. */
extern unsigned on_stack(unsigned arg, unsigned (*fn)(unsigned), unsigned sp);
__asm__(".text\n"
        ".arm\n"
        ".align 2\n"
        ".global on_stack\n"
        ".type on_stack, %function\n"
        "on_stack:\n"
        "    push {r4, lr}\n"
        "    mov r4, sp\n"
        "    mov sp, r2\n"
        "    mov lr, pc\n"
        "    bx r1\n"
        "    mov sp, r4\n"
        "    pop {r4, lr}\n"
        "    bx lr\n");

static __attribute__((noinline)) unsigned down(unsigned n)
{
    volatile unsigned here = n;

    if (n == 0)
        return 0;
    return down(n - 1) + here;
}

int main(int argc, char **argv)
{
    unsigned depth = argc > 1 ? (unsigned)strtoul(argv[1], 0, 0) : 100000u;
    unsigned got = on_stack(depth, down, STACK_TOP);
    unsigned want = (unsigned)((unsigned long long)depth * (depth + 1u) / 2u);

    printf("depth %u sum %u %s\n", depth, got, got == want ? "right" : "WRONG");
    return 0;
}
