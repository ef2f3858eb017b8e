/* Recursion: the classic functions with known results, mutual and deep recursion (a thousand
   frames), a recursive-descent expression evaluator, permutations and the eight
   queens. */
#include "conf.h"

/* Runs recursive functions on fixed arguments and compares each outcome with a known number, a
   loop that computes the same sum, or a hash of the order of the steps. The counters moves and
   perms are never reset, so main runs hanoi and permute once each, ahead of the checks that read
   their count and hash. The parser functions share pos as their only cursor, which eval sets
   before it starts them. */
static uint32_t fib(uint32_t n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

/* For m of 2 the result is 2n + 3, so n = 300 gives 603; for m of 3 it is 2^(n+3) - 3, so n = 5
   gives 253. */
static uint32_t ackermann(uint32_t m, uint32_t n)
{
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

static uint32_t moves;

static void hanoi(unsigned n, int from, int to, int via, uint32_t *pegs)
{
    if (!n)
        return;
    hanoi(n - 1, from, via, to, pegs);
    pegs[from]--;
    pegs[to]++;
    moves++;
    /* Packs both peg numbers into one word, so 0 to 1, the first move for ten discs, is hashed as
       0x01. The hash catches a wrong order that the totals would miss. */
    hash_u32((uint32_t)(from << 4 | to));
    hanoi(n - 1, via, to, from, pegs);
}

static int is_odd(uint32_t n);

static int is_even(uint32_t n)
{
    return n == 0 ? 1 : is_odd(n - 1);
}

static int is_odd(uint32_t n)
{
    return n == 0 ? 0 : is_even(n - 1);
}

/* Deep: every frame keeps a local array alive across the call. */
static uint32_t deep(uint32_t n, uint32_t acc)
{
    /* Volatile forces real stores and reloads, so the values have to survive in stack memory while
       the deeper frames run. */
    volatile uint32_t local[4];
    uint32_t r;

    local[0] = n;
    local[1] = acc;
    local[2] = n ^ acc;
    local[3] = n * 3;
    if (n == 0)
        return acc;
    r = deep(n - 1, acc * 31 + n);
    /* With an intact frame the added terms cancel: n - 3n/3 is 0, and (n ^ acc) ^ n ^ acc is 0. A
       damaged local therefore changes the final sum. */
    return r + local[0] - local[3] / 3 + (local[2] ^ local[0] ^ local[1]);
}

/* expr := term (('+'|'-') term)*; term := factor (('*'|'/'|'%') factor)*;
   factor := number | '-' factor | '(' expr ')' */
static const char *pos;

static int32_t expr(void);

static int32_t factor(void)
{
    int32_t v = 0;

    if (*pos == '(') {
        pos++;
        v = expr();
        pos++; /* ')' */
        return v;
    }
    if (*pos == '-') {
        pos++;
        return -factor();
    }
    while (*pos >= '0' && *pos <= '9')
        v = v * 10 + (*pos++ - '0');
    return v;
}

/* Folding each factor into v at once makes the operators left-associative: 9*2*3/4 is 54/4, which
   truncates to 13. */
static int32_t term(void)
{
    int32_t v = factor();

    for (;;) {
        char op = *pos;

        if (op != '*' && op != '/' && op != '%')
            return v;
        pos++;
        {
            int32_t r = factor();

            v = op == '*' ? v * r : op == '/' ? v / r : v % r;
        }
    }
}

static int32_t expr(void)
{
    int32_t v = term();

    while (*pos == '+' || *pos == '-') {
        char op = *pos++;
        int32_t r = term();

        v = op == '+' ? v + r : v - r;
    }
    return v;
}

/* The text must be well formed and without spaces, since factor knows only digits, '-' and '('. */
static int32_t eval(const char *s)
{
    pos = s;
    return expr();
}

static unsigned perms;

static void permute(char *s, unsigned k, unsigned n)
{
    unsigned i;

    if (k == n) {
        perms++;
        hash_bytes(s, n);
        return;
    }
    for (i = k; i < n; i++) {
        char t = s[k];

        s[k] = s[i];
        s[i] = t;
        permute(s, k + 1, n);
        /* Undoes the swap before the next i, so each pass starts from the same arrangement and the
           caller gets its string back unchanged. */
        s[i] = s[k];
        s[k] = t;
    }
}

static unsigned queens(unsigned row, unsigned cols, unsigned diag1, unsigned diag2, unsigned n)
{
    unsigned count = 0, free, bit;

    if (row == n)
        return 1;
    /* The diagonal masks can carry bits past column n - 1 after shifting; the final mask drops
       them. */
    free = ~(cols | diag1 | diag2) & ((1u << n) - 1);
    while (free) {
        /* Isolates the lowest set bit: free = 1100 in binary gives 0100, the next column to try. */
        bit = free & (0u - free);
        free -= bit;
        count += queens(row + 1, cols | bit, (diag1 | bit) << 1, (diag2 | bit) >> 1, n);
    }
    return count;
}

int main(void)
{
    uint32_t pegs[3] = {10, 0, 0};
    char letters[] = "abcdefg";
    uint32_t d, want;
    unsigned i;

    check_u32("fib(22)", fib(22), 17711);
    check_u32("ackermann(2, 300)", ackermann(2, 300), 603);
    check_u32("ackermann(3, 5)", ackermann(3, 5), 253);
    hanoi(10, 0, 2, 1, pegs);
    check_u32("hanoi moves", moves, 1023);
    verdict("hanoi pegs", pegs[0] == 0 && pegs[1] == 0 && pegs[2] == 10);
    check_hash("hanoi move order", 0x956f3314);
    verdict("is_even(3001) mutual recursion", !is_even(3001) && is_odd(3001) && is_even(2000));
    d = deep(1000, 1);
    /* the same sum as a loop */
    want = 1;
    /* Repeats the accumulator steps of deep in the same order, 1000 down to 1, with the same wrap
       modulo 2^32. */
    for (i = 1000; i > 0; i--)
        want = want * 31 + i;
    check_u32("deep recursion, 1000 frames", d, want);
    check_i32("eval 1+2*3", eval("1+2*3"), 7);
    check_i32("eval nested", eval("((7-10)*-(4+5))/2%7-(8*(3+(2*(1+1))))"), -50);
    check_i32("eval long chain", eval("100-1-2-3-4-5-6-7-8-9*2*3/4"), 51);
    permute(letters, 0, 7);
    check_u32("permutations of 7", perms, 5040);
    check_hash("permutation order", 0x01a37425);
    check_u32("8 queens", queens(0, 0, 0, 0, 8), 92);
    return conf_end("recursion");
}
