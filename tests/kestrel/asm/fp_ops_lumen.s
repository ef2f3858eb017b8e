; build: lumen/le
; with: rt.s fp_base.s
; The floating-point program of DZV-F, then the adder's .S forms in the upper registers.

        .global _main
        .entry  _main

        .text
_main:
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 fp_base
        nop     5
back:
        addsp   .S1 A1, A2, A16         ; 3.0: 0x40400000
        subsp   .S1 A1, A2, A17         ; -1.0: 0xBF800000
        subsp_r .S1 A1, A2, A18         ; src2 - src1 = 1.0: 0x3F800000
        adddp   .S1 A12, A12, A20       ; A21:A20 = 2.0 double
        nop     7
        mvc     .S2 FADCR, B6           ; exact .S results add no flag: as B5
        nop
        b       .S1 _exit
        nop     5
