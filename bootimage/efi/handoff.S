// The jump from the UEFI stub into the fresh copy of the image, with the
// MMU off (image build only; the host build links handoff_host.cpp).

#include "head/asm.h"

// enter_boot_image(x0 = copy, x1 = device tree): never returns.
// Cleans [copy, copy + image_mem_end) to the point of coherency, invalidates
// the instruction caches, cleans its own instructions that run after the
// MMU goes off (label 1 to label 2), turns stage-1 translation and the data
// cache off at the current level and enters the copy's raw entry with
// x0 = tree, x1-x3 = 0. x19, x20 and x21 (the target) live across
// dcache_clean_range, which uses only x0-x4 and no stack.
	.pushsection .text.enter_boot_image, "ax"
	.globl	enter_boot_image
	.hidden	enter_boot_image
	func	enter_boot_image
	mov	x19, x0
	mov	x20, x1
	adrp	x1, image_mem_end
	add	x1, x1, :lo12:image_mem_end
	adrp	x2, image_header
	add	x2, x2, :lo12:image_header
	sub	x1, x1, x2
	bl	dcache_clean_range
	ic	ialluis
	mov	x21, #(LAYOUT_RAW_ENTRY & 0xffff)
	movk	x21, #(LAYOUT_RAW_ENTRY >> 16), lsl #16
	add	x21, x19, x21		// the copy's raw entry
	adr	x0, 1f
	adr	x1, 2f
	sub	x1, x1, x0
	bl	dcache_clean_range
1:	mrs	x2, CurrentEL
	cmp	x2, #8
	b.ne	3f
	sctlr_mmu_off x2, 2
	msr	sctlr_el2, x2
	b	4f
3:	sctlr_mmu_off x2, 1
	msr	sctlr_el1, x2
4:	isb
	mov	x0, x20
	mov	x1, xzr
	mov	x2, xzr
	mov	x3, xzr
	br	x21
2:
	endfunc	enter_boot_image
	.popsection
