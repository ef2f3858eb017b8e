; build: varzo/le varzo/be
; Compact instructions in header packets next to 32-bit words: pairs, a pad halfword, branches
; in halfword units, pointer loads and stores.

        .global start, C$$EXIT
        .entry  start

        .text
start:
        ~mvk    .S1 100, A4
||      ~mvk    .S2 8, B4
        ~nop    2
        mvkl    .S1 buf, A5
        mvkh    .S1 buf, A5
        ~add    .L1 A1, A2, A3
        ~stw    .D1 A3, *+A5[1]
        ~ldw    .D1 *A5++[1], A2
        ~nop    5
        bnop    .S1 done, 5
        ~sub    .L2X B1, A2, B3
        ~mvk    .L1 -3, A0
done:   ~bnop   .S1 C$$EXIT, 5
C$$EXIT:
        nop

        .data
buf:    .space  16
