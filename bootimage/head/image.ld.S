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
 *
 * Preprocessed: the numbers come from layout.h, which the head code and the
 * UEFI stub share; the checks at the end fail the build where the layout
 * breaks what the head code assumes.
 */
#include "layout.h"

OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(boot_entry)

SECTIONS
{
	. = 0;
	.head : {
		KEEP(*(.head.header))
	}
	ASSERT(. == LAYOUT_TEXT_START, "the file header must end where the text starts")

	.text LAYOUT_TEXT_START : {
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

	.data ALIGN(LAYOUT_SECTION_ALIGN) : {
		data_start = .;
		got_start = .;
		*(.got) *(.got.plt) *(.igot .igot.plt)
		got_end = .;
		*(.data .data.*)
		. = ALIGN(LAYOUT_FILE_ALIGN);
		image_file_end = .;
	}

	.bss image_file_end (NOLOAD) : {
		bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(LAYOUT_BSS_CLEAR_STEP);
		bss_end = .;
	}
	copy_end = bss_start;
	image_mem_end = bss_end;
	stack_top = ALIGN(bss_end + LAYOUT_STACK_SIZE, LAYOUT_PAGE_SIZE);

	/* Static constructors would never run: none may exist. */
	.init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
	ASSERT(SIZEOF(.init_array) == 0, "bootimage must not have static constructors")

	/* Values of the PE header. */
	pe_code_size = data_start - text_start;
	pe_image_size = ALIGN(stack_top, LAYOUT_SECTION_ALIGN);
	pe_data_vsize = pe_image_size - data_start;
	pe_data_rawsize = image_file_end - data_start;

	/DISCARD/ : {
		*(.eh_frame .eh_frame_hdr .comment .note .note.* .interp)
		*(.dynamic .dynsym .dynstr .hash .gnu.hash .rela.dyn .rela.plt)
	}
}

ASSERT(text_start == LAYOUT_TEXT_START, "text must start where the file header ends")
ASSERT(boot_entry == LAYOUT_RAW_ENTRY, "boot_entry must be at the raw entry offset")
/* The self-copy moves from the page of restart up to copy_end: the whole
   text must start in that page, and the got it adjusts must be in the part
   that moves. */
ASSERT(restart - text_start < LAYOUT_PAGE_SIZE, "restart must lie in the first page of the text")
ASSERT(got_start >= text_start && got_end <= copy_end, "the got must lie inside the moved part")
ASSERT(payload_size == compressed_payload_end - 4, "payload_size must directly follow the stream")
ASSERT(compressed_payload_end <= data_start, "the payload must lie before the data")
ASSERT(copy_end == image_file_end, "copy_end must be the end of the file")
/* The second pass clears from bss_start to bss_end in 16-byte steps. */
ASSERT(bss_start == copy_end, "the BSS must start at the copy end")
ASSERT((bss_start % LAYOUT_BSS_CLEAR_STEP) == 0, "bss_start must be aligned to the clear step")
ASSERT(((bss_end - bss_start) % LAYOUT_BSS_CLEAR_STEP) == 0, "the BSS size must be a multiple of the clear step")
ASSERT(stack_top >= bss_end + LAYOUT_STACK_SIZE, "stack must lie above the BSS")
ASSERT((stack_top % LAYOUT_PAGE_SIZE) == 0, "stack_top must be page aligned")
ASSERT(head_words_end - text_start < LAYOUT_WORDS_REACH, "code-area words out of reach of the head")
ASSERT(stack_top < LAYOUT_IMAGE_LIMIT, "image too large")
/* The identity map makes normal memory of the copy up to 1 MiB past its end:
   BSS, stack and the 64 KiB decoder heap must fit there. */
ASSERT(stack_top + LAYOUT_HEAP_SIZE - copy_end <= LAYOUT_NORMAL_PAST_COPY, "BSS, stack and heap reach past the normal memory behind the copy end")
/* The page tables lie 3 MiB past the copy end, aligned down to 128 KiB:
   above the copy's BSS, stack and heap. */
ASSERT(stack_top + LAYOUT_HEAP_SIZE - copy_end <= LAYOUT_TABLES_GAP - LAYOUT_TABLES_ALIGN, "BSS, stack and heap reach the page tables")
