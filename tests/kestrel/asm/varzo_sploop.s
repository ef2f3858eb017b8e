; build: varzo/le
; with: rt.s
; A software-pipelined loop from the loop buffer: the sum of the first five words of arr
; (3 + 5 + 7 + 11 + 13 = 39), written to fd 1 as a word.

        .global _main
        .entry  _main

        .data
arr:    .word   3, 5, 7, 11, 13, 17, 19
sum:    .word   0

        .text
_main:
        mvkl    .S1 arr, A4
        mvkh    .S1 arr, A4
        zero    .L1 A6
        mvk     .S2 5, B0
        mvc     .S2 B0, ILC
        nop     5
        sploop  1
        ldw     .D1 *A4++[1], A5
||      nop     5
        add     .L1 A5, A6, A6
||      spkernel 40
        mvkl    .S1 sum, A0
        mvkh    .S1 sum, A0
        stw     .D1 A6, *A0
        mvk     .S1 1, A4               ; write(1, sum, 4)
        mvkl    .S2 sum, B4
        mvkh    .S2 sum, B4
        mvk     .S1 4, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
