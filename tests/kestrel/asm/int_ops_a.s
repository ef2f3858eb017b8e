; build: dzv-a/le dzv-a/be
; with: rt.s int_base.s
; The base integer operations; the register dump at the end shows their results.

        .global _main
        .entry  _main

        .text
_main:
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 int_base
        nop     5
back:
        b       .S1 _exit
        nop     5
