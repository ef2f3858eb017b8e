/* Makes the loaders print their messages: a global whose stored name does not demangle
   (it starts like a mangled constructor), and C I/O requests the host refuses (an unknown
   command, a file id out of range, open flags with both access bits). The program's own
   output around them must stay as it is. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

volatile int __ct_probe = 1;

extern unsigned char __CIOBUF_[];
extern void cio_trap(void) __asm__("C$$IO$$");

static void raw_request(unsigned cmd, unsigned id, unsigned flags)
{
    volatile unsigned char *buf = __CIOBUF_;

    *(volatile uint32_t *)buf = 2;
    buf[4] = (unsigned char)cmd;
    memset((unsigned char *)__CIOBUF_ + 5, 0, 8);
    buf[5] = (unsigned char)id;
    buf[7] = (unsigned char)flags;
    buf[13] = 'x';
    buf[14] = 0;
    __asm__ volatile("" ::: "memory");
    cio_trap();
    __asm__ volatile("" ::: "memory");
}

int main(void)
{
    printf("before requests %d\n", __ct_probe);
    fflush(stdout);
    raw_request(0xFF, 0, 0);    /* no such command */
    raw_request(0xF3, 16, 0);   /* write to file id 16 */
    raw_request(0xF0, 0, 3);    /* open with access mode 3 */
    printf("after requests\n");
    return 0;
}
