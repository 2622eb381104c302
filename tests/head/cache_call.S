// call_checked(fn, a0, a1, a2, result): calls the cache routine fn with
// x0-x2 = a0-a2 after filling x5-x15, x19-x28 with a pattern and the 256
// bytes below the stack pointer with another. Returns 0 when every one of
// them, x29 and sp come back unchanged, else the number of the first register
// that changed (31 for sp or x29, 32 for the memory below sp); *result
// receives the routine's x0. x16 carries fn, x17 is scratch.

	// \pat := the pattern below sp, \at := sp - 256
	.macro	below_sp pat, at
	mov	\pat, #0xa5a5
	movk	\pat, #0xa5a5, lsl #16
	movk	\pat, #0xa5a5, lsl #32
	movk	\pat, #0xa5a5, lsl #48
	sub	\at, sp, #256
	.endm

	.text
	.globl	call_checked
	.type	call_checked, %function
	.balign	4
call_checked:
	stp	x29, x30, [sp, #-112]!
	stp	x19, x20, [sp, #16]
	stp	x21, x22, [sp, #32]
	stp	x23, x24, [sp, #48]
	stp	x25, x26, [sp, #64]
	stp	x27, x28, [sp, #80]
	str	x4, [sp, #96]
	mov	x29, sp
	mov	x16, x0
	// 256 bytes below sp: 0xa5 pattern
	below_sp x17, x4
1:	str	x17, [x4], #8
	cmp	x4, x29
	b.lo	1b
	.irp	r, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28
	mov	x\r, #(\r * 0x101)
	.endr
	mov	x0, x1
	mov	x1, x2
	mov	x2, x3
	blr	x16
	mov	x16, x0
	.irp	r, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28
	mov	x17, #(\r * 0x101)
	cmp	x\r, x17
	mov	x0, #\r
	b.ne	3f
	.endr
	mov	x17, sp
	mov	x0, #31
	cmp	x17, x29
	b.ne	3f
	mov	x0, #32
	below_sp x17, x4
2:	ldr	x3, [x4], #8
	cmp	x3, x17
	b.ne	3f
	cmp	x4, x29
	b.lo	2b
	mov	x0, #0
3:	ldr	x4, [x29, #96]
	str	x16, [x4]
	ldp	x19, x20, [sp, #16]
	ldp	x21, x22, [sp, #32]
	ldp	x23, x24, [sp, #48]
	ldp	x25, x26, [sp, #64]
	ldp	x27, x28, [sp, #80]
	ldp	x29, x30, [sp], #112
	ret
	.size	call_checked, . - call_checked
