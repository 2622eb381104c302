// Raw entry of bootimage: a boot loader (or the UEFI stub, on a fresh copy)
// enters here with x0 = device tree, MMU and data cache off, at EL2 or EL1.
// The first pass sets up the exception level, saves the boot arguments,
// turns on an identity map, moves the image above the kernel's destination
// and restarts in the copy; the second pass adjusts the got, clears the BSS,
// probes the console, decompresses the kernel and enters it. boot_entry is
// one routine whose steps follow each other:
//   boot_entry          exception level, boot arguments, first stack
//   restart             both passes: the link values at the running place
//   move_above_kernel   first pass: placement, identity map, copy, restart
//                       in the copy
//   continuation        second pass: adjust the got, clear the BSS
//   decode_kernel       console, placement check, decompression
//   enter_kernel        clean, MMU and caches off, jump to the kernel
//
// Registers that live across the head code (named in asm.h):
//   stub_vectors (x22)  vector base of the EL2 stub (entered at EL2 only)
//   map_fault (x23)     0, or why the identity map could not be built or
//                       the copy found no room (map_fault_*); the first
//                       pass then stays where it was loaded and the second
//                       half of the entry reports it once the console exists
//   kernel_dest (x25)   the kernel's load and entry address
//   page_tables (x28)   page-table base from the move to the layout check
// The compiled routines preserve x19-x28; the EL2 stub's handler overwrites
// x26 and x27, so nothing lives there across hvc_set_vectors.

#include "asm.h"

	.set	FDT_MAGIC, 0xd00dfeed

	.section .head.entry, "ax"
	.globl	text_start_word
text_start_word:
	nop				// 0x10000: first word the self-copy moves

// boot_entry: x0-x3 = the loader's boot arguments. Keeps them in
// boot_arg0-3 until saved, sets the exception level (stub_vectors at EL2),
// the first pass's stack and kernel_dest, clears map_fault; falls into
// restart.
	.globl	boot_entry
	func	boot_entry		// 0x10004
	.rept	8
	mov	x0, x0
	.endr
	mov	boot_arg0, x0
	mov	boot_arg1, x1
	mov	boot_arg2, x2
	mov	boot_arg3, x3

	mov	map_fault, #MAP_FAULT_NONE
	bl	init_exception_level	// w20 := boot mode, x22 := stub vectors
	bl	record_boot_mode
	bl	save_boot_args

	adrp	x0, stack_top		// page-relative: the load address is 4 KiB aligned
	add	x0, x0, :lo12:stack_top
	mov	sp, x0

	adr	x0, boot_entry
	and	kernel_dest, x0, #~(LAYOUT_KERNEL_ALIGN - 1)
	add	kernel_dest, kernel_dest, #LAYOUT_KERNEL_ALIGN

// restart: both passes run from here, the first at the load address, the
// second in the copy. In: kernel_dest, map_fault, page_tables (second
// pass). Out: x5 table_addr, x6 bss_start, x7 bss_end (link addresses),
// x8 runtime copy_end, x9 runtime payload_size address, x10 got_start,
// x11 got_end (link), x12 runtime stack_top = sp, x13 decompressed size,
// x14 delta (runtime - link address), x15 runtime reloc_table. Goes on to
// continuation when the image stays (map fault, or already the copy), else
// to move_above_kernel.
	.globl	restart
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
	cbnz	map_fault, continuation
	// No move once the kernel ends below everything still needed: that is
	// the copy. The loaded image always moves, even when the kernel would
	// fit above its heap, so that every decode runs with the identity map
	// on and the kernel, the copy, its stack and heap normal memory.
	add	x0, kernel_dest, x13
	adr	x1, continuation
	cmp	x0, x1
	b.ls	continuation

// move_above_kernel: first pass. In: the values restart read (x8 runtime
// copy_end, x10 and x11 got_start and got_end, x13 decompressed size, x14
// delta). Places the copy (x6 copy base, x7 source start, x8 length, x9
// copy end, page_tables) above the kernel and the device tree; a placement
// the map cannot cover, or a copy the tree pushes out of RAM or past 4 GiB,
// sets map_fault and goes back to restart; else builds the identity map,
// copies, cleans, moves the EL2 stub's vectors to the copy and branches to
// the copy's restart.
move_above_kernel:
	add	x6, kernel_dest, x13
	add	x6, x6, #LAYOUT_PAGE_SIZE
	and	x6, x6, #~(LAYOUT_PAGE_SIZE - 1)
	adr	x7, restart
	and	x7, x7, #~(LAYOUT_PAGE_SIZE - 1)
	sub	x8, x8, x7
	add	x8, x8, #(LAYOUT_PAGE_SIZE - 1)
	and	x8, x8, #~(LAYOUT_PAGE_SIZE - 1)
	bl	place_copy		// x9 copy end, page_tables

	// From here the first pass keeps its stack in the file header below
	// the text, which nothing reads once the image runs. The loaded
	// image's stack above its BSS lies inside the kernel's area, where a
	// loader may have put the tree: the placement checks read the tree as
	// the loader left it.
	adr	x0, text_start_word
	mov	sp, x0

	adr	x0, saved_fdt_addr
	ldr	x0, [x0]
	bl	fdt_extent		// x1 := end of the tree (x0 when none)

	// Everything the map makes normal must lie below 4 GiB: the kernel's
	// area to 1 MiB past the copy end (as build_identity_map maps it). The
	// loaded image below kernel_dest runs device-mapped, so it lies below
	// kernel_dest and below the limit too. So must the tree's own bytes, up
	// to the totalsize its header states (its first byte, when it has no
	// header); the map clips the tree's normal part at its end, so a tree
	// that ends at the limit is mapped whole. The tree is judged by its own
	// bytes before it may push the copy: a tree past the limit is named as
	// such, not as the copy it would push there.
	mov	x2, #LAYOUT_MAP_LIMIT
	add	x3, x9, #LAYOUT_NORMAL_PAST_COPY
	cmp	x3, x2
	b.hi	5f
	cmp	kernel_dest, x3		// a wrap past the top of the address space
	b.hs	5f
	cmp	x0, x2			// the tree starts at or past the limit
	b.hs	6f
	cmp	x1, x2			// or ends past it
	b.hi	6f

	// The device tree must survive the copy and the tables: when it meets
	// them (copy base up to the end of the tables) both go above it. There
	// the copy with its stack, heap and tables must still lie below 4 GiB
	// and in RAM as the tree's memory nodes describe it: the tables are
	// cleared before anything else runs, and a write past RAM would abort
	// with no vectors to report it.
	cmp	x1, x0			// no tree: nothing to keep clear
	b.eq	4f
	add	x2, page_tables, #LAYOUT_TABLES_SIZE
	cmp	x0, x2
	b.hs	4f
	cmp	x1, x6
	b.ls	4f
	add	x6, x1, #(LAYOUT_PAGE_SIZE - 1)
	and	x6, x6, #~(LAYOUT_PAGE_SIZE - 1)
	bl	place_copy
	add	x2, page_tables, #LAYOUT_TABLES_SIZE
	mov	x3, #LAYOUT_MAP_LIMIT
	cmp	x2, x3
	b.hi	7f
	mov	x1, x6
	bl	ram_holds_range
	cbnz	w0, 4f
7:	mov	map_fault, #MAP_FAULT_FDT_WRAPPER
	b	restart
5:	mov	map_fault, #MAP_FAULT_WRAPPER
	b	restart
6:	mov	map_fault, #MAP_FAULT_FDT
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
	add	stub_vectors, stub_vectors, x10
	bl	hvc_set_vectors		// the EL2 stub now serves from the copy
2:	adr	x0, restart
	add	x0, x0, x10
	br	x0

// continuation: second pass (or a first pass that stays after a map
// fault). In: the values restart read. Adds the delta to every got entry
// when the image does not run at its link address, clears the BSS in
// 16-byte steps; falls into decode_kernel. A first pass that stays only
// reports its map fault: it goes to decode_kernel on the first pass's
// stack in the file header and leaves the BSS as the loader left it.
continuation:
	cbz	x14, 2f
	mov	x0, x14
	bl	got_shift

	// The loaded image's BSS and stack lie inside the kernel's area, where
	// the loader may have put the tree that the console probe and the
	// check read: the report runs on the first pass's stack and leaves the
	// BSS uncleared. Of the BSS it writes console_mode alone, which the
	// probe sets before it reads anything; the check names a map fault
	// before it looks at the copy's range, which sp gives.
2:	cbz	map_fault, 1f
	adr	x0, text_start_word
	mov	sp, x0
	b	decode_kernel

1:	add	x0, x6, x14		// clear the BSS, 16 bytes a step
	add	x1, x7, x14
3:	stp	xzr, xzr, [x0], #LAYOUT_BSS_CLEAR_STEP
	cmp	x0, x1
	b.lo	3b

// decode_kernel: probes the console on the saved tree, checks the
// placement (map_fault, kernel_dest, the copy from its first page to the
// end of its heap, page_tables) and decompresses the payload to
// kernel_dest with the heap above sp. Falls into enter_kernel.
decode_kernel:
	adr	x0, saved_fdt_addr
	ldr	x0, [x0]
	bl	console_probe

	// Before anything is decoded: a map that could not be built, a tree or
	// an initramfs in the kernel's way, an initramfs that the copy or the
	// page tables overwrote, each end here with its message.
	mov	x0, map_fault
	mov	x1, kernel_dest
	adr	x2, restart
	and	x2, x2, #~(LAYOUT_PAGE_SIZE - 1)	// the copy's first byte
	mov	x3, sp
	add	x3, x3, #LAYOUT_HEAP_SIZE	// the end of its heap
	mov	x4, page_tables
	bl	check_boot_layout

	mov	x0, kernel_dest		// output
	mov	x1, sp			// heap: the 64 KiB above stack_top
	add	x2, x1, #LAYOUT_HEAP_SIZE
	bl	unpack_kernel

// enter_kernel: hand-off. Everything from kernel_dest to the end of the
// heap goes to the point of coherency, then MMU and data cache go off; x0-x3
// := the saved boot arguments and the kernel is entered at kernel_dest, at
// EL1 directly, at EL2 through the stub.
enter_kernel:
	isb
	dsb	sy
	mov	x0, kernel_dest
	mov	x1, sp
	add	x1, x1, #LAYOUT_HEAP_SIZE
	sub	x1, x1, kernel_dest
	bl	dcache_clean_inval_range
	isb
	dsb	sy
	sctlr_mmu_off x0, 1
	isb
	mmu_switch_el1 x0
	bl	restore_boot_args
	adr	x4, boot_mode
	ldr	w4, [x4]
	mov	w5, #BOOT_MODE_EL1
	cmp	w4, w5
	b.ne	4f
	br	kernel_dest
4:	b	hvc_enter_kernel	// the EL2 stub enters x25 at EL2
	endfunc	boot_entry

// save_boot_args: boot_arg0-3 (the entry's x0-x3) -> saved_boot_args, and
// boot_arg0 once more -> saved_fdt_addr. The stores go to memory with the
// data cache off; every line that holds them is then invalidated, so that
// later reads with the cache on cannot hit a stale copy. Uses x0-x2, x9.
	.section .head.text, "ax"
	.globl	save_boot_args
	func	save_boot_args
	adr	x9, saved_boot_args
	stp	boot_arg0, boot_arg1, [x9]
	stp	boot_arg2, boot_arg3, [x9, #16]
	adr	x9, saved_fdt_addr
	str	boot_arg0, [x9]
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
	endfunc	save_boot_args

// got_shift: x0 = amount; x10, x11 = got_start, got_end (link addresses),
// x14 = delta. Adds the amount to every u64 entry of the got at its
// running place (got_start + delta up to got_end + delta). Uses x1-x3.
	func	got_shift
	add	x1, x10, x14
	add	x2, x11, x14
1:	cmp	x1, x2
	b.hs	2f
	ldr	x3, [x1]
	add	x3, x3, x0
	str	x3, [x1], #8
	b	1b
2:	ret
	endfunc	got_shift

// ram_holds_range: first pass, MMU off, before anything is written outside
// the loaded image. x0 = device tree, x1 = start, x2 = end; x10, x11, x14 as
// restart left them; sp = the first pass's stack. Out: w0 nonzero when
// every byte of [start, end) lies in RAM as the tree's memory nodes describe
// it (or when they describe none), 0 when not. The compiled test reaches its
// globals through the got, which points at the running place for the call
// only: the copy takes the got with its link values and adjusts it by its
// own delta. Preserves every register but x0-x5 and x12-x13, x15-x18.
	func	ram_holds_range
	stp	x29, x30, [sp, #-96]!
	mov	x29, sp
	stp	x6, x7, [sp, #16]
	stp	x8, x9, [sp, #32]
	stp	x10, x11, [sp, #48]
	str	x14, [sp, #64]
	stp	x0, x1, [sp, #72]
	str	x2, [sp, #88]
	mov	x0, x14
	bl	got_shift		// the got at the running place
	ldp	x0, x1, [sp, #72]
	ldr	x2, [sp, #88]
	bl	layout_ram_holds
	str	x0, [sp, #72]
	ldp	x10, x11, [sp, #48]
	ldr	x14, [sp, #64]
	neg	x0, x14
	bl	got_shift		// and back to its link values
	ldr	x0, [sp, #72]
	ldp	x6, x7, [sp, #16]
	ldp	x8, x9, [sp, #32]
	ldp	x10, x11, [sp, #48]
	ldr	x14, [sp, #64]
	ldp	x29, x30, [sp], #96
	ret
	endfunc	ram_holds_range

// place_copy: x6 = copy base, x8 = copy length. Out: x9 = copy end,
// page_tables = page-table base, 3 MiB above the copy end aligned down to
// 128 KiB.
	func	place_copy
	add	x9, x6, x8
	add	page_tables, x9, #LAYOUT_TABLES_GAP
	and	page_tables, page_tables, #~(LAYOUT_TABLES_ALIGN - 1)
	ret
	endfunc	place_copy

// load_be32 dst, base, off, tmp: dst := the big-endian u32 at base + off,
// read byte by byte (no alignment assumed, and with the MMU off every
// access is to device memory); tmp clobbered.
	.macro	load_be32, dst, base, off, tmp
	ldrb	\dst, [\base, #\off]
	.irp	i, 1, 2, 3
	ldrb	\tmp, [\base, #(\off + \i)]
	orr	\dst, \tmp, \dst, lsl #8
	.endr
	.endm

// fdt_extent: x0 = device-tree address. Out: x1 = x0 + its totalsize when
// it starts with the tree magic, else x0. Read byte by byte: the MMU is off
// and the loader's alignment is not relied on. Uses x2, x3.
	.globl	fdt_extent
	func	fdt_extent
	load_be32	w1, x0, 0, w2
	mov	w2, #(FDT_MAGIC & 0xffff)
	movk	w2, #(FDT_MAGIC >> 16), lsl #16
	cmp	w1, w2
	b.ne	1f
	load_be32	w1, x0, 4, w2
	add	x1, x0, x1		// totalsize, big-endian
	ret
1:	mov	x1, x0
	ret
	endfunc	fdt_extent

// restore_boot_args: x0-x3 := saved_boot_args. Return address kept in x26
// (page_tables is no longer needed then). Uses x4.
	.globl	restore_boot_args
	func	restore_boot_args
	mov	x26, x30
	adr	x4, saved_boot_args
	ldp	x0, x1, [x4]
	ldp	x2, x3, [x4, #16]
	ret	x26
	endfunc	restore_boot_args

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
	.quad	16			// 48-bit addresses
mmu_tcr_base:				// IPS, T0SZ and EPD1 are set at run time
	.quad	TCR_T0SZ(16) | TCR_IRGN0_WBWA | TCR_ORGN0_WBWA | TCR_SH0_INNER | TCR_TG0_4K | TCR_T1SZ(16) | TCR_IRGN1_WBWA | TCR_ORGN1_WBWA | TCR_SH1_INNER | TCR_TG1_4K | TCR_AS | TCR_TBI0
mmu_mair:
	.quad	MAIR_ATTR(MAIR_NORMAL_WB, MAIR_IDX_NORMAL) | MAIR_ATTR(MAIR_DEVICE_NGNRNE, 1) | MAIR_ATTR(MAIR_NORMAL_NC, 2) | MAIR_ATTR(MAIR_NORMAL_WT, 3) | MAIR_ATTR(MAIR_DEVICE_NGNRE, MAIR_IDX_DEVICE) | MAIR_ATTR(MAIR_DEVICE_GRE, 6)
mmu_sctlr_clear:			// little-endian data at EL0 and EL1
	.long	0xffffffff & ~(SCTLR_E0E | SCTLR_EE)
mmu_sctlr_set:
	.long	SCTLR_M | SCTLR_C | SCTLR_SA | SCTLR_SA0 | SCTLR_SED | SCTLR_EOS | SCTLR_I | SCTLR_DZE | SCTLR_UCT | SCTLR_NTWI | SCTLR_NTWE | SCTLR_TSCXT | SCTLR_EIS | SCTLR_SPAN | SCTLR_UCI | SCTLR_NTLSMD | SCTLR_LSMAOE
	.globl	reloc_table_end
