; build: dzv-a/le dzv-b/le dzv-f/le
; Serial port 0 copies what it receives to its transmitter: 32-bit words both ways, receive
; and transmit on, then each word read from DRR when RRDY is set is written to DXR. The run
; ends when the port's input file does (run with -kordex0 i=IN C o=OUT C).

        .global _main, C$$EXIT
        .entry  _main

        .text
_main:
        mvkl    .S1 0x018C0000, A10     ; port 0 registers
        mvkh    .S1 0x018C0000, A10
        mvk     .S1 0xA0, A2            ; word length field 5: 32-bit words
        stw     .D1 A2, *+A10[3]        ; receive control
        stw     .D1 A2, *+A10[4]        ; transmit control
        mvkl    .S1 0x00010001, A2      ; receive and transmit enable
        mvkh    .S1 0x00010001, A2
        stw     .D1 A2, *+A10[2]
poll:
        ldw     .D1 *+A10[2], A1        ; control: RRDY is bit 1
        nop     4
        and_i   .L1 2, A1, A1
  [!A1] b       .S1 poll
        nop     5
        ldw     .D1 *A10, A2            ; DRR
        nop     4
        stw     .D1 A2, *+A10[1]        ; DXR
        b       .S1 poll
        nop     5

C$$EXIT:
        nop
