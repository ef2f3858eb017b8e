/* State machines: a tokenizer driven by a transition table and a switch-based protocol
   decoder with framing, escapes and a running checksum. */
#include "kernel.h"

/* Each round generates 2048 characters, runs them through the table-driven tokenizer and counts
   entries into each state, then hands the same bytes to decode. Both results go into the checksum. */
enum { S_IDLE, S_NUM, S_WORD, S_SPACE, NSTATES };
enum { C_DIGIT, C_ALPHA, C_SPACE, C_OTHER, NCLASS };

/* Rows follow the S_ order and columns the C_ order. A digit inside a word stays in S_WORD, while
   a letter after a number moves to S_WORD. */
static const unsigned char next_state[NSTATES][NCLASS] = {
    {S_NUM, S_WORD, S_SPACE, S_IDLE},
    {S_NUM, S_WORD, S_SPACE, S_IDLE},
    {S_WORD, S_WORD, S_SPACE, S_IDLE},
    {S_NUM, S_WORD, S_SPACE, S_IDLE},
};

static int class_of(unsigned c)
{
    if (c >= '0' && c <= '9')
        return C_DIGIT;
    if ((c | 32) >= 'a' && (c | 32) <= 'z')
        return C_ALPHA;
    return c == ' ' || c == '\n' ? C_SPACE : C_OTHER;
}

/* A frame is 0x7e, a length byte, the body and a check byte. acc is not cleared between frames, so
   it depends on the earlier ones. */
static unsigned decode(const unsigned char *p, int n)
{
    enum { WAIT, LEN, BODY, ESC, SUM } st = WAIT;
    unsigned len = 0, got = 0, acc = 0, frames = 0;
    int i;
    for (i = 0; i < n; i++) {
        unsigned c = p[i];
        switch (st) {
        case WAIT:
            if (c == 0x7e)
                st = LEN;
            break;
        case LEN:
            len = c & 31;
            got = 0;
            /* A zero length, as from a space (0x20 & 31), drops the frame. */
            st = len ? BODY : WAIT;
            break;
        case BODY:
            if (c == 0x7d) {
                st = ESC;
                break;
            }
            acc = (acc << 1 | acc >> 31) ^ c;
            if (++got == len)
                st = SUM;
            break;
        case ESC:
            /* The escaped byte counts once towards len and the 0x7d before it does not; 0x5d here
               stands for 0x7d. */
            acc = (acc << 1 | acc >> 31) ^ (c ^ 0x20);
            st = ++got == len ? SUM : BODY;
            break;
        case SUM:
            frames += (acc & 0xff) == c;
            acc += c;
            st = WAIT;
            break;
        }
    }
    return acc + frames;
}

static unsigned char text[2048];

int main(int argc, char **argv)
{
    unsigned rounds = bench_rounds(argc, argv, 16), r, sum = 0, seed = 7;
    int i;

    for (r = 0; r < rounds; r++) {
        unsigned counts[NSTATES] = {0};
        int s = S_IDLE;
        for (i = 0; i < (int)sizeof text; i++) {
            seed = seed * 69069u + 1u;
            text[i] = (unsigned char)" 0123456789abcdefXYZ\n~}.,"[(seed >> 16) % 25];
        }
        for (i = 0; i < (int)sizeof text; i++) {
            int ns = next_state[s][class_of(text[i])];
            /* Staying in a state adds nothing, so "12 3" counts two numbers. */
            counts[ns] += ns != s;
            s = ns;
        }
        sum = sum * 17u + counts[S_NUM] * 3u + counts[S_WORD] + decode(text, sizeof text);
    }
    return bench_report("statemachine", rounds, sum);
}
