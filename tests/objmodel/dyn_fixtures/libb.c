/* A library that uses the versioned one. */
extern int value(void);
extern int helper(int);
extern int counter;

int combined(void) { return value() + helper(counter); }
