// Raw entry of bootimage: a boot loader (or the UEFI stub, on a fresh copy)
// enters here with x0 = device tree, MMU and data cache off, at EL2 or EL1.
// The first pass sets up the exception level, saves the boot arguments,
// turns on an identity map, moves the image above the kernel's destination
// and restarts in the copy; the second pass adjusts the got, clears the BSS,
// probes the console, decompresses the kernel and enters it.
//
// Registers that live across the head code:
//   x22  vector base of the EL2 stub (entered at EL2 only)
//   x23  0, or why the identity map could not be built (map_fault_*); the
//        first pass then stays where it was loaded and the second half of
//        the entry reports it once the console exists
//   x25  kernel_dest, the kernel's load and entry address
//   x26  page-table base from the move to the layout check
// The compiled routines preserve x19-x28.

	.set	BOOT_MODE_EL1, 0xe11
	.set	BOOT_MODE_EL2, 0xe12
	.set	SZ_2M, 0x200000
	.set	MAP_LIMIT, 0x100000000		// the map covers the first 4 GiB
	.set	FDT_MAGIC, 0xd00dfeed
	.set	MAP_FAULT_WRAPPER, 1		// kernel, copy or loaded image above it
	.set	MAP_FAULT_FDT, 2		// the device tree reaches past it
	.set	PT_AREA, 0x6000			// six tables

	.section .head.entry, "ax"
	.globl	text_start_word
text_start_word:
	nop				// 0x10000: first word the self-copy moves

	.globl	boot_entry
	.type	boot_entry, %function
boot_entry:				// 0x10004
	.rept	8
	mov	x0, x0
	.endr
	mov	x10, x0
	mov	x11, x1
	mov	x12, x2
	mov	x13, x3

	mov	x23, #0			// no map fault
	bl	init_exception_level	// w20 := boot mode, x22 := stub vectors
	bl	record_boot_mode
	bl	save_boot_args

	adrp	x0, stack_top		// page-relative: the load address is 4 KiB aligned
	add	x0, x0, :lo12:stack_top
	mov	sp, x0

	adr	x0, boot_entry
	and	x25, x0, #~(SZ_2M - 1)
	add	x25, x25, #SZ_2M	// kernel_dest

	// Both passes run from here: the first at the load address, the second
	// in the copy.
restart:
	adr	x15, reloc_table
	ldp	x5, x6, [x15]		// table_addr, bss_start
	ldp	x7, x8, [x15, #16]	// bss_end, copy_end
	ldp	x9, x10, [x15, #32]	// size_addr, got_start
	ldp	x11, x12, [x15, #48]	// got_end, stack_top
	sub	x14, x15, x5		// delta: runtime - link address
	add	x8, x8, x14		// runtime copy_end
	add	x9, x9, x14		// runtime address of payload_size
	add	x12, x12, x14
	mov	sp, x12

	// payload_size follows the stream at any byte alignment.
	ldrb	w0, [x9]
	ldrb	w1, [x9, #1]
	ldrb	w2, [x9, #2]
	ldrb	w3, [x9, #3]
	orr	w0, w0, w1, lsl #8
	orr	w0, w0, w2, lsl #16
	orr	w13, w0, w3, lsl #24	// size of the decompressed kernel

	// A placement the map cannot cover stays where it is, MMU off, until
	// the console can report it.
	cbnz	x23, continuation
	// No move once the kernel ends below everything still needed: that is
	// the copy. The loaded image always moves, even when the kernel would
	// fit above its heap, so that every decode runs with the identity map
	// on and the kernel, the copy, its stack and heap normal memory.
	add	x0, x25, x13
	adr	x1, continuation
	cmp	x0, x1
	b.ls	continuation

	// Move above the kernel. x6 copy base, x7 source start, x8 length,
	// x9 copy end.
	add	x6, x25, x13
	add	x6, x6, #0x1000
	and	x6, x6, #~0xfff
	adr	x7, restart
	and	x7, x7, #~0xfff
	sub	x8, x8, x7
	add	x8, x8, #0xfff
	and	x8, x8, #~0xfff
	bl	place_copy		// x9 copy end, x26 page tables

	// The device tree must survive the copy and the tables: when it meets
	// them (copy base up to the end of the tables) both go above it.
	adr	x0, saved_fdt_addr
	ldr	x0, [x0]
	bl	fdt_extent		// x1 := end of the tree (x0 when none)
	cmp	x1, x0			// no tree: nothing to keep clear
	b.eq	1f
	add	x2, x26, #PT_AREA
	cmp	x0, x2
	b.hs	1f
	cmp	x1, x6
	b.ls	1f
	add	x6, x1, #0xfff
	and	x6, x6, #~0xfff
	bl	place_copy

	// Everything the map makes normal must lie below 4 GiB: the kernel's
	// area to 1 MiB past the copy end (as build_identity_map maps it); so
	// must the whole tree, its first 64 KiB normal, the rest device. The
	// loaded image below kernel_dest runs device-mapped, so it lies below
	// kernel_dest and below the limit too.
1:	mov	x2, #MAP_LIMIT
	add	x3, x9, #0x100000
	cmp	x3, x2
	b.hi	2f
	cmp	x25, x3			// a wrap past the top of the address space
	b.hs	2f
	add	x3, x0, #0x10000
	cmp	x3, x1
	csel	x3, x3, x1, hs		// the later of 64 KiB and the tree's end
	cmp	x3, x2
	b.hi	3f
	cmp	x0, x3
	b.hs	3f
	b	4f
2:	mov	x23, #MAP_FAULT_WRAPPER
	b	restart
3:	mov	x23, #MAP_FAULT_FDT
	b	restart

4:	bl	build_identity_map	// MMU and caches on from here

	add	x0, x7, x8		// source end
	add	x1, x6, x8		// destination end
1:	sub	x0, x0, #256
	sub	x1, x1, #256
	.irp	off, 0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240
	ldp	x2, x3, [x0, #\off]
	stp	x2, x3, [x1, #\off]
	.endr
	cmp	x0, x7
	b.hi	1b

	sub	x10, x6, x7		// distance of the copy

	// Push the copy out to the point of coherency and drop its lines and
	// those the first pass read, over the range from the source start to
	// the copy end. Nothing beyond it was touched with the cache on, so
	// nothing beyond it is cleaned: memory past the wrapper's own is the
	// loader's (the tree, an initramfs) and is left alone.
	mov	x0, x7
	sub	x1, x9, x7
	bl	dcache_clean_inval_area
	// The copy is about to be executed: no instruction fetched earlier
	// from its addresses may survive.
	ic	iallu
	dsb	nsh
	isb

	adr	x0, boot_mode
	ldr	w0, [x0]
	mov	w1, #BOOT_MODE_EL2
	cmp	w0, w1
	b.ne	2f
	add	x22, x22, x10
	bl	hvc_set_vectors		// the EL2 stub now serves from the copy
2:	adr	x0, restart
	add	x0, x0, x10
	br	x0

continuation:
	cbz	x14, 2f
	add	x0, x10, x14
	add	x1, x11, x14
1:	cmp	x0, x1
	b.hs	2f
	ldr	x2, [x0]
	add	x2, x2, x14
	str	x2, [x0], #8
	b	1b

2:	add	x0, x6, x14		// clear the BSS, 16 bytes a step
	add	x1, x7, x14
3:	stp	xzr, xzr, [x0], #16
	cmp	x0, x1
	b.lo	3b

	adr	x0, saved_fdt_addr
	ldr	x0, [x0]
	bl	console_probe

	// Before anything is decoded: a map that could not be built, a tree or
	// an initramfs in the kernel's way, an initramfs that the copy or the
	// page tables overwrote, each end here with its message.
	mov	x0, x23			// map fault
	mov	x1, x25			// kernel_dest
	adr	x2, restart
	and	x2, x2, #~0xfff		// the copy's first byte
	mov	x3, sp
	add	x3, x3, #0x10000	// the end of its heap
	mov	x4, x26			// its page tables
	bl	check_boot_layout

	mov	x0, x25			// output
	mov	x1, sp			// heap: the 64 KiB above stack_top
	add	x2, x1, #0x10000
	bl	unpack_kernel

	// Hand-off: everything from the kernel to the end of the heap goes to
	// the point of coherency, then MMU and data cache go off.
	isb
	dsb	sy
	mov	x0, x25
	mov	x1, sp
	add	x1, x1, #0x10000
	sub	x1, x1, x25
	bl	dcache_clean_inval_range
	isb
	dsb	sy
	mrs	x0, sctlr_el1
	bic	x0, x0, #1		// M
	bic	x0, x0, #4		// C
	isb
	msr	sctlr_el1, x0
	isb
	ic	iallu
	dsb	nsh
	isb
	.rept	8
	nop
	.endr
	bl	restore_boot_args
	adr	x4, boot_mode
	ldr	w4, [x4]
	mov	w5, #BOOT_MODE_EL1
	cmp	w4, w5
	b.ne	4f
	br	x25
4:	b	hvc_enter_kernel	// the EL2 stub enters x25 at EL2
	.size	boot_entry, . - boot_entry

// save_boot_args: x10-x13 (the entry's x0-x3) -> saved_boot_args, and x10
// once more -> saved_fdt_addr. The stores go to memory with the data cache
// off; every line that holds them is then invalidated, so that later reads
// with the cache on cannot hit a stale copy. Uses x0-x2, x9.
	.section .head.text, "ax"
	.globl	save_boot_args
	.type	save_boot_args, %function
save_boot_args:
	adr	x9, saved_boot_args
	stp	x10, x11, [x9]
	stp	x12, x13, [x9, #16]
	adr	x9, saved_fdt_addr
	str	x10, [x9]
	dmb	sy
	mrs	x0, ctr_el0
	ubfx	x0, x0, #16, #4
	mov	x1, #4
	lsl	x1, x1, x0		// data-cache line size
	sub	x0, x1, #1
	bic	x9, x9, x0
	adr	x2, saved_boot_args + 32
1:	dc	ivac, x9
	add	x9, x9, x1
	cmp	x9, x2
	b.lo	1b
	dsb	sy
	ret
	.size	save_boot_args, . - save_boot_args

// place_copy: x6 = copy base, x8 = copy length. Out: x9 = copy end, x26 =
// page-table base, 3 MiB above the copy end aligned down to 128 KiB.
	.type	place_copy, %function
place_copy:
	add	x9, x6, x8
	add	x26, x9, #0x300000
	and	x26, x26, #~0x1ffff
	ret
	.size	place_copy, . - place_copy

// fdt_extent: x0 = device-tree address. Out: x1 = x0 + its totalsize when
// it starts with the tree magic, else x0. Read byte by byte: the MMU is off
// and the loader's alignment is not relied on. Uses x2, x3.
	.type	fdt_extent, %function
fdt_extent:
	ldrb	w1, [x0]
	ldrb	w2, [x0, #1]
	orr	w1, w2, w1, lsl #8
	ldrb	w2, [x0, #2]
	orr	w1, w2, w1, lsl #8
	ldrb	w2, [x0, #3]
	orr	w1, w2, w1, lsl #8
	mov	w2, #(FDT_MAGIC & 0xffff)
	movk	w2, #(FDT_MAGIC >> 16), lsl #16
	cmp	w1, w2
	b.ne	1f
	ldrb	w1, [x0, #4]
	ldrb	w2, [x0, #5]
	orr	w1, w2, w1, lsl #8
	ldrb	w2, [x0, #6]
	orr	w1, w2, w1, lsl #8
	ldrb	w2, [x0, #7]
	orr	w1, w2, w1, lsl #8
	add	x1, x0, x1		// totalsize, big-endian
	ret
1:	mov	x1, x0
	ret
	.size	fdt_extent, . - fdt_extent

// restore_boot_args: x0-x3 := saved_boot_args. Return address kept in x26.
	.globl	restore_boot_args
	.type	restore_boot_args, %function
restore_boot_args:
	mov	x26, x30
	adr	x4, saved_boot_args
	ldp	x0, x1, [x4]
	ldp	x2, x3, [x4, #16]
	ret	x26
	.size	restore_boot_args, . - restore_boot_args

// Code-area words: inside the moved part, reached relative to the program
// counter. Written in the first pass with the data cache off; the copy
// carries them.
	.section .head.words, "aw"
	.balign	8
	.globl	saved_fdt_addr, boot_mode, saved_boot_args, reloc_table
saved_fdt_addr:
	.quad	0
boot_mode:
	.quad	0
saved_boot_args:
	.quad	0, 0, 0, 0
reloc_table:
	.quad	reloc_table		// table_addr
	.quad	bss_start
	.quad	bss_end
	.quad	copy_end
	.quad	payload_size		// size_addr
	.quad	got_start
	.quad	got_end
	.quad	stack_top
reloc_table_end:
	.globl	mmu_t0sz, mmu_tcr_base, mmu_mair, mmu_sctlr_clear, mmu_sctlr_set
mmu_t0sz:
	.quad	16
mmu_tcr_base:
	.quad	0x00000030b5103510
mmu_mair:
	.quad	0x000c0400bb4400ff
mmu_sctlr_clear:
	.long	0xfcffffff
mmu_sctlr_set:
	.long	0x34d5d91d
	.globl	reloc_table_end
