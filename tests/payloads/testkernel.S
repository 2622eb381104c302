// Test kernel: a bare-metal program with an arm64 Image header. Entered like
// a Linux kernel, it reports on the PL011 UART of QEMU's virt machine how it
// was entered, then powers the machine off through PSCI:
//
//   TESTKERNEL entry=<16 hex> x0=<16> x1=<16> x2=<16> x3=<16> el=<1>
//   mmu=<1> dcache=<1> daif=<3> [mdcr=<8> pmn=<2>] sum=<8>
//
// on one line ending in CR LF: the entry address, x0-x3 as received,
// CurrentEL, the M and C bits of SCTLR at that level, DAIF >> 6, entered at
// EL2 also MDCR_EL2 and the event-counter count N of PMCR_EL0, and the
// FNV-1a checksum (32-bit) of all of its own bytes as they lie in memory.
// It writes nothing to memory.
//
// Built with KERNEL_IMAGE_SIZE, its header states that image_size (a BSS
// beyond the file), and with RESERVATION_CHECK it adds, before the line end,
//
//   reserved_to=<16 hex>
//
// from reservation_check (reservation_check.c): the end of the EfiLoaderData
// memory of the UEFI memory map that covers its whole image_size from its
// entry, or 0. That check runs on a stack in its own BSS, which it writes.

	.set	UART_BASE, 0x09000000
	.set	UART_FR, 0x18
	.set	PSCI_SYSTEM_OFF, 0x84000008

	.section .text, "ax"
	.globl	_start
_start:
	b	real_start		// code0
	.long	0			// code1
	.quad	0			// text_offset
#ifdef KERNEL_IMAGE_SIZE
	.quad	KERNEL_IMAGE_SIZE	// image_size: the file and a BSS
#else
	.quad	image_end - _start	// image_size
#endif
	.quad	0xa			// little-endian, 4 KiB pages, anywhere
	.quad	0, 0, 0
	.ascii	"ARM\x64"
	.long	0

real_start:
	mov	x19, x0
	mov	x20, x1
	mov	x21, x2
	mov	x22, x3
	adr	x23, _start
	mrs	x24, CurrentEL
	lsr	x24, x24, #2
	cmp	x24, #2
	b.ne	1f
	mrs	x25, sctlr_el2
	b	2f
1:	mrs	x25, sctlr_el1
2:	mrs	x26, daif
	lsr	x26, x26, #6
	cmp	x24, #2
	b.ne	1f
	mrs	x12, mdcr_el2
	mrs	x13, pmcr_el0
	ubfx	x13, x13, #11, #5	// N
1:

	// FNV-1a over [_start, image_end)
	mov	w27, #0x9dc5
	movk	w27, #0x811c, lsl #16
	mov	w1, #0x0193
	movk	w1, #0x0100, lsl #16
	mov	x2, x23
	adrp	x3, image_end
	add	x3, x3, :lo12:image_end
3:	ldrb	w4, [x2], #1
	eor	w27, w27, w4
	mul	w27, w27, w1
	cmp	x2, x3
	b.lo	3b

	mov	x28, #UART_BASE
	adr	x0, s_entry
	bl	puts
	mov	x0, x23
	mov	x1, #16
	bl	puthex
	adr	x0, s_x0
	bl	puts
	mov	x0, x19
	mov	x1, #16
	bl	puthex
	adr	x0, s_x1
	bl	puts
	mov	x0, x20
	mov	x1, #16
	bl	puthex
	adr	x0, s_x2
	bl	puts
	mov	x0, x21
	mov	x1, #16
	bl	puthex
	adr	x0, s_x3
	bl	puts
	mov	x0, x22
	mov	x1, #16
	bl	puthex
	adr	x0, s_el
	bl	puts
	mov	x0, x24
	mov	x1, #1
	bl	puthex
	adr	x0, s_mmu
	bl	puts
	and	x0, x25, #1
	mov	x1, #1
	bl	puthex
	adr	x0, s_dcache
	bl	puts
	ubfx	x0, x25, #2, #1
	mov	x1, #1
	bl	puthex
	adr	x0, s_daif
	bl	puts
	mov	x0, x26
	mov	x1, #3
	bl	puthex
	cmp	x24, #2
	b.ne	1f
	adr	x0, s_mdcr
	bl	puts
	mov	x0, x12
	mov	x1, #8
	bl	puthex
	adr	x0, s_pmn
	bl	puts
	mov	x0, x13
	mov	x1, #2
	bl	puthex
1:	adr	x0, s_sum
	bl	puts
	mov	x0, x27
	mov	x1, #8
	bl	puthex
#ifdef RESERVATION_CHECK
	adrp	x0, image_end
	add	x0, x0, :lo12:image_end
	add	x0, x0, #0x10000
	mov	sp, x0			// in the BSS, above the file
	mov	x0, x19
	mov	x1, x23
	ldr	x2, [x23, #16]		// image_size
	bl	reservation_check
	mov	x20, x0
	adr	x0, s_reserved
	bl	puts
	mov	x0, x20
	mov	x1, #16
	bl	puthex
#endif
	adr	x0, s_end
	bl	puts

	movz	w0, #0x0008
	movk	w0, #0x8400, lsl #16
	cmp	x24, #2
	b.ne	4f
	smc	#0			// EL2: PSCI through the secure monitor
4:	hvc	#0			// EL1: PSCI through the hypervisor
5:	wfi
	b	5b

// putc: w0 = character; x28 = UART base. Uses x9.
putc:
1:	ldr	w9, [x28, #UART_FR]
	tbnz	w9, #5, 1b		// transmit FIFO full
	strb	w0, [x28]
	ret

// puts: x0 = NUL-terminated text. Uses x0, x9, x10, x11.
puts:
	mov	x11, x30
	mov	x10, x0
1:	ldrb	w0, [x10], #1
	cbz	w0, 2f
	bl	putc
	b	1b
2:	ret	x11

// puthex: x0 = value, x1 = digits. Uses x0-x3, x9, x11.
puthex:
	mov	x11, x30
	mov	x2, x0
	lsl	x3, x1, #2
1:	sub	x3, x3, #4
	lsr	x0, x2, x3
	and	x0, x0, #0xf
	cmp	x0, #10
	add	x0, x0, #'0'
	b.lo	2f
	add	x0, x0, #('a' - '0' - 10)
2:	bl	putc
	cbnz	x3, 1b
	ret	x11

s_entry:	.asciz	"TESTKERNEL entry="
s_x0:		.asciz	" x0="
s_x1:		.asciz	" x1="
s_x2:		.asciz	" x2="
s_x3:		.asciz	" x3="
s_el:		.asciz	" el="
s_mmu:		.asciz	" mmu="
s_dcache:	.asciz	" dcache="
s_daif:		.asciz	" daif="
s_mdcr:		.asciz	" mdcr="
s_pmn:		.asciz	" pmn="
s_sum:		.asciz	" sum="
s_reserved:	.asciz	" reserved_to="
s_end:		.asciz	"\r\n"

	// Bulk, so that the payload spans many chunks of both kinds.
	.balign	16
	.incbin	BLOB_FILE
	// The end comes last in the link, behind any compiled code.
	.section .tail, "a"
	.balign	4096, 0			// size a multiple of 4 KiB
image_end:
