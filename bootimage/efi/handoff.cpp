// The machine side of the UEFI stub: where the running image lies, and the
// jump into the copy with the MMU off.
#include "efi/entry.h"

#if defined(QB_FREESTANDING)

#include "head/console.h"
#include "head/image_layout.h"

QB_NO_STACK_PROTECTOR boot_image_extent own_image_extent()
{
	// Every symbol is reached relative to the program counter, so each one
	// yields its runtime place; the differences are the link offsets.
	uint64_t base = reinterpret_cast<uint64_t>(image_header);
	auto off = [base](const void *p) { return reinterpret_cast<uint64_t>(p) - base; };
	boot_image_extent e;
	e.load_address = base;
	e.file_bytes = off(image_file_end);
	e.mem_bytes = off(image_mem_end);
	e.stack_top = off(stack_top);
	e.got_start = off(got_start);
	e.got_end = off(got_end);
	// payload_size follows the stream at any byte alignment.
	const volatile uint8_t *p = payload_size;
	e.payload_size = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
	                 uint32_t(p[3]) << 24;
	e.console_builtin_off = off(&console_builtin_off);
	return e;
}

// enter_boot_image(x0 = copy, x1 = device tree): never returns.
// Cleans [copy, copy + image_mem_end) to the point of coherency, invalidates
// the instruction caches, cleans its own instructions that run after the
// MMU goes off (label 1 to label 2), turns stage-1 translation and the data
// cache off at the current level and enters copy + 0x10004 with x0 = tree,
// x1-x3 = 0. x19, x20 and x21 (the target) live across dcache_clean_range,
// which uses only x0-x4 and no stack.
asm(R"(
	.pushsection .text.enter_boot_image, "ax"
	.globl	enter_boot_image
	.hidden	enter_boot_image
	.type	enter_boot_image, %function
	.balign	4
enter_boot_image:
	mov	x19, x0
	mov	x20, x1
	adrp	x1, image_mem_end
	add	x1, x1, :lo12:image_mem_end
	adrp	x2, image_header
	add	x2, x2, :lo12:image_header
	sub	x1, x1, x2
	bl	dcache_clean_range
	ic	ialluis
	mov	x21, #0x0004
	movk	x21, #0x0001, lsl #16
	add	x21, x19, x21		// the copy's raw entry
	adr	x0, 1f
	adr	x1, 2f
	sub	x1, x1, x0
	bl	dcache_clean_range
1:	mrs	x2, CurrentEL
	cmp	x2, #8
	b.ne	3f
	mrs	x2, sctlr_el2
	bic	x2, x2, #1
	bic	x2, x2, #4
	msr	sctlr_el2, x2
	b	4f
3:	mrs	x2, sctlr_el1
	bic	x2, x2, #1
	bic	x2, x2, #4
	msr	sctlr_el1, x2
4:	isb
	mov	x0, x20
	mov	x1, xzr
	mov	x2, xzr
	mov	x3, xzr
	br	x21
2:
	.size	enter_boot_image, . - enter_boot_image
	.popsection
)");

#else

boot_image_extent host_image_extent{};
void (*host_handoff_hook)(uint64_t copy, uint64_t fdt) = nullptr;
void (*host_clean_hook)(uint64_t addr, uint64_t size) = nullptr;

// The host has no cache to clean: the flow's cleans are recorded instead.
extern "C" void dcache_clean_range(uint64_t addr, uint64_t size)
{
	if (host_clean_hook)
		host_clean_hook(addr, size);
}

boot_image_extent own_image_extent() { return host_image_extent; }

void enter_boot_image(uint64_t copy, uint64_t fdt)
{
	if (host_handoff_hook)
		host_handoff_hook(copy, fdt);
}

#endif
