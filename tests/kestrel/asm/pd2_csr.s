; build: varzo/le
; with: rt.s
; A CSR write entering power-down mode PD2 (PWRD 26) ends the run at once with its note; the
; exit branch after it is never reached.

        .global _main, pd2
        .entry  _main

        .text
_main:
        mvkl    .S2 0x6800, B1          ; PWRD (bits 15..10) = 26
pd2:
        mvc     .S2 B1, CSR
        nop     5
        mvk     .S1 1, A4
        b       .S1 _exit
        nop     5
