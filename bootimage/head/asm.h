// Assembler macros, not C++: clang-format must leave this file as it is.
// clang-format off
// Shared by the assembly of the head and the UEFI hand-off: routine
// brackets, the names of the registers that live across the head's
// routines, and the MMU switch. Assembly only.
#ifndef QB_HEAD_ASM_H
#define QB_HEAD_ASM_H

#include "layout.h"
#include "sysreg.h"

// func name: starts the routine name (4-byte aligned, typed as a function);
// endfunc name: ends it and records its size. A routine that other objects
// call is made global beside them (.globl).
	.macro	func, name
	.balign	4
	.type	\name, %function
\name:
	.endm

	.macro	endfunc, name
	.size	\name, . - \name
	.endm

// Registers that live across the head's routines (the compiled routines
// preserve x19-x28; the EL2 stub's handler overwrites x26 and x27, so
// nothing that must survive an HVC lives there):
//   stub_vectors  x22  vector base of the EL2 stub (entered at EL2 only)
//   map_fault     x23  0, or why the identity map could not be built or
//                      the copy found no room
//   kernel_dest   x25  the kernel's load and entry address
//   page_tables   x28  page-table base, from the move to the layout check
//   boot_arg0-3   x10-x13  the entry's x0-x3 until they are saved
// The head's routines use x24 (enable_mmu), x26 (restore_boot_args, once
// the tables are dead) and x27 (build_identity_map) for return addresses,
// and x20, x21 for the boot mode; none of them holds anything above.
stub_vectors	.req	x22
map_fault	.req	x23
kernel_dest	.req	x25
page_tables	.req	x28
boot_arg0	.req	x10
boot_arg1	.req	x11
boot_arg2	.req	x12
boot_arg3	.req	x13

// sctlr_mmu_off reg, el: reg := SCTLR_ELel with stage-1 translation (M) and
// the data cache (C) off; the register itself is not written.
	.macro	sctlr_mmu_off, reg, el
	mrs	\reg, sctlr_el\el
	bic	\reg, \reg, #SCTLR_M
	bic	\reg, \reg, #SCTLR_C
	.endm

// mmu_switch_el1 reg: SCTLR_EL1 := reg, turning the MMU on or off, then
// drops every instruction fetched under the old setting. The caller has
// ordered its own accesses (isb) before.
	.macro	mmu_switch_el1, reg
	msr	sctlr_el1, \reg
	isb
	ic	iallu
	dsb	nsh
	isb
	.rept	8
	nop
	.endr
	.endm

#endif
