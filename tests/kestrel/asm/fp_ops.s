; build: dzv-f/le
; with: rt.s fp_base.s
; Floating-point results and FADCR after an overflowing addsp, shown by the register dump.

        .global _main
        .entry  _main

        .text
_main:
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 fp_base
        nop     5
back:
        b       .S1 _exit
        nop     5
