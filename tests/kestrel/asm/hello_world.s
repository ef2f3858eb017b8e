; build: dzv-a/le dzv-a/be dzv-b/le dzv-b/be
; with: rt.s
; "hello world" through the runtime's write and exit.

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
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
