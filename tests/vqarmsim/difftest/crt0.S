@ Start-up for the comparison programs: the same ELF runs under trgrun and under qemu-arm.
@ Output and exit go through ARM semihosting (SVC 0x123456), which both serve. The stack lives
@ in the image (qemu maps nothing else), and the core's mode is left as the runner gives it.
    .syntax unified
    .arm
    .section .text.start, "ax"
    .global _start
_start:
    ldr   sp, =__stack_top
    ldr   r0, =__bss_start
    ldr   r1, =__bss_end
    mov   r2, #0
1:  cmp   r0, r1
    strlo r2, [r0], #4
    blo   1b
    bl    main
    bl    sh_exit
2:  b     2b

@ int sh_call(int op, void *arg): one semihosting call. In a privileged mode the SVC
@ overwrites LR, so it is kept on the stack around the call.
    .global sh_call
    .type sh_call, %function
sh_call:
    push  {r4, lr}
    svc   0x123456
    pop   {r4, lr}
    bx    lr
    .size sh_call, . - sh_call
