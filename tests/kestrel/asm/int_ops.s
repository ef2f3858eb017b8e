; build: dzv-b/le dzv-b/be
; with: rt.s int_base.s
; The base integer operations, then the packed ones of DZV-B in the upper registers; the
; register dump at the end shows their results.

        .global _main
        .entry  _main

        .text
_main:
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 int_base
        nop     5
back:
        mvkl    .S1 0xFFFF0005, A16     ; halves -1 and 5
        mvkh    .S1 0xFFFF0005, A16
        mvkl    .S1 0x00010003, A17     ; halves 1 and 3
        mvkh    .S1 0x00010003, A17
        max2    .L1 A16, A17, A18       ; 0x00010005
        min2    .L1 A16, A17, A19       ; 0xFFFF0003
        sub2    .L1 A16, A17, A20       ; 0xFFFE0002
        pack2   .L1 A16, A17, A21       ; low halves: 0x00050003
        packh2  .S1 A16, A17, A22       ; high halves: 0xFFFF0001
        dotp2   .M1 A16, A17, A23       ; -1*1 + 5*3: 14
        swap4   .L1 A16, A24            ; 0xFFFF0500
        bitc4   .M1 A16, A25            ; bits per byte: 0x08080002
        shru2_i .S1 A16, 1, A26         ; 0x7FFF0002
        add4    .L1 A16, A17, A27       ; bytes, no carry: 0xFF000008
        mvkl    .S2 0x7FFF8000, B16
        mvkh    .S2 0x7FFF8000, B16
        mvkl    .S2 0x80007FFF, B17
        mvkh    .S2 0x80007FFF, B17
        max2    .L2 B16, B17, B18       ; 0x7FFF7FFF
        min2    .L2 B16, B17, B19       ; 0x80008000
        add2    .L2 B16, B17, B20       ; 0xFFFFFFFF
        nop     4
        b       .S1 _exit
        nop     5
