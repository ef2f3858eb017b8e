; main calls work twice, work counts the calls in counter, and main leaves through exit
; with the count as status (2). calls.json names the functions, the global and the
; branch sites for the debug information.

        .global _main, _work, _counter
        .entry  _main

        .data
_counter:
        .word   0

        .text
_main:
        mvkl    .S2 back1, B3
        mvkh    .S2 back1, B3
call1:  b       .S1 _work
        nop     5
back1:
        mvkl    .S2 back2, B3
        mvkh    .S2 back2, B3
call2:  b       .S1 _work
        nop     5
back2:
        mvkl    .S1 _counter, A0
        mvkh    .S1 _counter, A0
        ldw     .D1 *A0, A4
        nop     4
leave:  b       .S1 _exit
        nop     5

_work:
        mvkl    .S1 _counter, A0
        mvkh    .S1 _counter, A0
        ldw     .D1 *A0, A1
        nop     4
        add_i   .L1 1, A1, A1
        stw     .D1 A1, *A0
done:   b_r     .S2 B3
        nop     5
work_end:
