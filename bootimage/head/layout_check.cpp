// The placement checks of the raw boot path: the RAM test of the first
// pass, and the check after the console probe, before anything is decoded.
#include "head/boot_layout.h"
#include "head/console.h"
#include "head/image_layout.h"

extern "C" void check_boot_layout(uint64_t map_fault, uint64_t kernel_dest, uint64_t copy_base,
                                  uint64_t heap_end, uint64_t tables)
{
	const char *msg = boot_layout_fault(reinterpret_cast<const void *>(saved_fdt_addr), map_fault,
	                                    {kernel_dest, kernel_dest + kernel_image_size},
	                                    {copy_base, heap_end},
	                                    {tables, tables + layout_tables_size});
	if (msg != nullptr) {
		fatal_error(msg);
	}
}

// The first pass's test of where the copy goes when the tree pushes it up:
// called by the head with the MMU off, before anything is written outside
// the loaded image, with the got at the running place for this call only.
// Nonzero when [start, end) lies in RAM as the tree describes it.
extern "C" int layout_ram_holds(uint64_t fdt, uint64_t start, uint64_t end)
{
	return fdt_ram_holds(reinterpret_cast<const void *>(fdt), {start, end}) ? 1 : 0;
}
