// One range of the identity map: 2 MiB blocks at level 2 of a 4 KiB-granule
// table set laid out one table per page from the base: page 0 level 0,
// page i + 1 the level-1 table of level-0 entry i, page i + j + 2 the level-2
// table of level-1 entry j under level-0 entry i. Only the level-2 tables of
// the first 4 GiB (pages 2 to 5) exist.

#include "asm.h"

	.section .head.text, "ax"

// map_range: x0 = start, x1 = end, x2 = attribute word, page_tables (x28) =
// table base.
// Writes the 2 MiB block of every byte of [start, end) below 4 GiB (the
// block of start at least, when it lies below 4 GiB), in whichever GiB it
// falls, with the level-0 and level-1 table descriptors above it. Nothing
// at or above 4 GiB is written: there is no table for it. Uses x3-x7.
	.globl	map_range
	func	map_range
	lsr	x7, x0, #21
	lsl	x7, x7, #21		// block of start
	sub	x6, x1, #1
	cmp	x1, x0
	csel	x6, x6, x0, hi		// last byte; the block of start at least
	mov	x3, #LAYOUT_MAP_LIMIT
	cmp	x6, x3
	sub	x3, x3, #1
	csel	x6, x6, x3, lo		// never past the last table
	add	x4, page_tables, #LAYOUT_PAGE_SIZE	// level-1 table (level-0 entry 0)
	orr	x5, x4, #PTE_TABLE
1:	cmp	x7, x6
	b.hi	2f
	str	x5, [page_tables]	// level-0 entry 0
	lsr	x3, x7, #30		// GiB of the block
	add	x5, x4, x3, lsl #12
	add	x5, x5, #LAYOUT_PAGE_SIZE	// its level-2 table
	orr	x5, x5, #PTE_TABLE
	str	x5, [x4, x3, lsl #3]
	bic	x5, x5, #PTE_TABLE
	ubfx	x3, x7, #21, #9
	orr	x7, x7, x2
	str	x7, [x5, x3, lsl #3]
	bic	x7, x7, x2
	add	x7, x7, #LAYOUT_MAP_BLOCK	// the next block
	orr	x5, x4, #PTE_TABLE
	b	1b
2:	ret
	endfunc	map_range
