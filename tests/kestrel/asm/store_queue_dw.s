; build: dzv-b/le dzv-b/be dzv-f/le varzo/le lumen/le
; with: rt.s
; Double-word stores in the store queue: beside a byte store inside them in both orders, after
; a word store to the same bytes, and one that runs off the end of the data section (its second
; word lands outside every section). The 40-byte block goes to fd 1.

        .global _main
        .entry  _main

        .data
        .align  8
out:    .space  40
edge:   .space  4                       ; the data section's last bytes

        .text
_main:
        mvkl    .S1 out, A0
        mvkh    .S1 out, A0
        mv      .L2X A0, B0
        mvkl    .S1 0x99AABBCC, A2
        mvkh    .S1 0x99AABBCC, A2
        mvkl    .S1 0x01234567, A3
        mvkh    .S1 0x01234567, A3
        mvkl    .S2 0x55667788, B1
        mvkh    .S2 0x55667788, B1
        mvkl    .S2 0xDDEEFF00, B2
        mvkh    .S2 0xDDEEFF00, B2
        mvkl    .S2 0x76543210, B3
        mvkh    .S2 0x76543210, B3
        stdw    .D1 A3:A2, *A0
||      stb     .D2 B2, *+B0[1]
        stb     .D2 B1, *+B0[11]
||      stdw    .D1 A3:A2, *+A0[1]
        stdw    .D2 B3:B2, *+B0[2]
||      stw     .D1 A2, *+A0[5]
        stw     .D1 A3, *+A0[6]
||      stdw    .D2 B3:B2, *+B0[3]
        mvkl    .S1 edge, A10
        mvkh    .S1 edge, A10
        stdw    .D1 A3:A2, *A10
        ldw     .D1 *A10, A11
        nop     4
        stw     .D1 A11, *+A0[8]
        mvk     .S1 1, A4               ; write(1, out, 40)
        mv      .L2 B0, B4
        mvk     .S1 40, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
