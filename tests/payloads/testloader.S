// Test boot loader, started by QEMU's generic loader at the address it is
// loaded at. It reads a parameter block from 4 KiB above its own start
// (five u64: entry address, x0, x1, x2, x3) and jumps to the entry with
// those registers, MMU and caches off, at the level QEMU started it at.

	.section .text, "ax"
	.globl	_start
_start:
	adr	x4, _start
	add	x4, x4, #0x1000
	ldp	x5, x0, [x4]
	ldp	x1, x2, [x4, #16]
	ldr	x3, [x4, #32]
	br	x5
