/* Linker script for programs run by the ARM loaders (big-endian, BE32 and BE8 alike).
 *
 * One RX segment (code and read-only data) and one RW segment (data, .bss, .args,
 * heap and stack). Load address = run address everywhere, so nothing is copied at
 * start-up. Nothing is stripped: the loaders find C$$IO$$, C$$EXIT and __CIOBUF_
 * in .symtab. .args is an allocated NOBITS section that the loader fills with the
 * argument block before the run.
 *
 * Symbols for crt0.S and cio.c: __bss_start__, __bss_end__, __args_start,
 * __args_end, __heap_start (= end), __heap_end, __stack_top.
 */
OUTPUT_FORMAT("elf32-bigarm", "elf32-bigarm", "elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

TEXT_BASE  = DEFINED(TEXT_BASE)  ? TEXT_BASE  : 0x8000;
ARGS_SIZE  = DEFINED(ARGS_SIZE)  ? ARGS_SIZE  : 0x400;
HEAP_SIZE  = DEFINED(HEAP_SIZE)  ? HEAP_SIZE  : 0x40000;
STACK_SIZE = DEFINED(STACK_SIZE) ? STACK_SIZE : 0x10000;

PHDRS
{
    text PT_LOAD FLAGS(5);      /* R X */
    data PT_LOAD FLAGS(6);      /* R W */
}

SECTIONS
{
    . = TEXT_BASE;

    .text : ALIGN(4)
    {
        KEEP(*(.text.start))
        KEEP(*(.text.cio_trap))
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        KEEP(*(.init))
        KEEP(*(.fini))
    } :text

    .rodata : ALIGN(4)
    {
        *(.rodata .rodata.* .gnu.linkonce.r.*)
    } :text

    .ARM.extab : ALIGN(4) { *(.ARM.extab* .gnu.linkonce.armextab.*) } :text
    .ARM.exidx : ALIGN(4)
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } :text

    .preinit_array : ALIGN(4)
    {
        PROVIDE_HIDDEN(__preinit_array_start = .);
        KEEP(*(.preinit_array))
        PROVIDE_HIDDEN(__preinit_array_end = .);
    } :text
    .init_array : ALIGN(4)
    {
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        PROVIDE_HIDDEN(__init_array_end = .);
    } :text
    .fini_array : ALIGN(4)
    {
        PROVIDE_HIDDEN(__fini_array_start = .);
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array))
        PROVIDE_HIDDEN(__fini_array_end = .);
    } :text

    /* Data on its own page so the two segments never share one. */
    . = ALIGN(0x1000);
    .data : ALIGN(8)
    {
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
    } :data

    .bss (NOLOAD) : ALIGN(8)
    {
        __bss_start__ = .;
        __bss_start = .;
        KEEP(*(.bss.__CIOBUF_))
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
        _bss_end__ = .;
    } :data

    .args (NOLOAD) : ALIGN(8)
    {
        __args_start = .;
        . += ARGS_SIZE;
        __args_end = .;
    } :data

    .heap (NOLOAD) : ALIGN(8)
    {
        __heap_start = .;
        end = .;
        _end = .;
        . += HEAP_SIZE;
        __heap_end = .;
    } :data

    .stack (NOLOAD) : ALIGN(8)
    {
        __stack_limit = .;
        . += STACK_SIZE;
        . = ALIGN(8);
        __stack_top = .;
    } :data

    /* Debug sections stay, unallocated, for the profiler's function list. */
    .comment 0 : { *(.comment) }
    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_str 0 : { *(.debug_str) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_loclists 0 : { *(.debug_loclists) }
}
