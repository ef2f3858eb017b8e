; build: dzv-b/le dzv-b/be dzv-f/le
; with: rt.s
; Double words: lddw of two words, stdw of the pair, and the even register alone, to fd 1.
; out: +0 the pair as stored, +8 the even register's word.

        .global _main
        .entry  _main

        .data
        .align  8
pair:   .word   0x11223344, 0x55667788
out:    .space  16

        .text
_main:
        mvkl    .S2 pair, B0
        mvkh    .S2 pair, B0
        mvkl    .S1 out, A0
        mvkh    .S1 out, A0
        lddw    .D2 *B0, A5:A4
        nop     4
        stdw    .D1 A5:A4, *A0
        stw     .D1 A4, *+A0[2]
        mvk     .S1 1, A4               ; write(1, out, 12)
        mvkl    .S2 out, B4
        mvkh    .S2 out, B4
        mvk     .S1 12, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
