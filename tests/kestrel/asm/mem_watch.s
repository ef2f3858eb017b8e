; build: dzv-a/le dzv-b/le
; with: rt.s
; Stores to a watched word: one packet per cycle from core cycle 0, so the first store is in
; core cycle 6 and the second in core cycle 10; the labels after them mark the PC the watch
; reports (the address after the packet). The byte store to cell+8 lies outside the watch.

        .global _main, cell, after1, after2
        .entry  _main

        .data
cell:   .word   0, 0, 0

        .text
_main:
        mvkl    .S1 cell, A0            ; cycle 0
        mvkh    .S1 cell, A0            ; 1
        mvk     .S1 42, A1              ; 2
        nop     3                       ; 3 to 5
        stw     .D1 A1, *A0             ; 6
after1:
        stb     .D1 A1, *+A0[8]         ; 7, not watched
        mvk     .S1 43, A1              ; 8
        nop     1                       ; 9
        stw     .D1 A1, *A0             ; 10
after2:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
