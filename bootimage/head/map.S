// One range of the identity map: 2 MiB blocks at level 2 of a 4 KiB-granule
// table set laid out one table per page from the base: page 0 level 0,
// page i + 1 the level-1 table of level-0 entry i, page i + j + 2 the level-2
// table of level-1 entry j under level-0 entry i.

	.section .head.text, "ax"

// map_range: x0 = start, x1 = end, x2 = attribute word, x26 = table base.
// Writes the level-0 and level-1 table descriptors for start and the level-2
// blocks from the block of start to the block of end - 1 within the same
// GiB (at least one). Uses x3-x7.
	.globl	map_range
	.type	map_range, %function
map_range:
	ubfx	x3, x0, #39, #9
	add	x4, x26, x3, lsl #12
	add	x4, x4, #0x1000		// level-1 table
	orr	x5, x4, #3
	str	x5, [x26, x3, lsl #3]
	ubfx	x3, x0, #30, #9
	add	x5, x4, x3, lsl #12
	add	x5, x5, #0x1000		// level-2 table
	orr	x6, x5, #3
	str	x6, [x4, x3, lsl #3]
	ubfx	x3, x0, #21, #9		// first block
	sub	x6, x1, #1
	ubfx	x6, x6, #21, #9		// last block
	lsr	x7, x0, #21
	lsl	x7, x7, #21
	orr	x7, x7, x2
1:	str	x7, [x5, x3, lsl #3]
	add	x3, x3, #1
	add	x7, x7, #0x200000
	cmp	x3, x6
	b.ls	1b
	ret
	.size	map_range, . - map_range

