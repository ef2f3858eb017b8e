/* A library with several versions of its interface. */
int counter = 3;

int old_value(void) { return 1; }
int new_value(void) { return counter + 2; }
int helper(int x) { return x * 3; }
static int hidden_work(int x) { return x - 1; }
int uses_hidden(int x) { return hidden_work(x) + helper(x); }

__asm__(".symver old_value,value@LIBA_1.0");
__asm__(".symver new_value,value@@LIBA_2.0");
