// Identity map and MMU enable for the move: EL1 stage 1, TTBR0 only, 4 KiB
// granule, 48-bit addresses, 2 MiB blocks at level 2. The first 4 GiB are
// device memory; the kernel's area up to 1 MiB past the copy end and the
// device tree's first 64 KiB (no further than its end) are normal
// write-back memory.

#include "asm.h"

	// Block attributes: inner shareable, accessed, executable.
	.set	ATTR_DEVICE, PTE_BLOCK | PTE_ATTRINDX(MAIR_IDX_DEVICE) | PTE_SH_INNER | PTE_AF
	.set	ATTR_NORMAL, PTE_BLOCK | PTE_ATTRINDX(MAIR_IDX_NORMAL) | PTE_SH_INNER | PTE_AF

	.section .head.text, "ax"

// build_identity_map: page_tables (x28) = page-table base, kernel_dest
// (x25), x9 = copy end; reads saved_fdt_addr. Keeps its return address in
// x27, saves x0-x13 on the stack and returns with the MMU and the caches on.
	.globl	build_identity_map
	func	build_identity_map
	mov	x27, x30
	sub	sp, sp, #128
	stp	x0, x1, [sp]
	stp	x2, x3, [sp, #16]
	stp	x4, x5, [sp, #32]
	stp	x6, x7, [sp, #48]
	stp	x8, x9, [sp, #64]
	stp	x10, x11, [sp, #80]
	stp	x12, x13, [sp, #96]
	// These words are read back with the cache on: drop any stale lines.
	mov	x0, sp
	mov	x1, #128
	bl	dcache_inval_range

	mov	x0, page_tables
	mov	x1, #LAYOUT_TABLES_SIZE
	bl	dcache_inval_range
	mov	x0, page_tables
	mov	x1, #LAYOUT_TABLES_SIZE
	add	x1, page_tables, x1
1:	stp	xzr, xzr, [x0]
	stp	xzr, xzr, [x0, #16]
	stp	xzr, xzr, [x0, #32]
	stp	xzr, xzr, [x0, #48]
	add	x0, x0, #64
	cmp	x0, x1
	b.lo	1b

	mov	x10, #0			// k GiB, k = 0..3: device
2:	lsl	x0, x10, #30
	add	x1, x10, #1
	lsl	x1, x1, #30
	mov	x2, #ATTR_DEVICE
	bl	map_range
	add	x10, x10, #1
	cmp	x10, #4
	b.lo	2b

	mov	x0, kernel_dest		// kernel, copy, its stack and heap
	add	x1, x9, #LAYOUT_NORMAL_PAST_COPY
	mov	x2, #ATTR_NORMAL
	bl	map_range

	// The device tree's first 64 KiB, but no block past its own end: the
	// boot protocol promises only the blocks that hold the tree, and
	// whatever the board has beyond them must not become normal memory.
	adr	x0, saved_fdt_addr
	ldr	x0, [x0]
	bl	fdt_extent		// x1 := its end, x0 without a header
	add	x2, x0, #LAYOUT_FDT_NORMAL
	cmp	x1, x0
	csel	x1, x2, x1, eq		// no header: 64 KiB
	cmp	x1, x2
	csel	x1, x1, x2, lo		// the earlier of its end and 64 KiB
	mov	x2, #ATTR_NORMAL
	bl	map_range

	dmb	sy
	bl	enable_mmu

	ldp	x0, x1, [sp]
	ldp	x2, x3, [sp, #16]
	ldp	x4, x5, [sp, #32]
	ldp	x6, x7, [sp, #48]
	ldp	x8, x9, [sp, #64]
	ldp	x10, x11, [sp, #80]
	ldp	x12, x13, [sp, #96]
	add	sp, sp, #128
	ret	x27
	endfunc	build_identity_map

// enable_mmu: page_tables (x28) = page-table base. Returns with the MMU,
// the data cache and the instruction cache on. Its return address stays in
// x24: a word saved on the stack with the cache off could be read back
// stale. Uses x0-x3, x24.
	.globl	enable_mmu
	func	enable_mmu
	tlbi	vmalle1is
	dsb	ish
	mov	x24, x30
	mov	x0, #CPACR_FPEN_NONE	// FP/SIMD not trapped
	msr	cpacr_el1, x0
	msr	mdscr_el1, xzr
	adr	x1, mmu_mair
	ldr	x0, [x1]
	msr	mair_el1, x0

	mrs	x0, sctlr_el1
	adr	x1, mmu_sctlr_clear
	ldr	w2, [x1]		// zero-extended: upper half kept
	ldr	w3, [x1, #4]
	bic	x0, x0, x2
	orr	x0, x0, x3

	adr	x1, mmu_tcr_base
	ldr	x2, [x1]
	adr	x1, mmu_t0sz
	ldr	x1, [x1]
	bfi	x2, x1, #0, #6		// T0SZ
	mrs	x3, id_aa64mmfr0_el1
	bfi	x2, x3, #TCR_IPS_SHIFT, #3	// IPS := PARange
	orr	x2, x2, #TCR_EPD1
	msr	tcr_el1, x2
	msr	ttbr0_el1, page_tables
	isb
	mmu_switch_el1 x0
	ret	x24
	endfunc	enable_mmu
