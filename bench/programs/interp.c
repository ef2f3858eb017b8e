/* A small bytecode interpreter: a stack machine running a loop that sums a series and
   a recursive-free Fibonacci, dispatched through a switch. */
#include "kernel.h"

enum { PUSH, LOAD, STORE, ADD, SUB, MUL, AND, DUP, JNZ, DEC, HALT };

/* v0 = 0; v1 = n; do { v0 = (v0 + v1 * v1) & 0xffffff; v1--; } while (v1);
   then v2 = 0, v3 = 1, repeat n: t = v2 + v3; v2 = v3; v3 = t */
static const int code[] = {
    PUSH, 0, STORE, 0,
    LOAD, 4, STORE, 1,
    /* 8 */ LOAD, 0, LOAD, 1, LOAD, 1, MUL, ADD, PUSH, 0xffffff, AND, STORE, 0,
    DEC, 1, LOAD, 1, JNZ, 8,
    PUSH, 0, STORE, 2, PUSH, 1, STORE, 3, LOAD, 4, STORE, 1,
    /* 39 */ LOAD, 2, LOAD, 3, ADD, LOAD, 3, STORE, 2, STORE, 3,
    DEC, 1, LOAD, 1, JNZ, 39,
    HALT,
};

static unsigned run(int n)
{
    int stack[16], sp = 0, pc = 0;
    unsigned vars[5] = {0, 0, 0, 0, (unsigned)n};
    for (;;) {
        switch (code[pc++]) {
        case PUSH: stack[sp++] = code[pc++]; break;
        case LOAD: stack[sp++] = (int)vars[code[pc++]]; break;
        case STORE: vars[code[pc++]] = (unsigned)stack[--sp]; break;
        case ADD: sp--; stack[sp - 1] = (int)((unsigned)stack[sp - 1] + (unsigned)stack[sp]); break;
        case SUB: sp--; stack[sp - 1] = (int)((unsigned)stack[sp - 1] - (unsigned)stack[sp]); break;
        case MUL: sp--; stack[sp - 1] = (int)((unsigned)stack[sp - 1] * (unsigned)stack[sp]); break;
        case AND: sp--; stack[sp - 1] &= stack[sp]; break;
        case DUP: stack[sp] = stack[sp - 1]; sp++; break;
        case JNZ: pc = stack[--sp] ? code[pc] : pc + 1; break;
        case DEC: vars[code[pc++]]--; break;
        default: return vars[0] ^ vars[3];
        }
    }
}

int main(int argc, char **argv)
{
    unsigned rounds = bench_rounds(argc, argv, 25), r, sum = 0;

    for (r = 0; r < rounds; r++)
        sum = sum * 3u + run(1000 + (int)(r & 7));
    return bench_report("interp", rounds, sum);
}
