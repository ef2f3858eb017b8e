/* Function pointers: tables of operations, callbacks with context, pointers returned
   from functions, a small virtual dispatch, and on the ARM target calls between ARM and
   Thumb code in both directions (interworking returns through BX/BLX/POP PC). */
#include "conf.h"

typedef uint32_t (*binop)(uint32_t, uint32_t);

static uint32_t op_add(uint32_t a, uint32_t b) { return a + b; }
static uint32_t op_sub(uint32_t a, uint32_t b) { return a - b; }
static uint32_t op_mul(uint32_t a, uint32_t b) { return a * b; }
static uint32_t op_xor(uint32_t a, uint32_t b) { return a ^ b; }
static uint32_t op_min(uint32_t a, uint32_t b) { return a < b ? a : b; }

static binop const table[] = {op_add, op_sub, op_mul, op_xor, op_min};

/* The other instruction set from the rest of the program, where the target has both. */
#if defined(__arm__) && defined(__thumb__)
#define OTHER_SET __attribute__((target("arm"), noinline))
#elif defined(__arm__)
/* noinline matters as much as the target: an inlined body would leave no call between the two
   instruction sets to test. */
#define OTHER_SET __attribute__((target("thumb"), noinline))
#else
#define OTHER_SET __attribute__((noinline))
#endif

OTHER_SET static uint32_t other_rotl(uint32_t a, uint32_t b)
{
    b &= 31;
    /* A count of 0 after masking is returned early, since a >> 32 is undefined in C. */
    return b ? (a << b) | (a >> (32 - b)) : a;
}

OTHER_SET static uint64_t other_wide(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e)
{
    /* five arguments: the last one on the stack */
    return (uint64_t)a * b + c - d + e;
}

/* Calls back into this set from the other one. */
OTHER_SET static uint32_t other_fold(binop f, const uint32_t *v, unsigned n, uint32_t acc)
{
    unsigned i;

    /* The accumulator goes in as the first argument, which matters for operations such as
       rotation. Each step calls through f, whichever instruction set its code uses. */
    for (i = 0; i < n; i++)
        acc = f(acc, v[i]);
    return acc;
}

/* Indexes 0 to 4 pick from the table and anything larger gives the rotation, so the caller gets
   one pointer type for code of either instruction set. On ARM, bit 0 of the pointer carries the
   state to enter. */
static uint32_t (*choose(unsigned i))(uint32_t, uint32_t)
{
    return i < 5 ? table[i] : other_rotl;
}

/* Declared ahead because the operations take a shape while a shape points to its operations. */
struct shape;
struct shape_ops {
    uint32_t (*area)(const struct shape *);
    uint32_t (*perimeter)(const struct shape *);
    const char *name;
};
/* ops points to a shared constant table that the shape does not own; it must be set before any
   dispatch, as the calls do not test it. */
struct shape {
    const struct shape_ops *ops;
    uint32_t a, b;
};

static uint32_t rect_area(const struct shape *s) { return s->a * s->b; }
static uint32_t rect_perimeter(const struct shape *s) { return 2 * (s->a + s->b); }
/* The square and triangle tables each mix both instruction sets, so a dispatch loop has to change
   state between neighbouring calls. */
OTHER_SET static uint32_t square_area(const struct shape *s) { return s->a * s->a; }
static uint32_t square_perimeter(const struct shape *s) { return 4 * s->a; }
static uint32_t tri_area(const struct shape *s) { return s->a * s->b / 2; }
/* The longer side is counted twice: sides 6 and 8 give 6 + 8 + 8 = 22. */
OTHER_SET static uint32_t tri_perimeter(const struct shape *s) { return s->a + s->b + (s->a > s->b ? s->a : s->b); }

static const struct shape_ops rect_ops = {rect_area, rect_perimeter, "rect"};
static const struct shape_ops square_ops = {square_area, square_perimeter, "square"};
static const struct shape_ops tri_ops = {tri_area, tri_perimeter, "tri"};

/* The range excludes to, and nothing is visited when from is not below it. */
static void apply(void (*visit)(void *, uint32_t), void *ctx, uint32_t from, uint32_t to)
{
    uint32_t i;

    for (i = from; i < to; i++)
        visit(ctx, i);
}

struct stats {
    uint32_t sum, squares, max;
};

/* ctx must point to a struct stats that the caller has initialised, because the values are
   accumulated onto what is there. */
static void collect(void *ctx, uint32_t v)
{
    struct stats *s = ctx;

    s->sum += v;
    s->squares += v * v;
    if (v > s->max)
        s->max = v;
}

int main(void)
{
    static const uint32_t vals[] = {5, 3, 0xFFFFFFFF, 12, 7, 0x80000000, 1};
    /* Reading the index through a volatile keeps the compiler from working out the target and
       turning the indirect call into a direct one. */
    volatile unsigned pick;
    unsigned i, j;
    struct stats st = {0, 0, 0};
    struct shape shapes[] = {{&rect_ops, 3, 4}, {&square_ops, 5, 0}, {&tri_ops, 6, 8}, {&rect_ops, 10, 1}};
    uint32_t total_area = 0, total_perimeter = 0;
    char names[64] = "";

    for (i = 0; i < 6; i++)
        for (j = 0; j < 7; j++) {
            pick = i;
            hash_u32(choose(pick)(vals[j], vals[(j + i) % 7]));
        }
    check_hash("operations through a table", 0xc053ed79);
    check_u32("fold add", other_fold(op_add, vals, 7, 0), 0x8000001B);
    /* The first three values are 5, 3 and -1 modulo 2^32, so the product is -15, or 0xFFFFFFF1. */
    check_u32("fold mul", other_fold(op_mul, vals, 3, 1), 0xFFFFFFF1);
    /* Rotations by 5, 3, 31 (0xFFFFFFFF masked) and 12 take 1 through 0x20, 0x100 and 0x80 to
       0x80000. */
    check_u32("fold rotl (other set calls other set)", other_fold(other_rotl, vals, 4, 1), 0x00080000);
    /* The product alone is 2^32, and adding 99 and 0xFFFFFFFF carries again, so a lost high word
       or a wrong stack argument shows. */
    check_u64("five arguments", other_wide(0x10000, 0x10000, 100, 1, 0xFFFFFFFF), 0x200000062ull);
    apply(collect, &st, 1, 101);
    check_u32("callback sum", st.sum, 5050);
    check_u32("callback squares", st.squares, 338350);
    check_u32("callback max", st.max, 100);
    for (i = 0; i < 4; i++) {
        total_area += shapes[i].ops->area(&shapes[i]);
        total_perimeter += shapes[i].ops->perimeter(&shapes[i]);
        strcat(names, shapes[i].ops->name);
        strcat(names, " ");
    }
    check_u32("dispatch area", total_area, 12 + 25 + 24 + 10);
    check_u32("dispatch perimeter", total_perimeter, 14 + 20 + 22 + 22);
    check_str("dispatch names", names, "rect square tri rect ");
    return conf_end("funcptr");
}
