/*
 * The layout of bootimage in numbers: where the link puts things, where the
 * raw path places the kernel, its own copy, stack, heap and page tables, and
 * what the UEFI stub reserves for it. The link script (image.ld.S), the head
 * code, the stub, the image tools and the tests all include this file, so
 * it holds plain defines only: no suffixes, no casts, no C++.
 */
#ifndef QB_HEAD_LAYOUT_H
#define QB_HEAD_LAYOUT_H

/* The file header (arm64 Image header, PE header, no-op fill) fills the
   image up to the text; the self-copy moves from here. */
#define LAYOUT_TEXT_START 0x10000
/* The raw entry: boot_entry, one word into the text. */
#define LAYOUT_RAW_ENTRY 0x10004
/* PE section alignment (the data section starts on it, the image size is
   rounded to it) and file alignment (the end of the file-backed data). */
#define LAYOUT_SECTION_ALIGN 0x10000
#define LAYOUT_FILE_ALIGN 0x200

/* Pages: the copy starts and ends on a page line, so does the stack top. */
#define LAYOUT_PAGE_SIZE 0x1000
/* The raw path's stack: at least this much above the BSS, up to a page
   line (stack_top). */
#define LAYOUT_STACK_SIZE 0x2000
/* The decoder heap, directly above stack_top. */
#define LAYOUT_HEAP_SIZE 0x10000
/* The BSS is cleared with 16-byte stores. */
#define LAYOUT_BSS_CLEAR_STEP 16

/* The kernel goes to the first 2 MiB line above the raw entry. */
#define LAYOUT_KERNEL_ALIGN 0x200000

/* The identity map's page tables: six 4 KiB tables, 3 MiB above the copy
   end aligned down to 128 KiB. */
#define LAYOUT_TABLES_GAP 0x300000
#define LAYOUT_TABLES_ALIGN 0x20000
#define LAYOUT_TABLE_COUNT 6
#define LAYOUT_TABLES_SIZE (LAYOUT_TABLE_COUNT * LAYOUT_PAGE_SIZE)
/* The map covers the first 4 GiB in 2 MiB blocks; normal memory in it: the
   kernel's area up to 1 MiB past the copy end, and the device tree's first
   64 KiB (up to its end, when it is smaller). */
#define LAYOUT_MAP_LIMIT 0x100000000
#define LAYOUT_MAP_BLOCK 0x200000
#define LAYOUT_NORMAL_PAST_COPY 0x100000
#define LAYOUT_FDT_NORMAL 0x10000

/* Why the first pass could not build the identity map (the head's
   map_fault register); the second pass reports it once the console exists. */
#define MAP_FAULT_NONE 0
#define MAP_FAULT_WRAPPER 1 /* the kernel's area or the copy past the map's limit */
#define MAP_FAULT_FDT 2     /* the device tree's bytes past it */
/* the copy, pushed above the device tree, past the map's limit or past RAM */
#define MAP_FAULT_FDT_WRAPPER 3

/* Code-area words must be in reach of the head's adr (+-1 MiB). */
#define LAYOUT_WORDS_REACH 0x100000
/* The whole image, stack included, below 2 GiB of link addresses. */
#define LAYOUT_IMAGE_LIMIT 0x80000000

/* Values of the code-area word boot_mode: the level the raw entry came in
   at. */
#define BOOT_MODE_EL1 0xe11
#define BOOT_MODE_EL2 0xe12

/* The UEFI stub never reserves less than 32 MiB for the copy. */
#define LAYOUT_MIN_RESERVATION 0x2000000

#endif
