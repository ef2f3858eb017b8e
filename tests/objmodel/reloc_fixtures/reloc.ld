/* Each input section alone in an output section at a fixed address, so that a section
   symbol of the link stands where the object's section starts. */
ENTRY(start)
SECTIONS
{
    .text 0x8000 : { *(.text) }
    .near 0x8100 : { *(.near) }
    .ARM.exidx 0x9000 : { *(.ARM.exidx) }
    .far 0x400000 : { *(.far) }
    .data 0x20000 : { *(.data) }
    .rodata 0x21000 : { *(.rodata) }
    .bss 0x22000 : { *(.bss) *(COMMON) }
}
