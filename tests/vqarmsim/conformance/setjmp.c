/* setjmp and longjmp: a jump out of deep recursion, nested handlers, the value 0 turned
   into 1, volatile locals kept, callee-saved registers restored, and repeated jumps to
   one buffer as an error-recovery loop. */
#include <setjmp.h>
#include "conf.h"

static jmp_buf top, inner;
static unsigned depth_reached;

static void dive(unsigned depth, unsigned stop)
{
    volatile uint32_t pad[8];

    pad[0] = depth;
    depth_reached = depth;
    if (depth == stop)
        longjmp(top, (int)depth);
    if (depth > 100000)
        return;
    dive(depth + 1, stop);
    depth_reached = pad[0] + 1000; /* never reached */
}

static int risky(int v)
{
    if (v % 3 == 0)
        longjmp(inner, v + 100);
    return v * 2;
}

static void jump_zero(void)
{
    longjmp(top, 0);
}

/* Lots of live values across setjmp: the ones in callee-saved registers must come back
   as they were at the setjmp (they were not changed after it). */
static uint32_t registers_kept(void)
{
    uint32_t a = depth_reached * 3 + 1, b = a ^ 0x5A5A, c = b * 7, d = c + a, e = d - 99, f = e << 3,
             g = f | 5, h = g ^ a;

    __asm__ volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f), "+r"(g), "+r"(h));
    if (setjmp(top) == 0)
        dive(0, 40);
    __asm__ volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f), "+r"(g), "+r"(h));
    return a + b + c + d + e + f + g + h;
}

int main(void)
{
    volatile int tries = 0, caught = 0, sum = 0;
    volatile uint32_t kept = 0x12345678;
    volatile int i;
    int r;
    uint32_t want, a;

    r = setjmp(top);
    if (r == 0) {
        kept = 0xCAFEBABE;
        dive(0, 500);
    }
    check_i32("longjmp out of 500 frames returns", r, 500);
    check_u32("depth reached", depth_reached, 500);
    check_u32("volatile local after longjmp", kept, 0xCAFEBABE);

    for (i = 0; i < 10; i++) {
        r = setjmp(inner);
        if (r == 0) {
            tries++;
            sum += risky(i);
        } else {
            caught++;
            sum += r;
        }
    }
    check_i32("tries", tries, 10);
    check_i32("caught", caught, 4);
    check_i32("sum", sum, (1 + 2 + 4 + 5 + 7 + 8) * 2 + (100 + 103 + 106 + 109));

    r = setjmp(top);
    if (r == 0)
        jump_zero();
    check_i32("longjmp with 0 returns 1", r, 1);

    depth_reached = 7;
    a = 7 * 3 + 1;
    {
        uint32_t b = a ^ 0x5A5A, c = b * 7, d = c + a, e = d - 99, f = e << 3, g = f | 5, h = g ^ a;

        want = a + b + c + d + e + f + g + h;
    }
    check_u32("callee-saved registers across longjmp", registers_kept(), want);

    /* nested: an inner handler inside an outer one, the outer still valid after */
    tries = 0;
    if ((r = setjmp(top)) == 0) {
        if ((r = setjmp(inner)) == 0)
            longjmp(inner, 11);
        tries = r;
        longjmp(top, 22);
    }
    check_i32("nested inner value", tries, 11);
    check_i32("nested outer value", r, 22);
    return conf_end("setjmp");
}
