/* No C I/O at all: linked without the C I/O client, so the program has none of the
   C I/O symbols. Its result stays in memory. */
volatile unsigned nocio_result;

void exit(int status) __attribute__((noreturn));

int main(void)
{
    unsigned a = 0, b = 1, i;

    for (i = 0; i < 40; i++) {
        unsigned t = a + b;
        a = b;
        b = t;
    }
    nocio_result = a; /* fib(40) = 102334155 */
    return 0;
}

#ifndef TARGET_TWIN
/* There is no exit point to reach: stop here. */
void exit(int status)
{
    nocio_result += (unsigned)status;
    for (;;)
        ;
}
#endif
