// The placement check of the raw boot path, after the console probe and
// before anything is decoded.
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
