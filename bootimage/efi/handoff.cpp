// The machine side of the UEFI stub: where the running image lies (the jump
// into the copy with the MMU off is handoff.S). Image build only; the host
// build links handoff_host.cpp instead.
#include "efi/entry.h"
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
