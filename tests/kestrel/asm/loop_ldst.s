; build: dzv-a/le dzv-a/be dzv-b/le dzv-b/be dzv-f/le
; with: rt.s
; A counted loop with work in its branch delay slots, a branch over code, then loads and
; stores of bytes, halfwords and words; the result block goes to fd 1 as raw bytes.
; res: +0 word sum 10+...+1, +4 byte delay-slot count, +5 byte value set in a delay slot,
; +6 half 0x8281, then words of ldb, ldbu, ldh, ldhu, ldw of pat, ldbu [3], ldh [1].

        .global _main
        .entry  _main

        .data
pat:    .word   0x8182F3F4
        .align  8
res:    .space  40

        .text
_main:
        mvk     .S1 10, A1
        zero    .L1 A3
        zero    .L1 A7
loop:
        add     .L1 A1, A3, A3
        add_i   .L1 -1, A1, A1
  [A1]  b       .S1 loop
        add_i   .L1 1, A7, A7           ; delay slot: runs on every pass
        nop     4
        b       .S1 over
        mvk     .S1 7, A9               ; delay slot: runs before the target
        nop     4
        mvk     .S1 99, A9              ; branched over
over:
        mvkl    .S1 res, A0
        mvkh    .S1 res, A0
        mvkl    .S2 pat, B0
        mvkh    .S2 pat, B0
        stw     .D1 A3, *A0
        stb     .D1 A7, *+A0[4]
        stb     .D1 A9, *+A0[5]
        mvkl    .S1 0x8281, A2
        sth     .D1 A2, *+A0[3]
        ldb     .D2 *B0, A4
        ldbu    .D2 *B0, A5
        ldh     .D2 *B0, A6
        ldhu    .D2 *B0, A8
        ldw     .D2 *B0, A10
        ldbu    .D2 *+B0[3], A11
        ldh     .D2 *+B0[1], A12
        nop     4
        stw     .D1 A4, *+A0[2]
        stw     .D1 A5, *+A0[3]
        stw     .D1 A6, *+A0[4]
        stw     .D1 A8, *+A0[5]
        stw     .D1 A10, *+A0[6]
        stw     .D1 A11, *+A0[7]
        stw     .D1 A12, *+A0[8]
        mvk     .S1 1, A4               ; write(1, res, 36)
        mvkl    .S2 res, B4
        mvkh    .S2 res, B4
        mvk     .S1 36, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
