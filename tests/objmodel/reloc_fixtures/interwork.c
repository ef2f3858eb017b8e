/* Calls between ARM and Thumb functions of one object, function and data pointers, and a
   call to an undefined weak function. */
extern int weak_target(int) __attribute__((weak));
int counter = 3;
const int table[4] = {1, 2, 3, 4};
const int *table_ptr = &table[1];
int arm_leaf(int x);
__attribute__((target("thumb"), noinline)) int thumb_leaf(int x) { return x * counter + 1; }
__attribute__((target("thumb"), noinline)) int thumb_caller(int x) { return arm_leaf(x) + table[x & 3]; }
__attribute__((target("arm"), noinline)) int arm_leaf(int x) { return x + counter; }
__attribute__((target("arm"), noinline)) int arm_caller(int x) { return thumb_leaf(x) + thumb_caller(x); }
int (*const pointers[2])(int) = {thumb_leaf, arm_leaf};
int start(void) { return arm_caller(1) + pointers[0](2) + *table_ptr + (weak_target ? weak_target(1) : 0); }
