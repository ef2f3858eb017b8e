; build: dzv-a/le dzv-f/le
; with: rt.s
; A loop of six fetch packets, one instruction a cycle, whose fetch steps are replayed from its
; branch on, that drops program-cache lines by block invalidation on some passes of every
; eight, as a table gives them: at a pass's start a line of the loop that the same pass
; fetches later (its fifth or fourth packet's, by turns), and near a pass's end its first
; packet's line, fetched again at the next pass's start; a pass without drops comes first.
; It writes the sum kept in A3 to fd 1 as a word.

        .global _main
        .entry  _main

        .data
        .align  8
count:  .word   0
; The line dropped early and the one dropped late on each pass of eight, 0 for none.
drops:  .word   0, 0, 0, 0, line4, 0, 0, 0, line3, 0, 0, 0, 0, loop, 0, 0
        .text
_main:
        mvk     .S1 120, A1
        zero    .L1 A3
        mvkl    .S2 0x01844020, B6      ; L1P block invalidation: base, then word count
        mvkh    .S2 0x01844020, B6
        mvk     .S2 8, B5               ; eight words: one line
        mvkl    .S2 drops, B7
        mvkh    .S2 drops, B7
        mvkl    .S2 drops, B14          ; the table's start
        mvkh    .S2 drops, B14
        mvkl    .S2 drops + 64, B10     ; its end
        mvkh    .S2 drops + 64, B10
        ldw     .D2 *B7++[1], B0        ; the first pass's early drop
        nop     4
        b       .S1 loop
        nop     5

        .sect   ".text.loop", 0x00010400
loop:
  [B0]  stw     .D2 B0, *B6
  [B0]  stw     .D2 B5, *+B6[1]
        ldw     .D2 *B7++[1], B1        ; this pass's late drop
        add_i   .L1 -1, A1, A1
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
line1:
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
line2:
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
line3:
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
line4:
  [B1]  stw     .D2 B1, *B6
  [B1]  stw     .D2 B5, *+B6[1]
        cmpeq   .L2 B7, B10, B2         ; after the eighth pass, the table's start again
  [B2]  mv      .L2 B14, B7
        ldw     .D2 *B7++[1], B0        ; the next pass's early drop
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
        add_i   .L1 1, A3, A3
line5:
  [A1]  b       .S1 loop
        nop     5

        mvkl    .S2 count, B4
        mvkh    .S2 count, B4
        stw     .D2 A3, *B4
        mvk     .S1 1, A4
        mvk     .S1 4, A6
        mvkl    .S2 done, B3
        mvkh    .S2 done, B3
        b       .S1 _write
        nop     5
done:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
