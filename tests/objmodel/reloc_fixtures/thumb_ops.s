@ Thumb-state relocations: calls to ARM and Thumb code, wide, conditional and narrow
@ branches, a call to an undefined weak symbol, a long call, PC-relative address and
@ literal loads, and MOVW/MOVT pairs.
    .syntax unified
    .thumb
    .text
@ The architecture named the old way too, so that the BL to BLX conversion is checked however
@ the model learns the architecture.
    .global BuildAttributes$ARM_ISAv5$THUMB_ISAv2
BuildAttributes$ARM_ISAv5$THUMB_ISAv2:
    .global start, thumb_fn, arm_fn
    .type start, %function
    .thumb_func
start:
    bl arm_fn
    bl thumb_fn
    b.w thumb_fn
    beq.w thumb_fn
    b.n near_fn
    beq.n near_fn
    adr.w r0, near_word
    movw r0, #:lower16:tdata
    movt r0, #:upper16:tdata
    movw r1, #:lower16:tdata - .
    movt r1, #:upper16:tdata - .
    movw r2, #:lower16:arm_fn
    movt r2, #:upper16:arm_fn
    bl far_thumb
    bl far_arm
    bl weak_fn
    bx lr
    .type thumb_fn, %function
    .thumb_func
thumb_fn:
    bx lr
    .arm
    .align 2
    .type arm_fn, %function
arm_fn:
    blx thumb_fn
    bx lr
    .weak weak_fn

    .section .near, "ax", %progbits
    .thumb
    .global near_fn, near_word
    .type near_fn, %function
    .thumb_func
near_fn:
    bx lr
    .align 2
near_word:
    .word 1, 2, 3

    .section .far, "ax", %progbits
    .global far_thumb, far_arm
    .thumb
    .type far_thumb, %function
    .thumb_func
far_thumb:
    bl start
    bx lr
    .arm
    .type far_arm, %function
far_arm:
    bx lr

    .data
    .global tdata
tdata:
    .word thumb_fn
    .word arm_fn
    .word far_thumb - .
