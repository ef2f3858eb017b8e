; build: dzv-a/le dzv-b/le dzv-f/le varzo/le lumen/le
; with: rt.s
; The benchmark loop: 2,500,000 passes of eight cycles each (a packet of three ALU operations,
; the count, the branch with an ALU operation and a four-cycle NOP in its delay slots), about
; 20 M cycles in all.

        .global _main
        .entry  _main

        .text
_main:
        mvkl    .S1 2500000, A1
        mvkh    .S1 2500000, A1
        zero    .L1 A3
        zero    .L2 B3
loop:
        add     .L1 A1, A3, A3
||      add_i   .L2 1, B3, B3
||      mvk     .S2 5, B5
        add_i   .L1 -1, A1, A1
  [A1]  b       .S1 loop
        add_i   .L2 -1, B5, B5
        nop     4
        zero    .L1 A4
        b       .S1 _exit
        nop     5
