; build: varzo/le varzo/be
; with: rt.s
; "hello world" on Varzo: CALLP puts the return address (the packet after it) in B3.

        .global _main
        .entry  _main

        .data
msg:    .string "hello world\n"

        .text
_main:
        mvk     .S1 1, A4               ; fd
        mvkl    .S2 msg, B4
        mvkh    .S2 msg, B4
        mvk     .S1 12, A6              ; count
        callp   .S2 _write
        mvk     .S1 7, A4               ; runs after the return: write's result 12 becomes 7
        callp   .S2 _exit
