// Where the raw path puts the kernel, its own copy, stack, heap and page
// tables for a given load address, how much memory from the image's first
// byte that takes at worst (the header's image_size), and the checks of a
// loader's placement of the device tree and the initramfs against it.
// Portable: the head code does the same placement in the first pass; the
// image build and the compiled second pass use these routines.
#pragma once
#include <stdint.h>

#include "layout.h"

// [start, end); empty when end <= start.
struct mem_range {
	uint64_t start;
	uint64_t end;
};

// True when both ranges hold a byte in common.
constexpr bool ranges_meet(mem_range a, mem_range b)
{
	return a.start < a.end && b.start < b.end && a.start < b.end && b.start < a.end;
}

// Link values of an image that the placement rests on.
struct image_link {
	uint64_t text_start; // the self-copy moves from here
	uint64_t copy_end;   // and up to here
	uint64_t stack_top;  // the stack grows down from here, the heap lies above
};

inline constexpr uint64_t layout_entry_offset = LAYOUT_RAW_ENTRY;
inline constexpr uint64_t layout_heap_size = LAYOUT_HEAP_SIZE;
inline constexpr uint64_t layout_tables_size = LAYOUT_TABLES_SIZE; // six 4 KiB tables
inline constexpr uint64_t layout_kernel_align = LAYOUT_KERNEL_ALIGN;
inline constexpr uint64_t layout_page_size = LAYOUT_PAGE_SIZE;

// The places of one raw boot without a device tree in the way.
struct raw_layout {
	uint64_t kernel_dest; // 2 MiB aligned, above the raw entry
	uint64_t copy_base;   // first 4 KiB line above the decoded kernel
	uint64_t copy_end;
	uint64_t heap_end; // the copy's stack_top + 64 KiB
	uint64_t tables;   // 3 MiB above the copy end, 128 KiB aligned
};

constexpr uint64_t layout_kernel_dest(uint64_t load)
{
	return ((load + layout_entry_offset) & ~(layout_kernel_align - 1)) + layout_kernel_align;
}

constexpr raw_layout raw_layout_at(uint64_t load, const image_link &link, uint32_t payload_size)
{
	raw_layout r{};
	r.kernel_dest = layout_kernel_dest(load);
	r.copy_base = (r.kernel_dest + payload_size + layout_page_size) & ~(layout_page_size - 1);
	const uint64_t length = (link.copy_end - link.text_start + layout_page_size - 1) &
	                        ~(layout_page_size - 1);
	r.copy_end = r.copy_base + length;
	r.heap_end = r.copy_base + (link.stack_top - link.text_start) + layout_heap_size;
	r.tables = (r.copy_end + LAYOUT_TABLES_GAP) & ~uint64_t{LAYOUT_TABLES_ALIGN - 1};
	return r;
}

// The first byte above everything the raw path writes, cleans or
// invalidates when loaded at load, and above the kernel's own image_size at
// kernel_dest: the loaded image up to its stack_top (its stack serves the
// first pass), the kernel, the copy with its BSS, stack and heap, the page
// tables. The post-copy clean ends at the copy end, the hand-off's clean at
// the heap end.
constexpr uint64_t raw_layout_top(uint64_t load, const image_link &link, uint32_t payload_size,
                                  uint64_t kernel_image_size)
{
	const raw_layout r = raw_layout_at(load, link, payload_size);
	uint64_t top = load + link.stack_top;
	const uint64_t ends[] = {r.kernel_dest + kernel_image_size, r.heap_end, r.copy_end,
	                         r.tables + layout_tables_size};
	for (uint64_t e : ends) {
		top = e > top ? e : top;
	}
	return top;
}

// The footprint for the worst 4 KiB-aligned load address: everything above
// hangs off kernel_dest, which lies farthest above the load address (2 MiB
// + 64 KiB) when the raw entry sits 4 bytes past a 2 MiB line, that is for
// a load address 64 KiB below one.
constexpr uint64_t raw_footprint(const image_link &link, uint32_t payload_size,
                                 uint64_t kernel_image_size)
{
	constexpr uint64_t worst_load = layout_kernel_align - LAYOUT_TEXT_START;
	return raw_layout_top(worst_load, link, payload_size, kernel_image_size) - worst_load;
}

// The memory a kernel Image takes from its first byte: the image_size of its
// arm64 header (BSS included) when the header has the magic and states one,
// and never less than the file. header: the file's first 64 bytes (or fewer,
// header_len).
uint64_t kernel_image_size_of(const uint8_t *header, uint64_t header_len, uint64_t file_size);

// Messages of the placement checks.
inline constexpr const char *layout_msg_wrapper_above_4g = "kernel area reaches past 4 GiB";
inline constexpr const char *layout_msg_fdt_above_4g = "device tree reaches past 4 GiB";
inline constexpr const char *layout_msg_fdt_in_kernel = "device tree lies inside the kernel's area";
inline constexpr const char *layout_msg_fdt_in_wrapper =
    "device tree lies inside the boot wrapper's area";
inline constexpr const char *layout_msg_initrd_in_kernel =
    "initramfs lies inside the kernel's area";
inline constexpr const char *layout_msg_initrd_in_wrapper =
    "initramfs lies inside the boot wrapper's area";

// Why the identity map could not be built (the head's first pass).
inline constexpr uint64_t map_fault_none = MAP_FAULT_NONE;
inline constexpr uint64_t map_fault_wrapper = MAP_FAULT_WRAPPER; // kernel or copy past 4 GiB
inline constexpr uint64_t map_fault_fdt = MAP_FAULT_FDT;         // the tree's bytes past 4 GiB
// The copy, pushed above the tree, reaches past 4 GiB or past RAM.
inline constexpr uint64_t map_fault_fdt_wrapper = MAP_FAULT_FDT_WRAPPER;

// The first fault of a raw boot's placement, or null: a map fault of the
// kernel's area or of the tree past 4 GiB; the device tree (its address is
// fdt, as the loader passed it) inside the kernel's area; a tree that left
// the copy no room above it (map_fault_fdt_wrapper); the initramfs that
// "/chosen" names ("linux,initrd-start", "linux,initrd-end", one or two
// cells each) inside the kernel's area; the initramfs under the copy (copy
// base to heap end) or the page tables. A tree whose header libfdt refuses
// is checked for nothing but the map faults, and an initramfs that is not
// named whole is not checked.
const char *boot_layout_fault(const void *fdt, uint64_t map_fault, mem_range kernel,
                              mem_range wrapper, mem_range tables);

// True when every byte of r lies in RAM as the tree's memory nodes describe
// it: the "reg" ranges of every node whose "device_type" is "memory", in the
// root's cells (one or two each), adjacent ranges counting as one. Also true
// when nothing is known to refuse: an empty range, a tree that libfdt
// refuses, cells it cannot read, or no memory range at all.
bool fdt_ram_holds(const void *fdt, mem_range r);
