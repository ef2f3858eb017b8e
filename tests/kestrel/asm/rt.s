; Runtime of the black-box test programs: write(fd, buf, n) and exit(status).
; Calling convention: arguments in A4, B4, A6; return address in B3; result in A4.

        .global _write, _exit, C$$IO$$, C$$EXIT, __CIOBUF_

        .bss    __CIOBUF_, 1100, 4

        .text

; write: builds the request in __CIOBUF_ (data length word, command, eight parameter bytes:
; fd then count, low byte first, then the data) and goes to C$$IO$$, where the simulator
; serves it; C$$IO$$ returns through B3 to write's caller with n in A4.
_write:
        MVKL    __CIOBUF_, A0
        MVKH    __CIOBUF_, A0
        MVK     0xF3, A1
        ZERO    A2
        STW     A6, *A0             ; data length
        STB     A1, *+A0[4]         ; command
        STB     A4, *+A0[5]         ; fd
        SHRU    A4, 8, A5
        STB     A5, *+A0[6]
        STB     A6, *+A0[7]         ; count
        SHRU    A6, 8, A5
        STB     A5, *+A0[8]
        STB     A2, *+A0[9]
        STB     A2, *+A0[10]
        STB     A2, *+A0[11]
        STB     A2, *+A0[12]
        ADDK    13, A0              ; the data area
        MV      A6, A1              ; bytes left
  [!A1] B       copied
        NOP     5
copy:
        LDBU    *B4++, A2
        NOP     4                   ; the byte arrives five cycles after the load
        STB     A2, *A0++
        SUB     A1, 1, A1
  [A1]  B       copy
        NOP     5
copied:
        B       C$$IO$$
        MV      A6, A4
        NOP     4

; exit: the simulator ends the run at C$$EXIT with the status in A4.
_exit:
        B       C$$EXIT
        NOP     5

C$$IO$$:
        NOP                         ; placeholder word: the simulator serves the request here
        B       B3
        NOP     5

C$$EXIT:
        NOP                         ; the simulator ends the run here
