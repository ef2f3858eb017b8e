/* A small freestanding program: its objects carry the compiler's build attributes. */
static int table[4] = {3, 1, 4, 1};

int weigh(int x) { return x * table[x & 3]; }

int main(void) { return weigh(5) + weigh(2); }
