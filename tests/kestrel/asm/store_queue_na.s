; build: dzv-b/le dzv-b/be varzo/le
; with: rt.s
; Non-aligned stores in the store queue: words at offsets 0 to 3, double words at 2 and 7 (the
; pair crosses words), two in one packet in both orders over the same bytes, and a word and a
; double word that run off the end of the data section. The 48-byte block goes to fd 1.

        .global _main
        .entry  _main

        .data
        .align  8
out:    .space  48
edge:   .space  6                       ; the data section's last bytes

        .text
_main:
        mvkl    .S1 out, A0
        mvkh    .S1 out, A0
        mv      .L2X A0, B0
        mvkl    .S1 0x11223344, A1
        mvkh    .S1 0x11223344, A1
        mvkl    .S1 0x99AABBCC, A2
        mvkh    .S1 0x99AABBCC, A2
        mvkl    .S1 0x01234567, A3
        mvkh    .S1 0x01234567, A3
        mvkl    .S2 0x55667788, B1
        mvkh    .S2 0x55667788, B1
        mvkl    .S2 0xDDEEFF00, B2
        mvkh    .S2 0xDDEEFF00, B2
        stnw    .D1 A1, *+A0[0]
        mvk     .S1 5, A9
        stnw    .D1 A2, *+A0[A9]
        stnw    .D2 B1, *+B0[10]
        stnw    .D1 A1, *+A0[15]
        mvk     .S1 18, A9
        stndw   .D1 A3:A2, *+A0[A9]
        stndw   .D1 A3:A2, *+A0[31]
        stnw    .D2 B2, *+B0[13]
||      stnw    .D1 A1, *+A0[14]
        stndw   .D1 A3:A2, *+A0[5]
||      stnw    .D2 B1, *+B0[21]
        mvkl    .S1 edge, A10
        mvkh    .S1 edge, A10
        stnw    .D1 A2, *+A10[4]
        stndw   .D1 A3:A2, *+A10[1]
        ldnw    .D1 *+A10[3], A11
        nop     4
        stw     .D1 A11, *+A0[11]
        mvk     .S1 1, A4               ; write(1, out, 48)
        mv      .L2 B0, B4
        mvk     .S1 48, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
