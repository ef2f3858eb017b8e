; build: dzv-b/le
; with: rt.s
; Loops whose program-fetch steps are replayed, with the paths that end a replay: a loop
; entered in the middle of a fetch packet, an out-of-line call on every pass (returning to
; one of two places by turns) and a far call every third pass whose code shares the loop's
; program-cache sets (1K and 16K apart), a branch taken on alternate passes, a store into
; the p-bit of one of the loop's own words every ninth pass ahead of it in the same stretch,
; block invalidations of the far call's program-cache line every seventh pass and of the
; loop's lines from patch on every fifth, invalidations of every cache every 64th, and
; timer 0 interrupting the loop (the handler counts and stops the timer at the 40th). It
; writes the sum kept in A3 and the count of interrupts to fd 1 as two words.

        .global _main
        .entry  _main

        .data
        .align  8
count:  .word   0
ticks:  .word   0

        .text
_main:
        mvkl    .S2 0x00011C00, B0      ; vector table: level 14 at +0x1C0
        mvkh    .S2 0x00011C00, B0
        mvc     .S2 B0, ISTP
        mvk     .S2 0x4002, B0          ; IER: NMIE and level 14
        mvc     .S2 B0, IER
        mvc     .S2 CSR, B0
        or_i    .L2 1, B0, B0           ; GIE
        mvc     .S2 B0, CSR
        mvkl    .S1 0x01940000, A10     ; timer 0: control, period, counter
        mvkh    .S1 0x01940000, A10
        mvk     .S1 13, A2
        stw     .D1 A2, *+A10[1]        ; period: 13 timer clocks
        mvk     .S1 0x2C0, A2
        stw     .D1 A2, *A10            ; control bits 9, 7, 6: count from 0 and run
        mvk     .S1 300, A1
        zero    .L1 A3
        zero    .L2 B3
        mvk     .S1 1, A7
        mvk     .S1 1, A8
        mvk     .S1 1, A9
        mvkl    .S2 patch, B0
        mvkh    .S2 patch, B0
        ldw     .D2 *B0, B1             ; the word at patch, kept in B1
        mvkl    .S2 far1, B14           ; the line that holds far1
        mvkh    .S2 far1, B14
        mvk     .S1 1, A10
        mvkl    .S2 0x01844020, B6      ; L1P block invalidation: base, then word count
        mvkh    .S2 0x01844020, B6
        mvkl    .S2 0x01845004, B7      ; invalidation of every cache
        mvkh    .S2 0x01845004, B7
        nop
loop:                                   ; not at a fetch packet's start
        add_i   .L1 -1, A1, A1
||      add_i   .L2 1, B3, B3
        and_i   .L2 1, B3, B2
        mvkl    .S2 back1, B13
        mvkh    .S2 back1, B13
  [B2]  mvkl    .S2 back1b, B13         ; the call returns to one of two places
  [B2]  mvkh    .S2 back1b, B13
        b       .S1 near
        nop     5
back1b:                                 ; in the fetch packet before back1's
        add_i   .L1 2, A3, A3
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
back1:
        add     .L1 A1, A3, A3
||      mvk     .S1 3, A5
||      mvk     .S2 4, B5
||      add_i   .L2 0, B3, B9
||      mpy     .M1 A5, A5, A6
  [B2]  b       .S1 odd
        nop     5
        add_i   .L1 2, A3, A3
odd:
        add_i   .L1 -1, A7, A7
        mv      .L1 A7, A2              ; zero every ninth pass
        nop
  [!A2] mvk     .S1 9, A7
  [!A2] xor_i   .L2 1, B1, B1           ; the p-bit of the word at patch
  [!A2] stw     .D2 B1, *B0
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
        add_i   .L2 0, B9, B9
patch:                                  ; alone, or in parallel with the next
        add_i   .L1 1, A3, A3
        add_i   .L2 1, B11, B11
nomod:
        add_i   .L1 -1, A8, A8
        mv      .L1 A8, A2
  [A2]  b       .S1 noinv
        nop     5
        mvk     .S1 7, A8
        stw     .D2 B14, *B6
        mvk     .S2 8, B5
        stw     .D2 B5, *+B6[1]
noinv:
        add_i   .L1 -1, A10, A10
        mv      .L1 A10, A2             ; zero every fifth pass
        nop
  [!A2] mvk     .S1 5, A10
  [!A2] stw     .D2 B0, *B6
  [!A2] mvk     .S2 16, B5
  [!A2] stw     .D2 B5, *+B6[1]
        and_i   .L2 15, B3, B2
        shru_i  .S2 B3, 4, B8
        and_i   .L2 3, B8, B8
        or      .L2 B2, B8, B2
  [!B2] mvk     .S2 1, B5
  [!B2] stw     .D2 B5, *B7             ; every 64th pass
        add_i   .L1 -1, A9, A9
        mv      .L1 A9, A2
  [A2]  b       .S1 nofar
        nop     5
        mvk     .S1 3, A9
        mvkl    .S2 back2, B13
        mvkh    .S2 back2, B13
        b       .S1 far1
        nop     5
back2:
nofar:
  [A1]  b       .S1 loop
        nop     5
        mvkl    .S2 count, B4
        mvkh    .S2 count, B4
        stw     .D2 A3, *B4
        mvk     .S1 1, A4
        mvk     .S1 8, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5

near:
        add_i   .L1 1, A3, A3
||      add_i   .L2 1, B10, B10
        b_r     .S2 B13
        nop     5

        .sect   ".text.far1", 0x00010440        ; 1K past the loop
far1:
        add_i   .L1 1, A3, A3
        mvkl    .S2 far2, B12
        mvkh    .S2 far2, B12
        b_r     .S2 B12
        nop     5

        .sect   ".text.far2", 0x00014040        ; 16K past the loop
far2:
        add_i   .L1 1, A3, A3
||      add_i   .L2 1, B11, B11
        add_i   .L1 1, A3, A3
        b_r     .S2 B13
        nop     5

handler:                                ; owns A0, A12, A13 and A14
        mvkl    .S1 ticks, A12
        mvkh    .S1 ticks, A12
        ldw     .D1 *A12, A13
        nop     4
        add_i   .L1 1, A13, A13
        stw     .D1 A13, *A12
        mvk     .S1 40, A14
        cmpeq   .L1 A14, A13, A0
  [A0]  mvkl    .S1 0x01940000, A14
  [A0]  mvkh    .S1 0x01940000, A14
        zero    .L1 A13
  [A0]  stw     .D1 A13, *A14           ; the 40th stops the timer
        b_irp   .S2
        nop     5

        .sect   ".text.vec", 0x00011DC0 ; level 14 of the table at 0x00011C00
        b       .S2 handler
        nop     5
