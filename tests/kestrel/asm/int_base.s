; Integer operations of the base set, as a routine (return in B3) shared by the int_ops
; programs: every result lands in its own register, read back from the end-of-run dump.

        .global int_base

        .text
int_base:
        mvkl    .S1 0x7FFFFFFF, A1
        mvkh    .S1 0x7FFFFFFF, A1
        mvk     .S1 1, A2
        mvk     .S1 0xF0, A7
        sadd    .L1 A1, A2, A3          ; saturates: 0x7FFFFFFF
        add     .L1 A1, A2, A5          ; wraps: 0x80000000
        sub     .L1 A2, A1, A6          ; 1 - 0x7FFFFFFF: 0x80000002
        lmbd    .L1 A2, A7, A8          ; leftmost 1 of 0xF0: 24
        norm    .L1 A7, A9              ; 23 redundant sign bits
        ext_i   .S1 A7, 24, 26, A10     ; 0xF0000000 >> 26 arithmetic: 0xFFFFFFFC
        extu_i  .S1 A7, 24, 26, A11     ; logical: 0x3C
        set_i   .S1 A7, 0, 3, A12       ; 0xFF
        clr_i   .S1 A7, 4, 5, A13       ; 0xC0
        mpy     .M1 A7, A7, A14         ; 240 * 240: 0xE100
        mpyh    .M1 A1, A1, A15         ; 0x7FFF * 0x7FFF: 0x3FFF0001
        nop
        mvk     .S2 -5, B1
        cmpgt   .L2X B1, A2, B4         ; -5 > 1 signed: 0
        cmpgtu  .L2X B1, A2, B5         ; unsigned: 1
        mvkl    .S2 0x0001FFFF, B6
        mvkh    .S2 0x0001FFFF, B6
        mvkl    .S2 0x00010001, B7
        mvkh    .S2 0x00010001, B7
        add2    .S2 B6, B7, B8          ; halves, no carry between them: 0x00020000
        clr_i   .S2 B6, 8, 4, B9        ; pos_a above pos_b: unchanged 0x0001FFFF
        shr_i   .S2 B1, 1, B10          ; -5 >> 1 arithmetic: 0xFFFFFFFD
        shru_i  .S2 B1, 28, B11         ; 0xF
        mvc     .S2 CSR, B2             ; the saturation of the first packets is in by now
        nop
        extu_i  .S2 B2, 22, 31, B12     ; CSR bit 9 (saturation): 1
        b_r     .S2 B3
        nop     5
