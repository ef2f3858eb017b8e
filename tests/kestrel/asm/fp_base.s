; Floating-point operations of the .L and .M units, as a routine (return in B3) shared by the
; fp_ops programs; results stay in registers for the end-of-run dump. The side-B adder
; overflows, so FADCR (B5) holds that side's overflow, infinite-result and inexact flags
; beside the inexact flag the side-A conversions set.

        .global fp_base

        .text
fp_base:
        mvkl    .S1 0x3F800000, A1      ; 1.0
        mvkh    .S1 0x3F800000, A1
        mvkl    .S1 0x40000000, A2      ; 2.0
        mvkh    .S1 0x40000000, A2
        mvk     .S1 -3, A7
        mvkl    .S1 0x40600000, A9      ; 3.5
        mvkh    .S1 0x40600000, A9
        zero    .L1 A12
        mvkl    .S1 0x3FF00000, A13     ; A13:A12 = 1.0 double
        mvkh    .S1 0x3FF00000, A13
        mvkl    .S2 0x7F7FFFFF, B1      ; the largest single
        mvkh    .S2 0x7F7FFFFF, B1
        addsp   .L1 A1, A2, A3          ; 3.0: 0x40400000
        subsp   .L1 A1, A2, A5          ; -1.0: 0xBF800000
        mpysp   .M1 A2, A2, A6          ; 4.0: 0x40800000
        intsp   .L1 A7, A8              ; -3.0: 0xC0400000
        spint   .L1 A9, A10             ; nearest, ties to even: 4, inexact
        sptrunc .L1 A9, A11             ; 3, inexact
        adddp   .L1 A12, A12, A14       ; A15:A14 = 2.0 double: 0x40000000:0
        addsp   .L2 B1, B1, B4          ; overflows to +infinity: 0x7F800000
        nop     6
        mvc     .S2 FADCR, B5           ; side A inexact (bit 7); side B bits 23, 22, 21
        nop
        b_r     .S2 B3
        nop     5
