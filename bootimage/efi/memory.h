// Memory map and page allocation helpers of the UEFI stub. Every page
// allocation is EfiLoaderData, sized in whole 64 KiB units and aligned to at
// least 64 KiB.
#pragma once

#include "efi/uefi.h"

constexpr uint64_t EFI_ALLOC_GRANULE = 0x10000; // 64 KiB
constexpr uint64_t EFI_MMAP_FIRST_DESCRIPTORS = 32;
constexpr uint64_t EFI_MMAP_SPARE_DESCRIPTORS = 8;

// Where fetch_memory_map and its users exchange a memory map: six pointers
// at the owner's variables. descriptor_version and map_key may be null.
struct memory_map_view {
	EFI_MEMORY_DESCRIPTOR **descriptors;
	UINTN *map_bytes;
	UINTN *descriptor_size;
	uint32_t *descriptor_version;
	UINTN *map_key;
	UINTN *buffer_bytes;
};

// Copy of the firmware map in a fresh EfiLoaderData pool buffer with room for
// at least 8 more descriptors. On failure no buffer remains allocated.
// A successful answer whose descriptor size is too small to hold a
// descriptor (0 included) is refused with EFI_UNSUPPORTED.
EFI_STATUS fetch_memory_map(const memory_map_view &view);

// size bytes (rounded up to 64 KiB) of EfiLoaderData pages at a multiple of
// align (at least 64 KiB, a power of two) with the last byte at or below max
// (all ones: no limit). A size that does not round up within 64 bits is
// EFI_OUT_OF_RESOURCES; a max below one alignment unit is EFI_NOT_FOUND.
EFI_STATUS allocate_aligned_pages(uint64_t size, EFI_PHYSICAL_ADDRESS *addr, uint64_t max,
                                  uint64_t align);

// allocate_aligned_pages at the 64 KiB granule.
EFI_STATUS allocate_pages_below(uint64_t size, EFI_PHYSICAL_ADDRESS *addr, uint64_t max);

// Give back pages allocated for size bytes at addr; size 0 frees nothing.
void free_pages_sized(uint64_t size, EFI_PHYSICAL_ADDRESS addr);

// Descriptor i of a map walked with the firmware's stride.
inline EFI_MEMORY_DESCRIPTOR *memory_map_entry(EFI_MEMORY_DESCRIPTOR *map, UINTN stride, UINTN i)
{
	return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<uint8_t *>(map) + i * stride);
}
