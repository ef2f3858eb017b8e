; build: dzv-a/le dzv-b/le dzv-f/le
; with: rt.s
; A loop that rewrites one of its own words every fourth pass (its p-bit, so that the packets
; after it split another way), invalidates its program-cache lines by block every eighth pass
; and every cache every 128th, and reads through a buffer wide enough to push lines out of
; a small L2; then a loop of six cycles a pass, its branch beside the count. It writes the count
; of passes of both (500 and 41), which A3 keeps, to fd 1 as a word.

        .global _main
        .entry  _main

        .data
        .align  8
count:  .word   0
buf:    .space  32000

        .text
_main:
        mvk     .S1 500, A1
        mvkl    .S1 buf, A0
        mvkh    .S1 buf, A0
        mvkl    .S2 patch, B0
        mvkh    .S2 patch, B0
        mvkl    .S2 0x01844020, B6      ; L1P block invalidation: base, then word count
        mvkh    .S2 0x01844020, B6
        mvkl    .S2 0x01845004, B7      ; invalidation of every cache
        mvkh    .S2 0x01845004, B7
        zero    .L1 A3
        zero    .L2 B3
loop:
        and_i   .L2 3, B3, B2
        ldw     .D2 *B0, B1
        add_i   .L1 -1, A1, A1
        nop     4
        xor_i   .L2 1, B1, B1
  [!B2] stw     .D2 B1, *B0             ; every fourth pass
        add_i   .L2 1, B3, B3
patch:
        add_i   .L1 1, A3, A3
        and_i   .L2 7, B3, B2
  [!B2] stw     .D2 B0, *B6
        mvk     .S2 8, B5
  [!B2] stw     .D2 B5, *+B6[1]         ; every eighth pass
        shru_i  .S2 B3, 3, B2
        and_i   .L2 15, B2, B2
        mvk     .S2 1, B5
  [!B2] stw     .D2 B5, *B7             ; every 128th pass
        ldw     .D1 *A0++[16], A5       ; 64 bytes on each pass
  [A1]  b       .S1 loop
        nop     5
        mvk     .S1 40, A1
tight:
        add_i   .L1 -1, A1, A1
||[A1]  b       .S1 tight
        add_i   .L1 1, A3, A3
        nop     4
        mvkl    .S2 count, B4
        mvkh    .S2 count, B4
        stw     .D2 A3, *B4
        mvk     .S1 1, A4
        mvk     .S1 4, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
