; build: dzv-a/le dzv-b/le dzv-f/le varzo/le lumen/le
; with: rt.s
; The load/store benchmark loop: 2,222,222 passes of nine cycles each (a word load, the count,
; a NOP, the branch, and in its delay slots a word store, a byte store and a three-cycle NOP),
; about 20 M cycles in all.

        .global _main
        .entry  _main

        .data
        .align  8
buf:    .space  16

        .text
_main:
        mvkl    .S1 2222222, A1
        mvkh    .S1 2222222, A1
        mvkl    .S1 buf, A0
        mvkh    .S1 buf, A0
        zero    .L1 A5
loop:
        ldw     .D1 *A0, A5
        add_i   .L1 -1, A1, A1
        nop
  [A1]  b       .S1 loop
        stw     .D1 A5, *+A0[1]
        stb     .D1 A1, *+A0[8]
        nop     3
        zero    .L1 A4
        b       .S1 _exit
        nop     5
