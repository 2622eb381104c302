/* Raw bare-metal binaries linked at 0; their code is position-independent. */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(_start)
SECTIONS
{
	. = 0;
	.text : { *(.text .text.*) *(.rodata .rodata.*) *(.tail) }
	/DISCARD/ : { *(.note* .comment .eh_frame) }
}
