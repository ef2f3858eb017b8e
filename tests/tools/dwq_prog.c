/* Globals of the types the debug-information reader sizes (k_*), and others it lists. */
struct S {
    int a;
    struct S *next;
};
enum big { SMALL = 1, BIG = 0x100000000LL }; /* an enumerator of 64 bits: DW_FORM_data8 */
typedef unsigned int u32;

struct S k_s;
int k_arr[2][3];
unsigned int k_u = 3;
u32 k_t;
enum big k_e;
double k_d = 1.5;
char c; /* a C base-type name the reader does not know: size 0 */
int *k_p;
static int k_st;

int add(int x, int y) { return x + y + k_st; }
static int twice(int v) { return add(v, v); }
int main(void) {
    k_s.next = &k_s;
    return twice((int)k_u) + (int)k_e;
}
