; build: dzv-a/le dzv-b/le dzv-f/le
; with: rt_cio.s
; The C I/O commands a program uses: its first argument, an environment variable, and a file
; written, closed, opened again and read back (in the current directory). Texts end in a
; zero byte.

        .global _main, ___c_args__
        .entry  _main

        .sect   ".args"
___c_args__:
        .space  256

        .data
nl:     .string "\n\0"
envname: .string "KE2E_VALUE\0"
fname:  .string "ke2e.tmp\0"
line:   .string "round trip\n\0"
        .align  4
copy:   .space  80

        .text
_main:
        mvkl    .S1 ___c_args__, A3     ; argv[1], then a new line
        mvkh    .S1 ___c_args__, A3
        ldw     .D1 *+A3[2], A10
        nop     4
        mvkl    .S2 ret1, B3
        mvkh    .S2 ret1, B3
        b       .S1 _print
        nop     5
ret1:
        mvkl    .S1 nl, A10
        mvkh    .S1 nl, A10
        mvkl    .S2 ret2, B3
        mvkh    .S2 ret2, B3
        b       .S1 _print
        nop     5
ret2:
        mvk     .S1 0xF6, A4            ; getenv, the name with its zero byte
        mvkl    .S1 envname, A10
        mvkh    .S1 envname, A10
        mvk     .S1 11, A12
        mvkl    .S2 ret3, B3
        mvkh    .S2 ret3, B3
        b       .S1 _cio
        nop     5
ret3:
        mvkl    .S2 ret4, B3            ; the value (or nothing) and a new line
        mvkh    .S2 ret4, B3
        b       .S1 fetch
        nop     5
ret4:
        mvkl    .S1 copy, A10
        mvkh    .S1 copy, A10
        mvkl    .S2 ret5, B3
        mvkh    .S2 ret5, B3
        b       .S1 _print
        nop     5
ret5:
        mvkl    .S1 nl, A10
        mvkh    .S1 nl, A10
        mvkl    .S2 ret6, B3
        mvkh    .S2 ret6, B3
        b       .S1 _print
        nop     5
ret6:
        mvk     .S1 0xF0, A4            ; open id 3 write-only, created, truncated
        mvk     .S1 3, A6
        mvk     .S1 0x601, A8
        mvkl    .S1 fname, A10
        mvkh    .S1 fname, A10
        mvk     .S1 9, A12
        mvkl    .S2 ret7, B3
        mvkh    .S2 ret7, B3
        b       .S1 _cio
        nop     5
ret7:
        mvk     .S1 0xF3, A4            ; write the line
        mvk     .S1 3, A6
        mvk     .S1 11, A8
        mvkl    .S1 line, A10
        mvkh    .S1 line, A10
        mvk     .S1 11, A12
        mvkl    .S2 ret8, B3
        mvkh    .S2 ret8, B3
        b       .S1 _cio
        nop     5
ret8:
        mvkl    .S2 ret9, B3            ; close
        mvkh    .S2 ret9, B3
        b       .S1 close3
        nop     5
ret9:
        mvk     .S1 0xF0, A4            ; open it again, read-only
        mvk     .S1 3, A6
        zero    .L1 A8
        mvkl    .S1 fname, A10
        mvkh    .S1 fname, A10
        mvk     .S1 9, A12
        mvkl    .S2 ret10, B3
        mvkh    .S2 ret10, B3
        b       .S1 _cio
        nop     5
ret10:
        mvk     .S1 0xF2, A4            ; read up to 64 bytes
        mvk     .S1 3, A6
        mvk     .S1 64, A8
        zero    .L1 A12
        mvkl    .S2 ret11, B3
        mvkh    .S2 ret11, B3
        b       .S1 _cio
        nop     5
ret11:
        mvkl    .S2 ret12, B3
        mvkh    .S2 ret12, B3
        b       .S1 fetch
        nop     5
ret12:
        mvkl    .S2 ret13, B3
        mvkh    .S2 ret13, B3
        b       .S1 close3
        nop     5
ret13:
        mvkl    .S1 copy, A10           ; what came back, through fd 1
        mvkh    .S1 copy, A10
        mvkl    .S2 ret14, B3
        mvkh    .S2 ret14, B3
        b       .S1 _print
        nop     5
ret14:
        b       .S1 _exit
        nop     5

; close3: closes id 3; returns through B3.
close3:
        mvk     .S1 0xF1, A4
        mvk     .S1 3, A6
        zero    .L1 A12
        b       .S1 _cio
        nop     5

; fetch: copies the reply data (A5 bytes) to copy and ends it with a zero byte; returns
; through B3.
fetch:
        mvkl    .S1 __CIOBUF_, A0
        mvkh    .S1 __CIOBUF_, A0
        addk    .S1 12, A0
        mvkl    .S1 copy, A3
        mvkh    .S1 copy, A3
        mv      .L1 A5, A1
  [!A1] b       .S1 fetched
        nop     5
more:
        ldbu    .D1 *A0++, A2
        nop     4
        stb     .D1 A2, *A3++
        add_i   .L1 -1, A1, A1
  [A1]  b       .S1 more
        nop     5
fetched:
        zero    .L1 A2
        stb     .D1 A2, *A3
        b_r     .S2 B3
        nop     5
