; Runtime of the black-box test programs: write(fd, buf, n) and exit(status).
; Calling convention: arguments in A4, B4, A6; return address in B3; result in A4.

        .global _write, _exit, C$$IO$$, C$$EXIT, __CIOBUF_

        .bss    __CIOBUF_, 1100, 4

        .text

; write: builds the request in __CIOBUF_ (data length word, command, eight parameter bytes:
; fd then count, low byte first, then the data) and goes to C$$IO$$, where the simulator
; serves it; C$$IO$$ returns through B3 to write's caller with n in A4.
_write:
        mvkl    .S1 __CIOBUF_, A0
        mvkh    .S1 __CIOBUF_, A0
        mvk     .S1 0xF3, A1
        zero    .L1 A2
        stw     .D1 A6, *A0             ; data length
        stb     .D1 A1, *+A0[4]         ; command
        stb     .D1 A4, *+A0[5]         ; fd
        shru_i  .S1 A4, 8, A5
        stb     .D1 A5, *+A0[6]
        stb     .D1 A6, *+A0[7]         ; count
        shru_i  .S1 A6, 8, A5
        stb     .D1 A5, *+A0[8]
        stb     .D1 A2, *+A0[9]
        stb     .D1 A2, *+A0[10]
        stb     .D1 A2, *+A0[11]
        stb     .D1 A2, *+A0[12]
        addk    .S1 13, A0              ; the data area
        mv      .L1 A6, A1              ; bytes left
  [!A1] b       .S1 copied
        nop     5
copy:
        ldbu    .D2 *B4++, A2
        nop     4                       ; the byte arrives five cycles after the load
        stb     .D1 A2, *A0++
        add_i   .L1 -1, A1, A1
  [A1]  b       .S1 copy
        nop     5
copied:
        b       .S1 C$$IO$$
        mv      .L1 A6, A4
        nop     4

; exit: the simulator ends the run at C$$EXIT with the status in A4.
_exit:
        b       .S1 C$$EXIT
        nop     5

C$$IO$$:
        nop                             ; placeholder word: the simulator serves the request here
        b_r     .S2 B3
        nop     5

C$$EXIT:
        nop                             ; the simulator ends the run here
