/*
 * Link layout of bootimage. Link addresses equal file offsets and PE
 * relative addresses; the image runs wherever it is loaded (everything is
 * reached relative to the program counter, the got is adjusted by the head).
 *
 *   0x0       arm64 Image header, PE32+ header, no-op fill
 *   0x10000   text: head code, code-area words, compiled code, read-only
 *             data, compressed_payload directly followed by payload_size
 *   data      got (adjusted by the raw path, fixed by the UEFI path), data
 *   image_file_end = bss_start = copy_end, BSS, then the stack up to
 *   stack_top; the 64 KiB decoder heap lies above stack_top at run time.
 */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(boot_entry)

SECTIONS
{
	. = 0;
	.head : {
		KEEP(*(.head.header))
	}
	ASSERT(. == 0x10000, "file header must fill exactly 0x10000 bytes")

	.text 0x10000 : {
		text_start = .;
		KEEP(*(.head.entry))
		*(.head.text .head.text.*)
		. = ALIGN(8);
		head_words_start = .;
		KEEP(*(.head.words .head.words.*))
		head_words_end = .;
		*(.text .text.*)
		KEEP(*(.rodata.kernel_image_size))	/* written by the build's last step */
		*(.rodata .rodata.* .srodata .srodata.*)
		*(.data.rel.ro .data.rel.ro.*)
		KEEP(*(.payload))
		. = ALIGN(8);
	}

	.data ALIGN(0x10000) : {
		data_start = .;
		got_start = .;
		*(.got) *(.got.plt) *(.igot .igot.plt)
		got_end = .;
		*(.data .data.*)
		. = ALIGN(0x200);
		image_file_end = .;
	}

	.bss image_file_end (NOLOAD) : {
		bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		bss_end = .;
	}
	copy_end = bss_start;
	image_mem_end = bss_end;
	stack_top = ALIGN(bss_end + 0x2000, 0x1000);

	/* Static constructors would never run: none may exist. */
	.init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
	ASSERT(SIZEOF(.init_array) == 0, "bootimage must not have static constructors")

	/* Values of the PE header. */
	pe_code_size = data_start - text_start;
	pe_image_size = ALIGN(stack_top, 0x10000);
	pe_data_vsize = pe_image_size - data_start;
	pe_data_rawsize = image_file_end - data_start;

	/DISCARD/ : {
		*(.eh_frame .eh_frame_hdr .comment .note .note.* .interp)
		*(.dynamic .dynsym .dynstr .hash .gnu.hash .rela.dyn .rela.plt)
	}
}

ASSERT(boot_entry == 0x10004, "boot_entry must be at 0x10004")
ASSERT(payload_size == compressed_payload_end - 4, "payload_size must directly follow the stream")
ASSERT(copy_end == image_file_end, "copy_end must be the end of the file")
ASSERT(stack_top > bss_end, "stack must lie above the BSS")
ASSERT(head_words_end - text_start < 0x100000, "code-area words out of reach of the head")
ASSERT(stack_top < 0x80000000, "image too large")
/* The identity map makes normal memory of the copy up to 1 MiB past its end:
   BSS, stack and the 64 KiB decoder heap must fit there. */
ASSERT(stack_top + 0x10000 - copy_end <= 0x100000, "BSS, stack and heap exceed 1 MiB past the copy end")
