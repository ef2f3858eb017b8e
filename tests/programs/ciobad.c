/* Raw C I/O requests that break the protocol: a data length past the host's limit, a write
   longer than its data, file ids out of range, names without their zero byte. The host
   refuses each with a message and the program goes on. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

extern unsigned char __CIOBUF_[];
extern void cio_trap(void) __asm__("C$$IO$$");

#define REQ_DATA 13

/* One request: data length, command, 8 parameter bytes, data. Gives the first reply byte. */
static int request(uint32_t len, unsigned cmd, const unsigned char parms[8], const char *data, unsigned n)
{
    volatile unsigned char *buf = __CIOBUF_;

    *(volatile uint32_t *)buf = len;
    buf[4] = (unsigned char)cmd;
    memcpy((unsigned char *)__CIOBUF_ + 5, parms, 8);
    memcpy((unsigned char *)__CIOBUF_ + REQ_DATA, data, n);
    __asm__ volatile("" ::: "memory");
    cio_trap();
    __asm__ volatile("" ::: "memory");
    return (signed char)buf[4];
}

int main(void)
{
    static const unsigned char none[8];
    static const unsigned char stdout_50[8] = {1, 0, 50, 0};
    static const unsigned char id_ffff[8] = {0xFF, 0xFF};
    static const unsigned char id_9[8] = {9, 0};

    printf("start\n");
    fflush(stdout);
    request(0x7FFFFFFFu, 0xF3, stdout_50, "", 0);
    request(5, 0xF3, stdout_50, "abcde", 5);
    printf("|\n");
    fflush(stdout);
    request(0, 0xF1, id_ffff, "", 0);
    printf("close of a never opened id: %d\n", request(0, 0xF1, id_9, "", 0));
    fflush(stdout);
    request(8, 0xF0, none, "noend.tx", 8);
    request(6, 0xF6, none, "HOMEXX", 6);
    request(9, 0xF7, none, "a.txt\0b.t", 9);
    printf("end\n");
    return 0;
}
