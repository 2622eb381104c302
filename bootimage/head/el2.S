// Exception-level set-up and the resident EL2 stub. The wrapper does its own
// work at EL1; entered at EL2 it leaves a minimal configuration and a stub
// behind, through which the kernel is later entered at EL2.

#include "asm.h"

	.section .head.text, "ax"

// init_exception_level: called by bl before any stack exists; returns at EL1
// to the caller's return address. Out: w20 = boot mode (0xe12 entered at
// EL2, else 0xe11); entered at EL2 also x22 = runtime el2_stub_vectors.
// Scratch: x0, x1.
	.globl	init_exception_level
	func	init_exception_level
	mrs	x0, CurrentEL
	cmp	x0, #CURRENTEL_EL2
	b.eq	1f
	mrs	x0, sctlr_el1
	bic	x0, x0, #SCTLR_E0E	// EL0 data little-endian
	bic	x0, x0, #SCTLR_EE	// EL1 data little-endian
	msr	sctlr_el1, x0
	mov	w20, #BOOT_MODE_EL1
	isb
	ret

1:	mrs	x0, sctlr_el2
	bic	x0, x0, #SCTLR_EE
	msr	sctlr_el2, x0
	mov	x0, #HCR_RW		// only RW: no stage 2, no traps
	msr	hcr_el2, x0
	isb				// RW in force before anything relies on it
	mrs	x0, cnthctl_el2
	orr	x0, x0, #(CNTHCTL_EL1PCTEN | CNTHCTL_EL1PCEN)
	msr	cnthctl_el2, x0
	msr	cntvoff_el2, xzr

	mrs	x0, id_aa64pfr0_el1
	ubfx	x0, x0, #ID_AA64PFR0_GIC_SHIFT, #4
	cmp	x0, #1			// exactly 1: system-register interface
	b.ne	2f
	mrs	x0, ICC_SRE_EL2
	mov	x1, #(ICC_SRE_SRE | ICC_SRE_ENABLE)
	orr	x0, x0, x1
	msr	ICC_SRE_EL2, x0
	isb
	msr	ICH_HCR_EL2, xzr
2:
	mrs	x0, midr_el1
	msr	vpidr_el2, x0
	mrs	x0, mpidr_el1
	msr	vmpidr_el2, x0

	mov	x0, #(SCTLR_EL1_RES1 & 0xffff)
	movk	x0, #(SCTLR_EL1_RES1 >> 16), lsl #16
	msr	sctlr_el1, x0
	mov	x0, #(CPTR_EL2_RES1 | CPTR_TZ)	// FP/SIMD not trapped
	msr	cptr_el2, x0
	msr	hstr_el2, xzr

	// MDCR_EL2: nothing of EL1 trapped. A loader or a reset may leave TDA
	// or TDE set, and then the MMU set-up's write of MDSCR_EL1 would trap
	// to the stub, which returns to the same instruction for ever. HPMN
	// keeps every event counter that PMCR_EL0.N reports; without the
	// architected PMU there are none, and no PMCR_EL0 to read.
	mrs	x1, id_aa64dfr0_el1
	ubfx	x1, x1, #ID_AA64DFR0_PMUVER_SHIFT, #4
	mov	x0, #0
	cbz	x1, 3f
	cmp	x1, #ID_PMUVER_IMP_DEF
	b.eq	3f
	mrs	x0, pmcr_el0
	ubfx	x0, x0, #PMCR_N_SHIFT, #PMCR_N_WIDTH	// HPMN := N
3:	msr	mdcr_el2, x0
	msr	vttbr_el2, xzr

	adr	stub_vectors, el2_stub_vectors
	msr	vbar_el2, stub_vectors
	mov	x0, #(PSR_D | PSR_A | PSR_I | PSR_F | PSR_MODE_EL1H)
	msr	spsr_el2, x0
	msr	elr_el2, x30
	mov	w20, #BOOT_MODE_EL2
	eret
	endfunc	init_exception_level

// record_boot_mode: boot_mode := w20 zero-extended. It is stored with the
// data cache off; the line is then invalidated so that reads with the cache
// on see memory. Uses x20, x21.
	.globl	record_boot_mode
	func	record_boot_mode
	adr	x21, boot_mode
	mov	w20, w20
	str	x20, [x21]
	dmb	sy
	dc	ivac, x21
	ret
	endfunc	record_boot_mode

// EL2 vector table. Only a synchronous exception from AArch64 EL1 is served;
// anything else parks the processor.
	.balign	2048
	.globl	el2_stub_vectors
el2_stub_vectors:
	.irp	slot, 0, 1, 2, 3, 4, 5, 6, 7
	.balign	128
	b	el2_park
	.endr
	.balign	128
	b	el2_hvc_handler		// slot 8: synchronous, lower level, AArch64
	.irp	slot, 9, 10, 11, 12, 13, 14, 15
	.balign	128
	b	el2_park
	.endr
	.balign	128

el2_park:
	b	el2_park

// el2_hvc_handler: HVC #0 (hvc_set_vectors): VBAR_EL2 := stub_vectors
// (x22), return. HVC #6 (hvc_enter_kernel): branch to kernel_dest (x25) at
// EL2, x0-x3 untouched.
// Any other HVC or synchronous exception returns at once.
// Overwrites x26 and x27 only.
	.globl	el2_hvc_handler
	func	el2_hvc_handler
	mrs	x26, esr_el2
	ubfx	x27, x26, #ESR_EC_SHIFT, #ESR_EC_WIDTH
	cmp	x27, #ESR_EC_HVC64
	b.ne	1f
	and	x26, x26, #ESR_ISS_MASK
	cbz	x26, 2f
	cmp	x26, #6
	b.ne	1f
	br	kernel_dest
2:	msr	vbar_el2, stub_vectors
1:	eret
	endfunc	el2_hvc_handler

// hvc_set_vectors: from EL1, x22 = new vector base of the stub; the stub
// installs it and returns here. Uses nothing else.
	.globl	hvc_set_vectors
	func	hvc_set_vectors
	hvc	#0
	ret
	endfunc	hvc_set_vectors

// hvc_enter_kernel: from EL1, x25 = kernel entry, x0-x3 = its arguments;
// the stub branches to x25 at EL2. Never returns.
	.globl	hvc_enter_kernel
	func	hvc_enter_kernel
	hvc	#6
1:	b	1b
	endfunc	hvc_enter_kernel
