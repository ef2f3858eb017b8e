@ ARM-state relocations: interworking calls, conditional and long branches, a call to an
@ undefined weak symbol, group relocations, MOVW/MOVT pairs, literal loads, data words
@ and an unwinding table entry.
    .syntax unified
    .arm
    .text
@ The architecture named the old way too, so that the BL to BLX conversion is checked however
@ the model learns the architecture.
    .global BuildAttributes$ARM_ISAv5$THUMB_ISAv2
BuildAttributes$ARM_ISAv5$THUMB_ISAv2:
    .global start, arm_fn, thumb_fn, thumb_odd, __aeabi_unwind_cpp_pr0
    .type start, %function
start:
    .fnstart
    bl thumb_fn
    bl thumb_odd
    bl arm_fn
    blne arm_fn
    b arm_fn
    bl far_arm
    bl weak_fn
    add r0, r15, #:pc_g0_nc:(data_word)
    add r0, r0, #:pc_g1_nc:(data_word + 4)
    ldr r1, [r0, #:pc_g2:(data_word + 8)]
    add r2, pc, #:pc_g0:(arm_fn)
    ldr r3, [pc, #:pc_g0:(arm_fn)]
    ldr r3, [pc, #:pc_g0:(start)]
    ldrd r4, r5, [pc, #:pc_g0:(arm_fn)]
    ldc p14, c5, [pc, #:pc_g0:(arm_fn)]
    movw r0, #:lower16:data_word
    movt r0, #:upper16:data_word
    movw r1, #:lower16:data_word - .
    movt r1, #:upper16:data_word - .
    movw r2, #:lower16:thumb_fn
    movt r2, #:upper16:thumb_fn
    bx lr
    .fnend
    .type arm_fn, %function
arm_fn:
__aeabi_unwind_cpp_pr0:
    bx lr
    .thumb
    .type thumb_fn, %function
    .thumb_func
thumb_fn:
    bx lr
@ Two bytes past a word: a BLX to it needs the halfword bit.
    .type thumb_odd, %function
    .thumb_func
thumb_odd:
    bx lr
    .weak weak_fn

    .section .near, "ax", %progbits
    .global near_word
near_word:
    .word 0x12345678

    .section .far, "ax", %progbits
    .arm
    .global far_arm
    .type far_arm, %function
far_arm:
    bl start
    bx lr

    .data
    .global data_word
    .global small_value
    .set small_value, 0x42
data_word:
    .word thumb_fn
    .word arm_fn - .
    .word thumb_fn(target1)
    .word thumb_fn(target2)
    .word data_word + 12
    .word thumb_fn - .
    .hword small_value + 2
    .byte small_value
    .byte 0
