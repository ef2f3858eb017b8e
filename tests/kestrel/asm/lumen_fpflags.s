; build: lumen/le
; with: rt.s
; Floating-point flags: an exact addsp (1.0 + 2.0) leaves the FADCR flags of side 0 clear, an
; overflowing one (the largest single + itself) sets its overflow bit (6). Written to fd 1:
; the exact sum, FADCR after it, the overflowed sum, FADCR after it.

        .global _main
        .entry  _main

        .data
out:    .space  16

        .text
_main:
        mvkl    .S1 out, A0
        mvkh    .S1 out, A0
        mvkl    .S1 0x3F800000, A1      ; 1.0
        mvkh    .S1 0x3F800000, A1
        mvkl    .S1 0x40000000, A2      ; 2.0
        mvkh    .S1 0x40000000, A2
        addsp   .L1 A1, A2, A3
        nop     5
        mvc     .S2 FADCR, B4
        nop     5
        stw     .D1 A3, *A0
        mv      .L1 B4, A5
        stw     .D1 A5, *+A0[1]
        mvkl    .S1 0x7F7FFFFF, A1      ; the largest single
        mvkh    .S1 0x7F7FFFFF, A1
        addsp   .L1 A1, A1, A3
        nop     5
        mvc     .S2 FADCR, B4
        nop     5
        stw     .D1 A3, *+A0[2]
        mv      .L1 B4, A5
        stw     .D1 A5, *+A0[3]
        mvk     .S1 1, A4               ; write(1, out, 16)
        mvkl    .S2 out, B4
        mvkh    .S2 out, B4
        mvk     .S1 16, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
