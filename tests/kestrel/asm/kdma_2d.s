; build: dzv-a/le dzv-b/le dzv-f/le varzo/le lumen/le
; with: rt.s
; A KDMA 2D copy (run with -kdma): channel 4 takes three rows of four bytes from a block with a
; 16-byte pitch (each row's end plus a frame index of 12) into 12 contiguous bytes, started by
; the event set register. Written to fd 1: the 16-byte destination (its last word untouched),
; the completion pending register and the channel's counts word after the transfer.

        .global _main
        .entry  _main

        .data
src:    .byte   0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47
dst:    .word   0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE
res:    .word   0, 0

        .text
_main:
        mvkl    .S1 0x01A00060, A10     ; parameter set 4
        mvkh    .S1 0x01A00060, A10
        ; priority 1, bytes, source 2D incrementing, destination 1D incrementing, completion
        ; code 4, frame sync
        mvkl    .S1 0x35340001, A2
        mvkh    .S1 0x35340001, A2
        stw     .D1 A2, *A10            ; options
        mvkl    .S1 src, A2
        mvkh    .S1 src, A2
        stw     .D1 A2, *+A10[1]        ; source
        mvkl    .S1 0x00020004, A2      ; three frames of four elements
        mvkh    .S1 0x00020004, A2
        stw     .D1 A2, *+A10[2]
        mvkl    .S1 dst, A2
        mvkh    .S1 dst, A2
        stw     .D1 A2, *+A10[3]        ; destination
        mvkl    .S1 0x000C0000, A2      ; frame index 12
        mvkh    .S1 0x000C0000, A2
        stw     .D1 A2, *+A10[4]
        zero    .L1 A2
        stw     .D1 A2, *+A10[5]        ; no reload, no link
        mvkl    .S1 0x01A0FFE4, A12     ; completion pending, channels 0-31
        mvkh    .S1 0x01A0FFE4, A12
        mvk     .S1 0x10, A2
        stw     .D1 A2, *+A12[6]        ; event set: channel 4
        nop     2
        ldw     .D1 *A12, A3
        ldw     .D1 *+A10[2], A5
        nop     4
        mvkl    .S1 res, A0
        mvkh    .S1 res, A0
        stw     .D1 A3, *A0
        stw     .D1 A5, *+A0[1]
        mvk     .S1 1, A4               ; write(1, dst, 24)
        mvkl    .S2 dst, B4
        mvkh    .S2 dst, B4
        mvk     .S1 24, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
