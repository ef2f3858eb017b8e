; build: dzv-a/le dzv-b/be
; with: rt.s
; A counted loop whose pass count is kept by an add in the branch's delay slots, printed as
; "count 9". The digit lands in the message with the loop's last delay slots still running.

        .global _main
        .entry  _main

        .data
msg:    .string "count ?\n"

        .text
_main:
        mvk     .S1 9, A1
        mvk     .S1 0x30, A7            ; '0'
        mvkl    .S2 msg, B4
        mvkh    .S2 msg, B4
loop:
        add_i   .L1 -1, A1, A1
  [A1]  b       .S1 loop
        add_i   .L1 1, A7, A7           ; delay slot: once a pass, nine times
        nop     4
        stb     .D2 A7, *+B4[6]
        mvk     .S1 1, A4               ; write(1, msg, 8)
        mvk     .S1 8, A6
        mvkl    .S2 back, B3
        mvkh    .S2 back, B3
        b       .S1 _write
        nop     5
back:
        zero    .L1 A4
        b       .S1 _exit
        nop     5
