; build: varzo/le
; with: rt.s
; An exchange with the echo plug-in on side A (-efi1 acc_echo.so 1): a command (only its
; credit comes back), a word (back plus one) and a double word (back as sent, src2 first),
; then the two receives one after the other; last a word received right after its send,
; which waits for the answer. Written to fd 1: the four words received.

        .global _main
        .entry  _main

        .data
res:    .word   0, 0, 0, 0

        .text
_main:
        mvkl    .S1 0x12345677, A2
        mvkh    .S1 0x12345677, A2
        mvkl    .S1 0x89ABCDEF, A7
        mvkh    .S1 0x89ABCDEF, A7
        mvkl    .S1 0x01234567, A8
        mvkh    .S1 0x01234567, A8
        efcmd   .S1 0x15
        efsw    .L1 3, A2
        efsdw   .L1 4, A8, A7
        nop     5                       ; both answers reach the gasket's FIFO
        efrw    .S1 A3
        efrdw   .S1 A11:A10
        mvk     .S1 99, A2
        efsw    .L1 1, A2
        efrw    .S1 A12
        nop
        mvkl    .S1 res, A0
        mvkh    .S1 res, A0
        stw     .D1 A3, *A0
        stw     .D1 A10, *+A0[1]
        stw     .D1 A11, *+A0[2]
        stw     .D1 A12, *+A0[3]
        mvk     .S1 1, A4               ; write(1, res, 16)
        mvkl    .S2 res, B4
        mvkh    .S2 res, B4
        mvk     .S1 16, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
