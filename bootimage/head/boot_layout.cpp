// Placement checks of the raw boot path and the kernel's memory size.
#include "head/boot_layout.h"

#include "lib/bytes.h"

#include <libfdt.h>

namespace {

// Folds the bytes in most significant first, so one loop serves a one-cell and a two-cell value:
// 00 00 12 34 gives 0x1234. The caller admits only lengths 4 and 8, which fit the 64-bit result.
uint64_t be_cells(const uint8_t *p, int len)
{
	uint64_t v = 0;
	for (int i = 0; i < len; ++i) {
		v = (v << 8) | p[i];
	}
	return v;
}

// A "linux,initrd-*" value of one or two cells.
bool initrd_prop(const void *fdt, int node, const char *name, uint64_t *out)
{
	int len = 0;
	const void *p = fdt_getprop(fdt, node, name, &len);
	if (p == nullptr || (len != 4 && len != 8)) {
		return false;
	}
	*out = be_cells(static_cast<const uint8_t *>(p), len);
	return true;
}

} // namespace

uint64_t kernel_image_size_of(const uint8_t *header, uint64_t header_len, uint64_t file_size)
{
	uint64_t size = file_size;
	// The length test comes first because the magic at bytes 56 to 59 and the size at 16 to 23 may
	// be read only from a full header; a shorter one yields file_size.
	if (header_len >= 64 && header[56] == 'A' && header[57] == 'R' && header[58] == 'M' &&
	    header[59] == 0x64) {
		const uint64_t stated = load_le64(header + 16);
		size = stated > size ? stated : size;
	}
	return size;
}

const char *boot_layout_fault(const void *fdt, uint64_t map_fault, mem_range kernel,
                              mem_range wrapper, mem_range tables)
{
	// Map faults are settled before the tree is read: a tree past 4 GiB lies outside the identity
	// map.
	if (map_fault == map_fault_wrapper) {
		return layout_msg_wrapper_above_4g;
	}
	if (map_fault == map_fault_fdt) {
		return layout_msg_fdt_above_4g;
	}
	if (fdt_check_header(fdt) != 0) {
		return nullptr;
	}
	const uint64_t at = reinterpret_cast<uintptr_t>(fdt);
	if (ranges_meet({at, at + fdt_totalsize(fdt)}, kernel)) {
		return layout_msg_fdt_in_kernel;
	}
	const int chosen = fdt_path_offset(fdt, "/chosen");
	uint64_t start = 0;
	uint64_t end = 0;
	if (chosen < 0 || !initrd_prop(fdt, chosen, "linux,initrd-start", &start) ||
	    !initrd_prop(fdt, chosen, "linux,initrd-end", &end)) {
		return nullptr;
	}
	const mem_range initrd{start, end};
	// An initramfs with end <= start is an empty range and meets nothing, so it passes both tests.
	if (ranges_meet(initrd, kernel)) {
		return layout_msg_initrd_in_kernel;
	}
	if (ranges_meet(initrd, wrapper) || ranges_meet(initrd, tables)) {
		return layout_msg_initrd_in_wrapper;
	}
	return nullptr;
}
