; build: dzv-a/le dzv-a/be dzv-b/le
; with: rt.s
; Loads and stores in the addressing modes loop_ldst.s leaves out: pre- and post-increment
; and decrement, negative and register offsets, the 15-bit offset form. The 40-byte result
; block goes to fd 1 as raw bytes (layout in the test that reads it).

        .global _main
        .entry  _main

        .data
src:    .word   0x01020304, 0x05060708, 0x090A0B0C, 0x8D8E8F80
        .align  8
buf:    .space  40

        .text
_main:
        mvkl    .S2 src, B0
        mvkh    .S2 src, B0
        mv      .L2 B0, B14
        mv      .L2 B0, B2
        mvk     .S2 11, B1
        ldw     .D2 *++B0[1], A3        ; B0 = src+4, the word there
        ldh     .D2 *B0++[2], A5        ; the half at src+4, B0 = src+8
        ldbu    .D2 *--B0[1], A8        ; B0 = src+7, the byte there
        ldb     .D2 *B0--[3], A9        ; the byte at src+7, B0 = src+4
        ldb     .D2 *+B0[B1], A10       ; the byte at src+15, sign-extended
        ldhu    .D2 *-B0[1], A11        ; the half at src+2
        ldw_i   .D2 *+B14[3], A12       ; the word at src+12
        ldh     .D2 *B0--[1], A13       ; the half at src+4, B0 = src+2
        nop     4
        sub     .L2 B0, B2, B5          ; 2
        mvkl    .S1 buf, A0
        mvkh    .S1 buf, A0
        mvk     .S1 2, A1
        mvk     .S1 0x5A, A15
        mv      .L1X B5, A14
        stw     .D1 A3, *A0++[1]        ; buf+0, A0 = buf+4
        sth     .D1 A5, *++A0[1]        ; A0 = buf+6, half there
        stb     .D1 A8, *++A0[2]        ; A0 = buf+8, byte there
        stb     .D1 A9, *+A0[1]         ; buf+9
        sth     .D1 A11, *+A0[1]        ; buf+10
        stw     .D1 A10, *+A0[1]        ; buf+12
        stw     .D1 A12, *+A0[A1]       ; buf+16
        stw     .D1 A13, *++A0[3]       ; A0 = buf+20, word there
        stw     .D1 A14, *+A0[1]        ; buf+24
        addk    .S1 12, A0              ; buf+32
        stb     .D1 A15, *-A0[1]        ; buf+31
        sth     .D1 A15, *A0--[2]       ; buf+32, A0 = buf+28
        stb     .D1 A15, *--A0[1]       ; A0 = buf+27, byte there
        mvk     .S1 1, A4               ; write(1, buf, 40)
        mvkl    .S2 buf, B4
        mvkh    .S2 buf, B4
        mvk     .S1 40, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
