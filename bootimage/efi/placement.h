// Where the UEFI stub puts the copy of the image that the raw path runs:
// a fresh reservation at a random slot of free memory when random bytes can
// be had, else at an aligned address of the firmware's choice.
#pragma once

#include "efi/uefi.h"
#include "head/layout.h"

constexpr uint64_t PLACEMENT_MIN_RESERVATION = LAYOUT_MIN_RESERVATION;
constexpr uint64_t PLACEMENT_ALIGN_KASLR = 0x10000;  // 64 KiB
constexpr uint64_t PLACEMENT_ALIGN_FIXED = 0x200000; // 2 MiB

// The running image as the placement and the hand-off see it. Offsets are
// link addresses, which equal offsets from the image's first byte.
struct boot_image_extent {
	uint64_t load_address; // runtime address of the first byte
	uint64_t file_bytes;   // image_file_end: bytes the copy takes
	uint64_t mem_bytes;    // image_mem_end: the copy's memory size with BSS
	uint64_t stack_top;    // offset of the raw path's stack top
	uint64_t got_start;    // offsets of the got
	uint64_t got_end;
	uint32_t payload_size;        // the kernel's uncompressed size
	uint64_t console_builtin_off; // offset of the console's code-area word that
	                              // keeps it off the board's built-in UART
};

// The image this code runs in (the machine side, handoff.cpp).
boot_image_extent own_image_extent();

// The part of memory the raw path can use for the copy and its working
// area: it runs with an identity map that reaches only [0, limit) and whose
// normally mapped ranges must not cross a multiple of 2^window_shift.
struct placement_window {
	uint64_t limit;        // first address the copy may not reach
	uint32_t window_shift; // log2 of the span no reservation may cross
};
extern placement_window placement_limits;
constexpr uint64_t PLACEMENT_LIMIT_DEFAULT = LAYOUT_MAP_LIMIT; // 4 GiB
constexpr uint32_t PLACEMENT_WINDOW_SHIFT_DEFAULT = 30;        // 1 GiB

// The image header's image_size (u64 at offset 16 of the image at image):
// how many bytes from the image's first byte the raw path uses, for any
// 4 KiB-aligned load address: everything it writes or cleans and the
// kernel's whole image at its destination. 0 means not stated.
constexpr uint64_t IMAGE_HEADER_SIZE_OFFSET = 16;
uint64_t image_header_footprint(uint64_t image);

// Bytes to reserve from the copy's start for a raw path of the given
// footprint and an image of mem_bytes (BSS included): the larger of the two
// and 32 MiB, in whole 64 KiB.
uint64_t reservation_size(uint64_t footprint, uint64_t mem_bytes);

// Slots for size bytes (a multiple of 64 KiB) at align (a power of two, at
// least 64 KiB) inside the free region [start, start + bytes): counted only
// where the whole slot stays below the placement limit and inside one
// window. region_slot_address gives the address of slot index (below the
// count), in address order.
uint64_t region_slot_count(uint64_t start, uint64_t bytes, uint64_t size, uint64_t align);
uint64_t region_slot_address(uint64_t start, uint64_t bytes, uint64_t size, uint64_t align,
                             uint64_t index);

EFI_STATUS efi_get_random_bytes(uint64_t size, uint8_t *out);

EFI_STATUS allocate_random_slot(uint64_t size, uint64_t align, EFI_PHYSICAL_ADDRESS *addr,
                                uint32_t seed);

EFI_STATUS place_boot_image(EFI_PHYSICAL_ADDRESS *image_addr, EFI_PHYSICAL_ADDRESS *reserve_addr,
                            uint64_t *reserve_size, const efi_loaded_image_t *image);
