// Data- and instruction-cache maintenance by address range. Line sizes come
// from CTR_EL0. Each routine aligns its start down to a line, works line by
// line while below the end and always does the first line. They take their
// arguments in x0-x2, use x0-x4 only, touch no memory and need no stack.

#include "asm.h"

	.section .head.text, "ax"

	// \reg := data-cache line size; \tmp clobbered
	.macro	dline reg, tmp
	mrs	\tmp, ctr_el0
	ubfx	\tmp, \tmp, #16, #4
	mov	\reg, #4
	lsl	\reg, \reg, \tmp
	.endm

	// \reg := instruction-cache line size; \tmp clobbered
	.macro	iline reg, tmp
	mrs	\tmp, ctr_el0
	and	\tmp, \tmp, #0xf
	mov	\reg, #4
	lsl	\reg, \reg, \tmp
	.endm

	// DC \op over [x0, x1); x2 line size, x3 clobbered
	.macro	dc_loop op
	sub	x3, x2, #1
	bic	x0, x0, x3
9:	dc	\op, x0
	add	x0, x0, x2
	cmp	x0, x1
	b.lo	9b
	.endm

// dcache_clean_inval_range(addr, size), dcache_clean_inval_area(addr, size):
// clean and invalidate to the point of coherency.
	.globl	dcache_clean_inval_range, dcache_clean_inval_area
	.type	dcache_clean_inval_area, %function
	func	dcache_clean_inval_range
dcache_clean_inval_area:
	add	x1, x0, x1
	dline	x2, x3
	dc_loop	civac
	dsb	sy
	ret
	endfunc	dcache_clean_inval_range
	.size	dcache_clean_inval_area, . - dcache_clean_inval_area

// dcache_inval_range(addr, size): invalidate to the point of coherency;
// partial lines at either end are cleaned and invalidated instead, so that
// nothing outside the range is discarded.
	.globl	dcache_inval_range
	func	dcache_inval_range
	add	x1, x0, x1
	dline	x2, x3
	sub	x3, x2, #1
	tst	x1, x3
	b.eq	1f
	bic	x1, x1, x3
	dc	civac, x1
1:	tst	x0, x3
	bic	x0, x0, x3
	b.eq	2f
	dc	civac, x0
	b	3f
2:	dc	ivac, x0
3:	add	x0, x0, x2
	cmp	x0, x1
	b.hs	4f
	dc	ivac, x0
	b	3b
4:	dsb	sy
	ret
	endfunc	dcache_inval_range

// dcache_clean_range(addr, size): clean to the point of coherency.
	.globl	dcache_clean_range
	func	dcache_clean_range
	add	x1, x0, x1
	dline	x2, x3
	dc_loop	cvac
	dsb	sy
	ret
	endfunc	dcache_clean_range

// dcache_clean_pou_range(addr, size): clean to the point of unification.
	.globl	dcache_clean_pou_range
	func	dcache_clean_pou_range
	add	x1, x0, x1
	dline	x2, x3
	dc_loop	cvau
	dsb	ish
	ret
	endfunc	dcache_clean_pou_range

// dcache_clean_pop_range(addr, size): as dcache_clean_range.
	.globl	dcache_clean_pop_range
	func	dcache_clean_pop_range
	b	dcache_clean_range
	endfunc	dcache_clean_pop_range

// icache_sync_range(start, end): make [start, end) coherent for instruction
// fetch. Returns 0.
	.globl	icache_sync_range
	func	icache_sync_range
	mov	x4, x0
	dline	x2, x3
	dc_loop	cvau
	dsb	ish
	mov	x0, x4
	b	icache_inval_range	// x0, x1 = start, end again
	endfunc	icache_sync_range

// icache_inval_range(start, end): invalidate instruction lines. Returns 0.
	.globl	icache_inval_range
	func	icache_inval_range
	iline	x2, x3
	sub	x3, x2, #1
	bic	x0, x0, x3
1:	ic	ivau, x0
	add	x0, x0, x2
	cmp	x0, x1
	b.lo	1b
	dsb	ish
	isb
	mov	x0, #0
	ret
	endfunc	icache_inval_range

// dcache_map_dir_range(addr, size, direction): direction 2 invalidates,
// any other cleans.
	.globl	dcache_map_dir_range
	func	dcache_map_dir_range
	cmp	x2, #2
	b.eq	dcache_inval_range
	b	dcache_clean_range
	endfunc	dcache_map_dir_range

// dcache_inval_dir_range(addr, size, direction): direction 1 does nothing,
// any other invalidates.
	.globl	dcache_inval_dir_range
	func	dcache_inval_dir_range
	cmp	x2, #1
	b.eq	1f
	b	dcache_inval_range
1:	ret
	endfunc	dcache_inval_dir_range
