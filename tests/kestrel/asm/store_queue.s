; build: dzv-a/le dzv-a/be dzv-b/le dzv-f/le varzo/le lumen/le
; with: rt.s
; Stores along the paths of the store queue and the memory access: .D1 and .D2 stores in one
; packet in both orders (the .D2 store lands last), of mixed widths over the same bytes, a load
; beside a store to its word (the load sees the old value), byte and half stores in the other
; modes, a circular block, stores that the condition annuls, a store to a register block and
; a store into the program that has run and runs again. The 96-byte block goes to fd 1.

        .global _main, out, patch
        .entry  _main

        .data
        .align  8
out:    .space  96

        .text
_main:
        mvkl    .S1 out, A0
        mvkh    .S1 out, A0
        mv      .L2X A0, B0
        mvkl    .S1 0x11223344, A1
        mvkh    .S1 0x11223344, A1
        mvkl    .S2 0x55667788, B1
        mvkh    .S2 0x55667788, B1
        mvkl    .S1 0x99AABBCC, A2
        mvkh    .S1 0x99AABBCC, A2
        mvkl    .S2 0xDDEEFF00, B2
        mvkh    .S2 0xDDEEFF00, B2
; One packet, two stores to one word: .D1 first, then .D2 first.
        stw     .D1 A1, *A0
||      stw     .D2 B1, *B0
        stw     .D2 B1, *+B0[1]
||      stw     .D1 A1, *+A0[1]
; Mixed widths over one word, both orders.
        stw     .D1 A2, *+A0[2]
||      stb     .D2 B1, *+B0[9]
        sth     .D2 B2, *+B0[6]
||      stw     .D1 A1, *+A0[3]
; A load beside a store to its word: the old word is loaded.
        ldw     .D1 *A0, A5
||      stw     .D2 B2, *B0
        nop     4
        stw     .D1 A5, *+A0[8]
; Byte and half stores through the other modes.
        mv      .L1 A0, A6
        addk    .S1 36, A6
        stb     .D1 A1, *A6++
        stb     .D1 A2, *A6++[1]
        sth     .D1 B1, *A6++
        mvk     .S1 2, A7
        sth     .D1 A1, *-A6[A7]
; A circular block of 16 bytes at out+64 for A4 (BK0): offset 20 wraps to out+68.
        mvkl    .S2 0x00030001, B5
        mvkh    .S2 0x00030001, B5
        mvc     .S2 B5, AMR
        mv      .L1 A0, A4
        addk    .S1 64, A4
        stw     .D1 A1, *+A4[5]
        stb     .D1 A2, *+A4[19]
        stw     .D1 B2, *A4++[7]
        stw     .D1 A2, *+A4[0]
        zero    .L2 B5
        mvc     .S2 B5, AMR
        nop     1
; Annulled stores, beside one that holds.
        zero    .L1 A1
        mvk     .S2 1, B1
  [A1]  stw     .D1 A2, *+A0[20]
||[B1]  stw     .D2 B1, *+B0[21]
  [!B1] stb     .D2 B2, *+B0[30]
; A register block: a word, then a byte over it, read back into the block.
        mvkl    .S2 0x01844020, B6
        mvkh    .S2 0x01844020, B6
        stw     .D2 B2, *B6
        stb     .D2 B1, *+B6[1]
        ldw     .D2 *B6, B7
        nop     4
        stw     .D2 B7, *+B0[22]
; The program under the fetch: a pass runs the word at patch, then stores the one at tmpl over
; it; the second pass runs the new word (A12 sums to 1 + 2).
        mvkl    .S2 tmpl, B8
        mvkh    .S2 tmpl, B8
        mvkl    .S2 patch, B9
        mvkh    .S2 patch, B9
        ldw     .D2 *B8, B10
        mvk     .S1 2, A2
        zero    .L1 A14
        nop     3
patch:
        mvk     .S1 1, A12
        nop     1
        add     .L1 A12, A14, A14
        stw     .D2 B10, *B9
        add_i   .L1 -1, A2, A2
  [A2]  b       .S1 patch
        nop     5
        stw     .D1 A14, *+A0[23]
        mvk     .S1 1, A4               ; write(1, out, 96)
        mv      .L2 B0, B4
        mvk     .S1 96, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
tmpl:
        mvk     .S1 2, A12
