; build: dzv-a/le dzv-a/be
; Straight-line NOP packets, one running across a fetch-packet boundary, then the prepared
; C I/O request at C$$IO$$ that prints hello, then C$$EXIT. Every instruction from the entry
; up to C$$EXIT executes once, so the listing gives the run's instruction and NOP counts.

        .global start, C$$IO$$, C$$EXIT, __CIOBUF_
        .entry  start

        .text
start:  nop
        nop     2
        nop
||      nop
||      nop
        nop     3
        nop     4
        mvk     .S1 1, A1               ; the last word of the first fetch packet...
||      mvk     .S2 2, B1               ; ...and its packet goes on in the second
||      add     .L1X A1, B2, A3
        nop     5
        nop     9
C$$IO$$:
        nop                             ; served by the simulator: writes "hello\n" to fd 1
C$$EXIT:
        nop

        .sect   ".cio", 0x00020000
__CIOBUF_:
        .word   6                       ; data length
        .byte   0xF3                    ; write
        .byte   1, 0, 6, 0, 0, 0, 0, 0  ; fd 1, count 6
        .string "hello\n"
        .space  51
