@ Build attributes in subsections of vendors other than "aeabi", written as raw bytes
@ into a section of their own (the assembler adds its "aeabi" section after it): a "gnu"
@ file list with tags outside the ARM table, and section and symbol lists that name
@ sections 1 (.text), 3 (.data) and 5 (.rodata.extra) and symbols 8 (first) and 10 (extra).
	.text
	.global first
	.type first, %function
first:	bx lr
	.data
	.global counter
counter: .word 1
	.section .rodata.extra, "a"
	.global extra
extra:	.word 2

	.section .vendor.attributes, "", %0x70000003
	.byte 'A'
1:	.4byte 3f - 1b
	.asciz "gnu"
2:	.byte 1
	.4byte 4f - 2b
	.byte 33
	.asciz "vendor string"
	.byte 66, 5
4:
3:
5:	.4byte 7f - 5b
	.asciz "acme"
6:	.byte 2
	.4byte 8f - 6b
	.byte 1, 3, 5, 0
	.byte 40, 7
	.byte 41
	.asciz "per section"
8:
9:	.byte 3
	.4byte 10f - 9b
	.byte 8, 10, 0
	.byte 44, 3
10:
7:
