/* A position-independent program that uses both libraries. */
extern int combined(void);
extern int uses_hidden(int);

int main(void) { return combined() + uses_hidden(2); }
