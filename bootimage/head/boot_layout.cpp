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

// The end of the farthest memory range of the tree that holds at, or at
// when none does; *any is set when the tree names a memory range at all.
// ac, sc: the root's address and size cells.
uint64_t ram_end_from(const void *fdt, int ac, int sc, uint64_t at, bool *any)
{
	uint64_t end = at;
	const int entry = 4 * (ac + sc);
	for (int node = fdt_node_offset_by_prop_value(fdt, -1, "device_type", "memory", 7); node >= 0;
	     node = fdt_node_offset_by_prop_value(fdt, node, "device_type", "memory", 7)) {
		int len = 0;
		const uint8_t *reg = static_cast<const uint8_t *>(fdt_getprop(fdt, node, "reg", &len));
		for (int off = 0; reg != nullptr && off + entry <= len; off += entry) {
			const uint64_t base = be_cells(reg + off, 4 * ac);
			const uint64_t size = be_cells(reg + off + 4 * ac, 4 * sc);
			if (size == 0) {
				continue;
			}
			*any = true;
			// A range that runs past the top of the address space ends there.
			const uint64_t last = base + (size - 1) < base ? UINT64_MAX : base + (size - 1);
			if (base <= at && at <= last) {
				const uint64_t after = last == UINT64_MAX ? UINT64_MAX : last + 1;
				end = after > end ? after : end;
			}
		}
	}
	return end;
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
	if (map_fault == map_fault_wrapper) {
		return layout_msg_wrapper_above_4g;
	}
	if (map_fault == map_fault_fdt) {
		return layout_msg_fdt_above_4g;
	}
	// A tree that would not let the copy above it: named after the kernel's
	// area when it lies inside that too.
	const char *no_room = map_fault == map_fault_fdt_wrapper ? layout_msg_fdt_in_wrapper : nullptr;
	if (fdt_check_header(fdt) != 0) {
		return no_room;
	}
	const uint64_t at = reinterpret_cast<uintptr_t>(fdt);
	if (ranges_meet({at, at + fdt_totalsize(fdt)}, kernel)) {
		return layout_msg_fdt_in_kernel;
	}
	if (no_room != nullptr) {
		return no_room;
	}
	const int chosen = fdt_path_offset(fdt, "/chosen");
	uint64_t start = 0;
	uint64_t end = 0;
	if (chosen < 0 || !initrd_prop(fdt, chosen, "linux,initrd-start", &start) ||
	    !initrd_prop(fdt, chosen, "linux,initrd-end", &end)) {
		return nullptr;
	}
	const mem_range initrd{start, end};
	if (ranges_meet(initrd, kernel)) {
		return layout_msg_initrd_in_kernel;
	}
	if (ranges_meet(initrd, wrapper) || ranges_meet(initrd, tables)) {
		return layout_msg_initrd_in_wrapper;
	}
	return nullptr;
}

bool fdt_ram_holds(const void *fdt, mem_range r)
{
	if (r.end <= r.start || fdt_check_header(fdt) != 0) {
		return true;
	}
	const int ac = fdt_address_cells(fdt, 0);
	const int sc = fdt_size_cells(fdt, 0);
	if (ac < 1 || ac > 2 || sc < 1 || sc > 2) {
		return true;
	}
	// Each step goes on from the end of a range that holds the next byte;
	// every range can end a step once at most, so the walk is bounded by the
	// tree's ranges.
	bool any = false;
	uint64_t at = r.start;
	while (at < r.end) {
		const uint64_t end = ram_end_from(fdt, ac, sc, at, &any);
		if (end == at) {
			return !any;
		}
		if (end == UINT64_MAX) {
			return true;
		}
		at = end;
	}
	return true;
}
