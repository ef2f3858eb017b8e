/* Exit status and single-character output: main's result reaches the runner's exit status. */
#include "shio.h"

int main(void) {
    const char *s = "exit ";
    while (*s)
        sh_call(0x03, (void *)s++); /* SYS_WRITEC */
    out_str("7\n");
    return 7;
}
