/* time() and clock(): checks that the values are plausible rather than printing them,
   so the output is the same on every run. clock() counts in CLOCKS_PER_SEC: the loop
   below is some millions of instructions, far less than a minute on any core. */
#include <stdio.h>
#include <time.h>

int main(void)
{
    time_t t1 = time(NULL);
    time_t t2;
    clock_t c1 = clock();
    clock_t c2;
    volatile unsigned sink = 0;
    unsigned i;
    struct tm *tm;

    /* 2020-01-01 .. 2100-01-01, whatever the host's time zone */
    printf("time in range: %s\n", t1 > 1577836800 - 86400 && t1 < 4102444800 ? "yes" : "no");
    t2 = time(&t2);
    printf("time steady: %s\n", t2 >= t1 && t2 - t1 < 60 ? "yes" : "no");
    tm = gmtime(&t1);
    printf("year plausible: %s\n", tm && tm->tm_year + 1900 >= 2020 ? "yes" : "no");

    for (i = 0; i < 3000000; i++)
        sink += i;
    c2 = clock();
    printf("clock monotonic: %s\n", c2 >= c1 ? "yes" : "no");
    printf("clock advances: %s\n", c2 > 0 ? "yes" : "no");
    printf("clock in CLOCKS_PER_SEC: %s\n", c2 - c1 < 60 * CLOCKS_PER_SEC ? "yes" : "no");
    return 0;
}
