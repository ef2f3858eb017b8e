/* Comparison programs: code at 0x10000 (clear of the simulator's vector page and of what
   qemu-arm refuses to map), data and a 64 KB stack after it. */
ENTRY(_start)
SECTIONS
{
  . = 0x10000;
  .text : { *(.text.start) *(.text*) *(.rodata*) *(.glue_7*) }
  .ARM.exidx : { *(.ARM.exidx*) }
  . = ALIGN(0x1000);
  .data : { *(.data*) }
  .bss : { __bss_start = .; *(.bss*) *(COMMON) . = ALIGN(8); __bss_end = .; }
  .stack (NOLOAD) : { . = ALIGN(8); . = . + 0x10000; __stack_top = .; }
}
