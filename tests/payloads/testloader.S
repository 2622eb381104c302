// Test boot loader, started by QEMU's generic loader at the address it is
// loaded at. It reads a parameter block from 4 KiB above its own start
// (six u64: entry address, x0, x1, x2, x3, MDCR_EL2 bits) and jumps to the
// entry with those registers, MMU and caches off, at the level QEMU started
// it at. Started at EL2, it first sets the given bits in MDCR_EL2 (a loader
// or a reset may leave debug traps of EL1 on); 0 leaves it as it is.

	.set	CURRENTEL_EL2, 8

	.section .text, "ax"
	.globl	_start
_start:
	adr	x4, _start
	add	x4, x4, #0x1000
	ldr	x6, [x4, #40]
	mrs	x7, CurrentEL
	cmp	x7, #CURRENTEL_EL2
	b.ne	1f
	mrs	x7, mdcr_el2
	orr	x7, x7, x6
	msr	mdcr_el2, x7
	isb
1:	ldp	x5, x0, [x4]
	ldp	x1, x2, [x4, #16]
	ldr	x3, [x4, #32]
	br	x5
