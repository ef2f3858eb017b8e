; build: dzv-a/le dzv-b/le dzv-f/le varzo/le lumen/le
; with: rt.s
; Timer 0 (event 1, level 14 in the initial event map) interrupts the program; the handler
; counts in memory, stops the timer at the third and returns through IRP. The program waits
; for the count, then a while longer (no fourth comes), and writes it to fd 1 as a word.
; The handler owns B1, B5, B6 and B7; the main loop keeps off them.

        .global _main
        .entry  _main

        .data
count:  .word   0

        .text
_main:
        mvkl    .S2 0x00011C00, B0      ; vector table: level 14 at +0x1C0
        mvkh    .S2 0x00011C00, B0
        mvc     .S2 B0, ISTP
        mvk     .S2 0x4002, B0          ; IER: NMIE and level 14
        mvc     .S2 B0, IER
        mvc     .S2 CSR, B0
        or_i    .L2 1, B0, B0           ; GIE
        mvc     .S2 B0, CSR
        mvkl    .S1 0x01940000, A10     ; timer 0: control, period, counter
        mvkh    .S1 0x01940000, A10
        mvk     .S1 50, A2
        stw     .D1 A2, *+A10[1]        ; period: 50 timer clocks
        mvk     .S1 0x2C0, A2
        stw     .D1 A2, *A10            ; control bits 9, 7, 6: count from 0 and run
        mvkl    .S1 count, A11
        mvkh    .S1 count, A11
wait:
        ldw     .D1 *A11, A1
        nop     4
        cmpeq_i .L1 3, A1, A1
  [!A1] b       .S1 wait
        nop     5
        mvk     .S1 2000, A1            ; about seventy periods more
delay:
        add_i   .L1 -1, A1, A1
  [A1]  b       .S1 delay
        nop     5
        mvk     .S1 1, A4               ; write(1, count, 4)
        mvkl    .S2 count, B4
        mvkh    .S2 count, B4
        mvk     .S1 4, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5

handler:
        mvkl    .S2 count, B6
        mvkh    .S2 count, B6
        ldw     .D2 *B6, B5
        nop     4
        add_i   .L2 1, B5, B5
        stw     .D2 B5, *B6
        cmpeq_i .L2 3, B5, B1
  [B1]  mvkl    .S2 0x01940000, B7
  [B1]  mvkh    .S2 0x01940000, B7
        zero    .L2 B5
  [B1]  stw     .D2 B5, *B7             ; the third stops the timer
        b_irp   .S2
        nop     5

        .sect   ".text.vec", 0x00011DC0 ; level 14 of the table at 0x00011C00
        b       .S2 handler
        nop     5
