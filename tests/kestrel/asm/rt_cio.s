; Runtime of the end-to-end programs: one C I/O call for every command, print and exit.
; _cio: command in A4, P0 in A6, P1 in A8, request data at A10 (A12 bytes); returns through B3
; with the reply's P0 in A4, its data length in A5 and its data at __CIOBUF_+12.

        .global _cio, _print, _exit, C$$IO$$, C$$EXIT, __CIOBUF_

        .bss    __CIOBUF_, 1100, 4

        .text
_cio:
        mvkl    .S1 __CIOBUF_, A0
        mvkh    .S1 __CIOBUF_, A0
        zero    .L1 A2
        stw     .D1 A12, *A0            ; data length
        stb     .D1 A4, *+A0[4]         ; command
        stb     .D1 A6, *+A0[5]         ; P0, low byte first
        shru_i  .S1 A6, 8, A5
        stb     .D1 A5, *+A0[6]
        stb     .D1 A8, *+A0[7]         ; P1
        shru_i  .S1 A8, 8, A5
        stb     .D1 A5, *+A0[8]
        stb     .D1 A2, *+A0[9]
        stb     .D1 A2, *+A0[10]
        stb     .D1 A2, *+A0[11]
        stb     .D1 A2, *+A0[12]
        addk    .S1 13, A0              ; request data
        mv      .L1 A12, A1
  [!A1] b       .S1 sent
        nop     5
put:
        ldbu    .D1 *A10++, A2
        nop     4
        stb     .D1 A2, *A0++
        add_i   .L1 -1, A1, A1
  [A1]  b       .S1 put
        nop     5
sent:
        mv      .L2 B3, B13             ; the server returns through B3
        mvkl    .S2 served, B3
        mvkh    .S2 served, B3
        b       .S1 C$$IO$$
        nop     5
served:
        mvkl    .S1 __CIOBUF_, A0
        mvkh    .S1 __CIOBUF_, A0
        ldw     .D1 *A0, A5             ; reply data length
        ldbu    .D1 *+A0[4], A4
        ldbu    .D1 *+A0[5], A1
        nop     4
        shl_i   .S1 A1, 8, A1
        or      .L1 A1, A4, A4
        b_r     .S2 B13
        nop     5

; print: writes the zero-ended text at A10 to fd 1; returns through B3.
_print:
        mv      .L2 B3, B12
        mv      .L1 A10, A0
        zero    .L1 A12
scan:
        ldbu    .D1 *A0++, A1
        nop     4
  [A1]  add_i   .L1 1, A12, A12
  [A1]  b       .S1 scan
        nop     5
        mvk     .S1 0xF3, A4            ; write
        mvk     .S1 1, A6
        mv      .L1 A12, A8
        mvkl    .S2 _cio, B5
        mvkh    .S2 _cio, B5
        b_r     .S2 B5
        mv      .L2 B12, B3             ; _cio returns to print's caller
        nop     4

; exit: the simulator ends the run at C$$EXIT.
_exit:
        b       .S1 C$$EXIT
        nop     5

C$$IO$$:
        nop                             ; the simulator serves the request here
        b_r     .S2 B3
        nop     5

C$$EXIT:
        nop
