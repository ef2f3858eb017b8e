/* Start-up code for programs run by the ARM loaders.
 *
 * The loader writes the ELF entry raw to the PC and starts the core in ARM state,
 * supervisor mode, with SP 0, so _start is ARM code whatever the program's own
 * instruction set, and it sets up everything itself. The loader has written the
 * argument block into .args before the first instruction runs:
 *   +0 argc, +4 argv[0] ... argv[argc-1], NULL, then the strings.
 *
 * Built with -DCRT0_FREESTANDING for programs without newlib: no constructors,
 * and exit() comes from target/mini.c.
 */
        .syntax unified
        .arm

        .section .text.start, "ax", %progbits
        .global _start
        .type   _start, %function
_start:
        ldr     sp, =__stack_top
        mov     fp, #0

        /* Clear .bss; the linker script keeps both ends word aligned. */
        ldr     r0, =__bss_start__
        ldr     r1, =__bss_end__
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b

#ifndef CRT0_FREESTANDING
        ldr     r3, =__libc_init_array
        mov     lr, pc
        bx      r3
#endif

        /* argc and argv from .args. A block that cannot be an argument block (nothing
           was written, or the loader filled the section) gives argc 0 and an empty argv. */
        ldr     r2, =__args_start
        ldr     r3, =__args_end
        ldr     r0, [r2]
        add     r1, r2, #4
        sub     r3, r3, r1              /* bytes available for argv words */
        cmp     r0, r3, lsr #2
        movhs   r0, #0
        ldrhs   r1, =empty_argv

        ldr     r3, =main
        mov     lr, pc
        bx      r3

        /* exit(main's result); exit never returns. */
        ldr     r3, =exit
        mov     lr, pc
        bx      r3
2:      b       2b
        .size   _start, . - _start

#ifndef CRT0_FREESTANDING
        /* __libc_init_array and __libc_fini_array call these; without crti/crtn all the
           work is in .init_array and .fini_array. */
        .section .text._init, "ax", %progbits
        .global _init
        .type   _init, %function
_init:  bx      lr
        .size   _init, . - _init
        .global _fini
        .type   _fini, %function
_fini:  bx      lr
        .size   _fini, . - _fini
#endif

        /* The handle of this program for __cxa_atexit: C++ destructors of static objects
           are registered against it. crtbegin.o would define it, but the kit links no
           start files. */
        .section .data.__dso_handle, "aw", %progbits
        .balign 4
        .global __dso_handle
        .hidden __dso_handle
        .type   __dso_handle, %object
__dso_handle:
        .word   0
        .size   __dso_handle, 4

        .section .rodata.empty_argv, "a", %progbits
        .balign 4
empty_argv:
        .word   0
